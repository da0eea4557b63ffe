// The user file's bytes read at once, for the commands that look at every
// record: a block at a time, the blocks shared among a few threads.
#pragma once

#include <cstddef>
#include <utility>

#include "board/base/big_memory.h"
#include "board/store/user_file.h"

namespace board {

class FileBytes {
  public:
    FileBytes() = default;
    explicit FileBytes(size_t size) : memory_(size), size_(size) {}
    FileBytes(FileBytes &&other) noexcept : memory_(std::move(other.memory_)), size_(std::exchange(other.size_, 0)) {}
    FileBytes &operator=(FileBytes &&other) noexcept {
        memory_ = std::move(other.memory_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }
    char *data() { return memory_.data(); }
    const char *data() const { return memory_.data(); }
    size_t size() const { return size_; }
    void shorten(size_t size) { size_ = size < size_ ? size : size_; }

  private:
    BigMemory memory_;
    size_t size_ = 0;
};

// The file's bytes as they are; as far as it went, should it be cut short
// while it is read. `locked`: a block at a time under a shared lock, so that
// no record is read half written; a reader that takes what stores wrote
// meanwhile from the journal (their entries come before their writes) need
// not wait for writers.
FileBytes userFileBytes(const UserFile &file, bool locked = true);

}  // namespace board
