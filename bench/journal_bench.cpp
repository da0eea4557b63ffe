// A journal of years: 1,000,000 entries (about 30 changes of every user of a
// full file), against one sequential read of it in the same run: undo of one
// id, found by position, and the journal of one user, streamed; each run as
// the board program itself, its time and its peak resident memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "board/store/demo_users.h"
#include "board/base/local_stamp.h"
#include "board/journal/journal.h"
#include "board/store/user_store.h"
#include "board/store/whole_copy.h"
#include "record/user_record.h"
#include "tests/support/scratch.h"

namespace {

// Times the board program on generated files, each benchmark on a Years of its own because the
// runs change what they work on. Years writes a user file and a journal that agree: the file holds
// what the journal's last round stored. The program then runs as a child through board(), which
// gives back wall time and peak memory, and the best time of three runs goes into the counters.
// The backup benchmark also opens the same files in this process, with eight writer threads that a
// shared atomic phase steers from storing alone to storing beside a backup to stopping.
constexpr int kUsers = 32767, kRounds = 31;  // 1,015,777 entries

// Entries go round by round through all users, so those of one user lie 32,767 apart: user index u
// in round r has id r * 32767 + u + 1. The scratch folder is declared first because both paths are
// made from it, and it is destroyed last.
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
                // Points into the file image itself, so each round edits the record the round
                // before left, and the final image needs no replay of the journal.
                unsigned char *r = reinterpret_cast<unsigned char *>(&bytes[static_cast<size_t>(u) * 1024]);
                board::JournalEntry e;
                e.id = id++;
                // The id has already moved on here, so entry 1 gets the time 1700000002; after
                // that there is one entry a second.
                e.time = 1700000000 + static_cast<int64_t>(id);
                e.pid = 1;
                e.kind = "store";
                e.index = u;
                e.who = "command line";
                // Taken before the field is overwritten: in round 1 this is the "Round 0 city" of
                // the same user, which keeps the chain of old and new values unbroken.
                std::string before(reinterpret_cast<char *>(r) + field::city.offset, field::city.size);
                std::string city = "Round " + std::to_string(round) + " city";
                // Zeroed over its full size first, or the tail of a longer earlier city would stay
                // behind the new text. The text has to fit the field, since the copy has no bound
                // of its own; the longest is "Round 30 city", 13 bytes.
                std::memset(r + field::city.offset, 0, field::city.size);
                std::memcpy(r + field::city.offset, city.data(), city.size());
                e.changes.push_back({static_cast<uint32_t>(field::city.offset), before,
                                     std::string(reinterpret_cast<char *>(r) + field::city.offset, field::city.size)});
                const std::string line = board::journalLine(e);
                fwrite(line.data(), 1, line.size(), out);
            }
        fclose(out);
        // Written only after the last round, so every user's city here is the new value of that
        // user's last entry.
        boardtest::writeFile(users, bytes);
        // Settled before anything is timed: the pages just written would
        // otherwise go to the disk while the first runs read them.
        ::sync();
    }
};

struct Run {
    double ms;
    long peakKb;
};
// Runs the program with `args` and waits for its end, so the time covers the fork, the program's
// start and its whole work.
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
        // Reached only if execv fails. _exit keeps the child from running the benchmark's exit
        // handlers or writing out buffers copied from the parent.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child; getrusage for children would give the largest of
    // all those waited for so far. Linux counts ru_maxrss in kilobytes.
    wait4(child, &status, 0, &usage);
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            usage.ru_maxrss};
}

void UndoOneIdAndOneUsersJournal(benchmark::State &state) {
    Years y;
    double read = 1e18, undo = 1e18, record = 1e18;
    long undoKb = 0, recordKb = 0;
    // 32767 * 30 + 1 = 983,011, the last entry of user index 0. The three runs undo 983,011 to
    // 983,013, each a different user whose last stored city is still in the file.
    uint64_t id = static_cast<uint64_t>(kUsers) * (kRounds - 1) + 1;  // the last round: what the file holds
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            // Read anew in each round, beside the runs it is compared with, so that both meet the
            // same state of the machine and its file cache.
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
// One fixed iteration: left to choose a count, the library would call the function again with
// larger ones and build the whole journal each time.
BENCHMARK(UndoOneIdAndOneUsersJournal)->Iterations(1)->Unit(benchmark::kMillisecond);

// Cuts the seconds off, so the moment asked for can lie up to 59 seconds before `t`.
std::string minuteOf(int64_t t) { return board::localStamp(t, "%Y-%m-%d %H:%M"); }

// The users as they were half the journal ago and at its start (nearly every
// entry taken back), against the journal of one user over the same journal.
void AsOfAgainstOneUsersJournal(benchmark::State &state) {
    Years y;
    // `first` is the time of entry 1 and `last` one second past the final entry, so their
    // midpoint, 1700507890, has half the entries on either side.
    const int64_t first = 1700000000 + 2, last = first + static_cast<int64_t>(kUsers) * kRounds;
    double record = 1e18, half = 1e18, start = 1e18, exportStart = 1e18;
    long startKb = 0;
    for (auto _ : state)
        for (int k = 0; k < 3; ++k) {
            record = std::min(record, board({"journal", "--users", y.users, "--record", std::to_string(500 + k)}).ms);
            half = std::min(half, board({"journal", "--users", y.users, "--as-of", minuteOf((first + last) / 2)}).ms);
            // The 120 seconds make up for what minuteOf cuts off, so the minute never falls before
            // the first entry. Only about the first hundred entries come before it, which leaves
            // over a million to take back.
            Run r = board({"journal", "--users", y.users, "--as-of", minuteOf(first + 120)});
            start = std::min(start, r.ms);
            startKb = std::max(startKb, r.peakKb);
            exportStart = std::min(
                exportStart,
                board({"users", "export", "--format", "csv", "--users", y.users, "--as-of", minuteOf(first + 120)}).ms);
        }
    state.counters["record_ms"] = record;
    state.counters["as_of_half_ms"] = half;
    state.counters["as_of_half_vs_record"] = half / record;
    state.counters["as_of_start_ms"] = start;
    state.counters["as_of_start_vs_record"] = start / record;
    state.counters["as_of_start_peak_mb"] = static_cast<double>(startKb) / 1024;
    state.counters["export_as_of_start_vs_record"] = exportStart / record;
}
BENCHMARK(AsOfAgainstOneUsersJournal)->Iterations(1)->Unit(benchmark::kMillisecond);

// Eight writers storing all along, the longest any store took: for a while
// alone, then while board backup copies the file and the journal, three
// times. A store waits for the backup only in its two held instants.
void BackupBesideEightWriters(benchmark::State &state) {
    Years y;
    std::atomic<int> phase{0};  // 0 alone, 1 beside a backup, 2 stop
    std::atomic<long> stores{0};
    std::atomic<long> longest[2] = {0, 0};  // microseconds
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w)
        writers.emplace_back([&, w] {
            // Each writer opens the file and the journal for itself, so the threads share no store
            // object, only the files and the atomic counters.
            board::UserFile file(y.users, 1024);
            board::Journal journal(y.journal);
            board::UserStore store(file, journal, nullptr, board::Actor{"writer", w + 1});
            std::mt19937 random(static_cast<unsigned>(w));
            for (long n = 0; phase != 2; ++n) {
                UserRecord base{}, mine{};
                const int index = static_cast<int>(random() % kUsers);
                const int now = phase;
                // The clock starts before the load, so a wait while reading counts towards the
                // store's time as well.
                const auto began = std::chrono::steady_clock::now();
                if (!store.load(index, base.bytes)) continue;
                mine = base;
                // The running number makes each text of a writer new, so a store does not find its
                // own earlier value already there.
                setText(mine, field::city, ("w" + std::to_string(w) + "-" + std::to_string(n)).c_str());
                store.update(index, base.bytes, mine.bytes);
                const long us = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began)
                        .count());
                // A store that began in one phase and ended in another is left out, as it belongs
                // to neither. The exchange raises the maximum without a lock: when another writer
                // got in first, `seen` is reloaded and the loop goes on only while this time is
                // still the longer.
                if (now == phase)
                    for (long seen = longest[now]; us > seen && !longest[now].compare_exchange_weak(seen, us);) {}
                ++stores;
            }
        });
    double backup = 1e18;
    long held = 0, readAgain = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        // Read before the phase changes, so that stores made beside the backup are not counted as
        // made alone.
        const long alone = stores;
        phase = 1;
        for (int k = 0; k < 3; ++k) {
            const std::string dir = y.scratch.path("backup-" + std::to_string(k));
            backup = std::min(backup, board({"backup", "--users", y.users, "--to", dir}).ms);
            // The copy itself in this process, for how long it holds the writers.
            board::UserFile file(y.users, 1024);
            board::Journal journal(y.journal);
            const std::string to = y.scratch.path("copy-" + std::to_string(k));
            const int out = ::open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const board::WholeCopy copy = board::copyWhole(file, journal, out);
            ::close(out);
            held = std::max(held, static_cast<long>(copy.held.count()));
            readAgain = std::max(readAgain, static_cast<long>(copy.readAgain));
        }
        // Ends the writers for good, so this benchmark works only with its single iteration.
        phase = 2;
        state.counters["stores_alone"] = static_cast<double>(alone);
    }
    // The joins come before the maxima are read, so no store is still under way; a thread
    // destroyed unjoined would end the program.
    for (std::thread &t : writers) t.join();
    state.counters["backup_ms"] = backup;
    // The held time is kept in microseconds, so 1,500 is reported as 1.5 ms.
    state.counters["longest_held_instant_ms"] = static_cast<double>(held) / 1000;
    state.counters["most_records_read_again"] = static_cast<double>(readAgain);
    state.counters["longest_store_alone_ms"] = static_cast<double>(longest[0]) / 1000;
    state.counters["longest_store_beside_backup_ms"] = static_cast<double>(longest[1]) / 1000;
    state.counters["beside_vs_alone"] = static_cast<double>(longest[1]) / static_cast<double>(longest[0]);
}
BENCHMARK(BackupBesideEightWriters)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
