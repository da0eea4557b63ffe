#include "board/store/file_bytes.h"

#include <algorithm>
#include <atomic>

#include "board/base/at_once.h"

namespace board {

FileBytes userFileBytes(const UserFile &file, bool locked) {
    const size_t size = static_cast<size_t>(file.recordSize());
    const int count = file.count();
    FileBytes bytes(static_cast<size_t>(count) * size);
    const int blocks = (count + UserFile::kBlockRecords - 1) / UserFile::kBlockRecords;
    // Most of a read's time is the kernel handing out the pages it fills:
    // a few threads share that.
    const int threads = bytes.size() >= (size_t{4} << 20) ? 4 : 1;
    std::atomic<int> ends{count};  // where the file was found to end, should it be cut while read
    atOnce(threads, [&](int share) {
        for (int b = blocks * share / threads; b < blocks * (share + 1) / threads; ++b) {
            const int first = b * UserFile::kBlockRecords;
            const int n = std::min(UserFile::kBlockRecords, count - first);
            auto lock = locked ? file.lockRecords(first, n, false) : nullptr;
            const int got = file.readRecords(
                first, n, reinterpret_cast<unsigned char *>(bytes.data()) + static_cast<size_t>(first) * size);
            if (got < n) {
                int seen = ends.load();
                while (first + got < seen && !ends.compare_exchange_weak(seen, first + got)) {}
                return;
            }
        }
    });
    bytes.shorten(static_cast<size_t>(ends.load()) * size);
    return bytes;
}

}  // namespace board
