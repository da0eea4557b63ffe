// The real host in-process on a scratch user file, with a scripted caller:
// for tests of the host program that need plug-ins, the file and the log.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "board/store/demo_users.h"
#include "board/plugin_host/host.h"
#include "tests/support/emulator.h"
#include "tests/support/scratch.h"

namespace boardtest {

// Builds a user file of demo users in a scratch folder, opens the store and host on it, and lets a
// test run plug-in commands against the scripted caller. The constructor writes the file and calls
// open(), which creates the parts in the order they depend on each other; run() then feeds the
// script to the host. Afterwards the test reads the log, or the screen rebuilt from the bytes the
// caller received. Members are destroyed in reverse order, so the host goes first and the folder
// last.
struct HostRun {
    Scratch scratch;
    std::string users = scratch.path("users.dat");
    ScriptCaller caller;
    // Read only inside open(), so a change made after construction has no effect on the host
    // already built.
    board::Charset charset = board::Charset::Utf8;
    board::LockPolicy lockPolicy{std::chrono::milliseconds(100), std::chrono::milliseconds(400)};
    std::unique_ptr<board::UserFile> file;
    std::unique_ptr<board::EventLog> log;
    std::unique_ptr<board::Journal> journal;
    std::unique_ptr<board::UserStore> store;
    std::unique_ptr<board::Host> host;

    explicit HostRun(int count = 10, std::string folder = PLUGIN_DIR,
                     std::chrono::milliseconds flush = std::chrono::milliseconds(33)) {
        writeFile(users, board::makeDemoUsers(count, 1024));
        open(std::move(folder), flush);
    }
    void open(std::string folder, std::chrono::milliseconds flush) {
        file = std::make_unique<board::UserFile>(users, 1024);
        log = std::make_unique<board::EventLog>(scratch.path("board.log"));
        journal = std::make_unique<board::Journal>(users + ".journal", lockPolicy);
        store = std::make_unique<board::UserStore>(*file, *journal, log.get(), board::Actor{"Sam Sysop", 0});
        file->setLockPolicy(lockPolicy);
        board::HostSettings settings;
        settings.pluginFolder = std::move(folder);
        settings.messagesPath = scratch.path("messages.txt");
        settings.flushInterval = flush;
        settings.charset = charset;
        host = std::make_unique<board::Host>(settings, caller, *store, *log);
    }
    // Runs until the script is used up (the caller "hangs up") or the run ends.
    bool run(const std::string &text) {
        // A script that runs out makes the caller throw CallerGone, which counts as a normal end
        // here.
        try {
            return host->runPlugin(text);
        } catch (const board::CallerGone &) {
            return true;
        }
    }
    std::string logText() { return readFile(scratch.path("board.log")); }
    Emulator screenNow() {
        Emulator e;
        e.feed(caller.sent);
        return e;
    }
    std::string rowOf(int row) {
        Emulator e = screenNow();
        std::string s;
        for (int c = 0; c < 80; ++c) s += e.cell[row - 1][c];
        // Row numbers count from 1. On a blank row find_last_not_of gives npos, and npos + 1 wraps
        // to 0, so the result is empty.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
};

}  // namespace boardtest
