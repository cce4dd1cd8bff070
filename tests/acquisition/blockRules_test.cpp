#include "sampleAllowance.h"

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

// The session has just cleared the device's buffer: only a block's entries at once, then twice
// the rate as time passes.
TEST_F(SampleAllowanceTest, AfterTheClearingOnlyTimeAllowsSamples) {
    constexpr uint64 c_start = static_cast<uint64>(SampleAllowance::c_startSamples);
    EXPECT_FALSE(take(0ms, 100, c_start + 1));
    EXPECT_TRUE(take(0ms, 100, c_start));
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
    EXPECT_FALSE(take(3600s, 10000, c_buffer + 1));
    EXPECT_TRUE(take(3600s, 10000, c_buffer));
    EXPECT_FALSE(take(7200s, 10000, c_buffer + 1));
    EXPECT_TRUE(take(7200s, 10000, c_buffer));
}

TEST_F(SampleAllowanceTest, AClockStepBackwardsAllowsNothingExtra) {
    ASSERT_TRUE(take(3600s, 100, 722048));
    EXPECT_FALSE(take(3000s, 100, 1));
    EXPECT_FALSE(take(3600s, 100, 1));
    EXPECT_TRUE(take(3600010ms, 100, 2));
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
