#include "acquisition.h"

#include "channelTime.h"
#include "sampleAllowance.h"

#include "bootloader.h"
#include "deviceLink.h"
#include "deviceState.h"
#include "line.h"
#include "recorder.h"
#include "sampleBlocks.h"
#include "sampleStream.h"
#include "session.h"
#include "valueText.h"

#include <JUX/serial.h>
#include <JUX/util.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace acquisition {

std::string regroupSerialNumber(const std::string& word) {
    std::string text = word.substr(std::min<size_t>(2, word.size()));
    for (size_t position = 4; position < text.size(); position += 5) {
        text.insert(position, 1, ' ');
    }
    return text;
}

bool isFirmwareSupported(const std::string& versionWord) {
    int major = 0;
    int minor = 0;
    return readVersionWord(versionWord, major, minor) && major >= 2;
}

double replyToDouble(const std::string& reply) {
    const char* begin = reply.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    // std::stod throws for both of these; the round must go on with NaN instead.
    if (end == begin || errno == ERANGE) return std::numeric_limits<double>::quiet_NaN();
    return value;
}

std::string sensorTemperatureText(const std::string& reply) {
    if (reply.empty() || reply.find_first_not_of("-0123456789") != std::string::npos) {
        return "--";
    }
    return reply + " °C";
}

bool isDeviceErrorReply(const std::string& reply) {
    return reply == "Internal Error." || reply == "ADC Error.";
}

} // namespace acquisition

namespace {

using namespace acquisition;
using t_clock = std::chrono::steady_clock;

constexpr size_t c_samplesForNoPause = 100;
constexpr double c_replyTimeout_s = 5.0;
// The short wait is the single-precision 0.02 widened, as the device link documents it.
constexpr double c_ignoredReplyTimeout_s = static_cast<double>(0.02f);
constexpr auto c_informationInterval = std::chrono::milliseconds(500);
constexpr auto c_cyclePause = std::chrono::milliseconds(10);

// The eight texts of the last information round, published in every cycle.
struct t_informationTexts {
    std::string uptime;
    std::string accuVoltage;
    std::string accuCurrent;
    std::string accuTemperature;
    std::string accuChargePercent;
    std::string accuStateMachine;
    std::string sensorTemperature;
    std::string currentChannel;
};

// What the cycle asks of the thread when it stops.
enum class e_cycleEnd { ended, identifyAgain, newSession };

JUX::Serial& port() {
    return *serial.load();
}

// The thread is the only writer of `serial` while it runs; deletions happen under the lock so
// no exchange of another thread can be half way through on the port.
void deletePort() {
    std::lock_guard<std::mutex> lock(serialMutex);
    delete serial.exchange(nullptr);
}

std::vector<std::string> askIdentification(std::string& idnString) {
    idnString = query(port(), "*IDN?", true, c_replyTimeout_s);
    std::vector<std::string> parts = JUX::util::string::explode(idnString, ' ');
    if (parts.size() != 7) {
        idnString = query(port(), "*IDN?", true, c_replyTimeout_s);
        parts = JUX::util::string::explode(idnString, ' ');
    }
    return parts;
}

// Whenever the connection ends, the device information shows no device any more.
void clearDeviceInformation() {
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    clearDeviceStrings();
}

void refuseIdentification() {
    deletePort();
    clearDeviceInformation();
    showIDNError = true;
}

void refuseFirmware(const std::string& versionWord) {
    deletePort();
    {
        // The popup reads it while the settings window holds this lock.
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        incompatibleFirmwareVersion = versionWord;
        clearDeviceStrings();
    }
    showIncompatibleFirmware = true;
}

void publishIdentity(const std::vector<std::string>& idnStringParts, const std::string& powerMode,
                     const std::string& osr, const std::string& minimumChannel) {
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    device_model = idnStringParts[0];
    device_softwareVersion = idnStringParts[2];
    device_hardwareVersion = idnStringParts[4];
    device_serialNumber = regroupSerialNumber(idnStringParts[6]);
    deviceSetting_powerMode = powerMode;
    deviceSetting_osr = osr;
    deviceSetting_minimumChannel = minimumChannel;
    settingsReadoutRequired = true;
}

void loseConnection() {
    deletePort();
    clearDeviceInformation();
    showConnectionLost = true;
}

// Identifies the device in `serial` and publishes its identity and settings. False when the
// thread has to end: a lost port or a refused device (whose port is then deleted).
bool identifyDevice() {
    // A port lost during a firmware update is a lost connection, not a device that answered
    // wrongly (which asking it would report only after two full time-outs).
    if (!port().is_valid()) {
        loseConnection();
        return false;
    }
    line.wake(port());

    std::string idnString;
    const std::vector<std::string> idnStringParts = askIdentification(idnString);
    setBinaryFormat(idnString);
    if (idnStringParts.size() != 7) {
        refuseIdentification();
        return false;
    }
    if (!isFirmwareSupported(idnStringParts[2])) {
        refuseFirmware(idnStringParts[2]);
        return false;
    }
    // From now on its identification marks the line's step after a given-up exchange.
    line.identified(port(), idnString);

    const std::string powerMode = query(port(), ":SETT:GPWR", true, c_replyTimeout_s);
    const std::string osr = query(port(), ":SETT:GOSR", true, c_replyTimeout_s);
    const std::string minimumChannel = query(port(), ":CHAN:MGET", true, c_replyTimeout_s);
    publishIdentity(idnStringParts, powerMode, osr, minimumChannel);
    return true;
}

// A stop request (Disconnect, program end) cuts the cycle short: the GUI thread waits for
// this thread, and a silent device would otherwise hold it up for the rest of the round.
bool stopAsked() {
    return stopUpdaterThread.load();
}

// A session of the identified device begins with the device's buffer cleared; its samples
// count from the clearing, not from the device's late reply.
void beginSession(t_clock::time_point& sessionStart) {
    startSession();
    blocksLostUncounted = 0;
    deviceClaimedImpossibleGaps = false;
    sessionStart = t_clock::now();
    const t_textReply erased = line.exchange(port(), ":BUFF:ERAS", true, c_ignoredReplyTimeout_s);
    // The clearing went out then, after whatever the line still had to wait for.
    if (erased.sent) sessionStart = erased.sentAt;
}

// Identifies the device in `serial` and starts a session, whose time counts from
// `sessionStart`. False when the thread has to end.
bool identifyAndStartSession(t_clock::time_point& sessionStart) {
    if (serial.load() == nullptr) {
        // The device did not come back after an update, whose report says so. Disconnect
        // empties the strings itself once it has joined this thread.
        if (!stopAsked()) clearDeviceInformation();
        return false;
    }
    if (!identifyDevice()) return false;
    beginSession(sessionStart);
    return true;
}

// Exchanging the flag before copying the value means the newest value is the one sent.
bool takeSettingRequest(std::atomic<bool>& flag, const std::string& setting, const char* command,
                        t_clock::time_point& sent, std::string& value) {
    if (!flag.exchange(false)) return false;
    std::string requested;
    {
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        requested = setting;
    }
    const t_textReply reply =
        line.exchange(port(), command + requested, true, c_ignoredReplyTimeout_s);
    if (!reply.sent) {
        // The line still owed a reply: the request waits for the next cycle.
        flag = true;
        return false;
    }
    value = requested;
    sent = reply.sentAt;
    return true;
}

// The information round runs one query per cycle, so that slow replies never hold the block
// reads back for a whole round.
struct t_informationRound {
    t_informationTexts shown; // of the last whole round, published in every cycle
    t_informationTexts next;  // the round under way
    size_t step = 0;          // its next query; c_roundQueries: no round under way
    t_clock::time_point lastQueryTime{};
    t_clock::time_point lastStep{}; // the round last had its turn
};

// A device that never lets the blocks catch up still has its information asked this often.
constexpr auto c_informationOverdue = std::chrono::seconds(1);

constexpr size_t c_roundQueries = 8;

// One query of the round. A reply that could not even be asked for (a reply of an earlier
// exchange is still owed) ends the round: its texts would not all be the device's.
bool ask(const char* command, std::string& reply) {
    // On a lost port every query would wait out its whole time-out; its reply would be empty all
    // the same.
    reply.clear();
    if (!port().is_valid() || stopAsked()) return true;
    const t_textReply answer = line.exchange(port(), command, true, c_replyTimeout_s);
    reply = answer.text;
    return answer.sent;
}

void takeInformationReply(size_t step, const std::string& reply, t_informationTexts& texts) {
    switch (step) {
    case 0:
        texts.accuVoltage = formatValue(replyToDouble(reply), "V");
        break;
    case 1:
        texts.accuCurrent = formatValue(replyToDouble(reply), "A");
        break;
    case 2:
        texts.accuTemperature = reply + " °C";
        break;
    case 3:
        texts.accuChargePercent = reply + " %";
        break;
    case 4:
        texts.accuStateMachine = reply;
        break;
    case 5:
        if (isDeviceErrorReply(reply)) deviceAdcError = true;
        texts.sensorTemperature = sensorTemperatureText(reply);
        break;
    case 6:
        texts.uptime = reply;
        break;
    default:
        texts.currentChannel = reply;
        break;
    }
}

const char* const c_informationCommands[c_roundQueries] = {":ACCU:VOLT", ":ACCU:CURR", ":ACCU:TEMP",
                                                           ":ACCU:CHAP", ":ACCU:STAT", ":MEAS:TEMP",
                                                           ":READ:TIME", ":CHAN:GCUR"};

bool informationOverdue(const t_informationRound& round) {
    return t_clock::now() - round.lastStep >= c_informationOverdue;
}

void runInformationStep(t_informationRound& round) {
    const t_clock::time_point now = t_clock::now();
    round.lastStep = now;
    if (round.step >= c_roundQueries) {
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - round.lastQueryTime) <
            c_informationInterval)
            return;
        round.lastQueryTime = now;
        round.next = t_informationTexts{};
        round.step = 0;
    }
    std::string reply;
    if (!ask(c_informationCommands[round.step], reply)) {
        round.step = c_roundQueries;
        return;
    }
    takeInformationReply(round.step, reply, round.next);
    // A round cut short by a stop request holds empty replies, not the device's.
    if (++round.step == c_roundQueries && !stopAsked()) round.shown = round.next;
}

// Channel 0 is the current, 1 to 3 the voltages, as in the recorder.
SampleStream& streamOf(uint32 number) {
    return number == 0 ? stream_current : stream_voltage[number - 1];
}

// A channel's samples go to its stream and, while one runs, to the recording.
class StreamSink : public TimeSink {
public:
    explicit StreamSink(uint32 number) : m_number(number) {}
    void segment(double rate, double time) override {
        streamOf(m_number).markRateFrom(rate, static_cast<uint32>(historyMinutes.load()), time);
    }
    void append(const std::vector<float>& values) override {
        double firstTime = 0;
        double rate = 0;
        // A recording starts before this block reaches the stream or after it was fed.
        std::lock_guard<std::mutex> gate(recorder.blockGate());
        streamOf(m_number).append(values, firstTime, rate);
        recorder.feed(m_number, values, firstTime, rate);
    }

private:
    uint32 m_number;
};

struct t_channel {
    explicit t_channel(uint32 number) : sink(number) {}
    ChannelTime time;
    SampleAllowance allowance;
    StreamSink sink;
    bool blockOwed = false; // a block was given up; the line tells later what became of it
};

// The power mode and oversampling ratio the device runs with, as the thread last set or read
// them; the setting strings may already hold a request not yet sent.
struct t_deviceSettings {
    std::string powerMode;
    std::string osr;
};

t_deviceSettings settingsShown() {
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    return {deviceSetting_powerMode, deviceSetting_osr};
}

// What the cycles keep from one to the next within a session.
struct t_acquisition {
    SessionClock clock;
    std::array<t_channel, 4> channels{t_channel(0), t_channel(1), t_channel(2), t_channel(3)};
    t_deviceSettings settings;
    t_informationRound information;
};

// A channel read again while its block came back full, at most this many times a cycle, so
// that setting requests and the information still get their turn.
constexpr int c_readsPerCycleMax = 8;

// The device's buffer was cleared just after `sessionStart`: the samples count from there, at
// the streams' rate.
void startChannels(t_acquisition& acquisition, t_clock::time_point sessionStart) {
    static const std::vector<float> c_noSamples;
    acquisition.clock.start(sessionStart);
    for (uint32 number = 0; number < acquisition.channels.size(); ++number) {
        t_channel& channel = acquisition.channels[number];
        // An empty append only reports the stream's rate.
        double firstTime = 0;
        double rate = 0;
        streamOf(number).append(c_noSamples, firstTime, rate);
        channel.time.clock = &acquisition.clock;
        channel.time.start(rate);
        channel.allowance.start(sessionStart);
        channel.blockOwed = false;
    }
    acquisition.settings = settingsShown();
    acquisition.information.step = c_roundQueries;
    acquisition.information.lastQueryTime = t_clock::now();
    acquisition.information.lastStep = acquisition.information.lastQueryTime;
}

// A block is bounded by the rate of the settings in force, or the channel's own while the
// device may still hold samples taken at it.
double boundingRate(const t_channel& channel, const t_deviceSettings& settings) {
    return std::max(allowanceRate(settings.osr, settings.powerMode, channel.time.rate()),
                    channel.time.rate());
}

// A thread kept off the CPU while it sent a command cannot tell when the command went out:
// a block whose sending took longer dates nothing by the host's clock.
constexpr auto c_promptSend = std::chrono::milliseconds(5);

// The block emptied the device, and its command's time says when: the host's clock may place
// samples by it.
bool datesTheDevice(const t_blockReply& reply) {
    return !reply.full && reply.sentBy - reply.sent <= c_promptSend;
}

// What a block exchange gave, into the channel's time. Its samples were taken before its
// command reached the device; the device held no more then unless the block was full.
void takeReply(t_acquisition& acquisition, t_channel& channel, const t_blockReply& reply) {
    const double sent = acquisition.clock.seconds(reply.sent);
    const bool emptied = datesTheDevice(reply);
    if (reply.late) channel.blockOwed = false;
    switch (reply.end) {
    case e_blockEnd::samples:
        if (reply.gapsCut > 0) deviceClaimedImpossibleGaps = true;
        channel.allowance.take(reply.samples.size());
        channel.time.addBlock(reply.samples, sent, emptied, channel.sink);
        break;
    case e_blockEnd::refused:
        channel.allowance.take(reply.refusedSamples);
        channel.time.addMissing(reply.refusedSamples, sent, emptied, channel.sink);
        break;
    case e_blockEnd::lost:
        ++blocksLostUncounted;
        channel.allowance.take(reply.refusedSamples);
        channel.time.lostUnknown(reply.refusedSamples, channel.sink);
        break;
    case e_blockEnd::owed:
        channel.blockOwed = true;
        break;
    case e_blockEnd::nothing:
    case e_blockEnd::deviceError:
        break;
    }
}

// One exchange for the channel's block, after a block of it that came late; whether the block
// came back full, so that the device holds more.
bool readChannel(t_acquisition& acquisition, uint32 number, size_t& samples) {
    t_channel& channel = acquisition.channels[number];
    t_blockReply reply;
    if (line.takeLateBlock(number, reply)) takeReply(acquisition, channel, reply);
    const uint64 samplesMax =
        channel.allowance.refill(t_clock::now(), boundingRate(channel, acquisition.settings));
    reply = line.readBlock(port(), number, samplesMax);
    takeReply(acquisition, channel, reply);
    samples += reply.samples.size();
    const bool taken = reply.end == e_blockEnd::samples || reply.end == e_blockEnd::refused;
    return taken && reply.full;
}

// What the block reads of a cycle brought.
struct t_blocksRead {
    size_t samples = 0;
    bool caughtUp = false; // no channel's last block came back full
};

// A block of each channel into the streams and the recorder, and in further passes another of
// each channel whose block came back full, so that no channel waits for another to empty the
// device.
t_blocksRead readBlocks(t_acquisition& acquisition) {
    t_blocksRead read;
    std::array<bool, 4> more{true, true, true, true};
    for (int pass = 0; pass < c_readsPerCycleMax; ++pass) {
        bool any = false;
        for (uint32 number = 0; number < acquisition.channels.size(); ++number) {
            if (!more[number] || stopAsked()) continue;
            more[number] = readChannel(acquisition, number, read.samples);
            any = any || more[number];
        }
        if (!any) {
            read.caughtUp = true;
            break;
        }
    }
    return read;
}

// Nothing is held back any more: the acquisition of this session ends, or the device restarts.
// A channel whose samples wait for their place is read until a block empties the device, which
// tells it; a block still owed then is lost.
void releaseChannels(t_acquisition& acquisition) {
    for (uint32 number = 0; number < acquisition.channels.size(); ++number) {
        if (serial.load() == nullptr || !port().is_valid()) break;
        t_channel& channel = acquisition.channels[number];
        for (int read = 0; read < c_readsPerCycleMax && channel.time.placing(); ++read) {
            size_t samples = 0;
            readChannel(acquisition, number, samples);
        }
    }
    for (uint32 number = 0; number < acquisition.channels.size(); ++number) {
        t_channel& channel = acquisition.channels[number];
        t_blockReply reply;
        if (line.takeLateBlock(number, reply)) takeReply(acquisition, channel, reply);
        if (channel.blockOwed) {
            ++blocksLostUncounted;
            channel.blockOwed = false;
        }
        channel.time.release(channel.sink);
    }
}

// A change of rate starts a segment where the device changed, in each channel.
void changeRate(t_acquisition& acquisition, t_clock::time_point sent) {
    const t_deviceSettings& settings = acquisition.settings;
    const double rate = nominalSampleRate(settings.osr, settings.powerMode);
    for (t_channel& channel : acquisition.channels)
        channel.time.changeRate(rate, acquisition.clock.seconds(sent), channel.sink);
}

void takeSettingRequests(t_acquisition& acquisition) {
    t_clock::time_point sent;
    t_deviceSettings& settings = acquisition.settings;
    if (takeSettingRequest(deviceSetting_powerModeUpdateRequested, deviceSetting_powerMode,
                           ":SETT:SPWR ", sent, settings.powerMode)) {
        changeRate(acquisition, sent);
    }
    if (takeSettingRequest(deviceSetting_osrUpdateRequested, deviceSetting_osr, ":SETT:SOSR ", sent,
                           settings.osr)) {
        changeRate(acquisition, sent);
    }
    std::string minimumChannel;
    takeSettingRequest(deviceSetting_minimumChannelUpdateRequested, deviceSetting_minimumChannel,
                       ":CHAN:MSET ", sent, minimumChannel);
}

void publishInformation(const t_informationTexts& texts) {
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    device_uptime = texts.uptime;
    device_accuVoltage = texts.accuVoltage;
    device_accuCurrent = texts.accuCurrent;
    device_accuTemperature = texts.accuTemperature;
    device_accuChargePercent = texts.accuChargePercent;
    device_accuStateMachine = texts.accuStateMachine;
    device_sensorTemperature = texts.sensorTemperature;
    device_currentChannel = texts.currentChannel;
}

// Model and serial number: what tells one device from another.
struct t_deviceName {
    std::string model;
    std::string serialNumber;
    bool operator==(const t_deviceName&) const = default;
};

t_deviceName deviceNameShown() {
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    return {device_model, device_serialNumber};
}

// Another device answers after a reset: as at Connect, a recording of the first one ends
// (the user interface stops and reports it) and a session of its own begins.
void beginSessionOfOtherDevice(t_clock::time_point& sessionStart) {
    sessionPending = true;
    recorder.endFeeds();
    beginSession(sessionStart);
}

enum class e_resetEnd { ended, sameDevice, otherDevice };

// Whatever answers after the reset is identified and its settings read, as at Connect: a
// device may ignore the reset, and another one may have been plugged in meanwhile. The same
// device's session goes on under a new rate segment. Ended when the thread has to end: nothing
// came back, a stop was asked meanwhile, or the device is refused.
e_resetEnd resetDevice(t_clock::time_point& sessionStart) {
    const t_deviceName before = deviceNameShown();
    query(port(), "*RST", false, 0);
    deletePort();
    JUX::Serial* reconnected = reconnect(0.5, 15);
    if (reconnected == nullptr) {
        // After a stop request Disconnect empties the strings and needs no report.
        if (!stopAsked()) {
            clearDeviceInformation();
            showResetError = true;
        }
        deviceResetRequested = false;
        return e_resetEnd::ended;
    }
    serial.store(reconnected);
    e_resetEnd end = e_resetEnd::ended;
    if (identifyDevice()) {
        end = deviceNameShown() == before ? e_resetEnd::sameDevice : e_resetEnd::otherDevice;
        if (end == e_resetEnd::otherDevice) beginSessionOfOtherDevice(sessionStart);
    }
    deviceResetRequested = false;
    return end;
}

void updateFirmware() {
    const std::string statusMessage = bootloader();
    {
        // The popup reads it while the settings window holds this lock.
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        firmwareUpdateStatusMessage = statusMessage;
    }
    firmwareUpdateRequested = false;
    showFirmwareUpdateFinishedPopup = true;
}

// The device came back after a reset: the samples go on in the same session, after a loss of
// unknown size, at the rate of the settings it reported.
void restartChannels(t_acquisition& acquisition) {
    acquisition.settings = settingsShown();
    const double rate = nominalSampleRate(acquisition.settings.osr, acquisition.settings.powerMode);
    for (t_channel& channel : acquisition.channels)
        channel.time.restarted(rate, channel.sink);
}

e_cycleEnd runCyclesOf(t_acquisition& acquisition, t_clock::time_point& sessionStart) {
    startChannels(acquisition, sessionStart);
    while (serial.load() != nullptr && !stopUpdaterThread) {
        if (!port().is_valid()) {
            loseConnection();
            return e_cycleEnd::ended;
        }
        takeSettingRequests(acquisition);
        const t_blocksRead read = readBlocks(acquisition);
        // Only once the device holds no more than a block of any channel, unless the
        // information has waited too long: its queries never keep the blocks waiting.
        if (read.caughtUp || informationOverdue(acquisition.information))
            runInformationStep(acquisition.information);
        publishInformation(acquisition.information.shown);

        if (deviceResetRequested) {
            releaseChannels(acquisition);
            const e_resetEnd end = resetDevice(sessionStart);
            if (end == e_resetEnd::ended) return e_cycleEnd::ended;
            if (end == e_resetEnd::otherDevice) return e_cycleEnd::newSession;
            restartChannels(acquisition);
        }
        if (firmwareUpdateRequested) {
            releaseChannels(acquisition);
            updateFirmware();
            return e_cycleEnd::identifyAgain;
        }
        if (read.samples < c_samplesForNoPause) std::this_thread::sleep_for(c_cyclePause);
    }
    return e_cycleEnd::ended;
}

e_cycleEnd runCycles(t_clock::time_point& sessionStart) {
    t_acquisition acquisition;
    const e_cycleEnd end = runCyclesOf(acquisition, sessionStart);
    releaseChannels(acquisition);
    return end;
}

} // namespace

void dataUpdater() {
    raiseThreadPriority();
    t_clock::time_point sessionStart;
    bool sessionBegun = identifyAndStartSession(sessionStart);
    while (sessionBegun) {
        switch (runCycles(sessionStart)) {
        case e_cycleEnd::ended:
            return;
        case e_cycleEnd::identifyAgain:
            sessionBegun = identifyAndStartSession(sessionStart);
            break;
        case e_cycleEnd::newSession:
            // Begun already: the cycles start afresh, as after Connect.
            break;
        }
    }
}
