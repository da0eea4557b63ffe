// Bytes on the caller's line per key, for a fixed script: paging with ]
// through 20 records, a field edit, opening and leaving each other screen.
// Three figures: what the plug-in printed, what the writer sent, and the
// least possible (the cells that changed).
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

namespace {

struct Script {
    std::string keys;
    int count;
};

Script fixedScript() {
    std::string keys;
    int count = 0;
    for (int i = 0; i < 20; ++i, ++count) keys += "]";
    keys += "cBergen\r";           // C, six letters, Enter
    count += 8;
    keys += "\x06q\x07q\x14q";    // Ctrl-F Q, Ctrl-G Q, Ctrl-T Q
    count += 6;
    keys += "q";
    count += 1;
    return {keys, count};
}

void BytesPerKey(benchmark::State &state) {
    Script script = fixedScript();
    double printed = 0, sent = 0, cells = 0;
    for (auto _ : state) {
        benchsupport::ScratchBoard b(40);
        b.run(script.keys);
        printed = static_cast<double>(b.host->bytesPrinted());
        sent = static_cast<double>(b.host->bytesSent());
        cells = static_cast<double>(b.host->cellsChanged());
    }
    double keys = script.count;
    state.counters["keys"] = keys;
    state.counters["printed_per_key"] = printed / keys;
    state.counters["sent_per_key"] = sent / keys;
    state.counters["cells_changed_per_key"] = cells / keys;
    state.counters["sent_vs_printed"] = sent / printed;
    state.counters["sent_vs_cells"] = sent / cells;
}
BENCHMARK(BytesPerKey)->Iterations(3)->Unit(benchmark::kMillisecond);

// Paging alone: a record differs from its neighbour in a few fields only.
void BytesPerPageKey(benchmark::State &state) {
    double sent = 0, cells = 0, printed = 0;
    for (auto _ : state) {
        benchsupport::ScratchBoard b(40);
        b.run("q");
        uint64_t startSent = b.host->bytesSent(), startCells = b.host->cellsChanged(), startPrinted = b.host->bytesPrinted();
        b.run(std::string(20, ']') + "q");
        sent = static_cast<double>(b.host->bytesSent() - startSent);
        cells = static_cast<double>(b.host->cellsChanged() - startCells);
        printed = static_cast<double>(b.host->bytesPrinted() - startPrinted);
    }
    state.counters["printed_per_key"] = printed / 21;
    state.counters["sent_per_key"] = sent / 21;
    state.counters["cells_changed_per_key"] = cells / 21;
}
BENCHMARK(BytesPerPageKey)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
