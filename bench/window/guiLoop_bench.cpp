// CPU time of one whole frame (guiLoop with the four plots) over a long session, headless at
// 1920 x 1080: what the window costs per frame at any zoom, without the GPU. Also the heap
// allocations per frame, through operator new and through Dear ImGui's allocator.

#include "headlessImGui.h"

#include "guiLoop.h"
#include "plotWindows.h"
#include "sampleStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

// Heap allocations through operator new so far (common/allocationCounter.cpp).
extern std::atomic<uint64> allocations;

namespace {

constexpr uint64 c_sessionSamples = 1000000000;

std::atomic<uint64> imguiAllocations{0};

void* countedImGuiAlloc(size_t size, void*) {
    imguiAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}

void imguiFree(void* p, void*) {
    std::free(p);
}

// 10^9 samples per stream without spill files: the newest minutes in RAM, the rest in the
// min/max overview and the levels above it, which is what wide spans read. From here on
// Dear ImGui's allocations are counted.
void fillStreamsOnce() {
    static bool filled = false;
    if (filled) return;
    // Both wrap malloc and free, so memory of the default allocator may be freed here.
    ImGui::SetAllocatorFunctions(countedImGuiAlloc, imguiFree);
    std::vector<float> block(1 << 20);
    for (uint64 done = 0; done < c_sessionSamples; done += block.size()) {
        block.resize(std::min<uint64>(block.size(), c_sessionSamples - done));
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

void autoScrollAll(int span) {
    for (t_plotWindowState& plot : plotWindowStates) {
        plot.autoScroll = true;
        plot.inputInt_samples = span;
    }
}

// Warm-up frames, then the timed frames with the allocations they make.
void runFrames(benchmark::State& state, HeadlessImGui& gui) {
    gui.frames(3, guiLoop); // windows created, buffers grown
    const uint64 newBefore = allocations.load();
    const uint64 imguiBefore = imguiAllocations.load();
    for (auto _ : state) {
        gui.frame(guiLoop);
    }
    // Read before the counters below allocate.
    const uint64 newCount = allocations.load() - newBefore;
    const uint64 imguiCount = imguiAllocations.load() - imguiBefore;
    const auto perFrame = [&](uint64 count) {
        return static_cast<double>(count) / static_cast<double>(state.iterations());
    };
    state.counters["new/frame"] = perFrame(newCount);
    state.counters["imguiAlloc/frame"] = perFrame(imguiCount);
    state.counters["points"] = static_cast<double>(plotPoints.xs[0].size());
}

// The auto-scrolled span of each plot: the newest `span` samples.
void BM_guiLoopFrame(benchmark::State& state) {
    fillStreamsOnce();
    HeadlessImGui gui(ImVec2(1920, 1080));
    autoScrollAll(static_cast<int>(state.range(0)));
    runFrames(state, gui);
}
BENCHMARK(BM_guiLoopFrame)
    ->ArgName("span")
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(5000000)
    ->Arg(50000000)
    ->Unit(benchmark::kMicrosecond);

// The mouse resting on the "Current" plot: its readout of the data under the mouse is drawn
// in every frame.
void BM_guiLoopFrameHovered(benchmark::State& state) {
    fillStreamsOnce();
    HeadlessImGui gui(ImVec2(1920, 1080));
    autoScrollAll(static_cast<int>(state.range(0)));
    gui.frame(guiLoop);
    const t_windowRect plot = windowRect("Current");
    gui.moveMouse(ImVec2(plot.pos.x + plot.size.x * 0.5f, plot.pos.y + plot.size.y * 0.6f));
    runFrames(state, gui);
}
BENCHMARK(BM_guiLoopFrameHovered)->ArgName("span")->Arg(5000000)->Unit(benchmark::kMicrosecond);

// Zoomed fully out: one auto-scrolled frame over more samples than the session has sets the x
// limits to the whole session; with auto-scroll off they stay, as after zooming out by hand.
void BM_guiLoopFrameWholeSession(benchmark::State& state) {
    fillStreamsOnce();
    HeadlessImGui gui(ImVec2(1920, 1080));
    autoScrollAll(INT_MAX);
    gui.frame(guiLoop);
    for (t_plotWindowState& plot : plotWindowStates) {
        plot.autoScroll = false;
    }
    runFrames(state, gui);
    state.counters["firstX"] = plotPoints.xs[0].empty() ? -1.0 : plotPoints.xs[0].front();
    state.counters["lastX"] = plotPoints.xs[0].empty() ? -1.0 : plotPoints.xs[0].back();
}
BENCHMARK(BM_guiLoopFrameWholeSession)->Unit(benchmark::kMicrosecond);

} // namespace
