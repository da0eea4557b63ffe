// The admin's JSON against the same work in one process, in the same run:
// a page of 50 users of a filter over 32,767 (the file read for each
// request) against the users room reading, filtering and writing those 50
// rows itself; a PATCH of one field against one store of it by the store
// path (and, to tell them apart, what a request costs that the admin
// answers before any session or file). Each request goes over a kept-alive connection of Beast's client,
// as a page's script makes them. Ratios of the medians (p50).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "board/base/event_log.h"
#include "board/journal/journal.h"
#include "board/store/demo_users.h"
#include "board/store/user_store.h"
#include "board/users/output_buffer.h"
#include "board/users/user_filter.h"
#include "board/users/user_rows.h"
#include "board/users/user_values.h"
#include "record/user_record.h"
#include "tests/support/scratch.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
constexpr int kUsers = 32767;
constexpr int kRounds = 60;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The board serving the admin on a free port, on a file of 32,767 users.
struct AdminBoard {
    boardtest::Scratch scratch;
    std::string users = scratch.path("users.dat");
    pid_t pid = -1;
    int port = 0;
    AdminBoard() {
        boardtest::writeFile(users, board::makeDemoUsers(kUsers, 1024));
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            execl(BOARD_PROGRAM, "board", "serve", "--admin", "127.0.0.1:0", "--users", users.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        std::string text;  // "admin http://127.0.0.1:P/"
        for (char c; ::read(fds[0], &c, 1) == 1 && c != '\n';) text += c;
        ::close(fds[0]);
        port = std::atoi(text.c_str() + text.rfind(':') + 1);
    }
    ~AdminBoard() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// A page's script: one kept-alive connection (made again when the board
// ends one), the session's cookie and anti-forgery token.
class Script {
  public:
    explicit Script(int port) : port_(port) {}
    http::response<http::string_body> ask(http::verb method, const std::string &target, const std::string &body = "") {
        for (int attempt = 0;; ++attempt) {
            if (!socket_.is_open())
                asio::connect(socket_, asio::ip::tcp::resolver(ioc_).resolve("127.0.0.1", std::to_string(port_)));
            http::request<http::string_body> request{method, target, 11};
            request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
            request.set(http::field::origin, "http://127.0.0.1:" + std::to_string(port_));
            if (!cookie_.empty()) request.set(http::field::cookie, cookie_);
            if (!token_.empty()) request.set("X-Board-Token", token_);
            request.keep_alive(true);
            request.body() = body;
            request.prepare_payload();
            beast::error_code ec;
            http::write(socket_, request, ec);
            http::response<http::string_body> response;
            if (!ec) http::read(socket_, buffer_, response, ec);
            if (!ec) {
                if (!response.keep_alive()) socket_.close();
                return response;
            }
            socket_.close();
            if (attempt > 0) throw std::runtime_error("the admin did not answer: " + ec.message());
        }
    }
    void logIn() {
        auto r = ask(http::verb::post, "/api/login", R"({"name": "Sam Sysop", "password": "demo"})");
        std::string cookie(r[http::field::set_cookie]);
        cookie_ = cookie.substr(0, cookie.find(';'));
        token_ = nlohmann::json::parse(r.body())["token"];
    }

  private:
    int port_;
    asio::io_context ioc_;
    asio::ip::tcp::socket socket_{ioc_};
    beast::flat_buffer buffer_;
    std::string cookie_, token_;
};

// The same page of users in this process: the file read, filtered, and
// the rows written as the admin writes them.
size_t pageInProcess(const std::string &users) {
    board::UserFile file(users, 1024, board::UserFile::Shape::Checked, board::UserFile::Access::ReadOnly);
    const board::UserFilter filter("level>=10");
    std::string error;
    const auto columns = board::withJsonLeads(board::columnsFor("", false, false, error));
    board::OutputBuffer out(nullptr, 65536);
    int matched = 0;
    file.scan([&](int i, const unsigned char *r) {
        if (!filter.matches(r, i)) return true;
        if (matched++ < 50) board::jsonRow(out, columns, r, i);
        return true;
    });
    return out.text().size() + static_cast<size_t>(matched);
}

void AdminUsersPage(benchmark::State &state) {
    AdminBoard b;
    Script script(b.port);
    script.logIn();
    std::vector<double> admin, local;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto t = Clock::now();
            auto r = script.ask(http::verb::get, "/api/users?where=level%3E%3D10&limit=50");
            admin.push_back(msSince(t));
            if (r.result_int() != 200) state.SkipWithError(("the admin answered " + r.body()).c_str());
            t = Clock::now();
            benchmark::DoNotOptimize(pageInProcess(b.users));
            local.push_back(msSince(t));
        }
    }
    state.counters["admin_p50_ms"] = median(admin);
    state.counters["in_process_p50_ms"] = median(local);
    state.counters["admin_vs_in_process"] = median(admin) / median(local);
}
BENCHMARK(AdminUsersPage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void AdminPatchOneField(benchmark::State &state) {
    AdminBoard b;
    Script script(b.port);
    script.logIn();
    board::UserFile file(b.users, 1024);
    board::EventLog log(b.scratch.path("bench.log"));
    board::Journal journal(b.users + ".journal");
    board::UserStore store(file, journal, &log, board::Actor{"bench", 0});
    std::vector<double> admin, local, trip;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // What HTTP itself costs here: a request answered before any
            // session or file is looked at.
            auto t0 = Clock::now();
            script.ask(http::verb::get, "/api/none");
            trip.push_back(msSince(t0));
            const std::string city = "City " + std::to_string(round);
            auto t = Clock::now();
            auto r = script.ask(http::verb::patch, "/api/users/5", R"({"fields": {"city": ")" + city + "\"}}");
            admin.push_back(msSince(t));
            if (r.result_int() != 200) state.SkipWithError(("the admin answered " + r.body()).c_str());
            UserRecord base{}, mine{};
            store.load(6, base.bytes);
            mine = base;
            setText(mine, field::city, city.c_str());
            t = Clock::now();
            benchmark::DoNotOptimize(store.update(6, base.bytes, mine.bytes));
            local.push_back(msSince(t));
        }
    }
    state.counters["admin_p50_ms"] = median(admin);
    state.counters["one_store_p50_ms"] = median(local);
    state.counters["admin_vs_one_store"] = median(admin) / median(local);
    state.counters["http_round_trip_p50_ms"] = median(trip);
}
BENCHMARK(AdminPatchOneField)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
