#pragma once

// How a sample gets its time. The device counts each channel's samples from the clearing of its
// buffer at the session's start: samples received, gaps it reported, blocks refused whose count
// was known. That count is the truth. A channel's samples lie in rate segments: a segment starts
// at a count, at a time, with a rate, and sample k of it is taken at start + (k - first) / rate.
// A change of rate starts a segment at the count where the device changed. The host's clock is
// used only where counting cannot tell: where the rate changed and after samples were lost in an
// unknown number. It is read against the samples' time through SessionClock, whose estimate
// comes only from stretches that counting alone dated, so its error never adds up.

#include <JUX/defines.h>

#include <chrono>
#include <vector>

namespace acquisition {

// The host's clock against the samples' time (0 at the clearing's first sample).
class SessionClock {
public:
    using t_clock = std::chrono::steady_clock;

    // The device's buffer was cleared just after `cleared`.
    void start(t_clock::time_point cleared);
    // Host seconds since the start.
    double seconds(t_clock::time_point time) const;
    // A block that counting alone dated left nothing in the device: its last sample, taken at
    // `lastTime`, came before its request (sent at host second `asked`) reached the device, and
    // the next one would have been taken after.
    void observe(double asked, double lastTime, double rate);
    // The samples' time at which a command sent at host second `asked` reached the device, as
    // early as the observations allow; the command's latency makes the truth later.
    double sampleTime(double asked) const;
    // Host seconds less samples' time, a lower bound: at least 0 (the device cleared its buffer
    // after the host read the start).
    double offset() const { return m_offset; }
    // Some block has shown where the samples' time stands.
    bool observed() const { return m_observed; }

private:
    t_clock::time_point m_start{};
    double m_offset = 0;
    bool m_observed = false;
};

// Where a channel's samples go: the stream and the recording.
class TimeSink {
public:
    virtual ~TimeSink() = default;
    // Starts a segment of `rate` at the end of the channel's samples, its first at `time`.
    virtual void segment(double rate, double time) = 0;
    virtual void append(const std::vector<float>& values) = 0;
};

class ChannelTime {
public:
    // The session starts: sample 0 at time 0 at `rate`.
    void start(double rate);
    // A block the device sent, asked for at host second `asked`; `emptied` when the device held
    // no more. Samples of a block refused in a known number come as NaN.
    void addBlock(const std::vector<float>& values, double asked, bool emptied, TimeSink& sink);
    // The device's samples went on `count` samples that were lost on the way.
    void addMissing(uint64 count, double asked, bool emptied, TimeSink& sink);
    // Samples were lost in a number not known for sure, at least about `estimate`, which stay as
    // empty cells; the next block that empties the device places what follows.
    void lostUnknown(uint64 estimate, TimeSink& sink);
    // The device was asked at host second `sent` to sample at `rate` from now on.
    void changeRate(double rate, double sent, TimeSink& sink);
    // The device restarted: samples were lost in an unknown number, and it samples at `rate`.
    void restarted(double rate, TimeSink& sink);
    // Nothing is held back any more (the session's acquisition ends, the device restarts).
    void release(TimeSink& sink);

    double rate() const { return m_segment.rate; }
    // A change of rate or a loss of unknown size leaves the held samples' place open until a
    // block empties the device.
    bool placing() const { return m_lossBefore || !m_changes.empty(); }
    // Samples placed so far.
    uint64 count() const { return m_count; }
    // The channel's times rest on counting alone since the clearing.
    bool exact() const { return m_exact; }

    SessionClock* clock = nullptr;

    // How far the host's clock can tell when a device took a sample: a block that shows more
    // than this many seconds missing before it lost samples no one counted.
    static constexpr double c_hostClockSlack_s = 0.1;
    // Beyond a full device buffer of held samples they are placed as well as can be, undated.
    static constexpr size_t c_heldMax = size_t(1) << 20;

private:
    struct t_segment {
        uint64 first = 0;
        double rate = 0;
        double time = 0;
    };
    struct t_change {
        double at = 0; // samples' time at which the command reached the device, at the earliest
        double rate = 0;
    };

    double timeOf(uint64 index) const;
    void appendUnchecked(TimeSink& sink);
    void appendPlaced(const std::vector<float>& values, double asked, bool emptied, TimeSink& sink);
    void placeHeld(bool anchored, double asked, TimeSink& sink);
    void piecesAfterChanges(std::vector<uint64>& pieces, bool anchored, double end) const;
    void appendPiece(size_t first, size_t count, TimeSink& sink);
    void startSegment(double rate, double time, TimeSink& sink);

    uint64 m_count = 0;
    t_segment m_segment;
    bool m_exact = true;
    // Samples after m_count, held until a block that empties the device tells their place.
    std::vector<float> m_held;
    // They lie at their counted place unless the block that empties the device shows samples
    // missing before them: the blocks of a device that held more than a block.
    bool m_unchecked = false;
    bool m_lossBefore = false; // they follow a loss of unknown size
    double m_lossRate = 0;     // the rate they were taken at then, until the first change
    std::vector<t_change> m_changes;
    std::vector<uint64> m_pieces;
    std::vector<float> m_part;
    std::vector<float> m_missing;
};

} // namespace acquisition
