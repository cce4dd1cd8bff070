/*
 * Draws the device information window without a screen and checks its column widths, its text, its
 * tooltip and its warnings. The window takes its values from global variables, so a test sets
 * these first and then draws a frame to see the effect. Widths come from ImGui's internal table
 * data, and the visible text comes from frameText. The fixture supplies the ImGui context for each
 * test and removes the serial object that a test may have created.
 */
#include "headlessImGui.h"

#include "deviceInfoWindow.h"
#include "deviceLink.h"
#include "deviceState.h"

#include <JUX/serial.h>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

namespace {

// Searched for in the drawn text, so it has to match the window's wording exactly.
constexpr const char* c_warning =
    "Internal error in the device: no new measurement values. Restart the device.";

float textWidth(const char* text) {
    return ImGui::CalcTextSize(text).x;
}

// The fixed widths the outer table gave its three columns in the last frame.
std::array<float, 3> groupWidths() {
    // ImGui knows the window and its table only after they have been drawn, so a frame must come
    // before this call.
    ImGuiWindow* window = ImGui::FindWindowByName("Device Information");
    // Repeats how ImGui forms the id: the table's label hashed with the window's id as seed. It
    // finds the table only if that is begun directly in the window, with no other id pushed.
    const ImGuiID id = ImHashStr("Device Information Groups", 0, window->ID);
    ImGuiTable* table = ImGui::TableFindByID(id);
    return {table->Columns[0].WidthRequest, table->Columns[1].WidthRequest,
            table->Columns[2].WidthRequest};
}

// Adds up the widest label, the widest value and the fixed spacing. A label of 100 and a value of
// 150 pixels give 100 + 4 + 150 + 4 + 24 = 282. It measures with the current font, so the ImGui
// context must exist.
float expectedWidth(std::initializer_list<const char*> labels, const char* widestValue) {
    float label = 0;
    for (const char* text : labels)
        label = std::max(label, textWidth(text));
    return label + 4 + textWidth(widestValue) + 4 + 24;
}

class DeviceInfoWindowTest : public ::testing::Test {
protected:
    // The exchange leaves a null pointer behind, so nothing can reach the deleted object and the
    // next test starts without a connection. Deleting null is harmless for the tests that never
    // made one.
    ~DeviceInfoWindowTest() override { delete serial.exchange(nullptr); }
    HeadlessImGui gui{ImVec2(2560, 1440)};
};

// With no values present, the room for them has to come from fixed sample texts, the widest of
// which is named for each group.
TEST_F(DeviceInfoWindowTest, EmptyValuesTakeTheirWidthsFromTheTemplates) {
    gui.frame(window_deviceInfo);
    const std::array<float, 3> widths = groupWidths();
    EXPECT_FLOAT_EQ(widths[0], expectedWidth({"Model", "Serial Number", "Software Version",
                                              "Hardware Version", "Uptime"},
                                             "0000 0000 0000 0000 0000 0000"));
    EXPECT_FLOAT_EQ(widths[1],
                    expectedWidth({"Voltage", "Current", "Temperature", "Charge", "State"},
                                  "CONSTANT VOLTAGE"));
    EXPECT_FLOAT_EQ(widths[2],
                    expectedWidth({"Current Channel", "Sensor Temperature"}, "100.0 °C"));
    const std::string text = gui.frameText(window_deviceInfo);
    EXPECT_NE(text.find("Sensor Temperature"), std::string::npos);
}

TEST_F(DeviceInfoWindowTest, ALongValueWidensOnlyItsGroupInTheSameFrame) {
    gui.frame(window_deviceInfo);
    const std::array<float, 3> before = groupWidths();
    device_accuStateMachine = "CONSTANT VOLTAGE, TRICKLE CHARGE";
    // Exactly one frame lies between the change and the measurement, so a width that followed a
    // frame late would fail. Label and spacing cancel out in the difference, which leaves only the
    // two value texts.
    gui.frame(window_deviceInfo);
    const std::array<float, 3> after = groupWidths();
    EXPECT_FLOAT_EQ(after[1] - before[1],
                    textWidth("CONSTANT VOLTAGE, TRICKLE CHARGE") - textWidth("CONSTANT VOLTAGE"));
    EXPECT_FLOAT_EQ(after[0], before[0]);
    EXPECT_FLOAT_EQ(after[2], before[2]);
    EXPECT_NE(gui.frameText(window_deviceInfo).find("CONSTANT VOLTAGE, TRICKLE CHARGE"),
              std::string::npos);
}

// `count` copies of `piece`.
std::string repeated(const std::string& piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The drawn run that ends with the ellipsis, or empty.
std::string cutRun(const std::string& text) {
    // Tabs and line breaks separate the runs: "Model\tZAV...\n" yields "ZAV...". A run of the
    // three dots alone is passed over. The last run may lack a separator, and then start moves
    // past the end and stops the loop.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\t\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string run = text.substr(start, end - start);
        if (run.size() > 3 && run.ends_with("...")) return run;
        start = end + 1;
    }
    return std::string();
}

struct t_longValueCase {
    const char* name;
    std::string* value;
    std::string text;
};

// A model or serial number far wider than the window is cut behind a whole character with an
// ellipsis and shows whole as a tooltip; the other groups keep the widths of their templates,
// every value in them stays readable, and the table stays inside the window.
TEST_F(DeviceInfoWindowTest, AnOverlongModelOrSerialIsCutAndTheOtherGroupsStayReadable) {
    // The serial number is of two-byte characters ("ΩЖ "), so a cut by bytes would show.
    const t_longValueCase cases[] = {
        {"Model", &device_model, "ZAV2-S " + repeated("W", 90)},
        {"SerialNumber", &device_serialNumber, repeated("\xce\xa9\xd0\x96 ", 60) + "\xce\xa9"},
    };
    const char* const shownWhole[] = {"3.85 V",           "-12.30 mA", "24.50 °C", "87 %",
                                      "CONSTANT VOLTAGE", "2",         "31.25 °C"};
    device_accuVoltage = shownWhole[0];
    device_accuCurrent = shownWhole[1];
    device_accuTemperature = shownWhole[2];
    device_accuChargePercent = shownWhole[3];
    device_accuStateMachine = shownWhole[4];
    device_currentChannel = shownWhole[5];
    device_sensorTemperature = shownWhole[6];
    // Each round clears its value at the end, so only one text is overlong at a time.
    for (const t_longValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        *c.value = c.text;
        gui.frames(2, window_deviceInfo);
        const std::string text = gui.frameText(window_deviceInfo);
        for (const char* value : shownWhole)
            EXPECT_TRUE(contains(text, value)) << value << " in\n" << text;
        const std::array<float, 3> widths = groupWidths();
        EXPECT_FLOAT_EQ(widths[1],
                        expectedWidth({"Voltage", "Current", "Temperature", "Charge", "State"},
                                      "CONSTANT VOLTAGE"));
        EXPECT_FLOAT_EQ(widths[2],
                        expectedWidth({"Current Channel", "Sensor Temperature"}, "100.0 °C"));
        ImGuiWindow* window = ImGui::FindWindowByName("Device Information");
        ImGuiTable* table =
            ImGui::TableFindByID(ImHashStr("Device Information Groups", 0, window->ID));
        EXPECT_LE(table->Columns[2].MaxX, window->WorkRect.Max.x);

        // Cut behind a whole character: what is drawn before the ellipsis begins the value.
        EXPECT_FALSE(contains(text, c.text));
        // An empty run would make the subtraction below wrap, and an empty prefix would match any
        // value. Hence the ASSERT, which leaves the test at once.
        const std::string run = cutRun(text);
        ASSERT_GT(run.size(), 10u) << text;
        const std::string kept = run.substr(0, run.size() - 3);
        EXPECT_TRUE(c.text.starts_with(kept)) << kept;

        // Hovered, the value shows whole.
        bool tooltip = false;
        // Places the pointer to the right of the label text, over the values of the first column.
        // The height of the row is not known here, so the loop moves down in steps of three pixels
        // until the tooltip shows. The whole text was absent from the frame above, so finding it
        // now means that hovering brought it up.
        const float x = table->Columns[0].MinX + textWidth("Hardware Version") + 40;
        for (float y = window->Pos.y; y < window->Pos.y + window->Size.y && !tooltip; y += 3) {
            gui.moveMouse(ImVec2(x, y));
            tooltip = contains(gui.frameText(window_deviceInfo), c.text);
        }
        EXPECT_TRUE(tooltip);
        *c.value = "";
    }
}

TEST_F(DeviceInfoWindowTest, WarnsOfADeviceErrorOnlyWhileConnected) {
    deviceAdcError = true;
    EXPECT_EQ(gui.frameText(window_deviceInfo).find(c_warning), std::string::npos);

    setenv("KIVO_PORT_DIR", "/nonexistent-kivo-test-ports", 1);
    // The error flag was already set in the check above, so it is this object that makes the
    // warning appear. The fixture deletes it.
    serial = new JUX::Serial(2000000, 250, JUX::Serial::e_dataBits::_8, JUX::Serial::e_parity::NONE,
                             JUX::Serial::e_stopBits::_1, 100);
    EXPECT_NE(gui.frameText(window_deviceInfo).find(c_warning), std::string::npos);

    deviceAdcError = false;
    EXPECT_EQ(gui.frameText(window_deviceInfo).find(c_warning), std::string::npos);
}

TEST_F(DeviceInfoWindowTest, SaysWhenBlocksOfSamplesWereLostWithoutTheirNumber) {
    const char* lost = "of samples lost without their number";
    EXPECT_EQ(gui.frameText(window_deviceInfo).find(lost), std::string::npos);
    blocksLostUncounted = 2;
    // Also after the connection ended: the session's times stay as they are.
    const std::string text = gui.frameText(window_deviceInfo);
    // Set back before the check, so that the count does not carry over into later tests.
    blocksLostUncounted = 0;
    EXPECT_NE(text.find(std::string("2 blocks ") + lost), std::string::npos) << text;
}

// Used as a format, %s would read an argument that was never passed and %n would write through
// one. Finding the text unchanged shows that neither was interpreted.
TEST_F(DeviceInfoWindowTest, ValuesAreDrawnAsTextNeverAsAFormat) {
    device_model = "ZAV-S %s%n";
    EXPECT_NE(gui.frameText(window_deviceInfo).find("ZAV-S %s%n"), std::string::npos);
}

} // namespace
