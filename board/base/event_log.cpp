#include "board/base/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "board/base/file_io.h"
#include "board/base/printable.h"

namespace board {

namespace {

volatile std::sig_atomic_t reopenings = 0;

}  // namespace

void EventLog::requestReopen() { reopenings = reopenings + 1; }

EventLog::EventLog(const SidePath &path)
    : where_(path), file_(SideFile::open(path, "log", O_WRONLY | O_APPEND, true)), generation_(reopenings) {}

EventLog::~EventLog() = default;

bool EventLog::write(int level, const std::string &text) {
    if (generation_ != reopenings) {
        // Rotated away: a new file under the name. Should it not open, the
        // old one takes the line rather than losing it.
        generation_ = reopenings;
        try {
            SideFile again = SideFile::open(where_, "log", O_WRONLY | O_APPEND, true);
            file_ = std::move(again);
        } catch (const std::exception &) {}
    }
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = std::string(stamp) + " [" + std::to_string(level) + "] ";
    line += tag_;
    line += printable(text);
    line += '\n';
    // One write of the whole line: O_APPEND keeps lines whole between boards.
    return fileIo().write(file_.fd(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace board
