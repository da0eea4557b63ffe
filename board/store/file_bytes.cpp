#include "board/store/file_bytes.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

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
    std::exception_ptr failed;
    std::mutex failing;
    auto readShare = [&](int share) {
        try {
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
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failing);
            if (!failed) failed = std::current_exception();
        }
    };
    if (threads == 1) {
        readShare(0);
    } else {
        std::vector<std::thread> running;
        for (int share = 0; share < threads; ++share) running.emplace_back(readShare, share);
        for (std::thread &t : running) t.join();
    }
    if (failed) std::rethrow_exception(failed);
    bytes.shorten(static_cast<size_t>(ends.load()) * size);
    return bytes;
}

}  // namespace board
