// The host's log: one line per entry, timestamp, level, then the text.
#pragma once

#include <string>
#include <vector>

#include "board/base/side_file.h"

namespace board {

class EventLog {
  public:
    // Throws SideFileError when the log cannot be opened or may not be used.
    explicit EventLog(const SidePath &path);
    ~EventLog();
    EventLog(const EventLog &) = delete;
    EventLog &operator=(const EventLog &) = delete;

    // Control bytes in the text become '?', so an entry is always one line.
    // False when the line could not be written (a full disk): the caller
    // must then tell someone, since the log cannot.
    bool write(int level, const std::string &text);
    // Several lines at one level in one write: a command storing a batch
    // of records names each in one go.
    bool write(int level, const std::vector<std::string> &texts);
    // Put before every line's text from now on ("node 3: "), for a log
    // several nodes share.
    void setTag(std::string tag) { tag_ = std::move(tag); }

    // From SIGHUP (logrotate's signal): every log of this process reopens its
    // file before its next line. Safe in a signal handler.
    static void requestReopen();

  private:
    bool append(std::string lines);
    SidePath where_;
    SideFile file_;
    int generation_ = 0;
    std::string tag_;
    bool torn_ = false;  // the file may end inside a line: end it first
};

}  // namespace board
