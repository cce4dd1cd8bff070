// Identification, sample blocks and the firmware update through the device link, on a COM
// port that wine maps to the emulator's pty.

#include "testPort.h"

#include "bootloader.h"
#include "deviceLink.h"
#include "firmwareImage.h"
#include "link/firmwareImageFile.h"
#include "sampleBlocks.h"
#include "sampleGenerator.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <optional>
#include <thread>

namespace wintest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Link : public testing::Test {
protected:
    void TearDown() override {
        firmwareUpdateLog = nullptr;
        delete serial.exchange(nullptr);
    }

    // Opens the device and makes it the connected one, as Connect does.
    JUX::Serial* connect(std::string* idn = nullptr) {
        JUX::Serial* port = openDevice(testPort(), idn);
        serial.store(port);
        currentCOMPort = static_cast<uint8>(testPort());
        return port;
    }
};

// Emulator channels: 0 the current, 1 to 3 the voltages 0 to 2.
struct Channel {
    const char* name;
    int emulatorChannel;
    std::vector<float> (*read)(JUX::Serial&);
};

const Channel c_channels[] = {
    {"current", 0, [](JUX::Serial& port) { return readBinaryCurrent(port); }},
    {"voltage 0", 1, [](JUX::Serial& port) { return readBinaryVoltage(port, 0); }},
    {"voltage 2", 3, [](JUX::Serial& port) { return readBinaryVoltage(port, 2); }},
};

bool sameSample(float received, float expected) {
    return std::bit_cast<uint32>(received) == std::bit_cast<uint32>(expected);
}

// Where in the emulator's sequence the samples start (the device may have dropped samples
// before the first request); nothing when they are not a run of it.
std::optional<uint64_t> findRun(int channel, const std::vector<float>& samples) {
    constexpr uint64_t c_searched = 1u << 20;
    const emulator::t_signal signal;
    for (uint64_t first = 0; first < c_searched; ++first) {
        bool match = true;
        for (std::size_t i = 0; match && i < samples.size(); ++i)
            match = sameSample(samples[i], emulator::expectedSample(signal, channel, first + i));
        if (match) return first;
    }
    return std::nullopt;
}

TEST_F(Link, IdentifiesAndReadsBlocksOfItsFormat) {
    std::string idn;
    JUX::Serial* port = connect(&idn);
    ASSERT_NE(port, nullptr);
    EXPECT_NE(idn.find("ZAV"), std::string::npos) << idn;
    EXPECT_NE(idn.find("SW " + testSoftwareVersion()), std::string::npos) << idn;
    EXPECT_EQ(binaryFormat.load(), testFormat());

    // Blocks until each channel has given a few samples; together they must be one unbroken
    // run of the emulator's sequence, bit for bit.
    constexpr std::size_t c_wanted = 8;
    for (const Channel& channel : c_channels) {
        SCOPED_TRACE(channel.name);
        std::vector<float> samples;
        int blocks = 0;
        const Clock::time_point end = Clock::now() + 20s;
        while (samples.size() < c_wanted && Clock::now() < end) {
            const std::vector<float> block = channel.read(*port);
            samples.insert(samples.end(), block.begin(), block.end());
            blocks += block.empty() ? 0 : 1;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_GE(samples.size(), c_wanted);
        EXPECT_GE(blocks, 1);
        EXPECT_TRUE(findRun(channel.emulatorChannel, samples).has_value());
    }
    EXPECT_TRUE(port->is_valid());
}

TEST_F(Link, FirmwareUpdateRestartsTheDeviceAndReconnects) {
    ASSERT_NE(connect(), nullptr);
    firmwareImage = linktest::validImage(700);
    ASSERT_EQ(prepareFirmwareImage(firmwareImage), "");
    std::vector<std::string> log;
    firmwareUpdateLog = [&log](const std::string& line) { log.push_back(line); };

    EXPECT_EQ(bootloader(), "Firmware update successful.");
    firmwareUpdateLog = nullptr;
    ASSERT_FALSE(log.empty());
    const std::string reconnected = "Reconnected to COM" + std::to_string(testPort());
    EXPECT_NE(std::find(log.begin(), log.end(), reconnected), log.end());
    // The device came back with the new firmware, on a port opened anew.
    ASSERT_NE(serial.load(), nullptr);
    ASSERT_TRUE(serial.load()->is_valid());
    const std::string idn = query(*serial.load(), "*IDN?", true, 5.0);
    EXPECT_NE(idn.find("SW " + environment("KIVO_TEST_NEW_SW", "V2.2")), std::string::npos) << idn;
}

} // namespace
} // namespace wintest
