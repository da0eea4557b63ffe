#include "board/base/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "board/base/file_io.h"
#include "board/base/printable.h"
#include "board/base/local_stamp.h"

namespace board {

namespace {

volatile std::sig_atomic_t reopenings = 0;

}  // namespace

void EventLog::requestReopen() { reopenings = reopenings + 1; }

namespace {

// Open for reading too, to look at its last byte; a log the board may only
// write to (a sysop's choice) is written without that look.
SideFile openLog(const SidePath &path) {
    try {
        return SideFile::open(path, "log", O_RDWR | O_APPEND, true);
    } catch (const SideFileError &) {
        return SideFile::open(path, "log", O_WRONLY | O_APPEND, true);
    }
}

}  // namespace

EventLog::EventLog(const SidePath &path) : where_(path), file_(openLog(path)), generation_(reopenings) {
    // A line another process left torn (a full disk, a kill) is ended
    // before ours follow it.
    torn_ = true;
}

EventLog::~EventLog() = default;

bool EventLog::append(std::string lines) {
    if (generation_ != reopenings) {
        // Rotated away: a new file under the name. Should it not open, the
        // old one takes the line rather than losing it.
        generation_ = reopenings;
        try {
            SideFile again = openLog(where_);
            file_ = std::move(again);
            torn_ = true;
        } catch (const std::exception &) {}
    }
    if (torn_) {
        struct stat st {};
        char last = '\n';
        if (fstat(file_.fd(), &st) == 0 && st.st_size > 0 && ::pread(file_.fd(), &last, 1, st.st_size - 1) == 1 &&
            last != '\n')
            lines.insert(0, 1, '\n');
        torn_ = false;
    }
    // One write of the whole: O_APPEND keeps lines whole between boards.
    const ssize_t n = fileIo().write(file_.fd(), lines.data(), lines.size());
    if (n == static_cast<ssize_t>(lines.size())) return true;
    torn_ = true;
    return false;
}

bool EventLog::write(int level, const std::string &text) { return write(level, std::vector<std::string>{text}); }

bool EventLog::write(int level, const std::vector<std::string> &texts) {
    const std::string stamp = localStamp(std::time(nullptr), "%Y-%m-%d %H:%M:%S") + " [" + std::to_string(level) + "] ";
    std::string lines;
    for (const std::string &text : texts) {
        lines += stamp;
        lines += tag_;
        lines += printable(text);
        lines += '\n';
    }
    return append(std::move(lines));
}

}  // namespace board
