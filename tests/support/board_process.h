// The real board program listening on loopback for telnet callers, with
// users to call as: for the telnet board's and the login guard's tests.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "board/store/demo_users.h"
#include "record/user_record.h"
#include "tests/support/scratch.h"

namespace boardtest {

// Users "Caller 1" ... "Caller N" (user 2 on), password "demo", at the given levels.
inline std::string callers(int count, uint16_t level) {
    std::string bytes = board::makeDemoUsers(count + 1, 1024);
    for (int i = 1; i <= count; ++i) {
        UserRecord r = recordFromBytes(recordOf(bytes, i));
        setText(r, field::name, ("Caller " + std::to_string(i)).c_str());
        setText(r, field::alias, ("Alias" + std::to_string(i)).c_str());
        writeField(r, field::level, level);
        writeField(r, field::settings, settingsBit::ansi);
        std::memcpy(&bytes[static_cast<size_t>(i) * 1024], r.bytes, 1024);
    }
    return bytes;
}

// Changes record `index` of the user file in place, as another board would.
inline void changeRecord(const std::string &path, int index, const std::function<void(UserRecord &)> &change) {
    std::string bytes = readFile(path);
    UserRecord r = recordFromBytes(recordOf(bytes, index));
    change(r);
    std::memcpy(&bytes[static_cast<size_t>(index) * 1024], r.bytes, 1024);
    writeFile(path, bytes);
}

// The board listening on a free loopback port.
struct Board {
    Scratch scratch;
    std::string users = scratch.path("users.dat");
    pid_t pid = -1;
    int port = 0;
    int output = -1;
    // On a user file of `bytes` in a scratch folder, or on `at` as it is.
    // The board program `program` (the build's unless given).
    explicit Board(const std::string &bytes, const std::string &options = "", const std::string &at = "",
                   const std::string &program = BOARD_PROGRAM, const std::string &listen = "127.0.0.1:0",
                   const std::string &command = "telnet --listen") {
        if (!at.empty()) users = at;
        if (at.empty()) writeFile(users, bytes);
        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        pid = fork();
        if (pid == 0) {
            dup2(pipeFds[1], 1);
            ::close(pipeFds[0]);
            std::string line = "exec " + program + " " + command + " '" + listen + "' --users " + users + " " +
                options + " 2>" + scratch.path("err");
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        ::close(pipeFds[1]);
        std::string line;
        char c;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
        // Kept open: the board goes on to say more (its host key), and a
        // closed pipe would end it then.
        output = pipeFds[0];
        size_t colon = line.rfind(':');
        if (colon != std::string::npos) port = std::atoi(line.c_str() + colon + 1);
        EXPECT_GT(port, 0) << line << readFile(scratch.path("err"));
    }
    // SIGTERM; the listener's exit status.
    int stop() {
        if (pid <= 0) return -1;
        ::kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        ::close(output);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Board() { stop(); }
    std::string log() { return readFile(scratch.path("board.log")); }
    // Waits until board who says no caller is on: every node told the
    // listener it is free (a node logs "caller gone" a moment before).
    bool noCallerOn(std::chrono::milliseconds within = std::chrono::seconds(20)) {
        const std::string said = scratch.path("who.out");
        const std::string who = std::string(BOARD_PROGRAM) + " who --users " + users + " >" + said + " 2>&1";
        for (const auto until = std::chrono::steady_clock::now() + within;;) {
            if (std::system(who.c_str()) == 0 && readFile(said) == "No caller is on.\n") return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Waits until the log holds `text` at least `times` times (a ceiling, not a duration).
    bool logHas(const std::string &text, int times = 1, std::chrono::milliseconds within = std::chrono::seconds(20)) {
        for (const auto until = std::chrono::steady_clock::now() + within;;) {
            const std::string now = log();
            int seen = 0;
            for (size_t at = now.find(text); at != std::string::npos; at = now.find(text, at + text.size())) ++seen;
            if (seen >= times) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

}  // namespace boardtest
