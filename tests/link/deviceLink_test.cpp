// Connection and text exchange against the emulator over a real pty.

#include "common/eventually.h"
#include "deviceFixture.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace linktest {
namespace {

using namespace std::chrono_literals;

// Compares whole entries of the emulator's command log. A command sent at a rate the device does
// not accept is logged with "(ignored) " in front, so it does not match the plain command.
bool received(const emulator::Emulator& device, const std::string& command) {
    const std::vector<std::string> commands = device.commands();
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// Counts opens of a device node. Closes are watched too, so that two opens in a row are not
// merged into one event.
class OpenCounter {
public:
    // Without IN_NONBLOCK the read in opens() would wait for further events once the queue is
    // empty, and the test would hang.
    explicit OpenCounter(const std::string& path) : m_fd(inotify_init1(IN_NONBLOCK)) {
        if (m_fd >= 0) inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_CLOSE);
    }
    ~OpenCounter() {
        if (m_fd >= 0) close(m_fd);
    }
    // The destructor closes the descriptor, so a copy would close it a second time.
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // Empties the event queue, so a call counts the opens since construction or since the previous
    // call.
    int opens() {
        // The buffer is read through inotify_event pointers and needs that type's alignment.
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        ssize_t length;
        while ((length = read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->mask & IN_OPEN) ++count;
                // Events vary in length: len bytes of name follow the fixed part, and the next
                // event starts behind them.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

private:
    int m_fd;
};

using OpenDevice = DeviceTest;

TEST_F(OpenDevice, FindsDeviceAt2000000) {
    emulator::t_options o = options();
    o.acceptBaud = 2000000;
    o.identity.softwareVersion = "V1.0";
    startEmulator(o);
    // The fixture resets the format to 1, which is also what V1.0 leads to. Starting from 2 shows
    // that openDevice really sets it.
    binaryFormat.store(2);
    std::string idn;
    // The caller owns the port that openDevice returns. Ports from connect() are different: they
    // sit in the global serial and are deleted by the fixture's reset.
    std::unique_ptr<JUX::Serial> port(openDevice(comPort, &idn));
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(port->is_valid());
    EXPECT_EQ(device().portBaud(), 2000000u);
    EXPECT_EQ(idn, "ZAV2-S SW V1.0 HW V1.3 SN SN0123456789AB");
    EXPECT_EQ(binaryFormat.load(), 1);
    // No ignored identification means that no other rate was tried before the one that worked.
    EXPECT_FALSE(received(device(), "(ignored) *IDN?"));
}

// The device answers at 921600 only, so the identification at 2000000 is logged as ignored and has
// to run into its timeout before the second rate is tried.
TEST_F(OpenDevice, FallsBackTo921600WhenSilentAt2M) {
    emulator::t_options o = options();
    o.acceptBaud = 921600;
    startEmulator(o);
    const Clock::time_point start = Clock::now();
    std::unique_ptr<JUX::Serial> port(openDevice(comPort, nullptr));
    ASSERT_NE(port, nullptr);
    EXPECT_GE(secondsSince(start), 0.5); // the first "*IDN?" had to time out
    EXPECT_EQ(device().portBaud(), 921600u);
    EXPECT_TRUE(received(device(), "(ignored) *IDN?"));
    EXPECT_EQ(binaryFormat.load(), 2);
    // The port answers at the rate it was returned with.
    EXPECT_EQ(query(*port, ":SETT:GOSR", true, 5.0), "16384");
}

TEST_F(OpenDevice, PortHeldElsewhereIsNotTriedAtSecondRate) {
    startEmulator(options());
    // Keeps the port open at 921600 for the whole test. The rate seen by the device at the end is
    // therefore still the holder's.
    JUX::Serial holder(921600, comPort, JUX::Serial::e_dataBits::_8, JUX::Serial::e_parity::NONE,
                       JUX::Serial::e_stopBits::_1, 100);
    ASSERT_TRUE(holder.is_valid());
    // Created after the holder, whose own open would otherwise be counted.
    OpenCounter counter(device().ptyPath());
    EXPECT_EQ(openDevice(comPort, nullptr), nullptr);
    // One open shows that a port which cannot be opened ends the search at once; only silence or a
    // wrong answer leads on to the second rate.
    EXPECT_EQ(counter.opens(), 1);
    // Neither a wake-up nor an identification went out at any rate.
    EXPECT_EQ(device().portBaud(), 921600u);
    EXPECT_TRUE(device().commands().empty());
}

TEST_F(OpenDevice, AbsentPortGivesNull) {
    EXPECT_EQ(openDevice(comPort, nullptr), nullptr);
    EXPECT_EQ(openDevice(0, nullptr), nullptr);
}

TEST_F(OpenDevice, RefusesReplyWithoutFamilyNameAtBothRates) {
    emulator::t_options o = options();
    // The -1 at the end keeps the rule in force for both identifications. Rules ending in 1 apply
    // to a single exchange, after which the device answers normally.
    o.faults.rules.push_back({"*IDN?", emulator::e_action::REPLY, "ACME METER SW V2.0", 0, -1});
    startEmulator(o);
    std::string idn = "untouched";
    EXPECT_EQ(openDevice(comPort, &idn), nullptr);
    // On failure the caller's string is left alone.
    EXPECT_EQ(idn, "untouched");
    EXPECT_EQ(device().commandCount("*IDN?"), 2u);
    // The port was closed again both times.
    JUX::Serial again(2000000, comPort, JUX::Serial::e_dataBits::_8, JUX::Serial::e_parity::NONE,
                      JUX::Serial::e_stopBits::_1, 100);
    EXPECT_TRUE(again.is_valid());
}

TEST_F(OpenDevice, AcceptsFamilyNameInsideLongerWord) {
    emulator::t_options o = options();
    // XZAVY shares just the letters ZAV with the usual model name, so the match cannot depend on
    // word boundaries.
    o.identity.model = "XZAVY";
    startEmulator(o);
    std::unique_ptr<JUX::Serial> port(openDevice(comPort, nullptr));
    EXPECT_NE(port, nullptr);
}

using Query = DeviceTest;

TEST_F(Query, KeepsCarriageReturnOfCrLfReply) {
    emulator::t_options o = options();
    o.faults.crlf = true;
    startEmulator(o);
    JUX::Serial* port = connect();
    ASSERT_NE(port, nullptr);
    // Only the line feed ends a reply and is removed; the carriage return before it reaches the
    // caller.
    EXPECT_EQ(query(*port, ":SETT:GOSR", true, 5.0), "16384\r");
}

TEST_F(Query, HalfLineGivesEmptyAfterTimeout) {
    emulator::t_options o = options();
    o.faults.rules.push_back({":SETT:GPWR", emulator::e_action::HALF, "", 0, 1});
    startEmulator(o);
    JUX::Serial* port = connect();
    ASSERT_NE(port, nullptr);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(query(*port, ":SETT:GPWR", true, 0.5), "");
    // Part of a reply does not shorten the wait: the full timeout passes before query gives up.
    EXPECT_GE(secondsSince(start), 0.5);
    // The half line is flushed before the next exchange.
    EXPECT_EQ(query(*port, ":SETT:GPWR", true, 5.0), "VLP");
}

TEST_F(Query, LateReplyIsDroppedAndNeverMixesIntoTheNext) {
    emulator::t_options o = options();
    // The reply comes after 200 ms but is given up after 50 ms. The 800 ms pause lets it arrive
    // before the next command, whose answer must be "0" and not the late "16384".
    o.faults.rules.push_back({":SETT:GOSR", emulator::e_action::DELAY, "", 200, 1});
    startEmulator(o);
    JUX::Serial* port = connect();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(query(*port, ":SETT:GOSR", true, 0.05), "");
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(query(*port, ":CHAN:MGET", true, 5.0), "0");
}

TEST_F(Query, SilentDeviceTimesOut) {
    emulator::t_options o = options();
    o.faults.rules.push_back({":ACCU:VOLT", emulator::e_action::SILENCE, "", 0, -1});
    startEmulator(o);
    JUX::Serial* port = connect();
    ASSERT_NE(port, nullptr);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(query(*port, ":ACCU:VOLT", true, 0.3), "");
    EXPECT_GE(secondsSince(start), 0.3);
}

TEST_F(Query, SendsWithoutWaitingAndSendsLoneLineFeed) {
    startEmulator(options());
    JUX::Serial* port = connect();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(query(*port, ":SETT:SPWR HR", false, 5.0), "");
    EXPECT_TRUE(device().waitForCommand(":SETT:SPWR HR", 1, testutil::c_hang));
    // Connecting may already have sent bare line feeds, so only a rise above this number proves
    // that the query below sent one.
    const size_t emptyLines = device().commandCount("");
    query(*port, "", false, 0);
    EXPECT_TRUE(device().waitForCommand("", emptyLines + 1, testutil::c_hang));
}

using ByteReads = DeviceTest;

TEST_F(ByteReads, SilentDeviceGivesNothingAfterBudget) {
    startEmulator(options());
    JUX::Serial* port = connect();
    ASSERT_NE(port, nullptr);
    // The raw reads run with serialMutex held, for as long as the test uses them.
    std::lock_guard<std::mutex> lock(serialMutex);
    EXPECT_TRUE(rxExactly(*port, 0).empty());
    Clock::time_point start = Clock::now();
    // Two bytes are asked for and none come, so the read ends on its own time budget of at least
    // 0.3 s.
    EXPECT_TRUE(rxExactly(*port, 2).empty());
    EXPECT_GE(secondsSince(start), 0.3);
    start = Clock::now();
    // The value -1 lies outside 0 to 255 and so cannot be mistaken for a received byte.
    EXPECT_EQ(waitForByte(*port, 0.2), -1);
    EXPECT_GE(secondsSince(start), 0.2);
}

TEST_F(ByteReads, LostPortEndsReadsAtTheirTimeouts) {
    startEmulator(options());
    JUX::Serial* port = connect();
    ASSERT_NE(port, nullptr);
    device().unplug();
    EXPECT_EQ(query(*port, "*IDN?", true, 0.3), "");
    EXPECT_FALSE(port->is_valid());
    std::lock_guard<std::mutex> lock(serialMutex);
    EXPECT_TRUE(rxExactly(*port, 100).empty());
    EXPECT_EQ(waitForByte(*port, 0.1), -1);
    // Nothing is asserted here; the call just has to return on a port that is gone.
    flushInput(*port);
}

using Reconnect = DeviceTest;

TEST_F(Reconnect, FindsDeviceThatComesBack) {
    startEmulator(options());
    // Also sets currentCOMPort, the port number that reconnect goes by.
    ASSERT_NE(connect(), nullptr);
    device().unplug();
    std::thread plugIn([this] {
        std::this_thread::sleep_for(800ms);
        device().replug();
    });
    std::unique_ptr<JUX::Serial> port(reconnect(0.1, 10.0));
    // Joined before the assertion, because a fatal failure returns from the test and destroying a
    // thread that is still joinable terminates the program.
    plugIn.join();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(query(*port, ":CHAN:MGET", true, 5.0), "0");
}

TEST_F(Reconnect, GivesUpAfterTimeout) {
    // Set by hand since connect() is not called; the fixture's reset leaves 255. No emulator runs,
    // so the attempts can only end by the timeout.
    currentCOMPort = comPort;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(reconnect(0, 0.5), nullptr);
    EXPECT_GE(secondsSince(start), 0.5);
}

TEST_F(Reconnect, StopRequestEndsBeforeOpening) {
    startEmulator(options());
    currentCOMPort = comPort;
    // The device is present and would answer, so the empty command log is due to the stop request
    // alone. The fixture clears the flag again.
    stopUpdaterThread.store(true);
    EXPECT_EQ(reconnect(0.1, 10.0), nullptr);
    EXPECT_TRUE(device().commands().empty());
}

} // namespace
} // namespace linktest
