/*
 * Holds the one definition of the state that the acquisition, export and window code share. Texts
 * are plain strings that need their mutex, while flags, counters and progress are atomics that can
 * be polled without a lock. The starting values describe a program without a device: texts empty,
 * nothing requested and nothing to report. clearDeviceStrings brings the device texts back to that
 * state when a connection's data no longer holds.
 */
#include "deviceState.h"

std::mutex dataUpdaterMutex;

std::string device_model;
std::string device_serialNumber;
std::string device_softwareVersion;
std::string device_hardwareVersion;
std::string device_uptime;
std::string device_accuVoltage;
std::string device_accuCurrent;
std::string device_accuTemperature;
std::string device_accuChargePercent;
std::string device_accuStateMachine;
std::string device_sensorTemperature;
std::string device_currentChannel;

std::string deviceSetting_powerMode;
std::string deviceSetting_osr;
std::string deviceSetting_minimumChannel;

std::atomic<bool> deviceSetting_powerModeUpdateRequested{false};
std::atomic<bool> deviceSetting_osrUpdateRequested{false};
std::atomic<bool> deviceSetting_minimumChannelUpdateRequested{false};
std::atomic<bool> deviceResetRequested{false};
std::atomic<bool> firmwareUpdateRequested{false};

std::atomic<bool> showIDNError{false};
std::atomic<bool> showIncompatibleFirmware{false};
std::atomic<bool> showConnectionLost{false};
std::atomic<bool> showResetError{false};
std::atomic<uint64> blocksLostUncounted{0};
std::atomic<bool> deviceClaimedImpossibleGaps{false};
std::atomic<bool> showFirmwareUpdateFinishedPopup{false};

// Starts true, unlike the other flags, so a readout is due before a thread has set it.
std::atomic<bool> settingsReadoutRequired{true};

std::string incompatibleFirmwareVersion;
std::string firmwareUpdateStatusMessage;

std::atomic<int> historyMinutes{10};

std::atomic<bool> dataExportRunning{false};
std::atomic<float> exportProgress{0.0f};
std::atomic<bool> exportFailed{false};
std::atomic<bool> showExportFinishedPopup{false};
std::string exportPath;
std::string exportNote;
std::mutex exportPathMutex;
std::atomic<bool> recordingFailed{false};
std::atomic<bool> showRecordingFinishedPopup{false};
std::string recordingPath;
std::string recordingNote;

t_deviceIdentity lastDevice;

void clearDeviceStrings() {
    // An empty model means no identified device, so a second call in a row keeps the identity
    // saved by the first instead of overwriting it with blanks.
    if (!device_model.empty()) {
        // Has to come before the loop below, which empties four of these sources; the two setting
        // strings are copied but keep their values.
        lastDevice = {device_model,           device_serialNumber,     device_softwareVersion,
                      device_hardwareVersion, deviceSetting_powerMode, deviceSetting_osr};
    }
    // The list holds pointers so that clear acts on the shared strings themselves, not on copies.
    for (std::string* text :
         {&device_model, &device_serialNumber, &device_softwareVersion, &device_hardwareVersion,
          &device_uptime, &device_accuVoltage, &device_accuCurrent, &device_accuTemperature,
          &device_accuChargePercent, &device_accuStateMachine, &device_sensorTemperature,
          &device_currentChannel}) {
        text->clear();
    }
}
