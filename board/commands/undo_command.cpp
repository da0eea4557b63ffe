// board undo: puts back what journal entries changed, by the same merge
// and journal as every other store.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>

#include <cstring>
#include <numeric>
#include <optional>

#include "board/commands/command_args.h"
#include "board/commands/command_row.h"
#include "board/store/journal_operation.h"
#include "board/store/journal_outcome.h"
#include "board/store/user_store.h"
#include "record/user_record.h"

namespace board {

const char kUndoUsage[] =
    "usage: board undo --users FILE ID... [--force] [--record-size N]\n"
    "                  [--journal FILE]\n"
    "       board undo --users FILE --operation ID [--force]\n"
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
    "  --users FILE       the user file\n"
    "  --force            put the fields back even when they changed again\n"
    "  --operation ID     every entry of operation ID\n"
    "  --record-size N    bytes per record, 941-1500 (default 1024)\n"
    "  --journal FILE     the journal, when it is not beside the user file\n";

namespace {

// What an entry's undo puts into the record as it is now, or why it does
// not (a field changed again since, without --force).
std::optional<std::string> undoInto(const JournalEntry &entry, unsigned char *record, size_t size, bool force) {
    if (entry.kind == "add") {
        // Records are never removed: an added record is marked deleted.
        storeLe32(record + field::settings.offset, loadLe32(record + field::settings.offset) | settingsBit::deleted);
        return std::nullopt;
    }
    std::vector<std::string> again;
    for (const JournalChange &c : entry.changes) {
        if (c.offset + c.after.size() > size || c.before.size() != c.after.size()) continue;
        if (std::memcmp(record + c.offset, c.after.data(), c.after.size()) != 0) {
            const RecordField *f = c.offset < kInterpretedRecordSize ? fieldAt(c.offset) : nullptr;
            again.push_back(regionName(f, c.offset));
        }
    }
    if (!again.empty() && !force) {
        std::string why = "entry " + std::to_string(entry.id) + " not undone: ";
        for (size_t i = 0; i < again.size(); ++i) why += (i ? ", " : "") + again[i];
        return why + (again.size() == 1 ? " has" : " have") + " changed again since (--force puts " +
            (again.size() == 1 ? "it" : "them") + " back anyway)";
    }
    for (const JournalChange &c : entry.changes)
        if (c.offset + c.before.size() <= size && c.before.size() == c.after.size())
            std::memcpy(record + c.offset, c.before.data(), c.before.size());
    return std::nullopt;
}

// A cut's bytes go back where they were; false when they could not.
bool undoCut(const JournalEntry &entry, UserStore &store, std::ostream &out, std::ostream &err) {
    if (entry.changes.size() != 1 || !entry.changes[0].after.empty()) {
        err << "board undo: entry " << entry.id << " cannot be read as a cut; not undone\n";
        return false;
    }
    StoreReport r = store.putBackTail(entry.index, entry.changes[0].before, "undo:" + std::to_string(entry.id));
    if (r.status != StoreStatus::Written) {
        err << "board undo: entry " << entry.id << " not undone: " << r.problem << "\n";
        return false;
    }
    out << "undid entry " << entry.id << " as entry " << r.journalId << ": " << entry.changes[0].before.size()
        << " bytes put back at the end of the file\n";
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

// The entries chosen, with what the journal says of each.
struct Chosen {
    std::vector<JournalEntry> entries;
    std::vector<bool> unreached, doubtful;
    std::map<uint64_t, uint64_t> undoneBy;  // entry -> the entry that undid it
    void add(const JournalEntry &e, bool notReached, bool doubt) {
        entries.push_back(e);
        unreached.push_back(notReached);
        doubtful.push_back(doubt);
    }
};

// An undo's entry, and the entry it undid.
bool isUndo(const JournalEntry &e, uint64_t &of) {
    if (e.kind.rfind("undo:", 0) != 0 || !parseNumber(e.kind.substr(5), 1, LONG_MAX)) return false;
    of = std::stoull(e.kind.substr(5));
    return true;
}

}  // namespace

int undoCommand(CommandSetup &setup, std::ostream &out, std::ostream &err) {
    const CommandArgs &a = setup.args;
    std::vector<IdRange> ranges;
    uint64_t operation = 0;
    if (!a.value("--operation").empty()) {
        auto id = parseNumber(a.value("--operation"), 1, LONG_MAX);
        if (!id || !a.words.empty()) {
            err << "board undo: --operation takes the id of an operation (board journal lists them), and no more ids\n";
            return 2;
        }
        operation = static_cast<uint64_t>(*id);
    } else {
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
    }
    auto wanted = [&](const JournalEntry &e) {
        if (operation) return operationOf(e) == operation && e.index >= 0;
        for (const IdRange &r : ranges)
            if (e.id >= r.first && e.id <= r.last) return true;
        return false;
    };
    try {
        UserFile &file = *setup.file;
        Journal journal(setup.journal);
        EventLog log(logPathFor(setup.users));
        UserStore store(file, journal, &log, Actor{"command line", 0});
        if (operation && file.operationHeld(operation)) {
            err << "board undo: operation " << operation << " is still running; undo it once it has ended\n";
            return 1;
        }
        // Judged on the file as it is before this run undoes anything. A
        // journal of a few megabytes is read whole, every id rule checked
        // across it; a larger one (years of changes) is searched by
        // position, each entry judged by its neighbours and the record.
        Chosen chosen;
        OperationsSeen ops;
        if (journalBytes(setup.journal.path) <= kReadWhole || operation) {
            JournalReading reading = journal.read();
            for (const std::string &p : reading.problems) err << "board undo: " << p << "\n";
            const std::vector<bool> unreached = unreachedEntries(reading.entries, recordReader(&file));
            const std::vector<bool> doubtful = idProblems(reading.entries).doubtful;
            for (size_t k = 0; k < reading.entries.size(); ++k) {
                const JournalEntry &e = reading.entries[k];
                ops.see(e, !unreached[k]);
                uint64_t of = 0;
                if (isUndo(e, of) && !unreached[k]) chosen.undoneBy[of] = e.id;
                if (wanted(e)) chosen.add(e, unreached[k], doubtful[k]);
            }
            // An undo undone again puts the change back: that one may be undone anew.
            for (auto it = chosen.undoneBy.begin(); it != chosen.undoneBy.end();)
                it = chosen.undoneBy.count(it->second) ? chosen.undoneBy.erase(it) : std::next(it);
        } else {
            std::vector<JournalEntry> entries;
            std::vector<bool> unreached, doubtful;
            findByPosition(journal, ranges, file, entries, unreached, doubtful);
            for (size_t k = 0; k < entries.size(); ++k) chosen.add(entries[k], unreached[k], doubtful[k]);
        }
        // Ids older than the journal holds are looked for in its archives;
        // one that cannot be read stops only an undo that needs it.
        auto missing = [&] {
            if (operation) return !ops.find(operation) || !ops.find(operation)->begun;
            for (const IdRange &r : ranges)
                for (uint64_t id = r.first; id <= r.last && id < r.first + 100000; ++id)
                    if (std::none_of(chosen.entries.begin(), chosen.entries.end(),
                                     [&](const JournalEntry &e) { return e.id == id; }))
                        return true;
            return false;
        };
        if (missing()) {
            const Journal::WithArchives all = journal.readingWithArchives();
            for (size_t f = 0; f + 1 < all.files.size(); ++f)
                all.files[f].forward([&](const JournalEntry &e, int64_t) {
                    ops.see(e);
                    if (wanted(e) &&
                        std::none_of(chosen.entries.begin(), chosen.entries.end(),
                                     [&](const JournalEntry &have) { return have.id == e.id; }))
                        chosen.add(e, false, false);
                    return true;
                });
            if (missing())
                for (const std::string &why : all.unreadable)
                    err << "board undo: an archive cannot be read: " << why << "\n";
        }
        bool allFound = true;
        if (operation && chosen.entries.empty()) {
            if (!ops.find(operation)) {
                err << "board undo: there is no operation " << operation << " in the journal\n";
                return 1;
            }
            out << "operation " << operation << ": none of its changes reached the file\n";
            return 0;
        }
        for (const IdRange &r : ranges)
            if (std::none_of(chosen.entries.begin(), chosen.entries.end(),
                             [&](const JournalEntry &e) { return e.id >= r.first && e.id <= r.last; })) {
                if (r.last == r.first)
                    err << "board undo: there is no journal entry " << r.first << "\n";
                else
                    err << "board undo: there are no journal entries " << r.first << "-" << r.last << "\n";
                allFound = false;
            }
        // Newest first: an older entry's fields are then as it left them.
        std::vector<size_t> order(chosen.entries.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::sort(order.begin(), order.end(),
                  [&](size_t x, size_t y) { return chosen.entries[x].id > chosen.entries[y].id; });
        const bool force = a.has("--force");
        std::vector<const JournalEntry *> undoing;
        bool allUndone = true;
        size_t undone = 0, neverReached = 0;
        for (size_t k : order) {
            const JournalEntry &e = chosen.entries[k];
            if (chosen.doubtful[k]) {
                err << "board undo: entry " << e.id
                    << " not undone: the journal gives its id to more than one entry, or out of order (board check "
                       "names them)\n";
                allUndone = false;
            } else if (chosen.unreached[k] && operation) {
                ++neverReached;  // an operation stopped between its entries and their records
            } else if (chosen.unreached[k]) {
                err << "board undo: entry " << e.id
                    << " not undone: its change did not reach the file (a board stopped between the journal and "
                       "the record), so there is nothing to take back\n";
                allUndone = false;
            } else if (auto by = chosen.undoneBy.find(e.id); by != chosen.undoneBy.end() && !force) {
                err << "board undo: entry " << e.id << " was undone by entry " << by->second
                    << " (--force undoes it again)\n";
                allUndone = false;
            } else if (!file.readRecord(e.index, std::vector<unsigned char>(UserFile::kMaxRecordSize).data()) &&
                       e.kind.rfind("cut", 0) != 0) {
                err << "board undo: user " << e.index + 1 << " is no longer in the user file\n";
                allUndone = false;
            } else {
                undoing.push_back(&e);
            }
        }
        // Many entries are one operation of the journal, stored in batches;
        // a cut's bytes go back on their own.
        std::unique_ptr<Operation> op;
        if (operation || undoing.size() > 1)
            op = std::make_unique<Operation>(store, operation ? undoOfVerb(operation) : std::string("undo"),
                                             static_cast<int>(undoing.size()));
        std::vector<int32_t> indexes;
        std::vector<std::string> kinds;
        std::vector<const JournalEntry *> records;
        bool logged = true;
        auto storeRecords = [&] {
            store.updateEach(
                indexes,
                [&](size_t item, int32_t, unsigned char *record) {
                    return undoInto(*records[item], record, static_cast<size_t>(file.recordSize()), force);
                },
                [&](size_t item, const StoreReport &r) {
                    const JournalEntry &e = *records[item];
                    logged = logged && r.logged;
                    if (r.status == StoreStatus::Unchanged) {
                        out << "entry " << e.id << ": user " << e.index + 1 << " already holds those values\n";
                        ++undone;
                    } else if (r.status == StoreStatus::Written) {
                        out << "undid entry " << e.id << " as entry " << r.journalId << ": user " << e.index + 1;
                        for (size_t i = 0; i < r.changes.size(); ++i) out << (i ? "; " : ": ") << r.changes[i];
                        out << "\n";
                        ++undone;
                    } else {
                        err << "board undo: " << (r.problem.empty() ? "not stored" : r.problem) << "\n";
                        allUndone = false;
                    }
                },
                kinds);
            indexes.clear();
            kinds.clear();
            records.clear();
        };
        for (const JournalEntry *e : undoing) {
            // An operation's new users go again while they are the file's
            // last records as it added them, so its undo leaves the file as
            // it was; else they are marked deleted, as any add's undo.
            auto stillLast = [&] {
                std::string now(static_cast<size_t>(file.recordSize()), '\0');
                return file.count() == e->index + 1 && file.byteSize() % file.recordSize() == 0 &&
                    file.readAt(static_cast<int64_t>(e->index) * file.recordSize(), now) && now == e->changes[0].after;
            };
            if (operation && e->kind == "add" && e->changes.size() == 1) {
                storeRecords();
                if (stillLast()) {
                    StoreReport r = store.removeLast(e->index, e->changes[0].after, "cut");
                    logged = logged && r.logged;
                    if (r.status == StoreStatus::Written) {
                        out << "undid entry " << e->id << " as entry " << r.journalId << ": user " << e->index + 1
                            << " removed again\n";
                        ++undone;
                        continue;
                    }
                }
            }
            if (e->kind == "cut" || e->kind.rfind("cut:", 0) == 0) {
                storeRecords();
                if (undoCut(*e, store, out, err))
                    ++undone;
                else
                    allUndone = false;
                continue;
            }
            indexes.push_back(e->index);
            kinds.push_back("undo:" + std::to_string(e->id));
            records.push_back(e);
        }
        storeRecords();
        const bool ended = !op || op->end();
        // The room an import kept for its own taking back, left by its kill.
        if (operation) ::unlink(reservePath(journal.base(), operation).c_str());
        if (chosen.entries.size() > 1)
            out << undone << " of " << chosen.entries.size() << " entries undone"
                << (neverReached ? " (" + std::to_string(neverReached) +
                            " had not reached the file: nothing to take back for them)"
                                 : std::string())
                << "\n";
        if (op)
            out << "operation " << op->id() << " in the journal (board undo --operation " << op->id()
                << " takes it back)\n";
        if (!logged) err << "board undo: stored, but the log cannot be written\n";
        if (!ended) err << "board undo: the journal could not take the end of operation " << op->id() << "\n";
        return allFound && allUndone && logged && ended ? 0 : 1;
    } catch (const std::exception &e) {
        err << "board undo: " << e.what() << "\n";
        return statusFor(e);
    }
}

extern const CommandRow kUndoCommand{
    .name = "undo",
    .summary = "take changes back from the journal",
    .usage = [] { return kUndoUsage; },
    .options = {"--operation"},
    .bare = {"--force"},
    .mostWords = 1000,
    .opening = forWriting,
    .run = undoCommand,
};

}  // namespace board
