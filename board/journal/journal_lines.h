// The lines of a journal file, read a chunk at a time: every reading of the
// journal (listings, undo, check, the next id, archiving) goes through here,
// forward from a line's start or backward from the end, in memory that does
// not grow with the file. A line past 16 MB is no entry: it is handed on as
// damaged (its bytes not kept) and every line after it is read as usual. A
// last line without its line end was torn by a crash.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace board {

struct JournalLine {
    enum class Kind { Whole, Overlong, Torn };
    std::string_view text;  // without its line end; empty when overlong
    int64_t at = 0;  // where it starts
    int64_t length = 0;  // its bytes, the line end aside
    Kind kind = Kind::Whole;
};

class JournalLines {
  public:
    static constexpr int64_t kMostLine = int64_t{16} << 20;
    // Reads `fd` up to `size` (the size seen when it was opened).
    JournalLines(int fd, int64_t size) : fd_(fd), size_(size) {}

    using Each = std::function<bool(const JournalLine &line)>;  // false to stop
    // The lines that start at or after `from` (a line's start) and before
    // `to`; false when `each` stopped it.
    bool forward(int64_t from, int64_t to, const Each &each) const;
    bool forward(int64_t from, const Each &each) const { return forward(from, size_, each); }
    // Every line from the last back to the first.
    bool backward(const Each &each) const;
    // Where the first line starting at or after byte `at` starts (the size
    // when none does).
    int64_t lineStartFrom(int64_t at) const;
    int64_t size() const { return size_; }

  private:
    int fd_;
    int64_t size_;
};

}  // namespace board
