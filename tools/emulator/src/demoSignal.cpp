#include "demoSignal.h"

#include <algorithm>
#include <cmath>

namespace emulator {

namespace {

// Counts at full scale of each current range, so a range's largest value stays well inside
// the signed word.
constexpr double c_fullScaleCounts = 32000;
constexpr double c_rangeFullScale[4] = {20e-6, 200e-6, 2e-3, 20e-3};
constexpr float c_voltagePerLSB = 1.25e-4f;

// The board: asleep at about 10 µA; once a second awake for 50 ms at 5 to 8 mA, with three
// radio bursts of 2 ms on top.
constexpr double c_sleepCurrent = 10e-6;
constexpr double c_wakeSeconds = 0.050;
constexpr double c_radioCurrent = 9e-3;
constexpr double c_burstSeconds = 0.002;
constexpr double c_burstStarts[] = {0.012, 0.026, 0.040};

// Its supplies: a 3.3 V regulator and a 1.8 V rail, each sagging a little with the load, and
// a battery that discharges slowly and sags through its internal resistance.
constexpr double c_supply = 3.30;
constexpr double c_supplyResistance = 1.5;
constexpr double c_rail = 1.80;
constexpr double c_railResistance = 0.4;
constexpr double c_batteryStart = 3.95;
constexpr double c_batteryFallPerSecond = 50e-6;
constexpr double c_batteryResistance = 0.8;

uint32 mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return static_cast<uint32>(x);
}

// Deterministic noise in [-1, 1).
double noise(int channel, uint64_t index) {
    return (mix(index * 4 + static_cast<uint64_t>(channel)) & 0xFFFF) / 32768.0 - 1.0;
}

double radioBurst(double awake) {
    for (const double start : c_burstStarts) {
        if (awake >= start && awake < start + c_burstSeconds) return c_radioCurrent;
    }
    return 0;
}

double boardCurrent(double seconds, uint64_t index) {
    const double awake = seconds - std::floor(seconds);
    if (awake >= c_wakeSeconds) return c_sleepCurrent + 0.3e-6 * noise(0, index);
    // The processor's load rises from 5 to 8 mA as it works through its wake.
    const double work = 5e-3 + 3e-3 * std::sin(awake / c_wakeSeconds * 3.14159265358979);
    return work + radioBurst(awake) + 0.05e-3 * noise(0, index);
}

// The smallest range that holds the value, as the device's automatic ranging picks it.
uint8 rangeFor(double amperes) {
    for (uint8 range = 0; range < 3; ++range) {
        if (std::fabs(amperes) <= c_rangeFullScale[range] * 0.95) return range;
    }
    return 3;
}

int16 countsOf(double value, double perCount) {
    return static_cast<int16>(std::clamp(std::lround(value / perCount), -32767L, 32767L));
}

} // namespace

float demoCurrentPerLSB(uint8 range) {
    return static_cast<float>(c_rangeFullScale[range & 3] / c_fullScaleCounts);
}

float demoVoltagePerLSB() {
    return c_voltagePerLSB;
}

t_sample demoSample(int channel, uint64_t index, double samplesPerSecond) {
    const double seconds = static_cast<double>(index) / samplesPerSecond;
    const double current = boardCurrent(seconds, index);
    t_sample sample;
    if (channel == 0) {
        sample.range = rangeFor(current);
        sample.word = countsOf(current, demoCurrentPerLSB(sample.range));
        return sample;
    }
    double volts = 0;
    if (channel == 1) {
        volts = c_supply - c_supplyResistance * current + 0.4e-3 * noise(1, index);
    } else if (channel == 2) {
        volts = c_rail - c_railResistance * current + 0.3e-3 * noise(2, index);
    } else {
        volts = c_batteryStart - c_batteryFallPerSecond * seconds - c_batteryResistance * current +
                0.5e-3 * noise(3, index);
    }
    sample.word = countsOf(volts, c_voltagePerLSB);
    return sample;
}

} // namespace emulator
