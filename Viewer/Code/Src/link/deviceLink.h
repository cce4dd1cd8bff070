#pragma once

// The state of the connection and the commands that find, identify and open a device. Every
// exchange with the device goes through the line (line.h).

#include "line.h"

#include <JUX/defines.h>
#include <JUX/serial.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// Ends every command and text reply, and is the last byte of a binary block.
inline constexpr uint8 terminationCharacter = 0x0A;
// Rates openDevice tries, in this order.
inline constexpr uint32 c_baudrates[2] = {2000000, 921600};

// Layout of the binary sample blocks (1 or 2), from the last identification.
extern std::atomic<int> binaryFormat;
// Open, identified port of the connected device; whoever clears it deletes the object first.
extern std::atomic<JUX::Serial*> serial;
extern std::mutex serialMutex;
// Port in use; written before any thread that reads it is started.
extern uint8 currentCOMPort;
extern std::atomic<bool> stopUpdaterThread;
// The device reports an internal or converter error instead of samples.
extern std::atomic<bool> deviceAdcError;

// Reads "V<major>.<minor>" as sscanf's "V%d.%d" does, but a number beyond int saturates (where
// sscanf's result is undefined). False unless both numbers are there.
bool readVersionWord(const std::string& word, int& major, int& minor);
// Format 2 for a software version above 1.0 after the word "SW", format 1 otherwise.
void setBinaryFormat(const std::string& idnString);
// A new, open port whose device identified itself with "ZAV" (2000000 baud, then 921600), or
// null. The caller owns the port. With `portInUse`, a null result says there whether another
// program held the port.
JUX::Serial* openDevice(uint32 comPort, std::string* idnString, bool* portInUse = nullptr);
// Opens currentCOMPort again after a restart; null after timeout_s or on a stop request.
JUX::Serial* reconnect(double minimumWait_s, double timeout_s);
