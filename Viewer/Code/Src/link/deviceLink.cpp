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

constexpr uint32 c_flushRoundsMax = 100;
constexpr uint32 c_timeout_ms = 100;
constexpr double c_idnTimeout_s = 0.5;
constexpr auto c_wakeUpPause = std::chrono::milliseconds(50);
constexpr auto c_reconnectPause = std::chrono::milliseconds(250);
// A device that keeps sending cannot hold up the next exchange longer than this.
constexpr double c_settleMax_s = 1.0;
// A lost port returns from every read at once; this keeps the time-out loops from spinning.
constexpr auto c_lostPortPause = std::chrono::milliseconds(10);

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// One byte, or nothing within the port's read time-out.
std::vector<uint8> rxOne(JUX::Serial& serial) {
    std::vector<uint8> data = serial.rx(1);
    if (data.empty() && !serial.is_valid()) std::this_thread::sleep_for(c_lostPortPause);
    return data;
}

// Reads an integer as "%d" does (leading blanks, a sign); saturates instead of overflowing.
bool readDecimal(const char*& text, int& value) {
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    if (end == text) return false;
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

void wakeUp(JUX::Serial& port) {
    std::lock_guard<std::mutex> lock(serialMutex);
    port.tx({terminationCharacter});
    std::this_thread::sleep_for(c_wakeUpPause);
    flushInput(port);
}

} // namespace

namespace {

void keep(const std::vector<uint8>& bytes, std::vector<uint8>* dropped) {
    if (dropped == nullptr || dropped->size() >= c_keptDroppedBytes) return;
    const size_t taken = std::min(bytes.size(), c_keptDroppedBytes - dropped->size());
    dropped->insert(dropped->end(), bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(taken));
}

} // namespace

void flushInput(JUX::Serial& serial, std::vector<uint8>* dropped) {
    for (uint32 round = 0; round < c_flushRoundsMax; ++round) {
        const uint32 unread = serial.get_numberOfUnread();
        if (unread == 0) return;
        keep(serial.rx(unread), dropped);
    }
}

void settleInput(JUX::Serial& serial, std::vector<uint8>* dropped) {
    const Clock::time_point start = Clock::now();
    flushInput(serial, dropped);
    for (;;) {
        const std::vector<uint8> byte = serial.rx(1);
        if (byte.empty()) return;
        keep(byte, dropped);
        if (secondsSince(start) >= c_settleMax_s) return;
        flushInput(serial, dropped);
    }
}

std::vector<uint8> rxExactly(JUX::Serial& serial, uint32 numberOfBytes) {
    if (numberOfBytes == 0) return {};
    const double budget_s = numberOfBytes * 10.0 / 921600.0 + 0.3;
    const Clock::time_point start = Clock::now();
    std::vector<uint8> received = serial.rx(numberOfBytes);
    while (received.size() < numberOfBytes && secondsSince(start) <= budget_s) {
        const std::vector<uint8> more =
            serial.rx(numberOfBytes - static_cast<uint32>(received.size()));
        received.insert(received.end(), more.begin(), more.end());
        if (more.empty() && !serial.is_valid()) std::this_thread::sleep_for(c_lostPortPause);
    }
    return received;
}

int waitForByte(JUX::Serial& serial, double timeout_s) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        const std::vector<uint8> data = rxOne(serial);
        if (!data.empty()) return data[0];
        if (secondsSince(start) > timeout_s) return -1;
    }
}

std::string query(JUX::Serial& serial, const std::string& txString, bool waitForTimeout,
                  double timeout_s) {
    std::lock_guard<std::mutex> lock(serialMutex);
    flushInput(serial);
    std::vector<uint8> command(txString.begin(), txString.end());
    command.push_back(terminationCharacter);
    serial.tx(command);
    if (!waitForTimeout) return {};

    const Clock::time_point start = Clock::now();
    std::string reply;
    // The clock is tested before each read, so a line feed counts when its read began in time.
    while (secondsSince(start) <= timeout_s) {
        const std::vector<uint8> data = rxOne(serial);
        if (data.empty()) continue;
        if (data[0] == terminationCharacter) return reply;
        reply.push_back(static_cast<char>(data[0]));
    }
    // A reply that comes just after its time-out would be read as the next one's.
    settleInput(serial);
    return {};
}

bool readVersionWord(const std::string& word, int& major, int& minor) {
    if (word.size() < 2 || word[0] != 'V') return false;
    const char* text = word.c_str() + 1;
    if (!readDecimal(text, major) || *text != '.') return false;
    ++text;
    return readDecimal(text, minor);
}

void setBinaryFormat(const std::string& idnString) {
    const std::vector<std::string> words = JUX::util::string::explode(idnString, ' ');
    int format = 1;
    for (std::size_t i = 1; i < words.size(); ++i) {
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
        wakeUp(*port);
        const std::string reply = query(*port, "*IDN?", true, c_idnTimeout_s);
        if (reply.find("ZAV") != std::string::npos) {
            setBinaryFormat(reply);
            if (idnString != nullptr) *idnString = reply;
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
        if (secondsSince(start) > timeout_s) return nullptr;
        std::this_thread::sleep_for(c_reconnectPause);
    }
}
