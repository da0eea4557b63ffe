// A journal of years: 1,000,000 entries (about 30 changes of every user of a
// full file), against one sequential read of it in the same run: undo of one
// id, found by position, and the journal of one user, streamed; each run as
// the board program itself, its time and its peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "bench/bench_support.h"
#include "board/store/demo_users.h"
#include "board/journal/journal.h"
#include "record/user_record.h"
#include "tests/support/scratch.h"

namespace {

constexpr int kUsers = 32767, kRounds = 31;  // 1,015,777 entries

struct Years {
    boardtest::Scratch scratch;
    std::string users = scratch.path("users.dat"), journal = users + ".journal";
    Years() {
        std::string bytes = board::makeDemoUsers(kUsers, 1024);
        std::string lines;
        uint64_t id = 1;
        FILE *out = fopen(journal.c_str(), "w");
        for (int round = 0; round < kRounds; ++round)
            for (int u = 0; u < kUsers; ++u) {
                unsigned char *r = reinterpret_cast<unsigned char *>(&bytes[static_cast<size_t>(u) * 1024]);
                board::JournalEntry e;
                e.id = id++;
                e.time = 1700000000 + static_cast<int64_t>(id);
                e.pid = 1;
                e.kind = "store";
                e.index = u;
                e.who = "command line";
                std::string before(reinterpret_cast<char *>(r) + field::city.offset, field::city.size);
                std::string city = "Round " + std::to_string(round) + " city";
                std::memset(r + field::city.offset, 0, field::city.size);
                std::memcpy(r + field::city.offset, city.data(), city.size());
                e.changes.push_back({static_cast<uint32_t>(field::city.offset), before,
                                     std::string(reinterpret_cast<char *>(r) + field::city.offset, field::city.size)});
                const std::string line = board::journalLine(e);
                fwrite(line.data(), 1, line.size(), out);
            }
        fclose(out);
        boardtest::writeFile(users, bytes);
    }
};

struct Run {
    double ms;
    long peakKb;
};
Run board(const std::vector<std::string> &args) {
    const auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        std::vector<char *> argv{const_cast<char *>(BOARD_PROGRAM)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execv(BOARD_PROGRAM, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            usage.ru_maxrss};
}

void UndoOneIdAndOneUsersJournal(benchmark::State &state) {
    Years y;
    double read = 1e18, undo = 1e18, record = 1e18;
    long undoKb = 0, recordKb = 0;
    uint64_t id = static_cast<uint64_t>(kUsers) * (kRounds - 1) + 1;  // the last round: what the file holds
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            read = std::min(read, benchsupport::readOnceMs(y.journal));
            Run u = board({"undo", "--users", y.users, std::to_string(id++)});
            undo = std::min(undo, u.ms);
            undoKb = std::max(undoKb, u.peakKb);
            Run r = board({"journal", "--users", y.users, "--record", std::to_string(500 + k)});
            record = std::min(record, r.ms);
            recordKb = std::max(recordKb, r.peakKb);
        }
    }
    state.counters["read_ms"] = read;
    state.counters["undo_ms"] = undo;
    state.counters["undo_peak_mb"] = static_cast<double>(undoKb) / 1024;
    state.counters["record_ms"] = record;
    state.counters["record_vs_read"] = record / read;
    state.counters["record_peak_mb"] = static_cast<double>(recordKb) / 1024;
}
BENCHMARK(UndoOneIdAndOneUsersJournal)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
