// The "Device Information" window: identity, battery and measurement state of the device in
// three groups of labels and values, a warning while the device reports an internal error, and
// one when blocks of samples were lost in an unknown number.

#include "deviceInfoWindow.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "guiLoop.h"
#include "imguiCompat.h"

#include <imgui.h>

#include <algorithm>
#include <span>
#include <string>

namespace {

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

// The widest label, and the widest of the template and the values: a value wider than its
// template widens its group in the same frame.
t_widths widths(const t_rows& rows, const char* valueTemplate) {
    t_widths result;
    result.value = ImGui::CalcTextSize(valueTemplate).x;
    for (const auto& [label, value] : rows) {
        result.label = std::max(result.label, ImGui::CalcTextSize(label).x);
        result.value = std::max(result.value, ImGui::CalcTextSize(value->c_str()).x);
    }
    return result;
}

float columnWidth(const t_widths& widths) {
    return (widths.label + 4) + (widths.value + 4) + 24;
}

void group(const char* title, const char* id, float labelWidth, float valueWidth,
           const t_rows& rows) {
    ImGui::SeparatorText(title);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 2));
    if (ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit, ImVec2(0, 0), 0.0f)) {
        ImGui::TableSetupColumn("Labels", ImGuiTableColumnFlags_WidthFixed, labelWidth);
        ImGui::TableSetupColumn("Values", ImGuiTableColumnFlags_WidthFixed, valueWidth);
        for (const auto& [label, value] : rows) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::Text("%s", label);
            ImGui::TableNextColumn();
            ImGui::TextDisabled("%s", value->c_str());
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

    const t_widths deviceWidths = widths(deviceRows, "0000 0000 0000 0000 0000 0000");
    const t_widths batteryWidths = widths(batteryRows, "CONSTANT VOLTAGE");
    const t_widths measurementWidths = widths(measurementRows, "100.0 °C");

    const ImVec2 displaySize = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0.505f * displaySize.x, 0), ImGuiCond_FirstUseEver,
                            ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(0.495f * displaySize.x, 0.18f * displaySize.y),
                             ImGuiCond_Always);
    const ImGuiWindowFlags windowFlags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("Device Information", nullptr, windowFlags);

    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(10, 4));
    const ImGuiTableFlags tableFlags =
        ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersInnerV |
        ImGuiTableFlags_BordersOuterV | ImGuiTableFlags_SizingFixedFit |
        ImGuiTableFlags_NoHostExtendX;
    if (ImGui::BeginTable("Device Information Groups", 3, tableFlags, ImVec2(0, 0), 0.0f)) {
        ImGui::TableSetupColumn("Device", ImGuiTableColumnFlags_WidthFixed,
                                columnWidth(deviceWidths));
        ImGui::TableSetupColumn("Battery", ImGuiTableColumnFlags_WidthFixed,
                                columnWidth(batteryWidths));
        ImGui::TableSetupColumn("Measurement", ImGuiTableColumnFlags_WidthFixed,
                                columnWidth(measurementWidths));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        group("Device", "Device Values", deviceWidths.label + 4, deviceWidths.value + 4,
              deviceRows);
        ImGui::TableNextColumn();
        group("Battery", "Battery Values", batteryWidths.label + 4, batteryWidths.value + 4,
              batteryRows);
        ImGui::TableNextColumn();
        group("Measurement", "Measurement Values", measurementWidths.label + 4,
              measurementWidths.value + 4, measurementRows);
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
    ImGui::PopStyleVar();
    ImGui::End();
}
