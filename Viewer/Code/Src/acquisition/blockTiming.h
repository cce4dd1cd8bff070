#pragma once

// How many samples a block of one channel may hold, and where in a block a change of rate
// falls: the acquisition thread's bookkeeping of time per channel, kept apart so each rule can
// be checked on its own.

#include <JUX/defines.h>

#include <chrono>
#include <string>

namespace acquisition {

// Of the `samples` of the blocks asked for after a change of rate, up to the first that left
// nothing in the device, those taken before the change: `secondsBefore` passed from the
// channel's block before to the change's command, `secondsAfter` from the command to the last
// of these blocks. Worked out from the side of the slower rate, whose samples are few, so that
// how long a message takes to reach the device costs little; counted from the start only when
// the block before the change left nothing in the device (`drainedBefore`).
uint64 samplesBeforeChange(double oldRate, double newRate, double secondsBefore,
                           double secondsAfter, uint64 samples, bool drainedBefore);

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

    // A session begins: the device may hold a full buffer.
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
