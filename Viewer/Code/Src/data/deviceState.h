#pragma once

// State shared by the acquisition thread, the export thread and the user interface. The value
// texts with SI prefixes are in valueText.h.
//
// Lock order where two are held: dataUpdaterMutex first, then serialMutex, a sample stream's
// mutex or the recorder's mutex. csvHeader, csvSuggestedName and markRates take
// dataUpdaterMutex themselves, so no caller may hold it when calling them.

#include <JUX/defines.h>

#include <atomic>
#include <mutex>
#include <string>

// Guards the twelve device strings and the three setting strings, nothing else.
extern std::mutex dataUpdaterMutex;

// Device strings: identity (written once per identification) ...
extern std::string device_model;
extern std::string device_serialNumber;
extern std::string device_softwareVersion;
extern std::string device_hardwareVersion;
// ... and the texts of the last information round.
extern std::string device_uptime;
extern std::string device_accuVoltage;
extern std::string device_accuCurrent;
extern std::string device_accuTemperature;
extern std::string device_accuChargePercent;
extern std::string device_accuStateMachine;
extern std::string device_sensorTemperature;
extern std::string device_currentChannel;

// Setting strings, stored as the device sent them.
extern std::string deviceSetting_powerMode;
extern std::string deviceSetting_osr;
extern std::string deviceSetting_minimumChannel;

// Request flags: set by the user interface, taken by the acquisition thread. The setting
// string is written under dataUpdaterMutex before its flag is set; the taker exchanges the
// flag with false before it copies the string, so the newest value is the one sent.
extern std::atomic<bool> deviceSetting_powerModeUpdateRequested;
extern std::atomic<bool> deviceSetting_osrUpdateRequested;
extern std::atomic<bool> deviceSetting_minimumChannelUpdateRequested;
extern std::atomic<bool> deviceResetRequested;
extern std::atomic<bool> firmwareUpdateRequested;

// Report flags: set by the acquisition thread, taken by the settings window.
extern std::atomic<bool> showIDNError;
extern std::atomic<bool> showIncompatibleFirmware;
extern std::atomic<bool> showConnectionLost;
// The device did not come back after a reset.
extern std::atomic<bool> showResetError;
extern std::atomic<bool> showFirmwareUpdateFinishedPopup;

// Set by the acquisition thread after it published the setting strings and by the settings
// window after it started the acquisition thread; cleared only by the settings window.
extern std::atomic<bool> settingsReadoutRequired;

// Written only by the acquisition thread, under dataUpdaterMutex, before it sets the matching
// report flag; the popups read them while the settings window holds that lock.
extern std::string incompatibleFirmwareVersion;
extern std::string firmwareUpdateStatusMessage;

// Blocks of the current session that the device sent but that were lost on the way without
// showing how many samples they held: the samples after each are timed by the host's clock.
// Set to 0 at each session start by the acquisition thread, which alone counts them.
extern std::atomic<uint64> blocksLostUncounted;
// Blocks of the current session claimed more missing samples than the device can have taken;
// those beyond were left out and the blocks' values kept. Cleared at each session start by the
// acquisition thread, which alone sets it.
extern std::atomic<bool> deviceClaimedImpossibleGaps;

// Minutes of samples each stream keeps in RAM (1 to 120).
extern std::atomic<int> historyMinutes;

// Export state of the whole-session export and the recording controls.
extern std::atomic<bool> dataExportRunning;
extern std::atomic<float> exportProgress;
extern std::atomic<bool> exportFailed;
extern std::atomic<bool> showExportFinishedPopup;
// Written by the export thread and by the GUI thread, read by the GUI thread: every access
// takes exportPathMutex (a leaf lock, held only for the copy).
extern std::string exportPath;
// What the report adds below the path (samples or rows that did not reach the file); empty for
// none. Guarded by exportPathMutex like the path.
extern std::string exportNote;
extern std::mutex exportPathMutex;

// The report of the last recording that ended or could not start, kept apart from the export's
// so that each report names its own file and fault: its file, its lost rows (recordingNote,
// empty for none) and whether it failed. The recording controls write the texts under
// exportPathMutex, then recordingFailed, then set showRecordingFinishedPopup.
extern std::atomic<bool> recordingFailed;
extern std::atomic<bool> showRecordingFinishedPopup;
extern std::string recordingPath;
extern std::string recordingNote;

// The identity and settings of a device, as the CSV header names them.
struct t_deviceIdentity {
    std::string model;
    std::string serialNumber;
    std::string softwareVersion;
    std::string hardwareVersion;
    std::string powerMode;
    std::string osr;
};
// The last device's, taken when its strings are emptied, so that an export of its session made
// after the connection ended still names them. Guarded by dataUpdaterMutex.
extern t_deviceIdentity lastDevice;

// Empties the twelve device strings, keeping an identified device's in `lastDevice` first;
// the caller holds dataUpdaterMutex.
void clearDeviceStrings();
