// board journal: the changes of the user file, oldest first.
#include <ctime>
#include <memory>

#include "board/commands/command_args.h"
#include "board/commands/commands.h"
#include "board/store/journal.h"
#include "board/store/journal_outcome.h"
#include "board/base/printable.h"
#include "board/users/user_values.h"
#include "record/user_record.h"

namespace board {

const char kJournalUsage[] =
    "usage: board journal --users FILE [--record N] [--json] [--journal FILE]\n"
    "\n"
    "Lists every change of the user file, oldest first, one line each: the\n"
    "entry's id (for board undo), time, who made it, the user number (as the\n"
    "editor shows it) and each changed field as name: old -> new. Passwords\n"
    "show only as (changed). An entry whose change never reached the file (a\n"
    "board stopped between the two) is marked (did not reach the file).\n"
    "  --users FILE    the user file; its journal is FILE.journal\n"
    "  --record N      only the changes of user number N\n"
    "  --record-size N bytes per record, 941-1500 (default 1024)\n"
    "  --json          one JSON array instead of lines\n"
    "  --journal FILE  the journal, when it is not beside the user file\n";

namespace {

std::string stamp(int64_t t) {
    char s[32];
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&tt, &local);
    std::strftime(s, sizeof s, "%Y-%m-%d %H:%M:%S", &local);
    return s;
}

}  // namespace

int journalCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    long only = 0;
    if (!a.value("--record").empty()) {
        auto n = parseNumber(a.value("--record"), 1, kMostUserRecords);
        if (!n) {
            err << "board journal: --record takes a user number from 1 to 32767\n";
            return 2;
        }
        only = *n;
    }
    JournalReading reading;
    std::unique_ptr<UserFile> file;
    try {
        reading = Journal(setup.journal).read();
        if (!setup.users.empty())
            file = std::make_unique<UserFile>(setup.users, setup.recordSize, UserFile::Shape::AllowPartialTail,
                                              UserFile::Access::ReadOnly);
    } catch (const std::exception &e) {
        err << "board journal: " << e.what() << "\n";
        return statusFor(e);
    }
    for (const std::string &p : reading.problems) err << "board journal: " << p << "\n";
    if (only) std::erase_if(reading.entries, [&](const JournalEntry &e) { return e.index + 1 != only; });
    const std::vector<bool> unreached = unreachedEntries(reading.entries, recordReader(file.get()));
    bool json = a.has("--json");
    if (json) out << "[";
    bool first = true;
    for (size_t k = 0; k < reading.entries.size(); ++k) {
        const JournalEntry &e = reading.entries[k];
        std::vector<std::string> changes = describeEntry(e);
        if (json) {
            out << (first ? "\n" : ",\n") << "  {\"id\": " << e.id << ", \"time\": " << jsonString(stamp(e.time))
                << ", \"who\": " << jsonString(e.who) << ", \"pid\": " << e.pid << ", \"node\": " << e.node
                << ", \"kind\": " << jsonString(e.kind) << ", \"user\": " << e.index + 1
                << ", \"reached\": " << (unreached[k] ? "false" : "true") << ", \"changes\": [";
            for (size_t i = 0; i < changes.size(); ++i) out << (i ? ", " : "") << jsonString(changes[i]);
            out << "]}";
        } else {
            out << e.id << " " << stamp(e.time) << " " << printable(e.who) << " (pid " << e.pid << ", node " << e.node
                << ") user " << e.index + 1;
            if (e.kind.rfind("undo:", 0) == 0) out << " undo of " << e.kind.substr(5);
            if (unreached[k]) out << " " << kNotReached;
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
