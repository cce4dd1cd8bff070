/*
 * Checks how the acquisition thread judges the reply to its identification query. Each case opens
 * the port, installs its scripted replies and only then starts the thread, which either goes on to
 * acquire or ends with one of two error flags set. The table pairs the replies with the expected
 * outcome and the number of queries the thread may send.
 */
#include "acquisitionFixture.h"

#include "deviceLink.h"
#include "deviceState.h"

namespace {

using namespace acqtest;

// Both refusals end the thread and clear the model text; they differ in the flag that is raised.
enum class e_outcome { accepted, idnError, firmwareRefused };

struct t_identificationCase {
    const char* name;
    const char* softwareVersion;       // the emulator's identity
    // Empty means that the emulator answers with its own identity, built from softwareVersion.
    std::vector<emulator::t_rule> idn; // fault rules for the thread's "*IDN?"
    e_outcome outcome;
    size_t idnQueries; // "*IDN?" asked by the thread
};

// A count of 1 spoils only the first query, so a repeated query gets the genuine identity; -1
// replaces every reply.
emulator::t_rule idnReply(const char* text, int times) {
    return {"*IDN?", emulator::e_action::REPLY, text, 0, times};
}

const char* const c_sixWords = "ZAV2-S SW V2.1 HW V1.3 SN";
const char* const c_eightWords = "ZAV2-S SW V2.1 HW V1.3 SN SN0123456789AB X";

// A reply of other than seven words is asked for once more, and a second bad one is an
// identification error. Seven words with an unsuitable version are refused at once, after one
// query. V10.3 is accepted although it sorts before V2.0 as text, so versions must be compared as
// numbers.
const t_identificationCase c_cases[] = {
    {"SevenWords", "V2.1", {}, e_outcome::accepted, 1},
    {"SixWordsThenSeven", "V2.1", {idnReply(c_sixWords, 1)}, e_outcome::accepted, 2},
    {"EightWordsThenSeven", "V2.1", {idnReply(c_eightWords, 1)}, e_outcome::accepted, 2},
    {"EightWordsTwice", "V2.1", {idnReply(c_eightWords, 2)}, e_outcome::idnError, 2},
    {"SixWordsThenEmpty",
     "V2.1",
     {idnReply(c_sixWords, 1), idnReply("", 1)},
     e_outcome::idnError,
     2},
    {"VersionTwoZero", "V2.0", {}, e_outcome::accepted, 1},
    {"VersionTenThree", "V10.3", {}, e_outcome::accepted, 1},
    {"VersionOneNine", "V1.9", {}, e_outcome::firmwareRefused, 1},
    {"VersionWithoutV", "2.0", {}, e_outcome::firmwareRefused, 1},
    {"OldVersionAfterAnotherWordThanSW",
     "V2.1",
     {idnReply("ZAV2-S XX V1.9 HW V1.3 SN SN0123456789AB", -1)},
     e_outcome::firmwareRefused,
     1},
};

class Identification : public AcquisitionTest,
                       public ::testing::WithParamInterface<t_identificationCase> {};

TEST_P(Identification, AcceptsOrRefusesTheDevice) {
    const t_identificationCase& c = GetParam();
    emulator::t_options options = fastOptions();
    options.identity.softwareVersion = c.softwareVersion;
    // Power mode and osr differ from the VLP and 16384 of fastOptions, so the accepted cases show
    // that the thread read these settings from the device.
    options.powerMode = "LP";
    options.osr = "2048";
    options.minimumChannel = "1";
    startEmulator(options);
    openPort();
    // The rules apply to the thread's identification, not to the one of openDevice.
    emulator::t_faults faults;
    faults.rules = c.idn;
    device().setFaults(faults);
    // Opening the port may already have sent this query, so the final check counts from here.
    const size_t idnBefore = device().commandCount("*IDN?");
    {
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        // A leftover text makes the check for an empty model in the refused cases meaningful.
        device_model = "previous";
    }
    startThread();

    if (c.outcome == e_outcome::accepted) {
        waitForAcquisition();
        EXPECT_FALSE(threadEnded());
        EXPECT_NE(serial.load(), nullptr);
        EXPECT_TRUE(settingsReadoutRequired);
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        EXPECT_EQ(device_model, "ZAV2-S");
        EXPECT_EQ(device_softwareVersion, c.softwareVersion);
        EXPECT_EQ(device_hardwareVersion, "V1.3");
        EXPECT_EQ(device_serialNumber, "0123 4567 89AB");
        EXPECT_EQ(deviceSetting_powerMode, "LP");
        EXPECT_EQ(deviceSetting_osr, "2048");
        EXPECT_EQ(deviceSetting_minimumChannel, "1");
    } else {
        ASSERT_TRUE(waitForThreadEnd(c_hang));
        EXPECT_EQ(serial.load(), nullptr);
        // The connection has ended: nothing of a device is shown.
        EXPECT_EQ(lockedCopy(device_model), "");
        EXPECT_FALSE(settingsReadoutRequired);
        // A refused device is neither asked for its power mode nor told to erase its buffer.
        EXPECT_EQ(device().commandCount(":SETT:GPWR"), 0u);
        EXPECT_EQ(device().commandCount(":BUFF:ERAS"), 0u);
        const bool idnError = c.outcome == e_outcome::idnError;
        EXPECT_EQ(showIDNError.load(), idnError);
        EXPECT_EQ(showIncompatibleFirmware.load(), !idnError);
        if (!idnError) {
            // Without a scripted reply the reported version is the emulator's own; the one
            // scripted case that ends here carries V1.9.
            EXPECT_EQ(lockedCopy(incompatibleFirmwareVersion),
                      c.idn.empty() ? c.softwareVersion : "V1.9");
        }
    }
    EXPECT_EQ(device().commandCount("*IDN?") - idnBefore, c.idnQueries);
}

INSTANTIATE_TEST_SUITE_P(IdentificationReplies, Identification, ::testing::ValuesIn(c_cases),
                         [](const ::testing::TestParamInfo<t_identificationCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
