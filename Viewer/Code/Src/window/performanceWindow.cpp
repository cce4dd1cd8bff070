// The load display: frame rate, version and the table "PC Load" of six rows with their
// graphs, in the "Performance" window or as the tooltip of the "FPS Overlay".

#include "imguiCompat.h"
#include "loadDisplay.h"
#include "plot.h"
#include "version.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <type_traits>

namespace {

using t_snapshot = ResourceMonitor::t_snapshot;

// Taken from the second dimension of the history array, so plots, scales and the graph tooltip
// follow when the array changes size.
constexpr int c_historyLength = static_cast<int>(std::extent_v<decltype(t_snapshot::history), 1>);
constexpr double c_gigabyte = 1024.0 * 1024.0 * 1024.0;
constexpr double c_megabyte = 1024.0 * 1024.0;
constexpr float c_overlayGraphWidth = 80.0f;
// The program's accent green, shared with the plot lines.
const ImVec4 c_graphColour{0.20784314f, 0.6901961f, 0.5176471f, 1.0f};

// Built on first use. setRendererName assigns to this same string, so a c_str() taken from it
// holds only until the next such call.
std::string& rendererName() {
    static std::string name = "unknown";
    return name;
}

// One line of the table; the texts are cut at the buffer sizes.
struct t_row {
    // Empty in the KIVO rows, which stand below the PC row of the same group, so each group's name
    // shows once.
    const char* group;
    const char* source;
    char value[64];
    char tooltip[256];
    ResourceMonitor::e_value index;
    // Upper end of the graph's axis in `unit`; the lower end is 0.
    float top;
    const char* unit;
};

// The history is filled from its right end, so the newest value sits in the last slot however few
// values there are.
float newest(const t_snapshot& load, ResourceMonitor::e_value index) {
    return load.history[index][c_historyLength - 1];
}

// The standard library returns 0 when it cannot tell; 1 instead keeps the division in cpuKivoRow
// finite.
unsigned processorCount() {
    return std::max(std::thread::hardware_concurrency(), 1u);
}

t_row ramPcRow(const t_snapshot& load) {
    t_row row{"RAM", "PC", {}, {}, ResourceMonitor::RAM_PC, 100, "%"};
    const double used = static_cast<double>(load.ramUsed) / c_gigabyte;
    const double total = static_cast<double>(load.ramTotal) / c_gigabyte;
    std::snprintf(row.value, sizeof row.value, "%.1f / %.1f GB", used, total);
    std::snprintf(row.tooltip, sizeof row.tooltip, "RAM of the PC: %.1f of %.1f GB used (%.0f %%)",
                  used, total, newest(load, ResourceMonitor::RAM_PC));
    return row;
}

// The text comes from the byte count in the snapshot, the graph from the history. The graph never
// spans less than 64 MB: a peak of 40 gives 50 and is raised to 64, a peak of 200 gives 250.
t_row ramKivoRow(const t_snapshot& load) {
    t_row row{"",
              "KIVO",
              {},
              {},
              ResourceMonitor::RAM_KIVO,
              scaleTop(load, ResourceMonitor::RAM_KIVO, 64, 1000000000),
              "MB"};
    const double bytes = static_cast<double>(load.ramKivo);
    // Below 1 GB in whole megabytes, from there on in gigabytes: 536870912 bytes show as "512 MB",
    // 1610612736 as "1.50 GB".
    if (bytes < c_gigabyte)
        std::snprintf(row.value, sizeof row.value, "%.0f MB", bytes / c_megabyte);
    else
        std::snprintf(row.value, sizeof row.value, "%.2f GB", bytes / c_gigabyte);
    std::snprintf(row.tooltip, sizeof row.tooltip, "%s",
                  "RAM of KIVO: its pages in the RAM (working set, including shared libraries -\n"
                  "the Task Manager shows only the private part, a little less)");
    return row;
}

t_row cpuPcRow(const t_snapshot& load, unsigned processors) {
    t_row row{"CPU", "PC", {}, {}, ResourceMonitor::CPU_PC, 100, "%"};
    std::snprintf(row.value, sizeof row.value, "%.0f %%", newest(load, ResourceMonitor::CPU_PC));
    std::snprintf(row.tooltip, sizeof row.tooltip, "CPU load of the PC, all %u logical processors",
                  processors);
    return row;
}

// The graph's top lies between 10 and 100 %, so a small load stays visible without noise filling
// the whole height.
t_row cpuKivoRow(const t_snapshot& load, unsigned processors) {
    t_row row{"",
              "KIVO",
              {},
              {},
              ResourceMonitor::CPU_KIVO,
              scaleTop(load, ResourceMonitor::CPU_KIVO, 10, 100),
              "%"};
    std::snprintf(row.value, sizeof row.value, "%.1f %%", newest(load, ResourceMonitor::CPU_KIVO));
    // Shares are of all processors together: with 8 of them, one fully used processor is 100 / 8 =
    // 12.5 %.
    std::snprintf(row.tooltip, sizeof row.tooltip,
                  "CPU load of KIVO in %% of all %u logical processors, like the Task Manager -\n"
                  "one fully used processor is %.1f %%",
                  processors, 100.0 / processors);
    return row;
}

t_row gpuPcRow(const t_snapshot& load, const char* renderer) {
    t_row row{"GPU", "PC", {}, {}, ResourceMonitor::GPU_PC, 100, "%"};
    // Without counters the newest history value means nothing, so the text says "n/a" and the
    // tooltip names the renderer instead.
    if (!load.gpuMeasured) {
        std::snprintf(row.value, sizeof row.value, "n/a");
        std::snprintf(row.tooltip, sizeof row.tooltip, "No GPU counters on this PC\nRenderer: %s",
                      renderer);
        return row;
    }
    std::snprintf(row.value, sizeof row.value, "%.0f %%", newest(load, ResourceMonitor::GPU_PC));
    if (load.kivoOnGpu)
        std::snprintf(row.tooltip, sizeof row.tooltip,
                      "Load of the GPU KIVO renders with (busiest engine, like the Task "
                      "Manager)\nRenderer: %s",
                      renderer);
    else
        std::snprintf(row.tooltip, sizeof row.tooltip,
                      "Load of the busiest GPU engine of the PC - KIVO does not render on a "
                      "GPU\nRenderer: %s",
                      renderer);
    return row;
}

t_row gpuKivoRow(const t_snapshot& load, const char* renderer) {
    t_row row{"", "KIVO", {}, {}, ResourceMonitor::GPU_KIVO, 100, "%"};
    // Needs both: counters that work and a GPU that KIVO renders on. Otherwise the top stays at
    // 100 and the tooltip below tells which of the two is missing.
    if (load.gpuMeasured && load.kivoOnGpu) {
        row.top = scaleTop(load, ResourceMonitor::GPU_KIVO, 10, 100);
        std::snprintf(row.value, sizeof row.value, "%.1f %%",
                      newest(load, ResourceMonitor::GPU_KIVO));
        std::snprintf(row.tooltip, sizeof row.tooltip,
                      "Load of KIVO on this GPU (its busiest engine)");
        return row;
    }
    std::snprintf(row.value, sizeof row.value, "n/a");
    if (load.gpuMeasured)
        std::snprintf(row.tooltip, sizeof row.tooltip,
                      "KIVO does not render on a GPU\nRenderer: %s", renderer);
    else
        std::snprintf(row.tooltip, sizeof row.tooltip, "No GPU counters on this PC\nRenderer: %s",
                      renderer);
    return row;
}

// The last `count` values, growing from the right edge, filled down to 0.
void plotHistory(const t_snapshot& load, ResourceMonitor::e_value index) {
    ImPlotSpec spec;
    spec.LineColor = c_graphColour;
    spec.LineWeight = 1;
    spec.FillColor = c_graphColour;
    spec.FillAlpha = 0.3f;
    spec.Flags = ImPlotLineFlags_Shaded;
    // Index of the oldest value and also its x position: with 60 slots and 5 values, the line runs
    // from x = 55 to 59 and so ends at the right edge.
    const int first = c_historyLength - load.count;
    ImPlot::PlotLine("##Load", &load.history[index][first], load.count, 1, first, spec);
}

void graph(const t_row& row, const t_snapshot& load, ImVec2 size) {
    char id[32];
    std::snprintf(id, sizeof id, "##%s%s", row.group, row.source);
    // Without padding the line can use the full height, which is only one line of text. Pushed and
    // popped outside the `if`, so the style stack stays balanced when BeginPlot returns false.
    ImPlot::PushStyleVar(ImPlotStyleVar_PlotPadding, ImVec2(0, 0));
    constexpr ImPlotFlags c_flags = ImPlotFlags_NoTitle | ImPlotFlags_NoLegend |
                                    ImPlotFlags_NoMouseText | ImPlotFlags_NoInputs |
                                    ImPlotFlags_NoMenus | ImPlotFlags_NoBoxSelect;
    if (ImPlot::BeginPlot(id, size, c_flags)) {
        ImPlot::SetupAxes(nullptr, nullptr, ImPlotAxisFlags_NoDecorations,
                          ImPlotAxisFlags_NoDecorations);
        // Set anew in every frame, so the axis follows row.top as the peak moves through the
        // history.
        ImPlot::SetupAxesLimits(0, c_historyLength - 1, 0, row.top, ImPlotCond_Always);
        // With no values plotHistory would take an address one past the row's end; the empty plot
        // still keeps its place in the table.
        if (load.count > 0) plotHistory(load, row.index);
        ImPlot::EndPlot();
    }
    ImPlot::PopStyleVar(1);
}

void drawRow(const t_row& row, const t_snapshot& load, ImVec2 graphSize) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::Text("%s", row.group);
    ImGui::TableNextColumn();
    ImGui::TextDisabled("%s", row.source);
    ImGui::TableNextColumn();
    ImGui::Text("%s", row.value);
    // Belongs to the item drawn last, so it has to follow the value text directly.
    ImGui::SetItemTooltip("%s", row.tooltip);
    ImGui::TableNextColumn();
    // Read before the plot is drawn, since that moves the cursor on.
    const ImVec2 position = ImGui::GetCursorScreenPos();
    graph(row, load, graphSize);
    const ImVec2 end(position.x + graphSize.x, position.y + graphSize.y);
    // The rectangle test alone ignores windows lying on top, so the window must be hovered as
    // well. The modal check comes before the tooltip begins, as SetTooltip would fail an assertion
    // there.
    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
        ImGui::IsMouseHoveringRect(position, end) && !ImGui::IsTooltipBlockedByModal())
        ImGui::SetTooltip("Last %d s, scale 0 ... %.0f %s", c_historyLength, row.top, row.unit);
}

// The version ends where the graphs' column ends, whatever the width of the frame rate.
void fpsAndVersionLine(float graphWidth) {
    char version[64];
    std::snprintf(version, sizeof version, "Version: %s%s", viewerVersion, viewerBuild);
    // Read before the frame rate is drawn, as the start from which the version's place is
    // measured. With 200 px of text columns, an 80 px graph and a 90 px version, the version
    // starts 190 px further right.
    const float left = ImGui::GetCursorScreenPos().x;
    ImGui::Text("FPS: %.0f", ImGui::GetIO().Framerate);
    ImGui::SameLine();
    const float versionWidth = ImGui::CalcTextSize(version, nullptr, false).x;
    ImGui::SetCursorScreenPos(ImVec2(left + performanceTextWidth() + graphWidth - versionWidth,
                                     ImGui::GetCursorScreenPos().y));
    ImGui::Text("%s", version);
}

void loadTable(const t_snapshot& load, float graphWidth) {
    constexpr ImGuiTableFlags c_flags =
        ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;
    // EndTable may only be called after a BeginTable that returned true, hence the early return.
    if (!ImGui::BeginTable("PC Load", 4, c_flags, ImVec2(0, 0), 0)) return;
    ImGui::TableSetupColumn("Group", ImGuiTableColumnFlags_WidthFixed, performanceGroupWidth());
    ImGui::TableSetupColumn("Source", ImGuiTableColumnFlags_WidthFixed, performanceSourceWidth());
    ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthFixed, performanceValueWidth());
    ImGui::TableSetupColumn("Graph", ImGuiTableColumnFlags_WidthFixed, graphWidth);
    const unsigned processors = processorCount();
    // Points into the shared string; the rows copy the text into their own tooltip buffers while
    // they are built.
    const char* renderer = rendererName().c_str();
    const ImVec2 graphSize(graphWidth, ImGui::GetTextLineHeight());
    for (const t_row& row :
         {ramPcRow(load), ramKivoRow(load), cpuPcRow(load, processors),
          cpuKivoRow(load, processors), gpuPcRow(load, renderer), gpuKivoRow(load, renderer)})
        drawRow(row, load, graphSize);
    ImGui::EndTable();
}

} // namespace

// Assigning to the string copies the text, so the caller's pointer need not stay valid.
void setRendererName(const char* name) {
    rendererName() = name != nullptr ? name : "unknown";
}

float scaleTop(const t_snapshot& load, int index, float minimum, float maximum) {
    float scale = minimum;
    // Only the last `count` slots hold values, so the search starts there. A peak of 37 gives
    // 46.25, rounded up to 47; a peak of 90 gives 113, which the return cuts to a maximum of 100.
    // With no values the scale is the minimum.
    if (load.count >= 1) {
        const float* row = load.history[index];
        const float highest = std::max(
            0.0f, *std::max_element(row + c_historyLength - load.count, row + c_historyLength));
        scale = std::max(std::ceil(1.25f * highest), minimum);
    }
    return std::min(scale, maximum);
}

void drawPerformance(float graphWidth, bool withFpsLine) {
    // One snapshot serves the whole table, so its rows show the same moment.
    drawPerformance(resourceMonitor.snapshot(), graphWidth, withFpsLine);
}

void drawPerformance(const t_snapshot& load, float graphWidth, bool withFpsLine) {
    if (withFpsLine) fpsAndVersionLine(graphWidth);
    // The 1 px above and below each row is the 2 px per row that performanceHeight adds; change
    // them together or the window's height no longer fits.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4, 1));
    loadTable(load, graphWidth);
    ImGui::PopStyleVar(1);
}

void window_performance() {
    // guiLoop calls this before it locks dataUpdaterMutex, so nothing drawn here may read state
    // which that mutex guards.
    if (!topRowLayout.performanceShown) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The window's right edge lies at 49.5 % of the display's width: at 1920 px and a width of 400
    // px it runs from 550.4 to 950.4.
    ImGui::SetNextWindowPos(ImVec2(0.495f * display.x - topRowLayout.performanceWidth, 0),
                            ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(topRowLayout.performanceWidth, topRowHeight()),
                             ImGuiCond_Always);
    ImGui::Begin("Performance", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);
    drawPerformance(topRowLayout.graphWidth, true);
    ImGui::End();
}

void window_fpsOverlay() {
    if (topRowLayout.performanceShown) return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot (1, 0) makes this the position of the top right corner, so the window grows to the
    // left. The 10 px match c_overlayMargin in loadDisplay.cpp, which the top row's layout reckons
    // with.
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x - 10, viewport->Pos.y + 10),
                            ImGuiCond_Always, ImVec2(1, 0));
    ImGui::SetNextWindowBgAlpha(0.35f);
    constexpr ImGuiWindowFlags c_flags =
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
        ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
        ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("FPS Overlay", nullptr, c_flags)) {
        ImGui::Text("FPS: %.0f", ImGui::GetIO().Framerate);
        ImGui::Text("Version: %s%s", viewerVersion, viewerBuild);
        // The full table appears only on hover, without the frame-rate line, which the overlay
        // already shows.
        if (ImGui::IsWindowHovered() && !ImGui::IsTooltipBlockedByModal()) {
            ImGui::BeginTooltip();
            drawPerformance(c_overlayGraphWidth, false);
            ImGui::EndTooltip();
        }
    }
    // Called whatever Begin returned, unlike EndTable and EndPlot.
    ImGui::End();
}
