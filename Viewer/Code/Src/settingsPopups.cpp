// The modal popups of the "Settings" window: results, failures and the two confirmations
// before a firmware update. Each closes only with its "OK" button.

#include "settingsPopups.h"

#include "deviceState.h"
#include "session.h"
#include "settingsGroups.h"
#include "userInterface.h"
#include "version.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

const ImVec4 c_warningColour(1.0f, 0.4f, 0.4f, 1.0f);
constexpr float c_buttonWidth = 100.0f;

// Never left of the padding: while a popup is still narrower than its text (it sizes itself
// to its content), a centred start would be negative, cut the text off and make the popup
// creep to its width over many frames instead of taking it in the next one.
void centerCursorFor(const char* text) {
    const float textWidth = ImGui::CalcTextSize(text, nullptr, false, -1.0f).x;
    ImGui::SetCursorPosX(
        std::max((ImGui::GetWindowSize().x - textWidth) * 0.5f, ImGui::GetStyle().WindowPadding.x));
}

void CenterText(const char* text) {
    centerCursorFor(text);
    ImGui::Text("%s", text);
}

void CenterText(const char* text, const ImVec4& color) {
    centerCursorFor(text);
    ImGui::TextColored(color, "%s", text);
}

bool beginPopup(const char* title) {
    return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void centreNextPopup() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f,
                                   viewport->Pos.y + viewport->Size.y * 0.5f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

// The foot every popup shares; true when its OK was clicked (the popup is then closing).
bool okFoot() {
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    const float position_x = (ImGui::GetWindowSize().x - c_buttonWidth) * 0.5f;
    ImGui::SetCursorPosX(position_x);
    const bool clicked = ImGui::Button("OK", ImVec2(c_buttonWidth, 0));
    if (clicked) ImGui::CloseCurrentPopup();
    ImGui::Spacing();
    ImGui::EndPopup();
    return clicked;
}

template <typename... T> void centerFormatted(const char* format, T... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), format, values...);
    CenterText(buffer);
}

void openIf(std::atomic<bool>& flag, const char* title) {
    if (flag.exchange(false)) ImGui::OpenPopup(title);
}

void openIf(bool& flag, const char* title) {
    if (!flag) return;
    ImGui::OpenPopup(title);
    flag = false;
}

void connectionErrorPopup(const t_settingsState& state) {
    centreNextPopup();
    if (!beginPopup("Connection Error")) return;
    centerFormatted("Could not connect to COM Port %d.", state.selectedComPort);
    CenterText("Please check if the COM Port Number is correct");
    CenterText("and if the Device is properly connected.");
    okFoot();
}

void incompatibleFirmwarePopup() {
    centreNextPopup();
    if (!beginPopup("Incompatible Firmware")) return;
    centerFormatted("This device runs firmware %s.", incompatibleFirmwareVersion.c_str());
    centerFormatted("ZAV Viewer %s works with firmware 2.0 and newer only.", viewerVersion);
    CenterText("Please use ZAV Viewer 1.1 for this device.");
    okFoot();
}

void connectionLostPopup() {
    if (!beginPopup("Connection Lost")) return;
    CenterText("The connection to the device was lost.");
    CenterText("Please check the cable and connect again.");
    okFoot();
}

void idnErrorPopup() {
    if (!beginPopup("IDN Error")) return;
    CenterText("Received unexpected response to *IDN? query.");
    CenterText("Please check if the connected device is compatible.");
    okFoot();
}

void exportFinishedPopup() {
    if (!beginPopup("Export finished")) return;
    CenterText(exportFailed ? "Export failed, the File could not be written:" : "Export finished");
    std::string path;
    {
        std::lock_guard<std::mutex> pathLock(exportPathMutex);
        path = exportPath;
    }
    CenterText(path.c_str());
    okFoot();
}

void firmwareWarningPopup(t_settingsState& state) {
    if (!beginPopup("Firmware Update Warning")) return;
    CenterText("Make sure, that the device has enough battery charge left for the update!",
               c_warningColour);
    CenterText("Do not disconnect the device or turn off the power", c_warningColour);
    CenterText("during the update process!", c_warningColour);
    if (okFoot()) state.showFirmwareUpdateDownloadStartInfo = true;
}

void firmwareStartInfoPopup() {
    if (!beginPopup("Firmware Update Download Start Info")) return;
    CenterText("Downloading firmware to the device.");
    CenterText("This may take up to 60 seconds...");
    // With the acquisition thread gone (the connection ended while the popups were shown)
    // nobody would take the request; the "Connection Lost" report tells the user instead.
    if (!okFoot() || !ui::dataUpdaterRunning) return;
    // The device starts a new session after the update.
    endRecording();
    sessionPending = true;
    firmwareUpdateRequested = true;
}

void invalidFilePopup() {
    if (!beginPopup("Firmware Update Invalid File Selected Error")) return;
    CenterText("The selected file is not a valid firmware file:");
    CenterText(ui::firmwareImageError.c_str());
    okFoot();
}

void firmwareFinishedPopup() {
    if (!beginPopup("Firmware Update Finished")) return;
    CenterText("Firmware update finished.");
    CenterText(firmwareUpdateStatusMessage.c_str());
    okFoot();
}

} // namespace

void openRequestedPopups(t_settingsState& state) {
    openIf(showIDNError, "IDN Error");
    openIf(showIncompatibleFirmware, "Incompatible Firmware");
    openIf(showConnectionLost, "Connection Lost");
    openIf(state.showConnectionError, "Connection Error");
    openIf(showExportFinishedPopup, "Export finished");
    openIf(state.showFirmwareUpdateDontDisconnectPowerWarning, "Firmware Update Warning");
    openIf(state.showFirmwareUpdateDownloadStartInfo, "Firmware Update Download Start Info");
    openIf(state.showFirmwareUpdateInvalidFileSelectedError,
           "Firmware Update Invalid File Selected Error");
    openIf(showFirmwareUpdateFinishedPopup, "Firmware Update Finished");
}

void drawPopups(t_settingsState& state) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowTitleAlign, ImVec2(0.5f, 0.5f));
    connectionErrorPopup(state);
    incompatibleFirmwarePopup();
    connectionLostPopup();
    idnErrorPopup();
    exportFinishedPopup();
    firmwareWarningPopup(state);
    firmwareStartInfoPopup();
    invalidFilePopup();
    firmwareFinishedPopup();
    ImGui::PopStyleVar();
}
