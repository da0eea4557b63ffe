// The editor's search over 30,000 records: on the board (a real file, the
// real plug-in, the bytes it sends) beside reading the same file once, and
// in the test host, finding the last record.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench/bench_support.h"
#include "record/user_record.h"
#include "tests/support/test_host.h"

namespace {

constexpr int kRecords = 30000;

using benchsupport::readOnceMs;

// The whole command (Ctrl-U, the name, Enter; Enter at "No match found."; Q)
// over files of 1,000 to 32,767 records, beside one sequential read of the
// same file in the same run: the best of several tries of each.
void SearchForAMissingName(benchmark::State &state) {
    const int records = static_cast<int>(state.range(0));
    benchsupport::ScratchBoard b(records);
    benchsupport::AgainstRead search("search", b.users);
    for (auto _ : state) {
        uint64_t before = b.host->bytesSent();
        search.time([&] { b.run("\x15NOBODY AT ALL\r\rq"); });
        state.counters["bytes_sent"] = static_cast<double>(b.host->bytesSent() - before);
        search.readFile(state);
    }
    search.report(state);
    state.counters["ns_per_record"] = search.bestMs() * 1e6 / records;
}
BENCHMARK(SearchForAMissingName)
    ->Arg(1000)
    ->Arg(8000)
    ->Arg(30000)
    ->Arg(32767)
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

void ReadTheFileOnce(benchmark::State &state) {
    benchsupport::ScratchBoard b(kRecords);
    for (auto _ : state) benchmark::DoNotOptimize(readOnceMs(b.users));
}
BENCHMARK(ReadTheFileOnce)->Iterations(20)->Unit(benchmark::kMillisecond);

void ReadEveryRecordThroughTheStore(benchmark::State &state) {
    benchsupport::ScratchBoard b(kRecords);
    unsigned char record[1500];
    for (auto _ : state)
        for (int i = 0; i < kRecords; ++i) b.file->load(i, record);
}
BENCHMARK(ReadEveryRecordThroughTheStore)->Iterations(3)->Unit(benchmark::kMillisecond);

// What a search must pay before it compares anything: every record read
// under a shared lock, a block at a time as the host's read-ahead does,
// and copied into the plug-in's buffer, beside one plain read of the file.
void LockedBlocksCopiedARecordAtATime(benchmark::State &state) {
    benchsupport::ScratchBoard b(kRecords);
    const int block = static_cast<int>(state.range(0));
    std::vector<unsigned char> ahead(static_cast<size_t>(block) * 1024);
    unsigned char record[1024];
    benchsupport::AgainstRead floor("floor", b.users);
    for (auto _ : state) {
        floor.time([&] {
            for (int first = 0; first < kRecords; first += block) {
                int got = b.file->loadBlock(first, block, ahead.data());
                for (int k = 0; k < got; ++k) {
                    std::memcpy(record, ahead.data() + static_cast<size_t>(k) * 1024, sizeof record);
                    benchmark::DoNotOptimize(record);
                }
            }
        });
        floor.readFile(state);
    }
    floor.report(state);
}
BENCHMARK(LockedBlocksCopiedARecordAtATime)->Arg(64)->Arg(256)->Iterations(7)->Unit(benchmark::kMillisecond);

void TestHostSearchFindsTheLastRecord(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        testhost::TestHost host(kRecords);
        UserRecord last = host.record(kRecords - 1);
        setText(last, field::name, "Zora Lastrecord");
        host.putRecord(kRecords - 1, last);
        host.key(ctrl('U')).line("zora lastrecord").keys("q");
        state.ResumeTiming();
        host.run();
        state.counters["found_at"] = host.loads.back();
    }
}
BENCHMARK(TestHostSearchFindsTheLastRecord)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
