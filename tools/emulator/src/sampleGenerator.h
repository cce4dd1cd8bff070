#pragma once
// The deterministic sample sequence of each channel and the device's sample buffers.

#include "emulator.h"

#include <array>
#include <chrono>
#include <vector>

namespace emulator {

enum class e_kind { VALUE, MISSING, INVALID };

struct t_sample {
    e_kind kind = e_kind::VALUE;
    int16 word = 0;  // signed count, never 0x8000 (and never 0x8001 on voltage channels)
    uint8 range = 0; // current range 0 to 3 (current channel only)
};

t_sample sampleAt(const t_signal& signal, int channel, uint64_t index);

// Well-mixed bits of `x`: the deterministic noise of the signals.
uint32 mixBits(uint64_t x);

// Length of the run of missing samples that starts at `index` (0 when it is not missing).
uint64_t missingRun(const t_signal& signal, uint64_t index);

// Amperes per count of a current range, volts per count of a voltage channel (1 to 3).
float currentPerLSB(const t_signal& signal, uint8 range);
float voltagePerLSB(const t_signal& signal, int channel);

// The decoder's arithmetic: the signed word times the single-precision scale factor.
float scaledValue(const t_signal& signal, int channel, const t_sample& sample);

// Generated-but-unsent samples per channel. All channels are generated together at one rate;
// each channel is drained on its own. Not thread-safe: the emulator's state mutex guards it.
class SampleClock {
public:
    using clock = std::chrono::steady_clock;

    void setRate(clock::time_point now, double samplesPerSecond);
    void setAutoGenerate(clock::time_point now, bool on);
    void setCapacity(uint64_t capacity) { m_capacity = capacity; }
    void add(uint64_t count) { m_base += count; }
    uint64_t pending(int channel, clock::time_point now);
    void consume(int channel, uint64_t count) { m_consumed[channel] += count; }
    // Clears the buffers, and the count of samples they dropped.
    void erase(clock::time_point now);
    // Samples a full buffer dropped since the last erase, as of the last pending().
    uint64_t dropped(int channel) const { return m_dropped[channel]; }
    // Index, among all samples generated, of the first of the current rate segment.
    uint64_t segmentBase() const { return m_base; }
    // Index, among all samples generated, of the next sample a channel hands out.
    uint64_t consumed(int channel) const { return m_consumed[channel]; }
    // Seconds after `origin` at which generated sample `index` was taken; NaN while samples
    // were not generated at a rate (added by hand).
    double takenAt(uint64_t index, clock::time_point origin) const;

private:
    struct t_segment {
        uint64_t base;
        clock::time_point start;
        double rate; // 0 while no samples are generated
    };

    uint64_t generated(clock::time_point now) const;
    void newSegment(clock::time_point now);
    void noteSegment();

    double m_rate = 0;
    bool m_auto = true;
    uint64_t m_capacity = 1u << 20;
    clock::time_point m_segmentStart{};
    uint64_t m_base = 0; // samples generated before the current rate segment began
    std::array<uint64_t, c_numberOfChannels> m_consumed{};
    std::array<uint64_t, c_numberOfChannels> m_dropped{};
    std::vector<t_segment> m_history; // every segment, in order
};

} // namespace emulator
