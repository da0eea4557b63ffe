// board undo: puts back what journal entries changed, by the same merge
// and journal as every other store.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <map>

#include <cstring>
#include <numeric>
#include <optional>

#include "board/commands/command_args.h"
#include "board/commands/command_row.h"
#include "board/store/journal_undo.h"
#include "board/store/user_store.h"
#include "board/base/name_fold.h"
#include "board/base/printable.h"
#include "board/users/moment_words.h"

namespace board {

const char kUndoUsage[] =
    "usage: board undo --users FILE ID... [--force] [--record-size N]\n"
    "                  [--journal FILE]\n"
    "       board undo --users FILE --operation ID [--force]\n"
    "       board undo --users FILE --since TIME [--user N] [--by WHO] [--force]\n"
    "                  [--dry-run]\n"
    "\n"
    "Puts the fields that journal entry ID changed back to their values before\n"
    "it (board journal lists the ids). The undo is a change of its own, in the\n"
    "journal too. When one of those fields has changed again since, nothing is\n"
    "done unless --force. Undoing an added record marks it deleted.\n"
    "ID may be a range, 3001-6000, and several may be given, 12,15-20 or\n"
    "12 15-20, as board users prints them after a change of many users: they\n"
    "are undone newest first, each on its own, as one operation of the journal.\n"
    "--operation ID takes back what of operation ID (a set, purge, import or\n"
    "undo of many users; board journal lists them) reached the file, also one\n"
    "that did not finish; one still running is refused. The users it added are\n"
    "removed again while they are still the file's last records as it added\n"
    "them.\n"
    "--since TIME takes back every change made after TIME (YYYY-MM-DD,\n"
    "YYYY-MM-DD HH:MM in local time, today, today-Nd, or Nh for hours ago),\n"
    "of user N alone with --user, made by WHO alone with --by (a name, as\n"
    "board journal shows who: a co-sysop's changes in the editor and the\n"
    "admin both, \"admin\", \"command line\", or \"node N\"), newest first,\n"
    "as one operation: board undo --operation of it puts them back again.\n"
    "--dry-run says what it would do, field by field, and does nothing.\n";

namespace {

// Whether `e` was made by `by` (folded): a name (in the editor, or "NAME
// (admin)" at the admin), the admin itself, the command line, or "node N".
bool madeBy(const JournalEntry &e, const std::string &by) {
    const std::string made = foldCase(e.who);
    if (made == by || made == by + " (admin)") return true;
    if (by == "admin" && made.size() > 8 && made.compare(made.size() - 8, 8, " (admin)") == 0) return true;
    if (by.rfind("node ", 0) == 0) {
        auto n = parseNumber(by.substr(5), 0, INT_MAX);
        return n && e.node == *n && e.node > 0;
    }
    return false;
}

// The changes since a moment (of one user, by one actor) as the ids to undo;
// false, said, when the words are wrong.
bool readSince(const CommandSetup &setup, UndoAsk &ask, std::ostream &err) {
    const CommandArgs &a = setup.args;
    if (!a.words.empty() || !a.value("--operation").empty()) {
        err << "board undo: --since takes no ids and no --operation\n";
        return false;
    }
    std::string why;
    const auto moment = momentWord(a.value("--since"), static_cast<int64_t>(std::time(nullptr)), why);
    if (!moment) {
        err << "board undo: --since " << printable(why) << "\n";
        return false;
    }
    long user = 0;
    if (a.values.count("--user")) {
        auto n = parseNumber(a.value("--user"), 1, kMostUserRecords);
        if (!n) {
            err << "board undo: --user takes a user number from 1 to 32767\n";
            return false;
        }
        user = *n;
    }
    const bool by = a.values.count("--by") > 0;
    const std::string who = foldCase(a.value("--by"));
    if (by && who.empty()) {
        err << "board undo: --by takes who made the changes, as board journal shows them\n";
        return false;
    }
    std::vector<std::string> problems;
    ask.ranges = changesSince(
        Journal(setup.journal), *moment,
        [&](const JournalEntry &e) { return (!user || e.index + 1 == user) && (!by || madeBy(e, who)); }, problems);
    for (const std::string &p : problems) err << "board undo: " << printable(p) << "\n";
    ask.oneOperation = true;
    return true;
}

// The ids (or the operation) the command line names; false when it names none.
bool readAsk(const CommandArgs &a, UndoAsk &ask, std::ostream &err) {
    ask.force = a.has("--force");
    if (!a.value("--operation").empty()) {
        auto id = parseNumber(a.value("--operation"), 1, LONG_MAX);
        if (!id || !a.words.empty()) {
            err << "board undo: --operation takes the id of an operation (board journal lists them), and no more ids\n";
            return false;
        }
        ask.operation = static_cast<uint64_t>(*id);
        return true;
    }
    bool idsRead = !a.words.empty();
    for (const std::string &word : a.words) {
        auto more = parseIdRanges(word);
        if (!more) idsRead = false;
        if (more) ask.ranges.insert(ask.ranges.end(), more->begin(), more->end());
    }
    if (!idsRead)
        err << "board undo: give the ids of journal entries, like 12 or 3001-6000 (board journal lists them)\n";
    return idsRead;
}

// Why an entry chosen is not undone, said once; false for none said.
bool saidWhyNot(const UndoChoice::Chosen &c, std::ostream &err) {
    const std::string why = whyNotUndone(c);
    if (!why.empty()) err << "board undo: " << why << "\n";
    return !why.empty();
}

void sayStep(const UndoStep &s, std::ostream &out, std::ostream &err) {
    if (s.kind == UndoStep::Kind::Failed)
        err << "board undo: " << s.problem << "\n";
    else
        out << undoStepWords(s) << "\n";
}

// What --dry-run says: each entry as it would be undone, or why not.
void sayPreview(const UserFile &file, const UndoChoice &choice, const UndoAsk &ask, std::ostream &out) {
    size_t would = 0;
    for (const UndoPreview &p : previewUndo(file, choice, ask)) {
        out << "entry " << p.entry->id << ", user " << p.entry->index + 1 << ": ";
        if (!p.whyNot.empty()) {
            out << "left: " << printable(p.whyNot) << "\n";
            continue;
        }
        ++would;
        out << "would put back";
        for (size_t i = 0; i < p.changes.size(); ++i) out << (i ? "; " : " ") << printable(p.changes[i]);
        if (p.changes.empty()) out << " nothing (it holds the values already)";
        out << "\n";
    }
    out << would << " of " << choice.chosen.size() << (choice.chosen.size() == 1 ? " entry" : " entries")
        << " would be undone (dry run: nothing written)\n";
}

int undoCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    UndoAsk ask;
    const bool since = setup.args.values.count("--since") > 0;
    if (!since &&
        (setup.args.values.count("--user") || setup.args.values.count("--by") || setup.args.has("--dry-run"))) {
        err << "board undo: --user, --by and --dry-run go with --since\n";
        return 2;
    }
    if (since) {
        ask.force = setup.args.has("--force");
        if (!readSince(setup, ask, err)) return 2;
        if (ask.ranges.empty()) {
            out << "no change since " << printable(setup.args.value("--since"))
                << (setup.args.values.count("--user") || setup.args.values.count("--by") ? " of those asked for" : "")
                << ": nothing to undo\n";
            return 0;
        }
    } else if (!readAsk(setup.args, ask, err)) {
        return 2;
    }
    try {
        UserFile &file = *setup.file;
        Journal journal(setup.journal);
        EventLog log(logPathFor(setup.users));
        UserStore store(file, journal, &log, Actor{"command line", 0});
        if (ask.operation && file.operationHeld(ask.operation)) {
            err << "board undo: operation " << ask.operation << " is still running; undo it once it has ended\n";
            return 1;
        }
        const UndoChoice choice = chooseUndo(journal, file, ask);
        for (const std::string &p : choice.problems) err << "board undo: " << p << "\n";
        if (ask.operation && choice.chosen.empty()) {
            if (!choice.operationKnown) {
                err << "board undo: there is no operation " << ask.operation << " in the journal\n";
                return 1;
            }
            out << "operation " << ask.operation << ": none of its changes reached the file\n";
            return 0;
        }
        for (const IdRange &r : choice.notFound) {
            if (r.last == r.first)
                err << "board undo: there is no journal entry " << r.first << "\n";
            else
                err << "board undo: there are no journal entries " << r.first << "-" << r.last << "\n";
        }
        if (setup.args.has("--dry-run")) {
            sayPreview(file, choice, ask, out);
            return 0;
        }
        bool allUndone = true;
        size_t neverReached = 0;
        for (const UndoChoice::Chosen &c : choice.chosen) {
            allUndone = !saidWhyNot(c, err) && allUndone;
            neverReached += c.verdict == UndoChoice::Verdict::NeverReached;
        }
        const UndoOutcome done = runUndo(store, choice, ask, [&](const UndoStep &s) { sayStep(s, out, err); });
        if (choice.chosen.size() > 1)
            out << done.undone << " of " << choice.chosen.size() << " entries undone"
                << (neverReached ? " (" + std::to_string(neverReached) +
                            " had not reached the file: nothing to take back for them)"
                                 : std::string())
                << "\n";
        if (done.operation)
            out << "operation " << done.operation << " in the journal (board undo --operation " << done.operation
                << " takes it back)\n";
        if (!done.logged) err << "board undo: stored, but the log cannot be written\n";
        if (!done.ended)
            err << "board undo: the journal could not take the end of operation " << done.operation << "\n";
        return choice.notFound.empty() && allUndone && done.allUndone && done.logged && done.ended ? 0 : 1;
    } catch (const std::exception &e) {
        err << "board undo: " << e.what() << "\n";
        return statusFor(e);
    }
}

}  // namespace

extern const CommandRow kUndoCommand{
    .name = "undo",
    .summary = "take changes back from the journal",
    .usage = [] { return kUndoUsage; },
    .options = {{"--force", nullptr, "put the fields back even when they changed again"},
                {"--operation", "ID", "every entry of operation ID"},
                {"--since", "TIME", "every change made after TIME, as one operation"},
                {"--user", "N", "with --since: user N's changes alone"},
                {"--by", "WHO", "with --since: the changes WHO made alone"},
                {"--dry-run", nullptr, "with --since: say what would be undone, field by field, and do nothing"}},
    .mostWords = 1000,
    .opening = forWriting,
    .run = undoCommand,
};

}  // namespace board
