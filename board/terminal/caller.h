// The caller's line: bytes in, bytes out. A console today, a network
// connection later; the host sees only this.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace board {

// Thrown when the caller hangs up or the host is told to stop: unwinds
// whatever runs (plug-ins included) back to the host's top level.
struct CallerGone : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Caller {
  public:
    virtual ~Caller() = default;
    // A byte, or -1 when none came within timeoutMs (negative: wait for ever).
    // Throws CallerGone when the line is closed.
    virtual int readByte(int timeoutMs) = 0;
    virtual void write(std::string_view bytes) = 0;
    // True once the line is known to be gone (hung up, or the host told to
    // stop), without waiting or taking a byte: lets a long wait end early.
    virtual bool hungUp() { return false; }

    // Lines the sysop sent the caller (board say) wait until the host has a
    // place for them. While the host asks, a wait for a byte ends with
    // kNotice as soon as one waits; takeNotices() hands them over (UTF-8).
    static constexpr int kNotice = -2;
    virtual void wakeForNotices(bool) {}
    virtual std::vector<std::string> takeNotices() { return {}; }
    // A line that cannot wait for the prompt (the sysop began or stopped
    // watching the call): a wait for a byte ends with kNotice whenever one
    // waits, asked or not; the host shows it where the caller is.
    virtual std::vector<std::string> takeStatus() { return {}; }
};

}  // namespace board
