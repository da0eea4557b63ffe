/*
 * Waits for a caller's key in the same way on every protocol. readByte calls fill, which runs the
 * protocol's await in slices until in_ holds bytes, and between slices asks events_ for a stop,
 * notices and status lines and checks the time limits. A call that ends leaves by the exception
 * CallerGone, mostly through hangUp.
 */
#include "board/lines/network_line.h"

#include <algorithm>

namespace board {
namespace {

// One shared listener that does nothing, so events_ is never null before hearFrom is called.
LineEvents quiet;

}  // namespace

NetworkLine::NetworkLine(std::chrono::milliseconds writeLimit) : events_(&quiet), writeLimit_(writeLimit) {}

void NetworkLine::setIdleLimit(std::chrono::milliseconds limit, std::string farewell) {
    idleLimit_ = limit;
    farewell_ = std::move(farewell);
}

void NetworkLine::setDeadline(std::chrono::steady_clock::time_point at, std::string farewell) {
    deadline_ = at;
    deadlineFarewell_ = std::move(farewell);
}

std::chrono::milliseconds NetworkLine::writeLimit() {
    // stopping_ makes this happen once. A limit of 60 s drops to 500 ms, one of 200 ms stays as it
    // is.
    if (events_->stopAsked() && !stopping_) {
        stopping_ = true;
        writeLimit_ = std::min(writeLimit_, std::chrono::milliseconds(500));
        limitWrites(writeLimit_);
    }
    return writeLimit_;
}

void NetworkLine::hangUp(const std::string &why) {
    // The state is set before the callbacks and the throw, so a later fill with no bytes left
    // throws again with the same reason.
    closed_ = true;
    closedWhy_ = why;
    events_->closing();  // free before the caller sees the line close
    closing();
    throw CallerGone(why);
}

// Notices are collected even when they may not wake the wait; they stay in notices_ until
// takeNotices.
bool NetworkLine::noticeWaits() {
    for (std::string &line : events_->notices()) notices_.push_back(std::move(line));
    return wakeForNotices_ && !notices_.empty();
}

std::vector<std::string> NetworkLine::takeNotices() {
    noticeWaits();
    std::vector<std::string> out;
    out.swap(notices_);
    return out;
}

bool NetworkLine::statusWaits() {
    for (std::string &line : events_->statusLines()) status_.push_back(std::move(line));
    return !status_.empty();
}

std::vector<std::string> NetworkLine::takeStatus() {
    statusWaits();
    std::vector<std::string> out;
    out.swap(status_);
    return out;
}

NetworkLine::Filled NetworkLine::fill(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + (timeoutMs >= 0 ? std::chrono::milliseconds(timeoutMs) : idleLimit_);
    // Bytes already received come first: what the caller sent before a close is still read.
    while (in_.empty()) {
        if (events_->stopAsked()) throw CallerGone(events_->stopReason());
        if (closed_) throw CallerGone(closedWhy_.empty() ? "the caller hung up" : closedWhy_);
        if (noticeWaits() || statusWaits() || events_->urgent()) return Filled::Notice;
        const auto now = Clock::now();
        if (now >= deadline_) {
            // Cleared before the farewell is written, so the deadline fires only once.
            deadline_ = Clock::time_point::max();
            write(deadlineFarewell_);
            hangUp("no login in time");
        }
        if (now >= until) return Filled::Timeout;
        // Short slices, so a stop signal or the sysop's words are seen soon
        // even without EINTR.
        await(std::min({until, deadline_, now + std::chrono::milliseconds(250)}));
    }
    return Filled::Bytes;
}

int NetworkLine::readByte(int timeoutMs) {
    switch (fill(timeoutMs)) {
    case Filled::Bytes: break;
    case Filled::Notice: return kNotice;
    case Filled::Timeout:
        // A caller's own timeout gives -1 and the call goes on; only a negative one, the idle
        // limit, ends it. hangUp does not return, so this case never reaches the read below.
        if (timeoutMs >= 0) return -1;
        write(farewell_);
        hangUp("the caller was idle too long");
    }
    const int b = in_.front();
    in_.pop_front();
    events_->keyHeard();
    return b;
}

}  // namespace board
