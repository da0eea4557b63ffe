// A board on a scratch user file, driven by a scripted caller.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "board/store/demo_users.h"
#include "board/plugin_host/host.h"
#include "tests/support/scratch.h"
#include "tests/support/script_caller.h"

namespace benchsupport {

// One sequential read of a whole file, in milliseconds: what the benchmarks
// measure their work against.
inline double readOnceMs(const std::string &path) {
    auto start = std::chrono::steady_clock::now();
    int fd = ::open(path.c_str(), O_RDONLY);
    char chunk[1 << 16];
    size_t total = 0;
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) total += static_cast<size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The best time of some work over a benchmark's iterations, beside the
// best of one read of the same file in the same run, and their ratio.
class AgainstRead {
  public:
    AgainstRead(std::string name, std::string file) : name_(std::move(name)), file_(std::move(file)) {}
    template <class Work>
    void time(Work work) {
        auto start = std::chrono::steady_clock::now();
        work();
        bestMs_ = std::min(bestMs_,
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // Reads the file a few times, outside the timed part of the iteration.
    void readFile(benchmark::State &state) {
        state.PauseTiming();
        for (int i = 0; i < 3; ++i) readMs_ = std::min(readMs_, readOnceMs(file_));
        state.ResumeTiming();
    }
    double bestMs() const { return bestMs_; }
    void report(benchmark::State &state) const {
        state.counters[name_ + "_ms"] = bestMs_;
        state.counters["read_once_ms"] = readMs_;
        state.counters[name_ + "_vs_read"] = bestMs_ / readMs_;
    }

  private:
    std::string name_, file_;
    double bestMs_ = 1e9, readMs_ = 1e9;
};

struct ScratchBoard {
    boardtest::Scratch scratch;  // first, so that it goes last
    std::string users = scratch.path("users.dat");
    boardtest::ScriptCaller caller;
    std::unique_ptr<board::UserFile> file;
    std::unique_ptr<board::EventLog> log;
    std::unique_ptr<board::Journal> journal;
    std::unique_ptr<board::UserStore> store;
    std::unique_ptr<board::Host> host;

    explicit ScratchBoard(int records, board::Charset charset = board::Charset::Utf8) {
        boardtest::writeFile(users, board::makeDemoUsers(records, 1024));
        file = std::make_unique<board::UserFile>(users, 1024);
        log = std::make_unique<board::EventLog>(scratch.path("board.log"));
        journal = std::make_unique<board::Journal>(users + ".journal");
        store = std::make_unique<board::UserStore>(*file, *journal, log.get(), board::Actor{"Sam Sysop", 0});
        board::HostSettings settings;
        settings.pluginFolder = PLUGIN_DIR;
        settings.messagesPath = scratch.path("messages.txt");
        settings.charset = charset;
        host = std::make_unique<board::Host>(settings, caller, *store, *log);
    }
    void run(const std::string &keys) {
        caller.type(keys);
        try {
            host->runPlugin("RAVLO 1");
        } catch (const board::CallerGone &) {}
    }
};

}  // namespace benchsupport
