#include "board/base/big_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace board {

BigMemory::BigMemory(size_t bytes) {
    if (bytes == 0) return;
    constexpr size_t kHuge = size_t{2} << 20;
    if (bytes < kHuge) {
        // Less than one 2 MB page: one would make it resident whole.
        void *at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) throw std::bad_alloc();
        bytes_ = static_cast<char *>(at);
        mapped_ = bytes;
        return;
    }
    const size_t whole = (bytes + kHuge - 1) / kHuge * kHuge;
    // Mapped a page more, then trimmed to start on a 2 MB boundary.
    void *at = ::mmap(nullptr, whole + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    auto *start = static_cast<char *>(at);
    char *aligned = start + (kHuge - reinterpret_cast<uintptr_t>(start) % kHuge) % kHuge;
    if (aligned > start) ::munmap(start, static_cast<size_t>(aligned - start));
    if (char *end = aligned + whole; end < start + whole + kHuge)
        ::munmap(end, static_cast<size_t>(start + whole + kHuge - end));
    ::madvise(aligned, whole, MADV_HUGEPAGE);  // a hint: without it, 4 KB pages
    bytes_ = aligned;
    mapped_ = whole;
}

BigMemory &BigMemory::operator=(BigMemory &&other) noexcept {
    if (this != &other) {
        if (bytes_) ::munmap(bytes_, mapped_);
        bytes_ = std::exchange(other.bytes_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

BigMemory::~BigMemory() {
    if (bytes_) ::munmap(bytes_, mapped_);
}

}  // namespace board
