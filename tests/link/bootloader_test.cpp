// Firmware update protocol against the emulator over a real pty.

#include "bootloader.h"
#include "deviceFixture.h"
#include "firmwareImage.h"
#include "firmwareImageFile.h"

#include <gtest/gtest.h>

#include <thread>

namespace linktest {
namespace {

using namespace std::chrono_literals;

const std::string textSuccess = "Firmware update successful.";

// Runs bootloader() in the test's own thread against an emulated device and checks three things:
// the text it returns, what the device received, and the lines it logged. A test calls start()
// first, which sets up the device's behaviour and connects, since the update works on the port in
// the global serial.
class Bootloader : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // 700 bytes make three blocks of 256, the last one partly filled (256 + 256 + 188), hence
        // the "of 3" in the expected texts.
        firmwareImage = validImage(700);
        ASSERT_EQ(prepareFirmwareImage(firmwareImage), "");
        firmwareUpdateLog = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.push_back(line);
        };
    }

    void TearDown() override {
        // The callback holds a pointer to this fixture, so it is removed before the fixture goes
        // away.
        firmwareUpdateLog = nullptr;
        DeviceTest::TearDown();
    }

    void start(const emulator::t_update& update) {
        emulator::t_options o = options();
        o.update = update;
        startEmulator(o);
        m_port = connect();
        ASSERT_NE(m_port, nullptr);
    }

    // Returns a copy made under the lock, because a second thread may poll the log while the
    // update is still adding lines.
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }

    // The port of the update was left open and still answers.
    void expectPortKept() {
        // Compares the pointers, so a reconnect to the same device would fail here too. The query
        // then shows that the device is back to answering ordinary commands.
        EXPECT_EQ(serial.load(), m_port);
        ASSERT_TRUE(m_port->is_valid());
        EXPECT_EQ(query(*m_port, ":CHAN:MGET", true, 5.0), "0");
    }

    // The port from before the update. Once the device has restarted, tests use serial.load()
    // instead.
    JUX::Serial* m_port = nullptr;

private:
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

// A reply the device still owes when the update starts is never taken for the updater's
// answer: the update waits for it, then goes on.
TEST_F(Bootloader, AnOwedReplyIsNotTakenForTheUpdatersAnswer) {
    start(emulator::t_update{});
    const std::string idn = query(*m_port, "*IDN?", true, 5.0);
    ASSERT_NE(idn, "");
    line.identified(*m_port, idn);
    emulator::t_faults faults;
    // Later than the line's whole wait for the identification: the reply is still owed.
    faults.rules = {{":ACCU:VOLT", emulator::e_action::DELAY, "", 6000, 1}};
    device().setFaults(faults);
    EXPECT_EQ(query(*m_port, ":ACCU:VOLT", true, 0.2), "");
    // Without a reply still owed the update would have nothing to wait for, and the test would
    // pass without testing it.
    ASSERT_FALSE(line.inStep());

    EXPECT_EQ(bootloader(), textSuccess);
    EXPECT_EQ(device().updateResult(), "ok");
    EXPECT_EQ(device().receivedImage(), firmwareImage);
}

TEST_F(Bootloader, FullUpdateRestartsAndReconnects) {
    emulator::t_update update;
    update.newSoftwareVersion = "V2.2";
    update.restartDelay_ms = 300;
    start(update);

    EXPECT_EQ(bootloader(), textSuccess);
    EXPECT_EQ(device().updateResult(), "ok");
    EXPECT_EQ(device().receivedImage(), firmwareImage);
    EXPECT_EQ(device().restarts(), 1u);
    ASSERT_NE(serial.load(), nullptr);
    EXPECT_TRUE(serial.load()->is_valid());
    // The whole log is compared, so an extra or reordered line fails. One block of three is 33 %,
    // expected as 30, and two are 67 %, expected as 70. V2.2 in the last line shows that the
    // identification was asked again after the restart.
    const std::vector<std::string> expected{
        "Device ready, sending 3 blocks of 256 bytes",
        "30 % sent",
        "70 % sent",
        "100 % sent",
        "All blocks sent, the device checks the image and restarts",
        "Waiting for the restart of the device",
        "Reconnected to COM7",
        "*IDN? -> ZAV2-S SW V2.2 HW V1.3 SN SN0123456789AB",
    };
    EXPECT_EQ(log(), expected);
}

// Blocks count from 1, as in the expected texts, and 0 means that no block fails in that way.
struct BlockFailure {
    const char* name;
    uint32 nackBlock;
    uint32 silentBlock;
    std::string text;
    double minimum_s; // the answer's time-out and the pause before the flush
};

void PrintTo(const BlockFailure& failure, std::ostream* os) {
    *os << failure.name;
}

// A class of its own, because TEST_P needs a fixture with a parameter while the plain tests use
// Bootloader without one.
class RefusedUpdateBlock : public Bootloader, public testing::WithParamInterface<BlockFailure> {};

TEST_P(RefusedUpdateBlock, EndsWithPortOpen) {
    emulator::t_update update;
    update.nackBlock = GetParam().nackBlock;
    update.silentBlock = GetParam().silentBlock;
    start(update);
    const Clock::time_point started = Clock::now();
    EXPECT_EQ(bootloader(), GetParam().text);
    // Only a lower bound is checked, since a busy machine can make the update slower but not
    // faster.
    EXPECT_GE(secondsSince(started), GetParam().minimum_s);
    expectPortKept();
}

// A rejection arrives at once, leaving just the pause of 2.5 s. A silent block first uses up the 5
// s time-out, which gives 7.5 s.
INSTANTIATE_TEST_SUITE_P(
    Update, RefusedUpdateBlock,
    testing::Values(BlockFailure{"Nacked", 2, 0,
                                 "Error on sending block 2 of 3 (rejected by the device).", 2.5},
                    BlockFailure{"Silent", 0, 1, "Error on sending block 1 of 3 (no answer).",
                                 7.5}),
    [](const testing::TestParamInfo<BlockFailure>& info) { return info.param.name; });

const std::string textRejected = "Error: The device rejected the image (size, CRC-32, "
                                 "microcontroller or reset vector) and restarts with the old "
                                 "firmware.";

// The device restarts with its old firmware on a new port: the update returns with that one.
TEST_F(Bootloader, RejectedImageReconnectsToTheRestartedDevice) {
    emulator::t_update update;
    update.verdictReject = true;
    start(update);
    EXPECT_EQ(bootloader(), textRejected);
    EXPECT_EQ(device().updateResult(), "rejected");
    EXPECT_EQ(device().restarts(), 1u);
    ASSERT_NE(serial.load(), nullptr);
    EXPECT_EQ(query(*serial.load(), ":CHAN:MGET", true, 5.0), "0");
    const std::vector<std::string> lines = log();
    // Guards the lines.end() - 3 below, which would point before the start of a shorter log.
    ASSERT_GE(lines.size(), 3u);
    const std::vector<std::string> expectedEnd{
        "Waiting for the restart of the device",
        "Reconnected to COM7",
        "*IDN? -> ZAV2-S SW V2.1 HW V1.3 SN SN0123456789AB",
    };
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), expectedEnd);
}

TEST_F(Bootloader, UpdateCommandWithoutAnswer) {
    emulator::t_update update;
    update.answer = false;
    start(update);
    EXPECT_EQ(bootloader(), "Error: The device does not answer the update command (old firmware "
                            "without the firmware updater?).");
    expectPortKept();
    // The log is empty because its first line, "Device ready", comes only after the device has
    // accepted the update.
    EXPECT_TRUE(log().empty());
}

TEST_F(Bootloader, ReadyWithCarriageReturnIsRefused) {
    emulator::t_update update;
    update.readyReply = "Ready\r";
    start(update);
    // The answer must match exactly: the carriage return is not trimmed, and it shows up in the
    // error text.
    EXPECT_EQ(bootloader(), "Error: The device refused the update: Ready\r");
    expectPortKept();
}

TEST_F(Bootloader, AnswerCutShortCountsAsReceived) {
    emulator::t_options o = options();
    // Gone after the identification line and "Rea": the line feed of "Ready" never comes.
    o.faults.hangupAfterBytes = static_cast<int64_t>(
        std::string("ZAV2-S SW V2.1 HW V1.3 SN SN0123456789AB").size() + 1 + 3);
    startEmulator(o);
    m_port = connect();
    ASSERT_NE(m_port, nullptr);
    const Clock::time_point started = Clock::now();
    EXPECT_EQ(bootloader(), "Error: The device refused the update: Rea");
    // The missing line feed is waited for during the full time-out, and only then does the part
    // that came count as the answer.
    EXPECT_GE(secondsSince(started), 5.0);
    // Only the pointer is compared: the device has hung up, so the query in expectPortKept() would
    // get no answer.
    EXPECT_EQ(serial.load(), m_port);
    EXPECT_TRUE(log().empty());
}

struct NotBack {
    const char* name;
    bool verdictReject;
    std::string text;
};

void PrintTo(const NotBack& notBack, std::ostream* os) {
    *os << notBack.name;
}

class DeviceNotBack : public Bootloader, public testing::WithParamInterface<NotBack> {};

TEST_P(DeviceNotBack, EndsOnStop) {
    emulator::t_update update;
    update.restartDelay_ms = -1;
    update.verdictReject = GetParam().verdictReject;
    start(update);
    // Stands in for Disconnect while the update waits up to a minute for the restart.
    std::thread stopper([this] {
        // Gives up after 300 × 50 ms = 15 s, so the thread ends even if the line never appears.
        for (int i = 0; i < 300; ++i) {
            const std::vector<std::string> lines = log();
            if (!lines.empty() && lines.back() == "Waiting for the restart of the device") break;
            std::this_thread::sleep_for(50ms);
        }
        // The line is logged before the wait begins, and this second lets the update get into it,
        // so that the stop interrupts the wait itself.
        std::this_thread::sleep_for(1s);
        stopUpdaterThread.store(true);
    });
    // Has to be an EXPECT: an ASSERT would return before the join, and destroying a running
    // std::thread ends the whole program.
    EXPECT_EQ(bootloader(), GetParam().text);
    stopper.join();
    // Unlike after a refused block, no port is left: the old one went with the restart and no new
    // one was found.
    EXPECT_EQ(serial.load(), nullptr);
    EXPECT_EQ(log().back(), "Waiting for the restart of the device");
}

INSTANTIATE_TEST_SUITE_P(
    Update, DeviceNotBack,
    testing::Values(NotBack{"AfterAGoodImage", false, "Error on re-establishing the connection."},
                    NotBack{"AfterARejectedImage", true,
                            textRejected + " Error on re-establishing the connection."}),
    [](const testing::TestParamInfo<NotBack>& info) { return info.param.name; });

TEST_F(Bootloader, OtherModelAfterRestartFails) {
    emulator::t_update update;
    update.newModel = "ZAV3-X";
    start(update);
    EXPECT_EQ(bootloader(), "Error: Reconnecting to the Device after the Update failed.");
    // The new port stays connected for the caller to decide.
    ASSERT_NE(serial.load(), nullptr);
    EXPECT_TRUE(serial.load()->is_valid());
}

TEST_F(Bootloader, ImageOfFullBlocksAndOneByteMore) {
    start({});
    // One byte over a full block must add a second block: 257 = 256 + 1. Setting the image after
    // start() is early enough, as start() does not use it.
    firmwareImage = validImage(257);
    EXPECT_EQ(bootloader(), textSuccess);
    EXPECT_EQ(device().receivedImage(), firmwareImage);
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().front(), "Device ready, sending 2 blocks of 256 bytes");
}

} // namespace
} // namespace linktest
