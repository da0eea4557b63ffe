/*
 * Stores changes to user records so that a change is locked, journaled, written and then logged,
 * with the outcome told in a StoreReport. A store locks its record (one that changes the file's
 * length locks the end first), reads the bytes as they are now, syncs a journal entry with the old
 * and new bytes, and only then writes the file. File locks come before the journal's lock; another
 * order here could leave two boards waiting for each other. Single stores run inside guarded and
 * journaled, while updateEach and addEach take the same steps for a batch that shares its syncs.
 * Batch size and the held end lock are state kept between calls.
 */
#include "board/store/user_store.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <numeric>
#include <unordered_set>

#include "board/base/cp437.h"
#include "board/base/printable.h"
#include "record/user_record.h"

namespace board {
namespace {

// Records count from 0 and users from 1, so index 6 reads "user 7".
std::string userNumber(int32_t index) { return "user " + std::to_string(index + 1); }

// The separator goes in front of a part once something is in the string: "a" and "b" with "; "
// give "a; b", and an empty list gives an empty string.
std::string joined(const std::vector<std::string> &parts, const char *between) {
    std::string s;
    for (const std::string &p : parts) s += (s.empty() ? "" : between) + p;
    return s;
}

}  // namespace

// For an index outside the file the load fails and the name stays the empty string set here, so
// the caller still gets an Actor with its node.
Actor actorOf(const UserFile &file, int32_t index, int node) {
    UserRecord r{};
    char name[40] = "";
    if (file.load(index, r.bytes)) copyText(r, field::name, name, sizeof name);
    return Actor{printable(cp437Text(name)), node};
}

// UserFile cannot be copied, so the store works on the caller's object, which must outlive it. The
// log may be null.
UserStore::UserStore(UserFile &file, Journal &journal, EventLog *log, Actor actor)
    : file_(file), journal_(journal), log_(log), actor_(std::move(actor)) {}

// The journal's lock waits use waiter_ and the file's use its own copy of the pointer, so both are
// set together.
void UserStore::setLockWaiter(LockWaiter *waiter) {
    waiter_ = waiter;
    file_.setLockWaiter(waiter);
}

// Having no log counts as logged, so a report's `logged` turns false only when a write to a real
// log fails.
bool UserStore::log(int level, const std::string &text) { return log_ == nullptr || log_->write(level, text); }

// Takes the report by value and returns it failed, keeping what was already filled in, such as the
// index. `problem` keeps the full paths for the log; `brief` has them replaced, so a message
// starting with the user file's path starts with "the user file" instead.
StoreReport UserStore::fail(StoreReport r, const std::string &problem) {
    r.status = StoreStatus::Failed;
    r.problem = problem;
    r.brief = problem;
    // An empty path has to be skipped: find would match it at position 0 every time and the loop
    // would not end.
    for (auto [path, name] : {std::pair{journal_.path(), "the journal"}, std::pair{file_.path(), "the user file"}})
        for (size_t at; !path.empty() && (at = r.brief.find(path)) != std::string::npos;)
            r.brief.replace(at, path.size(), name);
    // The log call stands left of && so that the line is written even when an earlier one was
    // lost; once false, `logged` stays false.
    r.logged = log(2, "NOT stored, " + userNumber(r.index) + " by " + actor_.who + ": " + problem) && r.logged;
    return r;
}

// Gives a line such as "user 7 changed by X (journal 12): a; b". The journal id and the changes
// must be in the report before this is called.
std::string UserStore::auditLine(const StoreReport &r, const char *verb) const {
    std::string line =
        userNumber(r.index) + " " + verb + " by " + actor_.who + " (journal " + std::to_string(r.journalId) + ")";
    if (!r.changes.empty()) line += ": " + joined(r.changes, "; ");
    return line;
}

// Called after the file is written, so the line tells of a change that was made. Fields that
// another board changed too get a second line, as there the actor's values replaced that board's.
void UserStore::audit(StoreReport &r, const char *verb) {
    r.logged = log(1, auditLine(r, verb)) && r.logged;
    if (!r.conflicts.empty())
        r.logged = log(1,
                       userNumber(r.index) + ": another board changed " + joined(r.conflicts, ", ") +
                           " meanwhile; the values of " + actor_.who + " were kept") &&
            r.logged;
}

bool UserStore::load(int32_t index, unsigned char *record) { return file_.load(index, record); }

namespace {

// This process's id, asked once (and again in a child after a fork): an
// entry a record, and a set of the whole file asked it 32,767 times.
std::atomic<int> knownPid{0};

// The handler run in a forked child sets knownPid back to 0, so the child asks for its own id. If
// the handler could not be registered, the cached number is not relied on and getpid is asked each
// time. Relaxed order is enough: threads that race here store the same number.
int ownPid() {
    static const bool forgetsAtFork = [] { return pthread_atfork(nullptr, nullptr, [] { knownPid = 0; }) == 0; }();
    int pid = knownPid.load(std::memory_order_relaxed);
    if (pid == 0 || !forgetsAtFork) {
        pid = static_cast<int>(::getpid());
        knownPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

}  // namespace

// Fills in who, where and which record; the caller adds the changes, without which the entry says
// nothing of the bytes.
JournalEntry UserStore::entry(const char *kind, int32_t index) const {
    JournalEntry e;
    e.pid = ownPid();
    e.node = actor_.node;
    e.kind = kind;
    e.index = index;
    e.who = actor_.who;
    return e;
}

// The entry reaches the journal (synced) before `write` touches the file; a
// write that fails takes the entry back out. False then, with `r` failed.
bool UserStore::journaled(StoreReport &r, JournalEntry &e, const std::function<void()> &write) {
    // `append` holds the journal's lock until this method returns, so no other entry gets between
    // this one and its write, and drop can still take it out.
    auto append = journal_.begin(waiter_);
    if (!append->repaired().empty()) r.logged = log(2, append->repaired());
    r.journalId = append->write(e);
    try {
        write();
        return true;
    } catch (const UserFileError &error) {
        // Only a failed file write is undone here. Lock and journal errors from the lines above
        // pass through to guarded.
        append->drop();
        // The entry is gone, so the report must not name its id.
        r.journalId = 0;
        r = fail(r, error.what());
        return false;
    }
}

// Runs a store; a lock that cannot be had or a journal that cannot be
// written ends it with nothing written.
StoreReport UserStore::guarded(StoreReport r, const std::function<StoreReport(StoreReport &)> &body) {
    // The body works on this same `r`, so whatever it set before an exception, such as the index,
    // is still in the failed report.
    try {
        return body(r);
    } catch (const LockTimeout &e) {
        return fail(r, e.what());
    } catch (const LockError &e) {
        return fail(r, e.what());
    } catch (const JournalError &e) {
        return fail(r, e.what());
    }
}

// A true result means the caller must return without journaling. A null `disk` stands for a new
// record, which has no bytes before it; without a check_ nothing is refused.
bool UserStore::refused(int32_t index, const unsigned char *disk, const unsigned char *after, StoreReport &r) {
    if (!check_) return false;
    std::optional<std::string> why = check_(index, disk, after);
    if (!why) return false;
    r.status = StoreStatus::PassedOver;
    r.problem = r.brief = *why;
    r.changes.clear();  // none is made
    r.logged = log(2,
                   (disk ? "store of " + userNumber(index) : std::string("new record")) + " by " + actor_.who +
                       " refused: " + *why);
    return true;
}

// Sets recNo in `after`, then compares it with `before`. True means there is something to store,
// with `e` holding the bytes and `r` the readable text; false leaves `e` as it was and marks the
// report Unchanged.
bool UserStore::changeOf(int32_t index, const unsigned char *before, unsigned char *after, const std::string &kind,
                         JournalEntry &e, StoreReport &r) {
    const size_t size = static_cast<size_t>(file_.recordSize());
    // A stored record carries its place in recNo, as programs reading the
    // file expect, whatever a tool left there; but that alone (the first
    // region, recNo's) is no change to write.
    storeLe32(after, static_cast<uint32_t>(index));
    const std::vector<FieldChange> regions = changedRegions(before, after, size);
    // A wrong recNo alone is left as it is, but when a name differs too both regions are journaled
    // and written, so the number is put right along with a real change.
    if (regions.empty() || (regions.size() == 1 && regions[0].offset == field::recNo.offset)) {
        r.status = StoreStatus::Unchanged;
        return false;
    }
    e = entry(kind.c_str(), index);
    for (const FieldChange &c : regions) {
        // Strings are built with an explicit length because a record's bytes may contain zeros,
        // which would end a plain C string early.
        e.changes.push_back({static_cast<uint32_t>(c.offset),
                             std::string(reinterpret_cast<const char *>(before) + c.offset, c.size),
                             std::string(reinterpret_cast<const char *>(after) + c.offset, c.size)});
        r.changes.push_back(describeChange(c.field, c.offset, before + c.offset, after + c.offset, c.size));
    }
    return true;
}

// Merges three versions: `base`, which the caller started from, `mine`, which the caller wants,
// and the bytes on disk now. The result is compared with the disk rather than with `base`, so a
// change another board has already stored is not journaled again as this actor's.
StoreReport UserStore::update(int32_t index, const unsigned char *base, const unsigned char *mine,
                              const std::string &kind) {
    StoreReport start;
    start.index = index;
    return guarded(start, [&](StoreReport &r) {
        const size_t size = static_cast<size_t>(file_.recordSize());
        // Held exclusively from before the read until the return. With a gap between read and
        // write, another board's store could land there and be overwritten unseen.
        auto lock = file_.lockRecord(index, true);
        unsigned char disk[UserFile::kMaxRecordSize];
        if (!file_.readRecord(index, disk)) {
            r.status = StoreStatus::Outside;
            r.problem = userNumber(index) + " is outside the user file (" + std::to_string(file_.count()) + " records)";
            r.logged = log(2,
                           "store of record " + std::to_string(index) + " refused: outside the user file (" +
                               std::to_string(file_.count()) + " records)");
            return r;
        }
        MergeResult m = mergeRecord(base, mine, disk, size);
        r.conflicts = m.conflicts;
        JournalEntry e;
        // changeOf must come first: it completes the merged record with its recNo, and it spares
        // the check a store that changes nothing.
        if (!changeOf(index, disk, m.merged.data(), kind, e, r) || refused(index, disk, m.merged.data(), r)) return r;
        // `disk` goes along so that overwrite can put the old bytes back when the write fails.
        if (!journaled(r, e, [&] { file_.overwrite(index, m.merged.data(), disk); })) return r;
        r.status = StoreStatus::Written;
        // Moved only after the write succeeded, so a report of a failed store lists no written
        // bytes.
        r.written = std::move(e.changes);
        audit(r, "changed");
        return r;
    });
}

// The new record's index is the number of whole records, known only once the end is locked. Locks
// are taken in the order end, record, journal.
StoreReport UserStore::add(const unsigned char *mine, const std::string &kind) {
    return guarded(StoreReport{}, [&](StoreReport &r) {
        const size_t size = static_cast<size_t>(file_.recordSize());
        auto endLock = lockEnd();
        int64_t bytes = file_.byteSize();
        // With records of 1024 bytes, a file of 3072 bytes gives index 3, the fourth record. This
        // must be read under the end lock, or two boards could choose the same index.
        int32_t index = static_cast<int32_t>(bytes / static_cast<int64_t>(size));
        r.index = index;
        if (bytes % static_cast<int64_t>(size) != 0)
            return fail(r, file_.path() + " ends in a partial record (board check --repair removes it)");
        // Index 32766 is the last one accepted, which makes 32767 records.
        if (index >= UserFile::kMostRecords) {
            r.status = StoreStatus::Full;
            r.problem = "the user file is full: 32767 records is the most it can hold";
            r.logged = log(2, "record not added by " + actor_.who + ": " + r.problem);
            return r;
        }
        // A copy, since recNo is set in it and the caller's record is const.
        unsigned char record[UserFile::kMaxRecordSize];
        std::memcpy(record, mine, size);
        storeLe32(record, static_cast<uint32_t>(index));
        auto lock = file_.lockRecord(index, true);
        if (refused(index, nullptr, record, r)) return r;
        JournalEntry e = entry(kind.c_str(), index);
        // An addition is journaled as one change at offset 0 with empty old bytes; removeLast
        // writes the mirror image, with empty new bytes.
        e.changes.push_back({0, std::string(), std::string(reinterpret_cast<const char *>(record), size)});
        r.changes.push_back("name: " +
                            fieldValueText(fieldNamed("name"), record + field::name.offset, field::name.size));
        if (!journaled(r, e, [&] { file_.append(index, record); })) return r;
        r.status = StoreStatus::Added;
        r.written = std::move(e.changes);
        audit(r, "added");
        return r;
    });
}

// Writes bytes back at the end, on condition that the file stops exactly at record `index`. For
// index 3 and 1024-byte records that is 3072 bytes; had another record been added since, the
// length would be 4096 and the store fails with nothing written.
StoreReport UserStore::putBackTail(int32_t index, const std::string &bytes, const std::string &kind) {
    StoreReport start;
    start.index = index;
    return guarded(start, [&](StoreReport &r) {
        const int64_t at = static_cast<int64_t>(index) * file_.recordSize();
        auto endLock = file_.lockAppend();
        if (file_.byteSize() != at)
            return fail(r,
                        file_.path() + " no longer ends where the cut left it (" + std::to_string(file_.byteSize()) +
                            " bytes, not " + std::to_string(at) + ")");
        auto lock = file_.lockRecord(index, true);
        JournalEntry e = entry(kind.c_str(), index);
        e.changes.push_back({0, std::string(), bytes});
        if (!journaled(r, e, [&] { file_.writeTail(at, bytes); })) return r;
        r.status = StoreStatus::Written;
        r.changes.push_back(std::to_string(bytes.size()) + " bytes put back at the end");
        audit(r, "put back");
        return r;
    });
}

// Takes an added record away again, provided it is still the last one and its bytes equal `bytes`
// in full. A record added behind it or a change to any byte of it makes this fail, so no one
// else's work is cut off.
StoreReport UserStore::removeLast(int32_t index, const std::string &bytes, const std::string &kind) {
    StoreReport start;
    start.index = index;
    return guarded(start, [&](StoreReport &r) {
        const int64_t size = file_.recordSize();
        auto endLock = file_.lockAppend();
        auto lock = file_.lockRecord(index, true);
        std::string now(static_cast<size_t>(size), '\0');
        // The length is checked first. For index 4 and 1024-byte records the file must have 5120
        // bytes, and the cut leaves 4096.
        if (file_.byteSize() != (index + 1) * size || !file_.readAt(index * size, now) || now != bytes)
            return fail(r, userNumber(index) + " is no longer the last record as it was added");
        JournalEntry e = entry(kind.c_str(), index);
        e.changes.push_back({0, bytes, std::string()});
        if (!journaled(r, e, [&] { file_.cutTo(index * size); })) return r;
        r.status = StoreStatus::Written;
        r.changes.push_back("removed again");
        audit(r, "removed");
        return r;
    });
}

// Removes the bytes behind the last whole record and keeps them in the journal entry. A file that
// ends on a record boundary is reported Unchanged, with no entry and no log line.
StoreReport UserStore::cutPartialTail(const std::string &keptIn) {
    return guarded(StoreReport{}, [&](StoreReport &r) {
        const int64_t size = file_.recordSize();
        auto endLock = file_.lockAppend();
        int64_t bytes = file_.byteSize();
        // Rounds down to whole records: 3500 bytes with 1024-byte records give 3072, index 3 and a
        // tail of 428 bytes.
        int64_t whole = bytes - bytes % size;
        r.index = static_cast<int32_t>(whole / size);
        if (whole == bytes) {
            r.status = StoreStatus::Unchanged;
            return r;
        }
        std::string tail(static_cast<size_t>(bytes - whole), '\0');
        auto lock = file_.lockRecord(r.index, true);
        if (!file_.readAt(whole, tail)) return fail(r, file_.path() + ": cannot read the partial record");
        // When `keptIn` is given, the entry's kind carries it behind "cut:", in the form
        // journalWord gives it.
        JournalEntry e = entry(keptIn.empty() ? "cut" : ("cut:" + journalWord(keptIn)).c_str(), r.index);
        e.changes.push_back({0, tail, std::string()});
        if (!journaled(r, e, [&] { file_.cutTo(whole); })) return r;
        r.status = StoreStatus::Written;
        r.changes.push_back("a partial record of " + std::to_string(tail.size()) + " bytes removed");
        audit(r, "cut");
        return r;
    });
}

// --- many records at once -------------------------------------------------

std::unique_ptr<RangeLock> UserStore::lockEnd() { return endHeld_ ? nullptr : file_.lockAppend(); }

// Holds the end of the file over several adds: while endHeld_ is set, lockEnd returns null and add
// and addEach go on without taking the lock again. The lock is taken before the flag is set, since
// lockEnd itself looks at the flag.
UserStore::EndHold::EndHold(UserStore &store) : store_(store), lock_(store.lockEnd()) { store_.endHeld_ = true; }

// A hold made inside another got no lock, so it leaves the flag true for the outer one; the hold
// that owns the lock clears it. Holds must therefore end in the reverse order of their making.
UserStore::EndHold::~EndHold() { store_.endHeld_ = lock_ == nullptr; }

// Writes a journal line that belongs to no record, hence index -1. Nothing is caught here: lock
// and journal errors go to the caller.
uint64_t UserStore::mark(const std::string &kind, const std::function<void(uint64_t)> &beforeSync) {
    auto append = journal_.begin(waiter_);
    if (!append->repaired().empty()) log(2, append->repaired());
    JournalEntry e = entry(kind.c_str(), -1);
    const bool opening = kind.rfind("begin:", 0) == 0;
    // An operation's first line carries its own id as its node, as every
    // line of it does.
    if (opening) e.node = -static_cast<int>(append->nextId());
    // The id is known after add but not yet synced. `beforeSync` runs in between, so what it does
    // with the id happens before the line is sure to be on the disk.
    const uint64_t id = append->add(e);
    if (beforeSync) beforeSync(id);
    append->sync();
    return id;
}

// Steers the batch by how long the last one took from asking for the journal to giving it back,
// the time other boards may have to wait. At 64 records, 10 ms leads to 128 and 150 ms to 32; from
// 25 to 100 ms nothing changes.
void UserStore::adaptBatch(std::chrono::steady_clock::duration held) {
    using std::chrono::milliseconds;
    if (held < milliseconds(25))
        batch_ = std::min<size_t>(batch_ * 2, 4096);
    else if (held > milliseconds(100))
        batch_ = std::max<size_t>(batch_ / 2, 1);
}

// `stop` is asked between batches only, so a batch once begun is finished and `done` hears of all
// its records. Indexes 5, 6, 5 make two batches, {5, 6} and {5}, given room for them.
void UserStore::updateEach(const std::vector<int32_t> &indexes, const Rework &rework, const StoreDone &done,
                           const std::vector<std::string> &kinds, const std::function<bool()> &stop) {
    for (size_t from = 0; from < indexes.size() && !(stop && stop());) {
        // A batch holds each record once: a record that comes again is
        // reworked in the next, on what this one stored.
        std::unordered_set<int32_t> seen;
        // The size test stands before the insert, and adaptBatch's floor of 1 lets a batch take at
        // least one record, so the outer loop moves on.
        size_t to = from;
        while (to < indexes.size() && to - from < batch_ && seen.insert(indexes[to]).second) ++to;
        updateBatch(indexes, from, to, rework, done, kinds);
        from = to;
    }
}

namespace {

// The changed records (slots, ascending) written, a run of neighbours a
// write, then one sync; a write that fails puts back what this batch wrote.
// What went wrong, or empty.
std::string writeChanged(UserFile &file, const std::vector<size_t> &changed,
                         const std::function<int32_t(size_t)> &indexAt, const unsigned char *now,
                         const unsigned char *disk, size_t size) {
    std::string problem;
    // Kept so that a failure restores just what was written, or may have been, and leaves the
    // other records alone.
    std::vector<std::pair<size_t, size_t>> runs;  // [first slot, end slot) of changed neighbours
    for (size_t c = 0; problem.empty() && c < changed.size();) {
        // A run needs neighbours both in the buffer (slots) and in the file (indexes), as one
        // write covers both. Slots 0, 1, 2 holding records 4, 5, 9 make two writes, of two records
        // and of one.
        size_t d = c + 1;
        while (d < changed.size() && changed[d] == changed[d - 1] + 1 &&
               indexAt(changed[d]) == indexAt(changed[d - 1]) + 1)
            ++d;
        const size_t j = changed[c];
        if (!file.writeRecords(indexAt(j), static_cast<int>(d - c), now + j * size)) {
            problem = file.path() + ": writing " + userNumber(indexAt(j)) + ": " + std::strerror(errno);
            runs.emplace_back(j, j + (d - c));  // maybe part of it
            break;
        }
        runs.emplace_back(j, j + (d - c));
        c = d;
    }
    // A failed sync counts like a failed write: the data may not be on the disk, so all the runs
    // are put back.
    if (problem.empty() && !file.syncData()) problem = file.path() + ": syncing: " + std::strerror(errno);
    if (problem.empty()) return "";
    // The old bytes were read under locks that updateBatch still holds, so nobody else's change is
    // overwritten. The write stands left of && so that one failure does not stop the other runs
    // from being restored.
    bool restored = true;
    for (auto [j, k] : runs)
        restored = file.writeRecords(indexAt(j), static_cast<int>(k - j), disk + j * size) && restored;
    restored = file.syncData() && restored;
    return problem +
        (restored ? " (the records are as they were)" : " (AND putting the old records back failed: run board check)");
}

}  // namespace

// Locks and reads the records, lets `rework` edit copies, journals all changes with one sync,
// writes them with another, then reports. Buffers, `read` and `entries` go by slot j in record
// order; `reports` goes by slot[j], the place in the given order. Mixing the two would report one
// record's outcome for another.
void UserStore::updateBatch(const std::vector<int32_t> &indexes, size_t from, size_t to, const Rework &rework,
                            const StoreDone &done, const std::vector<std::string> &kinds) {
    const size_t size = static_cast<size_t>(file_.recordSize()), n = to - from;
    // Slots in ascending order of the records: locks taken in that order
    // (every writer does), a run of neighbours locked and read at once.
    std::vector<size_t> slot(n);
    // Indexes 7, 3, 4 give slot = 1, 2, 0, so that indexAt runs 3, 4, 7.
    std::iota(slot.begin(), slot.end(), size_t{0});
    std::sort(slot.begin(), slot.end(), [&](size_t a, size_t b) { return indexes[from + a] < indexes[from + b]; });
    auto indexAt = [&](size_t j) { return indexes[from + slot[j]]; };
    std::vector<StoreReport> reports(n);
    // Kept from batch to batch: a fresh pair would be mapped and zeroed anew each time.
    // Never zeroed: every byte of them used is read or copied in first.
    if (batchBytes_ < n * size) {
        batchBytes_ = n * size;
        batchDisk_ = BigMemory(batchBytes_);
        batchNow_ = BigMemory(batchBytes_);
    }
    auto *const diskBytes = reinterpret_cast<unsigned char *>(batchDisk_.data());
    auto *const nowBytes = reinterpret_cast<unsigned char *>(batchNow_.data());
    std::vector<bool> read(n, false);
    std::vector<std::unique_ptr<RangeLock>> locks;
    for (size_t j = 0; j < n; ++j) {
        reports[slot[j]].index = indexAt(j);
        reports[slot[j]].status = StoreStatus::Unchanged;
    }
    for (size_t j = 0; j < n;) {
        // Records 3, 4, 7 become a lock and a read for 3 and 4 together, and another for 7.
        size_t k = j + 1;
        while (k < n && indexAt(k) == indexAt(k - 1) + 1) ++k;
        const int32_t first = indexAt(j);
        const int count = static_cast<int>(k - j);
        try {
            locks.push_back(file_.lockRecords(first, count, true));
            const int got = file_.readRecords(first, count, diskBytes + j * size);
            // A run may reach past the end of the file. The records beyond what was read stay
            // false here and are reported Outside below.
            for (size_t m = j; m < k; ++m) read[m] = static_cast<int>(m - j) < got;
        } catch (const std::runtime_error &e) {  // LockTimeout, LockError
            // Only this run fails; the other records of the batch are still stored.
            for (size_t m = j; m < k; ++m) reports[slot[m]] = fail(reports[slot[m]], e.what());
        }
        j = k;
    }
    std::vector<JournalEntry> entries(n);
    std::vector<size_t> changed;  // slots, ascending
    for (size_t j = 0; j < n; ++j) {
        StoreReport &r = reports[slot[j]];
        if (r.status == StoreStatus::Failed) continue;
        const int32_t index = indexAt(j);
        if (!read[j]) {
            r.status = StoreStatus::Outside;
            r.problem = userNumber(index) + " is outside the user file (" + std::to_string(file_.count()) + " records)";
            continue;
        }
        unsigned char *before = diskBytes + j * size, *after = nowBytes + j * size;
        // `rework` starts from the bytes on disk now, under the lock, so no merge is needed. The
        // untouched `before` serves both the comparison and the restoring.
        std::memcpy(after, before, size);
        if (auto why = rework(from + slot[j], index, after)) {
            r.status = StoreStatus::PassedOver;
            r.problem = *why;
            continue;
        }
        // `kinds`, when not empty, runs parallel to `indexes`; an empty word in it means "store".
        const std::string &kind = kinds.empty() || kinds[from + slot[j]].empty() ? "store" : kinds[from + slot[j]];
        if (changeOf(index, before, after, kind, entries[j], r) && !refused(index, before, after, r))
            changed.push_back(j);
    }
    if (!changed.empty()) {
        const auto began = std::chrono::steady_clock::now();
        std::unique_ptr<Journal::Append> append;
        std::string problem;
        try {
            append = journal_.begin(waiter_);
            if (!append->repaired().empty()) log(2, append->repaired());
            // Ids in the order the records were given (an undo's newest first).
            std::vector<size_t> given = changed;
            // For indexes 7, 3 the slots run 3, 7, but record 7 was given first and so gets the
            // lower id.
            std::sort(given.begin(), given.end(), [&](size_t a, size_t b) { return slot[a] < slot[b]; });
            for (size_t j : given) reports[slot[j]].journalId = append->add(entries[j]);
            // One sync covers all the entries and must come before writeChanged, so that the old
            // bytes are in the journal before the file changes.
            append->sync();
        } catch (const std::runtime_error &e) {  // JournalError, LockTimeout, LockError
            problem = e.what();
        }
        if (problem.empty()) problem = writeChanged(file_, changed, indexAt, nowBytes, diskBytes, size);
        if (!problem.empty()) {
            // Takes out all of this batch's entries, as none of its changes stayed. `append` is
            // null when begin itself threw.
            if (append) append->drop();
            for (size_t j : changed) {
                reports[slot[j]].journalId = 0;
                reports[slot[j]] = fail(reports[slot[j]], problem);
            }
        } else {
            std::vector<std::string> lines;
            for (size_t j : changed) {
                StoreReport &r = reports[slot[j]];
                r.status = StoreStatus::Written;
                r.written = std::move(entries[j].changes);
                lines.push_back(auditLine(r, "changed"));
            }
            append.reset();  // the journal's lock first: the log may wait on a full disk
            adaptBatch(std::chrono::steady_clock::now() - began);
            // The lines go to the log in one call, so its one result holds for every record
            // written in this batch.
            const bool logged = log_ == nullptr || log_->write(1, lines);
            for (size_t j : changed) reports[slot[j]].logged = logged;
        }
    }
    // Released before the callbacks, so that a slow `done` keeps no other board waiting.
    locks.clear();
    for (size_t k = 0; k < n; ++k) done(from + k, reports[k]);
}

// Adds records in batches at the end of the file, a batch succeeding or failing as a whole apart
// from records that no longer fit. With a check_ set they go through add one at a time, and `stop`
// is then asked before each record instead of each batch.
void UserStore::addEach(const std::vector<std::vector<unsigned char>> &records, const StoreDone &done,
                        const std::function<bool()> &stop) {
    if (check_) {
        // Each asked on its own: one refused leaves no gap in a batch.
        for (size_t k = 0; k < records.size() && !(stop && stop()); ++k) done(k, add(records[k].data()));
        return;
    }
    const size_t size = static_cast<size_t>(file_.recordSize());
    for (size_t from = 0; from < records.size() && !(stop && stop());) {
        const size_t n = std::min(batch_, records.size() - from);
        std::vector<StoreReport> reports(n);
        // Reports the batch and moves `from` on. Every way out of the loop body has to call it, or
        // the same records would be taken again.
        auto finish = [&] {
            for (size_t k = 0; k < n; ++k) done(from + k, reports[k]);
            from += n;
        };
        std::string problem;
        // Declared outside the try block so that the locks last through the journal and the file
        // write.
        std::unique_ptr<RangeLock> end, lock;
        int64_t bytes = 0;
        int32_t first = 0;
        size_t fit = 0;
        try {
            end = lockEnd();
            bytes = file_.byteSize();
            first = static_cast<int32_t>(bytes / static_cast<int64_t>(size));
            if (bytes % static_cast<int64_t>(size) != 0)
                problem = file_.path() + " ends in a partial record (board check --repair removes it)";
            // With 32760 records in the file and a batch of 64, 7 fit and the other 57 are
            // reported Full. The max keeps a negative difference from turning into a huge unsigned
            // number.
            fit = std::min<size_t>(n, static_cast<size_t>(std::max(0, UserFile::kMostRecords - first)));
            if (problem.empty() && fit > 0) lock = file_.lockRecords(first, static_cast<int>(fit), true);
        } catch (const std::runtime_error &e) {
            problem = e.what();
        }
        for (size_t k = 0; k < n; ++k) reports[k].index = first + static_cast<int32_t>(k);
        if (!problem.empty()) {
            for (StoreReport &r : reports) r = fail(r, problem);
            finish();
            continue;
        }
        for (size_t k = fit; k < n; ++k) {
            reports[k].status = StoreStatus::Full;
            reports[k].problem = "the user file is full: 32767 records is the most it can hold";
        }
        if (fit == 0) {
            finish();
            continue;
        }
        std::vector<unsigned char> block(fit * size);
        std::vector<JournalEntry> entries(fit);
        for (size_t k = 0; k < fit; ++k) {
            unsigned char *record = block.data() + k * size;
            std::memcpy(record, records[from + k].data(), size);
            // The copies get consecutive numbers from `first`, matching the places that one write
            // of the whole block gives them.
            storeLe32(record, static_cast<uint32_t>(first + static_cast<int32_t>(k)));
            entries[k] = entry("add", first + static_cast<int32_t>(k));
            entries[k].changes.push_back({0, std::string(), std::string(reinterpret_cast<const char *>(record), size)});
            reports[k].changes.push_back(
                "name: " + fieldValueText(fieldNamed("name"), record + field::name.offset, field::name.size));
        }
        const auto began = std::chrono::steady_clock::now();
        std::unique_ptr<Journal::Append> append;
        try {
            append = journal_.begin(waiter_);
            if (!append->repaired().empty()) log(2, append->repaired());
            for (size_t k = 0; k < fit; ++k) reports[k].journalId = append->add(entries[k]);
            append->sync();
        } catch (const std::runtime_error &e) {
            problem = e.what();
        }
        // Reached with the entries already synced. The records form one unbroken run at the end,
        // so a single write and a single sync do for all.
        if (problem.empty() && !(file_.writeRecords(first, static_cast<int>(fit), block.data()) && file_.syncData())) {
            problem = file_.path() + ": adding " + userNumber(first) + " on: " + std::strerror(errno);
            bool restored = true;
            try {
                // Cutting back to the length from before the batch undoes the whole write,
                // whatever part of it arrived.
                file_.cutTo(bytes);
            } catch (const UserFileError &) {
                restored = false;
            }
            append->drop();
            problem += restored ? " (nothing was added)" : " (AND cutting the partial records failed: run board check)";
        }
        if (!problem.empty()) {
            for (size_t k = 0; k < fit; ++k) {
                reports[k].journalId = 0;
                reports[k] = fail(reports[k], problem);
            }
        } else {
            std::vector<std::string> lines;
            for (size_t k = 0; k < fit; ++k) {
                reports[k].status = StoreStatus::Added;
                reports[k].written = std::move(entries[k].changes);
                lines.push_back(auditLine(reports[k], "added"));
            }
            append.reset();
            // Journal, records and end are let go before the log is written, which may take long.
            // Under an EndHold `end` is null, and the file's end stays locked for the next batch.
            lock.reset();
            end.reset();
            adaptBatch(std::chrono::steady_clock::now() - began);
            const bool logged = log_ == nullptr || log_->write(1, lines);
            for (size_t k = 0; k < fit; ++k) reports[k].logged = logged;
        }
        finish();
    }
}

}  // namespace board
