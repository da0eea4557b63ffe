// Memory for a big array (a whole user file, a bit for each of its bytes):
// zeroed by the kernel, from 2 MB up in 2 MB pages where it can. Taken 4 KB
// at a time, 32 MB costs more than filling it, and threads taking pages of
// one page table wait on each other for its lock.
#pragma once

#include <cstddef>

namespace board {

class BigMemory {
  public:
    BigMemory() = default;
    explicit BigMemory(size_t bytes);
    BigMemory(BigMemory &&other) noexcept { *this = static_cast<BigMemory &&>(other); }
    BigMemory &operator=(BigMemory &&other) noexcept;
    BigMemory(const BigMemory &) = delete;
    BigMemory &operator=(const BigMemory &) = delete;
    ~BigMemory();
    char *data() const { return bytes_; }

  private:
    char *bytes_ = nullptr;
    size_t mapped_ = 0;
};

}  // namespace board
