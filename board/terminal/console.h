// The local console as the caller's line: raw mode while we run, restored
// on every way out (normal end, error, SIGINT/SIGTERM/SIGHUP).
#pragma once

#include <termios.h>

#include "board/terminal/caller.h"

#include <string>

namespace board {

// Why the editor, which draws 80 x 24, cannot be drawn on a terminal of
// `columns` x `rows` (one that says it is smaller); empty when it can, or
// when the terminal said nothing (0).
std::string terminalTooSmall(int columns, int rows);

class Terminal : public Caller {
  public:
    Terminal(int inFd, int outFd);  // raw mode when inFd is a tty
    ~Terminal() override;
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    int readByte(int timeoutMs) override;
    void write(std::string_view bytes) override;
    bool hungUp() override;

    // Set by a stop signal; the next wait turns it into CallerGone.
    static bool stopRequested();

  private:
    int in_, out_;
    bool raw_ = false;
    termios saved_{};
};

}  // namespace board
