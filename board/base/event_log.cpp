#include "board/base/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "board/base/file_io.h"
#include "board/base/printable.h"

namespace board {

EventLog::EventLog(const SidePath &path) : file_(SideFile::open(path, "log", O_WRONLY | O_APPEND, true)) {}

EventLog::~EventLog() = default;

bool EventLog::write(int level, const std::string &text) {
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
