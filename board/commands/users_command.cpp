// board users: the sysop's tools for many users at once, on the same file
// and under the same locks as the boards: list, export, import, set, purge
// and dupes. Every change goes through the store path (merge, journal) with
// "command line" as who made it, so board journal lists it and board undo
// takes it back. Results go to stdout, progress to stderr.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <numeric>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <utility>

#include "board/commands/command_args.h"
#include "board/commands/command_row.h"
#include "board/users/export_pipeline.h"
#include "board/base/file_io.h"
#include "board/commands/file_output.h"
#include "board/commands/users_verbs.h"
#include "board/commands/users_then.h"
#include "board/users/user_rows.h"
#include "board/users/output_buffer.h"
#include "board/base/printable.h"
#include "board/base/similarity.h"
#include "board/users/user_filter.h"
#include "board/store/user_store.h"
#include "board/users/user_values.h"

namespace board {
namespace {

// The verbs named here, the rows of kVerbs and the list in usersCommand's "say list, show, ..."
// message are kept in step by hand: a new verb needs all three.
const char kUsersUsage[] =
    "usage: board users list   --users FILE [--where F] [--sort FIELD[,FIELD]]\n"
    "                          [--fields a,b,c] [--format table|csv|json]\n"
    "                          [--with-secrets] [--as-of TIME]\n"
    "       board users export --users FILE --format csv|json [--where F]\n"
    "                          [--with-secrets] [--as-of TIME] > OUT\n"
    "       board users import --users FILE IN [--dry-run]\n"
    "       board users set    --users FILE --where F FIELD=VALUE ... [--dry-run]\n"
    "                          (FIELD+=VALUE, FIELD-=VALUE: add or take flags,\n"
    "                          settings or an amount: flags+=Z, timesCalled+=1)\n"
    "       board users purge  --users FILE --where F [--dry-run]\n"
    "       board users dupes  --users FILE [--min-score N] [--format text|csv|json]\n"
    "       board users show   --users FILE USER [--with-secrets] [--as-of TIME]\n"
    "       board users pending --users FILE [--new-user-level N]\n"
    "       board users validate --users FILE USER...\n"
    "                          --template NAME | FIELD=VALUE... [--dry-run]\n"
    "       board users expire --users FILE [--sysop-level N] [--dry-run]\n"
    "\n"
    "Acts on many users at once, safely while boards run. Users are numbered\n"
    "from 1, as the editor shows them. Every change is journaled: board journal\n"
    "lists it, board undo takes it back.\n"
    "\n"
    "  list     one row per user; the table fits 80 columns; D marks the\n"
    "           deleted (a deleted field in CSV and JSON)\n"
    "  show     one user's every field, a line each (USER: a number or a name)\n"
    "  export   every field in the record layout's order; dates as YYYY-MM-DD,\n"
    "           flags as their letters, settings as their names (a+b+c),\n"
    "           gender and logLevel as the editor's words\n"
    "  import   CSV or JSON as export writes it: a row with a user number\n"
    "           changes that user (only the fields it gives), one without adds\n"
    "           a user; every value is checked first, and one bad row writes\n"
    "           nothing at all; a new user needs a name, and one that is a name\n"
    "           or alias of a user who is not deleted is refused unless\n"
    "           --allow-same-names (so is set name= or alias=)\n"
    "  set      changes the fields of every user the filter matches, listing\n"
    "           each change first\n"
    "  purge    marks the matching users deleted; a user whose Don't Kill\n"
    "           setting is on is never purged\n"
    "  dupes    groups of users that look like one person: the same name or\n"
    "           alias (case and punctuation aside) or the same phone; then\n"
    "           pairs of names alike, best first, scored as the search scores\n"
    "           (--min-score, default 80)\n"
    "  pending  the users at the new-user level (10 unless given), oldest first\n"
    "  validate applies a template of FILE.templates (one NAME: FIELD=VALUE ...\n"
    "           a line, \"quotes\" around a value with blanks) or the changes\n"
    "           given to each user named (a number, a name or an alias)\n"
    "  expire   ends every membership whose expirationDate has passed: the\n"
    "           level becomes expirationLevel, expFlagsOn and expFlagsOff change\n"
    "           the flags, the date is cleared (the last sysop is kept)\n"
    "  A date may be given as today, today+90d or today-7d.\n"
    "\n";

// Ends in the middle of a sentence on purpose: usersAfter puts fieldList straight behind it, so
// the field names follow "user (the number) and".
const char kUsersAfter[] =
    "The filter (--where): comparisons joined with and, or, not and ( ):\n"
    "  level>=10   city=Lyon   name~smith (a part, any case)   lastDate>90d\n"
    "  birthDate<1970-01-01   flags:A   !flags:Z   deleted   !dontkill   user>=100\n"
    "  operators: = != < <= > >= ~     \"quotes\" around a value with blanks\n"
    "  Nd: the days since a date (a user who never called is the longest ago)\n"
    "  settings: deleted ansi pause clearscreen hotkeys noibmgraphics\n"
    "    fullscreeneditor dontkill ignoredownloads attention hidefromtops\n"
    "    hidefromlists quiet avatar avatarplus guest pagepriority localonly\n"
    "    multiplelogins freechat disablerip\n"
    "  fields: user (the number) and\n";

// The names of userFields() wrapped into indented lines. `width` is the column reached on the
// current line, and starts at 3 for the indent.
std::string fieldList() {
    std::string s = "   ";
    size_t width = 3;
    for (const RecordField *f : userFields()) {
        std::string name = std::string(" ") + f->name;
        // The blank before the name counts too: at width 70, " birthDate" is 10 more, 80 is past
        // 76, and the name opens a new line at width 3 + 10 = 13.
        if (width + name.size() > 76) {
            s += "\n   ";
            width = 3;
        }
        s += name;
        width += name.size();
    }
    return s +
        "\n  (lastDate and firstDate are short for lastLoginDate and firstLoginDate,\n"
        "  flags for accessFlags)\n";
}

}  // namespace

// Copies the matching records out of the file, so a verb can go on reading them while the file
// changes: purge takes the names it prints from here after the records are stored.
Snapshot readMatching(UserFile &file, const UserFilter &filter) {
    Snapshot s;
    s.recordSize = file.recordSize();
    // Room for every record at once: untouched pages cost nothing, and
    // growing would copy what is read so far again and again.
    if (!filter.onlyIndex()) s.bytes.reserve(static_cast<size_t>(file.count()) * static_cast<size_t>(s.recordSize));
    // Index and bytes grow together, which is what ties them: the k-th index belongs to the k-th
    // stretch of recordSize bytes. With records of 100 bytes, the third match lies at 200 to 299.
    forEachMatching(file, filter, [&](int index, const unsigned char *record) {
        s.index.push_back(index);
        s.bytes.insert(s.bytes.end(), record, record + s.recordSize);
    });
    return s;
}

// One line for one change, "user N: a; b". Both `before` and `after` must hold a whole record,
// since each region's offset is applied to the two alike; an index below 0 stands for a user not
// in the file yet.
void describe(std::ostream &out, const Change &ch, int recordSize) {
    std::vector<FieldChange> regions =
        changedRegions(ch.before.data(), ch.after.data(), static_cast<size_t>(recordSize));
    out << (ch.index < 0 ? "new user" : "user " + userCell(ch.index)) << ":";
    bool first = true;
    for (const FieldChange &r : regions) {
        out << (first ? " " : "; ")
            << describeChange(r.field, r.offset, ch.before.data() + r.offset, ch.after.data() + r.offset, r.size);
        first = false;
    }
    out << "\n";
}

// The store's own texts of what it changed, joined with "; " as describe joins its regions, so a
// dry run and a real one read alike.
std::string joinedChanges(const StoreReport &r) {
    std::string s;
    for (const std::string &c : r.changes) s += (s.empty() ? "" : "; ") + c;
    return s;
}

// Other boards may write entries in between: the line names only ours.
void tellEntries(std::ostream &out, const std::vector<uint64_t> &entries, uint64_t operation) {
    // Operation 0 means the run had none around it; the line then gives the entry alone. With no
    // entries at all nothing is printed.
    const std::string op = operation ? "operation " + std::to_string(operation) + "; " : "";
    if (entries.size() == 1) out << "journal entry " << entries[0] << " (" << op << "board undo takes it back)\n";
    if (entries.size() > 1)
        out << "journal entries " << idRangesText(entries) << " (" << op << "board undo takes them back)\n";
}

// `planned` is how many users will be tried, not how many will be stored: it sizes the progress
// bar and decides whether the changes are bound into one operation.
StoreRun::StoreRun(Context &c, const char *verb, int planned) : progress_("writing", planned) {
    // One record's change is whole or not at all by itself: no operation
    // around it, and no syncs more than the store's own.
    if (planned > 1) operation_ = std::make_unique<Operation>(*c.store, verb, planned);
    // 0 when there is no operation; id() hands it on and tellEntries leaves the operation out of
    // its line.
    applied_.operation = operation_ ? operation_->id() : 0;
}

// Defined here because destroying operation_ needs the complete type Operation.
StoreRun::~StoreRun() = default;

uint64_t StoreRun::id() const { return applied_.operation; }

// Tells the failures gathered so far, which all share failedWhy_, in one line. In failedUsers_ a
// user stands by number from 1 and a new user as 0: {3, 0, 0} gives "user 3 and 2 new users NOT
// stored: ...".
void StoreRun::tellFailed(std::ostream &err) {
    if (failedUsers_.empty()) return;
    std::vector<uint64_t> numbers;
    for (uint64_t n : failedUsers_)
        if (n) numbers.push_back(n);
    const size_t added = failedUsers_.size() - numbers.size();
    std::string who = numbers.empty() ? ""
        : numbers.size() == 1         ? "user " + idRangesText(numbers)
                                      : "users " + idRangesText(numbers);
    if (added)
        who += (who.empty() ? "" : " and ") +
            (added == 1 ? std::string("a new user") : std::to_string(added) + " new users");
    err << "board users: " << who << " NOT stored: " << failedWhy_ << "\n";
    // Emptied so that the next batch starts afresh, and so that count and finish may call this at
    // any time: with nothing gathered it returns at once.
    failedUsers_.clear();
}

// Takes the store's report on one user into the totals. Failures are held back and gathered while
// the same reason repeats, so a full disk under a thousand users gives one line, not a thousand; a
// user passed over is told at once.
void StoreRun::count(const StoreReport &r, bool added, std::ostream &err) {
    const bool failed =
        r.status == StoreStatus::Failed || r.status == StoreStatus::Outside || r.status == StoreStatus::Full;
    // A failure that brings no text of its own is told as a full file. The text also decides
    // whether two failures belong to one batch.
    const std::string why = r.problem.empty() ? "the user file is full" : r.problem;
    // Must come before the switch, which overwrites failedWhy_: users 4 and 5 failing for one
    // reason and 6 for another would otherwise all be told with the reason of 6.
    if (!failed || why != failedWhy_) tellFailed(err);
    switch (r.status) {
    case StoreStatus::Written:
    case StoreStatus::Added: ++applied_.stored; break;
    // Counted nowhere, neither in the totals nor on the bar, so the last line can name fewer users
    // than were planned.
    case StoreStatus::Unchanged: break;
    case StoreStatus::PassedOver:
        ++applied_.passedOver;
        err << "board users: user " << userCell(r.index) << " passed over: " << printable(r.problem) << "\n";
        break;
    // Failed, Outside and Full come here, the same three that `failed` names above. A status added
    // to one place only would break the batching.
    default:
        ++applied_.failed;
        failedWhy_ = why;
        // Indexes start at 0 and user numbers at 1, which leaves 0 free to mark a new user.
        failedUsers_.push_back(added ? 0 : static_cast<uint64_t>(r.index) + 1);
    }
    // A journalId of 0 means the report brought no entry to list.
    if (r.journalId) applied_.entries.push_back(r.journalId);
    // Once false it stays false: a single change missing from the log makes finish warn and return
    // 1.
    applied_.logged = applied_.logged && r.logged;
    progress_.at(applied_.stored + applied_.failed + applied_.passedOver);
}

// Call once, after the last report. The held failures are told first, then the operation is ended,
// then the totals are printed. Returns the exit status: 1 when a user failed, the log was not
// written or the operation could not be ended. Users passed over do not count against it: 8 stored
// and 2 passed over is still 0.
int StoreRun::finish(std::ostream &out, std::ostream &err, const char *done, const std::string &more) {
    tellFailed(err);
    const bool ended = !operation_ || operation_->end();
    tellCount(out, applied_, done);
    out << more << "\n";
    // Put in ascending order for idRangesText, whatever order the reports came in.
    std::sort(applied_.entries.begin(), applied_.entries.end());
    tellEntries(out, applied_.entries, applied_.operation);
    if (!ended)
        err << "board users: the journal could not take the end of operation " << applied_.operation
            << " (board check names it)\n";
    if (!applied_.logged)
        err << (applied_.stored ? "board users: stored, but the log cannot be written\n"
                                : "board users: the log cannot be written\n");
    return applied_.failed || !applied_.logged || !ended ? 1 : 0;
}

// Leaves the line open, for finish to add `more` and the line end: purge turns "..., 1 passed
// over" into "..., 1 passed over, 2 spared".
void tellCount(std::ostream &out, const Applied &a, const char *done) {
    out << usersCount(a.stored) << " " << done;
    if (a.failed) out << ", " << a.failed << " NOT stored";
    if (a.passedOver) out << ", " << a.passedOver << " passed over";
}

// Pairs of key and text: the key is what names are compared by, the text is what a message shows.
// A deleted user gives none unless `evenDeleted`, which leaves the name free for others.
std::vector<std::pair<std::string, std::string>> namesOf(const unsigned char *record, bool evenDeleted) {
    std::vector<std::pair<std::string, std::string>> names;
    if (!evenDeleted && (loadLe32(record + field::settings.offset) & settingsBit::deleted)) return names;
    for (const char *name : {"name", "alias"}) {
        std::string text = valueText(*userFieldNamed(name), record);
        std::string key = sameNameKey(text);
        // An empty key is dropped, or all users without an alias would count as having the same
        // one.
        if (!key.empty()) names.emplace_back(std::move(key), std::move(text));
    }
    return names;
}

// Maps each name's key to the index of a user who holds it; an empty `passOver` leaves nobody out.
// emplace does not replace, so of two users with one name the first scanned stays.
std::unordered_map<std::string, int> namesHeld(UserFile &file, const std::function<bool(int)> &passOver) {
    std::unordered_map<std::string, int> held;
    scanWithBar(file, [&](int index, const unsigned char *record) {
        if (passOver && passOver(index)) return;
        for (auto &[key, text] : namesOf(record)) held.emplace(key, index);
    });
    return held;
}

// Returns the first clash as a sentence, or "" when there is none. Needs the whole `after` record
// in each change, so setVerb keeps the records when names are to be checked. If users 3 and 7 swap
// names there is no clash, as neither old name is held; giving both the same name is refused at
// the second.
std::string sameNames(UserFile &file, const std::vector<Change> &changes) {
    // Whose names the records hold after the change: the changed ones as
    // they will be, the others as they are. Doubles the file holds already
    // are not this change's to refuse.
    std::set<int> changed;
    // New users have an index below 0 and no record in the file to pass over.
    for (const Change &ch : changes)
        if (ch.index >= 0) changed.insert(ch.index);
    std::unordered_map<std::string, std::string> holders;  // key -> "user N"
    for (auto &[key, index] : namesHeld(file, [&](int index) { return changed.count(index) != 0; }))
        holders.emplace(key, "user " + userCell(index));
    int added = 0;
    for (const Change &ch : changes) {
        // New users are numbered from 1 in the order of `changes`. Each gets a `who` of its own,
        // so two new users with one name clash with each other as well.
        const std::string who = ch.index >= 0 ? "user " + userCell(ch.index) : "new user " + std::to_string(++added);
        // Each name is entered as it is checked, so later changes are held against earlier ones.
        // Finding oneself as the holder is no clash: a user's alias may equal the user's own name.
        for (auto &[key, text] : namesOf(ch.after.data()))
            if (auto [it, fresh] = holders.emplace(key, who); !fresh && it->second != who)
                return who + " would be named \"" + text + "\" like " + it->second;
    }
    return "";
}

namespace {

// The verbs of board users, one row each: what it runs, whether it only
// reads (then the file is opened for reading and no journal or log is made),
// and whether words may follow it.
struct Verb {
    const char *name;
    int (*run)(Context &, std::ostream &, std::ostream &);
    // With takesWords false, usersCommand refuses whatever stands after the verb.
    bool onlyReads, takesWords;
};

const Verb kVerbs[] = {
    {"list", listVerb, true, false},         {"export", exportVerb, true, false},
    {"import", importVerb, false, true},     {"set", setVerb, false, true},
    {"purge", purgeVerb, false, false},      {"dupes", dupesVerb, true, false},
    {"show", showVerb, true, true},          {"pending", pendingVerb, true, false},
    {"validate", validateVerb, false, true}, {"expire", expireVerb, false, false},
};

// The verb is words[0], matched exactly. Null when it is missing or unknown; otherwise a pointer
// into kVerbs, good for the whole run.
const Verb *verbOf(const CommandArgs &a) {
    if (a.words.empty()) return nullptr;
    for (const Verb &v : kVerbs)
        if (a.words[0] == v.name) return &v;
    return nullptr;
}

}  // namespace

std::vector<std::string> usersVerbs() {
    std::vector<std::string> names;
    for (const Verb &v : kVerbs) names.emplace_back(v.name);
    return names;
}

// The static keeps the text alive behind the pointer returned. It is built at the first call, so
// it is ready even while kUsersCommand below is being initialised.
const char *usersAfter() {
    static const std::string after = std::string(kUsersAfter) + fieldList();
    return after.c_str();
}

// Asked twice, and both answers must agree: forUsers opens the file by it, and usersCommand makes
// the store by it. Under --dry-run c.store therefore stays null, and a verb has to return before
// it uses the store.
bool usersOnlyRead(const CommandArgs &a) {
    const Verb *verb = verbOf(a);
    return verb && (verb->onlyReads || a.has("--dry-run"));
}

// Checks the verb, its words and the filter before it takes the file over, then sets up the
// Context and runs the verb. Mistakes in the call return 2; otherwise the verb's own status is
// returned.
int usersCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    Context c;
    c.args = std::move(setup.args);
    const Verb *verb = verbOf(c.args);
    if (!verb) {
        err << "board users: say list, show, export, import, set, purge, dupes, pending, validate or expire (board "
               "users --help)\n";
        return 2;
    }
    if (!verb->takesWords && c.args.words.size() > 1) {
        err << "board users " << verb->name << ": unexpected argument " << printable(c.args.words[1]) << "\n";
        return 2;
    }
    // Caught apart from the other exceptions because only FilterError knows the column to point
    // at.
    try {
        c.filter = UserFilter(c.args.value("--where"));
    } catch (const FilterError &e) {
        err << "board users: bad filter at column " << e.column << ": " << printable(e.what()) << "\n";
        return 2;
    }
    // Declared outside the try so that what usersThen made lives until the verb has run, though
    // its file is moved out below.
    std::unique_ptr<UsersThen> then;
    try {
        c.file = std::move(setup.file);
        if (c.args.values.count("--as-of")) {
            const std::string verbName = verb->name;
            // All three are onlyReads in kVerbs, so a file of past records never gets a store to
            // write through.
            if (verbName != "list" && verbName != "show" && verbName != "export") {
                err << "board users " << verb->name << ": --as-of is for list, show and export\n";
                return 2;
            }
            then = usersThen(c.args.value("--as-of"), *c.file, setup.journal, "board users", true, err);
            if (!then) return 2;
            err << "board users: " << asOfLine(*then) << "\n";
            // From here the past users stand in for the present ones, and the verb reads them like
            // any file. usersThen works from *c.file, so the present file has to be in place
            // before it.
            c.file = std::move(then->file);
        }
        if (!usersOnlyRead(c.args)) {
            // Comes before the journal and the log are opened, so trouble with either path ends
            // the command before the store exists.
            checkSideFiles({{logPathFor(setup.users), "log"}, {setup.journal, "journal"}});
            c.journal = std::make_unique<Journal>(setup.journal);
            c.log = std::make_unique<EventLog>(logPathFor(setup.users));
            // Made last, since it is handed the file, the journal and the log made before it.
            c.store = std::make_unique<UserStore>(*c.file, *c.journal, c.log.get(), Actor{"command line", 0});
        }
        return verb->run(c, out, err);
    } catch (const std::exception &e) {
        err << "board users: " << e.what() << "\n";
        return statusFor(e);
    }
}

// What only reads opens the file for reading: a report may run with no
// right to change the board's files.
Opening forUsers(const CommandArgs &a) {
    // Without a verb the default opening is enough: usersCommand only lists the verbs and returns
    // 2.
    if (a.words.empty()) return {};
    return {usersOnlyRead(a) ? Opening::Read : Opening::Write, UserFile::Shape::Checked};
}

// `extern` is needed: a const at namespace scope is otherwise private to its own source file, and
// the row could not be linked to from elsewhere.
extern const CommandRow kUsersCommand{
    .name = "users",
    .summary = "many users at once: list, set, import, export, validate, expire, ...",
    .usage = [] { return kUsersUsage; },
    .options = {{"--where", "F", "the users to act on, by the filter below (set and purge need it)"},
                {"--sort", "FIELD[,FIELD]", "list's order (default: by user number)"},
                {"--fields", "a,b,c", "list's columns"},
                {"--format", "FORM", "table, csv or json for list and export; text, csv or json for dupes"},
                {"--with-secrets", nullptr, "show passwords (list, export, show); they show only with it"},
                {"--dry-run", nullptr, "say what would change, and change nothing"},
                {"--allow-same-names", nullptr, "import and set may give a user a name or alias another user has"},
                {"--min-score", "N", "dupes: the least score of names alike (default 80)"},
                {"--template", "NAME", "validate: the template of FILE.templates to apply"},
                {"--new-user-level", "N", "pending: the level new users are at (default 10)"},
                {"--sysop-level", "N", "expire: the sysops' level, of whom the last is kept (default 255)"},
                {"--as-of", "TIME",
                 "list, show, export: the users as they were at TIME, from the journal (YYYY-MM-DD, YYYY-MM-DD "
                 "HH:MM, today, today-Nd or Nh)"}},
    .after = usersAfter(),
    .mostWords = 64,
    .opening = forUsers,
    .run = usersCommand,
};

}  // namespace board
