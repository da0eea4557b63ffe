// board journal: the changes of the user file, oldest first.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "board/base/at_once.h"
#include "board/commands/command_args.h"
#include "board/commands/command_row.h"
#include "board/commands/users_then.h"
#include "board/journal/journal.h"
#include "board/journal/journal_archive.h"
#include "board/store/journal_operation.h"
#include "board/store/journal_outcome.h"
#include "board/store/record_merge.h"
#include "board/base/printable.h"
#include "board/users/user_values.h"
#include "record/user_record.h"

namespace board {

const char kJournalUsage[] =
    "usage: board journal --users FILE [--record N] [--json] [--journal FILE]\n"
    "                     [--with-archives] | --archive-before ID\n"
    "       board journal --users FILE --as-of TIME [--record N]\n"
    "\n"
    "Lists every change of the user file, oldest first, one line each: the\n"
    "entry's id (for board undo), time, who made it, the user number (as the\n"
    "editor shows it) and each changed field as name: old -> new. Passwords\n"
    "show only as (changed). An entry whose change never reached the file (a\n"
    "board stopped between the two) is marked (did not reach the file).\n";

const char kJournalAfter[] =
    "A set, purge, import or undo of many users is one operation: its first line\n"
    "says what it is and how far it got (\"did not finish\" when its command was\n"
    "stopped), each of its entries names it, board undo --operation ID takes it\n"
    "back.\n";

namespace {

// Moves the entries before `before` into a new archive, and says so.
int archive(CommandSetup &setup, uint64_t before, std::ostream &out, std::ostream &err) {
    // A journal with nothing to move is a success, status 0, with a message of its own; only an
    // exception gives a failing status.
    try {
        const ArchiveResult r = archiveBefore(setup.journal, before);
        if (r.moved == 0)
            out << "moved nothing: no entry before " << before << " but the newest, which stays; " << r.kept
                << (r.kept == 1 ? " entry stays" : " entries stay") << " in the journal\n";
        else
            out << "moved " << r.moved << (r.moved == 1 ? " entry" : " entries") << " before " << before << " into "
                << r.archive << "; " << r.kept << (r.kept == 1 ? " stays" : " stay") << " in the journal\n";
        return 0;
    } catch (const std::exception &e) {
        err << "board journal: " << e.what() << "\n";
        return statusFor(e);
    }
}

// Each entry as it is listed: a line, or an object of the JSON array.
struct Listing {
    std::ostream &out;
    bool json;
    // Null when no user file was named.
    const UserFile *file;
    // Filled by listEntries on its pass back over every entry. In a listing of one user it stays
    // empty.
    OperationsSeen ops;
    // Chooses between a newline and a comma before an entry, and afterwards tells journalCommand
    // whether the array stayed empty.
    bool first = true;

    // Prints one entry; `unreached` is the caller's judgement that its change never got to the
    // file. Entries must come in the order they are to be shown, as this writes straight to `out`.
    void operator()(const JournalEntry &e, bool unreached) {
        std::vector<std::string> changes = describeEntry(e);
        const uint64_t op = operationOf(e);
        std::string verb;
        int planned = 0;
        const bool opening = parseBeginKind(e.kind, verb, planned);
        // The entry that opens an operation shows how far the operation got in place of its own
        // changes. That is known only if `ops` saw it; otherwise the changes described above
        // stand.
        if (opening)
            if (const OperationSeen *seen = ops.find(e.id))
                changes = {"operation " + std::to_string(e.id) + ": " +
                           operationText(*seen, file && file->operationHeld(e.id)) +
                           (ops.takenBackBy(e.id) ? ", taken back by operation " + std::to_string(ops.takenBackBy(e.id))
                                                  : std::string())};
        if (json) {
            out << (first ? "\n" : ",\n") << "  {\"id\": " << e.id << ", \"time\": " << jsonString(stamp(e.time))
                << ", \"who\": " << jsonString(e.who) << ", \"pid\": " << e.pid << ", \"node\": " << e.node;
            // An operation of 0 means the entry belongs to none, and the key is left out.
            if (op) out << ", \"operation\": " << op;
            // The index counts from 0 and users from 1. An entry of no user, with index -1, shows
            // here as user 0, while the plain line leaves the user out.
            out << ", \"kind\": " << jsonString(e.kind) << ", \"user\": " << e.index + 1
                << ", \"reached\": " << (unreached ? "false" : "true") << ", \"changes\": [";
            for (size_t i = 0; i < changes.size(); ++i) out << (i ? ", " : "") << jsonString(changes[i]);
            out << "]}";
        } else {
            // The plain line names the operation or, without one, the node; the JSON object above
            // gives the node in both cases.
            out << e.id << " " << stamp(e.time) << " " << printable(e.who) << " (pid " << e.pid
                << (op ? ", operation " + std::to_string(op) : ", node " + std::to_string(e.node)) << ")";
            if (e.index >= 0) out << " user " << e.index + 1;
            // Cuts off the five characters of "undo:", so the kind "undo:57" prints "undo of 57".
            if (e.kind.rfind("undo:", 0) == 0) out << " undo of " << e.kind.substr(5);
            if (unreached) out << " " << kNotReached;
            out << ":";
            for (size_t i = 0; i < changes.size(); ++i) out << (i ? "; " : " ") << printable(changes[i]);
            out << "\n";
        }
        first = false;
    }
};

// The entries, with the archives' first when asked, and user `only`'s alone
// when given (0: everyone's); false when an archive asked for cannot be read.
bool listEntries(const CommandSetup &setup, long only, Listing &show, const EachProblem &problem) {
    Journal journal(setup.journal);
    // The archives first, oldest first, when asked for: the set opened
    // at one instant, so an archiving meanwhile shows no entry twice.
    std::vector<JournalFile> parts;
    if (setup.args.has("--with-archives")) {
        Journal::WithArchives all = journal.readingWithArchives();
        for (const std::string &why : all.unreadable) problem("an archive cannot be read: " + why);
        // Every unreadable archive has been told by now. Leaving before the "[" below means no
        // half array is printed.
        if (!all.unreadable.empty()) return false;
        parts = std::move(all.files);
    } else if (auto reading = journal.reading()) {
        // Without archives there is at most one part; with no journal to read there is none, and
        // the listing comes out empty.
        parts.push_back(std::move(*reading));
    }
    if (show.json) show.out << "[";
    // Streamed, in memory that does not grow with the journal: one
    // user's entries are few and read in one pass; every entry takes a
    // pass back from the end to judge what reached the file, then one
    // forward to list it.
    if (only) {
        // Kept in memory because the entries must be judged together before the first can be
        // shown.
        std::vector<JournalEntry> mine;
        auto keep = [&](const JournalEntry &e, int64_t) {
            mine.push_back(e);
            return true;
        };
        // User number N is record N - 1, as the entries count from 0.
        for (auto &part : parts) part.forward(keep, problem, 0, static_cast<int32_t>(only - 1));
        const std::vector<bool> unreached = unreachedEntries(mine, recordReader(show.file));
        for (size_t k = 0; k < mine.size(); ++k) show(mine[k], unreached[k]);
    } else {
        // One flag an entry is all that is kept between the two passes.
        std::vector<bool> unreached;  // newest first
        UnreachedWalk walk(recordReader(show.file));
        // Runs from the newest entry to the oldest. Besides the flag it feeds `ops`, so that the
        // pass forward can tell an operation's outcome at its opening entry, which comes before
        // the rest of it.
        auto judge = [&](const JournalEntry &e, int64_t) {
            unreached.push_back(walk.judge(e));
            show.ops.see(e, !unreached.back());
            return true;
        };
        // The parts stand oldest first, so they are taken in reverse and each is read backward:
        // together one unbroken walk from newest to oldest.
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) part->backward(judge);
        size_t k = unreached.size();
        auto list = [&](const JournalEntry &e, int64_t) {
            // Reads the flags from the back, as they were stored newest first: of three, the first
            // entry listed takes unreached[2], the last unreached[0]. Should this pass meet more
            // entries than were judged, k is 0 and they show as reached instead of reading outside
            // the vector.
            show(e, k > 0 && unreached[--k]);
            return true;
        };
        // Problems are told on this pass alone; the one back has no means to tell them.
        for (auto &part : parts) part.forward(list, problem);
    }
    return true;
}

// The users as they were at a moment, beside what they are now: each user
// who differs, field by field as then -> now.
int asOf(const CommandSetup &setup, const UserFile *file, long only, std::ostream &out, std::ostream &err) {
    // The present records are one side of the comparison, so there is nothing to compare without
    // the file.
    if (!file) {
        err << "board journal: --as-of needs the user file (--users FILE)\n";
        return 2;
    }
    if (setup.args.has("--json") || setup.args.has("--with-archives")) {
        err << "board journal: --as-of lists users, not entries: without --json or --with-archives\n";
        return 2;
    }
    std::unique_ptr<UsersThen> then;
    try {
        then = usersThen(setup.args.value("--as-of"), *file, setup.journal, "board journal", false, err);
    } catch (const std::exception &e) {
        err << "board journal: " << e.what() << "\n";
        return statusFor(e);
    }
    // No exception but no users either: also a refusal, with nothing more said here.
    if (!then) return 2;
    out << asOfLine(*then) << "\n";
    const UsersAsOf &was = then->then;
    const size_t size = was.recordSize;
    // The larger of the two counts, so that users added since and users removed since are both
    // visited.
    const int records = std::max(was.thenCount(), was.nowCount());
    // Record k's line, when it differs; most records the journal told
    // nothing of since, and are as they were.
    auto say = [&](int k, std::vector<unsigned char> &before, std::string &text) {
        const bool thenHeld = k < was.thenCount(), nowHeld = k < was.nowCount();
        // Only a record held at both times can be skipped this way; one added or removed differs
        // in any case.
        if (thenHeld && nowHeld && !was.toldOf(k)) return false;
        const auto *after = reinterpret_cast<const unsigned char *>(was.now.data()) + static_cast<size_t>(k) * size;
        if (thenHeld) {
            was.recordThen(k, before.data());
            // A field changed and later changed back leaves the journal telling of the record
            // though its bytes are the same; such a user is not listed.
            if (nowHeld && std::memcmp(before.data(), after, size) == 0) return false;
        }
        text += "user " + std::to_string(k + 1) + ":";
        // k is below the larger count, so a record not held then is held now, and `after` can be
        // read.
        if (!thenHeld) {
            text += " added since, name: " +
                printable(fieldValueText(fieldNamed("name"), after + field::name.offset, field::name.size)) + "\n";
            return true;
        }
        if (!nowHeld) {
            text += " removed since\n";
            return true;
        }
        bool first = true;
        for (const FieldChange &c : changedRegions(before.data(), after, size)) {
            text += (first ? " " : "; ") +
                printable(describeChange(c.field, c.offset, before.data() + c.offset, after + c.offset, c.size));
            first = false;
        }
        text += "\n";
        return true;
    };
    // Said in pieces at once, each a stretch of the records, then in order.
    const int from = only ? static_cast<int>(only - 1) : 0,
              to = only ? std::min(static_cast<int>(only), records) : records;
    // Below 4096 records one piece does it all; from there up to 8. hardware_concurrency may
    // answer 0, which the max turns into 1.
    const int pieces =
        to - from >= 4096 ? static_cast<int>(std::max(1u, std::min(8u, std::thread::hardware_concurrency()))) : 1;
    // Each piece writes only to its own text and count, so they need no lock.
    std::vector<std::string> texts(static_cast<size_t>(pieces));
    std::vector<int> counts(static_cast<size_t>(pieces), 0);
    auto sayPiece = [&](int p) {
        std::vector<unsigned char> before(size);
        // The end of a piece is the same expression as the start of the next, so no record is
        // missed or said twice: 5000 records in 3 pieces split at 1666 and 3333.
        for (int k = from + (to - from) * p / pieces; k < from + (to - from) * (p + 1) / pieces; ++k)
            counts[static_cast<size_t>(p)] += say(k, before, texts[static_cast<size_t>(p)]) ? 1 : 0;
    };
    atOnce(pieces, sayPiece);
    int differ = 0;
    // Joined by piece number, not by which finished first, so the users come out in order. All
    // pieces must be done by this point.
    for (int p = 0; p < pieces; ++p) {
        out << texts[static_cast<size_t>(p)];
        differ += counts[static_cast<size_t>(p)];
    }
    out << (differ == 0 ? std::string("no user differs from now")
                        : std::to_string(differ) + (differ == 1 ? " user differs" : " users differ") + " from now")
        << " (then -> now)\n";
    return 0;
}

}  // namespace

// One of three jobs, looked for in this order: --archive-before, --as-of, else the listing. So
// --archive-before wins when both are given. Refused arguments give status 2.
int journalCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    // 0 stands for every user. It cannot be asked for by number, as --record starts at 1.
    long only = 0;
    if (!a.value("--record").empty()) {
        auto n = parseNumber(a.value("--record"), 1, kMostUserRecords);
        if (!n) {
            // The 32767 is written out in the message; it has to follow kMostUserRecords.
            err << "board journal: --record takes a user number from 1 to 32767\n";
            return 2;
        }
        only = *n;
    }
    // Stays null without --users: a listing still works then, --as-of does not.
    std::unique_ptr<UserFile> file;
    try {
        // The user file, when named, for what reached it, which operations
        // still run, and whose the files beside it are.
        if (!setup.users.empty())
            file = std::make_unique<UserFile>(setup.users, setup.recordSize, UserFile::Shape::AllowPartialTail,
                                              UserFile::Access::ReadOnly);
    } catch (const std::exception &e) {
        err << "board journal: " << e.what() << "\n";
        return 1;
    }
    if (!a.value("--archive-before").empty()) {
        // Eighteen nines, which fits a signed 64-bit number, so the cast below loses nothing.
        auto before = parseNumber(a.value("--archive-before"), 1, 999999999999999999L);
        if (!before) {
            err << "board journal: --archive-before takes an entry id (board journal lists them)\n";
            return 2;
        }
        return archive(setup, static_cast<uint64_t>(*before), out, err);
    }
    // Asks whether the option was given, so an empty TIME goes to asOf instead of quietly turning
    // into a listing.
    if (a.values.count("--as-of")) return asOf(setup, file.get(), only, out, err);
    Listing show{out, a.has("--json"), file.get(), {}};
    // Problems go to `err`, so they never land inside the JSON array on `out`.
    auto problem = [&](const std::string &p) { err << "board journal: " << p << "\n"; };
    try {
        if (!listEntries(setup, only, show, problem)) return 1;
    } catch (const std::exception &e) {
        err << "board journal: " << e.what() << "\n";
        return statusFor(e);
    }
    // Closes the "[" written by listEntries: an empty array prints as "[]", any other has its
    // bracket on a line of its own.
    if (show.json) out << (show.first ? "]\n" : "\n]\n");
    return 0;
}

// The user file is optional here, so journalCommand has to cope with an empty setup.users. extern
// makes the const visible outside this file.
extern const CommandRow kJournalCommand{
    .name = "journal",
    .summary = "the journal of every change: list it, archive it",
    .usage = [] { return kJournalUsage; },
    .options = {{"--record", "N", "only the changes of user number N"},
                {"--json", nullptr, "one JSON array instead of lines"},
                {"--with-archives", nullptr, "the archived entries too, first"},
                {"--as-of", "TIME",
                 "the users who differ from then to now, as they were at TIME: YYYY-MM-DD, YYYY-MM-DD HH:MM (local "
                 "time), today, today-Nd or Nh (hours ago); board users list, show and export take it too"},
                {"--archive-before", "ID",
                 "moves the entries before ID into FILE.journal.archive-N (one archiving at a time, safe should it be "
                 "stopped; the newest entry always stays); undo finds them there"}},
    .after = kJournalAfter,
    .users = UsersFile::Optional,
    .run = journalCommand,
};

}  // namespace board
