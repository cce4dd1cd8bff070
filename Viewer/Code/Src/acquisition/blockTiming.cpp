/*
 * Splits a run of samples at a change of rate, and keeps one channel's sample budget: start fills
 * it, refill credits elapsed time before a block, take charges the block.
 */
#include "blockTiming.h"

#include <algorithm>
#include <cmath>

namespace acquisition {

uint64 samplesBeforeChange(double oldRate, double newRate, double secondsBefore,
                           double secondsAfter, uint64 samples) {
    const double total = static_cast<double>(samples);
    // From 1000 to 100 per second, 0.2 s after and 500 samples give 500 - 20 = 480.
    const double before =
        oldRate <= newRate ? oldRate * secondsBefore : total - newRate * secondsAfter;
    // Clamped before the cast, since a negative double has no defined uint64 value.
    return static_cast<uint64>(std::clamp(std::round(before), 0.0, total));
}

void SampleAllowance::start(t_clock::time_point now) {
    m_allowed = c_deviceBufferSamples;
    m_last = now;
}

uint64 SampleAllowance::refill(t_clock::time_point now, double rate) {
    constexpr double c_margin = 2.0;
    const double elapsed = std::max(0.0, std::chrono::duration<double>(now - m_last).count());
    // An earlier `now` leaves the mark in place, so no time is credited twice.
    m_last = std::max(m_last, now);
    // A full buffer drops its oldest samples, so the device never holds more than it.
    m_allowed = std::min(c_deviceBufferSamples, m_allowed + c_margin * rate * elapsed);
    // The fraction cut off here stays in m_allowed and counts towards later calls.
    return static_cast<uint64>(m_allowed);
}

void SampleAllowance::take(uint64 samples) {
    m_allowed = std::max(0.0, m_allowed - static_cast<double>(samples));
}

} // namespace acquisition
