#pragma once

#include <JUX/defines.h>

#include <string>

// Body of the acquisition thread. The user interface starts it once `serial` holds the opened
// port and ends it with `stopUpdaterThread`; it also ends by itself when the device is refused,
// lost, or does not come back after a reset or a firmware update.
void dataUpdater();

// Text helpers of the acquisition thread, kept apart so each rule can be checked on its own.
namespace acquisition {

// Raises the calling thread's scheduling priority as far as the platform allows without
// privileges; best effort, failures are ignored.
void raiseThreadPriority();

// Word 7 of the identification without its first two characters, in groups of four.
std::string regroupSerialNumber(const std::string& word);

// The software version word "V<major>.<minor>" names firmware 2.0 or later.
bool isFirmwareSupported(const std::string& versionWord);

// A reply read as a number the way std::stod reads it; NaN where std::stod would throw.
double replyToDouble(const std::string& reply);

// The text of the sensor temperature reply: a whole number with " °C", "--" otherwise.
std::string sensorTemperatureText(const std::string& reply);

// The reply is one of the device's error texts in place of a measurement.
bool isDeviceErrorReply(const std::string& reply);

} // namespace acquisition
