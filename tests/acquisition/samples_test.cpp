#include "acquisitionFixture.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "recorder.h"
#include "sampleStream.h"
#include "session.h"

#include "record/csvText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>

namespace {

using namespace acqtest;

// Rates of the successive segments of a stream, read back from the sample times.
std::vector<double> segmentRates(SampleStream& stream) {
    std::vector<float> values;
    std::vector<double> times;
    EXPECT_TRUE(stream.read(0, stream.size(), values, times));
    // The step across a change is neither rate: the change fell between two samples.
    std::vector<double> rates;
    const auto same = [](double a, double b) { return std::fabs(a - b) <= 1e-6 * a; };
    for (size_t i = 2; i < times.size(); ++i) {
        const double rate = 1.0 / (times[i] - times[i - 1]);
        if (!same(rate, 1.0 / (times[i - 1] - times[i - 2]))) continue;
        if (rates.empty() || !same(rate, rates.back())) rates.push_back(rate);
    }
    return rates;
}

TEST_F(AcquisitionTest, StoresEverySampleBitForBitWithGapsAndInvalidSamples) {
    startEmulator(highRateOptions({4000, 700, 37}));
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(25000, c_hang));
    stopThread();
    stopStreams();

    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const uint64 size = streamOf(channel).size();
        EXPECT_EQ(size, device().samplesSent(channel)) << lossCause(channel, size);
        expectSamplesMatch(channel, size);
    }
    const std::vector<double> rates = segmentRates(stream_current);
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_NEAR(rates[0], nominalSampleRate("128", "HR"), 1e-6);
}

TEST_F(AcquisitionTest, FeedsEveryBlockToTheRecordingWithItsTimes) {
    emulator::t_options options = fastOptions();
    options.powerMode = "LP";
    options.osr = "1024";
    options.signal = {500, 40, 13};
    startEmulator(options);
    const std::filesystem::path file = m_folder / "recording.csv";
    ASSERT_TRUE(recorder.start(file, "header\n"));
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(2000, c_hang));
    stopThread();
    ASSERT_TRUE(recorder.stop());

    expectRecordingMatches(file, nominalSampleRate("1024", "LP"));
}

TEST_F(AcquisitionTest, PowerModeAndOsrChangesReachTheDeviceAndStartNewRateSegments) {
    emulator::t_options options = fastOptions();
    options.powerMode = "LP";
    options.osr = "1024";
    startEmulator(options);
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(50, c_hang));

    requestSetting(deviceSetting_powerMode, deviceSetting_powerModeUpdateRequested, "HR");
    ASSERT_TRUE(waitUntil([&] { return device().powerMode() == "HR"; }, c_hang));
    ASSERT_TRUE(waitForSamples(streamOf(0).size() + 50, c_hang));

    requestSetting(deviceSetting_osr, deviceSetting_osrUpdateRequested, "512");
    ASSERT_TRUE(waitUntil([&] { return device().osr() == "512"; }, c_hang));
    ASSERT_TRUE(waitForSamples(streamOf(0).size() + 50, c_hang));

    // The minimum channel does not change the rate.
    requestSetting(deviceSetting_minimumChannel, deviceSetting_minimumChannelUpdateRequested, "2");
    ASSERT_TRUE(waitUntil([&] { return device().minimumChannel() == "2"; }, c_hang));
    ASSERT_TRUE(waitForSamples(streamOf(0).size() + 50, c_hang));
    stopThread();

    const double expected[] = {nominalSampleRate("1024", "LP"), nominalSampleRate("1024", "HR"),
                               nominalSampleRate("512", "HR")};
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const std::vector<double> rates = segmentRates(streamOf(channel));
        ASSERT_EQ(rates.size(), 3u) << "channel " << channel;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(rates[i], expected[i], 1e-6 * expected[i]);
    }
    EXPECT_EQ(device().commandCount(":SETT:SPWR HR"), 1u);
    EXPECT_EQ(device().commandCount(":SETT:SOSR 512"), 1u);
    EXPECT_EQ(device().commandCount(":CHAN:MSET 2"), 1u);
}

TEST_F(AcquisitionTest, TwoPowerModeChangesBeforeACycleSendOneCommandWithTheLaterValue) {
    startEmulator(fastOptions());
    connect();
    waitForAcquisition();
    {
        // Both changes land before the thread's next cycle.
        std::unique_lock<std::mutex> lock = holdBetweenCycles();
        deviceSetting_powerMode = "LP";
        deviceSetting_powerModeUpdateRequested = true;
        deviceSetting_powerMode = "HR";
        deviceSetting_powerModeUpdateRequested = true;
    }
    ASSERT_TRUE(device().waitForCommand(":SETT:SPWR HR", 1, c_hang));
    const size_t reads = device().commandCount(":READ:VOLB 2");
    ASSERT_TRUE(device().waitForCommand(":READ:VOLB 2", reads + 2, c_hang));
    EXPECT_EQ(device().commandCount(":SETT:SPWR LP"), 0u);
    EXPECT_EQ(device().commandCount(":SETT:SPWR HR"), 1u);
    EXPECT_EQ(device().powerMode(), "HR");
}

} // namespace

namespace {

using namespace acqtest;

// A change of rate while the device holds samples taken at the old one.
struct t_rateChange {
    const char* name;
    const char* powerModeBefore;
    const char* osrBefore;
    const char* powerModeAfter; // nullptr: unchanged
    const char* osrAfter;       // nullptr: unchanged
    // The current's first block after the change comes too late and is given up: it holds
    // the samples on both sides of the change.
    bool firstBlockLost = false;
    // Every text reply comes 0.45 s late: the information rounds take seconds, and the device
    // holds more than a block of each channel at the change.
    bool slowTextReplies = false;
};

void PrintTo(const t_rateChange& change, std::ostream* os) {
    *os << change.name;
}

class RateChangeTest : public AcquisitionTest {
protected:
    // Waits until every stream holds what the device holds now and half a second more at
    // `rate`; with `sentOnly`, until the device has sent them (a program that holds samples back
    // puts them in the streams when it stops).
    void waitBeyondWhatTheDeviceHolds(double rate, bool sentOnly = false) {
        uint64 wanted[emulator::c_numberOfChannels] = {};
        for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel)
            wanted[channel] = device().samplesSent(channel) + device().samplesPending(channel) +
                              static_cast<uint64>(rate / 2) + 20;
        const auto samples = [&](int channel) {
            return sentOnly ? device().samplesSent(channel) : streamOf(channel).size();
        };
        ASSERT_TRUE(waitUntil(
            [&] {
                for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel)
                    if (samples(channel) < wanted[channel]) return false;
                return true;
            },
            c_hang))
            << "current: " << samples(0) << " of " << wanted[0] << " samples";
    }

    // At most how long after their commands had reached it the emulator carried out the rate
    // changes and took out the blocks of each channel on either side of them: time that a device
    // does not lose and that the program cannot see.
    double emulatorLateness() {
        const std::vector<emulator::t_block> blocks = device().blocks();
        double late = 0;
        for (const emulator::t_rateChange& change : device().rateChanges()) {
            late = std::max(late, change.lateBy);
            for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
                const emulator::t_block* before = nullptr;
                const emulator::t_block* after = nullptr;
                for (const emulator::t_block& block : blocks) {
                    if (block.channel != channel || !block.counted) continue;
                    if (block.reply <= change.afterReply)
                        before = &block;
                    else if (after == nullptr)
                        after = &block;
                }
                for (const emulator::t_block* block : {before, after})
                    if (block != nullptr) late = std::max(late, block->lateBy);
            }
        }
        return late;
    }

    // Every sample of the recording `file` (started with the header "header\n") has the time
    // its stream gives it.
    void expectRecordingTimesMatchStreams(const std::filesystem::path& file) {
        const std::vector<std::string> lines = csvText::lines(csvText::readFile(file));
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines[0], "header");
        std::vector<double> times[emulator::c_numberOfChannels];
        for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
            std::vector<float> values;
            ASSERT_TRUE(
                streamOf(channel).read(0, streamOf(channel).size(), values, times[channel]));
        }
        size_t present[emulator::c_numberOfChannels] = {};
        size_t mismatches = 0;
        for (size_t row = 1; row < lines.size(); ++row) {
            const std::vector<std::string> cells = csvText::cells(lines[row]);
            ASSERT_EQ(cells.size(), 8u) << lines[row];
            for (size_t channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
                const std::string& time = cells[2 * channel];
                if (time.empty()) continue;
                const size_t index = present[channel]++;
                ASSERT_LT(index, times[channel].size()) << "channel " << channel;
                if (std::fabs(std::stod(time) - times[channel][index]) > 1e-6) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0u);
        for (size_t channel = 0; channel < emulator::c_numberOfChannels; ++channel)
            EXPECT_EQ(present[channel], times[channel].size()) << "channel " << channel;
    }
};

class RateChange : public RateChangeTest, public ::testing::WithParamInterface<t_rateChange> {};

TEST_P(RateChange, SamplesHeldAtTheChangeKeepTheTimesTheyWereTakenAt) {
    const t_rateChange change = GetParam();
    emulator::t_options options = fastOptions();
    options.pacing = true; // blocks take their time on the line, as on the device's link
    options.powerMode = change.powerModeBefore;
    options.osr = change.osrBefore;
    if (change.slowTextReplies) options.faults.rules = slowTextReplyRules(450);
    startEmulator(options);
    const std::filesystem::path recording = m_folder / "recording.csv";
    ASSERT_TRUE(recorder.start(recording, "header\n"));
    connect();
    waitForAcquisition();
    const double before = nominalSampleRate(change.osrBefore, change.powerModeBefore);
    // With slow replies the blocks fall behind the device round by round: three rounds leave
    // it holding more than the first block after the change can take.
    const uint64 samplesFirst =
        change.slowTextReplies ? 3 * 2048 + 400 : static_cast<uint64>(before / 2) + 20;
    ASSERT_TRUE(waitForSamples(samplesFirst, c_hang));
    {
        // Both changes of a pair land in one cycle, and before its blocks.
        std::unique_lock<std::mutex> lock =
            change.firstBlockLost ? holdBetweenCycles() : std::unique_lock(dataUpdaterMutex);
        if (change.firstBlockLost) {
            emulator::t_faults faults;
            faults.rules = {{":READ:CURB", emulator::e_action::DELAY, "", 350, 1}};
            device().setFaults(faults);
        }
        if (change.powerModeAfter) {
            deviceSetting_powerMode = change.powerModeAfter;
            deviceSetting_powerModeUpdateRequested = true;
        }
        if (change.osrAfter) {
            deviceSetting_osr = change.osrAfter;
            deviceSetting_osrUpdateRequested = true;
        }
    }
    const std::string powerMode =
        change.powerModeAfter ? change.powerModeAfter : change.powerModeBefore;
    const std::string osr = change.osrAfter ? change.osrAfter : change.osrBefore;
    ASSERT_TRUE(waitUntil(
        [&] { return device().powerMode() == powerMode && device().osr() == osr; }, c_hang));
    const double after = nominalSampleRate(osr, powerMode);
    ASSERT_NO_FATAL_FAILURE(waitBeyondWhatTheDeviceHolds(after));
    stopThread();

    double worst = 0;
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        EXPECT_EQ(streamOf(channel).size(), device().samplesSent(channel));
        worst = std::max(worst, worstMatchedTimeError(channel));
    }
    const double lateness = emulatorLateness();
    std::printf("worst time error: %.4f s, emulator late by up to %.4f s\n", worst, lateness);
    RecordProperty("worstTimeError_ms", static_cast<int>(std::lround(worst * 1000)));
    RecordProperty("emulatorLateness_ms", static_cast<int>(std::lround(lateness * 1000)));
    // A sample period of the slower rate is the sampling's own uncertainty; a few more allow for
    // the time between the program reading its clock and its command reaching the pty. The
    // program places the change by when it sent its commands, so the time the emulator took to
    // carry them out, which a device does not take, comes on top. Samples held at the old rate
    // and timed at the new one cost some 30 periods and more.
    EXPECT_LT(worst, 6 / std::min(before, after) + lateness);
    ASSERT_TRUE(recorder.stop());
    expectRecordingTimesMatchStreams(recording);
}

const t_rateChange c_rateChanges[] = {
    {"FastToSlow", "HR", "128", nullptr, "16384"},
    {"SlowToFast", "HR", "16384", nullptr, "128"},
    {"PowerModeAndOsrInOneCycle", "HR", "128", "VLP", "16384"},
    {"SlowToFastWithTheFirstBlockLost", "HR", "16384", nullptr, "128", true},
    {"FastToSlowWithSlowTextReplies", "VLP", "512", nullptr, "1024", false, true},
};

INSTANTIATE_TEST_SUITE_P(Acquisition, RateChange, ::testing::ValuesIn(c_rateChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// Power mode and oversampling ratio asked for together go out as two commands, and every text
// reply comes 0.3 s late: each change is placed at its sample all the same.
struct t_slowChange {
    const char* name;
    const char* powerModeBefore;
    const char* osrBefore;
    std::vector<std::pair<const char*, const char*>> changes; // power mode and OSR, in turn
    uint32 bufferCapacity; // samples the device holds per channel
    // Information rounds before the first change: with the slow replies a cycle that reads a
    // block per channel per round falls behind the device, round by round.
    size_t roundsFirst;
};

void PrintTo(const t_slowChange& change, std::ostream* os) {
    *os << change.name;
}

class SlowRateChange : public RateChangeTest, public ::testing::WithParamInterface<t_slowChange> {};

TEST_P(SlowRateChange, EverySampleKeepsTheTimeItWasTakenAt) {
    const t_slowChange& change = GetParam();
    emulator::t_options options = fastOptions();
    options.pacing = true;
    options.powerMode = change.powerModeBefore;
    options.osr = change.osrBefore;
    options.bufferCapacity = change.bufferCapacity;
    options.faults.rules = slowTextReplyRules(300);
    startEmulator(options);
    connect();
    waitForAcquisition();
    double rate = nominalSampleRate(change.osrBefore, change.powerModeBefore);
    ASSERT_TRUE(waitForSamples(static_cast<uint64>(rate / 2) + 20, c_hang));
    ASSERT_TRUE(device().waitForCommand(":CHAN:GCUR", change.roundsFirst, c_hang));
    for (const auto& step : change.changes) {
        const std::string powerMode = step.first;
        const std::string osr = step.second;
        {
            std::lock_guard<std::mutex> lock(dataUpdaterMutex);
            deviceSetting_powerMode = powerMode;
            deviceSetting_powerModeUpdateRequested = true;
            deviceSetting_osr = osr;
            deviceSetting_osrUpdateRequested = true;
        }
        ASSERT_TRUE(waitUntil(
            [&] { return device().powerMode() == powerMode && device().osr() == osr; }, c_hang));
        rate = nominalSampleRate(osr, powerMode);
        ASSERT_NO_FATAL_FAILURE(waitBeyondWhatTheDeviceHolds(rate, true));
    }
    stopThread();

    double worst = 0;
    uint64 missing = 0;
    uint64 dropped = 0;
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const t_streamMatch match = matchStream(channel);
        EXPECT_EQ(match.counts.wrong, 0u) << "channel " << channel;
        worst = std::max(worst, match.counts.worstTimeError);
        missing += match.counts.missing;
        dropped += device().samplesDropped(channel);
    }
    const double lateness = emulatorLateness();
    std::printf("%s: worst time error %.4f s, emulator late by up to %.4f s, %llu samples "
                "missing, %llu dropped by the device\n",
                change.name, worst, lateness, static_cast<unsigned long long>(missing),
                static_cast<unsigned long long>(dropped));
    RecordProperty("worstTimeError_ms", static_cast<int>(std::lround(worst * 1000)));
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(dropped, 0u);
    // The program places a change by its clock as it sends the command: a busy computer that
    // keeps it off the CPU between the two moves the change by as long. The time the emulator
    // took to carry the commands out comes on top.
    EXPECT_LT(worst, c_hostLatency_s + lateness);
}

// The first buffer holds a million samples, as the program assumes of a device; the second
// 8192 at the top rate, so that a cycle held up by the slow replies overflows it (see
// keepingUp_test.cpp).
const t_slowChange c_slowChanges[] = {
    {"HR2048ToVLP16384ThenLP512", "HR", "2048", {{"VLP", "16384"}, {"LP", "512"}}, 1u << 20, 0},
    {"HR128ToVLP16384WithASmallBuffer", "HR", "128", {{"VLP", "16384"}}, 8192, 2},
};

INSTANTIATE_TEST_SUITE_P(Acquisition, SlowRateChange, ::testing::ValuesIn(c_slowChanges),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
