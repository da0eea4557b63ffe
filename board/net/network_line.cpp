/*
 * Waits for a caller's bytes under an idle limit and a deadline, and ends the call when either
 * runs out or a stop is asked for. readByte() takes from in_ once fill() has waited through
 * await(), and a call ends by a CallerGone thrown up through both.
 */
#include "board/net/network_line.h"

#include <algorithm>
#include <csignal>

namespace board {
namespace {

// Of this type so that a signal handler may set it at any moment.
volatile std::sig_atomic_t stopAsked = 0;

}  // namespace

void requestLineStop() { stopAsked = 1; }
bool lineStopAsked() { return stopAsked != 0; }

void NetworkLine::setIdleLimit(std::chrono::milliseconds limit, std::string farewell) {
    idleLimit_ = limit;
    farewell_ = std::move(farewell);
}

void NetworkLine::setDeadline(std::chrono::steady_clock::time_point at, std::string farewell) {
    deadline_ = at;
    deadlineFarewell_ = std::move(farewell);
}

std::chrono::milliseconds NetworkLine::writeLimit() {
    if (lineStopAsked() && !stopping_) {
        stopping_ = true;
        // min keeps a limit that is already shorter; stopping_ makes the change happen once.
        writeLimit_ = std::min(writeLimit_, std::chrono::milliseconds(500));
        limitWrites(writeLimit_);
    }
    return writeLimit_;
}

void NetworkLine::hangUp(const std::string &why) {
    closed_ = true;
    closedWhy_ = why;
    closing();
    throw CallerGone(why);
}

bool NetworkLine::fill(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + (timeoutMs >= 0 ? std::chrono::milliseconds(timeoutMs) : idleLimit_);
    // Bytes already in in_ are handed out before a stop, a hang-up or the deadline is looked at.
    while (in_.empty()) {
        if (lineStopAsked()) throw CallerGone("the node was told to stop");
        if (closed_) throw CallerGone(closedWhy_.empty() ? "the caller hung up" : closedWhy_);
        const auto now = Clock::now();
        if (now >= deadline_) {
            // Cleared before the farewell, so the deadline cannot fire a second time.
            deadline_ = Clock::time_point::max();
            write(deadlineFarewell_);
            hangUp("no login in time");
        }
        if (now >= until) return false;
        // Short slices, so a stop signal is seen soon even without EINTR.
        await(std::min({until, deadline_, now + std::chrono::milliseconds(250)}));
    }
    return true;
}

int NetworkLine::readByte(int timeoutMs) {
    if (!fill(timeoutMs)) {
        // Only a timed wait reports -1; a negative timeout means the idle limit, and running into
        // that ends the call.
        if (timeoutMs >= 0) return -1;
        write(farewell_);
        hangUp("the caller was idle too long");
    }
    const int b = in_.front();
    in_.pop_front();
    return b;
}

}  // namespace board
