// Whole-session export of 10^7 samples per channel, in one run: a plain fwrite of the same
// bytes, already formatted, as the ceiling; the rows formatted with snprintf as the baseline;
// the export on the export thread alone (workers:0) and with worker threads (workers:N, the
// last one the default for this machine). ceiling% and xSnprintf relate each to the first two.
// Each export runs on a thread of its own, as the export button starts it; peakMB is the most
// resident memory above the level before an export, keptMB what is still resident after the
// last one above the level before the first (run one variant per process for clean figures).
// Files go to $KIVO_BENCH_DIR or the temporary folder.

#include "dataSaver.h"
#include "deviceState.h"
#include "recorder.h"
#include "sampleStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint64 c_samples = 10000000;
constexpr size_t c_block = 2048;
constexpr uint64 c_chunk = 65536;
// OSR 128 in "HR", the fastest setting: the most rows per second of session.
constexpr double c_rate = 8192000.0 / ((3.0 * 128 + 2) * 2 * 1);

const std::array<SampleStream*, 4> c_streams = {&stream_current, &stream_voltage[0],
                                                &stream_voltage[1], &stream_voltage[2]};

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
    std::vector<float> block(c_block);
    for (size_t k = 0; k < c_streams.size(); ++k) {
        SampleStream& stream = *c_streams[k];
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

// The session, and its export on the export thread alone as the bytes every variant writes.
struct Session {
    fs::path folder = benchFolder();
    fs::path reference = folder / "reference.csv";
    fs::path exported = folder / "export.csv";
    uint64 bytes = 0;
    Session() {
        fillSession(folder);
        exportSession(reference, {c_chunk, 0});
        bytes = exportFailed ? 0 : fs::file_size(reference);
    }
    ~Session() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Session& session() {
    static Session instance;
    return instance;
}

// The best MB/s of the ceiling and of the snprintf baseline in this run, for the ratios.
double g_ceiling = 0.0;
double g_snprintf = 0.0;

// Runs `body` once per iteration, each writing the same file again as a user exporting to the
// same path would (emptying it waits for the last one's pages to reach the disk), and reports
// MB/s over all iterations with its ratios to the ceiling and the baseline. Returns that MB/s.
template <typename Body> double measure(benchmark::State& state, uint64 bytes, Body body) {
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) {
            state.SkipWithError("export failed");
            return 0.0;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double rate =
        static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6 / seconds;
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["MB/s"] = rate;
    if (g_ceiling > 0.0) state.counters["ceiling%"] = 100.0 * rate / g_ceiling;
    if (g_snprintf > 0.0) state.counters["xSnprintf"] = rate / g_snprintf;
    return rate;
}

bool sameSize(const fs::path& file, uint64 bytes) {
    std::error_code error;
    return fs::file_size(file, error) == bytes && !error;
}

// The ceiling: the export's bytes, formatted beforehand, written with one fwrite.
void BM_FwriteCeiling(benchmark::State& state) {
    Session& s = session();
    std::string text;
    {
        std::ifstream in(s.reference, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (text.empty() || text.size() != s.bytes) {
        state.SkipWithError("no reference export");
        return;
    }
    const double rate = measure(state, s.bytes, [&] {
        std::FILE* file = std::fopen(s.exported.c_str(), "wb");
        return file && std::fwrite(text.data(), 1, text.size(), file) == text.size() &&
               std::fclose(file) == 0;
    });
    g_ceiling = std::max(g_ceiling, rate);
}

// The cells as the C runtime's printf writes them.
void appendSnprintfCells(std::string& text, double time, float value, bool present, bool last) {
    char buffer[128];
    int length = 0;
    if (!present)
        length = std::snprintf(buffer, sizeof buffer, ",");
    else if (std::isnan(value))
        length = std::snprintf(buffer, sizeof buffer, "%.7f,", time);
    else
        length =
            std::snprintf(buffer, sizeof buffer, "%.7f,%.7g", time, static_cast<double>(value));
    text.append(buffer, static_cast<size_t>(length));
    text += last ? '\n' : ',';
}

// The baseline: the same reads, chunks and writes as the export on one thread, every cell
// formatted with snprintf.
bool exportWithSnprintf(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const std::string header = csvHeader("whole Session");
    bool saved = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    std::array<uint64, 4> sizes{};
    for (size_t k = 0; k < 4; ++k)
        sizes[k] = c_streams[k]->size();
    const uint64 rows = *std::max_element(sizes.begin(), sizes.end());
    std::array<std::vector<float>, 4> values;
    std::array<std::vector<double>, 4> times;
    std::string text;
    for (uint64 first = 0; saved && first < rows; first += c_chunk) {
        for (size_t k = 0; k < 4; ++k) {
            values[k].clear();
            times[k].clear();
            if (first < sizes[k])
                saved = c_streams[k]->read(first, std::min(sizes[k] - first, c_chunk), values[k],
                                           times[k]) &&
                        saved;
        }
        text.clear();
        for (uint64 r = 0; r < std::min(rows - first, c_chunk); ++r)
            for (size_t k = 0; k < 4; ++k) {
                const bool present = r < values[k].size();
                appendSnprintfCells(text, present ? times[k][r] : 0.0,
                                    present ? values[k][r] : 0.0f, present, k == 3);
            }
        saved = saved && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    }
    return std::fclose(file) == 0 && saved;
}

void BM_SnprintfBaseline(benchmark::State& state) {
    Session& s = session();
    const double rate = measure(state, s.bytes, [&] {
        return exportWithSnprintf(s.exported) && sameSize(s.exported, s.bytes);
    });
    g_snprintf = std::max(g_snprintf, rate);
}

// A field of /proc/self/status in MB: "VmRSS:" the resident memory, "VmHWM:" its peak.
double statusMB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + field.size(), nullptr) / 1024;
    return 0.0;
}

// From here on VmHWM is the peak of the resident memory.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_Export(benchmark::State& state) {
    Session& s = session();
    const t_exportOptions options{c_chunk, static_cast<uint32>(state.range(0))};
    const double first = statusMB("VmRSS:");
    double peak = 0.0;
    measure(state, s.bytes, [&] {
        const double before = statusMB("VmRSS:");
        resetPeak();
        std::thread exporter([&] { exportSession(s.exported, options); });
        exporter.join();
        peak = std::max(peak, statusMB("VmHWM:") - before);
        return !exportFailed && sameSize(s.exported, s.bytes);
    });
    state.counters["peakMB"] = peak;
    state.counters["keptMB"] = statusMB("VmRSS:") - first;
}

void exportWorkerCounts(benchmark::internal::Benchmark* bench) {
    bench->ArgName("workers")->Arg(0)->Arg(1)->Arg(2);
    if (exportWorkers() > 2) bench->Arg(exportWorkers());
}

} // namespace

BENCHMARK(BM_FwriteCeiling)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// About 16 s a run.
BENCHMARK(BM_SnprintfBaseline)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Export)
    ->Apply(exportWorkerCounts)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
