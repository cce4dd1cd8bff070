// The controls of the settings window's four groups, driven by simulated clicks, with dialog
// doubles in place of the real dialogs and the device emulator on a real pty.

#include "common/eventually.h"
#include "headlessImGui.h"

#include "bootloader.h"
#include "common/fileSizeCap.h"
#include "common/tempFolder.h"
#include "deviceLink.h"
#include "deviceState.h"
#include "fileDialogs.h"
#include "guiLoop.h"
#include "link/firmwareImageFile.h"
#include "record/csvText.h"
#include "recorder.h"
#include "sampleStream.h"
#include "session.h"
#include "settingsGroups.h"
#include "settingsWindow.h"
#include "userInterface.h"

#include <JUX/inputFileBinary.h>
#include <JUX/serial.h>
#include <emulator.h>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The expected texts "COM 7" and "COM Port 7." spell this number out, so they change with it.
constexpr uint32 c_comPort = 7;

// The frame body handed to every click, search and text query below. The layout is computed again
// before the window is drawn, in each frame, so a test never draws with the layout of an earlier
// one.
void drawSettings() {
    topRowLayout = topRow();
    window_settings();
}

// Case matters: "Disconnect" does not contain "Connect", which the tests of the two buttons rely
// on.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The id of an item of the settings window, by the ids on its way: the table, nested tables,
// the item's own label.
ImGuiID settingsItem(std::initializer_list<const char*> path) {
    // ImGui knows the window only after it has been drawn once, which is why the tests draw a
    // frame before they ask for an item.
    ImGuiID id = ImGui::FindWindowByName("Settings")->ID;
    // Each id seeds the hash of the next, as ImGui's own id stack does. The path must therefore
    // name the nested tables in order; leaving one out gives an id that no item has.
    for (const char* part : path)
        id = ImHashStr(part, 0, id);
    return id;
}

// For items that stand directly in the outer table: the device, recording and plot controls.
ImGuiID groupsItem(const char* label) {
    return settingsItem({"Settings Groups", label});
}

// The measurement combos stand in a table inside the outer one, so their ids have one more step on
// the way.
ImGuiID measurementItem(const char* label) {
    return settingsItem({"Settings Groups", "Measurement Settings", label});
}

// Left edge of a column of the table "Settings Groups".
float columnX(int column) {
    // The table exists once the window has been drawn. Click positions are given as offsets from
    // this edge, so they follow the columns when the layout moves them.
    ImGuiTable* table = ImGui::TableFindByID(settingsItem({"Settings Groups"}));
    return table->Columns[column].MinX;
}

// Clicks entry `index` of a combo's open list (the entries carry their index as id).
bool clickComboEntry(HeadlessImGui& gui, int index, const char* label) {
    // ImGui gives the list of an open combo this name, with 00 for the first popup level. No such
    // window means that the click on the combo did not open it.
    ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
    if (list == nullptr) return false;
    // The bytes of the index are hashed first and the label on top, the same as PushID(index)
    // around an item with that label. Index and label must therefore both match the entry: 1 with
    // "LP", 2 with "HR".
    const ImGuiID entry = ImHashStr(label, 0, ImHashData(&index, sizeof(index), list->ID));
    // 20 pixels right of the list's left edge lies on the entries; a negative x in the answer says
    // the entry was not found there.
    const ImVec2 at = gui.locate(list->Name, entry, {list->Pos.x + 20}, drawSettings);
    if (at.x < 0) return false;
    gui.click(at, drawSettings);
    return true;
}

// Stands in for an open connection where a test needs no answers from a device; none of the tests
// that use it starts the emulator. The caller owns the object. Stored in `serial`, it is deleted
// by Disconnect or by TearDown.
JUX::Serial* dummyPort() {
    return new JUX::Serial(2000000, 250, JUX::Serial::e_dataBits::_8, JUX::Serial::e_parity::NONE,
                           JUX::Serial::e_stopBits::_1, 100);
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read as soon as this returns.
void writeFile(const fs::path& file, const std::vector<uint8>& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Puts the window into the connected and identified state without an acquisition thread: nothing
// answers requests or publishes values, so what a click sets stays as it is for the test to look
// at. To be called once per connection, since the assignment does not delete a port already stored
// in `serial`.
void connectDummy(const char* model) {
    serial = dummyPort();
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    device_model = model;
}

// The acquisition thread publishes the model under dataUpdaterMutex.
bool deviceIdentified() {
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    return !device_model.empty();
}

// Identified, and its session has begun: a recording can start.
bool sessionBegun() {
    // Being identified is not enough: the model can be known while the session is still pending,
    // and Start Recording takes no input until then.
    return deviceIdentified() && !sessionPending;
}

// Runs the real window code against global state: the connection, the streams, the recorder and
// the flags of the window. TearDown brings the threads to an end and clears what the next test
// would stumble over, so a test may stop at any failed assertion. The tests act through simulated
// clicks and then look at the drawn text, the globals or the emulator.
class SettingsControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both folders lie in the test's own temporary folder. Tests that count the CSV files
        // there go by the extension and so pass over these two.
        fs::create_directories(m_folder.path() / "data");
        fs::create_directories(m_folder.path() / "ports");
        setenv("XDG_DATA_HOME", (m_folder.path() / "data").c_str(), 1);
        // startEmulator puts its port into the same folder. Until then it is empty, and the window
        // finds no COM port.
        setenv("KIVO_PORT_DIR", (m_folder.path() / "ports").c_str(), 1);
        // An empty path is what a cancelled dialog returns. Cancelling is the default for all
        // three, so a test that does not expect a dialog is not held up by one.
        dialogs.pickFolder = [](const fs::path&) { return fs::path(); };
        dialogs.saveFile = [](const std::string&) { return fs::path(); };
        dialogs.openFile = [](const std::string&, const fs::path&, const std::string&) {
            return fs::path();
        };
        // An empty name stands for no program missing; a test that wants the "File Dialog
        // Unavailable" report returns a name here.
        dialogs.missingProgram = [] { return std::string(); };
    }

    void TearDown() override {
        // The flag goes up before the join, or the join would wait for an acquisition thread that
        // has no reason to end.
        stopUpdaterThread = true;
        if (ui::dataUpdaterThread.joinable()) ui::dataUpdaterThread.join();
        if (ui::exportThread.joinable()) ui::exportThread.join();
        // Comes after both joins, because the acquisition thread may use the port until it has
        // ended. The exchange leaves null behind, so nothing finds the deleted port, and deleting
        // null does nothing when the test had already disconnected.
        delete serial.exchange(nullptr);
        // The recording and the session end after the threads have stopped, so neither is fed or
        // read any more while it is closed.
        recorder.stop();
        endSession();
        sessionStarted = false;
        sessionPending = false;
        if (m_emulator) m_emulator->stop();
        // The next test's Connect waits for the model its thread publishes.
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        // A model left over would make deviceIdentified true at once, and the next test would go
        // on before its own device had answered.
        clearDeviceStrings();
    }

    // `serialNumberAfterReset`: another device answers after a reset.
    void startEmulator(const emulator::t_faults& faults = {},
                       const std::string& serialNumberAfterReset = {}) {
        // The emulator offers its port under the number and in the folder the window searches. The
        // short delays after a reset and after an update keep those tests brief.
        emulator::t_options options;
        options.faults = faults;
        options.serialNumberAfterReset = serialNumberAfterReset;
        options.portFolder = (m_folder.path() / "ports").string();
        options.comPort = c_comPort;
        options.pacing = false;
        options.resetDelay_ms = 200;
        options.update.restartDelay_ms = 200;
        m_emulator = std::make_unique<emulator::Emulator>(options);
        // A fatal assertion in a helper returns from the helper, not from the test that called it;
        // the test would go on without an emulator.
        ASSERT_TRUE(m_emulator->start()) << m_emulator->lastError();
    }

    // Looks for the item at the given x positions and clicks where it was found. True says that a
    // click was made, not that it had an effect: a disabled control is found and clicked as well.
    bool clickControl(ImGuiID id, std::initializer_list<float> xs) {
        const ImVec2 at = gui.locate("Settings", id, xs, drawSettings);
        if (at.x < 0) return false;
        gui.click(at, drawSettings);
        return true;
    }

    // 16 pixels into the first column lies on the buttons there, which are told apart by their
    // label's id.
    bool clickDeviceButton(const char* label) {
        return clickControl(groupsItem(label), {columnX(0) + 16});
    }

    // Chooses `file` (empty: cancels) in the firmware dialog of a dummy connection and draws
    // what follows; `duringDialog` runs while the dialog is open. The image starts as
    // c_imageBefore, which a refused file leaves in place.
    bool chooseFirmwareFile(const fs::path& file, const std::function<void()>& duringDialog = {}) {
        // Captured by value: the function object stays in the global `dialogs` after this helper
        // has returned and its parameters are gone.
        dialogs.openFile = [file, duringDialog](const std::string&, const fs::path&,
                                                const std::string&) {
            // Runs inside the click's frame, before the file is handed back, so whatever it
            // changes has happened by the time the window looks at the chosen file.
            if (duringDialog) duringDialog();
            return file;
        };
        firmwareImage = c_imageBefore;
        connectDummy("ZAV2-S");
        gui.frame(drawSettings);
        if (!clickDeviceButton("Firmware Update")) return false;
        // Popups the click asked for need further frames to open and get their window, which the
        // callers then look up on ImGui's popup stack.
        gui.frames(2, drawSettings);
        return true;
    }

    // Differs from the images the tests offer, so a comparison shows whether a file was taken
    // over.
    const std::vector<uint8> c_imageBefore{1, 2, 3};

    // Connect to the emulator and Start Recording into the test's folder.
    void connectAndRecord() {
        // Callers wrap this in ASSERT_NO_FATAL_FAILURE, since its assertions end just this helper.
        ui::recordingFolder = m_folder.path();
        gui.frame(drawSettings);
        ASSERT_TRUE(clickDeviceButton("Connect"));
        // The button takes no input while the session is pending, so a click made earlier would be
        // lost.
        ASSERT_TRUE(framesUntil(sessionBegun, testutil::c_hang));
        ASSERT_TRUE(clickControl(groupsItem("Start Recording"), {columnX(2) + 16}));
        ASSERT_TRUE(recorder.isActive());
    }

    // Frames until `done` holds, at most `timeout`.
    bool framesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        // Drawing has to go on while waiting, because the window opens its reports and takes over
        // results in its frames. `done` is asked after each frame and so sees that frame's
        // effects; it may draw frames of its own through frameText. The pause gives the background
        // threads time between two frames.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            gui.frame(drawSettings);
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    TempFolder m_folder;
    std::unique_ptr<emulator::Emulator> m_emulator;
    HeadlessImGui gui;
};

// No emulator runs, so the ports folder is empty and nothing can be chosen; the report then names
// -1 as the port.
TEST_F(SettingsControlsTest, ConnectWithoutAPortReportsPortMinusOne) {
    gui.frame(drawSettings);
    ASSERT_TRUE(clickDeviceButton("Connect"));
    gui.frames(2, drawSettings);
    const std::string text = gui.frameText(drawSettings);
    EXPECT_TRUE(contains(text, "Could not connect to COM Port -1.")) << text;
    // The preview is cut at the combo's width.
    EXPECT_TRUE(contains(text, "No COM Ports")) << text;
    EXPECT_EQ(serial.load(), nullptr);
}

// A port another program holds is said to be in use; checking the number and the cable, which
// the report advises otherwise, would not help.
TEST_F(SettingsControlsTest, ConnectOnAPortHeldByAnotherProgramSaysItIsInUse) {
    startEmulator();
    // The report of a failed Connect: the port in use, or the usual advice.
    const auto expectReport = [&](bool portHeld) {
        // The report opens as a popup after the click's frame, hence the two frames before the
        // text is read.
        gui.frames(2, drawSettings);
        const std::string text = gui.frameText(drawSettings);
        EXPECT_TRUE(contains(text, "Could not connect to COM Port 7.")) << text;
        // Compared with portHeld instead of merely expected, so both reports are checked for what
        // they must leave out as well as for what they say.
        EXPECT_EQ(contains(text, "The COM Port is in use by another program."), portHeld) << text;
        EXPECT_EQ(contains(text, "Please check if the COM Port Number is correct"), !portHeld)
            << text;
        EXPECT_EQ(serial.load(), nullptr);
    };
    gui.frame(drawSettings);
    {
        // Holds the port for the length of this block. It must live until the report has been
        // checked; its end releases the port for the Connect that follows.
        const JUX::Serial holder(2000000, c_comPort, JUX::Serial::e_dataBits::_8,
                                 JUX::Serial::e_parity::NONE, JUX::Serial::e_stopBits::_1, 100);
        ASSERT_TRUE(holder.is_valid());
        ASSERT_TRUE(clickDeviceButton("Connect"));
        expectReport(true);
        // Closed before the next click, because an open modal popup keeps input from the window
        // behind it.
        ASSERT_TRUE(gui.clickItem("Connection Error", "OK", drawSettings));
    }
    // Released, the port connects; gone, it gets the usual advice again.
    ASSERT_TRUE(clickDeviceButton("Connect"));
    // The port is opened in the frame of the click; only the identification takes more frames.
    ASSERT_NE(serial.load(), nullptr);
    ASSERT_TRUE(framesUntil(deviceIdentified, testutil::c_hang));
    ASSERT_TRUE(clickDeviceButton("Disconnect"));
    // Unplugged after the disconnect, so no acquisition thread is left to notice the loss and open
    // a report of its own.
    m_emulator->unplug();
    ASSERT_TRUE(m_emulator->waitPlugged(false, testutil::c_hang));
    gui.frame(drawSettings);
    ASSERT_TRUE(clickDeviceButton("Connect"));
    expectReport(false);
}

TEST_F(SettingsControlsTest, ConnectShowsTheSpinnerUntilIdentifiedAndDisconnectEmptiesTheStrings) {
    // The acquisition thread's first settings query answers late, so the device is connected
    // but not yet identified for a while.
    emulator::t_faults slowSettings;
    // Delays the answer to the power mode query by 1500 ms. Without it the device could be
    // identified before the test has read the text with the spinner.
    slowSettings.rules.push_back({":SETT:GPWR", emulator::e_action::DELAY, "", 1500, 1});
    startEmulator(slowSettings);
    gui.frame(drawSettings);
    // The first frame has already searched the ports and chosen the one it found, with no click on
    // the combo.
    EXPECT_EQ(settingsState.selectedComPort, static_cast<int>(c_comPort));
    EXPECT_TRUE(contains(gui.frameText(drawSettings), "COM 7"));

    ASSERT_TRUE(clickDeviceButton("Connect"));
    ASSERT_NE(serial.load(), nullptr);
    EXPECT_EQ(currentCOMPort, c_comPort);
    // The spinner stands where the button was: neither Connect nor Disconnect is drawn.
    const std::string waiting = gui.frameText(drawSettings);
    // Two checks are needed, as "Disconnect" has a small c and would pass the first one.
    EXPECT_FALSE(contains(waiting, "Connect")) << waiting;
    EXPECT_FALSE(contains(waiting, "Disconnect")) << waiting;
    ASSERT_TRUE(framesUntil([&] { return contains(gui.frameText(drawSettings), "Disconnect"); },
                            testutil::c_hang));
    // With the line break the match needs a text that ends in "Connect", so a longer text that
    // merely begins with the word does not count.
    EXPECT_FALSE(contains(gui.frameText(drawSettings), "Connect\n"));
    // The settings were taken over into the combos.
    EXPECT_FALSE(settingsReadoutRequired);
    EXPECT_TRUE(contains(gui.frameText(drawSettings), "VLP"));

    ASSERT_TRUE(clickDeviceButton("Disconnect"));
    EXPECT_EQ(serial.load(), nullptr);
    // The click has waited for the acquisition thread to end, and its stop flag is down again when
    // the click returns.
    EXPECT_FALSE(ui::dataUpdaterRunning);
    EXPECT_FALSE(stopUpdaterThread);
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    for (const std::string* text :
         {&device_model, &device_serialNumber, &device_uptime, &device_currentChannel,
          &deviceSetting_powerMode, &deviceSetting_osr, &deviceSetting_minimumChannel}) {
        EXPECT_TRUE(text->empty()) << *text;
    }
}

// No acquisition thread runs here, so nothing can carry out the request and lower the flag before
// the test reads it. The string, the flag and the combo's index must agree right after the click
// on the entry.
TEST_F(SettingsControlsTest, AComboSetsItsStringAndFlagInTheSameFrame) {
    connectDummy("ZAV2-S");
    gui.frame(drawSettings);
    ASSERT_TRUE(clickControl(measurementItem("##Power Mode"), {columnX(1) + 200}));
    ASSERT_TRUE(clickComboEntry(gui, 1, "LP"));
    EXPECT_EQ(deviceSetting_powerMode, "LP");
    EXPECT_TRUE(deviceSetting_powerModeUpdateRequested);
    EXPECT_EQ(settingsState.dropDown_powerMode_selectedItem, 1);
    // The rate follows the choice without an answer from the device: LP gives 41.66 at the OSR of
    // 16384, where VLP gives 20.83.
    EXPECT_TRUE(contains(gui.frameText(drawSettings), "41.66 Sps"));
}

// Disconnect empties the setting strings while the combos keep the last device's settings.
TEST_F(SettingsControlsTest, AfterDisconnectTheRateShownIsThatOfTheSettingsShown) {
    connectDummy("ZAV2-S");
    gui.frame(drawSettings);
    ASSERT_TRUE(clickControl(measurementItem("##Power Mode"), {columnX(1) + 200}));
    ASSERT_TRUE(clickComboEntry(gui, 2, "HR"));
    ASSERT_TRUE(contains(gui.frameText(drawSettings), "83.33 Sps"));
    ASSERT_TRUE(clickDeviceButton("Disconnect"));
    ASSERT_EQ(serial.load(), nullptr);
    // The string is gone, yet the text below must still give 83.33 for HR. A rate worked out from
    // the emptied strings would fall back to the 20.83 of the defaults.
    EXPECT_EQ(deviceSetting_powerMode, "");
    const std::string text = gui.frameText(drawSettings);
    EXPECT_TRUE(contains(text, "HR\n")) << text;
    EXPECT_TRUE(contains(text, "83.33 Sps")) << text;
}

// The device's settings as the acquisition thread publishes them; the combos take them over
// once all three are known.
struct t_rateCase {
    // Becomes part of the test's name through the generator below, so it must be unique in the
    // list and hold just letters, digits or underscores.
    const char* name;
    const char* powerMode;
    const char* osr;
    const char* minimumChannel;
    const char* text;
};

// GoogleTest finds this overload through the namespace of the type and prints the case's name in
// place of its raw bytes.
void PrintTo(const t_rateCase& c, std::ostream* os) {
    *os << c.name;
}

class SampleRateTest : public SettingsControlsTest,
                       public ::testing::WithParamInterface<t_rateCase> {};

TEST_P(SampleRateTest, IsThatOfTheSettingsShown) {
    connectDummy("ZAV2-S");
    {
        // Strings and flag change under one hold of the lock, as a reader must not meet the flag
        // with half of the settings.
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        deviceSetting_powerMode = GetParam().powerMode;
        deviceSetting_osr = GetParam().osr;
        deviceSetting_minimumChannel = GetParam().minimumChannel;
        settingsReadoutRequired = true;
    }
    // One frame has to do: frameText draws it, and the combos must take the settings over before
    // the rate is written in it.
    EXPECT_TRUE(contains(gui.frameText(drawSettings), GetParam().text));
}

// The two cases with a rate of 83.33 reach it differently. In HighResolution 16384 is the device's
// setting; in NotANumber the OSR cannot be found in the list, but HR is still taken over, so the
// rate is that of HR with the 16384 the combo already showed.
INSTANTIATE_TEST_SUITE_P(
    Rates, SampleRateTest,
    ::testing::Values(t_rateCase{"Defaults", "VLP", "16384", "0", "20.83 Sps"},
                      t_rateCase{"Empty", "", "", "", "20.83 Sps"},
                      t_rateCase{"HighResolution", "HR", "16384", "0", "83.33 Sps"},
                      t_rateCase{"Fastest", "HR", "128", "0", "10611.40 Sps"},
                      // Not in the list: the combo keeps showing 16384.
                      t_rateCase{"NotANumber", "HR", "abc", "0", "83.33 Sps"},
                      // Not taken over yet: the combos still show the defaults.
                      t_rateCase{"MinimumChannelUnknown", "HR", "128", "", "20.83 Sps"}),
    [](const auto& info) { return info.param.name; });

// Which controls take input in which state. The tooltip shows on a disabled control too.
struct t_control {
    // The key by which a state case refers to the control. It belongs to the tests and need not be
    // the text on the button.
    const char* name;
    int column;
    // Chooses between measurementItem and groupsItem, since the id depends on the table the
    // control stands in.
    bool inMeasurementTable;
    // Hashed into the item's id, so it must match the window's label to the letter, with the ##
    // that hides it from view.
    const char* label;
    // Pixels from the column's left edge to a spot on the control; Refresh needs 136 because it
    // stands to the right of the port combo.
    float xOffset;
    const char* tooltip; // nullptr: none checked
};

// Connect and Disconnect have the same place because at most one of them is drawn at a time. A
// state case must list the one its state shows, or the search for it fails.
const t_control c_controls[] = {
    {"ComPort", 0, false, "##COM Port", 16, nullptr},
    {"Refresh", 0, false, "Refresh", 136, "Searches the COM ports again"},
    {"Connect", 0, false, "Connect", 16, "Connects to the device on the chosen COM port"},
    {"Disconnect", 0, false, "Disconnect", 16, "Closes the connection to the device"},
    {"Reset", 0, false, "Reset Device", 16,
     "Restarts the device - its settings go back to the defaults"},
    {"Firmware", 0, false, "Firmware Update", 16,
     "Installs a new firmware file (.bin) on the device"},
    {"PowerMode", 1, true, "##Power Mode", 200, nullptr},
    {"ChooseFolder", 2, false, "Choose Folder...", 16,
     "Folder for recordings - every recording becomes a new CSV file there"},
    {"StartRecording", 2, false, "Start Recording", 16,
     "Writes every new sample directly into a new CSV file in the chosen folder until Stop "
     "Recording"},
    {"Pause", 3, false, "Pause Plots", 16, "Freezes the plots - measuring and recording go on"},
    {"Export", 3, false, "Export Whole Session...", 16,
     "Saves all samples since the connection to a CSV file - also afterwards, without a "
     "recording"},
};

// A name that is not in the table throws and fails the test, so a misspelt entry in a state case
// cannot pass unnoticed.
const t_control& controlNamed(const std::string& name) {
    for (const t_control& control : c_controls) {
        if (name == control.name) return control;
    }
    throw std::invalid_argument(name);
}

struct t_stateCase {
    const char* name;
    // Called in the test's body, after the fixture's SetUp, not while the case list is built. It
    // changes global state, which would otherwise leak into the other cases.
    std::function<void()> setUp;
    // The controls drawn in this state, each with whether it takes no input.
    std::vector<std::pair<const char*, bool>> controls;
};

void PrintTo(const t_stateCase& c, std::ostream* os) {
    *os << c.name;
}

class DisabledRuleTest : public SettingsControlsTest,
                         public ::testing::WithParamInterface<t_stateCase> {};

// Puts the mouse on each listed control and asks ImGui whether the item under it is disabled.
// Controls a case does not list are not checked.
TEST_P(DisabledRuleTest, OnlyTheControlsThatCanActTakeInput) {
    // Comes before the first frame, so that the window is drawn in the wanted state from the start
    // and the columns are measured in it.
    GetParam().setUp();
    gui.frame(drawSettings);
    for (const auto& [name, disabled] : GetParam().controls) {
        const t_control& control = controlNamed(name);
        const ImGuiID id =
            control.inMeasurementTable ? measurementItem(control.label) : groupsItem(control.label);
        const ImVec2 at =
            gui.locate("Settings", id, {columnX(control.column) + control.xOffset}, drawSettings);
        // A control that is not drawn in this state ends the test here; going on would read the
        // hover state of something else.
        ASSERT_GE(at.x, 0) << name;
        // The search leaves the mouse on the item, so this describes the control just found. The
        // next frame is drawn with the mouse still there and shows its tooltip.
        EXPECT_EQ(GImGui->HoveredIdDisabled, disabled) << name;
        if (control.tooltip != nullptr) {
            EXPECT_TRUE(contains(gui.frameText(drawSettings), control.tooltip)) << name;
        }
    }
}

// The states are made by setting the globals directly, with no thread behind them. A case that
// sets ui::dataUpdaterRunning therefore starts nothing that TearDown would have to join.
INSTANTIATE_TEST_SUITE_P(
    States, DisabledRuleTest,
    ::testing::Values(
        t_stateCase{"NotConnected",
                    [] {},
                    {{"ComPort", false},
                     {"Refresh", false},
                     {"Connect", false},
                     {"Reset", true},
                     {"Firmware", true},
                     {"PowerMode", true},
                     {"ChooseFolder", false},
                     {"StartRecording", true},
                     {"Pause", true},
                     {"Export", true}}},
        t_stateCase{"ConnectedWithAFolder",
                    [] {
                        connectDummy("ZAV2-S");
                        // Any folder will do to count as chosen: these cases look at the buttons
                        // and never start a recording.
                        ui::recordingFolder = "/tmp";
                    },
                    {{"ComPort", true},
                     {"Refresh", false},
                     {"Disconnect", false},
                     {"Reset", false},
                     {"Firmware", false},
                     {"PowerMode", false},
                     {"StartRecording", false},
                     {"Pause", false},
                     {"Export", false}}},
        t_stateCase{"ConnectedWithoutAFolder",
                    [] { connectDummy("ZAV-S"); },
                    {{"Firmware", false}, {"StartRecording", true}}},
        t_stateCase{"ModelWithoutUpdates", [] { connectDummy("ZAV3-X"); }, {{"Firmware", true}}},
        t_stateCase{"UpdateRequested",
                    [] {
                        connectDummy("ZAV2-S");
                        ui::dataUpdaterRunning = true; // the update is under way
                        // Disconnect is disabled along with the rest in this state, so the user
                        // cannot cut the connection while the image is being sent.
                        firmwareUpdateRequested = true;
                        ui::recordingFolder = "/tmp";
                    },
                    {{"ComPort", true},
                     {"Refresh", false},
                     {"Disconnect", true},
                     {"Reset", true},
                     {"PowerMode", true},
                     {"ChooseFolder", true},
                     {"StartRecording", true},
                     {"Pause", true},
                     {"Export", true}}},
        t_stateCase{
            "ExportRunningKeepsTheSession", [] { dataExportRunning = true; }, {{"Connect", true}}},
        t_stateCase{"ExportRunningWhileConnected",
                    [] {
                        // A running export holds back the firmware update but neither Disconnect
                        // nor a reset, which leave the session's samples in place.
                        connectDummy("ZAV2-S");
                        dataExportRunning = true;
                    },
                    {{"Disconnect", false}, {"Firmware", true}, {"Reset", false}}},
        t_stateCase{"SessionAfterItsConnectionEnded",
                    [] { startSession(); },
                    {{"Connect", false}, {"Pause", true}, {"Export", false}}},
        t_stateCase{"NewSessionOnItsWay",
                    [] {
                        // The old session is still there while the next device is identified.
                        // Export must be disabled all the same, as the pending session is about to
                        // replace those samples.
                        startSession();
                        serial = dummyPort(); // identifying: the spinner shows
                        ui::dataUpdaterRunning = true;
                        sessionPending = true;
                        ui::recordingFolder = "/tmp";
                    },
                    {{"Export", true}, {"StartRecording", true}}},
        t_stateCase{"ResetInProgress",
                    [] {
                        connectDummy("ZAV2-S");
                        ui::dataUpdaterRunning = true; // the reset is under way
                        // Plots can still be paused during a reset, but a recording has to wait
                        // until it is known which device answers.
                        deviceResetRequested = true;
                        ui::recordingFolder = "/tmp";
                    },
                    {{"StartRecording", true}, {"Pause", false}}}),
    [](const auto& info) { return info.param.name; });

// Goes through the whole path: the file dialog, two questions, the transfer by the acquisition
// thread, and the report. The request may be raised only by the OK of the second question.
TEST_F(SettingsControlsTest, FirmwareUpdateRunsFromTheFileCheckToItsReport) {
    startEmulator();
    const fs::path file = m_folder.path() / "firmware.bin";
    const std::vector<uint8> image = linktest::validImage(3000);
    writeFile(file, image);
    dialogs.openFile = [&](const std::string& title, const fs::path&, const std::string& filter) {
        EXPECT_EQ(title, "Choose image");
        EXPECT_EQ(filter, ".bin");
        return file;
    };
    gui.frame(drawSettings);
    ASSERT_TRUE(clickDeviceButton("Connect"));
    ASSERT_TRUE(framesUntil(deviceIdentified, testutil::c_hang));

    ASSERT_TRUE(clickDeviceButton("Firmware Update"));
    // The file is read and checked in the frame of the click, before the first question is
    // answered.
    EXPECT_EQ(firmwareImage, image);
    ASSERT_TRUE(gui.clickItem("Firmware Update Warning", "OK", drawSettings));
    EXPECT_FALSE(firmwareUpdateRequested);
    ASSERT_TRUE(gui.clickItem("Firmware Update Download Start Info", "OK", drawSettings));
    // The acquisition thread may be done with the request before this line runs, so a finished
    // update counts as well as a pending one.
    EXPECT_TRUE(firmwareUpdateRequested || showFirmwareUpdateFinishedPopup);
    ASSERT_TRUE(framesUntil(
        [&] { return contains(gui.frameText(drawSettings), "Firmware update finished."); },
        testutil::c_hang));
    EXPECT_TRUE(contains(gui.frameText(drawSettings), "Firmware update successful."));
    // Compares what arrived at the device byte for byte, which the success report alone would not
    // prove.
    EXPECT_EQ(m_emulator->receivedImage(), image);
    EXPECT_FALSE(firmwareUpdateRequested);
}

// Where the update's questions stand when the device goes away.
enum class e_questionStage { warningShown, startInfoShown, warningWaitsBehindAReport };

struct t_questionCase {
    const char* name;
    // The test plays the questions forward to this point and then unplugs the device.
    e_questionStage stage;
    // The popups that open after the loss, in order, each closed with its OK.
    std::vector<std::string> shown;
};

void PrintTo(const t_questionCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds to the fixture a way to work through the popups one after another, so a case can state the
// whole sequence that may follow the loss.
class QuestionTest : public SettingsControlsTest,
                     public ::testing::WithParamInterface<t_questionCase> {
protected:
    // The title of each popup that opens, closing each with its OK, until none is open.
    std::vector<std::string> popupsUntilNoneIsOpen() {
        std::vector<std::string> titles;
        // The bound keeps a popup that opens again after its OK from holding the test forever; the
        // longest expected sequence has two.
        for (int i = 0; i < 8; ++i) {
            gui.frames(2, drawSettings);
            // An entry of the stack has no window until its popup has been drawn, so null counts
            // as no open popup.
            if (GImGui->OpenPopupStack.empty() || GImGui->OpenPopupStack.back().Window == nullptr)
                break;
            titles.emplace_back(GImGui->OpenPopupStack.back().Window->Name);
            if (!gui.clickItem(titles.back().c_str(), "OK", drawSettings)) break;
        }
        return titles;
    }
};

// The questions before an update ask about the connected device: once it is gone their OK can
// do nothing, so neither a shown nor a waiting one may open after "Connection Lost".
TEST_P(QuestionTest, AQuestionEndsWithItsConnection) {
    startEmulator();
    const fs::path file = m_folder.path() / "firmware.bin";
    writeFile(file, linktest::validImage(3000));
    // In this stage the export's report is raised while the dialog is open. It is then shown
    // first, and the update's warning has to wait for it.
    const bool behindAReport = GetParam().stage == e_questionStage::warningWaitsBehindAReport;
    dialogs.openFile = [&](const std::string&, const fs::path&, const std::string&) {
        if (behindAReport) {
            {
                // The path is complete and the lock released before the flag goes up, so a report
                // opened by the flag finds its path.
                std::lock_guard<std::mutex> lock(exportPathMutex);
                exportPath = (m_folder.path() / "export.csv").string();
            }
            showExportFinishedPopup = true;
        }
        return file;
    };
    gui.frame(drawSettings);
    ASSERT_TRUE(clickDeviceButton("Connect"));
    ASSERT_TRUE(framesUntil(deviceIdentified, testutil::c_hang));
    ASSERT_TRUE(clickDeviceButton("Firmware Update"));
    gui.frames(2, drawSettings);
    // Guards the access to back() below, which needs a stack that is not empty.
    ASSERT_FALSE(GImGui->OpenPopupStack.empty());
    const char* open = GImGui->OpenPopupStack.back().Window->Name;
    ASSERT_STREQ(open, behindAReport ? "Export finished" : "Firmware Update Warning");
    if (GetParam().stage == e_questionStage::startInfoShown) {
        ASSERT_TRUE(gui.clickItem("Firmware Update Warning", "OK", drawSettings));
        gui.frames(2, drawSettings);
        ASSERT_STREQ(GImGui->OpenPopupStack.back().Window->Name,
                     "Firmware Update Download Start Info");
    }

    m_emulator->unplug();
    // Once the thread has ended the loss has been noticed, and no later event can add another
    // popup to the sequence.
    ASSERT_TRUE(framesUntil([] { return !ui::dataUpdaterRunning; }, testutil::c_hang));
    // Comparing the whole list catches a question that opens late as well as a missing or doubled
    // "Connection Lost".
    EXPECT_EQ(popupsUntilNoneIsOpen(), GetParam().shown);
    EXPECT_FALSE(firmwareUpdateRequested);
    // Nothing reached the device: neither the questions nor closing the reports started a
    // transfer.
    EXPECT_TRUE(m_emulator->receivedImage().empty());
}

// In the last case the export's report was already open, so it stays and comes first; "Connection
// Lost" takes the place of the warning that was waiting behind it.
INSTANTIATE_TEST_SUITE_P(
    Stages, QuestionTest,
    ::testing::Values(
        t_questionCase{"WarningShown", e_questionStage::warningShown, {"Connection Lost"}},
        t_questionCase{"StartInfoShown", e_questionStage::startInfoShown, {"Connection Lost"}},
        t_questionCase{"WarningWaitsBehindAReport",
                       e_questionStage::warningWaitsBehindAReport,
                       {"Export finished", "Connection Lost"}}),
    [](const auto& info) { return info.param.name; });

// One file that must be refused: the name it is written under, its bytes, and the reason the
// report has to give.
struct t_fileCase {
    const char* name;
    const char* fileName;
    std::vector<uint8> content;
    const char* error;
};

void PrintTo(const t_fileCase& c, std::ostream* os) {
    *os << c.name;
}

class FirmwareFileTest : public SettingsControlsTest,
                         public ::testing::WithParamInterface<t_fileCase> {};

// The file is really written and chosen through the dialog double, so name check, reading and
// image check run as they do for a user.
TEST_P(FirmwareFileTest, RefusesAnUnfitFileWithItsReason) {
    const fs::path file = m_folder.path() / GetParam().fileName;
    writeFile(file, GetParam().content);
    ASSERT_TRUE(chooseFirmwareFile(file));
    const std::string text = gui.frameText(drawSettings);
    EXPECT_TRUE(contains(text, "The selected file is not a valid firmware file:")) << text;
    EXPECT_TRUE(contains(text, GetParam().error)) << text;
    // A refused file must not leave its bytes behind, or a later update could send them.
    EXPECT_EQ(firmwareImage, c_imageBefore);
}

// The first two files hold a valid image, so the name alone can be the reason, and the comparison
// of the extension minds its case. The last one is a single byte over what the file reader
// accepts, yet the user is told the limit for an image.
INSTANTIATE_TEST_SUITE_P(
    Files, FirmwareFileTest,
    ::testing::Values(t_fileCase{"CapitalExtension", "FIRMWARE.BIN", linktest::validImage(3000),
                                 "Please select a valid .bin firmware file."},
                      t_fileCase{"OtherExtension", "firmware.hex", linktest::validImage(3000),
                                 "Please select a valid .bin firmware file."},
                      t_fileCase{"FailsTheImageCheck", "firmware.bin",
                                 std::vector<uint8>(3000, 0xFF), ""},
                      t_fileCase{"TooLargeToRead", "firmware.bin",
                                 std::vector<uint8>(JUX::InputFileBinary::c_maximumSize + 1),
                                 "The image is larger than 252 KB."}),
    [](const auto& info) { return info.param.name; });

// With an empty path the window must not open anything, neither a report about an unfit file nor
// the first question.
TEST_F(SettingsControlsTest, ACancelledFirmwareDialogChangesNothing) {
    ASSERT_TRUE(chooseFirmwareFile(fs::path()));
    EXPECT_TRUE(GImGui->OpenPopupStack.empty());
}

// The acquisition thread may lose the device while the file dialog is open (the dialog runs
// without the lock); its report must not be pushed aside by the update's warning.
TEST_F(SettingsControlsTest, AConnectionLostDuringTheFirmwareDialogIsReported) {
    const fs::path file = m_folder.path() / "firmware.bin";
    const std::vector<uint8> image = linktest::validImage(3000);
    writeFile(file, image);
    ASSERT_TRUE(chooseFirmwareFile(file, [] {
        // Exchanged for null before the deletion, so TearDown does not delete the port a second
        // time.
        delete serial.exchange(nullptr); // as the thread does when the port is lost
        showConnectionLost = true;
    }));
    // Exactly one popup: the warning must neither replace the report nor open on top of it.
    ASSERT_EQ(GImGui->OpenPopupStack.size(), 1u);
    ASSERT_NE(GImGui->OpenPopupStack.back().Window, nullptr);
    EXPECT_STREQ(GImGui->OpenPopupStack.back().Window->Name, "Connection Lost");
    // The chosen file is valid, so it was left alone because the device had gone and not because
    // of its content.
    EXPECT_EQ(firmwareImage, c_imageBefore);
}

TEST_F(SettingsControlsTest, DialogsRunWithoutTheLockSoAcquisitionGoesOn) {
    // Each dialog double asks from another thread whether the acquisition thread could take
    // dataUpdaterMutex while the dialog is open.
    const auto lockIsFree = [] {
        // Tried from a second thread because try_lock on a mutex the calling thread already holds
        // is undefined for std::mutex. The join makes the result ready before it is read.
        bool free = false;
        std::thread([&] {
            free = dataUpdaterMutex.try_lock();
            if (free) dataUpdaterMutex.unlock();
        }).join();
        return free;
    };
    // A dialog opened under the lock would leave its name out, and one that never opened would do
    // the same, so the comparison at the end covers both.
    std::vector<std::string> free;
    dialogs.pickFolder = [&](const fs::path&) {
        if (lockIsFree()) free.push_back("folder");
        return fs::path();
    };
    dialogs.saveFile = [&](const std::string&) {
        if (lockIsFree()) free.push_back("save");
        return fs::path();
    };
    dialogs.openFile = [&](const std::string&, const fs::path&, const std::string&) {
        if (lockIsFree()) free.push_back("firmware");
        return fs::path();
    };
    connectDummy("ZAV2-S");
    gui.frame(drawSettings);
    // The doubles return empty paths, so each dialog counts as cancelled and the next button can
    // be clicked with no popup in the way.
    ASSERT_TRUE(clickControl(groupsItem("Choose Folder..."), {columnX(2) + 16}));
    ASSERT_TRUE(clickControl(groupsItem("Export Whole Session..."), {columnX(3) + 16}));
    ASSERT_TRUE(clickDeviceButton("Firmware Update"));
    EXPECT_EQ(free, (std::vector<std::string>{"folder", "save", "firmware"}));
}

TEST_F(SettingsControlsTest, ADialogWithoutItsProgramSaysWhatToInstall) {
    // The dialog doubles stay in place, but the window has to ask for a missing program first and
    // report it instead of going on.
    dialogs.missingProgram = [] { return std::string("zenity"); };
    connectDummy("ZAV2-S");
    gui.frame(drawSettings);
    const struct {
        const char* label;
        int column;
    } buttons[] = {{"Choose Folder...", 2}, {"Export Whole Session...", 3}, {"Firmware Update", 0}};
    for (const auto& button : buttons) {
        // The three buttons lead to three different dialogs but must end in the same report.
        ASSERT_TRUE(clickControl(groupsItem(button.label), {columnX(button.column) + 16}))
            << button.label;
        gui.frames(2, drawSettings);
        ASSERT_EQ(GImGui->OpenPopupStack.size(), 1u) << button.label;
        ASSERT_NE(GImGui->OpenPopupStack.back().Window, nullptr);
        EXPECT_STREQ(GImGui->OpenPopupStack.back().Window->Name, "File Dialog Unavailable");
        const std::string text = gui.frameText(drawSettings);
        EXPECT_TRUE(contains(text, "the program zenity, which was not found")) << text;
        EXPECT_TRUE(contains(text, "apt-get install zenity")) << text;
        // Closed with its OK before the next round, as the modal would otherwise swallow the click
        // on the next button.
        ASSERT_TRUE(gui.clickItem("File Dialog Unavailable", "OK", drawSettings));
        gui.frame(drawSettings);
        EXPECT_TRUE(GImGui->OpenPopupStack.empty()) << button.label;
    }
    // The failed dialogs must have had no effect: no folder was chosen and no export was started.
    EXPECT_TRUE(ui::recordingFolder.empty());
    EXPECT_FALSE(dataExportRunning);
}

TEST_F(SettingsControlsTest, PauseFreezesTheFourSizes) {
    std::vector<float> block(1000, 1.0f);
    double time = 0;
    double rate = 0;
    stream_current.append(block, time, rate);
    // Voltage stream i gets i + 1 blocks of 1000 samples, so the three hold 1000, 2000 and 3000.
    // With the current's 1000 in front this gives the array expected below, and a mixed-up order
    // or one size used for all would show.
    for (size_t i = 0; i < stream_voltage.size(); ++i) {
        for (size_t n = 0; n <= i; ++n)
            stream_voltage[i].append(block, time, rate);
    }
    connectDummy("ZAV2-S");
    gui.frame(drawSettings);
    ASSERT_TRUE(clickControl(groupsItem("Pause Plots"), {columnX(3) + 16}));
    EXPECT_TRUE(ui::pause);
    EXPECT_EQ(ui::pausedSize, (std::array<uint64, 4>{1000, 1000, 2000, 3000}));
    EXPECT_TRUE(contains(gui.frameText(drawSettings), "Resume Plots"));
    // The button changes its label and with it its id, so it has to be looked up under the new
    // name at the same place.
    ASSERT_TRUE(clickControl(groupsItem("Resume Plots"), {columnX(3) + 16}));
    EXPECT_FALSE(ui::pause);
}

TEST_F(SettingsControlsTest, ExportShowsItsProgressInPlaceOfTheButton) {
    connectDummy("ZAV2-S");
    // Set by hand: no export thread runs, so the progress stays at 0.42 and the text is certain to
    // be 42 %.
    dataExportRunning = true;
    exportProgress = 0.42f;
    const std::string text = gui.frameText(drawSettings);
    EXPECT_TRUE(contains(text, "Export 42 %")) << text;
    EXPECT_FALSE(contains(text, "Export Whole Session..."));
    // Lowered here because there is no export thread that would do it at its end.
    dataExportRunning = false;
}

// Runs the real export thread, from the suggested name to the report that gives the path. The
// fixture joins the thread afterwards.
TEST_F(SettingsControlsTest, AnExportRunsToTheChosenFileAndReports) {
    const fs::path file = m_folder.path() / "export.csv";
    dialogs.saveFile = [&](const std::string& suggestedName) {
        EXPECT_TRUE(contains(suggestedName, "ZAV2-S_")) << suggestedName;
        return file;
    };
    std::vector<float> block(100, 0.5f);
    double time = 0;
    double rate = 0;
    // All four streams get the same 100 samples, so no channel is short of data in the export.
    for (SampleStream* stream :
         {&stream_current, &stream_voltage[0], &stream_voltage[1], &stream_voltage[2]}) {
        stream->append(block, time, rate);
    }
    connectDummy("ZAV2-S");
    gui.frame(drawSettings);
    ASSERT_TRUE(clickControl(groupsItem("Export Whole Session..."), {columnX(3) + 16}));
    ASSERT_TRUE(
        framesUntil([&] { return contains(gui.frameText(drawSettings), "Export finished"); },
                    testutil::c_hang));
    EXPECT_TRUE(contains(gui.frameText(drawSettings), file.string()));
    EXPECT_TRUE(fs::exists(file));
}

// A last line without a line break counts too, as getline still delivers it.
size_t linesOf(const fs::path& file) {
    std::ifstream in(file);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

// The export has a row for every sample of the longest stream, even where the others are a little
// behind.
uint64 largestStreamSize() {
    uint64 size = stream_current.size();
    for (const SampleStream& stream : stream_voltage)
        size = std::max(size, stream.size());
    return size;
}

// A lost connection ends the acquisition, not the session: its samples can still be exported.
TEST_F(SettingsControlsTest, TheLastSessionStaysExportableAfterTheConnectionIsLost) {
    startEmulator();
    const fs::path file = m_folder.path() / "export.csv";
    dialogs.saveFile = [&](const std::string&) { return file; };
    gui.frame(drawSettings);
    ASSERT_TRUE(clickDeviceButton("Connect"));
    // Waits for a first sample, not just for the model, since a session without samples would have
    // nothing to export.
    ASSERT_TRUE(framesUntil([] { return stream_current.size() > 0; }, testutil::c_hang));

    m_emulator->unplug();
    ASSERT_TRUE(framesUntil(
        [&] {
            return contains(gui.frameText(drawSettings), "The connection to the device was lost.");
        },
        testutil::c_hang));
    ASSERT_TRUE(gui.clickItem("Connection Lost", "OK", drawSettings));
    // From here on no thread adds samples, so the sizes compared with the file at the end are
    // those the export saw.
    ASSERT_TRUE(framesUntil([] { return !ui::dataUpdaterRunning; }, testutil::c_hang));

    ASSERT_TRUE(clickControl(groupsItem("Export Whole Session..."), {columnX(3) + 16}));
    // A short export can finish within the frames of the click, so its raised report counts as a
    // start as well.
    ASSERT_TRUE(dataExportRunning || showExportFinishedPopup) << "the export did not start";
    ASSERT_TRUE(
        framesUntil([&] { return contains(gui.frameText(drawSettings), "Export finished"); },
                    testutil::c_hang));
    EXPECT_FALSE(exportFailed);
    // With 500 samples of current and 498 of each voltage the file would have 513 lines.
    EXPECT_EQ(linesOf(file), 13 + largestStreamSize()); // the header block, then every sample
}

// After the connection ended the export's header names the last device; so does the name the
// save dialog suggests, whether the user disconnected or the device went away.
TEST_F(SettingsControlsTest, AnExportAfterTheConnectionEndedIsNamedAfterTheLastDevice) {
    startEmulator();
    std::string suggested;
    dialogs.saveFile = [&](const std::string& name) {
        suggested = name;
        return fs::path();
    };
    // Disconnecting comes first because the emulator stays plugged in for the second round; after
    // the unplugging nothing is left to connect to.
    for (const bool unplugged : {false, true}) {
        SCOPED_TRACE(unplugged ? "unplugged" : "disconnected");
        gui.frame(drawSettings);
        ASSERT_TRUE(clickDeviceButton("Connect"));
        ASSERT_TRUE(framesUntil(deviceIdentified, testutil::c_hang));
        ASSERT_TRUE(
            framesUntil([] { return sessionStarted && !sessionPending; }, testutil::c_hang));
        std::string expectedStart;
        {
            // Read while the device is still connected, since the strings are emptied when the
            // connection ends.
            std::lock_guard<std::mutex> lock(dataUpdaterMutex);
            std::string serialNumber = device_serialNumber;
            // The serial number is published in groups, such as 0123 4567 89AB, while the file
            // name has it without blanks, as 0123456789AB.
            std::erase(serialNumber, ' ');
            expectedStart = device_model + '_' + serialNumber + '_';
        }
        // Two empty strings would leave just the two underscores, a start that says nothing about
        // the device.
        ASSERT_GT(expectedStart.size(), 2u);
        if (unplugged) {
            m_emulator->unplug();
            ASSERT_TRUE(framesUntil([] { return !ui::dataUpdaterRunning; }, testutil::c_hang));
            ASSERT_TRUE(gui.clickItem("Connection Lost", "OK", drawSettings));
        } else {
            ASSERT_TRUE(clickDeviceButton("Disconnect"));
        }
        // The double returns an empty path, so the test gets the suggested name without an export
        // being run.
        ASSERT_TRUE(clickControl(groupsItem("Export Whole Session..."), {columnX(3) + 16}));
        EXPECT_TRUE(suggested.starts_with(expectedStart)) << suggested;
    }
}

TEST_F(SettingsControlsTest, RecordingsStartedWithinOneSecondGetTwoFiles) {
    ui::recordingFolder = m_folder.path();
    connectDummy("ZAV2-S");
    gui.frame(drawSettings);
    // Start and Stop Recording take turns at the same place, so one position serves both.
    const float x = columnX(2) + 16;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(clickControl(groupsItem("Start Recording"), {x}));
        ASSERT_TRUE(recorder.isActive());
        ASSERT_TRUE(clickControl(groupsItem("Stop Recording"), {x}));
        // A stopped recording is reported in the popup the export uses, under the same name. It
        // must be closed before the next Start can be clicked.
        ASSERT_TRUE(gui.clickItem("Export finished", "OK", drawSettings));
    }
    // Names hold the second: a second recording within it gets " (2)", never the same file.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(m_folder.path())) {
        if (entry.path().extension() == ".csv") files.push_back(entry.path());
    }
    // Should the clock reach the next second between the two starts, the names differ anyway and
    // there are still two files.
    ASSERT_EQ(files.size(), 2u);
    for (const fs::path& file : files)
        EXPECT_GT(fs::file_size(file), 0u) << file;
}

TEST_F(SettingsControlsTest, AnOverlongModelAndSerialStillGetRecordingsTheirFiles) {
    ui::recordingFolder = m_folder.path();
    connectDummy(std::string(200, 'M').c_str());
    {
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        // Together with the model's 200 characters this is far more than the 255 bytes Linux file
        // systems usually allow for a file name, so the name has to be shortened.
        device_serialNumber = std::string(200, 'S');
    }
    gui.frame(drawSettings);
    const float x = columnX(2) + 16;
    // The second round checks that the shortened name still leaves room to tell two recordings of
    // the same second apart.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(clickControl(groupsItem("Start Recording"), {x}));
        ASSERT_TRUE(recorder.isActive()) << "recording " << i + 1;
        ASSERT_TRUE(clickControl(groupsItem("Stop Recording"), {x}));
        const std::string text = gui.frameText(drawSettings);
        EXPECT_FALSE(contains(text, "Export failed")) << text;
        ASSERT_TRUE(gui.clickItem("Export finished", "OK", drawSettings));
    }
    int files = 0;
    for (const auto& entry : fs::directory_iterator(m_folder.path())) {
        if (entry.path().extension() != ".csv") continue;
        ++files;
        // The shortening must keep the start of the name, where the model stands.
        EXPECT_TRUE(entry.path().filename().string().starts_with("MMMM")) << entry.path();
    }
    EXPECT_EQ(files, 2);
}

// The drawn text with every run of blanks, tabs and line breaks as one blank, so a wrapped
// sentence reads as one.
std::string flowing(const std::string& text) {
    std::string result;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\n';
        // A blank is added only after something else than a blank, so "rows \n lost" becomes "rows
        // lost". Blanks at the very beginning are dropped, while a run at the end leaves one.
        if (!blank || (!result.empty() && result.back() != ' ')) result += blank ? ' ' : c;
    }
    return result;
}

// Rows of one value for every channel, timed from row `first` on at 1000 per second after a
// long session: each row takes over 100 bytes.
void feedRows(size_t first, size_t count) {
    // All channels get the same number of samples for the same times, so each row is complete.
    // Calls must follow on from one another: after feedRows(0, 1000) the next one starts at 1000,
    // which is second 1000001 on this time scale.
    const std::vector<float> block(count, -1.234567e-12f);
    for (uint32 s = 0; s < Recorder::c_channels; ++s)
        recorder.feed(s, block, 1e6 + static_cast<double>(first) / 1000.0, 1000.0);
}

// The disk refuses the recording's rows for a while: a warning says so while it lasts. Freed
// before the rows kept meanwhile pass their limit, the recording ends complete and is reported
// as finished; kept full beyond it, the recording has a hole, and both the window and the
// report say how many rows it lost.
TEST_F(SettingsControlsTest, ARecordingSaysWhileTheDiskRefusesItAndWhatItLost) {
    const std::string refused = "Recording file could not be written";
    const std::string lostLine = "rows lost.";
    ui::recordingFolder = m_folder.path();
    connectDummy("ZAV2-S");
    gui.frame(drawSettings);
    const float x = columnX(2) + 16;
    // The first round frees the disk in time and the second does not. Each has a recording of its
    // own, so the loss of the second cannot show in the first.
    for (const bool hole : {false, true}) {
        SCOPED_TRACE(hole ? "hole" : "complete");
        ASSERT_TRUE(clickControl(groupsItem("Start Recording"), {x}));
        const fs::path file = recorder.file();
        feedRows(0, 1000);
        // 1000 rows of over 100 bytes make more than 100000 bytes, so passing 40000 shows that
        // rows are reaching the disk before it is made to refuse them.
        ASSERT_TRUE(waitUntilFileSize(file, [](uint64 size) { return size > 40000; }));
        EXPECT_FALSE(contains(flowing(gui.frameText(drawSettings)), refused));
        {
            FileSizeCap full;
            // 50 bytes more than the file has now is less than one row, so the refusal starts
            // almost at once. The cap ends with this block.
            ASSERT_TRUE(full.cap(fs::file_size(file) + 50));
            // Every row takes over 100 bytes, so a hundredth of the limit in rows is more than the
            // recorder keeps. The loop feeds whole blocks of 65536 rows: the 2000 of the other
            // case become one block.
            const size_t rows = hole ? Recorder::c_unwrittenLimit / 100 : 2000;
            for (size_t first = 1000; first < 1000 + rows; first += 65536)
                feedRows(first, 65536);
            ASSERT_TRUE(
                framesUntil([&] { return contains(flowing(gui.frameText(drawSettings)), refused); },
                            testutil::c_hang));
            if (hole) {
                // The loss must be shown while the disk still refuses the rows, so this wait stays
                // inside the block with the cap.
                ASSERT_TRUE(framesUntil(
                    [&] { return contains(flowing(gui.frameText(drawSettings)), lostLine); },
                    testutil::c_hang))
                    << recorder.lostRows() << " rows lost";
            }
        }
        // With the cap gone the rows kept so far can be written, and the warning must go away by
        // itself, before the recording is stopped.
        ASSERT_TRUE(
            framesUntil([&] { return !contains(flowing(gui.frameText(drawSettings)), refused); },
                        testutil::c_hang));
        // The rows that were dropped do not come back, so the note about the hole stays when the
        // warning has gone.
        EXPECT_EQ(contains(flowing(gui.frameText(drawSettings)), "Recording has a hole"), hole);
        ASSERT_TRUE(clickControl(groupsItem("Stop Recording"), {x}));
        gui.frames(2, drawSettings);
        const std::string text = flowing(gui.frameText(drawSettings));
        EXPECT_TRUE(contains(text, hole ? "Export failed" : "Export finished")) << text;
        EXPECT_EQ(contains(text, "Rows were lost while the Disk refused Writes"), hole) << text;
        EXPECT_FALSE(contains(text, lostLine)) << "the warning ends with the recording";
        EXPECT_FALSE(contains(text, "Recording has a hole"));
        // The popup keeps the name "Export finished" even when its text says that the export
        // failed, so the same click closes both.
        ASSERT_TRUE(gui.clickItem("Export finished", "OK", drawSettings));
    }
}

// The only CSV file in `folder`; empty when there is none or more than one.
fs::path onlyCsvIn(const fs::path& folder) {
    // Counts instead of stopping at the first match, so a second recording file is not overlooked.
    fs::path found;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".csv") continue;
        found = entry.path();
        ++count;
    }
    return count == 1 ? found : fs::path();
}

// Every report that opens from now on, each as its drawn text, in order; each is closed with
// its OK.
std::vector<std::string> reportsShown(HeadlessImGui& gui) {
    std::vector<std::string> reports;
    // Ends at the first round in which no report can be closed. The bound is above the two reports
    // expected at most, so a surplus one is still counted.
    for (int i = 0; i < 4; ++i) {
        gui.frames(2, drawSettings);
        // Read before the click, which closes the popup and takes its text away.
        const std::string text = flowing(gui.frameText(drawSettings));
        if (!gui.clickItem("Export finished", "OK", drawSettings)) break;
        reports.push_back(text);
    }
    return reports;
}

// A recording and an export each report their own file and fault: an export that finished
// while the recording ran, whether its report was seen before the stop or is raised in the same
// frame, neither lends the recording's report its path nor takes the recording's lost rows,
// and the two are never merged into one.
TEST_F(SettingsControlsTest, ARecordingAndAnExportEachReportTheirOwnFileAndFault) {
    const fs::path exportFile = m_folder.path() / "export.csv";
    dialogs.saveFile = [&](const std::string&) { return exportFile; };
    const std::vector<float> block(100, 0.5f);
    for (SampleStream* stream :
         {&stream_current, &stream_voltage[0], &stream_voltage[1], &stream_voltage[2]}) {
        double time = 0;
        double rate = 0;
        stream->append(block, time, rate);
    }
    connectDummy("ZAV2-S");
    gui.frame(drawSettings);
    const std::string lostRows = "Rows were lost while the Disk refused Writes";
    for (const bool sameFrame : {false, true}) {
        SCOPED_TRACE(sameFrame ? "export reported in the frame of the stop" : "export seen first");
        // A folder for each round, so that the recording is the only CSV file in it; the export's
        // file lies one level higher.
        ui::recordingFolder = m_folder.path() / (sameFrame ? "same frame" : "seen first");
        fs::create_directories(ui::recordingFolder);
        ASSERT_TRUE(clickControl(groupsItem("Start Recording"), {columnX(2) + 16}));
        const fs::path recording = onlyCsvIn(ui::recordingFolder);
        ASSERT_FALSE(recording.empty());
        feedRows(0, 1000);
        ASSERT_TRUE(waitUntilFileSize(recording, [](uint64 size) { return size > 40000; }));

        ASSERT_TRUE(clickControl(groupsItem("Export Whole Session..."), {columnX(3) + 16}));
        if (sameFrame) {
            // Waits without drawing a frame. The export's report therefore stays pending and meets
            // that of the recording in the next frame.
            ASSERT_TRUE(testutil::eventually([] { return !dataExportRunning; }));
        } else {
            ASSERT_TRUE(framesUntil(
                [&] {
                    return contains(flowing(gui.frameText(drawSettings)),
                                    "Export finished " + exportFile.string());
                },
                testutil::c_hang));
            // Here the report is seen and closed while the recording still runs; its path must not
            // turn up again in the recording's own report.
            ASSERT_TRUE(gui.clickItem("Export finished", "OK", drawSettings));
        }
        {
            // The disk refuses the recording's rows until after the stop: it loses them.
            FileSizeCap full;
            // The export has finished by now, so the refusal hits the recording alone.
            ASSERT_TRUE(full.cap(fs::file_size(recording) + 50));
            feedRows(1000, 2000);
            // Stopping earlier might still find the disk willing, and no row would be lost.
            ASSERT_TRUE(testutil::eventually([] { return recorder.writesRefused(); }));
            // Called directly, because a click would draw frames and show the export's report
            // before the recording has ended.
            if (sameFrame)
                endRecording();
            else
                ASSERT_TRUE(clickControl(groupsItem("Stop Recording"), {columnX(2) + 16}));
            ASSERT_FALSE(recorder.isActive());
        }

        const std::vector<std::string> reports = reportsShown(gui);
        // Two reports where both were pending, one where the export's had already been closed: one
        // fewer would mean they were merged or one was lost.
        ASSERT_EQ(reports.size(), sameFrame ? 2u : 1u);
        if (sameFrame) {
            EXPECT_TRUE(contains(reports[0], "Export finished " + exportFile.string()))
                << reports[0];
            EXPECT_FALSE(contains(reports[0], lostRows)) << reports[0];
        }
        // The recording's report comes last in both rounds, so back() finds it whether or not that
        // of the export stands before it.
        const std::string& stop = reports.back();
        EXPECT_TRUE(
            contains(stop, "Export failed, the File could not be written: " + recording.string()))
            << stop;
        EXPECT_TRUE(contains(stop, lostRows)) << stop;
        EXPECT_FALSE(contains(stop, exportFile.string())) << stop;
    }
}

TEST_F(SettingsControlsTest, ARecordingEndsWithItsSessionAtTheNextConnect) {
    startEmulator();
    ASSERT_NO_FATAL_FAILURE(connectAndRecord());
    ASSERT_TRUE(clickDeviceButton("Disconnect"));
    EXPECT_TRUE(recorder.isActive()) << "Stop Recording stays with the user after a disconnect";
    ASSERT_TRUE(clickDeviceButton("Connect"));
    // Checked right after the click: the old recording must be closed before samples of the new
    // session could reach it.
    EXPECT_FALSE(recorder.isActive());
    gui.frames(2, drawSettings);
    EXPECT_TRUE(contains(gui.frameText(drawSettings), "Export finished"));
}

// Another device answering after "Reset Device" is a Connect to it: the recording of the first
// one ends with its report, and the new device's session begins.
TEST_F(SettingsControlsTest, ARecordingEndsWithItsSessionWhenAResetBringsBackAnotherDevice) {
    startEmulator({}, "SN0000000000FF");
    ASSERT_NO_FATAL_FAILURE(connectAndRecord());
    // Kept now, as the recording will have ended by the time its report and its header are
    // checked.
    const fs::path file = recorder.file();
    const uint64 session = stream_current.session();

    ASSERT_TRUE(clickDeviceButton("Reset Device"));
    // The flag falls when the device that answers has been identified, and with that it is settled
    // whether it is another one.
    ASSERT_TRUE(framesUntil([] { return !deviceResetRequested; }, testutil::c_hang));
    gui.frames(2, drawSettings);
    EXPECT_FALSE(recorder.isActive());
    const std::string text = gui.frameText(drawSettings);
    EXPECT_TRUE(contains(text, "Export finished")) << text;
    EXPECT_TRUE(contains(text, file.string())) << text;
    // The file stays headed after the first device although the second one is connected by now.
    EXPECT_TRUE(contains(csvText::readFile(file), "Serial Number,0123 4567 89AB\n"));
    EXPECT_NE(stream_current.session(), session);
    // The acquisition goes on with the new device without a click on Connect.
    EXPECT_TRUE(ui::dataUpdaterRunning);
    // The acquisition thread is still running and may write the strings, so they are read under
    // its lock.
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    EXPECT_EQ(device_serialNumber, "0000 0000 00FF");
}

// The device that answers after a reset may be another one; a recording started while it is
// being identified would be headed after the first device and end at once with no rows.
TEST_F(SettingsControlsTest, StartRecordingWaitsForTheDeviceAResetBringsBack) {
    startEmulator({}, "SN0000000000FF");
    ui::recordingFolder = m_folder.path();
    gui.frame(drawSettings);
    ASSERT_TRUE(clickDeviceButton("Connect"));
    ASSERT_TRUE(framesUntil(sessionBegun, testutil::c_hang));
    // Not the defaults the device comes back with, so the header shows whose settings it holds.
    ASSERT_TRUE(clickControl(measurementItem("##Power Mode"), {columnX(1) + 200}));
    ASSERT_TRUE(clickComboEntry(gui, 1, "LP"));
    // The reset must come after the device has really taken LP; otherwise VLP in the header would
    // not show that the settings were read again.
    ASSERT_TRUE(framesUntil([&] { return m_emulator->powerMode() == "LP"; }, testutil::c_hang));
    // The identification after the reset: its power mode comes 1.5 s late.
    emulator::t_faults slowIdentification;
    slowIdentification.rules.push_back({":SETT:GPWR", emulator::e_action::DELAY, "", 1500, 1});
    m_emulator->setFaults(slowIdentification);

    ASSERT_TRUE(clickDeviceButton("Reset Device"));
    // Waits for the second query of the power mode, the one after the reset; the first belonged to
    // Connect. Its answer is held back for 1.5 s, and the checks below fall into that time.
    ASSERT_TRUE(m_emulator->waitForCommand(":SETT:GPWR", 2, testutil::c_hang));
    const float x = columnX(2) + 16;
    ASSERT_GE(gui.locate("Settings", groupsItem("Start Recording"), {x}, drawSettings).x, 0);
    EXPECT_TRUE(GImGui->HoveredIdDisabled);
    EXPECT_TRUE(contains(gui.frameText(drawSettings),
                         "Possible once the device that answers has been identified"));
    // The click is made on the disabled button and counts as made; what matters is that no
    // recording comes of it.
    ASSERT_TRUE(clickControl(groupsItem("Start Recording"), {x}));
    EXPECT_FALSE(recorder.isActive()) << "started before the device was identified";
    // Shows that the click did fall into the identification. Had it ended before, the checks above
    // would say nothing about the waiting.
    ASSERT_TRUE(deviceResetRequested) << "the identification ended before the click";

    ASSERT_TRUE(framesUntil([] { return !deviceResetRequested; }, testutil::c_hang));
    ASSERT_TRUE(clickControl(groupsItem("Start Recording"), {x}));
    ASSERT_TRUE(recorder.isActive());
    const fs::path file = recorder.file();
    // Waits until ten rows are in the file, so that the check of the cells below does not depend
    // on what is written at the stop.
    ASSERT_TRUE(framesUntil([&] { return csvText::rows(csvText::readFile(file)).size() >= 10; },
                            testutil::c_hang));
    ASSERT_TRUE(clickControl(groupsItem("Stop Recording"), {x}));
    EXPECT_TRUE(contains(file.filename().string(), "_0000000000FF_")) << file;
    const std::string text = csvText::readFile(file);
    EXPECT_TRUE(contains(text, "Serial Number,0000 0000 00FF\n")) << text;
    // The defaults of the device that came back, not the LP chosen before the reset, so the header
    // was filled after the new identification.
    EXPECT_TRUE(contains(text, "Power Mode,VLP\nOSR,16384\nSample Rate [Sps],20.83\n")) << text;
    // Rows written before the stop hold a sample of every channel.
    const std::vector<std::string> rows = csvText::rows(text);
    ASSERT_GE(rows.size(), 10u);
    // Looks at the first ten rows alone, as these were in the file before the stop.
    for (size_t r = 0; r < 10; ++r) {
        for (const std::string& cell : csvText::cells(rows[r]))
            ASSERT_FALSE(cell.empty()) << rows[r];
    }
}

TEST_F(SettingsControlsTest, APopupOpeningUnderTheMouseShowsNoTooltipBehindIt) {
    gui.frame(drawSettings);
    // Leaves the mouse on Refresh, where it stays for the frames that follow; the next line makes
    // sure the tooltip does show there.
    ASSERT_GE(gui.locate("Settings", groupsItem("Refresh"), {columnX(0) + 136}, drawSettings).x, 0);
    EXPECT_TRUE(contains(gui.frameText(drawSettings), "Searches the COM ports again"));
    // The modal opens in this frame; a tooltip begun behind it would break the frame.
    showConnectionLost = true;
    // The first frame covers the moment the modal opens, and the second, below, the time it is
    // open.
    EXPECT_FALSE(contains(gui.frameText(drawSettings), "Searches the COM ports again"));
    const std::string text = gui.frameText(drawSettings);
    EXPECT_TRUE(contains(text, "The connection to the device was lost.")) << text;
    EXPECT_FALSE(contains(text, "Searches the COM ports again"));
}

TEST_F(SettingsControlsTest, AfterALostDeviceConnectJoinsTheEndedThreadAndConnectsAgain) {
    startEmulator();
    gui.frame(drawSettings);
    ASSERT_TRUE(clickDeviceButton("Connect"));
    ASSERT_TRUE(framesUntil(deviceIdentified, testutil::c_hang));

    m_emulator->unplug();
    ASSERT_TRUE(framesUntil(
        [&] {
            return contains(gui.frameText(drawSettings), "The connection to the device was lost.");
        },
        testutil::c_hang));
    ASSERT_TRUE(framesUntil([] { return !ui::dataUpdaterRunning; }, testutil::c_hang));
    // A std::thread that has run to its end stays joinable until it is joined, and assigning a new
    // thread to a joinable one terminates the program. The second Connect below therefore has to
    // join it first.
    EXPECT_TRUE(ui::dataUpdaterThread.joinable()) << "ended, not yet joined";
    ASSERT_TRUE(gui.clickItem("Connection Lost", "OK", drawSettings));

    m_emulator->replug();
    // Connecting before the port is back would end in the report of a failed connection.
    ASSERT_TRUE(m_emulator->waitPlugged(true, testutil::c_hang));
    ASSERT_TRUE(clickDeviceButton("Connect"));
    ASSERT_TRUE(framesUntil(deviceIdentified, testutil::c_hang));
    EXPECT_TRUE(ui::dataUpdaterRunning);
}

} // namespace
