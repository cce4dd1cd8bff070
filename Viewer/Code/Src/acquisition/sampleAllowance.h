#pragma once

// How many samples a block of one channel may hold: a faulty device's gaps can claim far more
// than it can have taken, and would fill the disk.

#include <JUX/defines.h>

#include <chrono>
#include <string>

namespace acquisition {

// The rate a channel's allowance (below) refills at: that of the settings in force, the
// oversampling ratio and power mode as the thread read or sent them. Settings it could not
// read (no reply, or one that names no setting) may be any the device has: then the fastest it
// can be set to, or `streamRate` when that is faster.
double allowanceRate(const std::string& osr, const std::string& powerMode, double streamRate);

// The samples a device can have handed over on one channel since its last block: at most a
// full buffer, refilled at twice the sampling rate as time passes. A block that claims more is
// a faulty one; without this bound a device answering with huge gaps fills the disk.
class SampleAllowance {
public:
    using t_clock = std::chrono::steady_clock;

    // Pending samples a device keeps per channel at most.
    static constexpr double c_deviceBufferSamples = 1 << 20;
    static constexpr double c_startSamples = 2048;

    // A session begins: the device's buffer was cleared just after `now`, so only the time
    // since allows samples, and a block's entries for the moment the clearing took.
    void start(t_clock::time_point now);
    // The samples a block asked for at `now` may hold, from a device sampling at `rate`.
    uint64 refill(t_clock::time_point now, double rate);
    // A block of `samples`, at most what refill gave, was taken.
    void take(uint64 samples);

private:
    double m_allowed = c_deviceBufferSamples;
    t_clock::time_point m_last{};
};

} // namespace acquisition
