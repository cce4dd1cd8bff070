// JUX::Serial against a real pseudo-terminal linked into a per-test port folder.

#include "common/eventually.h"
#include "ptyPort.h"
#include "serialTermios2.h"

#include <JUX/serial.h>

#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using JUX::Serial;

constexpr uint32 c_port = 7;
constexpr uint32 c_otherPort = 8;
constexpr uint32 c_timeout_ms = 100;
constexpr auto c_patience = testutil::c_hang; // for the peer side only; never a bound on the class
// A read time-out that only a hang outlasts.
constexpr uint32 c_hangTimeout_ms = 60000;

// Takes the port first, while the constructor takes the baud rate first. Both are uint32, so
// swapped arguments would compile without an error.
Serial open_port(uint32 port, uint32 baudRate = 921600,
                 Serial::e_dataBits dataBits = Serial::e_dataBits::_8,
                 Serial::e_parity parity = Serial::e_parity::NONE,
                 Serial::e_stopBits stopBits = Serial::e_stopBits::_1,
                 uint32 timeout_ms = c_timeout_ms) {
    return Serial(baudRate, port, dataBits, parity, stopBits, timeout_ms);
}

class SerialPty : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on an open
    // pseudo-terminal and a linked port.
    void SetUp() override {
        ASSERT_TRUE(pty.is_open());
        ASSERT_FALSE(folder.path().empty());
        portDir.set(folder.path().string());
        // The link has to exist before a test calls open_port(c_port), because the port number is
        // looked up by name in this folder.
        ASSERT_TRUE(serialTest::link_port(folder.path(), c_port, pty.slavePath()));
    }

    serialTest::PtyPair pty;
    serialTest::TempFolder folder;
    serialTest::ScopedEnv portDir{"KIVO_PORT_DIR"};
};

// ---------------------------------------------------------------------------------------------
// Reads and writes

TEST_F(SerialPty, ReadReturnsBytesThatArrivedWhenTimeOutEnds) {
    Serial serial = open_port(c_port);
    ASSERT_TRUE(serial.is_valid());
    ASSERT_TRUE(pty.write({0x11, 0x22, 0x33}));
    // Once the bytes are known to wait in the driver, the 100 ms time-out of the read below cannot
    // run out before they arrive.
    ASSERT_TRUE(pty.wait_forUnread(3, c_patience));

    // Ten bytes are asked for and three exist: the read ends by its time-out and hands out the
    // short result without counting it as a loss.
    EXPECT_EQ(serial.rx(10), (std::vector<uint8>{0x11, 0x22, 0x33}));
    EXPECT_TRUE(serial.is_valid());
}

TEST_F(SerialPty, ReadWaitsWithinItsTimeOutForTheRest) {
    // With a time-out of 60 s, the read can only end in reasonable time by having all five bytes,
    // not by giving up.
    Serial serial = open_port(c_port, 921600, Serial::e_dataBits::_8, Serial::e_parity::NONE,
                              Serial::e_stopBits::_1, c_hangTimeout_ms);
    ASSERT_TRUE(serial.is_valid());
    ASSERT_TRUE(pty.write({0x11, 0x22, 0x33}));
    ASSERT_TRUE(pty.wait_forUnread(3, c_patience));

    // The read blocks until its fifth byte, so it runs on its own thread while this one plays the
    // device.
    std::future<std::vector<uint8>> data =
        std::async(std::launch::async, [&serial] { return serial.rx(5); });
    // The rest is sent only once the read has taken the first bytes, so it must wait for it.
    ASSERT_TRUE(pty.wait_forDrained(c_patience));
    ASSERT_TRUE(pty.write({0x44, 0x55}));
    EXPECT_EQ(data.get(), (std::vector<uint8>{0x11, 0x22, 0x33, 0x44, 0x55}));
}

TEST_F(SerialPty, SilentReadReturnsNothingAndIsNoFailure) {
    Serial serial = open_port(c_port);
    ASSERT_TRUE(serial.is_valid());
    // Starts with a byte in it, so that the check below shows the read empties the vector even
    // when nothing arrives.
    std::vector<uint8> data{0xAA};

    EXPECT_EQ(serial.rx(10, data), JUX::OK);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(serial.is_valid());
}

TEST_F(SerialPty, ExchangesBytesBothWaysAndCountsUnread) {
    Serial serial = open_port(c_port);
    ASSERT_TRUE(serial.is_valid());

    // The newline, 0x00 and 0xFF are bytes that a terminal line in text mode could translate or
    // treat specially; they have to arrive unchanged.
    const std::vector<uint8> request{'*', 'I', 'D', 'N', '?', '\n', 0x00, 0xFF};
    uint32 sent = 0;
    EXPECT_EQ(serial.tx(request, sent), JUX::OK);
    EXPECT_EQ(sent, request.size());
    EXPECT_EQ(pty.read(request.size(), c_patience), request);

    std::vector<uint8> reply(300);
    // Because 7 is odd, the values run through all 256 bytes before repeating: index 37 gives 259,
    // stored as 3. Lost or swapped bytes therefore show.
    for (std::size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<uint8>(i * 7);
    ASSERT_TRUE(pty.write(reply));
    ASSERT_TRUE(pty.wait_forUnread(static_cast<int>(reply.size()), c_patience));
    EXPECT_EQ(serial.get_numberOfUnread(), reply.size());
    EXPECT_FALSE(serial.is_empty());

    EXPECT_EQ(serial.rx(static_cast<uint32>(reply.size())), reply);
    EXPECT_TRUE(serial.is_empty());
}

TEST_F(SerialPty, ReadGathersBytesArrivingInPieces) {
    // The pieces take about 50 ms in all, well inside the 10 s time-out, so the read has to end on
    // its tenth byte.
    Serial serial = open_port(c_port, 921600, Serial::e_dataBits::_8, Serial::e_parity::NONE,
                              Serial::e_stopBits::_1, 10000);
    ASSERT_TRUE(serial.is_valid());
    std::thread device([this] {
        for (uint8 piece = 0; piece < 5; ++piece) {
            std::this_thread::sleep_for(10ms);
            pty.write({piece, piece});
        }
    });
    const std::vector<uint8> data = serial.rx(10);
    // Joined before the comparison, since a std::thread destroyed while still joinable terminates
    // the program.
    device.join();
    EXPECT_EQ(data, (std::vector<uint8>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4}));
}

// A read takes whatever the driver holds at once. What it does not hand out yet still counts
// as unread, comes out first and in order, and goes with a flush (a read of the unread count).
TEST_F(SerialPty, BytesTakenAheadCountAsUnreadAndComeOutInOrder) {
    Serial serial = open_port(c_port);
    ASSERT_TRUE(serial.is_valid());
    ASSERT_TRUE(pty.write({1, 2, 3, 4, 5}));
    // wait_forUnread looks at the driver only. After the next read it therefore counts just the
    // newly written bytes, while get_numberOfUnread also counts those the object holds.
    ASSERT_TRUE(pty.wait_forUnread(5, c_patience));

    EXPECT_EQ(serial.rx(2), (std::vector<uint8>{1, 2}));
    EXPECT_EQ(serial.get_numberOfUnread(), 3u);
    ASSERT_TRUE(pty.write({6, 7}));
    ASSERT_TRUE(pty.wait_forUnread(2, c_patience));
    // Three bytes held by the object plus two in the driver. The read of four then crosses the
    // border: 3, 4 and 5 come from the object, 6 from the driver, and 7 is held for later.
    EXPECT_EQ(serial.get_numberOfUnread(), 5u);
    EXPECT_EQ(serial.rx(4), (std::vector<uint8>{3, 4, 5, 6}));

    ASSERT_TRUE(pty.write({8}));
    ASSERT_TRUE(pty.wait_forUnread(1, c_patience));
    // Asks for exactly the unread count, here the held 7 and the 8 still in the driver, so the
    // read is complete without waiting for its time-out.
    EXPECT_EQ(serial.rx(serial.get_numberOfUnread()), (std::vector<uint8>{7, 8}));
    EXPECT_TRUE(serial.is_empty());
    EXPECT_TRUE(serial.rx(1).empty());
}

// Bytes read before the device went are still handed out, also by the object they were moved
// to; the loss shows on the next read that needs the port.
TEST_F(SerialPty, BytesTakenBeforeAHangUpAreHandedOutThenTheLossShows) {
    // Kept in an optional so that the source can be destroyed before the hang-up, which shows that
    // the held bytes moved with the port.
    std::optional<Serial> source(std::in_place, open_port(c_port));
    ASSERT_TRUE(source->is_valid());
    ASSERT_TRUE(pty.write({1, 2, 3}));
    ASSERT_TRUE(pty.wait_forUnread(3, c_patience));
    // Asking for one byte takes all three out of the driver; 2 and 3 now lie in the object and
    // outlive the device.
    EXPECT_EQ(source->rx(1), std::vector<uint8>{1});
    Serial serial(std::move(*source));
    source.reset();

    pty.hang_up();
    // Both bytes come from the object, so the port is not needed. The read after it finds nothing
    // held, turns to the port and meets the loss.
    EXPECT_EQ(serial.rx(2), (std::vector<uint8>{2, 3}));
    EXPECT_TRUE(serial.rx(1).empty());
    EXPECT_FALSE(serial.is_valid());
}

TEST_F(SerialPty, WriteLargerThanTheDriverBufferGoesOutWhole) {
    Serial serial = open_port(c_port, 2000000);
    ASSERT_TRUE(serial.is_valid());
    std::vector<uint8> data(300000);
    // The period of 251 does not divide any power of two, so a dropped or repeated block of such a
    // size shifts the pattern and is noticed.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8>(i % 251);
    std::vector<uint8> received;
    // The device has to read while tx runs: with nobody draining the driver's buffer, a write of
    // this size could not finish.
    std::thread device([&] { received = pty.read(data.size(), testutil::c_hang); });
    uint32 sent = 0;
    EXPECT_EQ(serial.tx(data, sent), JUX::OK);
    device.join();
    EXPECT_EQ(sent, data.size());
    // Compared as a plain truth value, so that a failure does not print the contents of two long
    // vectors.
    EXPECT_TRUE(received == data);
}

TEST_F(SerialPty, OpeningDropsWhatWaitedBefore) {
    // Written through the master side before any Serial exists, so these bytes wait in the driver
    // when the port is opened.
    ASSERT_TRUE(pty.write({1, 2, 3, 4}));
    ASSERT_TRUE(pty.wait_forUnread(4, c_patience));
    Serial serial = open_port(c_port);
    ASSERT_TRUE(serial.is_valid());
    EXPECT_TRUE(serial.is_empty());
}

TEST_F(SerialPty, EmptyTransfersDoNotTouchThePort) {
    Serial serial = open_port(c_port);
    ASSERT_TRUE(serial.is_valid());
    pty.hang_up(); // any call on the port would now find it gone

    std::vector<uint8> data{1, 2};
    EXPECT_EQ(serial.rx(0, data), JUX::OK);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(serial.rx(0).empty());
    // A value tx would not report for an empty write, so the check below shows that the count is
    // set and not left alone.
    uint32 sent = 99;
    EXPECT_EQ(serial.tx({}, sent), JUX::OK);
    EXPECT_EQ(sent, 0u);
    EXPECT_TRUE(serial.is_valid());

    // The first call that really needs the port is the one that discovers the hang-up.
    EXPECT_TRUE(serial.rx(1).empty());
    EXPECT_FALSE(serial.is_valid());
}

// ---------------------------------------------------------------------------------------------
// Loss of the device

struct t_lossCase {
    const char* name;
    // The first call made after the hang-up, and so the one that has to notice it. It carries its
    // own expectations about the result.
    std::function<void(Serial&)> firstCall;
};

// What a Serial without a port must do, whether it lost the device or never opened: transfers and
// line changes fail, and nothing is unread. The checks are non-fatal, so one failure does not hide
// the others.
void expect_inert(Serial& serial) {
    EXPECT_FALSE(serial.is_valid());
    EXPECT_EQ(serial.tx({1, 2, 3}), JUX::FAIL);
    std::vector<uint8> data;
    EXPECT_EQ(serial.rx(10, data), JUX::FAIL);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(serial.rx(10).empty());
    EXPECT_EQ(serial.get_numberOfUnread(), 0u);
    EXPECT_TRUE(serial.is_empty());
    EXPECT_EQ(serial.set_dtr(true), JUX::FAIL);
    EXPECT_EQ(serial.set_rts(false), JUX::FAIL);
}

TEST_F(SerialPty, PeerHangingUpMakesObjectLostForGood) {
    const t_lossCase cases[] = {
        {"rx", [](Serial& s) { EXPECT_TRUE(s.rx(10).empty()); }},
        {"tx",
         [](Serial& s) {
             EXPECT_EQ(s.tx({1, 2, 3}), JUX::FAIL);
         }},
        {"get_numberOfUnread", [](Serial& s) { EXPECT_EQ(s.get_numberOfUnread(), 0u); }},
        {"set_dtr", [](Serial& s) { EXPECT_EQ(s.set_dtr(true), JUX::FAIL); }},
        {"set_rts", [](Serial& s) { EXPECT_EQ(s.set_rts(true), JUX::FAIL); }},
    };
    for (const t_lossCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A hang-up cannot be undone, so each case gets a device of its own. It is linked as
        // c_otherPort, which leaves the fixture's port alone.
        serialTest::PtyPair device;
        ASSERT_TRUE(device.is_open());
        ASSERT_TRUE(serialTest::link_port(folder.path(), c_otherPort, device.slavePath()));
        Serial serial = open_port(c_otherPort);
        ASSERT_TRUE(serial.is_valid());

        device.hang_up();
        c.firstCall(serial);
        expect_inert(serial);

        // The device comes back under the same number: the old object stays lost.
        serialTest::PtyPair returned;
        // The name is already taken by the link to the hung-up device, so link_port has to replace
        // it.
        ASSERT_TRUE(serialTest::link_port(folder.path(), c_otherPort, returned.slavePath()));
        // The temporary shows that the number works again, and closes the port at the end of the
        // statement.
        EXPECT_TRUE(open_port(c_otherPort).is_valid());
        EXPECT_FALSE(serial.is_valid());
        // Moving must carry the lost state along and not bring the object back to life.
        Serial moved(std::move(serial));
        EXPECT_FALSE(moved.is_valid());
    }
}

TEST_F(SerialPty, FailedCallOnWorkingPortLeavesObjectValid) {
    Serial serial = open_port(c_port);
    ASSERT_TRUE(serial.is_valid());
    // A pseudo-terminal has no modem lines: the calls fail, the port is still there.
    EXPECT_EQ(serial.set_dtr(true), JUX::FAIL);
    EXPECT_EQ(serial.set_rts(false), JUX::FAIL);
    EXPECT_TRUE(serial.is_valid());
    // A byte that really reaches the device proves more than is_valid(), which only reports the
    // object's own state.
    EXPECT_EQ(serial.tx({0x42}), JUX::OK);
    EXPECT_EQ(pty.read(1, c_patience), std::vector<uint8>{0x42});
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST_F(SerialPty, SecondOpenOfSamePortFailsUntilFirstIsClosed) {
    std::optional<Serial> first(std::in_place, open_port(c_port));
    ASSERT_TRUE(first->is_valid());
    // Taken with the first port open, as the base for finding a descriptor that the refused open
    // leaves behind.
    const std::size_t descriptors = serialTest::count_openDescriptors();

    // The flag tells why an open failed, so it stays false for the object that holds the port.
    EXPECT_FALSE(first->is_inUse());
    {
        const Serial second = open_port(c_port);
        EXPECT_FALSE(second.is_valid());
        EXPECT_TRUE(second.is_inUse()) << "held by another open, not absent";
    }
    // Checked after the second object is destroyed: a leaked descriptor would raise the count, and
    // closing the first object's descriptor would lower it.
    EXPECT_EQ(serialTest::count_openDescriptors(), descriptors);
    EXPECT_TRUE(first->is_valid());

    first.reset();
    EXPECT_TRUE(open_port(c_port).is_valid());
}

struct t_invalidCase {
    const char* name;
    uint32 baudRate;
    uint32 port;
    Serial::e_dataBits dataBits;
    Serial::e_stopBits stopBits;
};

TEST_F(SerialPty, FailedOpenLeavesNoDescriptorAndPortUntouched) {
    // The link's target does not exist in the folder, so the name is found but cannot be opened.
    ASSERT_TRUE(serialTest::link_port(folder.path(), c_otherPort, folder.path() / "gone"));
    const t_invalidCase cases[] = {
        {"baud rate 0", 0, c_port, Serial::e_dataBits::_8, Serial::e_stopBits::_1},
        {"missing port", 921600, 99, Serial::e_dataBits::_8, Serial::e_stopBits::_1},
        {"dangling link", 921600, c_otherPort, Serial::e_dataBits::_8, Serial::e_stopBits::_1},
        {"9 data bits", 921600, c_port, Serial::e_dataBits::_9, Serial::e_stopBits::_1},
        {"1.5 stop bits", 921600, c_port, Serial::e_dataBits::_8, Serial::e_stopBits::_1_5},
    };
    termios before{};
    // Read through the slave descriptor the fixture keeps, so the settings can be compared without
    // opening the port through the class.
    ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);

    for (const t_invalidCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t descriptors = serialTest::count_openDescriptors();
        Serial serial =
            open_port(c.port, c.baudRate, c.dataBits, Serial::e_parity::NONE, c.stopBits);
        // Counted while the failed object is still alive: the open itself must have cleaned up,
        // not the destructor.
        EXPECT_EQ(serialTest::count_openDescriptors(), descriptors);
        expect_inert(serial);
        // None of these failures comes from another holder, so they must not be reported as a port
        // in use.
        EXPECT_FALSE(serial.is_inUse());

        termios after{};
        ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
        // A refused framing must be detected before any setting is changed, or a failed open would
        // disturb a port that others can use.
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
    }
    // Also shows that none of the failed opens left a lock on the port.
    EXPECT_TRUE(open_port(c_port).is_valid());
}

// A pseudo-terminal forces CS8 and clears PARENB whatever is asked, so the data bits and the
// parity enable show only through what it keeps: PARODD, CMSPAR, CSTOPB and INPCK.
struct t_framingCase {
    uint32 baudRate;
    Serial::e_dataBits dataBits;
    Serial::e_parity parity;
    Serial::e_stopBits stopBits;
    tcflag_t parityFlags; // of PARODD and CMSPAR
    bool parityChecked;
    bool twoStopBits;
};

TEST_F(SerialPty, ConfiguresRawFramingAndRateWithoutFlowControl) {
    using D = Serial::e_dataBits;
    using P = Serial::e_parity;
    using S = Serial::e_stopBits;
    // Odd parity sets PARODD and even parity leaves it clear. CMSPAR turns the two into mark and
    // space, so mark has both flags and space has CMSPAR alone.
    const t_framingCase cases[] = {
        {9600, D::_8, P::NONE, S::_1, 0, false, false},
        {921600, D::_8, P::NONE, S::_1, 0, false, false},
        {2000000, D::_8, P::NONE, S::_1, 0, false, false},
        {250000, D::_8, P::NONE, S::_1, 0, false, false}, // no B* constant
        {115200, D::_7, P::EVEN, S::_2, 0, true, true},
        {115200, D::_8, P::ODD, S::_1, PARODD, true, false},
        {115200, D::_8, P::MARK, S::_1, PARODD | CMSPAR, true, false},
        {115200, D::_8, P::SPACE, S::_1, CMSPAR, true, false},
    };
    for (const t_framingCase& c : cases) {
        SCOPED_TRACE(c.baudRate);
        Serial serial = open_port(c_port, c.baudRate, c.dataBits, c.parity, c.stopBits);
        ASSERT_TRUE(serial.is_valid());

        // Read on the master side, as a device emulator sees it.
        uint32 rate = 0;
        // The plain termios speed constants cannot express 250000, so the rate is read back as a
        // number.
        ASSERT_TRUE(JUX::serialTermios2::get_baudRate(pty.master(), rate));
        EXPECT_EQ(rate, c.baudRate);
        termios settings{};
        ASSERT_EQ(::tcgetattr(pty.master(), &settings), 0);
        EXPECT_EQ(settings.c_cflag & (PARODD | CMSPAR), c.parityFlags);
        EXPECT_EQ((settings.c_iflag & INPCK) != 0, c.parityChecked);
        EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, c.twoStopBits);
        // CLOCAL makes the line ignore modem status and CREAD lets it receive; both have to be
        // set, so the whole mask is compared.
        EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
        EXPECT_EQ(settings.c_cflag & CRTSCTS, 0u);
        // Any of these would alter binary data: IXON swallows 0x11 and 0x13, ICRNL turns a
        // carriage return into a newline, and ISTRIP clears the eighth bit.
        EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
        EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Moves

TEST_F(SerialPty, MovedFromObjectIsInvalidAndClosesNothing) {
    std::optional<Serial> source(std::in_place, open_port(c_port));
    ASSERT_TRUE(source->is_valid());
    Serial target(std::move(*source));
    // Use after the move is intended: a moved-from Serial has to stay usable as an object without
    // a port.
    EXPECT_FALSE(source->is_valid());
    EXPECT_EQ(source->tx({1}), JUX::FAIL);

    // The source is still alive here, so the count changes if its destructor closes the descriptor
    // that now belongs to the target.
    const std::size_t descriptors = serialTest::count_openDescriptors();
    source.reset();
    EXPECT_EQ(serialTest::count_openDescriptors(), descriptors);

    ASSERT_TRUE(target.is_valid());
    EXPECT_EQ(target.tx({0x5A}), JUX::OK);
    EXPECT_EQ(pty.read(1, c_patience), std::vector<uint8>{0x5A});
}

TEST_F(SerialPty, MoveAssignmentReleasesOwnPortAndTakesTheOther) {
    serialTest::PtyPair other;
    ASSERT_TRUE(other.is_open());
    ASSERT_TRUE(serialTest::link_port(folder.path(), c_otherPort, other.slavePath()));
    Serial target = open_port(c_port);
    Serial source = open_port(c_otherPort);
    ASSERT_TRUE(target.is_valid());
    ASSERT_TRUE(source.is_valid());

    target = std::move(source);
    EXPECT_FALSE(source.is_valid());
    EXPECT_TRUE(target.is_valid());
    EXPECT_EQ(target.tx({0x77}), JUX::OK);
    // Read from the second device, which proves that the target took over the source's port and
    // not just its valid state.
    EXPECT_EQ(other.read(1, c_patience), std::vector<uint8>{0x77});
    EXPECT_TRUE(open_port(c_port).is_valid()); // the old port was closed and unlocked

    // The reference makes this a self-move. Releasing the own port first, as for any other source,
    // would lose it.
    Serial& alias = target;
    target = std::move(alias);
    EXPECT_TRUE(target.is_valid());
}

} // namespace
