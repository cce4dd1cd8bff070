/*
 * Runs firmware updates through the acquisition thread against an emulated device and checks what
 * state they leave behind. Each test puts an image in firmwareImage and then raises
 * firmwareUpdateRequested; the outcome is read from shared flags, the status message and the
 * emulator's own record. A second :BUFF:ERAS is taken as the sign of a new session, because the
 * first one belongs to the session before the update. The cases run from success through two kinds
 * of refusal to a device that does not come back.
 */
#include "acquisitionFixture.h"

#include "bootloader.h"
#include "deviceLink.h"
#include "deviceState.h"
#include "sampleStream.h"

namespace {

using namespace acqtest;

// Byte i is i * 7 + 3 cut to eight bits: 3, 10, 17 and so on, with index 36 giving 255 and index
// 37 wrapping to 6. Neighbouring bytes differ, so a dropped or shifted byte shows when images are
// compared.
std::vector<uint8> testImage(size_t size) {
    std::vector<uint8> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8>(i * 7 + 3);
    return image;
}

// The returned string is built while the lock is still held, so the caller can compare it without
// holding the mutex.
std::string publishedSoftwareVersion() {
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    return device_softwareVersion;
}

// Samples are handed out only when the test adds them, so a new session is seen as empty
// streams.
emulator::t_options manualSamples(emulator::t_options options) {
    options.autoGenerate = false;
    return options;
}

TEST_F(AcquisitionTest, FirmwareUpdateReportsAndStartsANewSession) {
    emulator::t_options options = manualSamples(fastOptions());
    options.update.newSoftwareVersion = "V2.2";
    startEmulator(options);
    connect();
    waitForAcquisition();
    device().addSamples(1000);
    ASSERT_TRUE(waitForSamples(1000, c_hang));
    // An uptime text has to be there before the update, or finding it empty afterwards would prove
    // nothing.
    ASSERT_TRUE(waitUntil([] { return !lockedCopy(device_uptime).empty(); }, c_hang));

    // The image goes in before the request flag, since the thread may begin the update as soon as
    // it sees the flag.
    firmwareImage = testImage(600);
    // Cleared so that finding it true after the update shows that the update path set it again.
    settingsReadoutRequired = false;
    firmwareUpdateRequested = true;
    // A slow first round of the new session leaves seconds in which its texts must be empty.
    emulator::t_faults slowRound;
    slowRound.rules.push_back({":ACCU:VOLT", emulator::e_action::DELAY, "", 3000, -1});
    device().setFaults(slowRound);
    ASSERT_TRUE(waitUntil([] { return showFirmwareUpdateFinishedPopup.load(); }, c_hang));
    EXPECT_FALSE(firmwareUpdateRequested);
    EXPECT_EQ(lockedCopy(firmwareUpdateStatusMessage), "Firmware update successful.");
    EXPECT_EQ(device().receivedImage(), firmwareImage);

    ASSERT_TRUE(device().waitForCommand(":BUFF:ERAS", 2, c_hang));
    EXPECT_EQ(publishedSoftwareVersion(), "V2.2");
    EXPECT_TRUE(settingsReadoutRequired);
    EXPECT_NE(serial.load(), nullptr);
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        EXPECT_EQ(streamOf(channel).size(), 0u) << "channel " << channel;
    }
    // Once the new session's first cycle has published, the old session's texts are gone.
    const size_t reads = device().commandCount(":READ:VOLB 2");
    // The first further request may belong to a cycle that has not published yet; the second one
    // shows that this cycle is over.
    ASSERT_TRUE(device().waitForCommand(":READ:VOLB 2", reads + 2, c_hang));
    EXPECT_EQ(lockedCopy(device_uptime), "");
    EXPECT_EQ(lockedCopy(device_accuStateMachine), "");

    device().addSamples(10);
    ASSERT_TRUE(waitForSamples(10, c_hang));
    // The 1000 samples of the old session would show up here if the streams had been carried over.
    expectOnlyTheLastSamples(10);
}

TEST_F(AcquisitionTest, RejectedUpdateIdentifiesTheDeviceAgain) {
    emulator::t_options options = manualSamples(fastOptions());
    // 600 bytes go out as blocks of 256, 256 and 88, so refusing the second stops the update
    // midway, with part of the image already sent.
    options.update.nackBlock = 2;
    startEmulator(options);
    connect();
    waitForAcquisition();

    firmwareImage = testImage(600);
    firmwareUpdateRequested = true;
    ASSERT_TRUE(waitUntil([] { return showFirmwareUpdateFinishedPopup.load(); }, c_hang));
    EXPECT_EQ(lockedCopy(firmwareUpdateStatusMessage),
              "Error on sending block 2 of 3 (rejected by the device).");
    EXPECT_FALSE(firmwareUpdateRequested);
    // The buffer is cleared a second time even though the update failed: the thread goes on into a
    // new session instead of ending.
    ASSERT_TRUE(device().waitForCommand(":BUFF:ERAS", 2, c_hang));
    EXPECT_FALSE(threadEnded());
    EXPECT_EQ(publishedSoftwareVersion(), "V2.1");
}

// The device restarts with its old firmware on a new port after it rejected the image.
TEST_F(AcquisitionTest, RejectedImageReconnectsAndMeasuresInANewSession) {
    emulator::t_options options = manualSamples(fastOptions());
    options.update.verdictReject = true;
    startEmulator(options);
    connect();
    waitForAcquisition();
    device().addSamples(100);
    ASSERT_TRUE(waitForSamples(100, c_hang));

    firmwareImage = testImage(600);
    firmwareUpdateRequested = true;
    ASSERT_TRUE(waitUntil([] { return showFirmwareUpdateFinishedPopup.load(); }, c_hang));
    EXPECT_EQ(lockedCopy(firmwareUpdateStatusMessage),
              "Error: The device rejected the image (size, CRC-32, microcontroller or reset "
              "vector) and restarts with the old firmware.");
    ASSERT_TRUE(device().waitForCommand(":BUFF:ERAS", 2, c_hang));
    EXPECT_EQ(device().restarts(), 1u);
    EXPECT_EQ(publishedSoftwareVersion(), "V2.1");

    device().addSamples(10);
    ASSERT_TRUE(waitForSamples(10, c_hang));
    EXPECT_FALSE(threadEnded());
    EXPECT_FALSE(showIDNError);
    EXPECT_FALSE(showConnectionLost);
    expectOnlyTheLastSamples(10);
}

TEST_F(AcquisitionTest, DeviceNotBackAfterUpdateEndsTheConnectionWithItsReport) {
    emulator::t_options options = manualSamples(fastOptions());
    // With this delay the emulated device stays away after taking the image, so the reconnection
    // has to run out of time.
    options.update.restartDelay_ms = -1;
    startEmulator(options);
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitUntil([] { return !lockedCopy(device_uptime).empty(); }, c_hang));

    firmwareImage = testImage(600);
    firmwareUpdateRequested = true;
    // The reconnection gives up after a minute.
    ASSERT_TRUE(waitForThreadEnd(60s + c_hang));
    EXPECT_TRUE(showFirmwareUpdateFinishedPopup);
    EXPECT_EQ(lockedCopy(firmwareUpdateStatusMessage), "Error on re-establishing the connection.");
    EXPECT_EQ(serial.load(), nullptr);
    // Once the reconnection has run out, none of the twelve device texts may still describe the
    // lost device.
    EXPECT_EQ(deviceStrings(), std::vector<std::string>(12));
}

TEST_F(AcquisitionTest, StopDuringUpdateReconnectionEndsTheThreadWithTheOldDeviceShown) {
    emulator::t_options options = manualSamples(fastOptions());
    options.update.restartDelay_ms = -1;
    startEmulator(options);
    connect();
    waitForAcquisition();

    firmwareImage = testImage(600);
    firmwareUpdateRequested = true;
    // Waiting for the emulator's verdict and then for the closed port makes sure the stop arrives
    // during the reconnection, not during the transfer.
    ASSERT_TRUE(waitUntil([&] { return device().updateResult() == "ok"; }, c_hang));
    ASSERT_TRUE(waitUntil([] { return serial.load() == nullptr; }, c_hang));
    std::this_thread::sleep_for(700ms); // inside the reconnection's retry loop
    stopUpdaterThread = true;
    ASSERT_TRUE(waitForThreadEnd(c_hang));
    EXPECT_TRUE(showFirmwareUpdateFinishedPopup);
    EXPECT_EQ(lockedCopy(firmwareUpdateStatusMessage), "Error on re-establishing the connection.");
    EXPECT_EQ(serial.load(), nullptr);
    // A stop by the user leaves version and model readable, unlike a reconnection that runs out of
    // time.
    EXPECT_EQ(publishedSoftwareVersion(), "V2.1");
    EXPECT_EQ(lockedCopy(device_model), "ZAV2-S");
}

} // namespace
