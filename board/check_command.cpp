// board check: what is wrong with a user file, one line each; --repair
// removes a partial record at the end (journaled) and nothing else.
#include <cstring>

#include "board/command_args.h"
#include "board/commands.h"
#include "board/user_store.h"

namespace board {
namespace {

const char kCheckUsage[] =
    "usage: board check --users FILE [--record-size N] [--repair] [--journal FILE]\n"
    "\n"
    "Reads the whole user file and prints one line per problem: a partial\n"
    "record at the end, a record size the records' own numbers contradict, a\n"
    "recNo that disagrees with the record's place, a text without terminator,\n"
    "an impossible date. Exits 0 when there is none, 1 when there are.\n"
    "  --users FILE       the user file\n"
    "  --record-size N    bytes per record, 941-1500 (default 1024)\n"
    "  --repair           remove a partial record at the end (journaled); no more\n"
    "  --journal FILE     the journal, when it is not beside the user file\n";

// Three zero bytes count as no date and pass. Otherwise only the day (1-31) and month (1-12) are
// tested, each alone: 31 February passes, and so does any year.
bool impossibleDate(const unsigned char *d) {
    if (d[0] == 0 && d[1] == 0 && d[2] == 0) return false;
    return d[0] < 1 || d[0] > 31 || d[1] < 1 || d[1] > 12;
}

}  // namespace

// Goes from the whole file down to the single field: the record size, the tail, then each record.
// A doubtful record size is reported but does not stop the later checks, which go on with the size
// given, so read their findings in the light of that first line.
int checkCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    int status = 0;
    auto read = readCommandLine({"check", kCheckUsage, {"--users", "--record-size", "--journal"}, {"--repair"}, 0},
                                args, out, err, status);
    // No parsed arguments means the command ends here, with the exit code readCommandLine left in
    // status.
    if (!read) return status;
    const CommandArgs &a = *read;
    auto size = parseWhole(a.value("--record-size", "1024"), UserFile::kMinRecordSize, UserFile::kMaxRecordSize);
    if (a.value("--users").empty() || !size) {
        // With both options wrong, only the record size is named.
        err << "board check: " << (!size ? "--record-size takes a number from 941 to 1500" : "--users FILE is required")
            << "\n";
        return 2;
    }
    try {
        const std::string path = a.value("--users");
        // Write access is asked for only with --repair, so a plain check also works on a file the
        // user may only read.
        UserFile file(path, static_cast<int>(*size), UserFile::Shape::AllowPartialTail,
                      a.has("--repair") ? UserFile::Access::ReadWrite : UserFile::Access::ReadOnly);
        const int rs = file.recordSize();
        int problems = 0;
        // Findings go through here, because the count decides both the closing line and the exit
        // code.
        auto problem = [&](const std::string &text) {
            out << path << ": " << text << "\n";
            ++problems;
        };
        {
            // The sample is the whole file or 65 records of the largest size, 65 * 1500 = 97500
            // bytes, whichever is smaller.
            std::string head(static_cast<size_t>(std::min<int64_t>(file.byteSize(), 65 * UserFile::kMaxRecordSize)),
                             '\0');
            if (file.readAt(0, head)) {
                int likely = likelyRecordSize(head, file.byteSize(), rs);
                if (likely)
                    problem("the records' own numbers say the record size is " + std::to_string(likely) + ", not " +
                            std::to_string(rs) + " (--record-size " + std::to_string(likely) + ")");
            }
        }
        // What is left after the last whole record: 10300 bytes at 1024 a record are 10 records
        // and a tail of 60.
        int64_t tail = file.byteSize() % rs;
        if (tail != 0) {
            if (a.has("--repair")) {
                // Journal and log are opened only when there is a tail to cut.
                Journal journal(journalPathFor(a));
                EventLog log(logPathFor(path));
                UserStore store(file, journal, &log, Actor{"command line", 0});
                // A tail that was removed is not counted as a problem, so a file with no other
                // fault exits 0 after the repair; a failed removal is counted.
                StoreReport r = store.cutPartialTail();
                if (r.status == StoreStatus::Written)
                    out << path << ": removed a partial record of " << tail << " bytes at the end (journal "
                        << r.journalId << ")\n";
                else
                    problem("the partial record at the end could not be removed: " + r.problem);
            } else {
                problem("a partial record of " + std::to_string(tail) +
                        " bytes at the end (board check --repair removes it)");
            }
        }
        // Sized for the largest record allowed, so it fits whatever size was given.
        unsigned char r[UserFile::kMaxRecordSize];
        for (int i = 0; i < file.count(); ++i) {
            if (!file.readRecord(i, r)) break;
            // People count users from 1, the file from 0: the record at index 4 is reported as
            // user 5.
            std::string user = "user " + std::to_string(i + 1) + ": ";
            int32_t recNo = recordIndexOf(r);
            // A recNo of 0 is accepted at any place; another value has to equal the index counted
            // from 0, so user 5 may hold 4 or 0.
            if (recNo != 0 && recNo != i)
                problem(user + "recNo is " + std::to_string(recNo) + ", its place says " + std::to_string(i));
            for (const RecordField &f : kRecordFields) {
                // A field without a name is skipped, as the messages below name the field.
                if (!f.named) continue;
                // The search stops at the field's own size, so a zero byte in the next field
                // cannot pass for this one's terminator.
                if (f.kind == FieldKind::Text && std::memchr(r + f.offset, 0, f.size) == nullptr)
                    problem(user + f.name + " has no terminator");
                if (f.kind == FieldKind::Date && impossibleDate(r + f.offset))
                    problem(user + f.name + " is not a date (day " + std::to_string(r[f.offset]) + ", month " +
                            std::to_string(r[f.offset + 1]) + ", year " + std::to_string(r[f.offset + 2]) + ")");
            }
        }
        if (problems == 0) out << path << ": " << file.count() << " records, no problems\n";
        // Exit code 1 stands for problems found and, below, for a check that threw; 2 is kept for
        // wrong options.
        return problems == 0 ? 0 : 1;
    } catch (const std::exception &e) {
        err << "board check: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace board
