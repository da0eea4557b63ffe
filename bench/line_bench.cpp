// Bytes on the caller's line per key, for two fixed scripts in both
// character sets: paging (] through 20 records, the screens opened and
// left) and editing (fields typed and stored). Against the least possible
// (each changed cell in its encoded bytes plus a 4-byte move per run of
// changed cells) and against the bytes the plug-in printed.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

namespace {

struct Script {
    const char *name;
    std::string keys;
    int count;
};

const Script kScripts[] = {
    {"paging", std::string(20, ']') + "\x06q\x07q\x14q" + std::string(5, '[') + "q", 32},
    {"editing",
     "cBergen\rsZH\rl77\ro"
     "Acme Modems\rtA new comment here\r"
     "]cTromso\r"
     "q",
     63},
};

void BytesPerKey(benchmark::State &state) {
    const Script &script = kScripts[state.range(0)];
    const board::Charset charset = state.range(1) ? board::Charset::Cp437 : board::Charset::Utf8;
    double printed = 0, sent = 0, least = 0;
    for (auto _ : state) {
        benchsupport::ScratchBoard b(40, charset);
        b.run("q");  // the first screen: the same for every script
        uint64_t p0 = b.host->bytesPrinted(), s0 = b.host->bytesSent(), l0 = b.host->leastBytes();
        b.run(script.keys);
        printed = static_cast<double>(b.host->bytesPrinted() - p0);
        sent = static_cast<double>(b.host->bytesSent() - s0);
        least = static_cast<double>(b.host->leastBytes() - l0);
    }
    state.SetLabel(std::string(script.name) + (state.range(1) ? " cp437" : " utf8"));
    state.counters["sent_per_key"] = sent / script.count;
    state.counters["least_per_key"] = least / script.count;
    state.counters["sent_vs_least"] = sent / least;
    state.counters["sent_vs_printed"] = sent / printed;
}
BENCHMARK(BytesPerKey)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
