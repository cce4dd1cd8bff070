/*
 * Checks that samples travel from the emulated device through the acquisition thread into the
 * streams and the recording with their values and times intact, and that changed settings reach
 * the device. The tests set options, start the emulator, connect, wait for enough samples and stop
 * the thread before comparing what was stored with what the device sent. Settings are changed as
 * the program does it, by writing the shared value and raising its request flag, which the thread
 * picks up in a later cycle. Rates are not read from a setting but worked out from the spacing of
 * the stored times.
 */
#include "acquisitionFixture.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "recorder.h"
#include "sampleStream.h"
#include "session.h"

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
    std::vector<double> rates;
    // Starts at the second sample, since a rate needs two times; a stream with fewer than two
    // gives no rates.
    for (size_t i = 1; i < times.size(); ++i) {
        const double rate = 1.0 / (times[i] - times[i - 1]);
        // Only a change against the last rate kept, by more than a millionth, adds an entry. Steps
        // of 1 ms, 1 ms and 2 ms give 1000 and 500; a return to 1 ms would add 1000 again.
        if (rates.empty() || std::fabs(rate - rates.back()) > 1e-6 * rate) rates.push_back(rate);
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
        // Equal counts rule out both lost and surplus samples before the values are compared one
        // by one.
        EXPECT_EQ(size, device().samplesSent(channel)) << lossCause(channel, size);
        expectSamplesMatch(channel, size);
    }
    const std::vector<double> rates = segmentRates(stream_current);
    // A single rate over the whole stream means that no gap or invalid sample shifted the times
    // after it.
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
    // Started before connecting, so that the recording runs from the first sample on.
    ASSERT_TRUE(recorder.start(file, "header\n"));
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(2000, c_hang));
    stopThread();
    // The recording is ended before its file is read back.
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
    // Counted from the present size, because the stream already holds the samples of the earlier
    // steps and a plain 50 would be reached at once.
    ASSERT_TRUE(waitForSamples(streamOf(0).size() + 50, c_hang));

    requestSetting(deviceSetting_osr, deviceSetting_osrUpdateRequested, "512");
    ASSERT_TRUE(waitUntil([&] { return device().osr() == "512"; }, c_hang));
    ASSERT_TRUE(waitForSamples(streamOf(0).size() + 50, c_hang));

    // The minimum channel does not change the rate.
    requestSetting(deviceSetting_minimumChannel, deviceSetting_minimumChannelUpdateRequested, "2");
    ASSERT_TRUE(waitUntil([&] { return device().minimumChannel() == "2"; }, c_hang));
    ASSERT_TRUE(waitForSamples(streamOf(0).size() + 50, c_hang));
    stopThread();

    // Three rates for three changes: the first is the starting rate, and the minimum channel adds
    // none.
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
        // Value and flag are written twice under one lock, so the thread can see only the final HR
        // and one raised flag.
        deviceSetting_powerMode = "LP";
        deviceSetting_powerModeUpdateRequested = true;
        deviceSetting_powerMode = "HR";
        deviceSetting_powerModeUpdateRequested = true;
    }
    ASSERT_TRUE(device().waitForCommand(":SETT:SPWR HR", 1, c_hang));
    const size_t reads = device().commandCount(":READ:VOLB 2");
    // Two further block reads show that the thread has carried on after the command, giving a
    // second power mode command the chance to appear in the counts below.
    ASSERT_TRUE(device().waitForCommand(":READ:VOLB 2", reads + 2, c_hang));
    EXPECT_EQ(device().commandCount(":SETT:SPWR LP"), 0u);
    EXPECT_EQ(device().commandCount(":SETT:SPWR HR"), 1u);
    EXPECT_EQ(device().powerMode(), "HR");
}

} // namespace
