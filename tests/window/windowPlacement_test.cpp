// Where the windows go on displays of every size: each whole inside the display, none over
// another, every label whole or, on a laptop's display, reachable by scrolling Device
// Information; the plots high enough to read there; and the plot windows follow a display
// that changes size, also from a layout saved at another size.

#include "common/drawnText.h"
#include "headlessImGui.h"

#include "deviceState.h"
#include "guiLoop.h"
#include "sampleStream.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cfloat>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The order matters: plotRects stores rectangles by this index, and the value label check takes
// the first entry as the one measured in amperes.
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
                                      "Sensor Temperature",
                                      "Auto-Scroll",
                                      "Minutes in RAM (all Plots)",
                                      "Samples"};

// Enough frames for the top row to take the heights its windows were drawn with.
constexpr int c_settleFrames = 3;

struct t_box {
    ImVec2 min;
    ImVec2 max;
};

// Turns position and size into two corners: a window at (10, 20) of size 100 by 50 becomes (10,
// 20) to (110, 70).
t_box box(const ImGuiWindow& window) {
    return {window.Pos, ImVec2(window.Pos.x + window.Size.x, window.Pos.y + window.Size.y)};
}

// The comparisons are strict, so windows that merely touch do not overlap. Spans 0 to 100 and 100
// to 200 fail on 100 < 100.
bool overlap(const t_box& a, const t_box& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

void PrintTo(const t_box& b, std::ostream* os) {
    *os << "(" << b.min.x << ", " << b.min.y << ") to (" << b.max.x << ", " << b.max.y << ")";
}

// Dear ImGui keeps windows in its list after they stop being drawn, hence the Active test. Child
// windows are not filtered out, so they would count as well. The pointers belong to the current
// context and must not be used after it is gone.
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
    // Rebuilds the table's ID as Dear ImGui forms it, by hashing the label with the window's ID as
    // seed. The window and the table must already have been drawn in the current context, and
    // renaming either in the interface means changing it here.
    const ImGuiTable* table =
        ImGui::TableFindByID(ImHashStr("Device Information Groups", 0, window->ID));
    return {table->OuterRect.Min, table->OuterRect.Max};
}

struct t_displayCase {
    const char* name;
    ImVec2 size;
    // Fills the device strings before the first frame, so the layout has to make room for real
    // values.
    bool connected;
    // Device Information is lower than its content and scrolls.
    bool deviceInfoScrolls;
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

// Appends without clearing, so the list can gather the texts of several frames.
void addDrawnTexts(std::vector<std::string>& texts) {
    for (const t_drawnText& run : drawnTexts(*ImGui::GetDrawData(), *ImGui::GetFont()))
        texts.push_back(run.text);
}

// The wheel over Device Information, turned a notch a frame until it scrolls no further; the
// texts of every frame on the way.
void scrollDeviceInfoDown(HeadlessImGui& gui, std::vector<std::string>& texts) {
    const t_windowRect rect = windowRect("Device Information");
    // Dear ImGui sends the wheel to the window under the mouse, so the pointer has to rest on
    // Device Information before the first notch.
    gui.moveMouse(ImVec2(rect.pos.x + rect.size.x * 0.5f, rect.pos.y + rect.size.y * 0.5f));
    const ImGuiWindow* window = ImGui::FindWindowByName("Device Information");
    // The limit of 50 notches ends the loop even if the window never reaches its end; the check
    // after it then reports that. ScrollMax is read anew each time because a frame may change it.
    for (int notch = 0; notch < 50 && window->Scroll.y < window->ScrollMax.y; ++notch) {
        // A negative wheel value scrolls down.
        gui.setWheel(-1);
        gui.frame(guiLoop);
        addDrawnTexts(texts);
    }
    EXPECT_EQ(window->Scroll.y, window->ScrollMax.y) << "Device Information does not scroll";
}

TEST_P(DisplaySizeTest, EveryWindowShowsWholeAndApart) {
    const t_displayCase& c = GetParam();
    if (c.connected) fillDeviceStrings();
    HeadlessImGui gui(c.size);
    gui.frames(c_settleFrames, guiLoop);

    const std::vector<const ImGuiWindow*> windows = shownWindows();
    // Stops the test when a window is missing or an extra one shows, because the pairwise checks
    // below would say little about the wrong set of windows.
    ASSERT_EQ(windows.size(), 7u);
    const t_box display{ImVec2(0, 0), c.size};
    for (const ImGuiWindow* window : windows) {
        SCOPED_TRACE(window->Name);
        const t_box b = box(*window);
        EXPECT_TRUE(b.min.x >= 0 && b.min.y >= 0 && b.max.x <= display.max.x &&
                    b.max.y <= display.max.y)
            << testing::PrintToString(b);
        EXPECT_EQ(window->ScrollMax.x, 0.0f) << "content wider than the window";
        const bool scrolls =
            c.deviceInfoScrolls && std::string(window->Name) == "Device Information";
        // Compares both ways: a window that scrolls unexpectedly fails, and so does Device
        // Information when it should scroll but fits.
        EXPECT_EQ(window->ScrollMax.y > 0.0f, scrolls) << "content higher than the window";
        for (const ImGuiWindow* other : windows) {
            // The overlay is left out of the pairwise check, as it may lie on Device Information.
            // It is checked separately below against the groups it must leave free.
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
    // Collects the frame already drawn before any scrolling. A label then passes if it was whole
    // in this frame or in one of those on the way down, so no single scroll position has to show
    // them all. Scrolling comes after the geometry checks, which look at the unscrolled state.
    addDrawnTexts(texts);
    if (c.deviceInfoScrolls) {
        scrollDeviceInfoDown(gui, texts);
    }
    for (const char* label : c_topRowLabels)
        EXPECT_NE(std::find(texts.begin(), texts.end(), label), texts.end())
            << "\"" << label << "\" is not drawn whole";
}

// The displays 720 and 768 high expect Device Information to scroll; from 900 up everything has to
// fit.
INSTANTIATE_TEST_SUITE_P(
    Displays, DisplaySizeTest,
    ::testing::Values(t_displayCase{"Hd", ImVec2(1280, 720), false, true},
                      t_displayCase{"HdConnected", ImVec2(1280, 720), true, true},
                      t_displayCase{"WideXga", ImVec2(1366, 768), false, true},
                      t_displayCase{"WideXgaConnected", ImVec2(1366, 768), true, true},
                      t_displayCase{"HdPlus", ImVec2(1600, 900), true, false},
                      t_displayCase{"FullHdUnderATitleBar", ImVec2(1920, 1017), true, false},
                      t_displayCase{"FullHd", ImVec2(1920, 1080), true, false},
                      t_displayCase{"QhdLow", ImVec2(2560, 900), true, false},
                      t_displayCase{"Qhd", ImVec2(2560, 1440), true, false}),
    [](const auto& info) { return info.param.name; });

// Steady levels, as a device at rest shows them: each axis fits v +- v/10 (+-0.5 at zero).
void fillLevels() {
    // Current rests at zero and the voltages at 1, 2 and 3. By the rule above, the axis for level
    // 3 runs from about 2.7 to 3.3, and the one for current from -0.5 to 0.5.
    const std::array<std::pair<SampleStream*, float>, 4> levels{{{&stream_current, 0.0f},
                                                                 {&stream_voltage[0], 1.0f},
                                                                 {&stream_voltage[1], 2.0f},
                                                                 {&stream_voltage[2], 3.0f}}};
    for (const auto& [stream, level] : levels) {
        const std::vector<float> values(2000, level);
        double time = 0;
        double rate = 0;
        stream->append(values, time, rate);
    }
}

// The plot area of a plot window: the smallest clip rectangle its drawing used, the one its
// line is clipped to.
float plotAreaHeight(const char* name) {
    // ClipRect holds two corners, not a size: (100, 50, 500, 200) is 400 wide and 150 high. The
    // result stays 0 when the window drew nothing, which fails the caller's minimum.
    float height = 0;
    float smallest = FLT_MAX;
    for (const ImDrawCmd& command : ImGui::FindWindowByName(name)->DrawList->CmdBuffer) {
        const ImVec4& clip = command.ClipRect;
        const float area = (clip.z - clip.x) * (clip.w - clip.y);
        // Commands without elements drew nothing, so a small clip rectangle left on one must not
        // be taken for the plot.
        if (command.ElemCount > 0 && area < smallest) {
            smallest = area;
            height = clip.w - clip.y;
        }
    }
    return height;
}

// Value axis labels of a plot window: texts that start with a number and end in its unit.
int valueLabelCount(const char* name, char unit) {
    int count = 0;
    for (const t_drawnText& run :
         drawnTexts(*ImGui::FindWindowByName(name)->DrawList, *ImGui::GetFont())) {
        const std::string& t = run.text;
        // "-0.5 A" would count for unit 'A', while "Voltage 0" would not, since it starts with a
        // letter. The cast matters because isdigit is undefined for negative char values, which
        // the bytes of non-ASCII text can be.
        if (!t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-') &&
            t.back() == unit)
            ++count;
    }
    return count;
}

class LaptopDisplayTest : public ::testing::TestWithParam<t_displayCase> {};

// The two rows of plots keep a readable height below the top row.
TEST_P(LaptopDisplayTest, PlotsStayHighEnoughForThreeValueLabels) {
    // Only the name and size of the case are used here; the device strings are filled whatever
    // `connected` says.
    const t_displayCase& c = GetParam();
    fillDeviceStrings();
    // The streams need data before the frames are drawn, as both checks below measure what the
    // plots show.
    fillLevels();
    HeadlessImGui gui(c.size);
    gui.frames(c_settleFrames, guiLoop);
    for (const char* window : c_plotWindows) {
        SCOPED_TRACE(window);
        EXPECT_GE(plotAreaHeight(window), 120.0f);
        // Compares pointers, not text. That works because `window` is copied from the same array,
        // so it equals the first entry only for "Current".
        EXPECT_GE(valueLabelCount(window, window == c_plotWindows[0] ? 'A' : 'V'), 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Displays, LaptopDisplayTest,
                         ::testing::Values(t_displayCase{"Hd", ImVec2(1280, 720), true, true},
                                           t_displayCase{"WideXga", ImVec2(1366, 768), true, true}),
                         [](const auto& info) { return info.param.name; });

using t_rects = std::array<t_windowRect, 4>;

// Entry i belongs to c_plotWindows[i], so the array length of 4 has to follow that list.
t_rects plotRects() {
    t_rects rects;
    for (size_t i = 0; i < rects.size(); ++i)
        rects[i] = windowRect(c_plotWindows[i]);
    return rects;
}

// The plot windows of a fresh start without saved settings.
t_rects freshPlotRects(ImVec2 display) {
    // The context lives only inside this function, and the rectangles are returned by value.
    // Callers run this before creating their own HeadlessImGui, so the two contexts do not exist
    // at once.
    HeadlessImGui gui(display);
    gui.frames(c_settleFrames, guiLoop);
    return plotRects();
}

// Positions and sizes must match exactly, without tolerance. The last two checks do not depend on
// `expected`: they catch a fresh start that itself reaches past the right or bottom edge, which a
// comparison alone would accept.
void expectPlacement(const t_rects& rects, const t_rects& expected, ImVec2 display) {
    for (size_t i = 0; i < rects.size(); ++i) {
        SCOPED_TRACE(c_plotWindows[i]);
        // A window that was not found ends the helper here, before its rectangle is compared.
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
    // Lets the windows settle at the old size first, so that the change meets windows already
    // placed rather than new ones.
    gui.frames(c_settleFrames, guiLoop);
    gui.setDisplaySize(c.after);
    // The new size needs frames of its own before the rectangles are read, just as a fresh start
    // does.
    gui.frames(c_settleFrames, guiLoop);
    expectPlacement(plotRects(), expected, c.after);
}

TEST_P(DisplayChangeTest, ALayoutSavedAtAnotherSizeGivesWay) {
    const t_changeCase& c = GetParam();
    const t_rects expected = freshPlotRects(c.after);
    // Declared outside the block because the text has to outlive the context it is saved from.
    std::string saved;
    {
        HeadlessImGui gui(c.before);
        gui.frames(c_settleFrames, guiLoop);
        saved = ImGui::SaveIniSettingsToMemory();
    }
    // Without this entry there would be no old placement to override, and the test would pass
    // without proving anything.
    ASSERT_NE(saved.find("[Window][Voltage 2]"), std::string::npos) << saved;
    HeadlessImGui gui(c.after);
    // Loaded before the frames below, because Dear ImGui applies saved settings to a window when
    // it is created. Loading later would leave the old layout without effect on the start.
    ImGui::LoadIniSettingsFromMemory(saved.c_str(), saved.size());
    gui.frames(c_settleFrames, guiLoop);
    expectPlacement(plotRects(), expected, c.after);
}

// The cases change both dimensions down and up, the height alone, and cross between laptop and
// larger displays in both directions.
INSTANTIATE_TEST_SUITE_P(
    Changes, DisplayChangeTest,
    ::testing::Values(t_changeCase{"Shrunk", ImVec2(1920, 1080), ImVec2(1280, 720)},
                      t_changeCase{"Grown", ImVec2(1920, 1080), ImVec2(3840, 2160)},
                      t_changeCase{"Lower", ImVec2(1920, 1080), ImVec2(1920, 1017)},
                      t_changeCase{"OffALaptop", ImVec2(1366, 768), ImVec2(1600, 900)},
                      t_changeCase{"OntoALaptop", ImVec2(1600, 900), ImVec2(1366, 768)}),
    [](const auto& info) { return info.param.name; });

} // namespace
