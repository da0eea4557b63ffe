// One file of the journal's entries open for reading, the journal or one of
// its archives (journal.h says what the journal is).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/base/side_file.h"
#include "board/journal/journal_line.h"

namespace board {

struct JournalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct JournalReading {
    std::vector<JournalEntry> entries;
    std::vector<std::string> problems;  // damaged lines, a torn tail: each once
};

using EachEntry = std::function<bool(const JournalEntry &entry, int64_t at)>;  // false to stop
using EachProblem = std::function<void(const std::string &problem)>;

// One file of entries open for reading, the journal or one of its archives,
// as it was when opened: later appends and moves are not seen.
class JournalFile {
  public:
    JournalFile(SideFile file, std::string path);
    JournalFile(JournalFile &&) noexcept = default;
    JournalFile &operator=(JournalFile &&) noexcept = default;

    // The entries forward from byte `from` (a line's start), or backward
    // from the end; `each` gets the entry and where its line starts.
    // Damaged lines and a torn tail go to `problem`. With `onlyIndex` >= 0
    // only the entries of that record are parsed (the rest are passed over
    // as lines): a listing of one user reads at the speed of the file.
    void forward(const EachEntry &each, const EachProblem &problem = nullptr, int64_t from = 0,
                 int32_t onlyIndex = -1) const;
    void backward(const EachEntry &each, const EachProblem &problem = nullptr) const;
    // Where the line of entry `id` starts, found by its position (ids rise
    // along the file): a search by halves, then a short scan.
    std::optional<int64_t> find(uint64_t id) const;
    JournalReading read() const;
    // The newest entry's id, 0 when there is none.
    uint64_t lastId() const;

    const std::string &path() const { return path_; }
    int64_t size() const { return size_; }
    int fd() const { return file_.fd(); }

  private:
    SideFile file_;
    std::string path_;
    int64_t size_ = 0;
};

// Where a named path's bytes are (a link followed), else the path itself.
std::string journalBase(const SidePath &where);

}  // namespace board
