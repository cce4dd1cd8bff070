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
#include <cstring>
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

bool take(std::atomic<bool>& flag) {
    return flag.exchange(false);
}

bool take(bool& flag) {
    const bool raised = flag;
    flag = false;
    return raised;
}

// Fills in the report's variable texts as they are when it is raised.
using t_capture = void (*)(const t_settingsState& state, t_popupReport& report);

template <typename Flag>
void queueIf(t_settingsState& state, Flag& flag, const char* title, t_capture capture = nullptr) {
    if (!take(flag)) return;
    t_popupReport report;
    report.title = title;
    if (capture != nullptr) capture(state, report);
    state.waitingPopups.push_back(std::move(report));
}

constexpr const char* c_firmwareWarningTitle = "Firmware Update Warning";
constexpr const char* c_firmwareStartInfoTitle = "Firmware Update Download Start Info";

// The two questions before an update ask about the connected device. Once its connection has
// ended (the acquisition thread is gone) their OK could no longer act: they are dropped, waiting
// or shown, and only the reports remain.
bool questionsAnswerable() {
    return ui::dataUpdaterRunning;
}

bool isQuestion(const t_popupReport& report) {
    return report.title != nullptr && (std::strcmp(report.title, c_firmwareWarningTitle) == 0 ||
                                       std::strcmp(report.title, c_firmwareStartInfoTitle) == 0);
}

void dropUnanswerableQuestions(t_settingsState& state) {
    if (questionsAnswerable()) return;
    std::erase_if(state.waitingPopups, isQuestion);
}

// The next waiting report opens once the one shown has closed with its OK.
void showNextPopup(t_settingsState& state) {
    if (state.shownPopup.title != nullptr && ImGui::IsPopupOpen(state.shownPopup.title)) return;
    state.shownPopup = t_popupReport();
    if (state.waitingPopups.empty()) return;
    state.shownPopup = std::move(state.waitingPopups.front());
    state.waitingPopups.pop_front();
    ImGui::OpenPopup(state.shownPopup.title);
}

void captureComPort(const t_settingsState& state, t_popupReport& report) {
    report.text = std::to_string(state.selectedComPort);
    if (state.comPortInUse) report.note = "The COM Port is in use by another program.";
}

void captureFirmwareVersion(const t_settingsState&, t_popupReport& report) {
    report.text = incompatibleFirmwareVersion;
}

void captureExport(const t_settingsState&, t_popupReport& report) {
    std::lock_guard<std::mutex> pathLock(exportPathMutex);
    report.text = exportPath;
    report.note = exportNote;
    report.failed = exportFailed;
}

void captureRecording(const t_settingsState&, t_popupReport& report) {
    std::lock_guard<std::mutex> pathLock(exportPathMutex);
    report.text = recordingPath;
    report.note = recordingNote;
    report.failed = recordingFailed;
}

void captureImageError(const t_settingsState&, t_popupReport& report) {
    report.text = ui::firmwareImageError;
}

void captureMissingProgram(const t_settingsState& state, t_popupReport& report) {
    report.text = state.missingDialogProgram;
}

void captureUpdateStatus(const t_settingsState&, t_popupReport& report) {
    report.text = firmwareUpdateStatusMessage;
}

void connectionErrorPopup(const t_settingsState& state) {
    centreNextPopup();
    if (!beginPopup("Connection Error")) return;
    centerFormatted("Could not connect to COM Port %s.", state.shownPopup.text.c_str());
    // Checking the number and the cable would not help against a port held elsewhere.
    if (!state.shownPopup.note.empty()) {
        CenterText(state.shownPopup.note.c_str());
        CenterText("Please close that program and connect again.");
    } else {
        CenterText("Please check if the COM Port Number is correct");
        CenterText("and if the Device is properly connected.");
    }
    okFoot();
}

void incompatibleFirmwarePopup(const t_settingsState& state) {
    centreNextPopup();
    if (!beginPopup("Incompatible Firmware")) return;
    centerFormatted("This device runs firmware %s.", state.shownPopup.text.c_str());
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

void resetErrorPopup() {
    if (!beginPopup("Reset Error")) return;
    CenterText("The device did not come back after the reset.");
    CenterText("Please check the device and connect again.");
    okFoot();
}

void idnErrorPopup() {
    if (!beginPopup("IDN Error")) return;
    CenterText("Received unexpected response to *IDN? query.");
    CenterText("Please check if the connected device is compatible.");
    okFoot();
}

void exportFinishedPopup(const t_settingsState& state) {
    if (!beginPopup("Export finished")) return;
    CenterText(state.shownPopup.failed ? "Export failed, the File could not be written:"
                                       : "Export finished");
    CenterText(state.shownPopup.text.c_str());
    if (!state.shownPopup.note.empty()) CenterText(state.shownPopup.note.c_str(), c_warningColour);
    okFoot();
}

// A question shown when its connection ends closes unanswered.
bool beginQuestion(const char* title) {
    if (!beginPopup(title)) return false;
    if (questionsAnswerable()) return true;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return false;
}

void firmwareWarningPopup(t_settingsState& state) {
    if (!beginQuestion(c_firmwareWarningTitle)) return;
    CenterText("Make sure, that the device has enough battery charge left for the update!",
               c_warningColour);
    CenterText("Do not disconnect the device or turn off the power", c_warningColour);
    CenterText("during the update process!", c_warningColour);
    if (okFoot()) state.showFirmwareUpdateDownloadStartInfo = true;
}

void firmwareStartInfoPopup() {
    if (!beginQuestion(c_firmwareStartInfoTitle)) return;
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

void invalidFilePopup(const t_settingsState& state) {
    if (!beginPopup("Firmware Update Invalid File Selected Error")) return;
    CenterText("The selected file is not a valid firmware file:");
    CenterText(state.shownPopup.text.c_str());
    okFoot();
}

void dialogProgramMissingPopup(const t_settingsState& state) {
    if (!beginPopup("File Dialog Unavailable")) return;
    centerFormatted("The file dialog needs the program %s, which was not found.",
                    state.shownPopup.text.c_str());
    centerFormatted("Please install it, for example with: sudo apt-get install %s",
                    state.shownPopup.text.c_str());
    okFoot();
}

void firmwareFinishedPopup(const t_settingsState& state) {
    if (!beginPopup("Firmware Update Finished")) return;
    CenterText("Firmware update finished.");
    CenterText(state.shownPopup.text.c_str());
    okFoot();
}

} // namespace

void openRequestedPopups(t_settingsState& state) {
    queueIf(state, showIDNError, "IDN Error");
    queueIf(state, showIncompatibleFirmware, "Incompatible Firmware", captureFirmwareVersion);
    queueIf(state, showConnectionLost, "Connection Lost");
    queueIf(state, showResetError, "Reset Error");
    queueIf(state, state.showConnectionError, "Connection Error", captureComPort);
    queueIf(state, showExportFinishedPopup, "Export finished", captureExport);
    // A recording is reported in the same popup, as a report of its own.
    queueIf(state, showRecordingFinishedPopup, "Export finished", captureRecording);
    queueIf(state, state.showFirmwareUpdateDontDisconnectPowerWarning, c_firmwareWarningTitle);
    queueIf(state, state.showFirmwareUpdateDownloadStartInfo, c_firmwareStartInfoTitle);
    queueIf(state, state.showFirmwareUpdateInvalidFileSelectedError,
            "Firmware Update Invalid File Selected Error", captureImageError);
    queueIf(state, showFirmwareUpdateFinishedPopup, "Firmware Update Finished",
            captureUpdateStatus);
    queueIf(state, state.showDialogProgramMissing, "File Dialog Unavailable",
            captureMissingProgram);
    dropUnanswerableQuestions(state);
    showNextPopup(state);
}

void drawPopups(t_settingsState& state) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowTitleAlign, ImVec2(0.5f, 0.5f));
    connectionErrorPopup(state);
    incompatibleFirmwarePopup(state);
    connectionLostPopup();
    resetErrorPopup();
    idnErrorPopup();
    exportFinishedPopup(state);
    firmwareWarningPopup(state);
    firmwareStartInfoPopup();
    invalidFilePopup(state);
    firmwareFinishedPopup(state);
    dialogProgramMissingPopup(state);
    ImGui::PopStyleVar();
}
