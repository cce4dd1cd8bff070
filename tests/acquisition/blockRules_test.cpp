#include "blockTiming.h"

#include <gtest/gtest.h>

namespace {

using acquisition::SampleAllowance;
using namespace std::chrono_literals;

constexpr uint64 c_buffer = static_cast<uint64>(SampleAllowance::c_deviceBufferSamples);

class SampleAllowanceTest : public ::testing::Test {
protected:
    void SetUp() override { m_allowance.start(m_start); }
    bool take(std::chrono::milliseconds at, double rate, uint64 samples) {
        return take(m_allowance, at, rate, samples);
    }
    // As the thread does: what a block may hold, then the block if it holds no more.
    bool take(SampleAllowance& allowance, std::chrono::milliseconds at, double rate,
              uint64 samples) {
        if (allowance.refill(m_start + at, rate) < samples) return false;
        allowance.take(samples);
        return true;
    }

    SampleAllowance::t_clock::time_point m_start = SampleAllowance::t_clock::now();
    SampleAllowance m_allowance;
};

TEST_F(SampleAllowanceTest, AFullBufferComesAtOnceAndThenTwiceTheRate) {
    EXPECT_FALSE(take(0ms, 100, c_buffer + 1));
    EXPECT_TRUE(take(0ms, 100, c_buffer));
    EXPECT_FALSE(take(0ms, 100, 1));
    // One second at 100 samples per second: twice that, not one more.
    EXPECT_FALSE(take(1000ms, 100, 201));
    EXPECT_TRUE(take(1000ms, 100, 200));
    EXPECT_FALSE(take(1000ms, 100, 1));
    // A refused block takes nothing.
    EXPECT_FALSE(take(1500ms, 100, 101));
    EXPECT_TRUE(take(1500ms, 100, 100));
}

TEST_F(SampleAllowanceTest, AnIdleHourRefillsNoMoreThanTheBuffer) {
    ASSERT_TRUE(take(0ms, 10000, c_buffer));
    EXPECT_FALSE(take(3600s, 10000, c_buffer + 1));
    EXPECT_TRUE(take(3600s, 10000, c_buffer));
}

TEST_F(SampleAllowanceTest, AClockStepBackwardsAllowsNothingExtra) {
    ASSERT_TRUE(take(1000ms, 100, c_buffer));
    EXPECT_FALSE(take(500ms, 100, 1));
    EXPECT_FALSE(take(1000ms, 100, 1));
    EXPECT_TRUE(take(1010ms, 100, 2));
}

// Blocks of 2048 gaps of 65535 samples each, ten times a second on one channel for a minute,
// at the fastest rate: each claims far more than the device can hold, so none gets in, while a
// device that sends what it takes gets every block in.
TEST_F(SampleAllowanceTest, GapFloodIsRefusedWhileATrueDeviceIsNot) {
    constexpr double c_rate = 10611.4;
    constexpr uint64 c_flood = 2048ull * 65535;
    SampleAllowance honest;
    honest.start(m_start);
    for (int block = 1; block <= 600; ++block) {
        const std::chrono::milliseconds at(100 * block);
        EXPECT_FALSE(take(at, c_rate, c_flood)) << "block " << block;
        EXPECT_TRUE(take(honest, at, c_rate, static_cast<uint64>(c_rate / 10) + 1))
            << "block " << block;
    }
}

} // namespace

namespace {

using acquisition::samplesBeforeChange;

TEST(SamplesBeforeChange, CountsFromTheSideOfTheSlowerRate) {
    struct t_case {
        const char* name;
        double oldRate, newRate, secondsBefore, secondsAfter;
        uint64 samples, before;
        bool drainedBefore = true;
    };
    const t_case cases[] = {
        // Fast to slow: all but the few taken at the slow rate since the command.
        {"FastToSlow", 10611.4, 83.33, 0.004, 0.036, 45, 42},
        // A wrong guess of the time before does not matter then.
        {"FastToSlowLongBefore", 10611.4, 83.33, 1.0, 0.036, 45, 42},
        // Blocks queued in the device: only the time after the command to the block that
        // emptied it counts.
        {"FastToSlowAfterQueuedBlocks", 666.23, 333.33, 3.6, 0.5, 6000, 5833, false},
        // Slow to fast: the few taken at the slow rate before the command.
        {"SlowToFast", 83.33, 10611.4, 0.036, 0.004, 45, 3},
        {"SlowToFastLongAfter", 83.33, 10611.4, 0.036, 1.0, 45, 3},
        // The block before left samples in the device: its time tells nothing of them.
        {"SlowToFastAfterAFullBlock", 83.33, 10611.4, 0.036, 0.004, 2100, 2058, false},
        {"SameRate", 100, 100, 0.5, 0.5, 100, 50},
        // Never more than the block, never less than none.
        {"MoreThanTheBlock", 83.33, 10611.4, 10.0, 0.004, 45, 45},
        {"FewerThanNone", 10611.4, 83.33, 0.004, 10.0, 45, 0},
        {"EmptyBlock", 10611.4, 83.33, 0.004, 0.030, 0, 0},
        // A rate the streams refuse (no new segment begins) takes the whole block as before.
        {"NegativeNewRate", 10611.4, -1, 0.004, 0.030, 45, 45},
    };
    for (const t_case& c : cases) {
        EXPECT_EQ(samplesBeforeChange(c.oldRate, c.newRate, c.secondsBefore, c.secondsAfter,
                                      c.samples, c.drainedBefore),
                  c.before)
            << c.name;
    }
}

} // namespace

namespace {

using acquisition::allowanceRate;

// Settings the thread read or sent bound a block by their own rate; settings it could not read
// may be any, so the fastest rate the device can be set to bounds it then, or the stream's own
// rate when that is faster.
TEST(AllowanceRate, IsThatOfTheSettingsInForceOrTheFastestWhenTheyAreUnknown) {
    const double fastest = 8192000.0 / ((3.0 * 128 + 2) * 2);
    const double slowest = 8192000.0 / ((3.0 * 16384 + 2) * 8);
    struct t_case {
        const char* name;
        const char* osr;
        const char* powerMode;
        double streamRate;
        double rate;
    };
    const t_case cases[] = {
        {"Slowest", "16384", "VLP", slowest, slowest},
        {"LowPower", "1024", "LP", slowest, 8192000.0 / ((3.0 * 1024 + 2) * 4)},
        {"Fastest", "128", "HR", fastest, fastest},
        // A stream rate of settings no longer in force does not count.
        {"SlowerThanTheStream", "16384", "VLP", fastest, slowest},
        {"NoPowerModeReply", "16384", "", slowest, fastest},
        {"NoOsrReply", "", "VLP", slowest, fastest},
        {"UnknownPowerMode", "16384", "vlp", slowest, fastest},
        {"OsrWithText", "16384 x", "VLP", slowest, fastest},
        {"OsrWithLineEnd", "16384\r", "VLP", slowest, fastest},
        {"NegativeOsr", "-1", "HR", slowest, fastest},
        {"ZeroOsr", "0", "HR", slowest, fastest},
        {"OsrBeyondInt", "99999999999", "HR", slowest, fastest},
        {"UnknownButTheStreamFaster", "", "", 2 * fastest, 2 * fastest},
    };
    for (const t_case& c : cases)
        EXPECT_DOUBLE_EQ(allowanceRate(c.osr, c.powerMode, c.streamRate), c.rate) << c.name;
}

} // namespace
