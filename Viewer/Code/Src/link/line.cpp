#include "line.h"

#include "deviceLink.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>

Line line;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32 c_flushRoundsMax = 100;
// A device that keeps sending cannot hold up the next exchange longer than this.
constexpr double c_settleMax_s = 1.0;
// How long bringing the line in step waits for the next byte: a device busy for a few seconds
// loses nothing it sends. A device that has sent its identification and then stays quiet this
// long has dropped whatever else it owed.
constexpr double c_syncTimeout_s = 5.0;
// More than a late block, its stray text and many identification replies.
constexpr size_t c_receivedMax = 65536;
const char* const c_syncCommand = "*IDN?";
// After a stop request the line waits only this long for the next byte: enough for a reply the
// device paused in, not for one it has not begun.
constexpr double c_stopQuiet_s = 1.0;
// The rest of a device's error text in place of a block's count.
constexpr double c_errorTextTimeout_s = 0.1;
constexpr auto c_wakeUpPause = std::chrono::milliseconds(50);
// A lost port returns from every read at once; this keeps the time-out loops from spinning.
constexpr auto c_lostPortPause = std::chrono::milliseconds(10);

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One byte, or nothing within the port's read time-out.
std::vector<uint8> rxOne(JUX::Serial& serial) {
    std::vector<uint8> data = serial.rx(1);
    if (data.empty() && !serial.is_valid()) std::this_thread::sleep_for(c_lostPortPause);
    return data;
}

// `line` and its line feed stand in `bytes` at `start`. Not only after a line feed: a reply
// the device cut short may end just before it.
bool lineAt(const std::vector<uint8>& bytes, size_t start, const std::string& line) {
    if (start + line.size() + 1 > bytes.size()) return false;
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

// A device sends a block without a pause: a body that stops for this long is given up at once
// rather than at the end of its budget. If the rest still comes, it comes before the
// identification that brings the line back in step, and the block is kept whole all the same.
constexpr double c_bodyQuiet_s = 0.1;

// Up to numberOfBytes within rxExactly's budget, but no longer than c_bodyQuiet_s without a byte.
std::vector<uint8> rxUntilQuiet(JUX::Serial& serial, uint32 numberOfBytes) {
    const double budget_s = numberOfBytes * 10.0 / 921600.0 + 0.3;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastByte = start;
    std::vector<uint8> received;
    received.reserve(numberOfBytes);
    while (received.size() < numberOfBytes) {
        const std::vector<uint8> more =
            serial.rx(numberOfBytes - static_cast<uint32>(received.size()));
        if (!more.empty()) {
            received.insert(received.end(), more.begin(), more.end());
            lastByte = Clock::now();
            continue;
        }
        if (!serial.is_valid()) std::this_thread::sleep_for(c_lostPortPause);
        // What came while this thread was kept off the CPU came in time.
        if (serial.get_numberOfUnread() > 0) continue;
        if (secondsSince(lastByte) > c_bodyQuiet_s || secondsSince(start) > budget_s) break;
    }
    return received;
}

BlockKind kindOf(uint32 channel) {
    return channel == 0 ? BlockKind::current : BlockKind::voltage;
}

std::string blockCommand(uint32 channel) {
    if (channel == 0) return ":READ:CURB";
    return ":READ:VOLB " + std::to_string(channel - 1);
}

std::vector<uint8> joined(std::vector<uint8> first, const std::vector<uint8>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The port below the line

void flushInput(JUX::Serial& serial, std::vector<uint8>* dropped) {
    for (uint32 round = 0; round < c_flushRoundsMax; ++round) {
        const uint32 unread = serial.get_numberOfUnread();
        if (unread == 0) return;
        const std::vector<uint8> bytes = serial.rx(unread);
        if (dropped != nullptr) dropped->insert(dropped->end(), bytes.begin(), bytes.end());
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

// ---------------------------------------------------------------------------------------------
// The line's state

void Line::adopt(JUX::Serial& port) {
    m_port = &port;
    m_syncReply.clear();
    m_inStep = true;
    m_owed = e_owed::none;
    m_received.clear();
    m_syncOwed = 0;
    m_lateReady.fill(false);
}

// A port the line has not seen is a new one: nothing can be owed on it.
void Line::stateFor(JUX::Serial& port) {
    if (&port != m_port) adopt(port);
}

void Line::identified(JUX::Serial& port, const std::string& idnReply) {
    std::lock_guard<std::mutex> lock(serialMutex);
    stateFor(port);
    m_syncReply = idnReply;
}

bool Line::leaveForUpdater(JUX::Serial& port) {
    stateFor(port);
    if (!bringInStep(port)) return false;
    // The updater answers no identification.
    m_syncReply.clear();
    return true;
}

bool Line::inStep() {
    std::lock_guard<std::mutex> lock(serialMutex);
    return m_inStep;
}

bool Line::takeLateBlock(uint32 channel, t_blockReply& reply) {
    std::lock_guard<std::mutex> lock(serialMutex);
    return takeLate(channel, reply);
}

bool Line::takeLate(uint32 channel, t_blockReply& reply) {
    if (channel >= c_blockChannels || !m_lateReady[channel]) return false;
    reply = std::move(m_late[channel]);
    m_lateReady[channel] = false;
    return true;
}

void Line::sendLine(JUX::Serial& port, const std::string& text) {
    std::vector<uint8> bytes(text.begin(), text.end());
    bytes.push_back(terminationCharacter);
    port.tx(bytes);
}

void Line::keepReceived(const uint8* bytes, size_t count) {
    m_received.insert(m_received.end(), bytes, bytes + count);
    // Beyond the bound the oldest bytes go: they can no longer be a block that ends before
    // the identification.
    if (m_received.size() > c_receivedMax)
        m_received.erase(m_received.begin(),
                         m_received.end() - static_cast<std::ptrdiff_t>(c_receivedMax));
}

// ---------------------------------------------------------------------------------------------
// Giving up and coming back in step

void Line::giveUp(JUX::Serial& port, e_owed owed, uint32 channel, std::vector<uint8> received) {
    m_inStep = false;
    m_owed = owed;
    m_owedChannel = channel;
    m_received.clear();
    keepReceived(received.data(), received.size());
    bringInStep(port);
}

bool Line::bringInStep(JUX::Serial& port) {
    if (m_inStep) return true;
    if (m_syncReply.empty()) return drain(port);
    std::vector<uint8> waiting;
    flushInput(port, &waiting);
    keepReceived(waiting.data(), waiting.size());
    sendLine(port, c_syncCommand);
    ++m_syncOwed;
    return readUntilInStep(port);
}

// Reads until every identification asked for has come and ends the input, or one has and the
// line stayed quiet after it for the whole wait (the device dropped a command). What came
// before the first of them is the given-up exchange's reply.
bool Line::readUntilInStep(JUX::Serial& port) {
    Clock::time_point lastByte = Clock::now();
    size_t read = 0;
    for (;;) {
        const uint32 unread = port.get_numberOfUnread();
        const std::vector<uint8> data = port.rx(std::max<uint32>(unread, 1));
        if (!data.empty()) {
            keepReceived(data.data(), data.size());
            lastByte = Clock::now();
            read += data.size();
        }
        const double quiet = secondsSince(lastByte);
        const t_linesFound found = findLines(m_received, m_syncReply);
        if (found.last && (found.count >= m_syncOwed || quiet >= c_syncTimeout_s)) {
            m_received.resize(found.first);
            settleOwed(std::move(m_received));
            m_received.clear();
            m_syncOwed = 0;
            m_inStep = true;
            return true;
        }
        // A device that keeps sending something else cannot hold the line for ever; a stop
        // request waits only for a reply still under way.
        if (read > c_receivedMax) return false;
        if (stopUpdaterThread.load() && quiet > c_stopQuiet_s) return false;
        if (!data.empty()) continue;
        if (!port.is_valid()) {
            std::this_thread::sleep_for(c_lostPortPause);
            return false;
        }
        if (quiet > c_syncTimeout_s) return false;
    }
}

// Without an identification to wait for: the input is read until a whole read time-out passes
// without a byte (at most about a second).
bool Line::drain(JUX::Serial& port) {
    const Clock::time_point start = Clock::now();
    std::vector<uint8> bytes = std::move(m_received);
    flushInput(port, &bytes);
    for (;;) {
        const std::vector<uint8> byte = port.rx(1);
        if (byte.empty() || secondsSince(start) >= c_settleMax_s) break;
        bytes.push_back(byte[0]);
        flushInput(port, &bytes);
    }
    settleOwed(std::move(bytes));
    m_received.clear();
    m_inStep = true;
    return true;
}

// The given-up exchange's reply, as far as it came: a block is kept for its channel.
void Line::settleOwed(std::vector<uint8> bytes) {
    if (m_owed == e_owed::block) {
        t_blockReply reply =
            lateBlockReply(kindOf(m_owedChannel), binaryFormat.load(), bytes, m_owedSamplesMax);
        if (reply.end == e_blockEnd::deviceError) deviceAdcError.store(true);
        if (reply.end == e_blockEnd::samples || reply.end == e_blockEnd::refused)
            deviceAdcError.store(false);
        reply.late = true;
        reply.sent = m_owedSent;
        reply.sentBy = m_owedSentBy;
        m_late[m_owedChannel] = std::move(reply);
        m_lateReady[m_owedChannel] = true;
    }
    m_owed = e_owed::none;
}

// ---------------------------------------------------------------------------------------------
// Text exchanges

void Line::wake(JUX::Serial& port) {
    std::lock_guard<std::mutex> lock(serialMutex);
    stateFor(port);
    if (!bringInStep(port)) return;
    port.tx(std::vector<uint8>{terminationCharacter});
    std::this_thread::sleep_for(c_wakeUpPause);
    flushInput(port);
}

std::string Line::readTextReply(JUX::Serial& port, double timeout_s, bool& answered) {
    const Clock::time_point start = Clock::now();
    std::string reply;
    answered = false;
    for (;;) {
        // The clock is tested before each read, so a line feed counts when its read began in
        // time; past the time-out, bytes that came while this thread was kept off the CPU are
        // still taken.
        const double elapsed = secondsSince(start);
        if (elapsed > timeout_s && port.get_numberOfUnread() == 0) break;
        // A device that keeps sending without a line feed cannot hold the exchange for ever.
        if (elapsed > timeout_s + c_settleMax_s) break;
        const std::vector<uint8> data = rxOne(port);
        if (data.empty()) continue;
        if (data[0] == terminationCharacter) {
            answered = true;
            return reply;
        }
        reply.push_back(static_cast<char>(data[0]));
    }
    return {};
}

t_textReply Line::exchange(JUX::Serial& port, const std::string& text, bool wait,
                           double timeout_s) {
    std::lock_guard<std::mutex> lock(serialMutex);
    stateFor(port);
    t_textReply reply;
    if (!bringInStep(port)) return reply;
    flushInput(port);
    reply.sentAt = Clock::now();
    sendLine(port, text);
    reply.sent = true;
    if (!wait) return reply;
    reply.text = readTextReply(port, timeout_s, reply.answered);
    // Its reply may still come, and would be read as the next one's.
    if (!reply.answered) giveUp(port, e_owed::text, 0, {});
    return reply;
}

// ---------------------------------------------------------------------------------------------
// Block exchanges

t_blockReply Line::readBlock(JUX::Serial& port, uint32 channel, uint64 samplesMax) {
    std::lock_guard<std::mutex> lock(serialMutex);
    stateFor(port);
    // Not sent while a reply is owed: the device took nothing out of its buffer. An earlier
    // block of this channel that came late goes first.
    if (!bringInStep(port)) return {};
    t_blockReply reply;
    if (takeLate(channel, reply)) return reply;
    flushInput(port);
    m_owedSent = Clock::now();
    sendLine(port, blockCommand(channel));
    m_owedSentBy = Clock::now();
    reply = takeBlock(port, channel, samplesMax);
    if (!reply.late) {
        reply.sent = m_owedSent;
        reply.sentBy = m_owedSentBy;
    }
    return reply;
}

t_blockReply Line::takeBlock(JUX::Serial& port, uint32 channel, uint64 samplesMax) {
    m_owedSamplesMax = samplesMax;
    std::vector<uint8> header = rxExactly(port, 2);
    if (header.size() < 2) return giveUpBlock(port, channel, std::move(header));
    if (isErrorHeader(header[0], header[1])) {
        deviceAdcError.store(true);
        bool answered = false;
        readTextReply(port, c_errorTextTimeout_s, answered);
        if (!answered) giveUp(port, e_owed::text, 0, {});
        t_blockReply reply;
        reply.end = e_blockEnd::deviceError;
        return reply;
    }
    const uint32 count = headerCount(header.data());
    // No block is that long: what follows cannot be framed.
    if (count > numberOfSamplesMax) return giveUpBlock(port, channel, std::move(header));
    deviceAdcError.store(false);
    const int format = binaryFormat.load();
    const uint32 expected = bodySize(kindOf(channel), format, count);
    std::vector<uint8> body = rxUntilQuiet(port, expected);
    if (body.size() < expected) return giveUpBlock(port, channel, joined(std::move(header), body));
    t_blockReply reply = decodeBody(kindOf(channel), format, body, count, samplesMax);
    // A block that failed its checks may not end where its count said.
    if (reply.end != e_blockEnd::samples) giveUp(port, e_owed::text, 0, {});
    return reply;
}

t_blockReply Line::giveUpBlock(JUX::Serial& port, uint32 channel, std::vector<uint8> received) {
    giveUp(port, e_owed::block, channel, std::move(received));
    t_blockReply reply;
    if (takeLate(channel, reply)) return reply;
    reply.end = e_blockEnd::owed;
    reply.sent = m_owedSent;
    reply.sentBy = m_owedSentBy;
    return reply;
}

// ---------------------------------------------------------------------------------------------
// The spec's interface

std::string query(JUX::Serial& serial, const std::string& txString, bool waitForTimeout,
                  double timeout_s) {
    return line.exchange(serial, txString, waitForTimeout, timeout_s).text;
}

namespace {

std::vector<float> samplesOf(t_blockReply reply, t_blockReply* whole) {
    std::vector<float> samples;
    if (reply.end == e_blockEnd::samples) samples = reply.samples;
    if (whole != nullptr) *whole = std::move(reply);
    return samples;
}

} // namespace

std::vector<float> readBinaryCurrent(JUX::Serial& serial, uint64 samplesMax, t_blockReply* reply) {
    return samplesOf(line.readBlock(serial, 0, samplesMax), reply);
}

std::vector<float> readBinaryVoltage(JUX::Serial& serial, uint8 channel, uint64 samplesMax,
                                     t_blockReply* reply) {
    return samplesOf(line.readBlock(serial, channel + 1u, samplesMax), reply);
}
