#pragma once

// Firmware update through the device's resident updater.

#include <JUX/defines.h>

#include <functional>
#include <string>
#include <vector>

// The prepared application image that bootloader sends.
extern std::vector<uint8> firmwareImage;
// Receives each progress line of bootloader while it is set.
extern std::function<void(const std::string&)> firmwareUpdateLog;

// Installs firmwareImage on the device in serial (never null), waits for its restart and
// reconnects to currentCOMPort. Returns the final text; "Firmware update successful." on success.
// Afterwards serial holds the old port (failure before the verdict), null (no reconnection) or
// the new port (also after a rejected image: the device restarts with its old firmware).
std::string bootloader();
