// The settings window's frame: popups, the firmware confirmation chain, the settings take-over.

#include "headlessImGui.h"

#include "common/fileSizeCap.h"
#include "common/tempFolder.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "fileDialogs.h"
#include "guiLoop.h"
#include "sampleStream.h"
#include "settingsWindow.h"
#include "userInterface.h"

#include <JUX/serial.h>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Stands for the whole content of a frame in these tests. The layout is taken again each frame,
// before the window is drawn, so a test never draws with the layout an earlier test left in the
// global.
void drawSettings() {
    topRowLayout = topRow();
    window_settings();
}

// The popup in front, by title; empty when none is open.
std::string frontPopup() {
    // ImGui keeps open popups in a stack with the newest at the back. An entry has no window until
    // the popup is first drawn, so a popup that has been opened but not yet drawn also gives an
    // empty string. The name equals the title because a modal popup's window is named after it.
    if (GImGui->OpenPopupStack.empty()) return std::string();
    const ImGuiPopupData& popup = GImGui->OpenPopupStack.back();
    return popup.Window != nullptr ? popup.Window->Name : std::string();
}

// True when `lines` appear in `text` in this order.
bool containsInOrder(const std::string& text, const std::vector<std::string>& lines) {
    // Each search starts behind the previous match, so matches cannot overlap and a line listed
    // twice has to appear twice. With "ab" as text, {"ab", "b"} fails: the first match moves
    // `from` to 2 and nothing is left for "b". Other text may stand between the lines, and an
    // empty list gives true.
    size_t from = 0;
    for (const std::string& line : lines) {
        const size_t at = text.find(line, from);
        if (at == std::string::npos) return false;
        from = at + line.size();
    }
    return true;
}

// Gives each test its own headless GUI and a settings window that works on global state. Tests
// raise flags in that state, draw frames and read back the popups, the text or the state.
class SettingsWindowTest : public ::testing::Test {
protected:
    SettingsWindowTest() {
        // No port listing from the machine: the window's list is the test's.
        settingsState.comPortsListed = true;
    }
    // Takes the port out of the global and leaves null behind in one step, so the next test starts
    // without a device. For tests that never connected one, deleting null does nothing. The body
    // runs before `gui` is destroyed.
    ~SettingsWindowTest() override { delete serial.exchange(nullptr); }

    // A port object that is not open: enough for "a device is connected" in the window.
    void connectDummyPort() {
        // The last argument makes this replace a value already in the environment. It is set
        // before the port object is built.
        setenv("KIVO_PORT_DIR", "/nonexistent-kivo-test-ports", 1);
        // The global owns the object from here on; the fixture's destructor deletes it.
        serial = new JUX::Serial(2000000, 250, JUX::Serial::e_dataBits::_8,
                                 JUX::Serial::e_parity::NONE, JUX::Serial::e_stopBits::_1, 100);
    }

    // As a member it is built before the constructor's body runs and destroyed after the
    // destructor's, so both have the GUI in place.
    HeadlessImGui gui;
};

// One popup with the way to raise it and what it must show. The parameters are built when the
// tests are registered, long before a fixture exists, so the state changes sit in `raise` and
// happen only when the test body calls it.
struct t_popupCase {
    const char* name;
    std::function<void()> raise;
    const char* title;
    // Expected in this order, with the OK button's label after the last of them.
    std::vector<std::string> lines;
    // The popup that its OK leads to, if any.
    const char* next = "";
};

// GoogleTest finds this by argument type and uses it in failure messages; without it a case would
// be printed as raw bytes.
void PrintTo(const t_popupCase& c, std::ostream* os) {
    *os << c.name;
}

class PopupTest : public SettingsWindowTest, public ::testing::WithParamInterface<t_popupCase> {};

// Takes each case through the same steps: raise it, check title and text, click beside it, then
// click OK. The check after OK compares with `next`, whose default "" is also what frontPopup()
// returns when nothing is open.
TEST_P(PopupTest, OpensOnItsFlagWithItsLinesAndClosesOnlyWithOk) {
    const t_popupCase& c = GetParam();
    c.raise();
    gui.frames(2, drawSettings); // the first frame measures, the second draws at full width
    EXPECT_EQ(frontPopup(), c.title);
    const std::string text = gui.frameText(drawSettings);
    std::vector<std::string> expected = c.lines;
    // Appended last, so the button has to come after all the text lines.
    expected.push_back("OK");
    EXPECT_TRUE(containsInOrder(text, expected)) << "[" << text << "]";

    // A click beside the popup does not close it; its OK does.
    gui.click(ImVec2(5, 1070), drawSettings);
    EXPECT_EQ(frontPopup(), c.title);
    // clickItem() returns false when the item cannot be clicked, so a missing OK button ends the
    // test here.
    ASSERT_TRUE(gui.clickItem(c.title, "OK", drawSettings));
    // A follow-up popup opens only in the frame after the click, so FirmwareWarning needs this
    // frame before its `next` can be in front.
    gui.frame(drawSettings);
    EXPECT_EQ(frontPopup(), c.next);
}

// The lambda at the end makes the case name part of the test name, so the names must be unique and
// hold only letters, digits and underscores. The connection error names port -1 because the port
// list is empty there and the first frame then selects -1.
INSTANTIATE_TEST_SUITE_P(
    Popups, PopupTest,
    ::testing::Values(
        t_popupCase{"IdnError",
                    [] { showIDNError = true; },
                    "IDN Error",
                    {"Received unexpected response to *IDN? query.",
                     "Please check if the connected device is compatible."}},
        t_popupCase{"IncompatibleFirmware",
                    [] {
                        // The version is put into the first line as it stands, giving "This device
                        // runs firmware V1.9."
                        incompatibleFirmwareVersion = "V1.9";
                        showIncompatibleFirmware = true;
                    },
                    "Incompatible Firmware",
                    {"This device runs firmware V1.9.",
                     "ZAV Viewer 2.0 works with firmware 2.0 and newer only.",
                     "Please use ZAV Viewer 1.1 for this device."}},
        t_popupCase{"ConnectionLost",
                    [] { showConnectionLost = true; },
                    "Connection Lost",
                    {"The connection to the device was lost.",
                     "Please check the cable and connect again."}},
        t_popupCase{"ResetError",
                    [] { showResetError = true; },
                    "Reset Error",
                    {"The device did not come back after the reset.",
                     "Please check the device and connect again."}},
        t_popupCase{"ConnectionErrorWithoutPort",
                    [] { settingsState.showConnectionError = true; },
                    "Connection Error",
                    {"Could not connect to COM Port -1.",
                     "Please check if the COM Port Number is correct",
                     "and if the Device is properly connected."}},
        t_popupCase{"ExportFinished",
                    [] {
                        // The path is only shown, no file is written. Its umlaut has to come
                        // through the drawn text unchanged.
                        exportPath = "/home/me/Ärger/data.csv";
                        exportFailed = false;
                        showExportFinishedPopup = true;
                    },
                    "Export finished",
                    {"Export finished", "/home/me/Ärger/data.csv"}},
        t_popupCase{"ExportFailed",
                    [] {
                        exportPath = "/readonly/data.csv";
                        // Both export outcomes share one title; this flag alone selects the
                        // failure text.
                        exportFailed = true;
                        showExportFinishedPopup = true;
                    },
                    "Export finished",
                    {"Export failed, the File could not be written:", "/readonly/data.csv"}},
        t_popupCase{"FirmwareWarning",
                    [] {
                        ui::dataUpdaterRunning = true; // a question needs its connection
                        // The one case with a follow-up: its OK raises the start info, which opens
                        // as the next popup.
                        settingsState.showFirmwareUpdateDontDisconnectPowerWarning = true;
                    },
                    "Firmware Update Warning",
                    {"Make sure, that the device has enough battery charge left for the update!",
                     "Do not disconnect the device or turn off the power",
                     "during the update process!"},
                    "Firmware Update Download Start Info"},
        t_popupCase{"FirmwareStartInfo",
                    [] {
                        ui::dataUpdaterRunning = true;
                        settingsState.showFirmwareUpdateDownloadStartInfo = true;
                    },
                    "Firmware Update Download Start Info",
                    {"Downloading firmware to the device.", "This may take up to 60 seconds..."}},
        t_popupCase{"InvalidFirmwareFile",
                    [] {
                        // The second line of the popup is this message, so it is set together with
                        // the flag.
                        ui::firmwareImageError = "Please select a valid .bin firmware file.";
                        settingsState.showFirmwareUpdateInvalidFileSelectedError = true;
                    },
                    "Firmware Update Invalid File Selected Error",
                    {"The selected file is not a valid firmware file:",
                     "Please select a valid .bin firmware file."}},
        t_popupCase{"FirmwareFinished",
                    [] {
                        firmwareUpdateStatusMessage = "Firmware update successful.";
                        showFirmwareUpdateFinishedPopup = true;
                    },
                    "Firmware Update Finished",
                    {"Firmware update finished.", "Firmware update successful."}}),
    [](const ::testing::TestParamInfo<t_popupCase>& info) { return info.param.name; });

// Used as a format string, this version would make each %s read an argument that was never passed,
// and %n write through one. The expected text has every character unchanged and the popup's own
// full stop behind it.
TEST_F(SettingsWindowTest, DeviceTextIsDrawnAsTextNeverAsAFormat) {
    incompatibleFirmwareVersion = "%s%s%n%s";
    showIncompatibleFirmware = true;
    gui.frame(drawSettings);
    EXPECT_NE(gui.frameText(drawSettings).find("This device runs firmware %s%s%n%s."),
              std::string::npos);
}

// Overwrites the same three globals on every call, which is what lets a second export replace the
// texts of the first.
void raiseExportReport(const char* path, bool failed) {
    exportPath = path;
    exportFailed = failed;
    showExportFinishedPopup = true;
}

// Reports raised together or while another is on screen are queued, and each keeps the texts it
// had when a frame took it up. Raising happens through globals, so the test draws a frame between
// two reports that use the same ones.
TEST_F(SettingsWindowTest, EachReportWaitsForTheOkOfTheReportBeforeIt) {
    showConnectionLost = true;
    showIDNError = true;
    gui.frame(drawSettings);
    EXPECT_FALSE(showConnectionLost);
    EXPECT_FALSE(showIDNError);
    // The flag for the lost connection was set first, yet the IDN error is in front: within one
    // frame the window's own order counts, not the order of raising.
    EXPECT_EQ(frontPopup(), "IDN Error");
    // The second report waits outside ImGui's popup stack instead of being opened on top of the
    // first.
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);

    // Raised while a report is on screen; the second export rewrites the texts the first one
    // was raised with.
    raiseExportReport("/data/first.csv", false);
    firmwareUpdateStatusMessage = "Firmware update successful.";
    showFirmwareUpdateFinishedPopup = true;
    // This frame takes up the first export and the firmware report. Without it the next call would
    // overwrite the path and the result before the window had seen them, and /data/first.csv would
    // be lost.
    gui.frame(drawSettings);
    raiseExportReport("/data/second.csv", true);
    gui.frame(drawSettings);
    EXPECT_EQ(frontPopup(), "IDN Error");

    // The reports expected after the IDN error, in the order they were taken up. The two exports
    // share a title, so only their lines tell them apart.
    const struct {
        const char* title;
        std::vector<std::string> lines;
    } turns[] = {
        {"Connection Lost", {"The connection to the device was lost."}},
        {"Export finished", {"Export finished", "/data/first.csv"}},
        {"Firmware Update Finished", {"Firmware update finished.", "Firmware update successful."}},
        {"Export finished", {"Export failed, the File could not be written:", "/data/second.csv"}},
    };
    // Each pass closes the report in front and checks the one that follows. The first pass closes
    // "IDN Error" and expects "Connection Lost"; the last leaves the second export open for the OK
    // after the loop.
    for (const auto& turn : turns) {
        const std::string shown = frontPopup();
        ASSERT_TRUE(gui.clickItem(shown.c_str(), "OK", drawSettings)) << shown;
        gui.frame(drawSettings);
        EXPECT_EQ(frontPopup(), turn.title);
        const std::string text = gui.frameText(drawSettings);
        EXPECT_TRUE(containsInOrder(text, turn.lines)) << "[" << text << "]";
    }
    ASSERT_TRUE(gui.clickItem("Export finished", "OK", drawSettings));
    gui.frame(drawSettings);
    EXPECT_EQ(frontPopup(), "");
}

// Follows the two questions frame by frame. The request must be absent while the second popup is
// open and present once its OK is clicked.
TEST_F(SettingsWindowTest, FirmwareConfirmationChainRequestsTheUpdateOnlyAtTheSecondOk) {
    ui::dataUpdaterRunning = true; // stands for a live acquisition thread
    settingsState.showFirmwareUpdateDontDisconnectPowerWarning = true;
    gui.frame(drawSettings);
    EXPECT_EQ(frontPopup(), "Firmware Update Warning");

    ASSERT_TRUE(gui.clickItem("Firmware Update Warning", "OK", drawSettings));
    // The click's release frame closed the warning and raised the next request ...
    EXPECT_EQ(frontPopup(), "");
    EXPECT_TRUE(settingsState.showFirmwareUpdateDownloadStartInfo);
    // ... which opens the second popup in the frame after.
    gui.frame(drawSettings);
    EXPECT_EQ(frontPopup(), "Firmware Update Download Start Info");
    EXPECT_FALSE(firmwareUpdateRequested);

    ASSERT_TRUE(gui.clickItem("Firmware Update Download Start Info", "OK", drawSettings));
    EXPECT_TRUE(firmwareUpdateRequested);
    // A further frame shows that the window drops requests only when no acquisition thread runs;
    // compare RequestsOfAnEndedAcquisitionThreadAreDropped.
    gui.frame(drawSettings);
    EXPECT_EQ(frontPopup(), "");
    EXPECT_TRUE(firmwareUpdateRequested) << "a live thread keeps its request";
}

// The first OK has already raised the second question when the connection goes. Neither an open
// popup nor a request may remain, or an update could start on a later connection without being
// confirmed.
TEST_F(SettingsWindowTest, ConnectionLostBetweenTheTwoOksLeavesNoRequestBehind) {
    ui::dataUpdaterRunning = true;
    settingsState.showFirmwareUpdateDontDisconnectPowerWarning = true;
    gui.frame(drawSettings);
    ASSERT_TRUE(gui.clickItem("Firmware Update Warning", "OK", drawSettings));

    ui::dataUpdaterRunning = false; // the acquisition thread ended after a lost port
    // The second question is dropped with its connection: there is no OK left to click.
    EXPECT_FALSE(gui.clickItem("Firmware Update Download Start Info", "OK", drawSettings));
    gui.frame(drawSettings);
    EXPECT_TRUE(GImGui->OpenPopupStack.empty());
    EXPECT_FALSE(firmwareUpdateRequested);
}

// One frame without a running thread clears both requests, with no popup involved.
TEST_F(SettingsWindowTest, RequestsOfAnEndedAcquisitionThreadAreDropped) {
    // Raised just before the thread ended on a lost port or a failed reset.
    ui::dataUpdaterRunning = false;
    firmwareUpdateRequested = true;
    deviceResetRequested = true;
    gui.frame(drawSettings);
    EXPECT_FALSE(firmwareUpdateRequested);
    EXPECT_FALSE(deviceResetRequested);
}

TEST_F(SettingsWindowTest, FirstRunSelectsTheFirstListedPortOrNone) {
    // Stays as given because the fixture has marked the ports as listed.
    settingsState.availableComPorts = {7, 12};
    gui.frame(drawSettings);
    EXPECT_EQ(settingsState.selectedComPort, 7);
    EXPECT_FALSE(settingsState.firstRun);
}

// The list is empty here. The first run still ends, with -1 standing for no port.
TEST_F(SettingsWindowTest, FirstRunWithoutPortsSelectsNoneAndIsOver) {
    gui.frame(drawSettings);
    EXPECT_EQ(settingsState.selectedComPort, -1);
    EXPECT_FALSE(settingsState.firstRun);
}

// The three settings as the device's text, and the drop-down indices they should lead to.
// `flagStaysSet` tells whether the take-over is still pending after the frame.
struct t_takeOverCase {
    const char* name;
    bool connected;
    const char* powerMode;
    const char* osr;
    const char* minimumChannel;
    int expectedPowerMode;
    int expectedOsr;
    int expectedMinimumChannel;
    bool flagStaysSet;
};

void PrintTo(const t_takeOverCase& c, std::ostream* os) {
    *os << c.name;
}

class TakeOverTest : public SettingsWindowTest,
                     public ::testing::WithParamInterface<t_takeOverCase> {};

TEST_P(TakeOverTest, CopiesTheDeviceSettingsIntoTheSelections) {
    const t_takeOverCase& c = GetParam();
    if (c.connected) connectDummyPort();
    // Starts away from 0 so that a kept selection can be told from a reset one: the cases that
    // leave the OSR alone expect 2.
    settingsState.dropDown_osr_selectedItem = 2;
    deviceSetting_powerMode = c.powerMode;
    deviceSetting_osr = c.osr;
    deviceSetting_minimumChannel = c.minimumChannel;
    settingsReadoutRequired = true;
    gui.frame(drawSettings);
    EXPECT_EQ(settingsState.dropDown_powerMode_selectedItem, c.expectedPowerMode);
    EXPECT_EQ(settingsState.dropDown_osr_selectedItem, c.expectedOsr);
    EXPECT_EQ(settingsState.dropDown_minimumChannel_selectedItem, c.expectedMinimumChannel);
    EXPECT_EQ(settingsReadoutRequired.load(), c.flagStaysSet);
}

// "LP", "128" and "3" become the indices 1, 7 and 3. An unknown value leaves its own selection
// alone while the others are still taken and the flag is cleared: OSR "100" keeps 2. If one text
// is empty or no device is connected, nothing is taken, not even the valid "HR", and the flag
// stays set.
INSTANTIATE_TEST_SUITE_P(
    TakeOver, TakeOverTest,
    ::testing::Values(t_takeOverCase{"AllKnown", true, "LP", "128", "3", 1, 7, 3, false},
                      t_takeOverCase{"UnknownOsrKeepsItsSelection", true, "HR", "100", "1", 2, 2, 1,
                                     false},
                      t_takeOverCase{"CaseMatters", true, "hr", "16384", "0", 0, 0, 0, false},
                      t_takeOverCase{"WaitsForAllThree", true, "HR", "", "1", 0, 2, 0, true},
                      t_takeOverCase{"NotWithoutDevice", false, "HR", "128", "1", 0, 2, 0, true}),
    [](const ::testing::TestParamInfo<t_takeOverCase>& info) { return info.param.name; });

TEST_F(SettingsWindowTest, HeadsItsFourGroups) {
    EXPECT_TRUE(containsInOrder(gui.frameText(drawSettings),
                                {"Device", "Measurement", "Recording", "Plots and Session"}));
}

// The disk refuses the spill file's writes until the samples it has not taken pass their
// limit, and the stream gives the file up.
void abandonSpillFile(SampleStream& stream, const std::filesystem::path& file) {
    ASSERT_TRUE(stream.start(file));
    stream.markRate(10, 1);
    double firstTime = 0.0;
    double rate = 0.0;
    // 1000 floats of 4 bytes make the 4000 bytes awaited next. Only when they are in the file is
    // its size capped at exactly that, so every later write has to fail.
    stream.append(std::vector<float>(1000, 1.0f), firstTime, rate);
    ASSERT_TRUE(waitUntilFileSize(file, [](uint64 size) { return size == 4000; }));
    FileSizeCap full;
    ASSERT_TRUE(full.cap(4000));
    const std::vector<float> block(1 << 16, 2.0f);
    // Each block adds 65536 samples, or 262144 bytes. The pause gives the writing time to fail
    // between blocks, and the bound of 100 turns a stream that never gives up into a failed
    // assertion instead of an endless loop.
    for (int i = 0; i < 100 && !stream.spillAbandoned(); ++i) {
        stream.append(block, firstTime, rate);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(stream.spillAbandoned());
    stream.stop();
}

TEST_F(SettingsWindowTest, SaysSoWhileAStreamHasGivenUpItsSpillFile) {
    const std::vector<std::string> warning = {
        "Spill file could not be written:", "samples older than the RAM", "window are lost."};
    // Shows that the warning is absent beforehand, so finding it later is due to the abandoned
    // file.
    EXPECT_EQ(gui.frameText(drawSettings).find("Spill file"), std::string::npos);

    TempFolder folder;
    // The helper has stopped the stream when it returns, so the warning must outlast the stop.
    ASSERT_NO_FATAL_FAILURE(abandonSpillFile(stream_voltage[2], folder.path() / "voltage2.bin"));
    const std::string text = gui.frameText(drawSettings);
    EXPECT_TRUE(containsInOrder(text, warning)) << "[" << text << "]";

    // A new session starts with a new spill file.
    stream_voltage[2].start(folder.path() / "next.bin");
    EXPECT_EQ(gui.frameText(drawSettings).find("Spill file"), std::string::npos);
    // The stream is a global and its file lies in `folder`, so it is stopped before the folder
    // object goes out of scope.
    stream_voltage[2].stop();
}

// A data folder that cannot take the spill file (here its place is taken by a file, which
// holds also for root) loses what leaves RAM from the start, and says so at once.
TEST_F(SettingsWindowTest, SaysSoWhenNoSpillFileCanBeCreated) {
    TempFolder folder;
    const std::filesystem::path blocked = folder.path() / "not a folder";
    std::FILE* file = std::fopen(blocked.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);

    // A path below a regular file cannot be created, so start() returns false. The warning is
    // expected in the very next frame, without any sample appended.
    EXPECT_FALSE(stream_current.start(blocked / "current.bin"));
    const std::string text = gui.frameText(drawSettings);
    EXPECT_TRUE(containsInOrder(text, {"Spill file could not be written:"})) << "[" << text << "]";

    ASSERT_TRUE(stream_current.start(folder.path() / "current.bin"));
    EXPECT_EQ(gui.frameText(drawSettings).find("Spill file"), std::string::npos);
    stream_current.stop();
}

// Covers both states of the lock: held, where the mutex is free during the work and taken again
// afterwards, and released, where the work still runs but the lock is not taken.
TEST_F(SettingsWindowTest, WithoutLockReleasesTheMutexOnlyForItsWork) {
    std::mutex mutex;
    t_settingsLock lock(mutex);
    bool freeInside = false;
    lock.withoutLock([&] {
        freeInside = mutex.try_lock();
        // Has to be given back at once: a std::mutex is not recursive, and withoutLock() takes it
        // again after the work.
        if (freeInside) mutex.unlock();
    });
    EXPECT_TRUE(freeInside);
    EXPECT_TRUE(lock.locked());
    lock.release();
    bool ran = false;
    lock.withoutLock([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(lock.locked());
}

// The report goes into the state the caller hands over, never into another one.
TEST_F(SettingsWindowTest, MissingDialogProgramIsReportedInTheStateGiven) {
    // Replaces the lookup, so the result does not depend on the programs installed on the machine.
    // It is cleared right after the call and does not reach later tests.
    dialogs.missingProgram = [] { return std::string("zenity"); };
    t_settingsState state;
    reportMissingDialogProgram(state);
    dialogs.missingProgram = nullptr;
    EXPECT_TRUE(state.showDialogProgramMissing);
    EXPECT_EQ(state.missingDialogProgram, "zenity");
    EXPECT_FALSE(settingsState.showDialogProgramMissing);
    EXPECT_EQ(settingsState.missingDialogProgram, "");
}

// Checks the spinner's height and that it draws something. With radius 9 and the theme's item
// spacing of 6, the cursor moves down by 18 + 6 = 24 pixels plus twice the vertical frame padding.
TEST_F(SettingsWindowTest, SpinnerTakesAButtonsPlaceAndDrawsAnArc) {
    gui.frame([] {
        ImGui::Begin("Spinner");
        // The window's own background may already have added vertices, so only the growth counts.
        const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        const float y = ImGui::GetCursorPosY();
        loadingSpinner("##Loading Spinner", 9, 3, ImGui::GetColorU32(ImGuiCol_ButtonHovered));
        EXPECT_GT(ImGui::GetWindowDrawList()->VtxBuffer.Size, before);
        EXPECT_NEAR(ImGui::GetCursorPosY() - y,
                    2 * (9 + ImGui::GetStyle().FramePadding.y) + ImGui::GetStyle().ItemSpacing.y,
                    0.5f);
        ImGui::End();
    });
}

} // namespace
