// The user commands over a full file (32,767 users): a filtered list and a
// whole export, each as a ratio to one sequential read of the same file,
// measured in the same run (the best of several tries of each).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "bench/bench_support.h"
#include "board/commands/commands.h"
#include "board/store/demo_users.h"
#include "board/commands/file_output.h"
#include "tests/scratch.h"

namespace {

constexpr int kRecords = 32767;

struct File {
    boardtest::Scratch scratch;
    std::string users = scratch.path("users.dat");
    File() { boardtest::writeFile(users, board::makeDemoUsers(kRecords, 1024)); }
};

using benchsupport::readOnceMs;

// `plainStream`: through a std::ofstream instead, which neither reserves
// blocks nor gathers writes: what the board's own stream saves, same run.
void Command(benchmark::State &state, std::vector<std::string> args, bool plainStream = false) {
    File f;
    args.insert(args.begin() + 1, {"--users", f.users});
    benchsupport::AgainstRead command("command", f.users);
    size_t bytes = 0;
    for (auto _ : state) {
        // Into a file through the stream the program puts over stdout, as
        // `> out` would: the real cost of the writes.
        int fd = ::open(f.scratch.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        {
            board::FileOutput file(fd);
            std::ofstream plain;
            if (plainStream) plain.open(f.scratch.path("out"), std::ios::binary | std::ios::trunc);
            std::ostream out(plainStream ? static_cast<std::streambuf *>(plain.rdbuf()) : &file);
            std::ostringstream err;
            command.time([&] {
                board::runCommand("users", args, out, err);
                out.flush();
            });
        }
        bytes = static_cast<size_t>(::lseek(fd, 0, SEEK_END));
        ::close(fd);
        command.readFile(state);
    }
    command.report(state);
    state.counters["output_bytes"] = static_cast<double>(bytes);
}

void ListWhere(benchmark::State &state) { Command(state, {"list", "--where", "level>=50 and city=Lyon"}); }
BENCHMARK(ListWhere)->Iterations(5)->Unit(benchmark::kMillisecond);

void ListWhereSorted(benchmark::State &state) {
    Command(state, {"list", "--where", "name~ann or lastDate>3650d", "--sort", "city,-level"});
}
BENCHMARK(ListWhereSorted)->Iterations(5)->Unit(benchmark::kMillisecond);

void ExportCsv(benchmark::State &state) { Command(state, {"export", "--format", "csv"}); }
BENCHMARK(ExportCsv)->Iterations(5)->Unit(benchmark::kMillisecond);

void ExportJson(benchmark::State &state) { Command(state, {"export", "--format", "json"}); }
BENCHMARK(ExportJson)->Iterations(5)->Unit(benchmark::kMillisecond);

void ExportJsonThroughAPlainStream(benchmark::State &state) { Command(state, {"export", "--format", "json"}, true); }
BENCHMARK(ExportJsonThroughAPlainStream)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
