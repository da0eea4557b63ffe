// The board under network callers, telnet and SSH in the same run: one
// telnet caller's connect to "Name:" (the client answering the
// character-set probe, as a UTF-8 terminal does) and one SSH caller's to
// the prompt (key exchange and password included); a burst of telnet
// callers at once, all to reach "Name:" and none lost, with the kernel's
// count of listen-queue overflows before and after; and callers of either
// line served at once, each with the editor on screen and one key a second,
// the delay from a key to the screen showing its change (median and 99th
// percentile) and the memory of a node. The benchmark never waits for ever:
// a caller that fails is counted and reported.
//
// Run as root it first moves into a network namespace of its own, so the
// overflow counter counts only the board.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "board/door/second_factor.h"
#include "board/store/demo_users.h"
#include "record/user_record.h"
#include "tests/support/ssh_client.h"
#include "tests/support/scratch.h"
#include "tests/support/telnet_client.h"
#include "tests/support/web_client.h"

namespace {

using boardtest::CallerScreen;
using boardtest::Client;
using boardtest::SshClient;
using boardtest::WebClient;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool ownNetwork = false;

// The board under test: this build's, or another's named by BOARD_UNDER_TEST
// (a previous main's, built beside, for a comparison in one run).
const char *boardProgram() {
    const char *other = std::getenv("BOARD_UNDER_TEST");
    return other && *other ? other : BOARD_PROGRAM;
}

// A network namespace of the benchmark's own, its loopback up.
void isolate() {
    if (unshare(CLONE_NEWNET) != 0) return;
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    if (s >= 0 && ioctl(s, SIOCGIFFLAGS, &lo) == 0) {
        lo.ifr_flags |= IFF_UP;
        ownNetwork = ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    }
    if (s >= 0) ::close(s);
}

// TcpExt ListenOverflows, as nstat shows it.
long listenOverflows() {
    std::ifstream in("/proc/net/netstat");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        for (std::string name, value; n >> name && v >> value;)
            if (name == "ListenOverflows") return std::stol(value);
    }
    return -1;
}

// Resident memory of the listener's nodes, in kilobytes each.
double kilobytesPerNode(pid_t listener) {
    std::ifstream children("/proc/" + std::to_string(listener) + "/task/" + std::to_string(listener) + "/children");
    double total = 0;
    int nodes = 0;
    for (pid_t pid; children >> pid;) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) {
                total += std::atof(line.c_str() + 6);
                ++nodes;
            }
    }
    return nodes ? total / nodes : 0;
}

// The board listening on a free port, on a file of `callers` sysops.
struct Listening {
    boardtest::Scratch scratch;
    std::string users = scratch.path("users.dat");
    pid_t pid = -1;
    int port = 0, sshPort = 0, webPort = 0;  // the telnet line's, the SSH line's, the web line's
    explicit Listening(int callers) {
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
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 2);
            // Hundreds of logins at once from one address are a gateway's:
            // trusted, or the guard would hold them at ten in progress.
            execl(boardProgram(), "board", "serve", "--telnet", "127.0.0.1:0", "--ssh", "127.0.0.1:0", "--web",
                  "127.0.0.1:0", "--users", users.c_str(), "--nodes", std::to_string(std::max(callers, 4)).c_str(),
                  "--trust", "127.0.0.1", static_cast<char *>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        // "telnet 127.0.0.1:P", "ssh 127.0.0.1:Q", "web http://127.0.0.1:R/".
        for (int *line : {&port, &sshPort, &webPort}) {
            std::string text;
            for (char c; ::read(fds[0], &c, 1) == 1 && c != '\n';) text += c;
            *line = std::atoi(text.c_str() + text.rfind(':') + 1);
        }
        ::close(fds[0]);
    }
    ~Listening() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

double at(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// 200 connections one after another, each timed from its start until
// `reached` (a fresh caller) says it got where it should; `name` the counters'.
// 200 connects, the i-th as user "Caller i+1" where a login is timed: the
// guard paces one name's logins (one answered every 2 s), so one user 200
// times would time the pacing.
void TimeConnects(benchmark::State &state, const std::string &name,
                  const std::function<bool(const Listening &, int i)> &reached, int users = 4) {
    Listening board(users);
    std::vector<double> delays;
    int failed = 0;
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            const auto start = Clock::now();
            if (!reached(board, i)) {
                ++failed;
                continue;
            }
            delays.push_back(msSince(start));
        }
    }
    state.counters["failed"] = failed;
    state.counters[name + "_p50_ms"] = at(delays, 0.5);
    state.counters[name + "_p99_ms"] = at(delays, 0.99);
}

void ConnectToName(benchmark::State &state) {
    TimeConnects(state, "name", [](const Listening &board, int) {
        Client c(board.port);
        c.answerProbe();
        return c.waitFor("Name: ", 5s);
    });
}
BENCHMARK(ConnectToName)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// An SSH caller from the connection to the prompt: the key exchange, the
// password, the channel, the probe and the login's own work.
void SshConnectToPrompt(benchmark::State &state) {
    TimeConnects(
        state, "prompt",
        [](const Listening &board, int i) {
            SshClient c(board.sshPort, "Caller " + std::to_string(i + 1), "demo");
            c.answerProbe();
            return c.connected() && c.waitFor("to log off:", 5s);
        },
        200);
}
BENCHMARK(SshConnectToPrompt)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BurstToName(benchmark::State &state) {
    const int callers = static_cast<int>(state.range(0));
    Listening board(callers);
    const long overflowsBefore = listenOverflows();
    std::atomic<int> reached{0}, lost{0};
    std::vector<double> delays(static_cast<size_t>(callers), 0);
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::atomic<bool> go{false};
        for (int i = 0; i < callers; ++i)
            threads.emplace_back([&, i] {
                while (!go) std::this_thread::yield();
                const auto start = Clock::now();
                Client c(board.port);
                c.answerProbe();
                if (c.connected() && c.waitFor("Name: ", 2s)) {
                    delays[static_cast<size_t>(i)] = msSince(start);
                    ++reached;
                } else {
                    ++lost;
                }
            });
        go = true;
        for (std::thread &t : threads) t.join();
    }
    state.counters["callers"] = callers;
    state.counters["reached_within_2s"] = reached.load();
    state.counters["lost"] = lost.load();
    state.counters["slowest_ms"] = at(delays, 1.0);
    state.counters["listen_overflows"] = static_cast<double>(listenOverflows() - overflowsBefore);
    state.counters["own_netns"] = ownNetwork;
}
BENCHMARK(BurstToName)->Arg(250)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Callers on one kind of line (range 1: 0 telnet, 1 SSH, 2 a browser's
// WebSocket), all at once.
void CallersAtOnce(benchmark::State &state) {
    const int callers = static_cast<int>(state.range(0));
    const bool ssh = state.range(1) == 1, web = state.range(1) == 2;
    constexpr int kKeys = 5;
    Listening board(callers);
    std::mutex lock;
    std::vector<double> delays;
    std::atomic<int> ready{0}, failed{0};
    double perNode = 0;
    // A caller logged in, at the prompt.
    auto call = [&](int i) -> std::unique_ptr<CallerScreen> {
        const std::string name = "Caller " + std::to_string(i + 1);
        if (web) {
            auto c = std::make_unique<WebClient>(board.webPort);
            if (!c->connected() || !c->logIn(name, "demo", 30s)) return nullptr;
            return c;
        }
        if (ssh) {
            auto c = std::make_unique<SshClient>(board.sshPort, name, "demo");
            c->answerProbe();
            if (!c->connected() || !c->waitFor("to log off:", 30s)) return nullptr;
            return c;
        }
        auto c = std::make_unique<Client>(board.port);
        c->answerProbe();
        if (!c->logIn(name, "demo", 30s)) return nullptr;
        return c;
    };
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int i = 0; i < callers; ++i)
            threads.emplace_back([&, i] {
                std::unique_ptr<CallerScreen> c = call(i);
                const bool ok = c && c->openEditor(30s);
                // The barrier counts the callers that failed too: nobody waits for them.
                ok ? ++ready : ++failed;
                const auto waitFrom = Clock::now();
                while (ready + failed < callers && Clock::now() - waitFrom < 60s) std::this_thread::sleep_for(10ms);
                if (!ok) return;
                for (int k = 0; k < kKeys; ++k) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + (i * 37) % 200));
                    const bool forward = k % 2 == 0;
                    const std::string want = std::string("Current User Number : ") + (forward ? "2" : "1") + " ";
                    auto sent = Clock::now();
                    c->send(forward ? "]" : "[");
                    bool shown = false;
                    while (!(shown = c->row(20).rfind(want, 0) == 0) && c->pump(20ms) && Clock::now() - sent < 10s) {}
                    if (!shown) {
                        ++failed;
                        return;
                    }
                    std::lock_guard<std::mutex> hold(lock);
                    delays.push_back(msSince(sent));
                }
                if (i == 0) perNode = kilobytesPerNode(board.pid);
                c->send("q");
                c->waitFor("I'm back!", 10s);
                c->send("g");
                c->waitClosed(10s);
            });
        for (std::thread &t : threads) t.join();
    }
    state.SetLabel(web ? "web" : ssh ? "ssh" : "telnet");
    state.counters["callers"] = callers;
    state.counters["failed"] = failed.load();
    state.counters["keys"] = static_cast<double>(delays.size());
    state.counters["delay_p50_ms"] = at(delays, 0.5);
    state.counters["delay_p99_ms"] = at(delays, 0.99);
    state.counters["kb_per_node"] = perNode;
}
BENCHMARK(CallersAtOnce)
    ->ArgsProduct({{1, 8, 64, 250, 500}, {0}})
    ->ArgsProduct({{1, 8, 64, 250}, {1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// board who with `callers` telnet callers at the prompt, against one
// board users list of the same file in the same run (both a whole process,
// started as a sysop starts them).
void WhoWithCallersOn(benchmark::State &state) {
    const int callers = static_cast<int>(state.range(0));
    Listening board(callers);
    std::vector<std::unique_ptr<Client>> on;
    std::vector<std::thread> threads;
    std::mutex lock;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            auto c = std::make_unique<Client>(board.port);
            c->answerProbe();
            if (!c->logIn("Caller " + std::to_string(i + 1), "demo", 60s)) return;
            std::lock_guard<std::mutex> hold(lock);
            on.push_back(std::move(c));
        });
    for (std::thread &t : threads) t.join();
    auto timed = [&](const std::string &words) {
        std::vector<double> runs;
        for (int k = 0; k < 15; ++k) {
            const auto started = Clock::now();
            if (std::system(
                    (std::string(BOARD_PROGRAM) + " " + words + " --users " + board.users + " >/dev/null").c_str()) !=
                0)
                state.SkipWithError(("board " + words + " failed").c_str());
            runs.push_back(msSince(started));
        }
        return at(runs, 0.5);
    };
    double who = 0, list = 0;
    for (auto _ : state) {
        who = timed("who");
        list = timed("users list");
    }
    state.counters["callers_on"] = static_cast<double>(on.size());
    state.counters["who_ms"] = who;
    state.counters["users_list_ms"] = list;
    state.counters["who_per_list"] = list > 0 ? who / list : 0;
}
// Telnet logins one after another, to the prompt, on one board: users with
// a second factor (the code typed after the password) and users without,
// taken in turns so both see the same machine; each user once, since a
// code is taken once. The medians of each, and their ratio: as the caller
// waits for it (the code's prompt is one more round trip), and as the
// board's node spends CPU on it.
// The processes under `pid`, children first.
std::vector<pid_t> descendants(pid_t pid) {
    std::vector<pid_t> all;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; in >> child;) {
        all.push_back(child);
        for (pid_t below : descendants(child)) all.push_back(below);
    }
    return all;
}

// Microseconds process `pid` has run on a CPU so far.
double cpuMicroseconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns / 1000;
}

void LoginWithCode(benchmark::State &state) {
    constexpr int kPairs = 150;
    Listening board(2 * kPairs);
    std::vector<std::string> secrets(2 * kPairs);
    for (int i = 1; i <= 2 * kPairs; i += 2) {
        // "Caller i + 1" is record i + 1: user number i + 2.
        const std::string to = board.scratch.path("enrolled-" + std::to_string(i));
        const std::string line = std::string(BOARD_PROGRAM) + " totp --users " + board.users + " enroll " +
            std::to_string(i + 2) + " --to " + to + " >/dev/null";
        if (std::system(line.c_str()) != 0) state.SkipWithError("cannot enroll");
        const std::string text = boardtest::readFile(to);
        const size_t at = text.find("secret=") + 7;
        secrets[static_cast<size_t>(i)] = text.substr(at, text.find('&', at) - at);
        // Live with a first code, the step before's: the login's own is new.
        const std::string confirm = std::string(BOARD_PROGRAM) + " totp --users " + board.users + " confirm " +
            std::to_string(i + 2) + " " +
            board::totpCode(secrets[static_cast<size_t>(i)], board::totpStep(std::time(nullptr)) - 1) + " >/dev/null";
        if (std::system(confirm.c_str()) != 0) state.SkipWithError("cannot confirm");
    }
    std::vector<double> with, without, cpuWith, cpuWithout;
    for (auto _ : state) {
        for (int i = 0; i < 2 * kPairs; ++i) {
            const bool code = !secrets[static_cast<size_t>(i)].empty();
            const std::vector<pid_t> before = descendants(board.pid);
            const auto started = Clock::now();
            Client c(board.port);
            c.answerProbe();
            if (!c.waitFor("Name: ", 10s)) state.SkipWithError("no Name:");
            c.send("Caller " + std::to_string(i + 1) + "\r\n");
            c.waitFor("Password: ", 10s);
            c.send("demo\r\n");
            if (code) {
                c.waitFor("Code: ", 10s);
                c.send(board::totpCode(secrets[static_cast<size_t>(i)], board::totpStep(std::time(nullptr))) + "\r\n");
            }
            if (!c.waitFor("to log off:", 10s)) state.SkipWithError("not logged in");
            (code ? with : without).push_back(msSince(started));
            // What the board's node spent on the CPU from its fork to the
            // prompt: the login's cost to the board, without the network's.
            for (pid_t p : descendants(board.pid))
                if (std::find(before.begin(), before.end(), p) == before.end())
                    (code ? cpuWith : cpuWithout).push_back(cpuMicroseconds(p));
        }
    }
    state.counters["login_ms_p50"] = at(without, 0.5);
    state.counters["with_code_ms_p50"] = at(with, 0.5);
    state.counters["with_per_without"] = at(with, 0.5) / std::max(at(without, 0.5), 0.001);
    state.counters["node_cpu_us_p50"] = at(cpuWithout, 0.5);
    state.counters["node_cpu_with_code_us_p50"] = at(cpuWith, 0.5);
    state.counters["node_cpu_with_per_without"] = at(cpuWith, 0.5) / std::max(at(cpuWithout, 0.5), 0.001);
}
BENCHMARK(LoginWithCode)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(WhoWithCallersOn)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    isolate();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
