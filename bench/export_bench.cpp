// Whole-session export of 10^7 samples per channel, against a plain fwrite of the same bytes,
// already formatted, as the ceiling. Both run in one invocation, the export first (the ceiling
// writes the export's own file again). Files go to $KIVO_BENCH_DIR or the temporary folder.

#include "dataSaver.h"
#include "deviceState.h"
#include "sampleStream.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint64 c_samples = 10000000;
constexpr size_t c_block = 2048;
// OSR 128 in "HR", the fastest setting: the most rows per second of session.
constexpr double c_rate = 8192000.0 / ((3.0 * 128 + 2) * 2 * 1);

fs::path benchFolder() {
    const char* chosen = std::getenv("KIVO_BENCH_DIR");
    const fs::path folder =
        (chosen ? fs::path(chosen) : fs::temp_directory_path()) / "kivo_export_bench";
    fs::create_directories(folder);
    return folder;
}

// A session of realistic values (microamperes, volts around 3.3 V, some NaN) in the four
// global streams, with the default ten minutes in RAM: the older samples come from the spill
// files.
void fillSession(const fs::path& folder) {
    const std::array<SampleStream*, 4> streams = {&stream_current, &stream_voltage[0],
                                                  &stream_voltage[1], &stream_voltage[2]};
    std::vector<float> block(c_block);
    for (size_t k = 0; k < streams.size(); ++k) {
        SampleStream& stream = *streams[k];
        stream.start(folder / ("stream" + std::to_string(k) + ".bin"));
        stream.markRate(c_rate, 10);
        uint32 state = 12345u + static_cast<uint32>(k);
        for (uint64 first = 0; first < c_samples; first += c_block) {
            for (size_t i = 0; i < c_block; ++i) {
                state = state * 1664525u + 1013904223u;
                const float noise = static_cast<float>(state >> 8) / 16777216.0f;
                block[i] = k == 0 ? 1.5e-5f + 2e-6f * noise : 3.3f + 0.01f * noise;
                if ((first + i) % 100003 == 7) block[i] = std::nanf("");
            }
            block.resize(std::min<uint64>(c_block, c_samples - first));
            double firstTime = 0.0;
            double rate = 0.0;
            stream.append(block, firstTime, rate);
        }
    }
}

struct Session {
    fs::path folder = benchFolder();
    fs::path exported = folder / "export.csv";
    Session() { fillSession(folder); }
    ~Session() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Session& session() {
    static Session instance;
    return instance;
}

void setRates(benchmark::State& state, uint64 bytes) {
    state.counters["rows/s"] = benchmark::Counter(
        static_cast<double>(c_samples) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(bytes) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ExportSession(benchmark::State& state) {
    Session& s = session();
    for (auto _ : state) {
        dataSaver(s.exported);
        if (exportFailed) state.SkipWithError("export failed");
    }
    setRates(state, fs::file_size(s.exported));
}

// The ceiling: the same bytes, formatted beforehand, written with one fwrite.
void BM_FwriteCeiling(benchmark::State& state) {
    Session& s = session();
    std::string text;
    {
        std::ifstream in(s.exported, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (text.empty()) {
        state.SkipWithError("run BM_ExportSession first");
        return;
    }
    const fs::path copy = s.folder / "ceiling.csv";
    for (auto _ : state) {
        std::FILE* file = std::fopen(copy.c_str(), "wb");
        if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
            std::fclose(file) != 0)
            state.SkipWithError("write failed");
    }
    setRates(state, text.size());
    std::error_code ignored;
    fs::remove(copy, ignored);
}

} // namespace

BENCHMARK(BM_ExportSession)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FwriteCeiling)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
