// The one road by which anything changes the user file: the editor through
// the host, the message and user commands, every node. A store is merged
// into the record as it is on disk now (so another board's change made
// meanwhile stays), journaled and synced before the record is written, and
// named field by field in the log. A new record goes at the true end of
// the file under the append lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/base/big_memory.h"
#include "board/base/event_log.h"
#include "board/journal/journal.h"
#include "board/store/record_merge.h"
#include "board/store/user_file.h"

namespace board {

// Who is changing the file, for the journal and the log.
struct Actor {
    std::string who;  // the caller's name, or "command line"
    int node = 0;
};

// The caller whose record is `index` as the journal and the log name them:
// the record's name in UTF-8, as they show it. An empty name outside the file.
Actor actorOf(const UserFile &file, int32_t index, int node);

enum class StoreStatus {
    Unchanged,  // nothing differed: nothing written, no sync
    Written,
    Added,
    Outside,  // the record is not in the file (any more)
    Full,  // no room for another record
    Failed,  // nothing written; `problem` says why
    PassedOver,  // a command's decision on the record as it is now: not stored; `problem` says why
};

struct StoreReport {
    StoreStatus status = StoreStatus::Failed;
    int32_t index = -1;  // where the record is
    uint64_t journalId = 0;
    std::vector<std::string> changes;  // "name: old -> new"
    std::vector<JournalChange> written;  // the bytes before and after, as journaled
    std::vector<std::string> conflicts;  // fields another board had changed too
    std::string problem;  // for the log: paths and all
    std::string brief;  // for the caller: the same without server paths
    bool logged = true;  // false: the log could not take the line
};

// A command's decision about one record, made on the record as it is on
// disk while its lock is held (so a sum or a filter never works from an
// older reading): change `record` in place and return nothing to have it
// stored, or return why it is passed over.
// `item` is the record's place in the list given.
using Rework = std::function<std::optional<std::string>(size_t item, int32_t index, unsigned char *record)>;
// Hears each record's report as its batch ends; `item` is its place in the
// list given.
using StoreDone = std::function<void(size_t item, const StoreReport &report)>;
// A last word on each store, under the record's lock, on the record as the
// merge leaves it (`disk`: the record now, null for a new one): why it may
// not be stored (a co-sysop's limits), or nothing.
using StoreCheck =
    std::function<std::optional<std::string>(int32_t index, const unsigned char *disk, const unsigned char *after)>;

class UserStore {
  public:
    UserStore(UserFile &file, Journal &journal, EventLog *log, Actor actor);

    UserFile &file() { return file_; }
    Journal &journal() { return journal_; }
    const Actor &actor() const { return actor_; }
    void setActor(Actor actor) { actor_ = std::move(actor); }
    void setLockWaiter(LockWaiter *waiter);

    // Loads record `index` as the plug-ins see it (recNo made the index).
    // False outside the file. Throws LockTimeout, LockError (and whatever
    // the lock waiter throws) when the record cannot be had.
    bool load(int32_t index, unsigned char *record);

    // Writes what `mine` changed against `base` into record `index`.
    StoreReport update(int32_t index, const unsigned char *base, const unsigned char *mine,
                       const std::string &kind = "store");
    // Adds `mine` as a new record at the end of the file, whatever its recNo says.
    StoreReport add(const unsigned char *mine, const std::string &kind = "add");
    // Cuts a partial record off the end, journaled (the repair of `board
    // check`); `keptIn` names the file that keeps its bytes, for the journal.
    StoreReport cutPartialTail(const std::string &keptIn = "");
    // Puts bytes a cut took back at the end of the file, which must end
    // where the cut left it (record `index` starts there).
    StoreReport putBackTail(int32_t index, const std::string &bytes, const std::string &kind);
    // Takes the last record of the file away again, when it is still the
    // last one and holds `bytes` (an import taking back what it added).
    StoreReport removeLast(int32_t index, const std::string &bytes, const std::string &kind);

    // Many records at once, in batches: the records of a batch locked in
    // ascending order, each read and reworked, the entries of those that
    // changed written under one lock of the journal with one sync, then the
    // records with one sync of the user file, then their log lines in one
    // write. A batch holds the journal's lock about 100 ms at most, so a
    // store on another board never waits long. `kinds` gives each record's
    // journal KIND (empty: "store"). Records may repeat: each is reworked
    // on what the one before left.
    // `stop`, asked between batches, ends the run early (what is left is
    // not heard of).
    void updateEach(const std::vector<int32_t> &indexes, const Rework &rework, const StoreDone &done,
                    const std::vector<std::string> &kinds = {}, const std::function<bool()> &stop = nullptr);
    // New records at the end of the file, in batches the same way.
    void addEach(const std::vector<std::vector<unsigned char>> &records, const StoreDone &done,
                 const std::function<bool()> &stop = nullptr);
    // Holds the end of the file for adds of this store's only (the check
    // that a name is free and the adds under one lock): add and addEach
    // take it no more while the hold lives.
    class EndHold {
      public:
        explicit EndHold(UserStore &store);
        ~EndHold();
        EndHold(const EndHold &) = delete;
        EndHold &operator=(const EndHold &) = delete;

      private:
        UserStore &store_;
        std::unique_ptr<RangeLock> lock_;
    };

    // A line of the journal that changes no record (an operation's first
    // and last): its id. Throws JournalError, LockTimeout, LockError.
    uint64_t mark(const std::string &kind, const std::function<void(uint64_t id)> &beforeSync = nullptr);

    // One line for the log; false when it could not be written.
    bool log(int level, const std::string &text);

    // Every store from here on asks `check` first; a refused one is
    // PassedOver with its words, nothing written (addEach then adds one by
    // one, each asked).
    void checkEachStore(StoreCheck check) { check_ = std::move(check); }

  private:
    StoreReport fail(StoreReport r, const std::string &problem);
    JournalEntry entry(const char *kind, int32_t index) const;
    // Whether the store check refuses `after` (then `r` says so, logged).
    bool refused(int32_t index, const unsigned char *disk, const unsigned char *after, StoreReport &r);
    // What storing `after` over `before` in record `index` changes: its
    // entry in `e` and its words in `r`; false (Unchanged) when nothing.
    bool changeOf(int32_t index, const unsigned char *before, unsigned char *after, const std::string &kind,
                  JournalEntry &e, StoreReport &r);
    bool journaled(StoreReport &r, JournalEntry &e, const std::function<void()> &write);
    StoreReport guarded(StoreReport r, const std::function<StoreReport(StoreReport &)> &body);
    void audit(StoreReport &r, const char *verb);
    std::string auditLine(const StoreReport &r, const char *verb) const;
    std::unique_ptr<RangeLock> lockEnd();
    void updateBatch(const std::vector<int32_t> &indexes, size_t from, size_t to, const Rework &rework,
                     const StoreDone &done, const std::vector<std::string> &kinds);
    void adaptBatch(std::chrono::steady_clock::duration held);

    UserFile &file_;
    Journal &journal_;
    EventLog *log_;
    Actor actor_;
    StoreCheck check_;
    LockWaiter *waiter_ = nullptr;
    bool endHeld_ = false;
    size_t batch_ = 64;  // records a batch, grown and shrunk to keep the journal's lock short
    BigMemory batchDisk_, batchNow_;  // a batch's records as read and as stored
    size_t batchBytes_ = 0;
};

}  // namespace board
