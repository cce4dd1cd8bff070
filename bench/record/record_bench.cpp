// Recorder throughput: the acquisition side feeds blocks of four channels as fast as it can,
// the writer thread formats and writes them; measured from start to the return of stop.

#include "recorder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Samples per channel in one call of feed. The benchmark's sample count is a multiple of it,
// 2097152 = 1024 * 2048, so the last block does not overshoot.
constexpr size_t c_block = 2048;

void BM_RecordRows(benchmark::State& state) {
    const size_t samples = static_cast<size_t>(state.range(0));
    const char* chosen = std::getenv("KIVO_BENCH_DIR");
    const fs::path file =
        (chosen ? fs::path(chosen) : fs::temp_directory_path()) / "kivo_record_bench.csv";
    std::vector<float> block(c_block);
    for (size_t i = 0; i < c_block; ++i)
        block[i] = 1.5e-5f + 1e-9f * static_cast<float>(i);
    Recorder recorder;
    const double rate = 10611.4;
    for (auto _ : state) {
        if (!recorder.start(file, "header\n")) {
            state.SkipWithError("start failed");
            break;
        }
        // The channels get the same values and the same start time; the second block starts at
        // 2048 / 10611.4, about 0.193 s.
        for (size_t first = 0; first < samples; first += c_block)
            for (uint32 s = 0; s < Recorder::c_channels; ++s)
                recorder.feed(s, block, static_cast<double>(first) / rate, rate);
        if (!recorder.stop()) state.SkipWithError("write failed");
    }
    // The size of one recording, multiplied by the iterations below, since each iteration feeds
    // the same samples to the same path.
    const double bytes = static_cast<double>(fs::file_size(file));
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(samples) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
    state.counters["MB/s"] =
        benchmark::Counter(bytes * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    std::error_code ignored;
    fs::remove(file, ignored);
}

} // namespace

// Real time, because the writer thread's work is not in the CPU time of the thread that runs the
// loop.
BENCHMARK(BM_RecordRows)->Arg(1 << 21)->Unit(benchmark::kMillisecond)->UseRealTime();
