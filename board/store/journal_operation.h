// A command's work on many records as one operation of the journal (set,
// purge, import, undo of many entries): a first line, its entries and a
// last line, each with node -ID, so no other board's lines are taken for
// its own. While it runs the command holds a lock of its own on the user
// file, which a kill frees (over NFS too): a reader tells a running
// operation from one that did not finish, and only the latter is named as
// such and may be taken back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "board/base/range_lock.h"
#include "board/journal/journal_line.h"
#include "board/store/user_store.h"

namespace board {

class Operation {
  public:
    // Writes the first line (`verb` and the users it means to change);
    // throws JournalError, LockTimeout or LockError when it cannot.
    Operation(UserStore &store, const std::string &verb, int planned);
    ~Operation();
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    uint64_t id() const { return id_; }
    // The last line; false when it could not be written (a full disk): the
    // operation then reads as not finished once this process has ended.
    bool end();

  private:
    UserStore &store_;
    Actor actor_;  // the store's, given back at the end
    uint64_t id_ = 0;
    std::unique_ptr<RangeLock> lock_;
    bool ended_ = false;
};

// The room an import keeps beside the journal for taking itself back.
std::string reservePath(const std::string &journalBase, uint64_t id);
// Removes the reserves whose operation no longer runs (a kill left them):
// each operation that begins does, so none stays for good.
void removeLeftReserves(const std::string &journalBase, const UserFile &file);

// What a journal says of its operations, from its lines in any order.
struct OperationSeen {
    uint64_t id = 0;
    std::string verb;
    int planned = 0;
    // The records its entries changed, each once, of the entries that
    // reached the file; those an entry taking a change back touched (the
    // operation's own taking back, or every change of an undo).
    std::unordered_set<int32_t> stored, takingBack;
    // Records it changed; an undo's changes are its takings back.
    int changed() const;
    // A command that took its own work back (an import stopped by a full disk).
    bool tookItselfBack() const;
    bool ended = false;
    bool begun = false;  // its first line was seen (an archive may hold it)
    uint64_t undoes = 0;  // the operation it takes back, when it is board undo --operation's
};

// The verb of an operation that takes back operation `id`.
std::string undoOfVerb(uint64_t id);

class OperationsSeen {
  public:
    // `reached`: whether the entry's change reached the file (journal_outcome.h).
    void see(const JournalEntry &entry, bool reached = true);
    const std::map<uint64_t, OperationSeen> &all() const { return ops_; }
    const OperationSeen *find(uint64_t id) const;
    // The operation that took operation `id` back to its end, or 0.
    uint64_t takenBackBy(uint64_t id) const;

  private:
    std::map<uint64_t, OperationSeen> ops_;
};

// "import, 266 of 2,999 users changed, did not finish" and the like.
std::string operationText(const OperationSeen &op, bool running);
// A count with thousands marked: 2,999.
std::string withThousands(long long n);

}  // namespace board
