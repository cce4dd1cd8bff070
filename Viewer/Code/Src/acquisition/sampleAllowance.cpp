/*
 * Bounds a block's samples with a running credit: start sets it, refill adds what the elapsed time
 * allows, and take subtracts what was accepted. allowanceRate derives a rate from the settings'
 * texts, or a fallback when either is unusable.
 */
#include "sampleAllowance.h"

#include "session.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace acquisition {

namespace {

bool isPowerMode(const std::string& text) {
    return text == "HR" || text == "LP" || text == "VLP";
}

// A whole positive number, all of the text.
bool isOversamplingRatio(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const std::from_chars_result read = std::from_chars(text.data(), end, value);
    // The end check refuses trailing text such as "128x"; empty text already fails with an error
    // code.
    return read.ec == std::errc() && read.ptr == end && value > 0;
}

} // namespace

double allowanceRate(const std::string& osr, const std::string& powerMode, double streamRate) {
    if (isPowerMode(powerMode) && isOversamplingRatio(osr))
        return nominalSampleRate(osr, powerMode);
    static const double fastest = nominalSampleRate("128", "HR");
    return std::max(streamRate, fastest);
}

void SampleAllowance::start(t_clock::time_point now) {
    m_allowed = c_startSamples;
    m_last = now;
}

uint64 SampleAllowance::refill(t_clock::time_point now, double rate) {
    constexpr double c_margin = 2.0;
    // A time before m_last adds nothing and m_last never moves back, so no interval is credited
    // twice.
    const double elapsed = std::max(0.0, std::chrono::duration<double>(now - m_last).count());
    m_last = std::max(m_last, now);
    // A full buffer drops its oldest samples, so the device never holds more than it.
    m_allowed = std::min(c_deviceBufferSamples, m_allowed + c_margin * rate * elapsed);
    // The dropped fraction stays in m_allowed: 2048 left, then 0.5 s at 1000 per second, gives
    // 3048.
    return static_cast<uint64>(m_allowed);
}

void SampleAllowance::take(uint64 samples) {
    m_allowed = std::max(0.0, m_allowed - static_cast<double>(samples));
}

} // namespace acquisition
