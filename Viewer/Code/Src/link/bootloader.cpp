#include "bootloader.h"

#include "deviceLink.h"
#include "firmwareImage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

std::vector<uint8> firmwareImage;
std::function<void(const std::string&)> firmwareUpdateLog;

namespace {

constexpr uint8 ACK = 0xA5;
constexpr uint8 NACK = 0xC3;
constexpr uint32 blockSize = 256;

constexpr double c_answerTimeout_s = 5.0;
constexpr double c_blockTimeout_s = 5.0;
constexpr double c_verdictPoll_s = 0.1;
constexpr double c_verdictTimeout_s = 3.0;
constexpr double c_restartMinimumWait_s = 0.5;
constexpr double c_restartTimeout_s = 60.0;
constexpr double c_idnTimeout_s = 5.0;
constexpr auto c_failedBlockPause = std::chrono::milliseconds(2500);
constexpr auto c_lostPortPause = std::chrono::milliseconds(10);

const char* const c_textSuccess = "Firmware update successful.";
const char* const c_textNotBack = "Error on re-establishing the connection.";
const char* const c_textRejected = "Error: The device rejected the image (size, CRC-32, "
                                   "microcontroller or reset vector) and restarts with the old "
                                   "firmware.";
const char* const c_textNoAnswer = "Error: The device does not answer the update command (old "
                                   "firmware without the firmware updater?).";

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void log(const std::string& line) {
    if (firmwareUpdateLog) firmwareUpdateLog(line);
}

void sendUpdateCommand(JUX::Serial& port, uint32 size, uint32 crc) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, ":DEVI:UPDA %u %08X", size, crc);
    std::vector<uint8> command(text, text + length);
    command.push_back(terminationCharacter);
    port.tx(command);
}

// The answer line; whatever came within the time-out when its line feed did not.
std::string readAnswer(JUX::Serial& port) {
    const Clock::time_point timeStart = Clock::now();
    std::string answer;
    for (;;) {
        const std::vector<uint8> data = port.rx(1);
        if (!data.empty() && data[0] == terminationCharacter) return answer;
        if (!data.empty()) answer.push_back(static_cast<char>(data[0]));
        // A lost port returns at once; don't spin until the time-out.
        if (data.empty() && !port.is_valid()) std::this_thread::sleep_for(c_lostPortPause);
        if (secondsSince(timeStart) > c_answerTimeout_s) return answer;
    }
}

// The sum byte of the image bytes, then the bytes, in one write.
void sendBlock(JUX::Serial& port, const std::vector<uint8>& image, uint32 offset, uint32 length) {
    std::vector<uint8> block;
    block.reserve(length + 1);
    block.push_back(0);
    uint8 sum = 0;
    for (uint32 i = offset; i < offset + length; ++i) {
        sum = static_cast<uint8>(sum + image[i]);
        block.push_back(image[i]);
    }
    block[0] = sum;
    port.tx(block);
}

std::string blockError(uint32 offset, uint32 numberOfBlocks, int answer) {
    return "Error on sending block " + std::to_string(offset / blockSize + 1) + " of " +
           std::to_string(numberOfBlocks) +
           (answer == NACK ? " (rejected by the device)." : " (no answer).");
}

void logProgress(uint32 sent, uint32 size, uint32& percentLogged) {
    if (!firmwareUpdateLog) return;
    const uint32 percent = static_cast<uint32>(uint64(sent) * 100 / size);
    if (percent < percentLogged + 10) return;
    percentLogged = percent - percent % 10;
    log(std::to_string(percentLogged) + " % sent");
}

// Empty when every block was accepted, else the final text.
std::string sendBlocks(JUX::Serial& port, const std::vector<uint8>& image) {
    const uint32 size = static_cast<uint32>(image.size());
    const uint32 numberOfBlocks = (size + blockSize - 1) / blockSize;
    uint32 percentLogged = 0;
    for (uint32 offset = 0; offset < size; offset += blockSize) {
        const uint32 blockLength = std::min(size - offset, blockSize);
        sendBlock(port, image, offset, blockLength);
        const int answer = waitForByte(port, c_blockTimeout_s);
        if (answer != ACK) {
            std::this_thread::sleep_for(c_failedBlockPause);
            flushInput(port);
            return blockError(offset, numberOfBlocks, answer);
        }
        logProgress(offset + blockLength, size, percentLogged);
    }
    return {};
}

// True when the device rejected the image; otherwise the device is restarting.
bool imageRejected(JUX::Serial& port) {
    const Clock::time_point timeCheck = Clock::now();
    for (;;) {
        if (waitForByte(port, c_verdictPoll_s) == NACK) return true;
        if (!port.is_valid() || secondsSince(timeCheck) > c_verdictTimeout_s) return false;
    }
}

// How the transfer ended: the final text of a failure, and whether the device restarts.
struct t_transfer {
    std::string failure;
    bool restarts = false;
};

// Announce, transfer and verdict, all under one lock.
t_transfer transferImage(uint32 size, uint32 crc) {
    // Held through the failed-block pause too; only the lock-free reads run under it, never
    // query, which takes serialMutex itself.
    std::lock_guard<std::mutex> lock(serialMutex);
    JUX::Serial* port = serial.load();
    if (port == nullptr) return {c_textNoAnswer};
    // A reply the device still owes could be taken for the updater's answer.
    if (!line.leaveForUpdater(*port)) return {c_textNoAnswer};
    flushInput(*port);
    sendUpdateCommand(*port, size, crc);
    const std::string answer = readAnswer(*port);
    if (answer.empty()) return {c_textNoAnswer};
    if (answer != "Ready") return {"Error: The device refused the update: " + answer};

    log("Device ready, sending " + std::to_string((size + blockSize - 1) / blockSize) +
        " blocks of 256 bytes");
    std::string failure = sendBlocks(*port, firmwareImage);
    if (!failure.empty()) return {failure};

    log("All blocks sent, the device checks the image and restarts");
    // A rejected image restarts the device too (with its old firmware), on a new port.
    if (imageRejected(*port)) return {c_textRejected, true};
    return {{}, true};
}

void closeOldPort() {
    std::lock_guard<std::mutex> lock(serialMutex);
    delete serial.exchange(nullptr);
}

} // namespace

std::string bootloader() {
    const uint32 size = static_cast<uint32>(firmwareImage.size());
    const uint32 crc = crc32(firmwareImage);
    const t_transfer transfer = transferImage(size, crc);
    if (!transfer.restarts) return transfer.failure;

    closeOldPort();
    log("Waiting for the restart of the device");
    JUX::Serial* serialNew = reconnect(c_restartMinimumWait_s, c_restartTimeout_s);
    if (serialNew == nullptr) {
        return transfer.failure.empty() ? c_textNotBack : transfer.failure + " " + c_textNotBack;
    }
    // Stored without the lock, as every other store of a newly opened port.
    serial.store(serialNew);
    log("Reconnected to COM" + std::to_string(currentCOMPort));

    const std::string response = query(*serialNew, "*IDN?", true, c_idnTimeout_s);
    log("*IDN? -> " + response);
    // The rejection is the news; the device is back with the firmware it had.
    if (!transfer.failure.empty()) return transfer.failure;
    if (response.find("ZAV-S") != std::string::npos || response.find("ZAV2-S") != std::string::npos)
        return c_textSuccess;
    return "Error: Reconnecting to the Device after the Update failed.";
}
