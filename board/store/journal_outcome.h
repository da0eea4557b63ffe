// Whether a journal entry's change reached the user file. An entry is
// synced before its record is written, so a board killed in between leaves
// an entry for a change that never happened. Told without a second mark per
// store: every store reads the record under its lock, so the next entry
// that touches the same bytes holds in its "before" what the file held then;
// with no such entry, the file now holds it. Before-bytes equal to the
// entry's own before (not its after) mean the change never landed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

#include "board/journal/journal.h"
#include "board/store/user_file.h"

namespace board {

// The record's bytes in the file now; false when it is not in the file.
// Carries the file's record size: a cut of one whole record is told from
// a cut of a partial one by it.
struct RecordReader {
    std::function<bool(int32_t index, std::string &bytes)> read;
    size_t recordSize = 0;
    bool operator()(int32_t index, std::string &bytes) const { return read(index, bytes); }
    explicit operator bool() const { return static_cast<bool>(read); }
};

// How a listing marks such an entry.
inline constexpr const char *kNotReached = "(did not reach the file)";

// Reads `file`'s records as they are now; no file (a journal read on its
// own) tells nothing.
RecordReader recordReader(const UserFile *file);

// The same judged one entry at a time from the journal's end back, in
// memory that grows with the fields touched, not with the journal: the
// walk keeps, for each record, what its bytes were just after the entry
// judged last.
class UnreachedWalk {
  public:
    explicit UnreachedWalk(RecordReader read);
    // Entries come newest first; true where the change did not reach the file.
    bool judge(const JournalEntry &entry);

  private:
    struct Known {
        enum { Unknown, Absent, Present } state = Unknown;
        std::map<std::pair<uint32_t, size_t>, std::string> regions;  // (offset, size) -> bytes
    };
    Known &known(int32_t index);
    const std::string *inFile(int32_t index);
    std::optional<std::string> heldAt(int32_t index, Known &known, uint32_t offset, size_t size);
    RecordReader read_;
    std::unordered_map<int32_t, Known> records_;
    int32_t cachedIndex_ = -1;
    bool cachedPresent_ = false;
    std::string cached_;
};

// One flag per entry, in order: true where the change did not reach the
// file. Entries the bytes cannot tell about (a cut tail, a record changed
// outside the journal) count as reached: only a sure miss is named.
std::vector<bool> unreachedEntries(const std::vector<JournalEntry> &entries, const RecordReader &read);

// Ids the journal holds out of order or more than once, one line each, and
// the positions in `entries` of the ids that may not be undone for it.
struct IdProblems {
    std::vector<std::string> lines;
    std::vector<bool> doubtful;  // per entry
};
IdProblems idProblems(const std::vector<JournalEntry> &entries);

}  // namespace board
