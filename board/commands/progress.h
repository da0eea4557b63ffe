// A bar on stderr for long work of the user commands.
#pragma once

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

namespace board {

// A bar on stderr for work that takes more than a second, when stderr is a terminal.
class Progress {
  public:
    Progress(const char *what, int total) : what_(what), total_(total), start_(clock::now()) {}
    ~Progress() {
        if (shown_) std::cerr << "\r\x1b[K" << std::flush;
    }
    // Told how far the work has got, as often as suits the caller: the bar
    // is looked at every 256 items done, however many a call covers.
    void at(int done) {
        if (done - lastLooked_ < 256) return;
        lastLooked_ = done;
        if (!isatty(STDERR_FILENO)) return;
        if (!shown_ && clock::now() - start_ < std::chrono::seconds(1)) return;
        shown_ = true;
        int filled = total_ ? done * 30 / total_ : 30;
        std::cerr << "\r" << what_ << " [" << std::string(static_cast<size_t>(filled), '#')
                  << std::string(static_cast<size_t>(30 - filled), '.') << "] " << done << "/" << total_ << std::flush;
    }

  private:
    using clock = std::chrono::steady_clock;
    const char *what_;
    int total_;
    clock::time_point start_;
    bool shown_ = false;
    int lastLooked_ = 0;
};

}  // namespace board
