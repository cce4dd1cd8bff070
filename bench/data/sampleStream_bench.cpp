// Throughput of SampleStream::append and the time of SampleStream::view.
//
// The device delivers at most about 10,600 samples per second per channel; append should take
// well over a thousand times that on one core.

#include "sampleStream.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double c_deviceRate = 10600.0;

std::vector<float> waveform(size_t count, size_t phase = 0) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = std::sin(static_cast<float>(i + phase) * 0.001f);
    return values;
}

// A file path under the temporary folder, unique to this process.
fs::path benchFile(const char* name) {
    return fs::temp_directory_path() / ("kivo_bench_" + std::to_string(::getpid()) + "_" + name);
}

// ---------------------------------------------------------------------------------------------
// append

enum SpillKind { c_noSpillFile, c_spillToNull, c_spillToTmp };

void BM_Append(benchmark::State& state) {
    const auto kind = static_cast<SpillKind>(state.range(0));
    const auto block = static_cast<size_t>(state.range(1));
    const fs::path file = kind == c_spillToTmp    ? benchFile("append.bin")
                          : kind == c_spillToNull ? fs::path("/dev/null")
                                                  : fs::path("/nonexistent/folder/x.bin");
    SampleStream stream;
    stream.start(file);
    stream.markRate(c_deviceRate, 10); // the RAM window of ten minutes at the device's top rate
    const std::vector<float> values = waveform(block);
    double firstTime = 0;
    double rate = 0;
    // Steady state: the RAM window has reached its full size and trims, so its buffer is no
    // longer growing.
    while (stream.size() < 9000000)
        stream.append(values, firstTime, rate);
    uint64 samples = 0;
    for (auto _ : state) {
        stream.append(values, firstTime, rate);
        samples += block;
    }
    benchmark::DoNotOptimize(firstTime);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    stream.stop();
    std::error_code ignored;
    if (kind == c_spillToTmp) fs::remove(file, ignored);
}
// The spill file on /tmp is bounded to 20000 blocks (at most 164 MB) to keep the run short.
BENCHMARK(BM_Append)
    ->ArgNames({"spill", "block"})
    ->Args({c_noSpillFile, 256})
    ->Args({c_noSpillFile, 2048})
    ->Args({c_spillToNull, 256})
    ->Args({c_spillToNull, 2048})
    ->UseRealTime();
BENCHMARK(BM_Append)
    ->ArgNames({"spill", "block"})
    ->Args({c_spillToTmp, 2048})
    ->Iterations(20000)
    ->UseRealTime();

// ---------------------------------------------------------------------------------------------
// view over the newest `span` samples of a stream of 10^9 samples (no spill file: the RAM
// window holds the newest six million samples, the overview covers the whole session)

SampleStream& billionStream() {
    static SampleStream stream;
    static bool built = false;
    if (!built) {
        stream.start("");
        const std::vector<float> values = waveform(1 << 20);
        double firstTime = 0;
        double rate = 0;
        for (uint64 done = 0; done < 1000000000ull; done += values.size()) {
            const uint64 count = std::min<uint64>(values.size(), 1000000000ull - done);
            if (count == values.size())
                stream.append(values, firstTime, rate);
            else
                stream.append(std::vector<float>(values.begin(), values.begin() + count), firstTime,
                              rate);
        }
        built = true;
    }
    return stream;
}

void BM_ViewNewest(benchmark::State& state) {
    SampleStream& stream = billionStream();
    const auto span = static_cast<uint64>(state.range(0));
    const double last = static_cast<double>(stream.size() - 1);
    const double first = last - static_cast<double>(span - 1);
    std::vector<double> xs;
    std::vector<double> ys;
    for (auto _ : state) {
        stream.view(first, last, 4000, xs, ys);
        benchmark::DoNotOptimize(xs.data());
    }
    state.counters["points"] = static_cast<double>(xs.size());
}
BENCHMARK(BM_ViewNewest)
    ->ArgName("span")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Arg(100000000)
    ->Arg(1000000000)
    ->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// view of the oldest samples of a stream whose RAM window holds only the newest 601 samples:
// the samples come from the spill file (through the page cache)

SampleStream& spilledStream() {
    static SampleStream stream;
    static bool built = false;
    static const fs::path file = benchFile("view.bin");
    if (!built) {
        stream.start(file);
        stream.markRate(10, 1);
        const std::vector<float> values = waveform(2048);
        double firstTime = 0;
        double rate = 0;
        uint64 size = 0;
        for (; size < 4000000; size += values.size())
            stream.append(values, firstTime, rate);
        // Trimming waits for the writer; one more block once it has written everything.
        std::error_code error;
        while (fs::file_size(file, error) != 4 * size)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stream.append(values, firstTime, rate);
        std::atexit([] {
            std::error_code ignored;
            fs::remove(file, ignored);
        });
        built = true;
    }
    return stream;
}

void BM_ViewOldestFromSpillFile(benchmark::State& state) {
    SampleStream& stream = spilledStream();
    const auto span = static_cast<uint64>(state.range(0));
    std::vector<double> xs;
    std::vector<double> ys;
    for (auto _ : state) {
        stream.view(0, static_cast<double>(span - 1), 4000, xs, ys);
        benchmark::DoNotOptimize(xs.data());
    }
    state.counters["points"] = static_cast<double>(xs.size());
    // Every sample of the span is read from the file (fewer than 256 per bucket).
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * span));
}
BENCHMARK(BM_ViewOldestFromSpillFile)
    ->ArgName("span")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(510000)
    ->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// read of the spill file in the export's chunks of 65536 samples (and smaller ones), walking
// through the whole file again and again (through the page cache)

void BM_ReadFromSpillFile(benchmark::State& state) {
    SampleStream& stream = spilledStream();
    const auto chunk = static_cast<uint64>(state.range(0));
    const uint64 inFile = stream.size() - 1000; // clear of the RAM window
    std::vector<float> values;
    std::vector<double> times;
    uint64 first = 0;
    for (auto _ : state) {
        if (first + chunk > inFile) first = 0;
        if (!stream.read(first, chunk, values, times)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(values.data());
        first += chunk;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * chunk));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk * sizeof(float)));
}
BENCHMARK(BM_ReadFromSpillFile)
    ->ArgName("chunk")
    ->Arg(1000)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
