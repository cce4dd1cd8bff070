#include "acquisition.h"

#include "blockTiming.h"

#include "bootloader.h"
#include "deviceLink.h"
#include "deviceState.h"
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

void wakeDevice() {
    std::lock_guard<std::mutex> lock(serialMutex);
    port().tx(std::vector<uint8>{terminationCharacter});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flushInput(port());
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
    wakeDevice();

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
    setSyncReply(idnString);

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
    query(port(), ":BUFF:ERAS", true, c_ignoredReplyTimeout_s);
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
    {
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        value = setting;
    }
    sent = t_clock::now();
    query(port(), command + value, true, c_ignoredReplyTimeout_s);
    return true;
}

std::string ask(const char* command) {
    // On a lost port every query would wait out its whole time-out, holding up the port check
    // of the next cycle by up to 40 s; its reply would be empty all the same.
    if (!port().is_valid() || stopAsked()) return std::string();
    return query(port(), command, true, c_replyTimeout_s);
}

void runInformationRound(t_informationTexts& shown) {
    t_informationTexts texts;
    texts.accuVoltage = formatValue(replyToDouble(ask(":ACCU:VOLT")), "V");
    texts.accuCurrent = formatValue(replyToDouble(ask(":ACCU:CURR")), "A");
    texts.accuTemperature = ask(":ACCU:TEMP") + " °C";
    texts.accuChargePercent = ask(":ACCU:CHAP") + " %";
    texts.accuStateMachine = ask(":ACCU:STAT");
    const std::string sensorTemperature = ask(":MEAS:TEMP");
    if (isDeviceErrorReply(sensorTemperature)) deviceAdcError = true;
    texts.sensorTemperature = sensorTemperatureText(sensorTemperature);
    texts.uptime = ask(":READ:TIME");
    texts.currentChannel = ask(":CHAN:GCUR");
    // A round cut short by a stop request holds empty replies, not the device's.
    if (!stopAsked()) shown = texts;
}

// A change of rate that no block of the channel has reached yet.
struct t_rateChange {
    bool pending = false;
    double rate = 0;                 // the rate after it
    t_clock::time_point sent{};      // its command went out
    t_clock::time_point lastAsked{}; // the channel's last block before it was asked for
    bool drainedBefore = false;      // that block left nothing in the device
    // The blocks since, until one leaves nothing in the device: only then is it known when
    // the last of their samples was taken.
    std::vector<float> blocks;
};

// What the cycle keeps of one channel from block to block.
struct t_channel {
    SampleAllowance allowance;
    double rate = 0;             // of the stream's segment at its end
    t_clock::time_point asked{}; // the last block was asked for
    bool drained = true;         // that block left nothing in the device
    t_rateChange change;
    // The samples of one rate of a block split where the rate changed; kept for its capacity.
    std::vector<float> samplesAtOneRate;
    std::vector<float> missing; // the samples of a block lost on the way
    t_clock::time_point sessionStart{};
    double lastTime = 0; // of the last sample appended, in the session's seconds
    // The host's clock (from the session start) less the samples' times, as far as blocks that
    // left nothing in the device tell: their last sample was taken just before the request
    // reached the device, so the largest difference seen is the closest. Dating after a loss
    // rests on it, not on the session start alone, which a busy host may have read long before
    // the device cleared its buffer.
    double clockOffset = 0;
    bool clockOffsetKnown = false;
    // The device restarted or samples were lost in an unknown number: the next blocks tell
    // when their first sample was taken, once one shows the device held no more.
    bool dateNextBlock = false;
    std::vector<float> held; // blocks waiting for that
};

using t_channels = std::array<t_channel, 4>;

// Channel 0 is the current, 1 to 3 the voltages, as in the recorder.
SampleStream& streamOf(uint32 number) {
    return number == 0 ? stream_current : stream_voltage[number - 1];
}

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

// The device still holds samples taken at the old rate: the new rate segment begins with the
// first sample taken after the command, which only the channel's next block shows.
void changeRate(t_channels& channels, t_clock::time_point sent, const t_deviceSettings& settings) {
    const double rate = nominalSampleRate(settings.osr, settings.powerMode);
    for (t_channel& channel : channels) {
        // A change no block has reached yet (its read failed) merges into this one.
        if (!channel.change.pending) {
            channel.change.pending = true;
            channel.change.sent = sent;
            channel.change.lastAsked = channel.asked;
            channel.change.drainedBefore = channel.drained;
            channel.change.blocks.clear();
        }
        channel.change.rate = rate;
    }
}

bool rateChangePending(const t_channels& channels) {
    return std::any_of(channels.begin(), channels.end(),
                       [](const t_channel& channel) { return channel.change.pending; });
}

std::vector<float> readChannel(uint32 number, uint64 samplesMax, t_blockLoss& loss) {
    if (number == 0) return readBinaryCurrent(port(), samplesMax, &loss);
    return readBinaryVoltage(port(), static_cast<uint8>(number - 1), samplesMax, &loss);
}

// A block is bounded by the rate of the settings in force; while a change has not reached the
// channel yet, its samples may still be taken at the old rate.
double boundingRate(const t_channel& channel, const t_deviceSettings& settings) {
    const double rate = allowanceRate(settings.osr, settings.powerMode, channel.rate);
    return channel.change.pending ? std::max(rate, channel.rate) : rate;
}

void appendSamples(uint32 number, const std::vector<float>& values, t_channel& channel) {
    double firstTime = 0;
    {
        // A recording starts before this block reaches the stream or after it was fed.
        std::lock_guard<std::mutex> gate(recorder.blockGate());
        streamOf(number).append(values, firstTime, channel.rate);
        recorder.feed(number, values, firstTime, channel.rate);
    }
    if (!values.empty() && channel.rate > 0)
        channel.lastTime = firstTime + static_cast<double>(values.size() - 1) / channel.rate;
}

double secondsOfSession(const t_channel& channel, t_clock::time_point time) {
    return std::chrono::duration<double>(time - channel.sessionStart).count();
}

// A block that left nothing in the device was appended at its place in time.
void observeClock(t_channel& channel) {
    const double offset = secondsOfSession(channel, channel.asked) - channel.lastTime;
    if (channel.clockOffsetKnown && offset <= channel.clockOffset) return;
    channel.clockOffset = offset;
    channel.clockOffsetKnown = true;
}

void appendPart(uint32 number, const std::vector<float>& values, size_t first, size_t last,
                t_channel& channel) {
    if (first == last) return;
    channel.samplesAtOneRate.assign(values.begin() + static_cast<std::ptrdiff_t>(first),
                                    values.begin() + static_cast<std::ptrdiff_t>(last));
    appendSamples(number, channel.samplesAtOneRate, channel);
}

// The samples before the change keep the old rate, a new segment begins with the rest.
void placeChange(uint32 number, t_channel& channel) {
    t_rateChange& change = channel.change;
    const size_t before =
        samplesBeforeChange(channel.rate, change.rate,
                            std::chrono::duration<double>(change.sent - change.lastAsked).count(),
                            std::chrono::duration<double>(channel.asked - change.sent).count(),
                            change.blocks.size(), change.drainedBefore);
    appendPart(number, change.blocks, 0, before, channel);
    streamOf(number).markRate(change.rate, static_cast<uint32>(historyMinutes.load()));
    channel.rate = change.rate;
    change.pending = false;
    appendPart(number, change.blocks, before, change.blocks.size(), channel);
    change.blocks.clear();
}

// How far the host's clock can tell when a device took a sample: the time its commands take to
// reach the device varies by as much as the link's read time-out on a busy host. Samples lost
// in less time than this keep the times after those before them.
constexpr double c_hostClockSlack_s = 0.1;
// Beyond a full device buffer of held samples the blocks go on undated rather than wait.
constexpr size_t c_heldMax = static_cast<size_t>(SampleAllowance::c_deviceBufferSamples);

void appendBlock(uint32 number, const std::vector<float>& values, t_channel& channel) {
    if (!channel.change.pending) {
        appendSamples(number, values, channel);
        return;
    }
    std::vector<float>& blocks = channel.change.blocks;
    blocks.insert(blocks.end(), values.begin(), values.end());
    if (channel.drained || blocks.size() >= c_heldMax) placeChange(number, channel);
}

// The held samples go on right after those before them.
void releaseHeld(uint32 number, t_channel& channel) {
    channel.dateNextBlock = false;
    if (channel.held.empty()) return;
    appendBlock(number, channel.held, channel);
    channel.held.clear();
}

// Before the device restarts or the acquisition ends: nothing is held back any more.
void releaseAll(uint32 number, t_channel& channel) {
    releaseHeld(number, channel);
    if (channel.change.pending && !channel.change.blocks.empty()) placeChange(number, channel);
}

// The last block's last sample was taken about when it was asked for, the first held one as
// many sample periods earlier; the latency of the command only makes that earlier. Where it is
// not clearly later than the time after the samples before (nothing was lost, a device that
// ignored a reset), the times go on from those.
void releaseDated(uint32 number, t_channel& channel) {
    if (channel.rate > 0) {
        const double asked = secondsOfSession(channel, channel.asked) -
                             (channel.clockOffsetKnown ? channel.clockOffset : 0);
        const double samples = static_cast<double>(channel.held.size());
        streamOf(number).markRateFrom(channel.rate, static_cast<uint32>(historyMinutes.load()),
                                      asked - samples / channel.rate, c_hostClockSlack_s);
    }
    releaseHeld(number, channel);
}

void storeBlock(uint32 number, const std::vector<float>& values, t_channel& channel) {
    if (values.empty()) return;
    channel.allowance.take(values.size());
    if (!channel.dateNextBlock) {
        const bool atItsPlace = !channel.change.pending;
        appendBlock(number, values, channel);
        if (atItsPlace && channel.drained) observeClock(channel);
        return;
    }
    channel.held.insert(channel.held.end(), values.begin(), values.end());
    if (channel.drained)
        releaseDated(number, channel);
    else if (channel.held.size() >= c_heldMax)
        releaseHeld(number, channel);
}

// The device's buffer was cleared at `sessionStart`, or it `restarted` since: its samples go
// on at the streams' rate.
void startChannels(t_channels& channels, t_clock::time_point sessionStart, bool restarted) {
    static const std::vector<float> c_noSamples;
    const t_clock::time_point now = t_clock::now();
    for (uint32 number = 0; number < channels.size(); ++number) {
        t_channel& channel = channels[number];
        channel.allowance.start(now);
        channel.asked = now;
        channel.change = t_rateChange{};
        channel.sessionStart = sessionStart;
        channel.dateNextBlock = restarted;
        // An empty append only reports where the next sample goes.
        double firstTime = 0;
        streamOf(number).append(c_noSamples, firstTime, channel.rate);
    }
}

// A block the device sent but the exchange gave up keeps its place in the timeline: its
// samples are missing ones where their number is known. Otherwise the next blocks date the
// samples after it, and a change of rate still waiting for its first block begins with them.
void storeLostBlock(uint32 number, const t_blockLoss& loss, t_channel& channel) {
    if (loss.countKnown) {
        // Whether the device held more after it is not known.
        channel.drained = false;
        channel.missing.assign(loss.samples, std::numeric_limits<float>::quiet_NaN());
        storeBlock(number, channel.missing, channel);
        return;
    }
    ++blocksLostUncounted;
    channel.dateNextBlock = true;
    if (channel.change.pending) placeChange(number, channel);
}

// Samples held back for their times are kept, timed after those before them, before the
// device restarts or the session's acquisition ends.
void releaseAllHeld(t_channels& channels) {
    for (uint32 number = 0; number < channels.size(); ++number)
        releaseAll(number, channels[number]);
}

// One block of each channel into the streams and the recorder; the number of samples they held.
// A block claiming more than the device can have taken since the last is refused like a
// malformed one.
size_t readBlocks(t_channels& channels, const t_deviceSettings& settings) {
    size_t samplesThisRound = 0;
    for (uint32 number = 0; number < channels.size(); ++number) {
        if (stopAsked()) break;
        t_channel& channel = channels[number];
        channel.asked = t_clock::now();
        const uint64 samplesMax =
            channel.allowance.refill(channel.asked, boundingRate(channel, settings));
        t_blockLoss loss;
        const std::vector<float> block = readChannel(number, samplesMax, loss);
        samplesThisRound += block.size();
        if (loss.gapsCut > 0) deviceClaimedImpossibleGaps = true;
        if (loss.lost) {
            storeLostBlock(number, loss, channel);
            continue;
        }
        channel.drained = !loss.full;
        storeBlock(number, block, channel);
    }
    return samplesThisRound;
}

void takeSettingRequests(t_channels& channels, t_deviceSettings& settings) {
    t_clock::time_point sent;
    if (takeSettingRequest(deviceSetting_powerModeUpdateRequested, deviceSetting_powerMode,
                           ":SETT:SPWR ", sent, settings.powerMode)) {
        changeRate(channels, sent, settings);
    }
    // Both in one cycle: the blocks between the two commands show where the first began.
    if (deviceSetting_osrUpdateRequested && rateChangePending(channels))
        readBlocks(channels, settings);
    if (takeSettingRequest(deviceSetting_osrUpdateRequested, deviceSetting_osr, ":SETT:SOSR ", sent,
                           settings.osr)) {
        changeRate(channels, sent, settings);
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
        if (end == e_resetEnd::sameDevice)
            markRates();
        else
            beginSessionOfOtherDevice(sessionStart);
    }
    deviceResetRequested = false;
    return end;
}

void updateFirmware() {
    // The device in its boot loader speaks another protocol: no identification marks its step.
    setSyncReply(std::string());
    const std::string statusMessage = bootloader();
    {
        // The popup reads it while the settings window holds this lock.
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        firmwareUpdateStatusMessage = statusMessage;
    }
    firmwareUpdateRequested = false;
    showFirmwareUpdateFinishedPopup = true;
}

e_cycleEnd runCyclesOf(t_channels& channels, t_clock::time_point& sessionStart) {
    t_informationTexts texts;
    startChannels(channels, sessionStart, false);
    t_deviceSettings settings = settingsShown();
    t_clock::time_point lastQueryTime = t_clock::now();
    while (serial.load() != nullptr && !stopUpdaterThread) {
        if (!port().is_valid()) {
            loseConnection();
            return e_cycleEnd::ended;
        }
        takeSettingRequests(channels, settings);

        const t_clock::time_point now = t_clock::now();
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - lastQueryTime) >=
            c_informationInterval) {
            runInformationRound(texts);
            lastQueryTime = now;
        }

        const size_t samplesThisRound = readBlocks(channels, settings);
        publishInformation(texts);

        if (deviceResetRequested) {
            releaseAllHeld(channels);
            const e_resetEnd end = resetDevice(sessionStart);
            if (end == e_resetEnd::ended) return e_cycleEnd::ended;
            if (end == e_resetEnd::otherDevice) return e_cycleEnd::newSession;
            startChannels(channels, sessionStart, true);
            settings = settingsShown();
        }
        if (firmwareUpdateRequested) {
            updateFirmware();
            return e_cycleEnd::identifyAgain;
        }
        if (samplesThisRound < c_samplesForNoPause) std::this_thread::sleep_for(c_cyclePause);
    }
    return e_cycleEnd::ended;
}

e_cycleEnd runCycles(t_clock::time_point& sessionStart) {
    t_channels channels;
    const e_cycleEnd end = runCyclesOf(channels, sessionStart);
    releaseAllHeld(channels);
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
