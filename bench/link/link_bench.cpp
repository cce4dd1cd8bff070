// Decoding of the largest sample blocks: samples per second and heap allocations per block.

#include "deviceLink.h"
#include "sampleBlocks.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <bit>
#include <vector>

// Heap allocations so far (common/allocationCounter.cpp).
extern std::atomic<uint64> allocations;

namespace {

// High byte first: 0x8000 becomes 80 00.
void putWord(std::vector<uint8>& bytes, uint16 word) {
    bytes.push_back(static_cast<uint8>(word >> 8));
    bytes.push_back(static_cast<uint8>(word));
}

// Writes the bit pattern, not a converted number, high word first: 1.0f is 0x3F800000 and becomes
// 3F 80 00 00.
void putFloat(std::vector<uint8>& bytes, float value) {
    const uint32 pattern = std::bit_cast<uint32>(value);
    putWord(bytes, static_cast<uint16>(pattern >> 16));
    putWord(bytes, static_cast<uint16>(pattern));
}

constexpr uint32 entries = 2048;

// Every 64th entry is an invalid sample; gapEvery > 0 also puts in gaps of 8 samples.
std::vector<uint8> currentBlock(uint32 gapEvery) {
    // A leading 2, four scales, three bytes per entry and the terminator: 1 + 16 + 6144 + 1 = 6162
    // bytes.
    std::vector<uint8> body{2};
    for (float scale : {1e-9f, 1e-7f, 1e-5f, 1e-3f})
        putFloat(body, scale);
    for (uint32 i = 0; i < entries; ++i) {
        // Testing gapEvery first avoids a remainder by zero. With 256, entries 0, 256 and so on up
        // to 1792 are gaps, eight in all, and none falls on an invalid entry.
        const bool gap = gapEvery > 0 && i % gapEvery == 0;
        // Ordinary words stay below 0x8000, the largest being 2046 * 13 = 26598, so none is
        // mistaken for an invalid sample.
        putWord(body, gap ? 8 : (i % 64 == 63 ? 0x8000 : static_cast<uint16>(i * 13)));
        body.push_back(gap ? 0xFF : static_cast<uint8>(i % 4));
    }
    body.push_back(terminationCharacter);
    return body;
}

std::vector<uint8> voltageBlock() {
    std::vector<uint8> body{2};
    putFloat(body, 1.25e-4f);
    for (uint32 i = 0; i < entries; ++i)
        putWord(body, i % 64 == 63 ? 0x8000 : i * 7);
    body.push_back(terminationCharacter);
    return body;
}

// No leading byte and no scale here, just four bytes per entry and the terminator, 8193 bytes in
// all.
std::vector<uint8> format1Block() {
    std::vector<uint8> body;
    for (uint32 i = 0; i < entries; ++i)
        putFloat(body, static_cast<float>(i) * 1e-6f);
    body.push_back(terminationCharacter);
    return body;
}

template <typename Decode>
void run(benchmark::State& state, const std::vector<uint8>& body, Decode decode) {
    uint64 samples = 0;
    // Read once the body has been built, so its allocations stay out of the count; those of the
    // returned vectors are in it.
    const uint64 allocationsBefore = allocations.load();
    for (auto _ : state) {
        std::vector<float> decoded = decode(body, entries);
        // Counts what the decoder returned, which need not equal entries when a block holds gaps.
        samples += decoded.size();
        benchmark::DoNotOptimize(decoded.data());
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
    state.counters["allocs/block"] =
        static_cast<double>(allocations.load() - allocationsBefore) / state.iterations();
}

void CurrentFormat2(benchmark::State& state) {
    run(state, currentBlock(0),
        [](const auto& body, uint32 count) { return decodeCurrentFormat2(body, count); });
}
void CurrentFormat2WithGaps(benchmark::State& state) {
    run(state, currentBlock(256),
        [](const auto& body, uint32 count) { return decodeCurrentFormat2(body, count); });
}
void VoltageFormat2(benchmark::State& state) {
    run(state, voltageBlock(),
        [](const auto& body, uint32 count) { return decodeVoltageFormat2(body, count); });
}
void Format1(benchmark::State& state) {
    run(state, format1Block(), decodeFormat1);
}

BENCHMARK(CurrentFormat2);
BENCHMARK(CurrentFormat2WithGaps);
BENCHMARK(VoltageFormat2);
BENCHMARK(Format1);

} // namespace
