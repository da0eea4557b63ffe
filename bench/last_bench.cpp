// board last with 1,000 calls kept against board who asking one board that
// serves 4 nodes, in the same run: each a run of the program, as a sysop's
// shell makes it. Ratio of the medians.
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "board/door/call_log.h"
#include "board/store/demo_users.h"
#include "tests/support/scratch.h"

// Times two commands of the board program, run in turn as child processes. The call log is filled
// first, then a server is started on the same user file, and the timing begins only once that
// server has printed its first line. Both commands find their data through the path of the user
// file, which is all that ties the log, the server and the timed runs together.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Takes its own copy, so the sort leaves the caller's order alone. With an even count it gives the
// upper of the middle two: of 20 times, the eleventh.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One run of the board program with `args`, its output thrown away: its milliseconds.
double timedRun(std::vector<std::string> args) {
    // posix_spawn takes the program's path separately, so the list still needs a name in first
    // place. The pointers below are taken after this insert, which may move the strings.
    args.insert(args.begin(), "board");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, BOARD_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) return 0;
    waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void LastAgainstWho(benchmark::State &state) {
    boardtest::Scratch scratch;
    const std::string users = scratch.path("users.dat");
    boardtest::writeFile(users, board::makeDemoUsers(41, 1024));
    board::CallLog calls(users);
    // Each call is begun and ended at once with made-up times, a minute apart and five minutes
    // long, so the log is complete before the server starts.
    for (int i = 0; i < board::CallLog::kMostCalls; ++i) {
        board::CallRow r;
        r.began = 1800000000 + i * 60;
        r.ended = r.began + 300;
        r.node = i % 4 + 1;
        r.line = "telnet";
        r.how = "logged-off";
        r.address = "192.0.2." + std::to_string(i % 250);
        r.name = "Caller " + std::to_string(i);
        calls.end(calls.begin(r), "logged-off", r.ended);
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t board = fork();
    if (board == 0) {
        dup2(fds[1], 1);
        // Port 0 lets the system pick a free one, so a board already running on this machine is
        // not in the way.
        execl(BOARD_PROGRAM, "board", "serve", "--telnet", "127.0.0.1:0", "--nodes", "4", "--users", users.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(fds[1]);
    // Waits for the server's first line. The parent has closed its own write end, so a server that
    // dies early ends the loop too, with end of file.
    for (char c; ::read(fds[0], &c, 1) == 1 && c != '\n';) {}
    ::close(fds[0]);
    std::vector<double> last, who;
    for (auto _ : state)
        for (int round = 0; round < 20; ++round) {
            // The two commands take turns, so a slow spell of the machine falls on both and hardly
            // moves the ratio.
            last.push_back(timedRun({"last", "--users", users, "-n", "1000"}));
            who.push_back(timedRun({"who", "--users", users}));
        }
    ::kill(board, SIGTERM);
    // Waits until the server is gone, so it no longer uses the scratch folder when that is
    // destroyed at the end of the function.
    waitpid(board, nullptr, 0);
    state.counters["last_1000_p50_ms"] = median(last);
    state.counters["who_p50_ms"] = median(who);
    state.counters["last_vs_who"] = median(last) / median(who);
}
BENCHMARK(LastAgainstWho)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
