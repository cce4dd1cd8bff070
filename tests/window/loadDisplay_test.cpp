// The load display: the texts, tooltips and scales of its six rows, the version line, the
// overlay form, and which form the top row shows.

#include "headlessImGui.h"

#include "guiLoop.h"
#include "loadDisplay.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using t_snapshot = ResourceMonitor::t_snapshot;

constexpr int c_history = 60;
constexpr int c_rows = 6;
constexpr uint64 c_gib = 1ull << 30;
constexpr uint64 c_mib = 1ull << 20;
constexpr const char* c_renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";

const ImVec2 c_away(-100, -100);

// What a frame with the mouse at `position` draws on top of a frame with the mouse away: the
// tooltip there. A tooltip that appears takes its size in its first frame and shows in the next.
std::string tooltipAt(HeadlessImGui& gui, ImVec2 position, const std::function<void()>& draw) {
    gui.moveMouse(c_away);
    const std::string away = gui.frameText(draw);
    gui.moveMouse(position);
    gui.frame(draw);
    const std::string hovered = gui.frameText(draw);
    if (!hovered.starts_with(away)) return "(the drawing changed under the mouse)\n" + hovered;
    return hovered.substr(away.size());
}

// Fills the last `count` values of a row, the newest last.
void fill(t_snapshot& load, ResourceMonitor::e_value index, std::vector<float> values) {
    load.count = std::max(load.count, static_cast<int>(values.size()));
    std::copy(values.begin(), values.end(), load.history[index] + c_history - values.size());
}

// The load display drawn from a chosen state into a window of its own.
class LoadDisplayTest : public ::testing::Test {
protected:
    // The first frame places the table; tests hover it from then on.
    void SetUp() override {
        setRendererName(c_renderer);
        gui.frame(drawing());
    }

    void draw() {
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::SetNextWindowSize(ImVec2(600, 300));
        ImGui::Begin("Load", nullptr, ImGuiWindowFlags_NoDecoration);
        m_left = ImGui::GetCursorScreenPos().x;
        drawPerformance(load, graphWidth, withFpsLine);
        const ImGuiTable* table = ImGui::TableFindByID(ImGui::GetID("PC Load"));
        m_table = table->OuterRect;
        m_valueX = table->Columns[2].WorkMinX;
        m_graphColumn = ImVec2(table->Columns[3].WorkMinX,
                               table->Columns[3].WorkMinX + table->Columns[3].WidthGiven);
        ImGui::End();
    }

    std::function<void()> drawing() {
        return [this] { draw(); };
    }

    float rowY(int row) const {
        return m_table.Min.y + (row + 0.5f) * m_table.GetHeight() / c_rows;
    }

    // The tooltip with the mouse on a row's value text, or on its graph.
    std::string valueTooltip(int row) { return tooltipAt(ImVec2(m_valueX + 3, rowY(row))); }
    std::string graphTooltip(int row) {
        return tooltipAt(ImVec2((m_graphColumn.x + m_graphColumn.y) / 2, rowY(row)));
    }

    std::string tooltipAt(ImVec2 position) { return ::tooltipAt(gui, position, drawing()); }

    HeadlessImGui gui;
    t_snapshot load;
    float graphWidth = 80;
    bool withFpsLine = false;
    float m_left = 0;
    ImRect m_table;
    float m_valueX = 0;
    ImVec2 m_graphColumn;
};

// 8.5 of 16 GB used, 150 MB for the program, the CPU at 37.4 % and 2.26 %.
t_snapshot loadedPc() {
    t_snapshot load;
    load.ramUsed = 17 * c_gib / 2;
    load.ramTotal = 16 * c_gib;
    load.ramKivo = 150 * c_mib;
    fill(load, ResourceMonitor::RAM_PC, {50, 53.125f});
    fill(load, ResourceMonitor::RAM_KIVO, {100, 150});
    fill(load, ResourceMonitor::CPU_PC, {12, 37.4f});
    fill(load, ResourceMonitor::CPU_KIVO, {9, 2.26f});
    fill(load, ResourceMonitor::GPU_PC, {20, 41.6f});
    fill(load, ResourceMonitor::GPU_KIVO, {3, 4.3f});
    return load;
}

struct t_gpuCase {
    const char* name;
    bool gpuMeasured;
    bool kivoOnGpu;
    // Value and tooltip of the two GPU rows, and the scale of the program's GPU graph.
    const char* gpuPc[2];
    const char* gpuKivo[2];
    const char* gpuKivoScale;
};

void PrintTo(const t_gpuCase& c, std::ostream* os) {
    *os << c.name;
}

unsigned processors() {
    return std::max(std::thread::hardware_concurrency(), 1u);
}

// Value and tooltip of the RAM and CPU rows of loadedPc.
std::vector<std::pair<std::string, std::string>> ramAndCpuRows() {
    char cpuKivo[256];
    std::snprintf(cpuKivo, sizeof cpuKivo,
                  "CPU load of KIVO in %% of all %u logical processors, like the Task Manager -\n"
                  "one fully used processor is %.1f %%",
                  processors(), 100.0 / processors());
    return {
        {"8.5 / 16.0 GB", "RAM of the PC: 8.5 of 16.0 GB used (53 %)"},
        {"150 MB", "RAM of KIVO: its pages in the RAM (working set, including shared "
                   "libraries -\nthe Task Manager shows only the private part, a little less)"},
        {"37 %", "CPU load of the PC, all " + std::to_string(processors()) + " logical processors"},
        {"2.3 %", cpuKivo}};
}

class GpuCaseTest : public LoadDisplayTest, public ::testing::WithParamInterface<t_gpuCase> {};

TEST_P(GpuCaseTest, EveryRowShowsItsValueAndTooltip) {
    const t_gpuCase& c = GetParam();
    load = loadedPc();
    load.gpuMeasured = c.gpuMeasured;
    load.kivoOnGpu = c.kivoOnGpu;
    std::vector<std::pair<std::string, std::string>> rows = ramAndCpuRows();
    rows.emplace_back(c.gpuPc[0], c.gpuPc[1]);
    rows.emplace_back(c.gpuKivo[0], c.gpuKivo[1]);
    const std::string table = gui.frameText(drawing());
    for (int row = 0; row < c_rows; ++row) {
        SCOPED_TRACE(row);
        EXPECT_NE(table.find(rows[row].first), std::string::npos) << table;
        EXPECT_EQ(valueTooltip(row), rows[row].second + "\n");
    }
    EXPECT_EQ(graphTooltip(4), "Last 60 s, scale 0 ... 100 %\n");
    EXPECT_EQ(graphTooltip(5), std::string("Last 60 s, scale 0 ... ") + c.gpuKivoScale + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GpuCaseTest,
    ::testing::Values(
        t_gpuCase{"RendersOnTheGpu",
                  true,
                  true,
                  {"42 %", "Load of the GPU KIVO renders with (busiest engine, like the Task "
                           "Manager)\nRenderer: llvmpipe (LLVM 15.0.6, 256 bits)"},
                  {"4.3 %", "Load of KIVO on this GPU (its busiest engine)"},
                  "10 %"},
        t_gpuCase{
            "NotOnTheGpu",
            true,
            false,
            {"42 %", "Load of the busiest GPU engine of the PC - KIVO does not render on a "
                     "GPU\nRenderer: llvmpipe (LLVM 15.0.6, 256 bits)"},
            {"n/a", "KIVO does not render on a GPU\nRenderer: llvmpipe (LLVM 15.0.6, 256 bits)"},
            "100 %"},
        t_gpuCase{"NoGpuCounters",
                  false,
                  false,
                  {"n/a", "No GPU counters on this PC\nRenderer: llvmpipe (LLVM 15.0.6, 256 bits)"},
                  {"n/a", "No GPU counters on this PC\nRenderer: llvmpipe (LLVM 15.0.6, 256 bits)"},
                  "100 %"}),
    [](const auto& info) { return info.param.name; });

TEST_F(LoadDisplayTest, RendererIsUnknownWithoutAName) {
    setRendererName(nullptr);
    EXPECT_EQ(valueTooltip(4), "No GPU counters on this PC\nRenderer: unknown\n");
}

TEST_F(LoadDisplayTest, ProgramRamSwitchesToGigabytesAtExactlyOneGibibyte) {
    for (const auto& [bytes, text] : {std::pair{c_gib - 1, "1024 MB"}, std::pair{c_gib, "1.00 GB"},
                                      std::pair{c_gib + c_gib / 4, "1.25 GB"}}) {
        load.ramKivo = bytes;
        const std::string table = gui.frameText(drawing());
        const std::string kivoLine = table.substr(table.find("KIVO"));
        EXPECT_EQ(kivoLine.substr(0, kivoLine.find('\n')).ends_with(text), true) << table;
    }
}

struct t_scaleCase {
    const char* name;
    int count;
    std::vector<float> values;
    float minimum;
    float maximum;
    float scale;
};

void PrintTo(const t_scaleCase& c, std::ostream* os) {
    *os << c.name;
}

class ScaleTopTest : public ::testing::TestWithParam<t_scaleCase> {};

TEST_P(ScaleTopTest, GivesTheGraphScale) {
    const t_scaleCase& c = GetParam();
    t_snapshot load;
    fill(load, ResourceMonitor::CPU_KIVO, c.values);
    load.count = c.count;
    EXPECT_EQ(scaleTop(load, ResourceMonitor::CPU_KIVO, c.minimum, c.maximum), c.scale);
}

std::vector<float> fullHistory(float oldest, float others) {
    std::vector<float> values(c_history, others);
    values.front() = oldest;
    return values;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleTopTest,
    ::testing::Values(t_scaleCase{"NoValues", 0, {}, 64, 1e9f, 64},
                      t_scaleCase{"NoValuesAboveTheMaximum", 0, {}, 64, 50, 50},
                      t_scaleCase{"Ram100Megabytes", 2, {40, 100}, 64, 1e9f, 125},
                      t_scaleCase{"Ram40MegabytesTakesTheFloor", 1, {40}, 64, 1e9f, 64},
                      t_scaleCase{"Cpu9Percent", 1, {9}, 10, 100, 12},
                      t_scaleCase{"Cpu5Percent", 1, {5}, 10, 100, 10},
                      t_scaleCase{"Cpu90PercentIsCapped", 1, {90}, 10, 100, 100},
                      t_scaleCase{"NegativeValuesCountAsZero", 1, {-5}, 10, 100, 10},
                      // Only the last `count` values count.
                      t_scaleCase{"OlderValuesIgnored", 1, {90, 8}, 10, 100, 10},
                      t_scaleCase{"FullHistoryIncludesTheOldest", c_history, fullHistory(40, 1), 10,
                                  100, 50}),
    [](const auto& info) { return info.param.name; });

// The graphs' scales shown on hover: the PC rows at 100 %, the program's from its history.
TEST_F(LoadDisplayTest, GraphTooltipsShowEachRowsScale) {
    for (int row : {1, 3})
        EXPECT_EQ(graphTooltip(row),
                  row == 1 ? "Last 60 s, scale 0 ... 64 MB\n" : "Last 60 s, scale 0 ... 10 %\n");
    load = loadedPc();
    const char* const scales[c_rows] = {"100 %", "188 MB", "100 %", "12 %", "100 %", "100 %"};
    for (int row = 0; row < c_rows; ++row)
        EXPECT_EQ(graphTooltip(row), std::string("Last 60 s, scale 0 ... ") + scales[row] + "\n")
            << row;
    fill(load, ResourceMonitor::RAM_KIVO, {100, 80});
    EXPECT_EQ(graphTooltip(1), "Last 60 s, scale 0 ... 125 MB\n");
}

// Where the last "0" drawn above `y` in the window ends: the pen position plus its advance.
float endOfLastZeroAbove(const char* window, float y) {
    const ImFontGlyph* zero = ImGui::GetFont()->FindGlyph('0');
    float pen = 0;
    for (const ImDrawVert& vertex : ImGui::FindWindowByName(window)->DrawList->VtxBuffer)
        if (vertex.pos.y < y && vertex.uv.x == zero->U0 && vertex.uv.y == zero->V0)
            pen = std::max(pen, vertex.pos.x - zero->X0);
    return pen + zero->AdvanceX;
}

TEST_F(LoadDisplayTest, VersionEndsAtTheSameXWhateverTheFrameRate) {
    withFpsLine = true;
    std::vector<float> ends;
    for (float framesPerSecond : {60.0f, 1000.0f}) {
        ImGui::GetIO().DeltaTime = 1 / framesPerSecond;
        gui.frames(130, drawing());
        const std::string text = gui.frameText(drawing());
        EXPECT_NE(text.find("FPS: " + std::to_string(static_cast<int>(framesPerSecond)) +
                            "\tVersion: 2.0\n"),
                  std::string::npos)
            << text;
        ends.push_back(endOfLastZeroAbove("Load", m_table.Min.y));
    }
    EXPECT_EQ(ends[0], ends[1]);
    // Text is drawn from whole pixels.
    EXPECT_NEAR(ends[0], m_left + performanceTextWidth() + graphWidth, 1.0f);
    // The graphs end short of it by the table's last cell padding (4 px) and the whole-pixel
    // widths of its three text columns (under a pixel each).
    EXPECT_EQ(m_graphColumn.y - m_graphColumn.x, graphWidth);
    EXPECT_LE(m_graphColumn.y, ends[0] - 4);
    EXPECT_GE(m_graphColumn.y, ends[0] - 4 - 3 - 1);
}

// Three measurements fill the last two of the 59 steps of the x axis.
TEST_F(LoadDisplayTest, GraphsGrowFromTheRightEdge) {
    fill(load, ResourceMonitor::RAM_PC, {50, 60, 70});
    gui.frame(drawing());
    const ImU32 green = IM_COL32(53, 176, 132, 0);
    float left = FLT_MAX;
    float right = -FLT_MAX;
    for (const ImDrawVert& vertex : ImGui::FindWindowByName("Load")->DrawList->VtxBuffer) {
        if ((vertex.col & ~IM_COL32_A_MASK) != green) continue;
        left = std::min(left, vertex.pos.x);
        right = std::max(right, vertex.pos.x);
    }
    const float step = graphWidth / 59;
    // Anti-aliased lines reach a pixel beyond their points.
    EXPECT_NEAR(left, m_graphColumn.y - 2 * step, 1.5f);
    EXPECT_NEAR(right, m_graphColumn.y, 1.5f);
}

void overlayFrame() {
    topRowLayout = topRow();
    window_fpsOverlay();
}

// The overlay opens the table as its tooltip: no frame-rate line there, graphs 80 px wide.
TEST(FpsOverlay, HoveringShowsTheTableWithoutTheFrameRate) {
    HeadlessImGui gui(ImVec2(1920, 1080));
    gui.frames(2, overlayFrame);
    const t_windowRect overlay = windowRect("FPS Overlay");
    ASSERT_TRUE(overlay.found);
    EXPECT_EQ(overlay.pos.x + overlay.size.x, 1920 - 10);
    EXPECT_EQ(overlay.pos.y, 10);
    EXPECT_EQ(gui.frameText(overlayFrame), "FPS: 60\nVersion: 2.0\n");

    const std::string tooltip = tooltipAt(
        gui, ImVec2(overlay.pos.x + overlay.size.x / 2, overlay.pos.y + overlay.size.y / 2),
        overlayFrame);
    EXPECT_EQ(tooltip.find("FPS"), std::string::npos) << tooltip;
    EXPECT_NE(tooltip.find("RAM"), std::string::npos) << tooltip;
    EXPECT_NE(tooltip.find("n/a"), std::string::npos) << tooltip;
    ImGuiWindow* window = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(window, nullptr);
    const ImGuiTable* table = ImGui::TableFindByID(ImHashStr("PC Load", 0, window->ID));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Columns[3].WidthGiven, 80.0f);
}

// 2560 x 1440 has room for the window in the top row, 1920 x 1080 only for the overlay.
TEST(LoadDisplayForm, PerformanceWindowAtQhd) {
    HeadlessImGui gui(ImVec2(2560, 1440));
    gui.frames(2, guiLoop);
    const t_windowRect performance = windowRect("Performance");
    ASSERT_TRUE(performance.found);
    const float width = topRowLayout.performanceWidth;
    EXPECT_EQ(performance.pos.x, std::floor(0.495f * 2560 - width));
    EXPECT_EQ(performance.pos.y, 0);
    EXPECT_EQ(performance.size.x, std::floor(width));
    EXPECT_EQ(performance.size.y, std::floor(0.18f * 1440));
    EXPECT_FALSE(windowRect("FPS Overlay").found);
    const std::string text = gui.frameText(guiLoop);
    EXPECT_NE(text.find("Performance\nFPS: 60\tVersion: 2.0\n"), std::string::npos) << text;
}

TEST(LoadDisplayForm, OverlayAtFullHd) {
    HeadlessImGui gui(ImVec2(1920, 1080));
    gui.frames(2, guiLoop);
    EXPECT_FALSE(windowRect("Performance").found);
    EXPECT_TRUE(windowRect("FPS Overlay").found);
}

} // namespace
