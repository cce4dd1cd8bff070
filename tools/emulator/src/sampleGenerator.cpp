/*
 * Computes samples from signal settings, channel and index, so expectedSample can recompute what a
 * decoder should get for a sample sent earlier. SampleClock handles only counts: elapsed time
 * gives the total generated, and a consumed count per channel marks how far that channel is
 * drained. Each rate change starts a segment, and the segment history lets takenAt turn an index
 * back into a time.
 */
#include "sampleGenerator.h"

#include "demoSignal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace emulator {

namespace {

// Scale factors chosen so that the products are not exact in binary: a decoder that computes
// in double or multiplies in another order gives different bits.
constexpr float c_currentPerLSB[4] = {3.2e-9f, 4.1e-7f, 5.3e-5f, 6.7e-3f};
constexpr float c_voltagePerLSB[3] = {1.9e-4f, 2.7e-4f, 3.3e-4f};

// Triangle of the given period between about -30000 and +30000 with a little noise.
int32_t waveform(int channel, uint64_t index) {
    const uint64_t period = 512 + 128 * static_cast<uint64_t>(channel);
    const uint64_t half = period / 2;
    const uint64_t phase = (index + 97 * static_cast<uint64_t>(channel)) % period;
    // Folds the second half back down: for channel 0 (period 512), phases 255 and 256 both give
    // 255, and 511 gives 0.
    const uint64_t up = phase < half ? phase : period - 1 - phase;
    const int32_t triangle = static_cast<int32_t>(up * 60000 / half) - 30000;
    // Noise spans -512 to 511, so the sum stays within about 30500 either way and fits the int16
    // cast in wordAt.
    const int32_t noise = static_cast<int32_t>(mixBits(index * 4 + channel) & 0x3FF) - 512;
    return triangle + noise;
}

// Now and then the extremes of the word, so that sign handling is exercised.
int16 wordAt(int channel, uint64_t index) {
    switch (index % 1000) {
    case 997:
        return -1; // 0xFFFF
    case 998:
        return channel == 0 ? -32767 : -32766; // 0x8001 (current) / 0x8002 (voltage)
    case 999:
        return 32767;
    default:
        return static_cast<int16>(waveform(channel, index));
    }
}

bool isMissing(const t_signal& signal, uint64_t index) {
    if (signal.gapEvery == 0 || signal.gapLength == 0) return false;
    // The clamp keeps the subtraction below from wrapping; a gapLength above gapEvery makes every
    // sample missing. With 100 and 5, indices 95 to 99 of each hundred are missing.
    const uint64_t length = std::min(signal.gapLength, signal.gapEvery);
    return index % signal.gapEvery >= signal.gapEvery - length;
}

bool isInvalid(const t_signal& signal, uint64_t index) {
    return signal.invalidEvery > 0 && index % signal.invalidEvery == signal.invalidEvery - 1;
}

} // namespace

// Each shift folds high bits into low ones and each multiplication spreads them upwards again.
// These steps are reversible, so different inputs can only collide in the final cut to 32 bits.
uint32 mixBits(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return static_cast<uint32>(x);
}

t_sample sampleAt(const t_signal& signal, int channel, uint64_t index) {
    t_sample sample;
    // Tested first, so a gap wins over an invalid mark.
    if (isMissing(signal, index)) {
        sample.kind = e_kind::MISSING;
        return sample;
    }
    if (signal.demoRate > 0) {
        sample = demoSample(channel, index, signal.demoRate);
    } else {
        sample.word = wordAt(channel, index);
        sample.range = static_cast<uint8>((index / 64) % 4);
    }
    // Set last because demoSample replaces the whole sample.
    sample.kind = isInvalid(signal, index) ? e_kind::INVALID : e_kind::VALUE;
    return sample;
}

uint64_t missingRun(const t_signal& signal, uint64_t index) {
    if (!isMissing(signal, index)) return 0;
    // Counts from `index` to the end of its period: with gapEvery 100 and gapLength 5, index 97
    // gives 3.
    return signal.gapEvery - index % signal.gapEvery;
}

float currentPerLSB(const t_signal& signal, uint8 range) {
    if (signal.demoRate > 0) return demoCurrentPerLSB(range);
    return c_currentPerLSB[range & 3];
}

float voltagePerLSB(const t_signal& signal, int channel) {
    if (signal.demoRate > 0) return demoVoltagePerLSB();
    // Maps channels 1, 2, 3 to entries 0, 1, 2.
    return c_voltagePerLSB[(channel + 2) % 3]; // channels 1 to 3
}

float scaledValue(const t_signal& signal, int channel, const t_sample& sample) {
    const float scale =
        channel == 0 ? currentPerLSB(signal, sample.range) : voltagePerLSB(signal, channel);
    return static_cast<float>(sample.word) * scale;
}

float expectedSample(const t_signal& signal, int channel, uint64_t index) {
    if (channel < 0 || channel >= c_numberOfChannels)
        return std::numeric_limits<float>::quiet_NaN();
    const t_sample sample = sampleAt(signal, channel, index);
    // Missing and invalid samples yield NaN, which compares unequal even to itself, so callers
    // need an isnan test.
    if (sample.kind != e_kind::VALUE) return std::numeric_limits<float>::quiet_NaN();
    return scaledValue(signal, channel, sample);
}

double nominalRate(const std::string& osr, const std::string& powerMode) {
    // Any mode other than HR or LP counts as 4, and an unparsable osr keeps 16384. For "16384" and
    // "HR" the result is 8192000 / 98308, about 83.3 samples per second.
    const double prescaler = powerMode == "HR" ? 1 : powerMode == "LP" ? 2 : 4;
    double osrValue = 16384;
    try {
        osrValue = std::stoi(osr);
    } catch (...) {
    }
    return 8192000.0 / ((3 * osrValue + 2) * 2 * prescaler);
}

// ----- SampleClock -----

// Samples still pending keep the rate at which they were taken.
void SampleClock::setRate(clock::time_point now, double samplesPerSecond) {
    // Must precede the new rate, because generated() still needs the old one; noteSegment must
    // follow it to record the new one.
    newSegment(now);
    m_rate = samplesPerSecond > 0 ? samplesPerSecond : 0;
    noteSegment();
}

void SampleClock::setAutoGenerate(clock::time_point now, bool on) {
    newSegment(now);
    m_auto = on;
    noteSegment();
}

void SampleClock::noteSegment() {
    m_history.push_back({m_base, m_segmentStart, m_auto ? m_rate : 0});
}

double SampleClock::takenAt(uint64_t index, clock::time_point origin) const {
    // Finds the first segment whose base lies beyond `index`; the one before it holds the sample.
    // Of several segments with the same base, the latest wins.
    auto segment =
        std::upper_bound(m_history.begin(), m_history.end(), index,
                         [](uint64_t value, const t_segment& entry) { return value < entry.base; });
    if (segment == m_history.begin()) return std::numeric_limits<double>::quiet_NaN();
    --segment;
    if (segment->rate <= 0) return std::numeric_limits<double>::quiet_NaN();
    // Sample base + k is there once the clock has counted k + 1 samples.
    const double start = std::chrono::duration<double>(segment->start - origin).count();
    // With base 100 and rate 1000, sample 104 is taken 5 ms after the segment start.
    return start + static_cast<double>(index - segment->base + 1) / segment->rate;
}

uint64_t SampleClock::generated(clock::time_point now) const {
    if (!m_auto || m_rate <= 0 || now <= m_segmentStart) return m_base;
    const double seconds = std::chrono::duration<double>(now - m_segmentStart).count();
    return m_base + static_cast<uint64_t>(seconds * m_rate);
}

void SampleClock::newSegment(clock::time_point now) {
    // The base is computed before the start moves; a fraction of a sample is lost here.
    m_base = generated(now);
    m_segmentStart = now;
}

uint64_t SampleClock::pending(int channel, clock::time_point now) {
    const uint64_t total = generated(now);
    uint64_t& consumed = m_consumed[channel];
    // A full buffer drops its oldest samples.
    if (total - consumed > m_capacity) {
        // With capacity 1000, total 5000 and consumed 3500, 500 samples are dropped and consumed
        // becomes 4000. Moving consumed along keeps them from being counted twice.
        m_dropped[channel] += total - m_capacity - consumed;
        consumed = total - m_capacity;
    }
    return total - consumed;
}

void SampleClock::erase(clock::time_point now) {
    const uint64_t total = generated(now);
    // Consumed jumps to the total instead of zero, so indices keep running and still match the
    // history.
    m_consumed.fill(total);
    m_dropped.fill(0);
}

} // namespace emulator
