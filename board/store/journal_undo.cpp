#include "board/store/journal_undo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <map>
#include <unordered_set>
#include <memory>
#include <numeric>
#include <optional>

#include "board/store/journal_operation.h"
#include "board/store/journal_outcome.h"
#include "record/user_record.h"

namespace board {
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

// The ranges in order of their first ids, overlapping and touching ones
// joined: an undo of every change since a moment names thousands.
std::vector<IdRange> sortedRanges(std::vector<IdRange> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const IdRange &a, const IdRange &b) { return a.first < b.first; });
    std::vector<IdRange> joined;
    for (const IdRange &r : ranges)
        if (!joined.empty() && r.first <= joined.back().last + 1)
            joined.back().last = std::max(joined.back().last, r.last);
        else
            joined.push_back(r);
    return joined;
}

bool inRanges(const std::vector<IdRange> &sorted, uint64_t id) {
    auto after =
        std::upper_bound(sorted.begin(), sorted.end(), id, [](uint64_t v, const IdRange &r) { return v < r.first; });
    return after != sorted.begin() && id <= std::prev(after)->last;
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
    // Many ranges (the changes of one actor since a moment, between
    // everyone else's): one pass from the first to the last, each entry
    // judged by its neighbours in the whole stream, only those asked kept.
    if (ranges.size() > 16) {
        std::optional<int64_t> at;
        for (uint64_t id = ranges.front().first; !at && id <= ranges.front().last && id < ranges.front().first + 64;
             ++id)
            at = journal.find(id);
        uint64_t previous = 0;
        bool pending = false;  // the last kept awaits the id after it
        if (at)
            journal.forward(
                [&](const JournalEntry &e, int64_t) {
                    if (pending) doubtful.back() = doubtful.back() || e.id <= entries.back().id;
                    pending = false;
                    if (e.id > ranges.back().last) return false;
                    if (inRanges(ranges, e.id)) {
                        entries.push_back(e);
                        doubtful.push_back(previous != 0 && previous >= e.id);
                        unreached.push_back(false);
                        pending = true;
                    }
                    previous = e.id;
                    return true;
                },
                nullptr, *at);
    }
    for (const IdRange &r : ranges.size() > 16 ? std::vector<IdRange>() : ranges) {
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
struct Found {
    std::vector<JournalEntry> entries;
    std::vector<bool> unreached, doubtful;
    std::map<uint64_t, uint64_t> undoneBy;  // entry -> the entry that undid it
    std::unordered_set<uint64_t> ids;
    void add(const JournalEntry &e, bool notReached, bool doubt) {
        entries.push_back(e);
        unreached.push_back(notReached);
        doubtful.push_back(doubt);
        ids.insert(e.id);
    }
};

// An undo's entry, and the entry it undid.
bool isUndo(const JournalEntry &e, uint64_t &of) {
    if (e.kind.rfind("undo:", 0) != 0) return false;
    const char *first = e.kind.data() + 5, *last = e.kind.data() + e.kind.size();
    const auto [end, error] = std::from_chars(first, last, of);
    return error == std::errc() && end == last && first != last && of > 0 && of <= static_cast<uint64_t>(LONG_MAX);
}

// Every entry `ask` names from the journal as it is; a journal of a few
// megabytes is read whole, every id rule checked across it; a larger one
// (years of changes) is searched by position, each entry judged by its
// neighbours and the record.
void fromTheJournal(const Journal &journal, const UserFile &file, const UndoAsk &ask,
                    const std::function<bool(const JournalEntry &)> &wanted, Found &found, OperationsSeen &ops,
                    std::vector<std::string> &problems) {
    if (journalBytes(journal.path()) > kReadWhole && !ask.operation) {
        std::vector<JournalEntry> entries;
        std::vector<bool> unreached, doubtful;
        findByPosition(journal, ask.ranges, file, entries, unreached, doubtful);
        for (size_t k = 0; k < entries.size(); ++k) found.add(entries[k], unreached[k], doubtful[k]);
        return;
    }
    JournalReading reading = journal.read();
    problems.insert(problems.end(), reading.problems.begin(), reading.problems.end());
    const std::vector<bool> unreached = unreachedEntries(reading.entries, recordReader(&file));
    const std::vector<bool> doubtful = idProblems(reading.entries).doubtful;
    for (size_t k = 0; k < reading.entries.size(); ++k) {
        const JournalEntry &e = reading.entries[k];
        ops.see(e, !unreached[k]);
        uint64_t of = 0;
        if (isUndo(e, of) && !unreached[k]) found.undoneBy[of] = e.id;
        if (wanted(e)) found.add(e, unreached[k], doubtful[k]);
    }
    // An undo undone again puts the change back: that one may be undone anew.
    for (auto it = found.undoneBy.begin(); it != found.undoneBy.end();)
        it = found.undoneBy.count(it->second) ? found.undoneBy.erase(it) : std::next(it);
}

// Ids older than the journal holds are looked for in its archives; one
// that cannot be read stops only an undo that needs it.
void fromTheArchives(const Journal &journal, const UndoAsk &ask,
                     const std::function<bool(const JournalEntry &)> &wanted, Found &found, OperationsSeen &ops,
                     std::vector<std::string> &problems) {
    auto have = [&](uint64_t id) { return found.ids.count(id) > 0; };
    auto missing = [&] {
        if (ask.operation) return !ops.find(ask.operation) || !ops.find(ask.operation)->begun;
        for (const IdRange &r : ask.ranges)
            for (uint64_t id = r.first; id <= r.last && id < r.first + 100000; ++id)
                if (!have(id)) return true;
        return false;
    };
    if (!missing()) return;
    const Journal::WithArchives all = journal.readingWithArchives();
    for (size_t f = 0; f + 1 < all.files.size(); ++f)
        all.files[f].forward([&](const JournalEntry &e, int64_t) {
            ops.see(e);
            if (wanted(e) && !have(e.id)) found.add(e, false, false);
            return true;
        });
    if (missing())
        for (const std::string &why : all.unreadable) problems.push_back("an archive cannot be read: " + why);
}

// `records`: how many whole records the file holds.
UndoChoice::Verdict verdictOf(const Found &found, size_t k, int records, const UndoAsk &ask, uint64_t &undoneBy) {
    const JournalEntry &e = found.entries[k];
    using Verdict = UndoChoice::Verdict;
    if (found.doubtful[k]) return Verdict::Doubtful;
    if (found.unreached[k]) return ask.operation ? Verdict::NeverReached : Verdict::Unreached;
    // An undo that is itself among those asked for is taken back first
    // (newest first), which puts this entry's change back to be undone anew.
    auto asked = [&](uint64_t id) { return inRanges(ask.ranges, id); };
    if (auto by = found.undoneBy.find(e.id); by != found.undoneBy.end() && !ask.force && !asked(by->second)) {
        undoneBy = by->second;
        return Verdict::UndoneAlready;
    }
    if ((e.index < 0 || e.index >= records) && e.kind.rfind("cut", 0) != 0) return Verdict::Gone;
    return Verdict::Undo;
}

// A cut's bytes go back where they were.
UndoStep undoCut(const JournalEntry &entry, UserStore &store) {
    UndoStep step{UndoStep::Kind::Failed, &entry, {}, ""};
    if (entry.changes.size() != 1 || !entry.changes[0].after.empty()) {
        step.problem = "entry " + std::to_string(entry.id) + " cannot be read as a cut; not undone";
        return step;
    }
    step.report = store.putBackTail(entry.index, entry.changes[0].before, "undo:" + std::to_string(entry.id));
    if (step.report.status != StoreStatus::Written) {
        step.problem = "entry " + std::to_string(entry.id) + " not undone: " + step.report.problem;
        return step;
    }
    step.kind = UndoStep::Kind::CutBack;
    return step;
}

// An operation's new user goes again while it is the file's last record as
// the operation added it, so its undo leaves the file as it was.
bool removedAgain(const JournalEntry &e, UserStore &store, UndoOutcome &outcome,
                  const std::function<void(const UndoStep &)> &step) {
    const UserFile &file = store.file();
    std::string now(static_cast<size_t>(file.recordSize()), '\0');
    const bool last = file.count() == e.index + 1 && file.byteSize() % file.recordSize() == 0 &&
        file.readAt(static_cast<int64_t>(e.index) * file.recordSize(), now) && now == e.changes[0].after;
    if (!last) return false;
    StoreReport r = store.removeLast(e.index, e.changes[0].after, "cut");
    outcome.logged = outcome.logged && r.logged;
    if (r.status != StoreStatus::Written) return false;
    step({UndoStep::Kind::RemovedAgain, &e, r, ""});
    ++outcome.undone;
    return true;
}

}  // namespace

UndoChoice chooseUndo(const Journal &journal, const UserFile &file, const UndoAsk &asked) {
    UndoAsk ask = asked;
    ask.ranges = sortedRanges(asked.ranges);
    auto wanted = [&](const JournalEntry &e) {
        if (ask.operation) return operationOf(e) == ask.operation && e.index >= 0;
        return inRanges(ask.ranges, e.id);
    };
    UndoChoice choice;
    Found found;
    OperationsSeen ops;
    fromTheJournal(journal, file, ask, wanted, found, ops, choice.problems);
    fromTheArchives(journal, ask, wanted, found, ops, choice.problems);
    choice.operationKnown = ask.operation && ops.find(ask.operation);
    std::vector<uint64_t> ids(found.ids.begin(), found.ids.end());
    std::sort(ids.begin(), ids.end());
    for (const IdRange &r : asked.ranges)
        if (auto at = std::lower_bound(ids.begin(), ids.end(), r.first); at == ids.end() || *at > r.last)
            choice.notFound.push_back(r);
    // Newest first: an older entry's fields are then as it left them.
    std::vector<size_t> order(found.entries.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(),
              [&](size_t x, size_t y) { return found.entries[x].id > found.entries[y].id; });
    const int records = file.count();
    for (size_t k : order) {
        uint64_t by = 0;
        const UndoChoice::Verdict verdict = verdictOf(found, k, records, ask, by);
        choice.chosen.push_back({found.entries[k], verdict, by});
    }
    return choice;
}

UndoOutcome runUndo(UserStore &store, const UndoChoice &choice, const UndoAsk &ask,
                    const std::function<void(const UndoStep &)> &step) {
    std::vector<const JournalEntry *> undoing;
    for (const UndoChoice::Chosen &c : choice.chosen)
        if (c.verdict == UndoChoice::Verdict::Undo) undoing.push_back(&c.entry);
    UndoOutcome outcome;
    // Many entries are one operation of the journal, stored in batches; a
    // cut's bytes go back on their own.
    std::unique_ptr<Operation> op;
    if (ask.operation || undoing.size() > 1 || (ask.oneOperation && !undoing.empty()))
        op = std::make_unique<Operation>(store, ask.operation ? undoOfVerb(ask.operation) : std::string("undo"),
                                         static_cast<int>(undoing.size()));
    const size_t size = static_cast<size_t>(store.file().recordSize());
    std::vector<int32_t> indexes;
    std::vector<std::string> kinds;
    std::vector<const JournalEntry *> records;
    auto storeRecords = [&] {
        store.updateEach(
            indexes,
            [&](size_t item, int32_t, unsigned char *record) {
                return undoInto(*records[item], record, size, ask.force);
            },
            [&](size_t item, const StoreReport &r) {
                outcome.logged = outcome.logged && r.logged;
                const bool done = r.status == StoreStatus::Unchanged || r.status == StoreStatus::Written;
                outcome.undone += done;
                outcome.allUndone = outcome.allUndone && done;
                step({r.status == StoreStatus::Unchanged     ? UndoStep::Kind::AlreadyHeld
                          : r.status == StoreStatus::Written ? UndoStep::Kind::Undid
                                                             : UndoStep::Kind::Failed,
                      records[item], r, r.problem.empty() ? "not stored" : r.problem});
            },
            kinds);
        indexes.clear();
        kinds.clear();
        records.clear();
    };
    for (const JournalEntry *e : undoing) {
        if (ask.operation && e->kind == "add" && e->changes.size() == 1) {
            storeRecords();
            if (removedAgain(*e, store, outcome, step)) continue;
        }
        if (e->kind == "cut" || e->kind.rfind("cut:", 0) == 0) {
            storeRecords();
            const UndoStep cut = undoCut(*e, store);
            outcome.undone += cut.kind == UndoStep::Kind::CutBack;
            outcome.allUndone = outcome.allUndone && cut.kind == UndoStep::Kind::CutBack;
            step(cut);
            continue;
        }
        indexes.push_back(e->index);
        kinds.push_back("undo:" + std::to_string(e->id));
        records.push_back(e);
    }
    storeRecords();
    outcome.ended = !op || op->end();
    if (op) outcome.operation = op->id();
    // The room an import kept for its own taking back, left by its kill.
    if (ask.operation) ::unlink(reservePath(store.journal().base(), ask.operation).c_str());
    return outcome;
}

std::string whyNotUndone(const UndoChoice::Chosen &c) {
    const std::string entry = "entry " + std::to_string(c.entry.id);
    switch (c.verdict) {
    case UndoChoice::Verdict::Undo:
    case UndoChoice::Verdict::NeverReached: return "";
    case UndoChoice::Verdict::Doubtful:
        return entry +
            " not undone: the journal gives its id to more than one entry, or out of order (board check "
            "names them)";
    case UndoChoice::Verdict::Unreached:
        return entry +
            " not undone: its change did not reach the file (a board stopped between the journal and the "
            "record), so there is nothing to take back";
    case UndoChoice::Verdict::UndoneAlready:
        return entry + " was undone by entry " + std::to_string(c.undoneBy) + " (--force undoes it again)";
    case UndoChoice::Verdict::Gone:
        return "user " + std::to_string(c.entry.index + 1) + " is no longer in the user file";
    }
    return "";
}

std::string undoStepWords(const UndoStep &s) {
    const JournalEntry &e = *s.entry;
    const std::string undid =
        "undid entry " + std::to_string(e.id) + " as entry " + std::to_string(s.report.journalId) + ": ";
    switch (s.kind) {
    case UndoStep::Kind::AlreadyHeld:
        return "entry " + std::to_string(e.id) + ": user " + std::to_string(e.index + 1) +
            " already holds those values";
    case UndoStep::Kind::Undid: {
        std::string words = undid + "user " + std::to_string(e.index + 1);
        for (size_t i = 0; i < s.report.changes.size(); ++i) words += (i ? "; " : ": ") + s.report.changes[i];
        return words;
    }
    case UndoStep::Kind::RemovedAgain: return undid + "user " + std::to_string(e.index + 1) + " removed again";
    case UndoStep::Kind::CutBack:
        return undid + std::to_string(e.changes[0].before.size()) + " bytes put back at the end of the file";
    case UndoStep::Kind::Failed: return s.problem;
    }
    return "";
}

std::vector<IdRange> changesSince(const Journal &journal, int64_t moment,
                                  const std::function<bool(const JournalEntry &)> &wanted,
                                  std::vector<std::string> &problems) {
    constexpr int64_t kClockSkew = 300;
    std::vector<uint64_t> ids;
    const Journal::WithArchives all = journal.readingWithArchives();
    for (const std::string &why : all.unreadable) problems.push_back("an archive cannot be read: " + why);
    bool past = false;
    for (auto f = all.files.rbegin(); f != all.files.rend() && !past; ++f)
        f->backward(
            [&](const JournalEntry &e, int64_t) {
                if (e.time <= moment) {
                    past = e.time < moment - kClockSkew;
                    return !past;
                }
                if (e.index >= 0 && !e.changes.empty() && wanted(e)) ids.push_back(e.id);
                return true;
            },
            [&](const std::string &p) { problems.push_back(p); });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<IdRange> ranges;
    for (uint64_t id : ids) {
        if (!ranges.empty() && ranges.back().last + 1 == id)
            ranges.back().last = id;
        else
            ranges.push_back({id, id});
    }
    return ranges;
}

std::vector<UndoPreview> previewUndo(const UserFile &file, const UndoChoice &choice, const UndoAsk &ask) {
    const size_t size = static_cast<size_t>(file.recordSize());
    std::map<int32_t, std::vector<unsigned char>> records;  // as the undo would leave them so far
    std::vector<UndoPreview> out;
    for (const UndoChoice::Chosen &c : choice.chosen) {
        if (c.verdict != UndoChoice::Verdict::Undo) continue;
        const JournalEntry &e = c.entry;
        UndoPreview p{&e, {}, {}};
        if (e.kind == "cut" || e.kind.rfind("cut:", 0) == 0) {
            p.changes.push_back(std::to_string(e.changes.empty() ? 0 : e.changes[0].before.size()) +
                                " bytes put back at the end of the file");
            out.push_back(std::move(p));
            continue;
        }
        auto it = records.find(e.index);
        if (it == records.end()) {
            std::vector<unsigned char> r(UserFile::kMaxRecordSize);
            if (!file.readRecord(e.index, r.data())) continue;
            it = records.emplace(e.index, std::move(r)).first;
        }
        std::vector<unsigned char> after = it->second;
        if (auto why = undoInto(e, after.data(), size, ask.force)) {
            p.whyNot = *why;
        } else {
            for (const FieldChange &f : changedRegions(it->second.data(), after.data(), size))
                p.changes.push_back(
                    describeChange(f.field, f.offset, it->second.data() + f.offset, after.data() + f.offset, f.size));
            it->second = std::move(after);
        }
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace board
