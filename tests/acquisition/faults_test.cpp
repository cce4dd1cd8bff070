// Device and disk faults during a running acquisition: what the user is shown, and that every
// sample that arrived is kept bit for bit.

#include "acquisitionFixture.h"
#include "common/fileSizeCap.h"

#include "bootloader.h"
#include "dataSaver.h"
#include "deviceLink.h"
#include "deviceState.h"
#include "recorder.h"
#include "sampleAllowance.h"
#include "sampleStream.h"
#include "session.h"

#include <bit>
#include <cmath>
#include <fstream>
#include <mutex>

namespace {

using namespace acqtest;
using emulator::e_action;

class AcquisitionFaults : public AcquisitionTest {
protected:
    // An acquisition whose device hands out samples only when the test adds them, with
    // `samples` of them received.
    void acquireAddedSamples(uint32 samples) {
        emulator::t_options options = fastOptions();
        options.autoGenerate = false;
        ASSERT_NO_FATAL_FAILURE(startEmulator(options));
        connect();
        waitForAcquisition();
        device().addSamples(samples);
        ASSERT_TRUE(waitForSamples(samples, c_hang));
    }

    // Every block of every channel, `times` times (-1: for ever), is 2048 entries of `gap`
    // missing samples each (1024 in a voltage block).
    void floodWithGaps(uint32 gap, int times) {
        emulator::t_faults faults;
        for (const char* command : {":READ:CURB", ":READ:VOLB 0", ":READ:VOLB 1", ":READ:VOLB 2"})
            faults.rules.push_back({command, e_action::GAP_FLOOD, "", gap, times});
        device().setFaults(faults);
    }

    size_t floodsSent() {
        size_t refused = 0;
        for (const emulator::t_block& block : device().blocks())
            refused += block.counted ? 0 : 1;
        return refused;
    }

    static bool anyPopupRaised() {
        return showConnectionLost || showIDNError || showIncompatibleFirmware || showResetError ||
               showFirmwareUpdateFinishedPopup;
    }
};

// ---------------------------------------------------------------------------------------------
// Unplugged

TEST_F(AcquisitionFaults, UnplugInTheMiddleOfABlockKeepsEverySampleBeforeIt) {
    ASSERT_NO_FATAL_FAILURE(acquireAddedSamples(500));
    const uint64 before = device().samplesSent(0);
    {
        // The next current block carries 2000 entries (6020 bytes); an information round
        // before it sends well under 200 bytes, so the hang-up lands inside that block.
        std::unique_lock<std::mutex> lock = holdBetweenCycles();
        emulator::t_faults faults;
        faults.hangupAfterBytes = 3000;
        device().setFaults(faults);
        device().addSamples(2000);
    }
    ASSERT_TRUE(waitForThreadEnd(c_hang));
    EXPECT_TRUE(showConnectionLost);
    EXPECT_EQ(serial.load(), nullptr);
    EXPECT_EQ(lockedCopy(device_model), "");
    ASSERT_EQ(device().samplesSent(0), before + 2000) << "the hang-up missed the block";

    stopStreams();
    // The cut block is dropped whole; nothing of it is taken for samples.
    EXPECT_EQ(streamOf(0).size(), before);
    expectSamplesMatch(0, before);
    for (int channel = 1; channel < emulator::c_numberOfChannels; ++channel) {
        EXPECT_EQ(streamOf(channel).size(), device().samplesSent(channel));
        expectSamplesMatch(channel, streamOf(channel).size());
    }
}

TEST_F(AcquisitionFaults, UnplugDuringAFirmwareUpdateReportsItAndKeepsTheSession) {
    ASSERT_NO_FATAL_FAILURE(acquireAddedSamples(1000));
    {
        std::unique_lock<std::mutex> lock = holdBetweenCycles();
        emulator::t_faults faults;
        faults.hangupAfterBytes = 7; // "Ready" and its line feed, the first block's answer
        device().setFaults(faults);
        firmwareImage.assign(600, 0x5A);
        firmwareUpdateRequested = true;
    }
    ASSERT_TRUE(waitForThreadEnd(c_hang));
    EXPECT_TRUE(showFirmwareUpdateFinishedPopup);
    EXPECT_EQ(lockedCopy(firmwareUpdateStatusMessage),
              "Error on sending block 2 of 3 (no answer).");
    EXPECT_FALSE(firmwareUpdateRequested);
    EXPECT_TRUE(showConnectionLost);
    EXPECT_FALSE(showIDNError);
    EXPECT_EQ(serial.load(), nullptr);
    EXPECT_EQ(device().updateResult(), "");

    // No new session began: the samples before the update stay.
    expectEverySampleSentKept();
    EXPECT_EQ(streamOf(0).size(), 1000u);
}

// ---------------------------------------------------------------------------------------------
// Refused blocks

TEST_F(AcquisitionFaults, GarbageOversizedAndCutBlocksAreRefusedAndLaterSamplesLineUp) {
    startEmulator(highRateOptions({3000, 200, 11}));
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(3000, c_hang));

    emulator::t_faults faults;
    faults.rules = {
        {":READ:CURB", e_action::COUNT_ABOVE_MAX, "", 0, 2},
        {":READ:CURB", e_action::HALF, "", 0, 1},
        {":READ:VOLB 0", e_action::REPLY, "garbage instead of a count", 0, 2},
        {":READ:VOLB 0", e_action::COUNT_ABOVE_MAX, "", 65535, 1},
        {":READ:VOLB 1", e_action::HALF, "", 0, 3},
        {":READ:VOLB 2", e_action::WRONG_LAST_BYTE, "", 0, 2},
        {":READ:VOLB 2", e_action::WRONG_FORMAT_BYTE, "", 0, 1},
    };
    device().setFaults(faults);
    const size_t reads = device().commandCount(":READ:VOLB 2");
    ASSERT_TRUE(device().waitForCommand(":READ:VOLB 2", reads + 6, c_hang));
    ASSERT_TRUE(waitForSamples(streamOf(0).size() + 3000, c_hang));
    EXPECT_FALSE(threadEnded());
    EXPECT_FALSE(anyPopupRaised());
    EXPECT_FALSE(deviceAdcError);
    stopThread();

    EXPECT_EQ(device().refusedBlocks().size(), 7u)
        << "cut, wrong last byte and wrong format byte blocks";
    // Their samples were sent once: empty cells at their place, or missing where cut short.
    expectEverySampleSentKeptOrRefused();
}

// A device claiming huge gaps in well-formed blocks, for a while on every channel.
struct t_flood {
    const char* name;
    uint32 gap; // missing samples per entry
    int times;  // flooded blocks per channel
};

class GapFlood : public AcquisitionFaults, public ::testing::WithParamInterface<t_flood> {};

TEST_P(GapFlood, BlocksClaimingMoreThanTheDeviceCanHoldAreRefusedAndLaterSamplesLineUp) {
    const t_flood flood = GetParam();
    startEmulator(highRateOptions({3000, 200, 11}));
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(3000, c_hang));

    floodWithGaps(flood.gap, flood.times);
    ASSERT_TRUE(waitUntil([&] { return floodsSent() == 4u * flood.times; }, c_hang));
    ASSERT_TRUE(waitForSamples(streamOf(0).size() + 3000, c_hang));
    EXPECT_FALSE(threadEnded());
    EXPECT_FALSE(anyPopupRaised());
    stopThread();
    expectEverySampleSentKept();
}

INSTANTIATE_TEST_SUITE_P(Faults, GapFlood,
                         ::testing::Values(t_flood{"TwiceTheBuffer", 2048, 2},
                                           t_flood{"LargestGaps", 65535, 50}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device at its slowest setting (20.8 samples per second) claiming gaps in every block: once
// a buffer's worth is in, the session grows at about the rate of that setting, not at the
// fastest rate the device could be set to (1000 times more).
TEST_F(AcquisitionFaults, GapFloodAtTheSlowestSettingGrowsTheSessionOnlyAtThatRate) {
    const auto begin = std::chrono::steady_clock::now();
    startEmulator(fastOptions());
    ASSERT_EQ(device().powerMode(), "VLP");
    ASSERT_EQ(device().osr(), "16384");
    connect();
    waitForAcquisition();

    // 16384 missing samples a current block, 8192 a voltage block: far below the fastest rate's
    // allowance of a second, far above the slowest rate's.
    floodWithGaps(8, -1);
    // A buffer's worth takes at most 128 of them; a few seconds of flood follow.
    ASSERT_TRUE(waitUntil([&] { return floodsSent() >= 4u * 600; }, c_hang));
    EXPECT_FALSE(threadEnded());
    EXPECT_FALSE(anyPopupRaised());
    stopThread();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    const double rate = nominalSampleRate("16384", "VLP");
    const double bound = acquisition::SampleAllowance::c_deviceBufferSamples + 3 * rate * seconds;
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const uint64 claimed = streamOf(channel).size() - device().samplesSent(channel);
        EXPECT_LE(static_cast<double>(claimed), bound)
            << "channel " << channel << " after " << seconds << " s";
    }
}

// A device at its slowest setting claiming ten gaps of 65535 samples in every block besides its
// samples: once a buffer's worth of them is in, the claims are left out and every sample it
// measured is still kept, in order, with the warning shown.
TEST_F(AcquisitionFaults, ImpossibleGapsAreLeftOutAndTheMeasuredSamplesKept) {
    emulator::t_options options = fastOptions();
    options.sampleRate = 2000; // faster than its setting, so that the test is short
    emulator::t_faults faults;
    for (const char* command : {":READ:CURB", ":READ:VOLB 0", ":READ:VOLB 1", ":READ:VOLB 2"})
        faults.rules.push_back({command, e_action::GAP_CLAIM, "", 10, -1});
    options.faults = faults;
    startEmulator(options);
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel)
                if (device().samplesSent(channel) < 6000) return false;
            return true;
        },
        c_hang));
    EXPECT_TRUE(deviceClaimedImpossibleGaps);
    EXPECT_FALSE(anyPopupRaised());
    stopThread();

    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const uint64 size = streamOf(channel).size();
        std::vector<float> values;
        std::vector<double> times;
        ASSERT_TRUE(readWholeStream(channel, values, times));
        // The measured samples, in order, with only the claimed gaps between them.
        uint64 measured = 0;
        uint64 mismatches = 0;
        for (const float value : values) {
            if (std::isnan(value)) continue;
            mismatches += std::bit_cast<uint32>(value) !=
                          std::bit_cast<uint32>(device().expectedSample(channel, measured));
            ++measured;
        }
        EXPECT_EQ(measured, device().samplesSent(channel)) << "channel " << channel;
        EXPECT_EQ(mismatches, 0u) << "channel " << channel;
        EXPECT_LE(static_cast<double>(size - measured),
                  acquisition::SampleAllowance::c_deviceBufferSamples + 10 * 65535)
            << "channel " << channel;
    }
}

// ---------------------------------------------------------------------------------------------
// Silent device

// A running acquisition whose device then answers nothing at all.
class SilentDevice : public AcquisitionFaults {
protected:
    void SetUp() override {
        AcquisitionFaults::SetUp();
        startEmulator(highRateOptions({3000, 200, 11}));
        connect();
        waitForAcquisition();
        ASSERT_TRUE(waitUntil([] { return !lockedCopy(device_uptime).empty(); }, c_hang));
        ASSERT_TRUE(waitForSamples(3000, c_hang));

        emulator::t_faults silent;
        for (const char* command : {":READ:CURB", ":READ:VOLB 0", ":READ:VOLB 1", ":READ:VOLB 2"})
            silent.rules.push_back({command, e_action::SILENCE, "", 0, -1});
        for (const char* command : c_informationCommands)
            silent.rules.push_back({command, e_action::SILENCE, "", 0, -1});
        m_informationQueries = informationQueries();
        device().setFaults(silent);
    }

    size_t informationQueries() const {
        size_t count = 0;
        for (const char* command : c_informationCommands)
            count += m_emulator->commandCount(command);
        return count;
    }

    // Information queries received before the device fell silent.
    size_t m_informationQueries = 0;
};

TEST_F(SilentDevice, KeepsTheSessionAndItsSamplesUntilItAnswersAgain) {
    std::this_thread::sleep_for(1s);
    // The port stays open: nothing tells a silent device from a slow one, so the session goes
    // on with what it has and the device is still shown.
    const uint64 kept = streamOf(0).size();
    EXPECT_FALSE(threadEnded());
    EXPECT_FALSE(anyPopupRaised());
    EXPECT_NE(serial.load(), nullptr);
    EXPECT_EQ(lockedCopy(device_model), "ZAV2-S");
    EXPECT_EQ(kept, device().samplesSent(0)) << lossCause(0, kept);

    // Answering again, the device hands over what it measured meanwhile.
    device().setFaults({});
    ASSERT_TRUE(waitForSamples(kept + 20000, c_hang));
    stopThread();
    expectEverySampleSentKept();
}

// Disconnect waits for the thread on the GUI thread: it must not sit out the round's eight
// time-outs of 5 s, and the texts of the last answered round stay.
TEST_F(SilentDevice, DisconnectEndsTheThreadWithinOneTimeOut) {
    // Inside an information round that the device leaves unanswered.
    ASSERT_TRUE(waitUntil([this] { return informationQueries() > m_informationQueries; }, c_hang));
    stopUpdaterThread = true;
    ASSERT_TRUE(waitForThreadEnd(15s));
    EXPECT_FALSE(anyPopupRaised());
    EXPECT_EQ(lockedCopy(device_accuStateMachine), "Discharging");
    expectEverySampleSentKept();
}

// ---------------------------------------------------------------------------------------------
// Late replies

TEST_F(AcquisitionFaults, RepliesJustAfterTheirTimeOutNeverMixIntoTheNext) {
    startEmulator(highRateOptions({3000, 200, 11}));
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(3000, c_hang));

    uint64 lateFirst = 0;
    {
        std::unique_lock<std::mutex> lock = holdBetweenCycles();
        lateFirst = device().samplesSent(2);
        emulator::t_faults faults;
        // A block header is given up after 0.3 s, a setting's reply after the first 100 ms
        // read; both come a little later.
        faults.rules = {
            {":READ:VOLB 1", e_action::DELAY, "", 350, 1},
            {":SETT:SPWR HR", e_action::DELAY, "", 110, 1},
        };
        device().setFaults(faults);
        deviceSetting_powerMode = "HR";
        deviceSetting_powerModeUpdateRequested = true;
    }
    ASSERT_TRUE(device().waitForCommand(":SETT:SPWR HR", 1, c_hang));
    ASSERT_TRUE(waitForSamples(streamOf(0).size() + 3000, c_hang));
    EXPECT_FALSE(anyPopupRaised());
    stopThread();
    stopStreams();

    // The late block of voltage 1 is either taken in time or kept whole as missing samples; no
    // other block is touched.
    uint64 lateSamples = 0;
    for (const emulator::t_block& block : device().blocks()) {
        if (block.channel == 2 && block.firstSample == lateFirst) lateSamples = block.samples;
    }
    ASSERT_GT(lateSamples, 0u);
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const uint64 sent = device().samplesSent(channel);
        const uint64 size = streamOf(channel).size();
        if (channel == 2) {
            // Kept in its place as missing samples where it came too late.
            EXPECT_EQ(size, sent) << lossCause(channel, size);
            std::vector<float> values;
            std::vector<double> times;
            ASSERT_TRUE(streamOf(channel).read(0, size, values, times));
            uint64 mismatches = 0;
            for (uint64 i = 0; i < size; ++i) {
                const bool late = i >= lateFirst && i < lateFirst + lateSamples;
                if (late && std::isnan(values[i])) continue;
                mismatches += std::bit_cast<uint32>(values[i]) !=
                              std::bit_cast<uint32>(device().expectedSample(channel, i));
            }
            EXPECT_EQ(mismatches, 0u);
            continue;
        }
        EXPECT_EQ(size, sent) << lossCause(channel, size);
        expectSamplesMatch(channel, size);
    }
}

// ---------------------------------------------------------------------------------------------
// Full disk

// The disk is full for a while: every file of the process refuses to grow.
TEST_F(AcquisitionFaults, FullDiskIsReportedAndAfterwardsEverySampleIsInTheFiles) {
    startEmulator(highRateOptions({3000, 200, 11}));
    const std::filesystem::path recording = m_folder / "recording.csv";
    ASSERT_TRUE(recorder.start(recording, "header\n"));
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(3000, c_hang));
    {
        FileSizeCap full;
        ASSERT_TRUE(full.cap(1));
        // Long enough for the spill files' retries and many recording passes to be refused.
        ASSERT_TRUE(waitForSamples(streamOf(0).size() + 15000, c_hang));
        dataSaver(m_folder / "export during.csv");
        EXPECT_TRUE(showExportFinishedPopup);
        EXPECT_TRUE(exportFailed);
        EXPECT_FALSE(threadEnded());
        EXPECT_FALSE(anyPopupRaised());
    }
    ASSERT_TRUE(waitForSamples(streamOf(0).size() + 5000, c_hang));
    showExportFinishedPopup = false;
    dataSaver(m_folder / "export after.csv");
    EXPECT_TRUE(showExportFinishedPopup);
    EXPECT_FALSE(exportFailed);
    stopThread();
    // Refused writes that went in once the disk had room again leave a complete recording.
    EXPECT_TRUE(recorder.stop());
    EXPECT_EQ(recorder.lostRows(), 0u);
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel)
        EXPECT_FALSE(streamOf(channel).spillAbandoned());
    expectEverySampleSentKept();
    expectRecordingMatches(recording, nominalSampleRate("128", "HR"));
}

// ---------------------------------------------------------------------------------------------
// Sessions root that cannot hold folders

TEST_F(AcquisitionFaults, UnwritableSessionsRootRunsTheStreamsFromMemory) {
    // The root's parent is a regular file: no folder can be made under it, also not by root.
    std::ofstream(m_folder / "data" / "KIVO") << "not a folder";
    startEmulator(highRateOptions({3000, 200, 11}));
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(5000, c_hang));
    EXPECT_FALSE(anyPopupRaised());
    stopThread();

    EXPECT_TRUE(sessionFolders().empty());
    EXPECT_FALSE(std::filesystem::exists(sessionFolder));
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        SampleStream& stream = streamOf(channel);
        const uint64 size = stream.size();
        EXPECT_EQ(size, device().samplesSent(channel)) << lossCause(channel, size);
        std::vector<float> values;
        std::vector<double> times;
        ASSERT_TRUE(stream.read(0, size, values, times));
        uint64 mismatches = 0;
        for (uint64 i = 0; i < size; ++i) {
            if (std::bit_cast<uint32>(values[i]) !=
                std::bit_cast<uint32>(device().expectedSample(channel, i)))
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u) << "channel " << channel;
        std::vector<double> xs;
        std::vector<double> ys;
        stream.view(0, static_cast<double>(size), 1000, xs, ys);
        EXPECT_FALSE(xs.empty());
        // Without a spill file what leaves RAM is lost: the window's warning says so.
        EXPECT_TRUE(stream.spillAbandoned());
    }
}

} // namespace
