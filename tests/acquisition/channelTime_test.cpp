// A channel's time against a simulated device whose clock the host sees only through its
// commands: every sample's placed time against the time the device took it.

#include "channelTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using acquisition::ChannelTime;
using acquisition::SessionClock;
using acquisition::TimeSink;

// A device sampling from its clearing at time 0; each change of rate takes effect when its
// command arrives, and the first sample at the new rate comes one new period later. Sample k is
// numbered from the clearing and carries k as its value.
class Device {
public:
    explicit Device(double rate) { m_segments.push_back({0, rate, 0.0}); }
    void change(double at, double rate) {
        const uint64 first = takenBy(at);
        m_segments.push_back({first, rate, at + 1 / rate});
    }
    double timeOf(uint64 index) const {
        const t_segment& s = segmentOf(index);
        return s.time + static_cast<double>(index - s.first) / s.rate;
    }
    // Samples taken up to `time`.
    uint64 takenBy(double time) const {
        const t_segment& s = m_segments.back();
        if (time < s.time) return s.first;
        return s.first + static_cast<uint64>(std::floor((time - s.time) * s.rate)) + 1;
    }

private:
    struct t_segment {
        uint64 first;
        double rate;
        double time;
    };
    const t_segment& segmentOf(uint64 index) const {
        size_t i = m_segments.size() - 1;
        while (i > 0 && m_segments[i].first > index)
            --i;
        return m_segments[i];
    }
    std::vector<t_segment> m_segments;
};

// What the stream would hold: the samples and their segments.
class RecordingSink : public TimeSink {
public:
    void segment(double rate, double time) override {
        m_segments.push_back({values.size(), rate, time});
    }
    void append(const std::vector<float>& block) override {
        values.insert(values.end(), block.begin(), block.end());
    }
    double timeOf(size_t position) const {
        size_t i = m_segments.size() - 1;
        while (i > 0 && m_segments[i].first > position)
            --i;
        const t_segment& s = m_segments[i];
        return s.time + (static_cast<double>(position) - static_cast<double>(s.first)) / s.rate;
    }
    void start(double rate) { m_segments = {{0, rate, 0.0}}; }

    std::vector<float> values;

private:
    struct t_segment {
        size_t first;
        double rate;
        double time;
    };
    std::vector<t_segment> m_segments;
};

// What happens to the blocks and when settings change, in host seconds.
struct t_case {
    const char* name;
    double rate;
    // Host second each change's command is sent, and the new rate.
    std::vector<std::pair<double, double>> changes;
    uint32 refusedEvery = 0; // every n-th block refused with its count known
    uint32 lostEvery = 0;    // every n-th block lost with its count unknown
    double bound = 1e-9;     // worst time error allowed, beyond the latency
    // No block is asked for from `stallAt` for `stall` host seconds; a device buffer of
    // `capacity` samples (0: unbounded) drops its oldest meanwhile.
    double stallAt = 0;
    double stall = 0;
    uint64 capacity = 0;
};

void PrintTo(const t_case& c, std::ostream* os) {
    *os << c.name;
}

class ChannelTimeTest : public ::testing::TestWithParam<t_case> {
protected:
    // The host's clock runs this far ahead of the samples' time; each command takes the latency
    // to reach the device.
    static constexpr double c_offset = 0.25;
    static constexpr double c_latency = 0.002;
    static constexpr double c_blockEvery = 0.05;
    static constexpr double c_seconds = 6;
};

TEST_P(ChannelTimeTest, EverySampleLiesAtTheTimeTheDeviceTookItWithinTheCommandLatency) {
    const t_case& c = GetParam();
    Device device(c.rate);
    SessionClock clock;
    clock.start(SessionClock::t_clock::time_point{});
    ChannelTime time;
    time.clock = &clock;
    time.start(c.rate);
    RecordingSink sink;
    sink.start(c.rate);

    const auto arrival = [](double host) { return host - c_offset + c_latency; };
    uint64 sent = 0;
    size_t change = 0;
    std::vector<float> block;
    uint32 number = 0;
    for (double host = c_blockEvery; host < c_seconds; host += c_blockEvery) {
        // Settings go out between two blocks.
        while (change < c.changes.size() && c.changes[change].first < host) {
            device.change(arrival(c.changes[change].first), c.changes[change].second);
            time.changeRate(c.changes[change].second, c.changes[change].first, sink);
            ++change;
        }
        if (host >= c.stallAt && host < c.stallAt + c.stall) continue;
        const uint64 all = device.takenBy(arrival(host));
        if (c.capacity > 0 && all - sent > c.capacity) sent = all - c.capacity;
        const uint64 taken = std::min<uint64>(all, sent + 2048);
        const bool emptied = taken < sent + 2048;
        block.clear();
        for (uint64 k = sent; k < taken; ++k)
            block.push_back(static_cast<float>(k));
        sent = taken;
        ++number;
        // Losses begin once blocks have shown the clock where the samples' time stands.
        if (c.lostEvery > 0 && number > 20 && number % c.lostEvery == 0) {
            time.lostUnknown(0, sink);
        } else if (c.refusedEvery > 0 && number % c.refusedEvery == 0) {
            time.addMissing(block.size(), host, emptied, sink);
        } else {
            time.addBlock(block, host, emptied, sink);
        }
    }
    time.release(sink);

    double worst = 0;
    uint64 missing = 0;
    for (size_t position = 0; position < sink.values.size(); ++position) {
        const float value = sink.values[position];
        if (std::isnan(value)) {
            ++missing;
            continue;
        }
        const double truth = device.timeOf(static_cast<uint64>(value));
        worst = std::max(worst, std::fabs(sink.timeOf(position) - truth));
        // Counting alone keeps every sample at its place.
        if (c.lostEvery == 0 && c.capacity == 0) {
            ASSERT_EQ(static_cast<uint64>(value), position) << c.name;
        }
    }
    if (c.lostEvery == 0 && c.capacity == 0) {
        EXPECT_EQ(sink.values.size(), sent);
    }
    if (c.refusedEvery > 0) {
        EXPECT_GT(missing, 0u);
    }
    EXPECT_LE(worst, c_latency + c.bound) << c.name;
}

const t_case c_cases[] = {
    {"Counted", 10611.4, {}, 0, 0, 1e-9},
    {"RefusedBlocksLeaveEmptyCells", 10611.4, {}, 3, 0, 1e-9},
    {"FastToSlow", 10611.4, {{1.02, 20.83}}, 0, 0, 1e-6},
    // The old rate's period bounds how well blocks can show the clock where its samples lie.
    {"SlowToFast", 20.83, {{1.02, 10611.4}}, 0, 0, 1 / 20.83},
    // Power mode and ratio as two commands, the second 0.41 s after the first.
    {"TwoCommandsApart", 666.2, {{1.02, 20.83}, {1.43, 333.2}}, 0, 0, 1e-6},
    {"ToSlowAndBack", 10611.4, {{1.02, 20.83}, {3.01, 10611.4}}, 0, 0, 1e-6},
    // Each loss is placed anew from the clock, which only counted stretches set: the error
    // stays within a sample period however many blocks are lost.
    {"LostBlocksAgainAndAgain", 10611.4, {}, 0, 7, 1 / 10611.4},
    {"LostBlocksAtASlowRate", 333.2, {}, 0, 4, 1 / 333.2},
    // The device's buffer overflows while no block is asked for: the blocks that follow, full
    // until one empties the device, are placed from the clock at that one.
    {"OverflowWhileNoBlockIsAsked", 10611.4, {}, 0, 0, 1 / 10611.4, 2.0, 1.0, 8192},
};

INSTANTIATE_TEST_SUITE_P(Acquisition, ChannelTimeTest, ::testing::ValuesIn(c_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
