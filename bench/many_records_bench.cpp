// Work on many records at once against a database doing the same, in the
// same run on the same data and the same filesystem: the sqlite3 command
// line over the users loaded from the same CSV. Each command is run as a
// program, three times; the best and the median time of each are reported,
// with their ratios to sqlite3's (and undo's to the set it takes back, and
// a set over 32,767 users to one over 4,000).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/journal/journal.h"
#include "board/store/demo_users.h"
#include "board/store/user_store.h"
#include "record/user_record.h"
#include "tests/support/scratch.h"

namespace {

// Runs `argv` with its output thrown away; its time in milliseconds, or a
// negative time when it failed.
double timed(const std::vector<std::string> &argv) {
    const auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -ms;
}

struct Times {
    double best = 1e18, median = 0;
};

// Three runs of `prepare` (untimed) then the command `argvOf(run)`, on
// settled files: a fresh copy's dirty pages would go to the disk with the
// first sync the command makes, and be timed as its own.
template <typename Prepare, typename Argv>
Times three(Argv argvOf, Prepare prepare) {
    std::vector<double> all;
    for (int k = 0; k < 3; ++k) {
        prepare();
        ::sync();
        const std::vector<std::string> argv = argvOf(k);
        const double ms = timed(argv);
        if (ms < 0) throw std::runtime_error("failed: " + argv[0] + " " + argv[1]);
        all.push_back(ms);
    }
    std::sort(all.begin(), all.end());
    return {all.front(), all[1]};
}

template <typename Prepare>
Times three(const std::vector<std::string> &argv, Prepare prepare) {
    return three([&](int) { return argv; }, prepare);
}

void report(benchmark::State &state, const std::string &name, const Times &ours, const Times &theirs) {
    state.counters[name + "_best_ms"] = ours.best;
    state.counters[name + "_median_ms"] = ours.median;
    state.counters[name + "_reference_best_ms"] = theirs.best;
    state.counters[name + "_vs_reference_best"] = ours.best / theirs.best;
    state.counters[name + "_vs_reference_median"] = ours.median / theirs.median;
}

struct Board {
    boardtest::Scratch scratch;
    std::string users = scratch.path("users.dat"), csv = scratch.path("users.csv"), db = scratch.path("users.db");
    explicit Board(int count) {
        boardtest::writeFile(users, board::makeDemoUsers(count, 1024));
        // The same users for both: the board's export, loaded into sqlite3.
        if (timed({"sh", "-c",
                   std::string(BOARD_PROGRAM) + " users export --users " + users + " --format csv --with-secrets > " +
                       csv}) < 0 ||
            timed({"sqlite3", db, ".mode csv", ".import " + csv + " users"}) < 0)
            throw std::runtime_error("cannot make the data");
    }
    void reset(int count) {
        boardtest::writeFile(users, board::makeDemoUsers(count, 1024));
        ::unlink((users + ".journal").c_str());
    }
};

void ManyRecordsAgainstSqlite(benchmark::State &state) {
    constexpr int kUsers = 32767;
    for (auto _ : state) {
        Board b(kUsers);
        const std::vector<std::string> set = {BOARD_PROGRAM, "users",   "set",     "--users",
                                              b.users,       "--where", "user>=1", "timesCalled+=1"};
        const Times sets = three(set, [&] { b.reset(kUsers); });
        const Times updates = three({"sqlite3", b.db, "UPDATE users SET timesCalled=timesCalled+1"}, [] {});
        report(state, "set_all", sets, updates);

        // The set's operation taken back whole (the set made anew before each).
        const Times undos = three({BOARD_PROGRAM, "undo", "--users", b.users, "--operation", "1"}, [&] {
            b.reset(kUsers);
            timed(set);
        });
        state.counters["undo_all_best_ms"] = undos.best;
        state.counters["undo_vs_set_best"] = undos.best / sets.best;
        state.counters["undo_vs_set_median"] = undos.median / sets.median;

        // New users into an empty file, from the CSV without its user numbers.
        const std::string rows = b.scratch.path("new.csv"), empty = b.scratch.path("empty.dat");
        timed({"sh", "-c", "cut -d, -f2- " + b.csv + " > " + rows});
        const Times imports =
            three({BOARD_PROGRAM, "users", "import", "--users", empty, rows, "--allow-same-names"}, [&] {
                boardtest::writeFile(empty, "");
                ::unlink((empty + ".journal").c_str());
            });
        const std::string fresh = b.scratch.path("fresh.db");
        const Times loads =
            three({"sqlite3", fresh, ".mode csv", ".import " + rows + " users"}, [&] { ::unlink(fresh.c_str()); });
        report(state, "import_all", imports, loads);
        // The journal of the last import against the records it added.
        state.counters["import_journal_vs_records"] =
            static_cast<double>(boardtest::readFile(empty + ".journal").size()) /
            static_cast<double>(boardtest::readFile(empty).size());

        // One user, every sync of the store path kept, against one row of a
        // database that syncs each commit too.
        timed({"sqlite3", b.db, "PRAGMA journal_mode=WAL"});
        b.reset(kUsers);
        // A new value each run: a store that changes nothing writes nothing.
        const Times one = three(
            [&](int k) {
                return std::vector<std::string>{BOARD_PROGRAM, "users",   "set",    "--users",
                                                b.users,       "--where", "user=1", "city=Oslo" + std::to_string(k)};
            },
            [] {});
        const Times row = three(
            [&](int k) {
                return std::vector<std::string>{
                    "sqlite3", b.db,
                    "PRAGMA synchronous=FULL; UPDATE users SET city='Oslo" + std::to_string(k) + "' WHERE rowid=1"};
            },
            [] {});
        report(state, "set_one", one, row);

        // Eight processes at once, each storing 500 single users on records
        // of its own, every store synced; against eight sqlite3 processes,
        // each 500 one-row UPDATEs, a transaction each (WAL, synchronous=FULL).
        constexpr int kProcesses = 8, kEach = 500;
        b.reset(kUsers);
        ::sync();
        const auto storesBegan = std::chrono::steady_clock::now();
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p)
            if (pid_t child = fork(); child == 0) {
                board::UserFile file(b.users, 1024);
                board::Journal journal(b.users + ".journal");
                board::UserStore store(file, journal, nullptr, board::Actor{"bench", p + 1});
                int stored = 0;
                for (int k = 0; k < kEach; ++k) {
                    const int index = p * kEach + k;
                    UserRecord base{}, mine{};
                    if (!store.load(index, base.bytes)) _exit(1);
                    mine = base;
                    setText(mine, field::city, ("Process " + std::to_string(p)).c_str());
                    stored += store.update(index, base.bytes, mine.bytes).status == board::StoreStatus::Written;
                }
                _exit(stored == kEach ? 0 : 1);
            } else {
                children.push_back(child);
            }
        bool allStored = true;
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            allStored = allStored && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        const double storesMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - storesBegan).count();
        if (!allStored) throw std::runtime_error("a store failed");
        std::vector<std::string> scripts;
        for (int p = 0; p < kProcesses; ++p) {
            std::string sql = "PRAGMA busy_timeout=30000;\nPRAGMA synchronous=FULL;\n";
            for (int k = 0; k < kEach; ++k)
                sql += "UPDATE users SET city='Process " + std::to_string(p) + "-" + std::to_string(k) +
                    "' WHERE rowid=" + std::to_string(p * kEach + k + 1) + ";\n";
            scripts.push_back(b.scratch.path("process-" + std::to_string(p) + ".sql"));
            boardtest::writeFile(scripts.back(), sql);
        }
        ::sync();
        const auto updatesBegan = std::chrono::steady_clock::now();
        children.clear();
        for (int p = 0; p < kProcesses; ++p)
            if (pid_t child = fork(); child == 0) {
                const int in = ::open(scripts[static_cast<size_t>(p)].c_str(), O_RDONLY);
                const int null = ::open("/dev/null", O_WRONLY);
                dup2(in, 0);
                dup2(null, 1);
                execlp("sqlite3", "sqlite3", "-bail", b.db.c_str(), static_cast<char *>(nullptr));
                _exit(127);
            } else {
                children.push_back(child);
            }
        for (pid_t child : children) {
            int status = 0;
            waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("sqlite3 failed");
        }
        const double updatesMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - updatesBegan).count();
        state.counters["eight_processes_stores_per_s"] = kProcesses * kEach * 1000.0 / storesMs;
        state.counters["eight_processes_reference_per_s"] = kProcesses * kEach * 1000.0 / updatesMs;
        state.counters["eight_processes_vs_reference"] = updatesMs / storesMs;

        // From 4,000 users to 32,767: what the set costs as the file grows.
        Board small(4000);
        const Times smallSets =
            three({BOARD_PROGRAM, "users", "set", "--users", small.users, "--where", "user>=1", "timesCalled+=1"},
                  [&] { small.reset(4000); });
        state.counters["set_4000_best_ms"] = smallSets.best;
        state.counters["set_32767_vs_4000_best"] = sets.best / smallSets.best;
        state.counters["set_32767_vs_4000_median"] = sets.median / smallSets.median;
        const std::string smallRows = small.scratch.path("new.csv"), smallEmpty = small.scratch.path("empty.dat");
        timed({"sh", "-c", "cut -d, -f2- " + small.csv + " > " + smallRows});
        const Times smallImports =
            three({BOARD_PROGRAM, "users", "import", "--users", smallEmpty, smallRows, "--allow-same-names"}, [&] {
                boardtest::writeFile(smallEmpty, "");
                ::unlink((smallEmpty + ".journal").c_str());
            });
        state.counters["import_32766_vs_3999_best"] = imports.best / smallImports.best;
    }
}
BENCHMARK(ManyRecordsAgainstSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
