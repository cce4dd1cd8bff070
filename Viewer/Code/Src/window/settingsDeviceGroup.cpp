// The "Device" group of the settings window: the COM port, Connect and Disconnect, the reset
// and the firmware update.

#include "settingsGroups.h"

#include "acquisition.h"
#include "bootloader.h"
#include "deviceLink.h"
#include "deviceState.h"
#include "fileDialogs.h"
#include "firmwareImage.h"
#include "imguiCompat.h"
#include "userInterface.h"

#include <JUX/inputFileBinary.h>
#include <JUX/serial.h>

#include <imgui.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr float c_spinnerRadius = 9.0f;
constexpr float c_spinnerThickness = 3.0f;

void spinner(const char* label) {
    loadingSpinner(label, c_spinnerRadius, c_spinnerThickness,
                   ImGui::GetColorU32(ImGuiCol_ButtonHovered, 1.0f));
}

// "COM 3" for port 3; the entries of the combo. Written into the caller's buffer, so that
// drawing the combo allocates nothing.
const char* comPortText(uint8 port, char (&text)[8]) {
    std::snprintf(text, sizeof(text), "COM %u", static_cast<unsigned>(port));
    return text;
}

void comPortCombo(t_settingsState& state) {
    const bool disabled = serial.load() != nullptr || firmwareUpdateRequested;
    beginDisabled(disabled);
    char portText[8];
    const char* comboPreview =
        state.availableComPorts.empty()
            ? "No COM Ports Available"
            : comPortText(
                  state.availableComPorts[static_cast<size_t>(state.availableComPortsIndex)],
                  portText);
    ImGui::SetNextItemWidth(110);
    if (ImGui::BeginCombo("##COM Port", comboPreview)) {
        for (size_t i = 0; i < state.availableComPorts.size(); ++i) {
            const bool isSelected = state.availableComPortsIndex == static_cast<int>(i);
            if (ImGui::Selectable(comPortText(state.availableComPorts[i], portText), isSelected)) {
                state.availableComPortsIndex = static_cast<int>(i);
                state.selectedComPort = state.availableComPorts[i];
            }
            if (isSelected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    endDisabled(disabled);
}

// The chosen port stays chosen while it is present; otherwise the first port is chosen.
void refreshButton(t_settingsState& state) {
    if (ImGui::Button("Refresh")) {
        state.availableComPorts = JUX::Serial::get_available_comPorts();
        state.availableComPortsIndex = 0;
        for (size_t i = 0; i < state.availableComPorts.size(); ++i) {
            if (state.availableComPorts[i] == state.selectedComPort) {
                state.availableComPortsIndex = static_cast<int>(i);
                break;
            }
        }
        state.selectedComPort =
            state.availableComPorts.empty()
                ? -1
                : state.availableComPorts[static_cast<size_t>(state.availableComPortsIndex)];
    }
    ImGui::SetItemTooltip("Searches the COM ports again");
}

void connect(t_settingsState& state, t_settingsLock& lock) {
    if (ui::dataUpdaterThread.joinable()) {
        // An acquisition thread that ended by itself may still be on its way out, waiting for
        // dataUpdaterMutex after it cleared `serial`: joining it with the lock held would
        // wait for ever.
        lock.withoutLock([] { ui::dataUpdaterThread.join(); });
    }
    JUX::Serial* serialTest = nullptr;
    bool portInUse = false;
    if (state.selectedComPort >= 0) {
        serialTest = openDevice(static_cast<uint32>(state.selectedComPort), nullptr, &portInUse);
    }
    if (serialTest == nullptr) {
        state.comPortInUse = portInUse;
        state.showConnectionError = true;
        return;
    }
    endRecording();
    serial = serialTest;
    currentCOMPort = static_cast<uint8>(state.selectedComPort);
    stopUpdaterThread = false;
    ui::startDataUpdater();
    settingsReadoutRequired = true;
}

// The lock stays released for the rest of the frame: the acquisition thread needs it to end.
void disconnect(t_settingsLock& lock) {
    stopUpdaterThread = true;
    lock.release();
    if (ui::dataUpdaterThread.joinable()) ui::dataUpdaterThread.join();
    delete serial.exchange(nullptr);
    std::lock_guard<std::mutex> stringsLock(dataUpdaterMutex);
    clearDeviceStrings();
    deviceSetting_powerMode.clear();
    deviceSetting_osr.clear();
    deviceSetting_minimumChannel.clear();
    stopUpdaterThread = false;
}

void connectButton(t_settingsState& state, t_settingsLock& lock) {
    const bool offersConnect = serial.load() == nullptr && !deviceResetRequested;
    // A new session would reset the streams under a running export, which would then write
    // the next session's samples (or nothing) and report success.
    const bool disabled = firmwareUpdateRequested || (offersConnect && dataExportRunning);
    beginDisabled(disabled);
    if (offersConnect) {
        if (ImGui::Button("Connect")) connect(state, lock);
        ImGui::SetItemTooltip("Connects to the device on the chosen COM port");
    } else if (device_model.empty()) {
        spinner("##Loading Spinner");
    } else {
        if (ImGui::Button("Disconnect")) disconnect(lock);
        ImGui::SetItemTooltip("Closes the connection to the device");
    }
    endDisabled(disabled);
}

void resetButton() {
    const bool disabled = serial.load() == nullptr || firmwareUpdateRequested;
    beginDisabled(disabled);
    if (deviceResetRequested) {
        spinner("##Reset Loading Spinner");
    } else {
        if (ImGui::Button("Reset Device")) deviceResetRequested = true;
        ImGui::SetItemTooltip("Restarts the device - its settings go back to the defaults");
    }
    endDisabled(disabled);
}

bool hasFirmwareUpdates(const std::string& model) {
    return model.find("ZAV-S") != std::string::npos || model.find("ZAV2-S") != std::string::npos;
}

std::filesystem::path startFolder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::filesystem::path() : folder;
}

// The dialog runs without the lock: acquisition must go on while the user looks for a file,
// or the device's buffer overflows. The check and the store run with it again. A connection
// that ended meanwhile has its own report; an update warning after it could not be carried out.
void chooseFirmwareFile(t_settingsState& state, t_settingsLock& lock) {
    std::filesystem::path chosen;
    lock.withoutLock([&] { chosen = dialogs.openFile("Choose image", startFolder(), ".bin"); });
    if (chosen.empty()) {
        reportMissingDialogProgram(state);
        return;
    }
    if (serial.load() == nullptr) return;
    JUX::InputFileBinary file(chosen);
    if (!file.is_valid() && file.get_path().empty()) return;

    std::vector<uint8> image;
    const bool binFile = file.get_path().extension().string() == ".bin";
    if (file.is_valid() && binFile) {
        image = file.get_data();
        ui::firmwareImageError = prepareFirmwareImage(image);
    } else if (binFile) {
        // Kept unread for its size, far above any image: it fails the size check whatever it
        // holds, as it does on the command line.
        ui::firmwareImageError = c_imageTooLargeText;
    } else {
        ui::firmwareImageError = "Please select a valid .bin firmware file.";
    }
    if (!ui::firmwareImageError.empty()) {
        state.showFirmwareUpdateInvalidFileSelectedError = true;
        return;
    }
    firmwareImage = image;
    state.showFirmwareUpdateDontDisconnectPowerWarning = true;
}

void firmwareUpdateButton(t_settingsState& state, t_settingsLock& lock) {
    // An update starts a new session: not while an export reads the current one.
    const bool disabled = serial.load() == nullptr || firmwareUpdateRequested ||
                          !hasFirmwareUpdates(device_model) || dataExportRunning;
    beginDisabled(disabled);
    if (firmwareUpdateRequested) {
        spinner("##Firmware Update Loading Spinner");
    } else {
        if (ImGui::Button("Firmware Update")) chooseFirmwareFile(state, lock);
        ImGui::SetItemTooltip("Installs a new firmware file (.bin) on the device");
    }
    endDisabled(disabled);
}

} // namespace

void deviceGroup(t_settingsLock& lock) {
    t_settingsState& state = settingsState;
    comPortCombo(state);
    ImGui::SameLine();
    refreshButton(state);
    connectButton(state, lock);
    resetButton();
    firmwareUpdateButton(state, lock);
}
