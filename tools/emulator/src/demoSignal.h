#pragma once
// A signal that looks like a real measurement, for the demo: a battery-powered board that
// sleeps and wakes once a second. The decoder's tests keep the test pattern.

#include "sampleGenerator.h"

namespace emulator {

// Sample `index` of `channel` at `samplesPerSecond`: its word and, for the current, the range
// that automatic ranging would choose for it.
t_sample demoSample(int channel, uint64_t index, double samplesPerSecond);

// The scale factors the demo device reports: current ranges of 20 µA, 200 µA, 2 mA and
// 20 mA, voltages of about 4 V full scale.
float demoCurrentPerLSB(uint8 range);
float demoVoltagePerLSB();

} // namespace emulator
