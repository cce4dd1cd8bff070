/*
 * Runs the acquisition against an emulated device, asks for a reset through the shared flag
 * deviceResetRequested, and checks the state that the acquisition thread leaves behind. The device
 * comes back and the session goes on, or it stays away until the reconnection gives up, or a stop
 * arrives while the thread is still retrying. Each test starts the emulator, connects and waits
 * for the acquisition before it raises the flag. Sample counts are compared with the device's own
 * only after the thread has stopped, when both have come to rest.
 */
#include "acquisitionFixture.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "sampleStream.h"
#include "session.h"

namespace {

using namespace acqtest;

// All three values differ from the defaults expected after a reset (VLP, 16384, 0), so a setting
// that was not restored or not read again shows.
emulator::t_options fastDeviceWithSettings(emulator::t_options options) {
    options.powerMode = "HR";
    options.osr = "1024";
    options.minimumChannel = "2";
    return options;
}

TEST_F(AcquisitionTest, ResetRestoresTheDefaultsAndContinuesTheSession) {
    startEmulator(fastDeviceWithSettings(fastOptions()));
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(500, c_hang));
    const std::vector<std::filesystem::path> sessions = sessionFolders();
    ASSERT_EQ(sessions.size(), 1u);
    // Cleared here so that finding it true later proves the reset raised it.
    settingsReadoutRequired = false;

    deviceResetRequested = true;
    // The flag is also the acknowledgement: the thread lowers it when it has dealt with the reset.
    ASSERT_TRUE(waitUntil([] { return !deviceResetRequested; }, c_hang));
    EXPECT_NE(serial.load(), nullptr);
    EXPECT_TRUE(settingsReadoutRequired);
    EXPECT_EQ(lockedCopy(deviceSetting_osr), "16384");
    EXPECT_EQ(lockedCopy(deviceSetting_powerMode), "VLP");
    EXPECT_EQ(lockedCopy(deviceSetting_minimumChannel), "0");
    EXPECT_EQ(lockedCopy(device_model), "ZAV2-S");
    EXPECT_EQ(device().restarts(), 1u);
    EXPECT_EQ(device().commandCount("*RST"), 1u);

    // The same session goes on at the device's default rate.
    const uint64 before = streamOf(0).size();
    ASSERT_TRUE(waitForSamples(before + 10, c_hang));
    stopThread();
    EXPECT_EQ(sessionFolders(), sessions);
    EXPECT_EQ(sessionFolder, sessions[0]);
    // Still the one erase from the session's start; a second would mean that the session had begun
    // anew.
    EXPECT_EQ(device().commandCount(":BUFF:ERAS"), 1u);
    EXPECT_EQ(device().commandCount(":SETT:GPWR"), 1u);

    stopStreams();
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const uint64 size = streamOf(channel).size();
        EXPECT_EQ(size, device().samplesSent(channel)) << lossCause(channel, size);
        expectSamplesMatch(channel, size);
        std::vector<float> values;
        std::vector<double> times;
        // The last two samples were taken after the reset and the first two before it, so their
        // spacing gives the rate on either side.
        ASSERT_TRUE(streamOf(channel).read(size - 2, 2, values, times));
        EXPECT_NEAR(1.0 / (times[1] - times[0]), nominalSampleRate("16384", "VLP"), 1e-6);
        ASSERT_TRUE(streamOf(channel).read(0, 2, values, times));
        EXPECT_NEAR(1.0 / (times[1] - times[0]), nominalSampleRate("1024", "HR"), 1e-6);
    }
}

TEST_F(AcquisitionTest, DeviceNotBackAfterResetEndsTheThreadWithoutPopup) {
    emulator::t_options options = fastDeviceWithSettings(fastOptions());
    // With -1 the device does not come back by itself.
    options.resetDelay_ms = -1;
    startEmulator(options);
    connect();
    waitForAcquisition();

    deviceResetRequested = true;
    // The reconnection gives up after 15 s.
    ASSERT_TRUE(waitForThreadEnd(c_hang));
    EXPECT_EQ(serial.load(), nullptr);
    EXPECT_FALSE(deviceResetRequested);
    EXPECT_FALSE(showConnectionLost);
    EXPECT_FALSE(showIDNError);
    EXPECT_FALSE(showIncompatibleFirmware);
    EXPECT_FALSE(showFirmwareUpdateFinishedPopup);
    EXPECT_EQ(lockedCopy(device_model), "ZAV2-S");
    // The settings keep their values from before the reset, not the defaults.
    EXPECT_EQ(lockedCopy(deviceSetting_powerMode), "HR");
    EXPECT_EQ(lockedCopy(deviceSetting_osr), "1024");
    EXPECT_EQ(lockedCopy(deviceSetting_minimumChannel), "2");
}

TEST_F(AcquisitionTest, StopDuringResetReconnectionEndsPromptly) {
    emulator::t_options options = fastOptions();
    // Back well before the reconnection would give up (15 s), so a thread that missed the
    // stop would find the device again and identify it before it ends.
    options.resetDelay_ms = 10000;
    startEmulator(options);
    connect();
    waitForAcquisition();
    const size_t identificationsBefore = device().commandCount("*IDN?");

    deviceResetRequested = true;
    ASSERT_TRUE(device().waitForCommand("*RST", 1, c_hang));
    // A null port shows that the thread has let go of the device, so the sleep below starts during
    // the reconnection.
    ASSERT_TRUE(waitUntil([] { return serial.load() == nullptr; }, c_hang));
    std::this_thread::sleep_for(700ms); // inside the reconnection's retry loop
    stopThread();
    EXPECT_EQ(device().commandCount("*IDN?"), identificationsBefore);
    EXPECT_EQ(serial.load(), nullptr);
    EXPECT_FALSE(deviceResetRequested);
}

} // namespace
