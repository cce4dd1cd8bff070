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
t_lineSync lineSync;

namespace {

constexpr uint32 c_flushRoundsMax = 100;
constexpr uint32 c_timeout_ms = 100;
constexpr double c_idnTimeout_s = 0.5;
constexpr auto c_wakeUpPause = std::chrono::milliseconds(50);
constexpr auto c_reconnectPause = std::chrono::milliseconds(250);
// A device that keeps sending cannot hold up the next exchange longer than this.
constexpr double c_settleMax_s = 1.0;
// How long resynchronising waits for the next byte: a device busy for a few seconds loses
// nothing it sends.
constexpr double c_syncTimeout_s = 5.0;
// More than a late block, its stray text and many resynchronising replies; a device that sends
// more before the reply is out of step for good.
constexpr size_t c_syncBytesMax = 65536;
const char* const c_syncCommand = "*IDN?";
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

namespace {

void sendLine(JUX::Serial& serial, const std::string& text) {
    std::vector<uint8> line(text.begin(), text.end());
    line.push_back(terminationCharacter);
    serial.tx(line);
}

// `line` and its line feed stand in `bytes` at `start`, which begins the bytes or follows a
// line feed (the last byte of every block and line).
bool lineAt(const std::vector<uint8>& bytes, size_t start, const std::string& line) {
    if (start + line.size() + 1 > bytes.size()) return false;
    if (start > 0 && bytes[start - 1] != terminationCharacter) return false;
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(start);
    return bytes[start + line.size()] == terminationCharacter &&
           std::equal(line.begin(), line.end(), first);
}

// Where the lines equal to `line` in `bytes` are: the first, and how many there are; whether
// one ends the bytes.
struct t_linesFound {
    size_t first;
    uint32 count = 0;
    bool last = false;
};

t_linesFound findLines(const std::vector<uint8>& bytes, const std::string& line) {
    t_linesFound found{bytes.size()};
    size_t end = 0;
    for (size_t start = 0; start < bytes.size();) {
        if (!lineAt(bytes, start, line)) {
            ++start;
            continue;
        }
        if (found.count++ == 0) found.first = start;
        start += line.size() + 1;
        end = start;
    }
    found.last = found.count > 0 && end == bytes.size();
    return found;
}

} // namespace

void setSyncReply(const std::string& idnReply) {
    std::lock_guard<std::mutex> lock(serialMutex);
    lineSync = t_lineSync{idnReply, true, 0};
}

bool resynchronise(JUX::Serial& serial, std::vector<uint8>* before) {
    if (lineSync.reply.empty()) {
        settleInput(serial, before);
        lineSync.inStep = true;
        return true;
    }
    lineSync.inStep = false;
    std::vector<uint8> received;
    flushInput(serial, &received);
    sendLine(serial, c_syncCommand);
    ++lineSync.unanswered;
    Clock::time_point lastByte = Clock::now();
    while (received.size() <= c_syncBytesMax && !stopUpdaterThread.load()) {
        const uint32 unread = serial.get_numberOfUnread();
        const std::vector<uint8> data = serial.rx(std::max<uint32>(unread, 1));
        if (!data.empty()) {
            received.insert(received.end(), data.begin(), data.end());
            lastByte = Clock::now();
        }
        const t_linesFound found = findLines(received, lineSync.reply);
        // Every reply asked for has come, or the line went quiet after one: a device that
        // dropped a command would otherwise keep the line out of step for good.
        if (found.last && (found.count >= lineSync.unanswered || data.empty())) {
            lineSync.inStep = true;
            lineSync.unanswered = 0;
            break;
        }
        if (data.empty() && (!serial.is_valid() || secondsSince(lastByte) > c_syncTimeout_s)) break;
    }
    if (lineSync.inStep) received.resize(findLines(received, lineSync.reply).first);
    keep(received, before);
    return lineSync.inStep;
}

bool ensureInStep(JUX::Serial& serial, std::vector<uint8>* before) {
    if (lineSync.inStep) return true;
    return resynchronise(serial, before);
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
    while (received.size() < numberOfBytes) {
        // Past the budget only what is already waiting is taken: what came while this thread
        // was kept off the CPU came in time.
        if (secondsSince(start) > budget_s && serial.get_numberOfUnread() == 0) break;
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
    ensureInStep(serial);
    flushInput(serial);
    sendLine(serial, txString);
    if (!waitForTimeout) return {};

    const Clock::time_point start = Clock::now();
    std::string reply;
    for (;;) {
        // The clock is tested before each read, so a line feed counts when its read began in
        // time; past the time-out, bytes that came while this thread was kept off the CPU are
        // still taken.
        const double elapsed = secondsSince(start);
        if (elapsed > timeout_s && serial.get_numberOfUnread() == 0) break;
        // A device that keeps sending without a line feed cannot hold the exchange for ever.
        if (elapsed > timeout_s + c_settleMax_s) break;
        const std::vector<uint8> data = rxOne(serial);
        if (data.empty()) continue;
        if (data[0] == terminationCharacter) return reply;
        reply.push_back(static_cast<char>(data[0]));
    }
    // A reply that comes after its time-out would be read as the next one's.
    resynchronise(serial);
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
    // A new port: nothing of an earlier device's exchanges can come on it.
    setSyncReply(std::string());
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
