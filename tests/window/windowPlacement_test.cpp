// Where the windows go on displays of every size: each whole inside the display, none over
// another, every label whole; and the plot windows follow a display that changes size, also
// from a layout saved at another size.

#include "common/drawnText.h"
#include "headlessImGui.h"

#include "deviceState.h"
#include "guiLoop.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

namespace {

const char* const c_plotWindows[] = {"Current", "Voltage 0", "Voltage 1", "Voltage 2"};

// Every label of the top row's windows; a cut one reads shorter.
const char* const c_topRowLabels[] = {"Device",
                                      "Measurement",
                                      "Recording",
                                      "Plots and Session",
                                      "Refresh",
                                      "Reset Device",
                                      "Firmware Update",
                                      "Power Mode",
                                      "Oversampling Ratio",
                                      "Sample Rate",
                                      "Minimum Channel",
                                      "Choose Folder...",
                                      "Start Recording",
                                      "Pause Plots",
                                      "Export Whole Session...",
                                      "Battery",
                                      "Model",
                                      "Serial Number",
                                      "Software Version",
                                      "Hardware Version",
                                      "Uptime",
                                      "Voltage",
                                      "Temperature",
                                      "Charge",
                                      "State",
                                      "Current Channel",
                                      "Sensor Temperature"};

// Enough frames for the top row to take the heights its windows were drawn with.
constexpr int c_settleFrames = 3;

struct t_box {
    ImVec2 min;
    ImVec2 max;
};

t_box box(const ImGuiWindow& window) {
    return {window.Pos, ImVec2(window.Pos.x + window.Size.x, window.Pos.y + window.Size.y)};
}

bool overlap(const t_box& a, const t_box& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

void PrintTo(const t_box& b, std::ostream* os) {
    *os << "(" << b.min.x << ", " << b.min.y << ") to (" << b.max.x << ", " << b.max.y << ")";
}

std::vector<const ImGuiWindow*> shownWindows() {
    std::vector<const ImGuiWindow*> windows;
    for (const ImGuiWindow* window : GImGui->Windows)
        if (window->Active && !window->Hidden && !(window->Flags & ImGuiWindowFlags_Tooltip))
            windows.push_back(window);
    return windows;
}

// The device information's groups, which the FPS overlay may lie beside but not over.
t_box deviceInfoGroups() {
    const ImGuiWindow* window = ImGui::FindWindowByName("Device Information");
    const ImGuiTable* table =
        ImGui::TableFindByID(ImHashStr("Device Information Groups", 0, window->ID));
    return {table->OuterRect.Min, table->OuterRect.Max};
}

struct t_displayCase {
    const char* name;
    ImVec2 size;
    bool connected;
};

void PrintTo(const t_displayCase& c, std::ostream* os) {
    *os << c.name;
}

// What a device shows once connected, its serial number as long as any.
void fillDeviceStrings() {
    device_model = "ZAV2-S";
    device_serialNumber = "0123 4567 89AB CDEF 0123 4567";
    device_softwareVersion = "V2.1";
    device_hardwareVersion = "V1.3";
    device_uptime = "12d 23:59:59";
    device_accuVoltage = "3.91 V";
    device_accuCurrent = "-142.10 mA";
    device_accuTemperature = "27 °C";
    device_accuChargePercent = "84 %";
    device_accuStateMachine = "CONSTANT VOLTAGE";
    device_currentChannel = "2";
    device_sensorTemperature = "31 °C";
}

class DisplaySizeTest : public ::testing::TestWithParam<t_displayCase> {};

TEST_P(DisplaySizeTest, EveryWindowShowsWholeAndApart) {
    const t_displayCase& c = GetParam();
    if (c.connected) fillDeviceStrings();
    HeadlessImGui gui(c.size);
    gui.frames(c_settleFrames, guiLoop);

    const std::vector<const ImGuiWindow*> windows = shownWindows();
    ASSERT_EQ(windows.size(), 7u);
    const t_box display{ImVec2(0, 0), c.size};
    for (const ImGuiWindow* window : windows) {
        SCOPED_TRACE(window->Name);
        const t_box b = box(*window);
        EXPECT_TRUE(b.min.x >= 0 && b.min.y >= 0 && b.max.x <= display.max.x &&
                    b.max.y <= display.max.y)
            << testing::PrintToString(b);
        EXPECT_EQ(window->ScrollMax.x, 0.0f) << "content wider than the window";
        EXPECT_EQ(window->ScrollMax.y, 0.0f) << "content higher than the window";
        for (const ImGuiWindow* other : windows) {
            if (other == window || std::string(window->Name) == "FPS Overlay" ||
                std::string(other->Name) == "FPS Overlay")
                continue;
            EXPECT_FALSE(overlap(b, box(*other))) << "over " << other->Name;
        }
    }
    const ImGuiWindow* overlay = ImGui::FindWindowByName("FPS Overlay");
    if (overlay != nullptr && overlay->Active) {
        EXPECT_FALSE(overlap(box(*overlay), deviceInfoGroups()))
            << "the FPS overlay covers the device information";
    }

    std::vector<std::string> texts;
    for (const t_drawnText& run : drawnTexts(*ImGui::GetDrawData(), *ImGui::GetFont()))
        texts.push_back(run.text);
    for (const char* label : c_topRowLabels)
        EXPECT_NE(std::find(texts.begin(), texts.end(), label), texts.end())
            << "\"" << label << "\" is not drawn whole";
}

INSTANTIATE_TEST_SUITE_P(
    Displays, DisplaySizeTest,
    ::testing::Values(t_displayCase{"Hd", ImVec2(1280, 720), false},
                      t_displayCase{"HdConnected", ImVec2(1280, 720), true},
                      t_displayCase{"WideXga", ImVec2(1366, 768), false},
                      t_displayCase{"WideXgaConnected", ImVec2(1366, 768), true},
                      t_displayCase{"HdPlus", ImVec2(1600, 900), true},
                      t_displayCase{"FullHdUnderATitleBar", ImVec2(1920, 1017), true},
                      t_displayCase{"FullHd", ImVec2(1920, 1080), true},
                      t_displayCase{"QhdLow", ImVec2(2560, 900), true},
                      t_displayCase{"Qhd", ImVec2(2560, 1440), true}),
    [](const auto& info) { return info.param.name; });

using t_rects = std::array<t_windowRect, 4>;

t_rects plotRects() {
    t_rects rects;
    for (size_t i = 0; i < rects.size(); ++i)
        rects[i] = windowRect(c_plotWindows[i]);
    return rects;
}

// The plot windows of a fresh start without saved settings.
t_rects freshPlotRects(ImVec2 display) {
    HeadlessImGui gui(display);
    gui.frames(c_settleFrames, guiLoop);
    return plotRects();
}

void expectPlacement(const t_rects& rects, const t_rects& expected, ImVec2 display) {
    for (size_t i = 0; i < rects.size(); ++i) {
        SCOPED_TRACE(c_plotWindows[i]);
        ASSERT_TRUE(rects[i].found);
        EXPECT_EQ(rects[i].pos.x, expected[i].pos.x);
        EXPECT_EQ(rects[i].pos.y, expected[i].pos.y);
        EXPECT_EQ(rects[i].size.x, expected[i].size.x);
        EXPECT_EQ(rects[i].size.y, expected[i].size.y);
        EXPECT_LE(rects[i].pos.x + rects[i].size.x, display.x);
        EXPECT_LE(rects[i].pos.y + rects[i].size.y, display.y);
    }
}

struct t_changeCase {
    const char* name;
    ImVec2 before;
    ImVec2 after;
};

void PrintTo(const t_changeCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayChangeTest : public ::testing::TestWithParam<t_changeCase> {};

TEST_P(DisplayChangeTest, PlotWindowsTakeThePlaceOfAFreshStart) {
    const t_changeCase& c = GetParam();
    const t_rects expected = freshPlotRects(c.after);
    HeadlessImGui gui(c.before);
    gui.frames(c_settleFrames, guiLoop);
    gui.setDisplaySize(c.after);
    gui.frames(c_settleFrames, guiLoop);
    expectPlacement(plotRects(), expected, c.after);
}

TEST_P(DisplayChangeTest, ALayoutSavedAtAnotherSizeGivesWay) {
    const t_changeCase& c = GetParam();
    const t_rects expected = freshPlotRects(c.after);
    std::string saved;
    {
        HeadlessImGui gui(c.before);
        gui.frames(c_settleFrames, guiLoop);
        saved = ImGui::SaveIniSettingsToMemory();
    }
    ASSERT_NE(saved.find("[Window][Voltage 2]"), std::string::npos) << saved;
    HeadlessImGui gui(c.after);
    ImGui::LoadIniSettingsFromMemory(saved.c_str(), saved.size());
    gui.frames(c_settleFrames, guiLoop);
    expectPlacement(plotRects(), expected, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DisplayChangeTest,
    ::testing::Values(t_changeCase{"Shrunk", ImVec2(1920, 1080), ImVec2(1280, 720)},
                      t_changeCase{"Grown", ImVec2(1920, 1080), ImVec2(3840, 2160)},
                      t_changeCase{"Lower", ImVec2(1920, 1080), ImVec2(1920, 1017)}),
    [](const auto& info) { return info.param.name; });

} // namespace
