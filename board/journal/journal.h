// The journal beside the user file: one line per change of a record, with
// the bytes before and after, so any change can be listed and undone. An
// entry reaches the disk before the record it describes is written. The
// line format is journal_line.h's; every reading goes through
// journal_lines.h; archiving is journal_archive.h's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/base/range_lock.h"
#include "board/base/side_file.h"
#include "board/journal/journal_file.h"
#include "board/journal/journal_line.h"

namespace board {

class Journal {
  public:
    explicit Journal(SidePath path, LockPolicy policy = {});
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Holds the journal's lock from the entries' writing until the records
    // they describe are written (or not): `drop` takes them back out.
    class Append {
      public:
        // Writes the entry (its id and line filled in here) and syncs it.
        uint64_t write(JournalEntry &entry);
        // Gives the entry its id and keeps its line for `sync`: a batch of
        // entries is written with one write and one sync.
        uint64_t add(JournalEntry &entry);
        void sync();
        // The id the next entry gets.
        uint64_t nextId() const { return nextId_; }
        // The records could not be written: every entry of this append goes again.
        void drop();
        // A torn tail this append found and removed, or empty.
        const std::string &repaired() const { return repaired_; }
        ~Append();

      private:
        friend class Journal;
        Append(Journal &journal, LockWaiter *waiter);
        Journal &journal_;
        std::unique_ptr<RangeLock> lock_;
        int64_t sizeBefore_ = -1, end_ = 0;  // where the journal ended, and ends now
        uint64_t nextId_ = 1;
        std::string pending_, repaired_;
    };
    std::unique_ptr<Append> begin(LockWaiter *waiter = nullptr);

    // The journal as it is now (a move a kill interrupted settled first),
    // for reading; none when there is no journal. Throws JournalError or
    // SideFileError when it may not be used.
    std::optional<JournalFile> reading() const;
    // The same with its archives, oldest first, the journal last: all
    // opened at one instant, so an archiving in between moves nothing out
    // of sight. An archive that cannot be read is in `unreadable`, its
    // name and why.
    struct WithArchives {
        std::vector<JournalFile> files;
        std::vector<std::string> unreadable;
    };
    // `whileHeld` runs before the lock is let go: no store is then between
    // its entry and its record, and none can begin one (a store holds the
    // journal's lock from its entry until its record is written).
    WithArchives readingWithArchives(const std::function<void(const WithArchives &)> &whileHeld = nullptr) const;

    // Shorthands over reading().
    JournalReading read() const;
    void forward(const EachEntry &each, const EachProblem &problem = nullptr, int64_t from = 0,
                 int32_t onlyIndex = -1) const;
    void backward(const EachEntry &each, const EachProblem &problem = nullptr) const;
    std::optional<int64_t> find(uint64_t id) const;

    const std::string &path() const { return path_; }
    // Where the journal's bytes are: its path, or where a named link points.
    // Its archives and the files of a move are named after it.
    const std::string &base() const { return base_; }
    const SidePath &where() const { return where_; }
    const LockPolicy &policy() const { return policy_; }

  private:
    void open();
    SidePath where_;
    std::string path_, base_;
    LockPolicy policy_;
    SideFile file_;
    // What this process last saw at the end of the journal: the next id
    // without reading its tail again while no one else has appended.
    int64_t knownSize_ = -1;
    uint64_t knownNextId_ = 0;
    ino_t knownIno_ = 0;
    dev_t knownDev_ = 0;
};

// Each change of an entry as "name: old -> new", field names from the record
// layout; a password only as "(changed)".
std::vector<std::string> describeEntry(const JournalEntry &entry);

}  // namespace board
