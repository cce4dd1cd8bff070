// Every sample keeps the time it was taken at, measured against the emulator's log of when it
// took each sample: after a device reset, and where a block the device sent was given up.

#include "acquisitionFixture.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "sampleStream.h"
#include "session.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

using namespace acqtest;
using emulator::e_action;

class Timeline : public AcquisitionTest {
protected:
    // The largest time error over all channels, printed and recorded under `name`.
    double worstOverChannels(const char* name) {
        double worst = 0;
        for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel)
            worst = std::max(worst, worstMatchedTimeError(channel));
        std::printf("%s: %.6f s\n", name, worst);
        RecordProperty(name, static_cast<int>(std::lround(worst * 1e6)));
        return worst;
    }

    // Every sample of the stream is the emulator's sample of the same index, or NaN in place of
    // one; the number of those NaN.
    uint64 samplesMadeMissing(int channel) {
        std::vector<float> values;
        std::vector<double> times;
        const uint64 size = streamOf(channel).size();
        EXPECT_TRUE(streamOf(channel).read(0, size, values, times));
        uint64 missing = 0;
        uint64 wrong = 0;
        for (uint64 i = 0; i < values.size(); ++i) {
            const float expected = device().expectedSample(channel, i);
            if (std::bit_cast<uint32>(values[i]) == std::bit_cast<uint32>(expected)) continue;
            if (std::isnan(values[i]))
                ++missing;
            else
                ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "channel " << channel;
        return missing;
    }
};

TEST_F(Timeline, AfterAResetTheSamplesKeepTheTimesTheyWereTakenAt) {
    emulator::t_options options = fastOptions();
    options.powerMode = "HR";
    options.osr = "1024";
    options.resetDelay_ms = 1000;
    startEmulator(options);
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(500, c_hang));

    deviceResetRequested = true;
    ASSERT_TRUE(waitUntil([] { return !deviceResetRequested; }, c_hang));
    ASSERT_NE(serial.load(), nullptr);
    // Half a second at the device's default rate.
    ASSERT_TRUE(waitForMoreSamples(10, c_hang));
    stopThread();
    expectEverySampleSentKept();
    // One sample period of the slower rate is the uncertainty of a restart seen through a
    // block; a few more allow for the time a command takes to reach a busy emulator. Timed
    // from the last sample before the reset, the samples are early by the whole restart.
    const double worst = worstOverChannels("resetTimeError_us");
    EXPECT_LT(worst, 6 / nominalSampleRate("16384", "VLP"));
    EXPECT_EQ(blocksLostUncounted, 0u);
}

// A block the device sent but the program gave up.
struct t_lostBlock {
    const char* name;
    emulator::t_rule rule;
    bool fromTheStart; // the rule is set before Connect, else in the running session
};

void PrintTo(const t_lostBlock& c, std::ostream* os) {
    *os << c.name;
}

const t_lostBlock c_lostBlocks[] = {
    // A block header is given up after 0.3 s; the drain after it takes what follows.
    {"ReplyTooLate", {":READ:CURB", e_action::DELAY, "", 350, 1}, false},
    {"StallInTheMiddle", {":READ:VOLB 1", e_action::STALL, "", 450, 1}, false},
    // The clearing's reply comes after its wait, in front of the first current block.
    {"StrayTextReplyBeforeTheFirstBlock", {":BUFF:ERAS", e_action::DELAY, "", 300, 1}, true},
};

class LostBlock : public Timeline, public ::testing::WithParamInterface<t_lostBlock> {};

TEST_P(LostBlock, ItsSamplesBecomeMissingOnesAndTheChannelsStayAligned) {
    const t_lostBlock& c = GetParam();
    emulator::t_options options = highRateOptions({});
    if (c.fromTheStart) options.faults.rules = {c.rule};
    startEmulator(options);
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(3000, c_hang));
    if (!c.fromTheStart) {
        std::unique_lock<std::mutex> lock = holdBetweenCycles();
        emulator::t_faults faults;
        faults.rules = {c.rule};
        device().setFaults(faults);
    }
    ASSERT_TRUE(device().waitForCommand(c.rule.command, c.fromTheStart ? 1 : 2, c_hang));
    ASSERT_TRUE(waitForSamples(streamOf(0).size() + 5000, c_hang));
    stopThread();
    stopStreams();

    uint64 missing = 0;
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const uint64 size = streamOf(channel).size();
        EXPECT_EQ(size, device().samplesSent(channel)) << lossCause(channel, size);
        missing += samplesMadeMissing(channel);
    }
    EXPECT_GT(missing, 0u) << "no block was given up";
    EXPECT_EQ(blocksLostUncounted, 0u);
    // The sampling's own uncertainty; a block lost from the timeline costs its length.
    const double worst = worstOverChannels("lostBlockTimeError_us");
    EXPECT_LT(worst, 2 / nominalSampleRate("128", "HR"));
}

INSTANTIATE_TEST_SUITE_P(Acquisition, LostBlock, ::testing::ValuesIn(c_lostBlocks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Timeline, ABlockLostWithoutItsCountIsSaidAndLaterSamplesAreTimedByTheHostClock) {
    startEmulator(highRateOptions({}));
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(3000, c_hang));
    {
        std::unique_lock<std::mutex> lock = holdBetweenCycles();
        emulator::t_faults faults;
        // The rest comes after the drain has given up: the block is never seen whole.
        faults.rules = {{":READ:VOLB 0", e_action::STALL, "", 700, 1}};
        device().setFaults(faults);
    }
    ASSERT_TRUE(device().waitForCommand(":READ:VOLB 0", 2, c_hang));
    ASSERT_TRUE(waitForSamples(streamOf(0).size() + 5000, c_hang));
    stopThread();
    stopStreams();

    EXPECT_EQ(blocksLostUncounted, 1u);
    const uint64 size = streamOf(1).size();
    const uint64 lost = device().samplesSent(1) - size;
    ASSERT_GT(lost, 0u);
    // The samples after the loss start a segment of their own.
    std::vector<float> values;
    std::vector<double> times;
    ASSERT_TRUE(streamOf(1).read(0, size, values, times));
    const double period = 1 / nominalSampleRate("128", "HR");
    uint64 after = 1;
    while (after < size && times[after] - times[after - 1] < 1.5 * period)
        ++after;
    ASSERT_LT(after, size) << "the loss left no trace in the times";
    expectSamplesMatch(1, after);
    const double worst = worstTimeError(1, after, lost);
    std::printf("time error after %llu samples lost: %.6f s\n",
                static_cast<unsigned long long>(lost), worst);
    // Timed on from the samples before, the later ones are early by the whole loss.
    EXPECT_LT(worst, static_cast<double>(lost) * period / 2);
    EXPECT_LT(worstTimeError(0), 2 * period);
}

} // namespace
