// What a test or benchmark caller sees, whatever its line: the bytes the
// board sent, played onto an emulated screen, waited on and read back.
// A line (telnet, SSH) adds how bytes come and go.
#pragma once

#include <chrono>
#include <string>

#include "tests/support/emulator.h"

namespace boardtest {

using namespace std::chrono_literals;

class CallerScreen {
  public:
    virtual ~CallerScreen() = default;
    virtual void send(const std::string &bytes) = 0;
    // Reads for up to `wait`; false when the board closed the line.
    virtual bool pump(std::chrono::milliseconds wait) = 0;

    // Waits until the received text (raw) holds `text`, or the screen shows it.
    bool waitFor(const std::string &text, std::chrono::milliseconds within = 10s) {
        auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            if (received_.find(text, seen_) != std::string::npos || screenText().find(text) != std::string::npos) {
                seen_ = received_.size();
                return true;
            }
            if (!pump(50ms)) return received_.find(text, seen_) != std::string::npos;
        }
        return false;
    }
    bool waitClosed(std::chrono::milliseconds within = 10s) {
        auto until = std::chrono::steady_clock::now() + within;
        while (!closed_ && std::chrono::steady_clock::now() < until) pump(50ms);
        return closed_;
    }
    std::string screenText() const {
        std::string s;
        for (auto &row : screen_.cell) {
            for (auto &c : row) s += c;
            s += '\n';
        }
        return s;
    }
    // Alt-E at the prompt, then the editor's first screen.
    bool openEditor(std::chrono::milliseconds within = 10s) {
        send(
            "\x1b"
            "e");
        return waitFor("Current User Number : 1", within);
    }
    // Answer the board's character-set probe as a UTF-8 terminal does (no
    // second's wait for the answer that never comes).
    void answerProbe() { answersProbe_ = true; }
    // Row `row` (1-based) of the screen as the caller sees it.
    std::string row(int row) const {
        std::string s;
        for (auto &c : screen_.cell[row - 1]) s += c;
        return s;
    }
    const std::string &received() const { return received_; }

  protected:
    CallerScreen() { screen_.cp437 = true; }  // no answer to the cursor report: the board picks CP437
    // Bytes from the board.
    void take(const char *bytes, size_t size) {
        received_.append(bytes, size);
        const std::string text(bytes, size);
        screen_.feed(text);
        // A terminal that shows UTF-8 answers the board's probe at once.
        if (answersProbe_ && text.find("\x1b[6n") != std::string::npos) {
            screen_.cp437 = false;
            send("\x1b[1;2R");
        }
    }
    bool closed_ = false;

  private:
    Emulator screen_;
    std::string received_;
    size_t seen_ = 0;
    bool answersProbe_ = false;
};

}  // namespace boardtest
