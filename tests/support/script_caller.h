// A scripted caller for driving the host without a terminal.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "board/terminal/caller.h"

namespace boardtest {

// A caller whose keys are a script: each byte, or kPause for a gap longer
// than an ESC waits. When the script ends the caller hangs up.
class ScriptCaller : public board::Caller {
  public:
    static constexpr int kPause = -1;
    ScriptCaller &type(const std::string &bytes) {
        for (unsigned char c : bytes) script.push_back(c);
        return *this;
    }
    ScriptCaller &pause() {
        script.push_back(kPause);
        return *this;
    }
    // A status line (the sysop began watching), waking the wait there.
    ScriptCaller &status(const std::string &line) {
        script.push_back(kNotice);
        statusLines.push_back(line);
        return *this;
    }
    int readByte(int timeoutMs) override {
        while (!script.empty() && script.front() == kPause) {
            script.pop_front();
            if (timeoutMs >= 0) return -1;
        }
        if (!script.empty() && script.front() == kNotice) {
            script.pop_front();
            statusWaiting.push_back(statusLines.front());
            statusLines.pop_front();
            return kNotice;
        }
        if (script.empty()) {
            if (timeoutMs >= 0) return -1;
            throw board::CallerGone("script ended");
        }
        if (beforeByte) beforeByte(consumed);
        int b = script.front();
        script.pop_front();
        ++consumed;
        if (typingDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(typingDelayMs));
        return b;
    }
    void write(std::string_view bytes) override { sent.append(bytes); }
    bool hungUp() override { return gone; }
    std::vector<std::string> takeStatus() override { return std::exchange(statusWaiting, {}); }

    std::deque<int> script;
    std::deque<std::string> statusLines;  // each comes with its kNotice in the script
    std::vector<std::string> statusWaiting;
    std::string sent;
    int typingDelayMs = 0;  // a person's pace between keys
    bool gone = false;  // the line has dropped (seen by long waits)
    // Called before each byte is taken, with the count taken so far: lets a
    // test act as another board between two keys.
    std::function<void(size_t)> beforeByte;
    size_t consumed = 0;
};

}  // namespace boardtest
