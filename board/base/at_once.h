// Work split in parts done at once: part 0 on the caller's thread, the
// others on threads of their own. A part that throws does not end the
// process: the first exception thrown is thrown again once every part has
// ended.
#pragma once

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace board {

template <typename F>
void atOnce(int parts, F part) {
    std::exception_ptr failed;
    std::mutex failing;
    auto run = [&](int k) {
        try {
            part(k);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failing);
            if (!failed) failed = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (int k = 1; k < parts; ++k) threads.emplace_back(run, k);
    run(0);
    for (std::thread &t : threads) t.join();
    if (failed) std::rethrow_exception(failed);
}

}  // namespace board
