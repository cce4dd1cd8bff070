#include "deviceState.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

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
std::atomic<bool> showFirmwareUpdateFinishedPopup{false};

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

namespace {

constexpr double factors[] = {1e9, 1e6, 1e3, 1, 1e-3, 1e-6, 1e-9, 1e-12};
constexpr const char* prefixes[] = {"G", "M", "k", "", "m", "u", "n", "p"};
constexpr size_t c_prefixCount = sizeof(factors) / sizeof(factors[0]);
static_assert(c_prefixCount == sizeof(prefixes) / sizeof(prefixes[0]));

// The table keeps ASCII; micro is printed as the sign itself (UTF-8).
const char* printedPrefix(const char* prefix) {
    return std::strcmp(prefix, "u") == 0 ? "\xC2\xB5" : prefix;
}

} // namespace

t_deviceIdentity lastDevice;

void clearDeviceStrings() {
    if (!device_model.empty()) {
        lastDevice = {device_model,           device_serialNumber,     device_softwareVersion,
                      device_hardwareVersion, deviceSetting_powerMode, deviceSetting_osr};
    }
    for (std::string* text :
         {&device_model, &device_serialNumber, &device_softwareVersion, &device_hardwareVersion,
          &device_uptime, &device_accuVoltage, &device_accuCurrent, &device_accuTemperature,
          &device_accuChargePercent, &device_accuStateMachine, &device_sensorTemperature,
          &device_currentChannel}) {
        text->clear();
    }
}

std::string formatValue(double value, const char* unit) {
    char buffer[64];
    const double absValue = std::fabs(value);
    if (std::isnan(value)) {
        std::snprintf(buffer, sizeof(buffer), "NaN %s", unit);
    } else if (absValue > std::numeric_limits<double>::max()) {
        std::snprintf(buffer, sizeof(buffer), "Inf %s", unit);
    } else if (value == 0.0) {
        std::snprintf(buffer, sizeof(buffer), "0.00 %s", unit);
    } else {
        size_t row = 0;
        while (row < c_prefixCount && factors[row] > absValue)
            ++row;
        if (row < c_prefixCount)
            std::snprintf(buffer, sizeof(buffer), "%.2f %s%s", value / factors[row],
                          printedPrefix(prefixes[row]), unit);
        else
            std::snprintf(buffer, sizeof(buffer), "%.2e %s", value, unit);
    }
    return buffer;
}
