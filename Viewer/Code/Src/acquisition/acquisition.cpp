#include "acquisition.h"

#include "bootloader.h"
#include "deviceLink.h"
#include "deviceState.h"
#include "recorder.h"
#include "sampleBlocks.h"
#include "sampleStream.h"
#include "session.h"

#include <JUX/serial.h>
#include <JUX/util.h>

#include <algorithm>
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
enum class e_cycleEnd { ended, identifyAgain };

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

// Identifies the device in `serial` and starts a session. False when the thread has to end.
bool identifyAndStartSession() {
    if (serial.load() == nullptr) {
        // The device did not come back after an update, whose report says so. Disconnect
        // empties the strings itself once it has joined this thread.
        if (!stopAsked()) clearDeviceInformation();
        return false;
    }
    if (!identifyDevice()) return false;
    startSession();
    query(port(), ":BUFF:ERAS", true, c_ignoredReplyTimeout_s);
    return true;
}

// Exchanging the flag before copying the value means the newest value is the one sent.
bool takeSettingRequest(std::atomic<bool>& flag, const std::string& setting, const char* command) {
    if (!flag.exchange(false)) return false;
    std::string value;
    {
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        value = setting;
    }
    query(port(), command + value, true, c_ignoredReplyTimeout_s);
    return true;
}

void takeSettingRequests() {
    if (takeSettingRequest(deviceSetting_powerModeUpdateRequested, deviceSetting_powerMode,
                           ":SETT:SPWR ")) {
        markRates();
    }
    if (takeSettingRequest(deviceSetting_osrUpdateRequested, deviceSetting_osr, ":SETT:SOSR ")) {
        markRates();
    }
    takeSettingRequest(deviceSetting_minimumChannelUpdateRequested, deviceSetting_minimumChannel,
                       ":CHAN:MSET ");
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

void storeBlock(SampleStream& stream, uint32 streamNumber, const std::vector<float>& values) {
    if (values.empty()) return;
    double firstTime = 0;
    double rate = 0;
    stream.append(values, firstTime, rate);
    recorder.feed(streamNumber, values, firstTime, rate);
}

// One block of each channel into the streams and the recorder; the number of samples they held.
size_t readBlocks() {
    size_t samplesThisRound = 0;
    if (stopAsked()) return samplesThisRound;
    const std::vector<float> currentBuffer = readBinaryCurrent(port());
    samplesThisRound += currentBuffer.size();
    storeBlock(stream_current, 0, currentBuffer);
    for (uint8 channel = 0; channel < 3; ++channel) {
        if (stopAsked()) break;
        const std::vector<float> voltageBuffer = readBinaryVoltage(port(), channel);
        samplesThisRound += voltageBuffer.size();
        storeBlock(stream_voltage[channel], channel + 1u, voltageBuffer);
    }
    return samplesThisRound;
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

// Whatever answers after the reset is identified and its settings read, as at Connect: a
// device may ignore the reset, and another one may have been plugged in meanwhile. The session
// goes on under a new rate segment. False when the thread has to end: nothing came back, a
// stop was asked meanwhile, or the device is refused.
bool resetDevice() {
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
        return false;
    }
    serial.store(reconnected);
    const bool identified = identifyDevice();
    if (identified) markRates();
    deviceResetRequested = false;
    return identified;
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

e_cycleEnd runCycles() {
    t_informationTexts texts;
    t_clock::time_point lastQueryTime = t_clock::now();
    while (serial.load() != nullptr && !stopUpdaterThread) {
        if (!port().is_valid()) {
            loseConnection();
            return e_cycleEnd::ended;
        }
        takeSettingRequests();

        const t_clock::time_point now = t_clock::now();
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - lastQueryTime) >=
            c_informationInterval) {
            runInformationRound(texts);
            lastQueryTime = now;
        }

        const size_t samplesThisRound = readBlocks();
        publishInformation(texts);

        if (deviceResetRequested && !resetDevice()) return e_cycleEnd::ended;
        if (firmwareUpdateRequested) {
            updateFirmware();
            return e_cycleEnd::identifyAgain;
        }
        if (samplesThisRound < c_samplesForNoPause) std::this_thread::sleep_for(c_cyclePause);
    }
    return e_cycleEnd::ended;
}

} // namespace

void dataUpdater() {
    raiseThreadPriority();
    while (identifyAndStartSession()) {
        if (runCycles() == e_cycleEnd::ended) return;
    }
}
