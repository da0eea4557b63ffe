// Callers served at once by the telnet board, each with the editor on screen
// and one key a second: the delay from a key to the screen showing its
// change (median and 99th percentile) and the memory of a node, at 1, 8, 64
// and 250 callers.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "board/store/demo_users.h"
#include "record/user_record.h"
#include "tests/scratch.h"
#include "tests/telnet_client.h"

namespace {

using boardtest::Client;
using namespace std::chrono_literals;

// Resident memory of the listener's nodes, in kilobytes each.
double kilobytesPerNode(pid_t listener) {
    // The kernel lists the direct children of the listener's main thread here, as process ids
    // parted by blanks.
    std::ifstream children("/proc/" + std::to_string(listener) + "/task/" + std::to_string(listener) + "/children");
    double total = 0;
    int nodes = 0;
    for (pid_t pid; children >> pid;) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) {
                // Skips the six characters of "VmRSS:"; atof passes over the padding and stops at
                // the unit. A process that has already gone yields no line and is not counted.
                total += std::atof(line.c_str() + 6);
                ++nodes;
            }
    }
    return nodes ? total / nodes : 0;
}

// Builds a user file with one account for each caller, starts the board as a child process on it,
// then runs one client thread for each caller. The threads share the delays and counters, which
// are read only after all of them are joined.
void CallersAtOnce(benchmark::State &state) {
    const int callers = static_cast<int>(state.range(0));
    constexpr int kKeys = 5;
    boardtest::Scratch scratch;
    std::string users = scratch.path("users.dat");
    // One record more than there are callers: record 0 stays as made, and caller i takes record i,
    // at byte i * 1024.
    std::string bytes = board::makeDemoUsers(callers + 1, 1024);
    for (int i = 1; i <= callers; ++i) {
        UserRecord r{};
        std::memcpy(r.bytes, &bytes[static_cast<size_t>(i) * 1024], 1024);
        setText(r, field::name, ("Caller " + std::to_string(i)).c_str());
        writeField(r, field::level, uint16_t{255});
        writeField(r, field::settings, settingsBit::ansi);
        std::memcpy(&bytes[static_cast<size_t>(i) * 1024], r.bytes, 1024);
    }
    boardtest::writeFile(users, bytes);
    int fds[2];
    // The board's standard output comes back through this pipe, since its first line tells which
    // port it got.
    if (pipe(fds) != 0) return;
    pid_t listener = fork();
    if (listener == 0) {
        dup2(fds[1], 1);
        execl(BOARD_PROGRAM, "board", "telnet", "--listen", "127.0.0.1:0", "--users", users.c_str(), "--nodes",
              std::to_string(callers).c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit leaves without flushing the stdio buffers copied
        // from the parent or running its exit handlers.
        _exit(127);
    }
    ::close(fds[1]);
    std::string line;
    // One byte at a time up to the newline. The parent has closed its write end, so a child that
    // dies early ends the loop instead of blocking it.
    for (char c; ::read(fds[0], &c, 1) == 1 && c != '\n';) line += c;
    // Port 0 in the listen address lets the system choose, so the number is taken after the last
    // colon: a line ending in ":40123" gives 40123.
    const int port = std::atoi(line.c_str() + line.rfind(':') + 1);

    std::mutex lock;
    std::vector<double> delays;
    std::atomic<int> ready{0}, failed{0};
    double perNode = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int i = 0; i < callers; ++i)
            threads.emplace_back([&, i] {
                Client c(port);
                if (!c.logIn("Caller " + std::to_string(i + 1), "demo", 30s)) return void(++failed);
                // Two literals, because a hex escape takes in every hex digit that follows and "e"
                // is one.
                c.send(
                    "\x1b"
                    "e");
                if (!c.waitFor("Current User Number : 1", 30s)) return void(++failed);
                ++ready;
                while (ready < callers) std::this_thread::sleep_for(10ms);
                for (int k = 0; k < kKeys; ++k) {
                    // Staggers the callers so their keys do not all land together: caller 0 waits
                    // 1000 ms, caller 5 waits 1185 ms and caller 6 waits 1022 ms.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + (i * 37) % 200));
                    const bool forward = k % 2 == 0;
                    // The closing blank keeps "2" from matching 20 or 21.
                    const std::string want = std::string("Current User Number : ") + (forward ? "2" : "1") + " ";
                    auto sent = std::chrono::steady_clock::now();
                    c.send(forward ? "]" : "[");
                    // Ends when the row shows the wanted number, when pump returns false or after
                    // 10 seconds; the time is recorded in each case.
                    while (c.row(20).rfind(want, 0) != 0 && c.pump(20ms)) {
                        if (std::chrono::steady_clock::now() - sent > 10s) break;
                    }
                    double ms =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
                    std::lock_guard<std::mutex> hold(lock);
                    delays.push_back(ms);
                }
                // Only caller 0 writes perNode, so it needs no lock, and it measures before
                // sending its own quit keys.
                if (i == 0) perNode = kilobytesPerNode(listener);
                c.send("q");
                c.waitFor("I'm back!", 10s);
                c.send("g");
                c.waitClosed(10s);
            });
        for (std::thread &t : threads) t.join();
    }
    ::kill(listener, SIGTERM);
    waitpid(listener, nullptr, 0);
    std::sort(delays.begin(), delays.end());
    // Takes the sorted delay at q times the count, cut to a whole index and capped at the last: 40
    // delays give index 20 for the median and 39 for the 99th percentile. With no delays it gives
    // 0.
    auto at = [&](double q) {
        return delays.empty() ? 0 : delays[std::min(delays.size() - 1, size_t(q * delays.size()))];
    };
    state.counters["callers"] = callers;
    state.counters["failed"] = failed.load();
    state.counters["keys"] = static_cast<double>(delays.size());
    state.counters["delay_p50_ms"] = at(0.5);
    state.counters["delay_p99_ms"] = at(0.99);
    state.counters["kb_per_node"] = perNode;
}
// Wall time is reported because the work happens in other threads and processes, which the main
// thread's CPU time would leave out.
BENCHMARK(CallersAtOnce)->Arg(1)->Arg(8)->Arg(64)->Arg(250)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
