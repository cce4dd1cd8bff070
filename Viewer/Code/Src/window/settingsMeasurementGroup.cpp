// The "Measurement" group of the settings window: the three device settings and the sample
// rate they give.

#include "settingsGroups.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "session.h"

#include <imgui.h>

#include <atomic>
#include <cfloat>
#include <cstdio>
#include <string>

namespace {

// A pick is in the setting string at once (under the window's lock) and then announced, so
// the acquisition thread finds the new value when it takes the flag.
template <size_t N>
void settingCombo(const char* label, const char* const (&items)[N], int& selectedItem,
                  std::string& setting, std::atomic<bool>& requested) {
    const bool disabled = serial.load() == nullptr || firmwareUpdateRequested;
    beginDisabled(disabled);
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::Combo(label, &selectedItem, items, static_cast<int>(N), -1)) {
        setting = items[selectedItem];
        requested = true;
    }
    endDisabled(disabled);
}

// The nominal rate in single precision, as the device computes it, of the two settings the
// combos show in this frame: the setting strings can differ from them (emptied by Disconnect,
// published by the acquisition thread before the next take-over, a value the list lacks).
void sampleRateText(const std::string& powerMode, const std::string& osr) {
    const float powerPrescaler = powerMode == "LP" ? 2.0f : powerMode == "HR" ? 1.0f : 4.0f;
    const float sampleRate =
        8192000.0f /
        ((3.0f * static_cast<float>(oversamplingRatio(osr)) + 2.0f) * (2.0f * powerPrescaler));
    char sampleRateString[48];
    std::snprintf(sampleRateString, sizeof(sampleRateString), "%.2f Sps", sampleRate);
    ImGui::TextDisabled("%s", sampleRateString);
}

void row(const char* label) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::Text("%s", label);
    ImGui::TableNextColumn();
}

} // namespace

void measurementGroup(t_settingsLock&) {
    t_settingsState& state = settingsState;
    if (!ImGui::BeginTable("Measurement Settings", 2, ImGuiTableFlags_SizingFixedFit)) return;
    ImGui::TableSetupColumn("Labels", ImGuiTableColumnFlags_WidthFixed, 130);
    ImGui::TableSetupColumn("Settings", ImGuiTableColumnFlags_WidthFixed, 110);
    row("Power Mode");
    settingCombo("##Power Mode", dropDown_powerMode_items, state.dropDown_powerMode_selectedItem,
                 deviceSetting_powerMode, deviceSetting_powerModeUpdateRequested);
    row("Oversampling Ratio");
    settingCombo("##Oversampling Ratio", dropDown_osr_items, state.dropDown_osr_selectedItem,
                 deviceSetting_osr, deviceSetting_osrUpdateRequested);
    row("Sample Rate");
    sampleRateText(dropDown_powerMode_items[state.dropDown_powerMode_selectedItem],
                   dropDown_osr_items[state.dropDown_osr_selectedItem]);
    row("Minimum Channel");
    settingCombo("##Minimum Channel", dropDown_minimumChannel_items,
                 state.dropDown_minimumChannel_selectedItem, deviceSetting_minimumChannel,
                 deviceSetting_minimumChannelUpdateRequested);
    ImGui::EndTable();
}
