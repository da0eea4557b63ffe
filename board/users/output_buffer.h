// Output formatted straight into one buffer: an export writes a whole user
// file of values, byte by byte, with no copy between.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>
#include <utility>

namespace board {

// Handed to its stream whenever full, and at the end. Without a stream it
// only grows: one piece of an export, written out in turn by its owner and
// then emptied for the next.
class OutputBuffer {
  public:
    explicit OutputBuffer(std::ostream *out, size_t initial = 1 << 20)
        : out_(out), bytes_(new char[initial]), size_(initial) {}
    OutputBuffer(OutputBuffer &&other) noexcept
        : out_(other.out_), bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)),
          used_(std::exchange(other.used_, 0)) {}
    OutputBuffer &operator=(OutputBuffer &&) = delete;
    ~OutputBuffer() { flush(); }

    // Room for `n` more bytes at the returned place; `done` says how many were used.
    char *room(size_t n) {
        if (size_ - used_ < n && out_) flush();
        if (size_ - used_ < n) grow(n);
        return bytes_.get() + used_;
    }
    void done(char *end) { used_ = static_cast<size_t>(end - bytes_.get()); }
    void put(std::string_view text) {
        char *p = room(text.size());
        std::memcpy(p, text.data(), text.size());
        done(p + text.size());
    }
    std::string_view text() const { return {bytes_.get(), used_}; }
    void clear() { used_ = 0; }
    void flush() {
        if (out_ && used_) out_->write(bytes_.get(), static_cast<std::streamsize>(used_));
        clear();
    }

  private:
    // Only the bytes in use move: the new room is written before it is read.
    void grow(size_t n) {
        size_t size = std::max(size_ * 2, used_ + n);
        std::unique_ptr<char[]> bytes(new char[size]);
        if (used_) std::memcpy(bytes.get(), bytes_.get(), used_);
        bytes_ = std::move(bytes);
        size_ = size;
    }

    std::ostream *out_;
    std::unique_ptr<char[]> bytes_;
    size_t size_;
    size_t used_ = 0;
};

}  // namespace board
