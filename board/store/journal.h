// The journal beside the user file: one line per change of a record, with
// the bytes before and after, so any change can be listed and undone. An
// entry reaches the disk before the record it describes is written. Each
// line carries a checksum; a line torn by a crash is reported and ignored.
//
//   ID TIME PID NODE KIND INDEX WHO CHANGES CRC
//   KIND: store, add (a new record), cut (a partial tail removed), undo:ID
//   CHANGES: OFFSET:BEFORE:AFTER,... in hex ("-" for no bytes), or "-"
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/base/range_lock.h"
#include "board/base/side_file.h"

namespace board {

struct JournalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct JournalChange {
    uint32_t offset = 0;
    std::string before, after;  // raw bytes; `before` empty for a new record
};

struct JournalEntry {
    uint64_t id = 0;
    int64_t time = 0;  // seconds since the epoch
    int pid = 0;
    int node = 0;
    std::string kind;  // store, add, cut, undo:ID
    int32_t index = 0;
    std::string who;
    std::vector<JournalChange> changes;
};

struct JournalReading {
    std::vector<JournalEntry> entries;
    std::vector<std::string> problems;  // damaged lines, a torn tail: each once
};

class Journal {
  public:
    explicit Journal(SidePath path, LockPolicy policy = {});
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Holds the journal's lock from the entry's writing until the record it
    // describes is written (or not): `drop` takes the entry back out.
    class Append {
      public:
        // Writes the entry (its id and line filled in here) and syncs it.
        uint64_t write(JournalEntry &entry);
        // The record could not be written: the entry goes again.
        void drop();
        // A torn tail this append found and removed, or empty.
        const std::string &repaired() const { return repaired_; }
        ~Append();

      private:
        friend class Journal;
        explicit Append(Journal &journal, LockWaiter *waiter);
        Journal &journal_;
        std::unique_ptr<RangeLock> lock_;
        int64_t sizeBefore_ = -1, end_ = 0;  // where the journal ended, and ends now
        uint64_t nextId_ = 1;
        std::string repaired_;
    };
    std::unique_ptr<Append> begin(LockWaiter *waiter = nullptr);

    // Throws SideFileError when the journal may not be used.
    JournalReading read() const;

    // The entries one at a time, in bounded memory: forward from byte `from`
    // (a line's start), or backward from the end; `each` gets the entry and
    // where its line starts, and returns false to stop. Damaged lines and a
    // torn tail go to `problem`. Throws SideFileError.
    using EachEntry = std::function<bool(const JournalEntry &entry, int64_t at)>;
    using EachProblem = std::function<void(const std::string &problem)>;
    // With `onlyIndex` >= 0 only the entries of that record are parsed (the
    // rest are passed over as lines): a listing of one user reads at the
    // speed of the file.
    void forward(const EachEntry &each, const EachProblem &problem = nullptr, int64_t from = 0,
                 int32_t onlyIndex = -1) const;
    void backward(const EachEntry &each, const EachProblem &problem = nullptr) const;
    // Where the line of entry `id` starts, found by its position (ids rise
    // along the file): a search by halves, then a short scan. Nothing when no
    // line holds it.
    std::optional<int64_t> find(uint64_t id) const;
    const std::string &path() const { return path_; }

  private:
    void open();
    SidePath where_;
    std::string path_;
    LockPolicy policy_;
    SideFile file_;
};

// Moves the entries with ids below `before` into FILE.journal.archive-N (the
// next N): the archive written and synced with its folder first, then the
// journal rewritten with the rest under its lock, so no store's entry is
// lost; each store finds the new journal at the name once it holds the lock.
struct ArchiveResult {
    std::string archive;
    uint64_t moved = 0, kept = 0;
};
ArchiveResult archiveBefore(const SidePath &journal, uint64_t before);
// The archives of a journal, oldest first.
std::vector<std::string> archivesOf(const std::string &journal);

// Entry ids as a sysop types and reads them: "12", "3001-6000", several
// joined by commas. A mass change prints its entries so, and undo takes them.
struct IdRange {
    uint64_t first, last;
};
std::optional<std::vector<IdRange>> parseIdRanges(const std::string &text);
// Ascending ids, runs of consecutive ones joined: "3001-4500,4502".
std::string idRangesText(const std::vector<uint64_t> &ids);

// A text as one word of a journal line (names may hold anything), and back.
std::string journalWord(const std::string &text);
bool fromJournalWord(const std::string &word, std::string &text);

// One entry as its journal line, checksum and line end included.
std::string journalLine(const JournalEntry &entry);
// Parses one line (without its line end); false when damaged.
bool parseJournalLine(const std::string &line, JournalEntry &entry);

}  // namespace board

namespace board {

// Each change of an entry as "name: old -> new", field names from the record
// layout; a password only as "(changed)".
std::vector<std::string> describeEntry(const JournalEntry &entry);

}  // namespace board
