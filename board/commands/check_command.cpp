// board check: what is wrong with a user file, one line each; --repair
// removes a partial record at the end (journaled) and nothing else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "board/commands/command_args.h"
#include "board/commands/command_row.h"
#include "board/base/file_io.h"
#include "board/base/local_stamp.h"
#include "board/base/name_fold.h"
#include "board/base/printable.h"
#include "board/store/journal_outcome.h"
#include "board/store/journal_operation.h"
#include "board/store/user_store.h"
#include "board/users/user_values.h"

namespace board {

const char kCheckUsage[] =
    "usage: board check --users FILE [--repair [--force]] [--record-size N]\n"
    "                   [--journal FILE]\n"
    "\n"
    "Reads the whole user file and prints one line per problem: a partial\n"
    "record at the end, a record size the records' own numbers contradict, a\n"
    "recNo that disagrees with the record's place, a text without terminator,\n"
    "an impossible date, journal entries that never reached the file or whose\n"
    "ids repeat. Exits 0 when there is none, 1 when there are, 2 when the record\n"
    "size is wrong (nothing else is read then, and nothing repaired).\n";

namespace {

bool impossibleDate(const unsigned char *d) { return !inCalendar(d); }

// The partial record's bytes in a file of their own beside the user file,
// synced with its folder before anything is cut, so a wrong repair loses
// nothing; its path.
std::string keepTail(const UserFile &file) {
    // Splits the size into whole records and the rest: 10540 bytes at 1024 a record give whole =
    // 10240 and a tail of 300 bytes, read from offset 10240.
    const int64_t size = file.byteSize(), whole = size - size % file.recordSize();
    std::string tail(static_cast<size_t>(size - whole), '\0');
    if (!file.readAt(whole, tail)) throw UserFileError(file.path() + ": cannot read the partial record");
    const std::string stamp = localStamp(std::time(nullptr), ".cut-%Y%m%d-%H%M%S");
    std::string path = afterUsersName(file.path(), stamp.c_str());
    struct stat st {};
    // Two repairs within one second would share a name, so -2, -3 and so on are tried until one is
    // free. lstat also counts a dangling symbolic link as taken, where stat would report nothing
    // there.
    for (int n = 2; lstat(path.c_str(), &st) == 0; ++n)
        path = afterUsersName(file.path(), stamp.c_str()) + "-" + std::to_string(n);
    SideFile kept = SideFile::open(path, "kept bytes", O_WRONLY, true);
    // Both this failure and the folder's throw, and the caller cuts only after this function has
    // returned, so an error here leaves the user file at its full length.
    if (!writeAllAt(kept.fd(), tail.data(), tail.size(), 0) || ::fsync(kept.fd()) != 0)
        throw UserFileError(path + ": cannot keep the partial record: " + std::strerror(errno) + " (nothing was cut)");
    if (!syncFolderOf(path))
        throw UserFileError(inUsersFolder(path, ".") + ": cannot sync the folder of " + path + " (nothing was cut)");
    return path;
}

// The record size the file's records or its journal confirm, 0 when none
// does: with fewer than three records (or numbers that disagree) the cut of
// a "partial" tail could be a whole record read at the wrong size. A new
// record's entry holds exactly one record's bytes from offset 0; the first
// one found names the size.
int sizeNamed(const std::string &head, const UserFile &file, const SidePath &journalPath) {
    if (recordSizeConfirmed(head, file.byteSize(), file.recordSize())) return file.recordSize();
    int named = 0;
    try {
        Journal(journalPath).forward([&](const JournalEntry &e, int64_t) {
            if (e.kind == "add" && e.changes.size() == 1 && e.changes[0].offset == 0 && e.changes[0].before.empty())
                named = static_cast<int>(e.changes[0].after.size());
            return named == 0;
        });
    } catch (const std::exception &) {
        return 0;  // no journal to tell
    }
    return named;
}

// What a check found, said a line each.
struct Found {
    const std::string &path;
    std::ostream &out;
    int problems = 0;
    void operator()(const std::string &text) {
        out << path << ": " << text << "\n";
        ++problems;
    }
};

// A partial record at the end: said, or with --repair cut off and kept
// (undoable); 2 when the record size it would be cut at is in doubt.
int checkTail(CommandSetup &setup, const std::string &head, Found &problem, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    const std::string &path = setup.users;
    UserFile &file = *setup.file;
    const int rs = file.recordSize();
    int64_t tail = file.byteSize() % rs;
    if (tail != 0) {
        const int named = a.has("--repair") ? sizeNamed(head, file, setup.journal) : 0;
        if (a.has("--repair") && named != rs && !a.has("--force")) {
            problem("a partial record of " + std::to_string(tail) + " bytes at the end, not removed: " +
                    (named ? "the journal's new records say the record size is " + std::to_string(named)
                           : std::string("neither the records nor the journal confirm the record size ") +
                             std::to_string(rs)) +
                    " (--repair --force removes it at this size)");
            return 2;
        }
        if (a.has("--repair")) {
            Journal journal(setup.journal);
            EventLog log(logPathFor(path));
            UserStore store(file, journal, &log, Actor{"command line", 0});
            const std::string kept = keepTail(file);
            StoreReport r = store.cutPartialTail(kept.substr(kept.rfind('/') + 1));
            if (r.status == StoreStatus::Written) {
                out << path << ": removed a partial record of " << tail << " bytes at the end, kept in " << kept
                    << " (journal " << r.journalId << "; board undo " << r.journalId << " puts it back)\n";
                if (!r.logged) {
                    err << "board check: stored, but the log cannot be written\n";
                    ++problem.problems;
                }
            } else
                problem("the partial record at the end could not be removed: " + r.problem);
        } else {
            problem("a partial record of " + std::to_string(tail) +
                    " bytes at the end (board check --repair removes it)");
        }
    }
    return 0;
}

// Each record: its number, its texts' ends, its dates, names that are one
// but for their blanks.
void checkRecords(const UserFile &file, Found &problem) {
    unsigned char r[UserFile::kMaxRecordSize];
    // Names that differ only in the kind of their blanks (a tab, a
    // no-break space) are one name to the login, import and NEW: pairs
    // already in the file are named, as board users dupes groups them.
    std::unordered_map<std::string, std::pair<int, std::string>> names;  // key -> (index, key of spaces alone)
    const auto spacesAlone = [](const std::string &utf8) {
        std::string out;
        bool blank = false;
        for (char c : foldCase(utf8)) {
            if (c == ' ' || c == '\t') {
                blank = !out.empty();
                continue;
            }
            if (blank) out += ' ';
            blank = false;
            out += c;
        }
        return out;
    };
    for (int i = 0; i < file.count(); ++i) {
        if (!file.readRecord(i, r)) break;
        if (!(loadLe32(r + field::settings.offset) & settingsBit::deleted)) {
            const std::string name = valueText(*userFieldNamed("name"), r), key = sameNameKey(name);
            if (!key.empty()) {
                auto [it, fresh] = names.emplace(key, std::pair{i, spacesAlone(name)});
                if (!fresh && it->second.second != spacesAlone(name))
                    problem("users " + std::to_string(it->second.first + 1) + " and " + std::to_string(i + 1) +
                            ": one name but for the kind of its blanks (\"" + printable(name) +
                            "\"): board users dupes lists them");
            }
        }
        std::string user = "user " + std::to_string(i + 1) + ": ";
        int32_t recNo = recordIndexOf(r);
        if (recNo != 0 && recNo != i)
            problem(user + "recNo is " + std::to_string(recNo) + ", its place says " + std::to_string(i));
        for (const RecordField &f : kRecordFields) {
            if (!f.named) continue;
            if (f.kind == FieldKind::Text && std::memchr(r + f.offset, 0, f.size) == nullptr)
                problem(user + f.name + " has no terminator");
            if (f.kind == FieldKind::Date && impossibleDate(r + f.offset))
                problem(user + f.name + " is not a date (day " + std::to_string(r[f.offset]) + ", month " +
                        std::to_string(r[f.offset + 1]) + ", year " + std::to_string(r[f.offset + 2]) + ")");
        }
    }
}

// The journal with its archives: ids, what reached the file, operations
// stopped midway.
void checkJournal(CommandSetup &setup, Found &problem) {
    const UserFile &file = *setup.file;
    // The journal with its archives, a line at a time, in memory that
    // does not grow with them: their ids forward (each above the one
    // before; a repeat is named as such), what reached the file backward
    // from the end.
    Journal journal(setup.journal);
    Journal::WithArchives all = journal.readingWithArchives();
    for (const std::string &why : all.unreadable) problem("an archive of the journal cannot be read: " + why);
    uint64_t previous = 0;
    std::vector<bool> seen;  // ids up to 64 million, to tell a repeat from a mere disorder
    std::vector<std::string> idLines;
    const auto ids = [&](const JournalEntry &e, int64_t) {
        const bool known = e.id < seen.size() && seen[e.id];
        if (known) idLines.push_back("journal: id " + std::to_string(e.id) + " is given to more than one entry");
        if (previous && e.id <= previous)
            idLines.push_back("journal: id " + std::to_string(e.id) + " comes after id " + std::to_string(previous) +
                              ", out of order");
        if (e.id < (uint64_t{1} << 26)) {
            if (e.id >= seen.size()) seen.resize(std::max<size_t>(static_cast<size_t>(e.id) + 1, seen.size() * 2));
            seen[e.id] = true;
        }
        previous = e.id;
        return true;
    };
    for (const JournalFile &part : all.files) part.forward(ids, [&](const std::string &p) { problem(p); });
    for (const std::string &p : idLines) problem(p);
    std::vector<std::pair<uint64_t, uint64_t>> unreached;  // (entry, its operation), newest first
    UnreachedWalk walk(recordReader(&file));
    OperationsSeen ops;
    for (auto part = all.files.rbegin(); part != all.files.rend(); ++part)
        part->backward([&](const JournalEntry &e, int64_t) {
            const bool missed = walk.judge(e);
            ops.see(e, !missed);
            if (missed) unreached.emplace_back(e.id, operationOf(e));
            return true;
        });
    // What an operation left unreached is no problem once it is taken back.
    for (auto it = unreached.rbegin(); it != unreached.rend(); ++it)
        if (!it->second || !ops.takenBackBy(it->second))
            problem("journal entry " + std::to_string(it->first) + " " + kNotReached +
                    ": board journal marks it, board undo refuses it");
    // A command stopped midway (a kill, a crash) left part of its work.
    for (const auto &[id, op] : ops.all())
        if (op.begun && !op.ended && !ops.takenBackBy(id) && !file.operationHeld(id))
            problem("journal: operation " + std::to_string(id) + " (" + operationText(op, false) +
                    "): board undo --operation " + std::to_string(id) + " takes back what of it reached the file");
}
}  // namespace

int checkCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    try {
        const std::string path = setup.users;
        UserFile &file = *setup.file;
        const int rs = file.recordSize();
        Found problem{path, out};
        std::string head(static_cast<size_t>(std::min<int64_t>(file.byteSize(), 65 * UserFile::kMaxRecordSize)), '\0');
        if (file.readAt(0, head)) {
            // Read at the wrong size every record looks broken, and a
            // "partial tail" is good data: say so and touch nothing.
            if (int likely = likelyRecordSize(head, file.byteSize(), rs)) {
                problem("the records' own numbers say the record size is " + std::to_string(likely) + ", not " +
                        std::to_string(rs) + " (--record-size " + std::to_string(likely) + ")");
                return 2;
            }
        }
        for (const std::string &w : secretsReadable(path, setup.journal.path)) err << "board check: " << w << "\n";
        if (checkTail(setup, head, problem, out, err) == 2) return 2;
        checkRecords(file, problem);
        checkJournal(setup, problem);
        if (problem.problems == 0) out << path << ": " << file.count() << " records, no problems\n";
        return problem.problems == 0 ? 0 : 1;
    } catch (const std::exception &e) {
        err << "board check: " << e.what() << "\n";
        return statusFor(e);
    }
}

// A check only reads, but its repair writes; either way a partial tail is
// what it is there to report.
Opening forCheck(const CommandArgs &a) {
    return {a.has("--repair") ? Opening::Write : Opening::Read, UserFile::Shape::AllowPartialTail};
}

extern const CommandRow kCheckCommand{
    .name = "check",
    .summary = "check the user file and its journal; --repair mends a cut record",
    .usage = [] { return kCheckUsage; },
    .options = {{"--repair", nullptr,
                 "remove a partial record at the end (journaled, its bytes kept in FILE.cut-DATE-TIME); nothing "
                 "more. Refused when neither the records (three or more) nor the journal's new records confirm the "
                 "record size"},
                {"--force", nullptr, "with --repair: remove it at the size given all the same"}},
    .opening = forCheck,
    .run = checkCommand,
};

}  // namespace board
