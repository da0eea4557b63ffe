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
    "                     [--with-archives] | --archive-before ID\n"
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
    "  --journal FILE  the journal, when it is not beside the user file\n"
    "  --with-archives the archived entries too, first\n"
    "  --archive-before ID  moves the entries before ID into FILE.journal.archive-N\n"
    "                  (synced first; stores go on meanwhile); undo finds them there\n";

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
    if (!a.value("--archive-before").empty()) {
        auto before = parseNumber(a.value("--archive-before"), 1, 999999999999999999L);
        if (!before) {
            err << "board journal: --archive-before takes an entry id (board journal lists them)\n";
            return 2;
        }
        try {
            const ArchiveResult r = archiveBefore(setup.journal, static_cast<uint64_t>(*before));
            out << "moved " << r.moved << (r.moved == 1 ? " entry" : " entries") << " before " << *before << " into "
                << r.archive << "; " << r.kept << " stay in the journal\n";
            return 0;
        } catch (const std::exception &e) {
            err << "board journal: " << e.what() << "\n";
            return statusFor(e);
        }
    }
    std::unique_ptr<UserFile> file;
    Journal journal(setup.journal);
    // The archives first, oldest first, when asked for.
    std::vector<std::unique_ptr<Journal>> parts;
    if (a.has("--with-archives"))
        for (const std::string &path : archivesOf(setup.journal.path)) parts.push_back(std::make_unique<Journal>(path));
    bool json = a.has("--json");
    bool first = true;
    auto show = [&](const JournalEntry &e, bool unreached) {
        std::vector<std::string> changes = describeEntry(e);
        if (json) {
            out << (first ? "\n" : ",\n") << "  {\"id\": " << e.id << ", \"time\": " << jsonString(stamp(e.time))
                << ", \"who\": " << jsonString(e.who) << ", \"pid\": " << e.pid << ", \"node\": " << e.node
                << ", \"kind\": " << jsonString(e.kind) << ", \"user\": " << e.index + 1
                << ", \"reached\": " << (unreached ? "false" : "true") << ", \"changes\": [";
            for (size_t i = 0; i < changes.size(); ++i) out << (i ? ", " : "") << jsonString(changes[i]);
            out << "]}";
        } else {
            out << e.id << " " << stamp(e.time) << " " << printable(e.who) << " (pid " << e.pid << ", node " << e.node
                << ") user " << e.index + 1;
            if (e.kind.rfind("undo:", 0) == 0) out << " undo of " << e.kind.substr(5);
            if (unreached) out << " " << kNotReached;
            out << ":";
            for (size_t i = 0; i < changes.size(); ++i) out << (i ? "; " : " ") << printable(changes[i]);
            out << "\n";
        }
        first = false;
    };
    auto problem = [&](const std::string &p) { err << "board journal: " << p << "\n"; };
    try {
        if (!setup.users.empty())
            file = std::make_unique<UserFile>(setup.users, setup.recordSize, UserFile::Shape::AllowPartialTail,
                                              UserFile::Access::ReadOnly);
        if (json) out << "[";
        // Streamed, in memory that does not grow with the journal: one
        // user's entries are few and read in one pass; every entry takes a
        // pass back from the end to judge what reached the file, then one
        // forward to list it.
        if (only) {
            std::vector<JournalEntry> mine;
            auto keep = [&](const JournalEntry &e, int64_t) {
                mine.push_back(e);
                return true;
            };
            for (auto &part : parts) part->forward(keep, problem, 0, static_cast<int32_t>(only - 1));
            journal.forward(keep, problem, 0, static_cast<int32_t>(only - 1));
            const std::vector<bool> unreached = unreachedEntries(mine, recordReader(file.get()));
            for (size_t k = 0; k < mine.size(); ++k) show(mine[k], unreached[k]);
        } else {
            std::vector<bool> unreached;  // newest first
            UnreachedWalk walk(recordReader(file.get()));
            auto judge = [&](const JournalEntry &e, int64_t) {
                unreached.push_back(walk.judge(e));
                return true;
            };
            journal.backward(judge);
            for (auto part = parts.rbegin(); part != parts.rend(); ++part) (*part)->backward(judge);
            size_t k = unreached.size();
            auto list = [&](const JournalEntry &e, int64_t) {
                show(e, k > 0 && unreached[--k]);
                return true;
            };
            for (auto &part : parts) part->forward(list, problem);
            journal.forward(list, problem);
        }
    } catch (const std::exception &e) {
        err << "board journal: " << e.what() << "\n";
        return statusFor(e);
    }
    if (json) out << (first ? "]\n" : "\n]\n");
    return 0;
}

}  // namespace board
