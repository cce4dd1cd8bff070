// The "Device Information" window: identity, battery and measurement state of the device in
// three groups of labels and values, a warning while the device reports an internal error, one
// when blocks of samples were lost in an unknown number, and one when it claims impossible gaps.

#include "deviceInfoWindow.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "guiLoop.h"
#include "imguiCompat.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>

namespace {

constexpr int c_groups = 3;
// The outer table's cell padding: each group has it on both sides, besides the four borders.
constexpr float c_groupCellPadding = 10.0f;
constexpr float c_borderWidth = 1.0f;
constexpr const char* c_ellipsis = "...";

// The session's times after such a block rest on this computer's clock, not on the samples.
std::string lostBlocksText(uint64 blocks) {
    return std::to_string(blocks) + (blocks == 1 ? " block" : " blocks") +
           " of samples lost without their number: the times after follow this computer's "
           "clock.";
}

struct t_row {
    const char* label;
    const std::string* value;
};
using t_rows = std::span<const t_row>;

struct t_widths {
    float label = 0;
    float value = 0;
};

// The widest label, and the template's width for the values.
t_widths templateWidths(const t_rows& rows, const char* valueTemplate) {
    t_widths result;
    result.value = ImGui::CalcTextSize(valueTemplate).x;
    for (const auto& [label, value] : rows)
        result.label = std::max(result.label, ImGui::CalcTextSize(label).x);
    return result;
}

float widestValue(const t_rows& rows) {
    float widest = 0;
    for (const auto& [label, value] : rows)
        widest = std::max(widest, ImGui::CalcTextSize(value->c_str()).x);
    return widest;
}

float columnWidth(const t_widths& widths) {
    return (widths.label + 4) + (widths.value + 4) + 24;
}

// Shares `spare` pixels among the groups' wishes beyond their templates: a wish within an even
// share is met whole, the larger ones share the rest evenly. A long model or serial number thus
// cannot squeeze the other groups below their templates.
std::array<float, c_groups> shareSpace(const std::array<float, c_groups>& wishes, float spare) {
    std::array<int, c_groups> order{0, 1, 2};
    std::sort(order.begin(), order.end(), [&](int a, int b) { return wishes[a] < wishes[b]; });
    std::array<float, c_groups> granted{};
    float left = std::max(spare, 0.0f);
    for (int k = 0; k < c_groups; ++k) {
        const int group = order[k];
        granted[group] = std::min(wishes[group], left / static_cast<float>(c_groups - k));
        left -= granted[group];
    }
    return granted;
}

// Each group's widths in this frame: its template at least; a wider value widens its group in
// the same frame as far as the window has room, and is cut beyond that.
std::array<t_widths, c_groups> fitGroups(const t_rows (&rows)[c_groups], float available) {
    static const char* const valueTemplates[c_groups] = {"0000 0000 0000 0000 0000 0000",
                                                         "CONSTANT VOLTAGE", "100.0 °C"};
    float spare = available - (c_groups * 2 * c_groupCellPadding + (c_groups + 1) * c_borderWidth);
    std::array<t_widths, c_groups> result;
    std::array<float, c_groups> widest{};
    std::array<float, c_groups> wishes{};
    for (int i = 0; i < c_groups; ++i) {
        result[i] = templateWidths(rows[i], valueTemplates[i]);
        widest[i] = widestValue(rows[i]);
        wishes[i] = std::max(widest[i] - result[i].value, 0.0f);
        spare -= columnWidth(result[i]);
    }
    const std::array<float, c_groups> granted = shareSpace(wishes, spare);
    for (int i = 0; i < c_groups; ++i) {
        // A wish met whole gives the widest value's own width, so that value is never cut by
        // a rounding of the sum.
        result[i].value = granted[i] >= wishes[i] ? std::max(result[i].value, widest[i])
                                                  : result[i].value + granted[i];
    }
    return result;
}

// A value wider than `width` is cut behind its last whole character that leaves room for the
// ellipsis (the font's own walk through the UTF-8 text finds it), and shows whole as a tooltip.
void valueText(const std::string& value, float width) {
    const char* text = value.c_str();
    if (ImGui::CalcTextSize(text).x <= width) {
        ImGui::TextDisabled("%s", text);
        return;
    }
    const float room = std::max(width - ImGui::CalcTextSize(c_ellipsis).x, 0.0f);
    const char* cut = text;
    ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), room, 0.0f, text, nullptr, &cut);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::BeginGroup();
    ImGui::TextUnformatted(text, cut);
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::TextUnformatted(c_ellipsis);
    ImGui::EndGroup();
    ImGui::PopStyleColor();
    ImGui::SetItemTooltip("%s", text);
}

void group(const char* title, const char* id, const t_widths& widths, const t_rows& rows) {
    ImGui::SeparatorText(title);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 2));
    if (ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit, ImVec2(0, 0), 0.0f)) {
        ImGui::TableSetupColumn("Labels", ImGuiTableColumnFlags_WidthFixed, widths.label + 4);
        ImGui::TableSetupColumn("Values", ImGuiTableColumnFlags_WidthFixed, widths.value + 4);
        for (const auto& [label, value] : rows) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::Text("%s", label);
            ImGui::TableNextColumn();
            valueText(*value, widths.value);
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

} // namespace

void window_deviceInfo() {
    // The rows point at the device strings, which the caller's lock holds still; built once so
    // that a frame allocates nothing.
    static const t_row deviceRows[] = {{"Model", &device_model},
                                       {"Serial Number", &device_serialNumber},
                                       {"Software Version", &device_softwareVersion},
                                       {"Hardware Version", &device_hardwareVersion},
                                       {"Uptime", &device_uptime}};
    static const t_row batteryRows[] = {{"Voltage", &device_accuVoltage},
                                        {"Current", &device_accuCurrent},
                                        {"Temperature", &device_accuTemperature},
                                        {"Charge", &device_accuChargePercent},
                                        {"State", &device_accuStateMachine}};
    static const t_row measurementRows[] = {{"Current Channel", &device_currentChannel},
                                            {"Sensor Temperature", &device_sensorTemperature}};

    const ImVec2 displaySize = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0.505f * displaySize.x, 0), ImGuiCond_FirstUseEver,
                            ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(0.495f * displaySize.x, 0.18f * displaySize.y),
                             ImGuiCond_Always);
    const ImGuiWindowFlags windowFlags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("Device Information", nullptr, windowFlags);

    const t_rows rows[c_groups] = {deviceRows, batteryRows, measurementRows};
    const std::array<t_widths, c_groups> groupWidths =
        fitGroups(rows, ImGui::GetContentRegionAvail().x);

    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(c_groupCellPadding, 4));
    const ImGuiTableFlags tableFlags =
        ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersInnerV |
        ImGuiTableFlags_BordersOuterV | ImGuiTableFlags_SizingFixedFit |
        ImGuiTableFlags_NoHostExtendX;
    if (ImGui::BeginTable("Device Information Groups", 3, tableFlags, ImVec2(0, 0), 0.0f)) {
        const char* const titles[c_groups] = {"Device", "Battery", "Measurement"};
        const char* const ids[c_groups] = {"Device Values", "Battery Values", "Measurement Values"};
        for (int i = 0; i < c_groups; ++i)
            ImGui::TableSetupColumn(titles[i], ImGuiTableColumnFlags_WidthFixed,
                                    columnWidth(groupWidths[i]));
        ImGui::TableNextRow();
        for (int i = 0; i < c_groups; ++i) {
            ImGui::TableNextColumn();
            group(titles[i], ids[i], groupWidths[i], rows[i]);
        }
        ImGui::EndTable();
    }

    if (deviceAdcError && serial.load() != nullptr) {
        ImGui::TextColored(warningTextColor,
                           "Internal error in the device: no new measurement values. Restart "
                           "the device.");
    }
    const uint64 uncounted = blocksLostUncounted.load();
    if (uncounted > 0)
        ImGui::TextColored(warningTextColor, "%s", lostBlocksText(uncounted).c_str());
    if (deviceClaimedImpossibleGaps) {
        ImGui::TextColored(warningTextColor,
                           "The device claims gaps longer than it can have measured: the missing "
                           "samples beyond were left out, its values kept.");
    }
    ImGui::PopStyleVar();
    ImGui::End();
}
