// board journal: the changes of the user file, oldest first.
#include <ctime>

#include "board/command_args.h"
#include "board/commands.h"
#include "board/journal.h"
#include "board/printable.h"
#include "board/user_values.h"
#include "record/user_record.h"

namespace board {
namespace {

const char kJournalUsage[] =
    "usage: board journal --users FILE [--record N] [--json] [--journal FILE]\n"
    "\n"
    "Lists every change of the user file, oldest first, one line each: the\n"
    "entry's id (for board undo), time, who made it, the user number (as the\n"
    "editor shows it) and each changed field as name: old -> new. Passwords\n"
    "show only as (changed).\n"
    "  --users FILE    the user file; its journal is FILE.journal\n"
    "  --record N      only the changes of user number N\n"
    "  --json          one JSON array instead of lines\n"
    "  --journal FILE  the journal, when it is not beside the user file\n";

// Gives the time in the machine's local zone. localtime_r fills the tm on this stack rather than a
// shared one, and 32 bytes hold the 19 characters of the format with room to spare.
std::string stamp(int64_t t) {
    char s[32];
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&tt, &local);
    std::strftime(s, sizeof s, "%Y-%m-%d %H:%M:%S", &local);
    return s;
}

}  // namespace

// Returns 2 for a bad --record or when no file is named, and the status readCommandLine set when
// it yields no arguments. Once the journal has been read the result is 0, even if problems were
// reported or no entry matched.
int journalCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    int status = 0;
    auto read = readCommandLine({"journal", kJournalUsage, {"--users", "--record", "--journal"}, {"--json"}, 0}, args,
                                out, err, status);
    if (!read) return status;
    const CommandArgs &a = *read;
    if (a.value("--users").empty() && a.value("--journal").empty()) {
        err << "board journal: --users FILE is required\n";
        return 2;
    }
    // 0 stands for no filter. It cannot clash with a typed number, as parseWhole is given 1 as the
    // lowest.
    long only = 0;
    if (!a.value("--record").empty()) {
        auto n = parseWhole(a.value("--record"), 1, kMostUserRecords);
        if (!n) {
            err << "board journal: --record takes a user number from 1 to 32767\n";
            return 2;
        }
        only = *n;
    }
    Journal journal(journalPathFor(a));
    JournalReading reading = journal.read();
    // Problems go to err, so the JSON on out stays one whole array; the entries that could be read
    // are still listed.
    for (const std::string &p : reading.problems) err << "board journal: " << p << "\n";
    bool json = a.has("--json");
    if (json) out << "[";
    bool first = true;
    for (const JournalEntry &e : reading.entries) {
        // Entries hold the index from 0, users are numbered from 1: --record 1 keeps the entries
        // with index 0.
        if (only && e.index + 1 != only) continue;
        std::vector<std::string> changes = describeEntry(e);
        if (json) {
            // The comma goes before an entry, not after it. `first` is cleared only by an entry
            // that was printed, so filtered ones leave no stray comma, and an empty list comes out
            // as [].
            out << (first ? "\n" : ",\n") << "  {\"id\": " << e.id << ", \"time\": " << jsonString(stamp(e.time))
                << ", \"who\": " << jsonString(e.who) << ", \"pid\": " << e.pid << ", \"node\": " << e.node
                << ", \"kind\": " << jsonString(e.kind) << ", \"user\": " << e.index + 1 << ", \"changes\": [";
            for (size_t i = 0; i < changes.size(); ++i) out << (i ? ", " : "") << jsonString(changes[i]);
            out << "]}";
        } else {
            out << e.id << " " << stamp(e.time) << " " << printable(e.who) << " (pid " << e.pid << ", node " << e.node
                << ") user " << e.index + 1;
            // rfind from position 0 tests only the start of the text: a kind of undo:12 prints as
            // "undo of 12".
            if (e.kind.rfind("undo:", 0) == 0) out << " undo of " << e.kind.substr(5);
            out << ":";
            for (size_t i = 0; i < changes.size(); ++i) out << (i ? "; " : " ") << printable(changes[i]);
            out << "\n";
        }
        first = false;
    }
    if (json) out << (first ? "]\n" : "\n]\n");
    return 0;
}

}  // namespace board
