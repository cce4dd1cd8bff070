// The serial port class on a COM port that wine maps to the emulator's pty.

#include "testPort.h"

#include <JUX/serial.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace wintest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond every time-out of the class; only a hang exceeds it.
constexpr auto c_hang = 20s;

std::unique_ptr<JUX::Serial> openPort(uint32 baudRate, uint32 port = testPort()) {
    return std::make_unique<JUX::Serial>(baudRate, port, JUX::Serial::e_dataBits::_8,
                                         JUX::Serial::e_parity::NONE, JUX::Serial::e_stopBits::_1,
                                         100);
}

std::vector<uint8> bytes(const std::string& text) {
    return std::vector<uint8>(text.begin(), text.end());
}

std::string text(const std::vector<uint8>& data) {
    return std::string(data.begin(), data.end());
}

// Reads until a whole line is in; every read must succeed, also one that ends on its time-out
// with fewer bytes than asked, or none.
std::string readLine(JUX::Serial& port) {
    std::string line;
    const Clock::time_point end = Clock::now() + c_hang;
    while (Clock::now() < end && (line.empty() || line.back() != '\n')) {
        std::vector<uint8> part;
        if (port.rx(1000, part) != JUX::OK) return line + "<read failed>";
        line += text(part);
    }
    return line;
}

// Waits until the device has left after *RST and is back under its name.
std::unique_ptr<JUX::Serial> reopenWithin(std::chrono::seconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (Clock::now() < end) {
        std::unique_ptr<JUX::Serial> port = openPort(2000000);
        if (port->is_valid()) return port;
        std::this_thread::sleep_for(50ms);
    }
    return openPort(2000000);
}

TEST(Serial, ReadEndsOnItsTimeOutWithWhatArrived) {
    const std::unique_ptr<JUX::Serial> port = openPort(2000000);
    ASSERT_TRUE(port->is_valid());
    ASSERT_EQ(port->tx(bytes("*IDN?\n")), JUX::OK);

    // Far more asked than the reply holds: each read ends on the time-out, successfully.
    const Clock::time_point start = Clock::now();
    const std::string reply = readLine(*port);
    EXPECT_NE(reply.find("ZAV"), std::string::npos) << reply;
    EXPECT_EQ(reply.back(), '\n') << reply;

    // Nothing more comes: an empty, successful read.
    std::vector<uint8> nothing{1, 2, 3};
    EXPECT_EQ(port->rx(10, nothing), JUX::OK);
    EXPECT_TRUE(nothing.empty());
    EXPECT_LT(Clock::now() - start, c_hang);
    EXPECT_TRUE(port->is_valid());
}

TEST(Serial, UnreadCountTellsTheWaitingReply) {
    const std::unique_ptr<JUX::Serial> port = openPort(2000000);
    ASSERT_TRUE(port->is_valid());
    EXPECT_TRUE(port->is_empty());
    ASSERT_EQ(port->tx(bytes("*IDN?\n")), JUX::OK);

    const Clock::time_point end = Clock::now() + c_hang;
    uint32 unread = 0;
    // The reply arrives over a while; wait until its line feed is in.
    for (std::string seen; Clock::now() < end;) {
        unread = port->get_numberOfUnread();
        if (unread > 0) {
            const std::vector<uint8> part = port->rx(unread);
            ASSERT_EQ(part.size(), unread);
            seen += text(part);
            if (seen.back() == '\n') break;
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GT(unread, 0u);
    EXPECT_TRUE(port->is_empty());
}

// wine checks share modes only on files and folders, so a COM port opens twice there.
bool runsUnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(Serial, PortIsHeldExclusively) {
    if (runsUnderWine()) GTEST_SKIP() << "wine does not enforce share mode 0 on devices";
    std::unique_ptr<JUX::Serial> first = openPort(2000000);
    ASSERT_TRUE(first->is_valid());
    EXPECT_FALSE(openPort(921600)->is_valid());
    first.reset();
    EXPECT_TRUE(openPort(921600)->is_valid());
}

struct InvalidCase {
    const char* name;
    uint32 baudRate;
    uint32 port;
};

class InvalidPort : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidPort, RefusesEveryOperation) {
    const InvalidCase c = GetParam();
    const uint32 port = c.port == 0 ? testPort() : c.port;
    JUX::Serial serial(c.baudRate, port, JUX::Serial::e_dataBits::_8, JUX::Serial::e_parity::NONE,
                       JUX::Serial::e_stopBits::_1, 100);
    EXPECT_FALSE(serial.is_valid());
    EXPECT_EQ(serial.tx(bytes("*IDN?\n")), JUX::FAIL);
    EXPECT_TRUE(serial.rx(10).empty());
    EXPECT_EQ(serial.get_numberOfUnread(), 0u);
    EXPECT_EQ(serial.set_dtr(true), JUX::FAIL);
    // No handle may stay open: the port opens at once afterwards.
    EXPECT_TRUE(openPort(2000000)->is_valid());
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidPort,
                         testing::Values(InvalidCase{"absentPort", 2000000, 250},
                                         InvalidCase{"baudRateZero", 0, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(Serial, EmptyTransfersTouchNothingAndMovedFromIsInvalid) {
    JUX::Serial port(2000000, testPort(), JUX::Serial::e_dataBits::_8, JUX::Serial::e_parity::NONE,
                     JUX::Serial::e_stopBits::_1, 100);
    ASSERT_TRUE(port.is_valid());
    EXPECT_EQ(port.tx(std::vector<uint8>{}), JUX::OK);
    std::vector<uint8> data{1};
    EXPECT_EQ(port.rx(0, data), JUX::OK);
    EXPECT_TRUE(data.empty());

    JUX::Serial moved(std::move(port));
    EXPECT_FALSE(port.is_valid());
    EXPECT_TRUE(moved.is_valid());
    ASSERT_EQ(moved.tx(bytes("*IDN?\n")), JUX::OK);
    EXPECT_NE(readLine(moved).find("ZAV"), std::string::npos);
}

// A pty has no modem lines: switching them may fail, but the port stays usable.
TEST(Serial, ModemLinesLeaveThePortValid) {
    const std::unique_ptr<JUX::Serial> port = openPort(2000000);
    ASSERT_TRUE(port->is_valid());
    port->set_dtr(true);
    port->set_rts(true);
    port->set_dtr(false);
    port->set_rts(false);
    EXPECT_TRUE(port->is_valid());
    ASSERT_EQ(port->tx(bytes("*IDN?\n")), JUX::OK);
    EXPECT_NE(readLine(*port).find("ZAV"), std::string::npos);
}

// *RST makes the device leave for a while (the pty closes) and come back under its name.
TEST(Serial, LostDeviceStaysLostAndTheNewPortOpens) {
    const std::unique_ptr<JUX::Serial> port = openPort(2000000);
    ASSERT_TRUE(port->is_valid());
    ASSERT_EQ(port->tx(bytes("*RST\n")), JUX::OK);

    const Clock::time_point end = Clock::now() + c_hang;
    while (port->is_valid() && Clock::now() < end)
        port->rx(10);
    ASSERT_FALSE(port->is_valid());

    const std::unique_ptr<JUX::Serial> again = reopenWithin(std::chrono::seconds(20));
    ASSERT_TRUE(again->is_valid());
    EXPECT_FALSE(port->is_valid());
    EXPECT_EQ(port->tx(bytes("*IDN?\n")), JUX::FAIL);
    EXPECT_EQ(port->get_numberOfUnread(), 0u);
    ASSERT_EQ(again->tx(bytes("*IDN?\n")), JUX::OK);
    EXPECT_NE(readLine(*again).find("ZAV"), std::string::npos);
}

} // namespace
} // namespace wintest
