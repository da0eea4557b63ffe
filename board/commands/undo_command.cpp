// board undo: puts back what journal entries changed, by the same merge
// and journal as every other store.
#include <algorithm>
#include <sys/stat.h>

#include <cstring>
#include <numeric>
#include <optional>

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

// A journal up to this size is read whole for an undo.
constexpr int64_t kReadWhole = int64_t{64} << 20;

int64_t journalBytes(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// The entries of `ranges`, each range found by position and read forward
// from its first id; an entry whose neighbours' ids are not below and above
// its own is doubtful, and one whose change the record does not hold is
// judged by the entries of its record that follow it.
void findByPosition(const Journal &journal, const std::vector<IdRange> &ranges, const UserFile &file,
                    std::vector<JournalEntry> &entries, std::vector<bool> &unreached, std::vector<bool> &doubtful) {
    for (const IdRange &r : ranges) {
        std::optional<int64_t> at;
        for (uint64_t id = r.first; !at && id <= r.last && id < r.first + 64; ++id) at = journal.find(id);
        if (!at) continue;
        uint64_t previous = 0;
        bool havePrevious = false;
        // The line before the first: step back over one line.
        if (*at > 0)
            journal.forward(
                [&](const JournalEntry &e, int64_t lineAt) {
                    if (lineAt >= *at) return false;
                    previous = e.id;
                    havePrevious = true;
                    return true;
                },
                nullptr, std::max<int64_t>(0, *at - 4096));
        std::vector<JournalEntry> got;
        uint64_t after = 0;
        journal.forward(
            [&](const JournalEntry &e, int64_t) {
                if (e.id > r.last || (!got.empty() && e.id <= got.back().id)) {
                    after = e.id;
                    return false;
                }
                got.push_back(e);
                return true;
            },
            nullptr, *at);
        for (size_t k = 0; k < got.size(); ++k) {
            const uint64_t before = k ? got[k - 1].id : previous;
            const bool beforeOk = (k == 0 && !havePrevious) || before < got[k].id;
            const bool afterOk = k + 1 < got.size() ? got[k + 1].id > got[k].id : (after == 0 || after > got[k].id);
            entries.push_back(got[k]);
            doubtful.push_back(!beforeOk || !afterOk);
            unreached.push_back(false);
        }
    }
    // The record holds the change: it reached the file. Otherwise the
    // record's later entries tell (the rare case: a scan of its lines only).
    unsigned char now[UserFile::kMaxRecordSize];
    for (size_t k = 0; k < entries.size(); ++k) {
        const JournalEntry &e = entries[k];
        bool holds = file.readRecord(e.index, now);
        for (const JournalChange &c : e.changes)
            holds = holds && c.before.size() == c.after.size() &&
                c.offset + c.after.size() <= static_cast<size_t>(file.recordSize()) &&
                std::memcmp(now + c.offset, c.after.data(), c.after.size()) == 0;
        if (holds || e.kind == "add" || e.kind.rfind("cut", 0) == 0) continue;
        std::vector<JournalEntry> ofRecord;
        bool started = false;
        journal.forward(
            [&](const JournalEntry &later, int64_t) {
                if (later.id == e.id) started = true;
                if (started) ofRecord.push_back(later);
                return true;
            },
            nullptr, 0, e.index);
        if (!ofRecord.empty()) unreached[k] = unreachedEntries(ofRecord, recordReader(&file))[0];
    }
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
        // Judged on the file as it is before this run undoes anything. A
        // journal of a few megabytes is read whole, every id rule checked
        // across it; a larger one (years of changes) is searched by
        // position, each entry judged by its neighbours and the record.
        JournalReading reading;
        std::vector<bool> unreached, doubtful;
        if (journalBytes(setup.journal.path) <= kReadWhole) {
            reading = journal.read();
            for (const std::string &p : reading.problems) err << "board undo: " << p << "\n";
            unreached = unreachedEntries(reading.entries, recordReader(&file));
            doubtful = idProblems(reading.entries).doubtful;
            std::vector<JournalEntry> kept;
            std::vector<bool> keptUnreached, keptDoubtful;
            for (size_t k = 0; k < reading.entries.size(); ++k)
                for (const IdRange &r : ranges)
                    if (reading.entries[k].id >= r.first && reading.entries[k].id <= r.last) {
                        kept.push_back(reading.entries[k]);
                        keptUnreached.push_back(unreached[k]);
                        keptDoubtful.push_back(doubtful[k]);
                        break;
                    }
            reading.entries = std::move(kept);
            unreached = std::move(keptUnreached);
            doubtful = std::move(keptDoubtful);
        } else {
            findByPosition(journal, ranges, file, reading.entries, unreached, doubtful);
        }
        // Ids older than the journal holds are looked for in its archives.
        for (const std::string &path : archivesOf(setup.journal.path))
            for (const JournalEntry &e : Journal(path).read().entries)
                for (const IdRange &r : ranges)
                    if (e.id >= r.first && e.id <= r.last &&
                        std::none_of(reading.entries.begin(), reading.entries.end(),
                                     [&](const JournalEntry &have) { return have.id == e.id; })) {
                        reading.entries.push_back(e);
                        unreached.push_back(false);
                        doubtful.push_back(false);
                        break;
                    }
        // Newest first: an older entry's fields are then as it left them.
        std::vector<size_t> order(reading.entries.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::sort(order.begin(), order.end(),
                  [&](size_t x, size_t y) { return reading.entries[x].id > reading.entries[y].id; });
        std::vector<const JournalEntry *> chosen;
        for (size_t k : order) chosen.push_back(&reading.entries[k]);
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
        const IdProblems ids{{}, doubtful};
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
