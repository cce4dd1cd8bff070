// The "Plots and Session" group of the settings window: pausing the plots and exporting the
// whole session.

#include "settingsGroups.h"

#include "dataSaver.h"
#include "deviceLink.h"
#include "deviceState.h"
#include "fileDialogs.h"
#include "guiLoop.h"
#include "imguiCompat.h"
#include "recorder.h"
#include "sampleStream.h"
#include "session.h"
#include "userInterface.h"

#include <imgui.h>

#include <cfloat>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

void pauseButton() {
    const bool disabled = serial.load() == nullptr || firmwareUpdateRequested;
    beginDisabled(disabled);
    if (ui::pause) {
        if (ImGui::Button("Resume Plots")) ui::pause = false;
        ImGui::SetItemTooltip("Shows the newest samples again");
    } else {
        if (ImGui::Button("Pause Plots")) {
            ui::pause = true;
            ui::pausedSize[0] = stream_current.size();
            for (size_t i = 0; i < stream_voltage.size(); ++i) {
                ui::pausedSize[i + 1] = stream_voltage[i].size();
            }
        }
        ImGui::SetItemTooltip("Freezes the plots - measuring and recording go on");
    }
    endDisabled(disabled);
}

void startExport(t_settingsState& state, t_settingsLock& lock) {
    std::filesystem::path path;
    lock.withoutLock([&] { path = dialogs.saveFile(csvSuggestedName()); });
    if (path.empty()) {
        reportMissingDialogProgram(state);
        return;
    }
    dataExportRunning = true;
    // The previous export has cleared dataExportRunning as its last step.
    if (ui::exportThread.joinable()) ui::exportThread.join();
    ui::exportThread = std::thread(dataSaver, path);
}

// The last session stays exportable after its connection has ended, until a new one is on its
// way (which would restart the streams under the export).
bool exportPossible() {
    if (firmwareUpdateRequested || sessionPending) return false;
    return serial.load() != nullptr || sessionStarted;
}

void exportButton(t_settingsState& state, t_settingsLock& lock) {
    const bool disabled = !exportPossible();
    beginDisabled(disabled);
    if (dataExportRunning) {
        char text[32];
        std::snprintf(text, sizeof(text), "Export %.0f %%", exportProgress * 100.0f);
        ImGui::ProgressBar(exportProgress, ImVec2(-FLT_MIN, 0), text);
    } else {
        if (ImGui::Button("Export Whole Session...")) startExport(state, lock);
        ImGui::SetItemTooltip("Saves all samples since the connection to a CSV file - also "
                              "afterwards, without a recording");
    }
    endDisabled(disabled);
}

bool anySpillAbandoned() {
    if (stream_current.spillAbandoned()) return true;
    for (const SampleStream& stream : stream_voltage) {
        if (stream.spillAbandoned()) return true;
    }
    return false;
}

// A stream whose spill file refused its writes for too long keeps only its RAM window: what
// leaves it is lost, for plots and exports alike, until the next session.
void spillWarning() {
    if (!anySpillAbandoned()) return;
    ImGui::PushStyleColor(ImGuiCol_Text, warningTextColor);
    ImGui::TextWrapped("Spill file could not be written: samples older than the RAM window are "
                       "lost.");
    ImGui::PopStyleColor();
}

} // namespace

void plotsAndSessionGroup(t_settingsLock& lock) {
    pauseButton();
    exportButton(settingsState, lock);
    spillWarning();
}
