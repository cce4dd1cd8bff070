#include "acquisitionFixture.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "recorder.h"
#include "sampleStream.h"
#include "session.h"

#include "record/csvText.h"

#include <array>

namespace {

using namespace acqtest;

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
    settingsReadoutRequired = false;

    deviceResetRequested = true;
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
    ASSERT_TRUE(waitForMoreSamples(10, c_hang));
    stopThread();
    EXPECT_EQ(sessionFolders(), sessions);
    EXPECT_EQ(sessionFolder, sessions[0]);
    EXPECT_EQ(device().commandCount(":BUFF:ERAS"), 1u);
    // Read at Connect and again after the reset.
    EXPECT_EQ(device().commandCount(":SETT:GPWR"), 2u);

    stopStreams();
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const uint64 size = streamOf(channel).size();
        EXPECT_EQ(size, device().samplesSent(channel)) << lossCause(channel, size);
        expectSamplesMatch(channel, size);
        std::vector<float> values;
        std::vector<double> times;
        ASSERT_TRUE(streamOf(channel).read(size - 2, 2, values, times));
        EXPECT_NEAR(1.0 / (times[1] - times[0]), nominalSampleRate("16384", "VLP"), 1e-6);
        ASSERT_TRUE(streamOf(channel).read(0, 2, values, times));
        EXPECT_NEAR(1.0 / (times[1] - times[0]), nominalSampleRate("1024", "HR"), 1e-6);
    }
}

// What answers on the port after "*RST", and what the program must show then.
struct t_comeBackCase {
    const char* name;
    bool ignoresReset;             // the device carries on as before: no restart, settings kept
    emulator::t_identity identity; // what answers after the restart
    bool accepted;
    bool newSession; // another device: its session begins, the recording of the first one ends
    const char* powerMode;
    const char* osr;
    const char* minimumChannel;
    const char* serialNumber; // as shown
};

emulator::t_identity otherDevice(const char* softwareVersion) {
    return {"ZAV-S", softwareVersion, "V2.0", "SN9876543210FF"};
}

emulator::t_identity sameDevice() {
    return {};
}

emulator::t_identity otherSerialNumber() {
    emulator::t_identity identity;
    identity.serialNumber = "SN0123456789AC";
    return identity;
}

const t_comeBackCase c_comeBackCases[] = {
    {"IgnoresTheReset", true, {}, true, false, "HR", "1024", "2", "0123 4567 89AB"},
    {"TheSameDevice", false, sameDevice(), true, false, "VLP", "16384", "0", "0123 4567 89AB"},
    {"AnotherDevice", false, otherDevice("V2.5"), true, true, "VLP", "16384", "0",
     "9876 5432 10FF"},
    {"AnotherOfTheSameModel", false, otherSerialNumber(), true, true, "VLP", "16384", "0",
     "0123 4567 89AC"},
    {"AnIncompatibleDevice", false, otherDevice("V1.9"), false, false, "", "", "", ""},
};

// Samples per channel in a recording started with the header "header\n".
std::array<uint64, emulator::c_numberOfChannels>
recordedSamples(const std::filesystem::path& file) {
    std::array<uint64, emulator::c_numberOfChannels> present{};
    const std::vector<std::string> lines = csvText::lines(csvText::readFile(file));
    for (size_t row = 1; row < lines.size(); ++row) {
        const std::vector<std::string> cells = csvText::cells(lines[row]);
        for (size_t channel = 0; channel < present.size() && 2 * channel < cells.size(); ++channel)
            present[channel] += cells[2 * channel].empty() ? 0 : 1;
    }
    return present;
}

void PrintTo(const t_comeBackCase& c, std::ostream* os) {
    *os << c.name;
}

class ResetComeBack : public AcquisitionTest,
                      public ::testing::WithParamInterface<t_comeBackCase> {};

// A recording runs from the session's start: it ends where the session of the first device
// ends, and goes on while the same device answers.
TEST_P(ResetComeBack, IsIdentifiedAndItsSettingsReadAsAtConnect) {
    const t_comeBackCase& c = GetParam();
    emulator::t_options options = fastDeviceWithSettings(fastOptions());
    options.ignoreReset = c.ignoresReset;
    options.resetDelay_ms = -1; // back when the test plugs it in
    startEmulator(options);
    const std::filesystem::path recording = m_folder / "recording.csv";
    ASSERT_TRUE(recorder.start(recording, "header\n"));
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(100, c_hang));
    const std::vector<std::filesystem::path> sessions = sessionFolders();
    settingsReadoutRequired = false;

    deviceResetRequested = true;
    std::array<uint64, emulator::c_numberOfChannels> sentBefore{};
    if (!c.ignoresReset) {
        ASSERT_TRUE(device().waitPlugged(false, c_hang));
        for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel)
            sentBefore[static_cast<size_t>(channel)] = device().samplesSent(channel);
        device().setIdentity(c.identity);
        device().replug();
    }
    ASSERT_TRUE(waitUntil([] { return !deviceResetRequested; }, c_hang));
    EXPECT_FALSE(showResetError);
    EXPECT_FALSE(showIDNError);
    EXPECT_FALSE(showConnectionLost);
    if (!c.accepted) {
        ASSERT_TRUE(waitForThreadEnd(c_hang));
        EXPECT_TRUE(showIncompatibleFirmware);
        EXPECT_EQ(serial.load(), nullptr);
        EXPECT_EQ(deviceStrings(), std::vector<std::string>(12));
        return;
    }
    EXPECT_FALSE(showIncompatibleFirmware);
    EXPECT_NE(serial.load(), nullptr);
    EXPECT_TRUE(settingsReadoutRequired);
    EXPECT_EQ(lockedCopy(deviceSetting_powerMode), c.powerMode);
    EXPECT_EQ(lockedCopy(deviceSetting_osr), c.osr);
    EXPECT_EQ(lockedCopy(deviceSetting_minimumChannel), c.minimumChannel);
    const emulator::t_identity identity = device().identity();
    EXPECT_EQ(lockedCopy(device_model), identity.model);
    EXPECT_EQ(lockedCopy(device_softwareVersion), identity.softwareVersion);
    EXPECT_EQ(lockedCopy(device_hardwareVersion), identity.hardwareVersion);
    EXPECT_EQ(lockedCopy(device_serialNumber), c.serialNumber);

    // The samples go on, timed at the rate the device really runs at: in the same session for
    // the same device, in a session of its own for another one.
    ASSERT_TRUE(waitForMoreSamples(10, c_hang));
    stopThread();
    EXPECT_EQ(recorder.feedsEnded(), c.newSession);
    EXPECT_EQ(device().commandCount(":BUFF:ERAS"), c.newSession ? 2u : 1u);
    EXPECT_EQ(sessionFolders().size(), 1u);
    if (!c.newSession) {
        EXPECT_EQ(sessionFolders(), sessions);
    }
    stopStreams();
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const uint64 size = streamOf(channel).size();
        const uint64 sent = device().samplesSent(channel);
        if (c.newSession) {
            // Only the second device's samples, from its first.
            EXPECT_EQ(size, sent - sentBefore[static_cast<size_t>(channel)])
                << "channel " << channel;
            expectSamplesMatch(channel, size, sent - size);
        }
        std::vector<float> values;
        std::vector<double> times;
        ASSERT_TRUE(streamOf(channel).read(size - 2, 2, values, times));
        EXPECT_NEAR(1.0 / (times[1] - times[0]), nominalSampleRate(c.osr, c.powerMode), 1e-6)
            << "channel " << channel;
    }

    recorder.stop();
    const std::array<uint64, emulator::c_numberOfChannels> recorded = recordedSamples(recording);
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const size_t k = static_cast<size_t>(channel);
        // The new device's samples never reach the first device's recording.
        const uint64 expected = c.newSession ? sentBefore[k] : device().samplesSent(channel);
        EXPECT_EQ(recorded[k], expected) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, ResetComeBack, ::testing::ValuesIn(c_comeBackCases),
                         [](const ::testing::TestParamInfo<t_comeBackCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AcquisitionTest, DeviceNotBackAfterResetEndsTheConnectionWithAReport) {
    emulator::t_options options = fastDeviceWithSettings(fastOptions());
    options.resetDelay_ms = -1;
    startEmulator(options);
    connect();
    waitForAcquisition();

    deviceResetRequested = true;
    // The reconnection gives up after 15 s.
    ASSERT_TRUE(waitForThreadEnd(c_hang));
    EXPECT_EQ(serial.load(), nullptr);
    EXPECT_FALSE(deviceResetRequested);
    EXPECT_TRUE(showResetError);
    EXPECT_FALSE(showConnectionLost);
    EXPECT_FALSE(showIDNError);
    EXPECT_FALSE(showIncompatibleFirmware);
    EXPECT_FALSE(showFirmwareUpdateFinishedPopup);
    EXPECT_EQ(deviceStrings(), std::vector<std::string>(12));
    // As at a lost connection, the settings stay as they were.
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
    ASSERT_TRUE(waitUntil([] { return serial.load() == nullptr; }, c_hang));
    std::this_thread::sleep_for(700ms); // inside the reconnection's retry loop
    stopThread();
    EXPECT_EQ(device().commandCount("*IDN?"), identificationsBefore);
    EXPECT_EQ(serial.load(), nullptr);
    EXPECT_FALSE(deviceResetRequested);
    // Disconnect is no failure and empties the strings itself.
    EXPECT_FALSE(showResetError);
}

} // namespace
