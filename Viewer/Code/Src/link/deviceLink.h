#pragma once

// Text exchange with the device and the state of the connection.
//
// Locking: serialMutex is held for each whole exchange and is not recursive. flushInput,
// rxExactly and waitForByte take no lock (their callers hold it); query takes it itself, so a
// holder of serialMutex must never call query. Lock order: dataUpdaterMutex before serialMutex.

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

// Drops whatever input is waiting (at most 100 rounds), appending it to `dropped` when given.
// Caller holds serialMutex.
void flushInput(JUX::Serial& serial, std::vector<uint8>* dropped = nullptr);
// Drops input until a whole read time-out has passed without a byte (at most about 1 s): what
// a device still sends after an exchange was given up (the rest of a refused block, a reply
// just after its time-out) must not be taken for the next reply. With `dropped`, the bytes
// dropped are appended to it, at most c_keptDroppedBytes of them. Caller holds serialMutex.
void settleInput(JUX::Serial& serial, std::vector<uint8>* dropped = nullptr);
// More than the largest block and a text reply before it.
inline constexpr size_t c_keptDroppedBytes = 16384;
// Resynchronisation: after an exchange was given up its reply may still come, and must never
// be taken for a later request's. Once the device has identified itself, a given-up exchange
// sends "*IDN?" and reads until that known reply ends the input (the device answers in order,
// so whatever the late request brings comes before it). Until that succeeds the line is out of
// step, and the next exchange resynchronises first. Without a known reply (before the
// identification, in the command line, during a firmware update) the line is drained until
// quiet instead. All of it is guarded by serialMutex.
struct t_lineSync {
    std::string reply;     // the device's identification line; empty: drain instead
    bool inStep = true;    // no reply of a given-up exchange can still come
    uint32 unanswered = 0; // "*IDN?" sent to resynchronise whose reply has not come yet
};
extern t_lineSync lineSync;
// Starts resynchronising with `idnReply` (empty: drain until quiet). Takes serialMutex.
void setSyncReply(const std::string& idnReply);
// Resynchronises the line after a given-up exchange: the bytes that came before the reply
// that marks the step are appended to `before` (at most c_keptDroppedBytes). False when it did
// not come within the reply time-out of the last byte, or a stop was asked: the line stays out
// of step. Caller holds serialMutex.
bool resynchronise(JUX::Serial& serial, std::vector<uint8>* before = nullptr);
// Makes sure no reply of a given-up exchange can still come before a new command: nothing to
// do when in step. False when the line stays out of step. Caller holds serialMutex.
bool ensureInStep(JUX::Serial& serial, std::vector<uint8>* before = nullptr);
// Reads up to numberOfBytes within a budget of 10 bit times at 921600 baud per byte plus 0.3 s.
// Bytes already waiting are always taken: a caller kept off the CPU past the budget does not
// give up a reply that came in time. Caller holds serialMutex.
std::vector<uint8> rxExactly(JUX::Serial& serial, uint32 numberOfBytes);
// The next byte (0 to 255), or -1 when none came within timeout_s. Caller holds serialMutex.
int waitForByte(JUX::Serial& serial, double timeout_s);
// Sends txString and a line feed; returns the reply line without its line feed, or the empty
// string on a time-out (after which the line is resynchronised) or when waitForTimeout is
// false. A reply already waiting when the time-out has passed is still taken. Takes
// serialMutex itself.
std::string query(JUX::Serial& serial, const std::string& txString, bool waitForTimeout,
                  double timeout_s);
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
