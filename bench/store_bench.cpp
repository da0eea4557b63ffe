// A store through the one store path (lock, read, merge, journal, write,
// audit line) with the disk syncs left out, beside the merge alone: the
// merge's share of a store. And a store that changes nothing: no write.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "bench/bench_support.h"
#include "board/base/file_io.h"
#include "board/store/record_merge.h"
#include "record/user_record.h"

namespace {

// Each round adds one to timesCalled on top of the bytes stored last, so the store has one field
// to merge and write. The merge is then run again by itself on the same two images and timed
// separately.
void StoreOneChangedField(benchmark::State &state) {
    benchsupport::ScratchBoard b(64);
    board::FileIo saved = board::fileIo();
    board::fileIo().fdatasync = [](int) { return 0; };  // sync excluded
    UserRecord base{}, mine{};
    b.store->load(5, base.bytes);
    uint32_t calls = 0;
    double mergeNs = 0, storeNs = 0;
    for (auto _ : state) {
        mine = base;
        writeField(mine, field::timesCalled, ++calls);
        auto start = std::chrono::steady_clock::now();
        b.store->update(5, base.bytes, mine.bytes);
        auto stored = std::chrono::steady_clock::now();
        // base also serves as the current image, since nothing else writes record 5 between
        // rounds.
        board::MergeResult m = board::mergeRecord(base.bytes, mine.bytes, base.bytes, 1024);
        auto regions = board::changedRegions(base.bytes, m.merged.data(), 1024);
        for (const auto &r : regions)
            benchmark::DoNotOptimize(
                board::describeChange(r.field, r.offset, base.bytes + r.offset, m.merged.data() + r.offset, r.size));
        auto merged = std::chrono::steady_clock::now();
        storeNs += std::chrono::duration<double, std::nano>(stored - start).count();
        mergeNs += std::chrono::duration<double, std::nano>(merged - stored).count();
        // The next round must start from what was just stored, or its base would no longer match
        // the file.
        base = mine;
    }
    // A ratio of totals over all rounds: 2 ms of merging beside 40 ms of storing gives 0.05.
    state.counters["merge_share_of_store"] = mergeNs / storeNs;
    board::fileIo() = saved;
}
BENCHMARK(StoreOneChangedField)->Iterations(2000);

void StoreThatChangesNothing(benchmark::State &state) {
    benchsupport::ScratchBoard b(64);
    // Static because the lambda below must convert to a plain function pointer and so cannot
    // capture a local; it is zeroed on each run of the function.
    static int writes;
    writes = 0;
    board::FileIo saved = board::fileIo();
    board::fileIo().pwrite = [](int fd, const void *p, size_t n, off_t at) {
        ++writes;
        return ::pwrite(fd, p, n, at);
    };
    UserRecord base{};
    b.store->load(5, base.bytes);
    for (auto _ : state) benchmark::DoNotOptimize(b.store->update(5, base.bytes, base.bytes));
    state.counters["writes"] = writes;
    board::fileIo() = saved;
}
BENCHMARK(StoreThatChangesNothing)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
