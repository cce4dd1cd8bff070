// CPU time of one whole frame (guiLoop with the four plots) over a long session, headless at
// 1920 x 1080: what the window costs per frame at any zoom, without the GPU.

#include "headlessImGui.h"

#include "guiLoop.h"
#include "plotWindows.h"
#include "sampleStream.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr uint64 c_sessionSamples = 100000000;

// 10^8 samples per stream without spill files: the newest minutes in RAM, the rest in the
// min/max overview, which is what wide spans read.
void fillStreamsOnce() {
    static bool filled = false;
    if (filled) return;
    std::vector<float> block(1 << 20);
    for (uint64 done = 0; done < c_sessionSamples; done += block.size()) {
        for (size_t i = 0; i < block.size(); ++i) {
            block[i] = std::sin(static_cast<float>(done + i) * 1e-4f);
        }
        double time = 0;
        double rate = 0;
        stream_current.append(block, time, rate);
        for (SampleStream& stream : stream_voltage)
            stream.append(block, time, rate);
    }
    filled = true;
}

// The auto-scrolled span of each plot: the newest `span` samples.
void BM_guiLoopFrame(benchmark::State& state) {
    fillStreamsOnce();
    HeadlessImGui gui(ImVec2(1920, 1080));
    for (t_plotWindowState& plot : plotWindowStates) {
        plot.inputInt_samples = static_cast<int>(state.range(0));
    }
    gui.frames(3, guiLoop); // windows created, buffers grown
    for (auto _ : state) {
        gui.frame(guiLoop);
    }
    state.counters["points"] = static_cast<double>(plotPoints.xs[0].size());
}
BENCHMARK(BM_guiLoopFrame)
    ->ArgName("span")
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(5000000)
    ->Arg(50000000)
    ->Unit(benchmark::kMicrosecond);

} // namespace
