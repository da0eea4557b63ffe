// Waiting on the board's doing rather than on the clock: a condition
// polled until it holds, and how often a text stands in the log.
#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace boardtest {

// Waits until `done` holds, or `within` passes.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    using Clock = std::chrono::steady_clock;
    for (const auto until = Clock::now() + within; Clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        if (done()) return true;
    return done();
}

// How many times `part` stands in `text`.
inline int count(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace boardtest
