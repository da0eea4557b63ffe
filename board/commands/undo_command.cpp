// board undo: puts back what journal entries changed, by the same merge
// and journal as every other store.
#include <algorithm>
#include <cstring>

#include "board/commands/command_args.h"
#include "board/commands/commands.h"
#include "board/store/journal_outcome.h"
#include "board/store/user_store.h"
#include "record/user_record.h"

namespace board {

const char kUndoUsage[] =
    "usage: board undo --users FILE ID... [--force] [--record-size N]\n"
    "                  [--journal FILE]\n"
    "\n"
    "Puts the fields that journal entry ID changed back to their values before\n"
    "it (board journal lists the ids). The undo is a change of its own, in the\n"
    "journal too. When one of those fields has changed again since, nothing is\n"
    "done unless --force. Undoing an added record marks it deleted.\n"
    "ID may be a range, 3001-6000, and several may be given, 12,15-20 or\n"
    "12 15-20, as board users prints them after a change of many users: they\n"
    "are undone newest first, each on its own.\n"
    "  --users FILE       the user file\n"
    "  --force            put the fields back even when they changed again\n"
    "  --record-size N    bytes per record, 941-1500 (default 1024)\n"
    "  --journal FILE     the journal, when it is not beside the user file\n";

namespace {

// Undoes one entry; false when it could not be (told on `err`).
bool undoEntry(const JournalEntry &entry, UserFile &file, UserStore &store, bool force, std::ostream &out,
               std::ostream &err) {
    const uint64_t id = entry.id;
    if (entry.kind == "cut" || entry.kind.rfind("cut:", 0) == 0) {
        // The bytes cut are in the entry: they go back where they were.
        if (entry.changes.size() != 1 || !entry.changes[0].after.empty()) {
            err << "board undo: entry " << id << " cannot be read as a cut; not undone\n";
            return false;
        }
        StoreReport r = store.putBackTail(entry.index, entry.changes[0].before, "undo:" + std::to_string(id));
        if (r.status != StoreStatus::Written) {
            err << "board undo: entry " << id << " not undone: " << r.problem << "\n";
            return false;
        }
        out << "undid entry " << id << " as entry " << r.journalId << ": " << entry.changes[0].before.size()
            << " bytes put back at the end of the file\n";
        return true;
    }
    unsigned char now[UserFile::kMaxRecordSize];
    if (!file.readRecord(entry.index, now)) {
        err << "board undo: user " << entry.index + 1 << " is no longer in the user file\n";
        return false;
    }
    const size_t n = static_cast<size_t>(file.recordSize());
    unsigned char target[UserFile::kMaxRecordSize];
    std::memcpy(target, now, n);
    if (entry.kind == "add") {
        // Records are never removed: an added record is marked deleted.
        storeLe32(target + field::settings.offset, loadLe32(now + field::settings.offset) | settingsBit::deleted);
    } else {
        std::vector<std::string> again;
        for (const JournalChange &c : entry.changes) {
            if (c.offset + c.after.size() > n || c.before.size() != c.after.size()) continue;
            if (std::memcmp(now + c.offset, c.after.data(), c.after.size()) != 0) {
                const RecordField *f = c.offset < kInterpretedRecordSize ? fieldAt(c.offset) : nullptr;
                again.push_back(regionName(f, c.offset));
            }
            std::memcpy(target + c.offset, c.before.data(), c.before.size());
        }
        if (!again.empty() && !force) {
            err << "board undo: entry " << id << " not undone: ";
            for (size_t i = 0; i < again.size(); ++i) err << (i ? ", " : "") << again[i];
            err << (again.size() == 1 ? " has" : " have") << " changed again since (--force puts "
                << (again.size() == 1 ? "it" : "them") << " back anyway)\n";
            return false;
        }
    }
    StoreReport r = store.update(entry.index, now, target, "undo:" + std::to_string(id));
    if (r.status == StoreStatus::Unchanged) {
        out << "entry " << id << ": user " << entry.index + 1 << " already holds those values\n";
        return true;
    }
    if (r.status != StoreStatus::Written) {
        err << "board undo: " << (r.problem.empty() ? "not stored" : r.problem) << "\n";
        return false;
    }
    out << "undid entry " << id << " as entry " << r.journalId << ": user " << entry.index + 1;
    for (size_t i = 0; i < r.changes.size(); ++i) out << (i ? "; " : ": ") << r.changes[i];
    out << "\n";
    return true;
}

}  // namespace

int undoCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    std::vector<IdRange> ranges;
    bool idsRead = !a.words.empty();
    for (const std::string &word : a.words) {
        auto more = parseIdRanges(word);
        if (!more) idsRead = false;
        if (more) ranges.insert(ranges.end(), more->begin(), more->end());
    }
    if (!idsRead) {
        err << "board undo: give the ids of journal entries, like 12 or 3001-6000 (board journal lists them)\n";
        return 2;
    }
    try {
        UserFile &file = *setup.file;
        Journal journal(setup.journal);
        EventLog log(logPathFor(setup.users));
        UserStore store(file, journal, &log, Actor{"command line", 0});
        JournalReading reading = journal.read();
        for (const std::string &p : reading.problems) err << "board undo: " << p << "\n";
        // Judged on the file as it is before this run undoes anything.
        const std::vector<bool> unreached = unreachedEntries(reading.entries, recordReader(&file));
        const IdProblems ids = idProblems(reading.entries);
        // Newest first: an older entry's fields are then as it left them.
        std::vector<const JournalEntry *> chosen;
        for (const JournalEntry &e : reading.entries)
            for (const IdRange &r : ranges)
                if (e.id >= r.first && e.id <= r.last) {
                    chosen.push_back(&e);
                    break;
                }
        std::sort(chosen.begin(), chosen.end(), [](auto *x, auto *y) { return x->id > y->id; });
        bool allFound = true;
        for (const IdRange &r : ranges)
            if (std::none_of(chosen.begin(), chosen.end(),
                             [&](auto *e) { return e->id >= r.first && e->id <= r.last; })) {
                if (r.last == r.first)
                    err << "board undo: there is no journal entry " << r.first << "\n";
                else
                    err << "board undo: there are no journal entries " << r.first << "-" << r.last << "\n";
                allFound = false;
            }
        bool allUndone = true;
        size_t undone = 0;
        for (const JournalEntry *e : chosen) {
            const size_t k = static_cast<size_t>(e - reading.entries.data());
            if (ids.doubtful[k]) {
                err << "board undo: entry " << e->id
                    << " not undone: the journal gives its id to more than one entry, or out of order (board check "
                       "names them)\n";
                allUndone = false;
            } else if (unreached[k]) {
                err << "board undo: entry " << e->id
                    << " not undone: its change did not reach the file (a board stopped between the journal and "
                       "the record), so there is nothing to take back\n";
                allUndone = false;
            } else if (undoEntry(*e, file, store, a.has("--force"), out, err)) {
                ++undone;
            } else {
                allUndone = false;
            }
        }
        if (chosen.size() > 1) out << undone << " of " << chosen.size() << " entries undone\n";
        return allFound && allUndone ? 0 : 1;
    } catch (const std::exception &e) {
        err << "board undo: " << e.what() << "\n";
        return statusFor(e);
    }
}

}  // namespace board
