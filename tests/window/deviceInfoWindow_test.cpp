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

constexpr const char* c_warning =
    "Internal error in the device: no new measurement values. Restart the device.";

float textWidth(const char* text) {
    return ImGui::CalcTextSize(text).x;
}

// The fixed widths the outer table gave its three columns in the last frame.
std::array<float, 3> groupWidths() {
    ImGuiWindow* window = ImGui::FindWindowByName("Device Information");
    const ImGuiID id = ImHashStr("Device Information Groups", 0, window->ID);
    ImGuiTable* table = ImGui::TableFindByID(id);
    return {table->Columns[0].WidthRequest, table->Columns[1].WidthRequest,
            table->Columns[2].WidthRequest};
}

float expectedWidth(std::initializer_list<const char*> labels, const char* widestValue) {
    float label = 0;
    for (const char* text : labels)
        label = std::max(label, textWidth(text));
    return label + 4 + textWidth(widestValue) + 4 + 24;
}

class DeviceInfoWindowTest : public ::testing::Test {
protected:
    ~DeviceInfoWindowTest() override { delete serial.exchange(nullptr); }
    HeadlessImGui gui{ImVec2(2560, 1440)};
};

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
    gui.frame(window_deviceInfo);
    const std::array<float, 3> after = groupWidths();
    EXPECT_FLOAT_EQ(after[1] - before[1],
                    textWidth("CONSTANT VOLTAGE, TRICKLE CHARGE") - textWidth("CONSTANT VOLTAGE"));
    EXPECT_FLOAT_EQ(after[0], before[0]);
    EXPECT_FLOAT_EQ(after[2], before[2]);
    EXPECT_NE(gui.frameText(window_deviceInfo).find("CONSTANT VOLTAGE, TRICKLE CHARGE"),
              std::string::npos);
}

TEST_F(DeviceInfoWindowTest, WarnsOfADeviceErrorOnlyWhileConnected) {
    deviceAdcError = true;
    EXPECT_EQ(gui.frameText(window_deviceInfo).find(c_warning), std::string::npos);

    setenv("KIVO_PORT_DIR", "/nonexistent-kivo-test-ports", 1);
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
    blocksLostUncounted = 0;
    EXPECT_NE(text.find(std::string("2 blocks ") + lost), std::string::npos) << text;
}

TEST_F(DeviceInfoWindowTest, ValuesAreDrawnAsTextNeverAsAFormat) {
    device_model = "ZAV-S %s%n";
    EXPECT_NE(gui.frameText(window_deviceInfo).find("ZAV-S %s%n"), std::string::npos);
}

} // namespace
