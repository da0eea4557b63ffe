// The user commands over a full file (32,767 users): a filtered list and a
// whole export, each as a ratio to one sequential read of the same file,
// measured in the same run (the best of several tries of each).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstring>
#include <random>
#include <sstream>

#include "bench/bench_support.h"
#include "board/commands/commands.h"
#include "board/store/demo_users.h"
#include "board/commands/file_output.h"
#include "record/user_record.h"
#include "tests/support/scratch.h"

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

// A file of `count` users with distinct names (random syllables: a
// consonant and a vowel, now and then a consonant after; two words of two
// or three) and phones of their own.
std::string distinctUsers(int count) {
    std::string bytes = board::makeDemoUsers(count, 1024);
    std::mt19937 dice(26);
    const char *consonants = "bcdfghjklmnprstvwz", *vowels = "aeiou";
    for (int i = 0; i < count; ++i) {
        std::string name;
        for (int w = 0; w < 2; ++w) {
            if (w) name += ' ';
            for (int k = 0, n = 2 + static_cast<int>(dice() % 2); k < n; ++k) {
                name += consonants[dice() % 18];
                name += vowels[dice() % 5];
                if (dice() % 3 == 0) name += consonants[dice() % 18];
            }
        }
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        UserRecord r{};
        std::memcpy(r.bytes, &bytes[static_cast<size_t>(i) * 1024], 1024);
        setText(r, field::name, name.substr(0, 35).c_str());
        setText(r, field::alias, "");
        setText(r, field::voicePhone, ("555-" + std::to_string(100000 + i)).c_str());
        setText(r, field::dataPhone, "");
        writeField(r, field::settings, settingsBit::ansi);
        std::memcpy(&bytes[static_cast<size_t>(i) * 1024], r.bytes, 1024);
    }
    return bytes;
}

// dupes against one filtered list of the same file, same run, best of each:
// near-linear growth is the goal (4x the users, at most 5x the time).
void DupesAgainstList(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    boardtest::Scratch scratch;
    const std::string users = scratch.path("users.dat");
    boardtest::writeFile(users, distinctUsers(count));
    auto best = [&](std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"--users", users});
        double fastest = 1e18;
        for (int k = 0; k < 3; ++k) {
            std::ostringstream out, err;
            const auto start = std::chrono::steady_clock::now();
            board::runCommand("users", args, out, err);
            fastest = std::min(
                fastest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        return fastest;
    };
    double dupes = 0, list = 0;
    for (auto _ : state) {
        dupes = best({"dupes"});
        list = best({"list", "--where", "level>=50 and city=Lyon"});
    }
    state.counters["users"] = count;
    state.counters["dupes_ms"] = dupes;
    state.counters["list_ms"] = list;
    state.counters["dupes_vs_list"] = dupes / list;
}
BENCHMARK(DupesAgainstList)->Arg(4000)->Arg(16000)->Arg(32767)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
