/*
 * Finds and opens the device on a serial port and holds the connection state shared between
 * threads. openDevice asks for the identification at one baud rate after the other and passes a
 * fitting reply to setBinaryFormat, which picks the sample layout from the version word; reconnect
 * repeats openDevice on currentCOMPort. Neither stores the new port in serial, which is left to
 * the caller, and the caller must not hold serialMutex, because openDevice takes it.
 */
#include "deviceLink.h"

#include <JUX/util.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <thread>

std::atomic<int> binaryFormat{1};
std::atomic<JUX::Serial*> serial{nullptr};
std::mutex serialMutex;
uint8 currentCOMPort = 255;
std::atomic<bool> stopUpdaterThread{false};
std::atomic<bool> deviceAdcError{false};

namespace {

constexpr uint32 c_timeout_ms = 100;
constexpr double c_idnTimeout_s = 0.5;
constexpr auto c_reconnectPause = std::chrono::milliseconds(250);

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Reads an integer as "%d" does (leading blanks, a sign); saturates instead of overflowing.
bool readDecimal(const char*& text, int& value) {
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    if (end == text) return false;
    // Where long is wider than int, as on 64-bit Linux, the clamp is needed; on Windows strtol
    // itself stops at the same limits.
    if (parsed > INT_MAX) parsed = INT_MAX;
    if (parsed < INT_MIN) parsed = INT_MIN;
    value = static_cast<int>(parsed);
    text = end;
    return true;
}

// "V<major>.<minor>" with a version above 1.0.
bool isVersionAbove1_0(const std::string& word) {
    int major = 0;
    int minor = 0;
    if (!readVersionWord(word, major, minor)) return false;
    return major > 1 || (major == 1 && minor > 0);
}

} // namespace

bool readVersionWord(const std::string& word, int& major, int& minor) {
    if (word.size() < 2 || word[0] != 'V') return false;
    const char* text = word.c_str() + 1;
    // readDecimal has moved text past the digits, so the dot must come next. major may already be
    // changed when this returns false.
    if (!readDecimal(text, major) || *text != '.') return false;
    ++text;
    return readDecimal(text, minor);
}

void setBinaryFormat(const std::string& idnString) {
    const std::vector<std::string> words = JUX::util::string::explode(idnString, ' ');
    int format = 1;
    for (std::size_t i = 1; i < words.size(); ++i) {
        // One fitting pair is enough, and a later one does not set the format back: "SW V1.0"
        // leaves 1, "SW V1.1" gives 2.
        if (words[i - 1] == "SW" && isVersionAbove1_0(words[i])) format = 2;
    }
    binaryFormat.store(format);
}

JUX::Serial* openDevice(uint32 comPort, std::string* idnString, bool* portInUse) {
    if (portInUse != nullptr) *portInUse = false;
    for (const uint32 baudRate : c_baudrates) {
        auto port = std::make_unique<JUX::Serial>(baudRate, comPort, JUX::Serial::e_dataBits::_8,
                                                  JUX::Serial::e_parity::NONE,
                                                  JUX::Serial::e_stopBits::_1, c_timeout_ms);
        // A port that cannot be opened at one rate cannot be opened at the other either.
        if (!port->is_valid()) {
            if (portInUse != nullptr) *portInUse = port->is_inUse();
            return nullptr;
        }
        {
            // A new port: nothing of an earlier device's exchanges can come on it.
            std::lock_guard<std::mutex> lock(serialMutex);
            line.adopt(*port);
        }
        line.wake(*port);
        const std::string reply = query(*port, "*IDN?", true, c_idnTimeout_s);
        if (reply.find("ZAV") != std::string::npos) {
            setBinaryFormat(reply);
            if (idnString != nullptr) *idnString = reply;
            // Ownership passes to the caller. A port without a fitting reply is deleted at the end
            // of its round, before the next rate opens it again.
            return port.release();
        }
    }
    return nullptr;
}

JUX::Serial* reconnect(double minimumWait_s, double timeout_s) {
    if (minimumWait_s > 0) sleepSeconds(minimumWait_s);
    const Clock::time_point start = Clock::now();
    for (;;) {
        if (stopUpdaterThread.load()) return nullptr;
        JUX::Serial* port = openDevice(currentCOMPort, nullptr);
        if (port != nullptr) return port;
        // Tested after the attempt, so the last attempt may end later than timeout_s, which counts
        // from the end of the minimum wait.
        if (secondsSince(start) > timeout_s) return nullptr;
        std::this_thread::sleep_for(c_reconnectPause);
    }
}
