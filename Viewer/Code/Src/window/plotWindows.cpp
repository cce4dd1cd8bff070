// The four plot windows: one live line plot per channel, its auto-scroll and span controls,
// and in the "Current" window the minutes of samples that all streams keep in memory.

#include "plotWindows.h"

#include "deviceState.h"
#include "plot.h"
#include "sampleStream.h"
#include "topRow.h"
#include "userInterface.h"
#include "valueText.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

constexpr int c_samplesMinimum = 50;
constexpr int c_samplesMaximum = 50000000;
constexpr int c_ramMinutesMinimum = 1;
constexpr int c_ramMinutesMaximum = 120;

struct t_plotWindow {
    const char* title;
    const char* plotID;
    SampleStream& stream;
    uint32 streamIndex;
    const char* unit;
    const char* axisLabel;
    float left; // in display widths
    int row;
};

// Each label carries the digits its step needs, so no two ticks read alike.
int yTickFormatter(double value, double step, char* buffer, int size, void* unit) {
    return formatTickValue(value, step, static_cast<const char*>(unit), buffer, size);
}

// The data's value under the mouse with the digits the float has, as far as a pixel tells.
int readoutFormatter(double value, double pixel, char* buffer, int size, void* unit) {
    return formatSampleValue(value, pixel, static_cast<const char*>(unit), buffer, size);
}

// A drag that began on the plot area, not one that only passes over it.
bool isDraggingFromPlot(int button) {
    if (!ImGui::IsMouseDragging(button)) return false;
    const ImVec2 pos = ImPlot::GetPlotPos();
    const ImVec2 size = ImPlot::GetPlotSize();
    const ImVec2 clicked = ImGui::GetIO().MouseClickedPos[button];
    return clicked.x >= pos.x && clicked.x < pos.x + size.x && clicked.y >= pos.y &&
           clicked.y < pos.y + size.y;
}

bool userMovesView() {
    if (!ImPlot::IsPlotHovered()) return false;
    return ImGui::GetIO().MouseWheel != 0 || isDraggingFromPlot(ImGuiMouseButton_Left) ||
           isDraggingFromPlot(ImGuiMouseButton_Right);
}

void plotStream(const char* plotID, SampleStream& stream, uint32 streamIndex, const char* unit,
                const char* axisLabel, bool& autoScroll, int samplesVisible) {
    if (!ImPlot::BeginPlot(plotID, ImVec2(-1, -1), ImPlotFlags_NoLegend)) return;
    ImPlot::SetupAxisFormat(ImAxis_Y1, yTickFormatter, const_cast<char*>(unit));
    ImPlot::SetupMouseTextFormat(ImAxis_Y1, readoutFormatter, const_cast<char*>(unit));
    ImPlot::SetupAxis(ImAxis_X1, "Samples", ImPlotAxisFlags_None);
    ImPlot::SetupAxis(ImAxis_Y1, axisLabel, ImPlotAxisFlags_AutoFit);

    const uint64 size = ui::pause ? ui::pausedSize[streamIndex] : stream.size();
    if (autoScroll) {
        const double last = static_cast<double>(size);
        ImPlot::SetupAxisLimits(ImAxis_X1, std::max(last - samplesVisible, 0.0), last,
                                ImPlotCond_Always);
    }
    // The limits above still hold in this frame; the user's zoom and pan stand from the next.
    if (userMovesView()) autoScroll = false;

    const ImPlotRect limits = ImPlot::GetPlotLimits();
    const uint32 maxPoints = static_cast<uint32>(std::max(2.0f * ImPlot::GetPlotSize().x, 100.0f));
    std::vector<double>& x = plotPoints.xs[streamIndex];
    std::vector<double>& y = plotPoints.ys[streamIndex];
    stream.view(limits.X.Min, limits.X.Max, maxPoints, x, y);
    if (!x.empty()) {
        ImPlot::PlotLine("Data", x.data(), y.data(), static_cast<int>(x.size()), ImPlotSpec());
    }
    ImPlot::EndPlot();
}

// The width of a field with step buttons that shows `widest` whole: at least 100 pixels.
float fieldWidth(const char* widest) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float buttons = 2 * (ImGui::GetFrameHeight() + style.ItemInnerSpacing.x);
    const float text = ImGui::CalcTextSize(widest).x + 2 * style.FramePadding.x;
    return std::max(100.0f, text + buttons + 1);
}

// An integer field whose typed text is read as a double, so any number, however large or
// negative, is clamped to the field's range instead of wrapping as a 32-bit parse would.
bool inputClampedInt(const char* label, int& value, int minimum, int maximum) {
    double typed = value;
    const double step = 1;
    const double fastStep = 100;
    if (!ImGui::InputScalar(label, ImGuiDataType_Double, &typed, &step, &fastStep, "%.0f", 0))
        return false;
    if (!std::isnan(typed))
        value = static_cast<int>(std::clamp(typed, double(minimum), double(maximum)));
    return true;
}

// Typing 60 passes through 6: the streams would throw away everything older than 6 minutes
// (for good, without spill files). The value is applied once the field is left or Enter is
// pressed.
void ramMinutesField() {
    static int inputInt_ramMinutes = 10;
    ImGui::SetNextItemWidth(fieldWidth("120"));
    inputClampedInt("Minutes in RAM (all Plots)", inputInt_ramMinutes, c_ramMinutesMinimum,
                    c_ramMinutesMaximum);
    if (ImGui::IsItemActive() || inputInt_ramMinutes == historyMinutes) return;
    historyMinutes = inputInt_ramMinutes;
    const uint32 minutes = static_cast<uint32>(inputInt_ramMinutes);
    stream_current.setRamMinutes(minutes);
    for (SampleStream& stream : stream_voltage)
        stream.setRamMinutes(minutes);
}

// The two rows of plot windows: 0.4 x the display height each at 0.19 and 0.6 of it, or, below
// a taller top row, what is left with the same gaps.
struct t_plotRows {
    float top[2];
    float height;
};

t_plotRows plotRows() {
    const float height = ImGui::GetIO().DisplaySize.y;
    const float topRow = topRowHeight();
    if (topRow <= 0.18f * height) return {{0.19f * height, 0.6f * height}, 0.4f * height};
    const float gap = 0.01f * height;
    const float rowHeight = (height - topRow - 2 * gap) / 2;
    return {{topRow + gap, topRow + 2 * gap + rowHeight}, rowHeight};
}

// The windows cannot be moved or resized, so they follow the display, also from a layout
// saved at another size.
void placeWindow(const t_plotWindow& window) {
    const float width = ImGui::GetIO().DisplaySize.x;
    const t_plotRows rows = plotRows();
    ImGui::SetNextWindowPos(ImVec2(window.left * width, rows.top[window.row]), ImGuiCond_Always,
                            ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(0.495f * width, rows.height), ImGuiCond_Always);
}

void plotWindow(const t_plotWindow& window, t_plotWindowState& state, bool withRamMinutes) {
    placeWindow(window);
    ImGui::Begin(window.title, nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);

    ImGui::Checkbox("Auto-Scroll", &state.autoScroll);
    ImGui::SameLine(0, 50);
    if (withRamMinutes) {
        ramMinutesField();
        ImGui::SameLine(0, 50);
    }
    // "50000000" stays whole in the field.
    ImGui::SetNextItemWidth(fieldWidth("50000000"));
    inputClampedInt("Samples", state.inputInt_samples, c_samplesMinimum, c_samplesMaximum);
    plotStream(window.plotID, window.stream, window.streamIndex, window.unit, window.axisLabel,
               state.autoScroll, state.inputInt_samples);
    ImGui::End();
}

} // namespace

std::array<t_plotWindowState, 4> plotWindowStates;
t_plotPoints plotPoints;

void window_plotCurrent() {
    plotWindow({"Current", "##Current", stream_current, 0, "A", "Current [A]", 0, 0},
               plotWindowStates[0], true);
}

void window_plotVoltage0() {
    plotWindow({"Voltage 0", "##Voltage0", stream_voltage[0], 1, "V", "Voltage [V]", 0.505f, 0},
               plotWindowStates[1], false);
}

void window_plotVoltage1() {
    plotWindow({"Voltage 1", "##Voltage1", stream_voltage[1], 2, "V", "Voltage [V]", 0, 1},
               plotWindowStates[2], false);
}

void window_plotVoltage2() {
    plotWindow({"Voltage 2", "##Voltage2", stream_voltage[2], 3, "V", "Voltage [V]", 0.505f, 1},
               plotWindowStates[3], false);
}
