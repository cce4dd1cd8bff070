// The emulator as the program sees it through the link: settings, reset, baud acceptance, the
// update protocol, pacing and the round-trip time.

#include "adapter.h"
#include "common/eventually.h"
#include "ptyClient.h"
#include "sampleGenerator.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace emulatorTest {
namespace {

using clock = std::chrono::steady_clock;

// A missing reply becomes the text "<no reply>", so it shows up as an ordinary mismatch in
// EXPECT_EQ and can also be expected by name.
std::string query(PtyClient& client, const std::string& command,
                  std::chrono::milliseconds timeout = testutil::c_hang) {
    client.flush();
    client.sendLine(command);
    return client.readLine(timeout).value_or("<no reply>");
}

// The condition is tested before the deadline, so one that already holds succeeds even with a zero
// timeout. It runs every 5 ms or so and must bear being called repeatedly.
template <typename Condition> bool waitFor(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = clock::now() + timeout;
    while (!condition()) {
        if (clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The error_code overload doesn't throw: a missing link gives an empty string and a failed
// comparison instead of an exception.
std::string linkTarget(const std::string& link) {
    std::error_code error;
    return std::filesystem::read_symlink(link, error).string();
}

TEST_F(EmulatorFixture, SettingCommandsChangeWhatTheQueriesReport) {
    startEmulator(baseOptions());
    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());
    // The rows build on each other. Each refused value is followed by a query that must still give
    // what the row before it set, so 1000 leaves 1024 in place; their order matters.
    struct {
        const char* set;
        const char* reply;
        const char* get;
        const char* value;
    } const cases[] = {
        {":SETT:SPWR HR", "OK", ":SETT:GPWR", "HR"},
        {":SETT:SPWR hr", "Parameter Error.", ":SETT:GPWR", "HR"},
        {":SETT:SOSR 1024", "OK", ":SETT:GOSR", "1024"},
        {":SETT:SOSR 1000", "Parameter Error.", ":SETT:GOSR", "1024"},
        {":CHAN:MSET 3", "OK", ":CHAN:MGET", "3"},
        {":CHAN:MSET 4", "Parameter Error.", ":CHAN:MGET", "3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(query(client, c.set), c.reply) << c.set;
        EXPECT_EQ(query(client, c.get), c.value) << c.set;
    }
    EXPECT_EQ(m_emulator->powerMode(), "HR");
    EXPECT_EQ(m_emulator->osr(), "1024");
    EXPECT_EQ(m_emulator->minimumChannel(), "3");
    EXPECT_EQ(query(client, "*IDN?"), "ZAV2-S SW V2.1 HW V1.3 SN SN0123456789AB");
    EXPECT_EQ(query(client, ":NO:SUCH"), "Unknown Command.");
    // Commands are logged by their exact text, so the refused lower-case "hr" doesn't count here.
    EXPECT_EQ(m_emulator->commandCount(":SETT:SPWR HR"), 1u);
}

// Each accepted rate command is logged with the rate it set, when it took effect and how long
// at most after its command had arrived: back to before the command was written.
TEST_F(EmulatorFixture, RateChangesAreLoggedWithWhenAndHowLateAtMost) {
    emulator::t_options options = baseOptions();
    options.autoGenerate = true;
    // The emulator's clock starts somewhere between these two moments. Both are kept because its
    // logged times count from a start the test can't see exactly.
    const auto beforeStart = clock::now();
    startEmulator(options);
    const auto afterStart = clock::now();
    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());
    // Measured from afterStart the elapsed time is the least possible, from beforeStart the
    // greatest. Lower bounds below use the first, upper bounds the second. If the start lies
    // between 10.0 and 10.2, a write at 11.0 falls between 0.8 and 1.0.
    const auto since = [](clock::time_point t, clock::time_point origin) {
        return std::chrono::duration<double>(t - origin).count();
    };
    // A rate of 0 marks commands that must not be logged: a refused one, and one that is accepted
    // but leaves the rate alone. The last row combines its HR with the 1024 set in the first, so
    // the order counts.
    const struct {
        const char* command;
        const char* reply;
        double rate; // 0: no change
    } cases[] = {
        {":SETT:SOSR 1024", "OK", emulator::nominalRate("1024", "VLP")},
        {":SETT:SOSR 1000", "Parameter Error.", 0},
        {":CHAN:MSET 1", "OK", 0},
        {":SETT:SPWR HR", "OK", emulator::nominalRate("1024", "HR")},
    };
    size_t logged = 0;
    uint64_t replies = 0; // every command here gets one
    for (const auto& c : cases) {
        client.flush();
        // The moments before and after the write bracket the arrival of the command.
        const auto writing = clock::now();
        ASSERT_TRUE(client.sendLine(c.command));
        const auto written = clock::now();
        ASSERT_EQ(client.readLine(testutil::c_hang).value_or("<no reply>"), c.reply) << c.command;
        const auto replied = clock::now();
        ++replies;
        const std::vector<emulator::t_rateChange> changes = m_emulator->rateChanges();
        if (c.rate == 0) {
            EXPECT_EQ(changes.size(), logged) << c.command;
            continue;
        }
        // logged is raised inside the assertion, which evaluates its arguments once; from here it
        // is the number of entries expected so far.
        ASSERT_EQ(changes.size(), ++logged) << c.command;
        const emulator::t_rateChange& change = changes.back();
        EXPECT_EQ(change.rate, c.rate) << c.command;
        // replies already includes this command's own reply, so the change is expected after one
        // fewer: 0 for the first command, 3 for the fourth.
        EXPECT_EQ(change.afterReply, replies - 1) << c.command;
        EXPECT_GE(change.at, since(writing, afterStart)) << c.command;
        EXPECT_LE(change.at, since(replied, beforeStart)) << c.command;
        EXPECT_GE(change.lateBy, 0.0) << c.command;
        // at - lateBy is the earliest moment the command may have arrived. It has to reach back to
        // before the write had finished, or lateBy would understate the delay.
        EXPECT_LE(change.at - change.lateBy, since(written, beforeStart)) << c.command;
        // The entry before the newest is at logged - 2, which exists only from the second change
        // on.
        if (logged > 1) {
            EXPECT_GE(change.firstTaken, changes[logged - 2].firstTaken);
        }
    }
}

TEST_F(EmulatorFixture, MakesTheLinksFolderAndItsParentsWhenMissing) {
    emulator::t_options options = baseOptions();
    // The link goes into nested folders, so making only the last one wouldn't be enough.
    options.portFolder += "/data/KIVO/Ports";
    startEmulator(options);
    EXPECT_EQ(linkTarget(link()), m_emulator->ptyPath());
    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());
    EXPECT_EQ(query(client, "*IDN?"), "ZAV2-S SW V2.1 HW V1.3 SN SN0123456789AB");
}

TEST_F(EmulatorFixture, ResetRestoresDefaultsAndComesBackOnANewPty) {
    emulator::t_options options = baseOptions();
    // All three settings differ from the defaults checked below (VLP, 16384, 0), so a reset that
    // did nothing would be noticed.
    options.powerMode = "HR";
    options.osr = "128";
    options.minimumChannel = "2";
    startEmulator(options);
    const std::string firstPty = m_emulator->ptyPath();
    EXPECT_EQ(linkTarget(link()), firstPty);
    {
        // The inner scope closes this client before the link is opened again; it belongs to the
        // pty that the reset hangs up.
        PtyClient client(link());
        ASSERT_TRUE(client.isOpen());
        client.sendLine("*RST");
        EXPECT_TRUE(client.waitHangUp(testutil::c_hang));
    }
    // The link is only opened once the device is back, since there is no pty behind it during the
    // restart.
    EXPECT_TRUE(m_emulator->waitPlugged(true, testutil::c_hang));
    EXPECT_EQ(m_emulator->restarts(), 1u);
    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());
    EXPECT_EQ(query(client, ":SETT:GPWR"), "VLP");
    EXPECT_EQ(query(client, ":SETT:GOSR"), "16384");
    EXPECT_EQ(query(client, ":CHAN:MGET"), "0");
    // The link is compared with the current path, not with firstPty: the system may hand out a
    // freed pty number again.
    EXPECT_EQ(linkTarget(link()), m_emulator->ptyPath());
}

// Another device plugged in while the first restarts: the same model, another serial number.
TEST_F(EmulatorFixture, ResetCanBringBackAnotherDevice) {
    emulator::t_options options = baseOptions();
    // Only the serial number differs between the two identity replies below; model and versions
    // stay the same.
    options.serialNumberAfterReset = "SN0000000000FF";
    startEmulator(options);
    {
        PtyClient client(link());
        ASSERT_TRUE(client.isOpen());
        EXPECT_EQ(query(client, "*IDN?"), "ZAV2-S SW V2.1 HW V1.3 SN SN0123456789AB");
        client.sendLine("*RST");
        EXPECT_TRUE(client.waitHangUp(testutil::c_hang));
    }
    ASSERT_TRUE(m_emulator->waitPlugged(true, testutil::c_hang));
    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());
    EXPECT_EQ(query(client, "*IDN?"), "ZAV2-S SW V2.1 HW V1.3 SN SN0000000000FF");
}

TEST_F(EmulatorFixture, IgnoredResetKeepsTheSettingsAndThePty) {
    emulator::t_options options = baseOptions();
    options.powerMode = "HR";
    options.osr = "128";
    options.ignoreReset = true;
    startEmulator(options);
    const std::string firstPty = m_emulator->ptyPath();
    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());
    client.sendLine("*RST");
    // *RST sends no reply to wait for, so the command log tells when it has arrived.
    ASSERT_TRUE(m_emulator->waitForCommand("*RST", 1, testutil::c_hang));
    EXPECT_EQ(query(client, ":SETT:GPWR"), "HR");
    EXPECT_EQ(query(client, ":SETT:GOSR"), "128");
    EXPECT_EQ(m_emulator->restarts(), 0u);
    EXPECT_EQ(m_emulator->ptyPath(), firstPty);
}

TEST_F(EmulatorFixture, SamplesAccumulateAtTheNominalRate) {
    emulator::t_options options = baseOptions();
    options.autoGenerate = true;
    options.powerMode = "LP";
    options.osr = "1024";
    // Sampling began between before and started, and the count was read between queried and after.
    // The inner pair gives the shortest possible sampling time, the outer pair the longest, so a
    // slow machine widens the bounds instead of failing the test.
    const auto before = clock::now();
    startEmulator(options);
    const auto started = clock::now();
    std::this_thread::sleep_for(300ms);
    const auto queried = clock::now();
    const uint64_t pending = m_emulator->samplesPending(2);
    const auto after = clock::now();
    const double rate = emulator::nominalRate("1024", "LP");
    EXPECT_NEAR(rate, 666.23, 0.01);
    const auto seconds = [](clock::duration d) { return std::chrono::duration<double>(d).count(); };
    // One sample of slack at either end. It is added to pending rather than taken from the other
    // side, because unsigned values would wrap below zero. At exactly 0.3 s the product is 199.87,
    // cut to 199, so at least 198 samples must be pending.
    EXPECT_GE(pending + 1, static_cast<uint64_t>(rate * seconds(queried - started)));
    EXPECT_LE(pending, static_cast<uint64_t>(rate * seconds(after - before)) + 1);
}

TEST_F(EmulatorFixture, IgnoresCommandsUnlessThePortRunsAtTheAcceptedRate) {
    emulator::t_options options = baseOptions();
    options.acceptBaud = 921600;
    startEmulator(options);
    // Opens at a rate other than the accepted one. The same open client changes its rate later, so
    // the rate alone decides whether commands are answered.
    PtyClient client(link(), B2000000);
    ASSERT_TRUE(client.isOpen());
    client.sendLine("*IDN?");
    EXPECT_FALSE(client.readLine(300ms).has_value());
    // An ignored command is still logged, under its text with "(ignored) " in front, which shows
    // that it arrived and was not just lost.
    EXPECT_EQ(m_emulator->commandCount("(ignored) *IDN?"), 1u);
    ASSERT_TRUE(client.setSpeed(B921600));
    EXPECT_EQ(m_emulator->portBaud(), 921600u);
    EXPECT_EQ(query(client, "*IDN?").substr(0, 6), "ZAV2-S");
}

TEST_F(EmulatorFixture, FaultRulesApplyInOrderAndCountDown) {
    emulator::t_options options = baseOptions();
    using emulator::e_action;
    // The two *IDN? rules have a count of 1 each: the first query gets the shortened text, the
    // second the CRLF ending and the third the normal reply. The rules with -1 are not used up.
    options.faults.rules = {
        {"*IDN?", e_action::REPLY, "ZAV2-S SW V2.1 HW V1.3 SN", 0, 1},
        {"*IDN?", e_action::CRLF, "", 0, 1},
        {":MEAS:TEMP", e_action::REPLY, "ADC Error.", 0, -1},
        {":ACCU:STAT", e_action::HALF, "", 0, -1},
        {":ACCU:VOLT", e_action::SILENCE, "", 0, -1},
    };
    startEmulator(options);
    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());
    EXPECT_EQ(query(client, "*IDN?"), "ZAV2-S SW V2.1 HW V1.3 SN");
    // readLine takes the line feed away but leaves the carriage return, which is how the CRLF
    // ending shows.
    EXPECT_EQ(query(client, "*IDN?"), "ZAV2-S SW V2.1 HW V1.3 SN SN0123456789AB\r");
    EXPECT_EQ(query(client, "*IDN?"), "ZAV2-S SW V2.1 HW V1.3 SN SN0123456789AB");
    EXPECT_EQ(query(client, ":MEAS:TEMP"), "ADC Error.");
    client.flush();
    client.sendLine(":ACCU:STAT");
    // "Discharging" and its line feed are 12 bytes, so half is 6. There is no line end to read up
    // to, so bytes are read until the short timeout.
    EXPECT_EQ(client.readBytes(100, 300ms).size(), std::string("Discharging\n").size() / 2);
    EXPECT_EQ(query(client, ":ACCU:VOLT", 300ms), "<no reply>");
}

// A USB serial adapter passes whole packets on at once and the rest of a reply when its latency
// timer runs out; every n-th reply comes in two halves, the second after a pause.
TEST(Adapter, HoldsPartialPacketsForItsLatencyAndSplitsEveryNthReply) {
    using emulator::t_part;
    // 30 ms latency, every third reply split, 500 ms between its halves.
    const emulator::t_adapter adapter{30, 3, 500};
    // Reduces what the adapter makes of a reply to pairs of size and delay in ms. The byte values
    // play no part, so one filler value will do.
    const auto layout = [&](size_t bytes, uint64 reply) {
        std::vector<t_part> parts;
        parts.push_back({std::vector<uint8>(bytes, 0x55)});
        std::vector<std::pair<size_t, long long>> out;
        for (const t_part& part : emulator::throughAdapter(parts, reply, adapter))
            out.emplace_back(part.bytes.size(), part.after.count());
        return out;
    };
    using t_layout = std::vector<std::pair<size_t, long long>>;
    EXPECT_EQ(layout(6, 1), (t_layout{{6, 30}}));
    // Packets carry 62 bytes of data: 124 bytes fill two and leave at once, whereas the 6 bytes
    // above wait for the timer.
    EXPECT_EQ(layout(124, 1), (t_layout{{124, 0}}));
    EXPECT_EQ(layout(130, 2), (t_layout{{124, 0}, {6, 30}}));
    // The third reply: 65 bytes, then 65 more half a second later, each through the adapter.
    EXPECT_EQ(layout(130, 3), (t_layout{{62, 0}, {3, 30}, {62, 500}, {3, 530}}));
}

// A held device answers nothing for a while, then everything it owes in order, the last reply
// after a pause; a reply owed after the hold comes as usual.
TEST_F(EmulatorFixture, HeldRepliesComeInOrderAfterTheHoldTheLastAfterAPause) {
    emulator::t_options options = baseOptions();
    using emulator::e_action;
    // The 400 is the hold in ms, the 1 lets it happen once, the zeros leave out period and phase,
    // and the 300 is the pause before the last reply.
    options.faults.rules = {{":ACCU:VOLT", e_action::HOLD, "", 400, 1, 0, 0, 300}};
    startEmulator(options);
    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());
    const auto sent = clock::now();
    // All three commands go out without waiting for a reply, so that several are owed when the
    // hold ends.
    for (const char* command : {":ACCU:VOLT", ":SETT:GOSR", "*IDN?"})
        client.sendLine(command);
    const auto since = [&] { return std::chrono::duration<double>(clock::now() - sent).count(); };
    EXPECT_EQ(client.readLine(testutil::c_hang), "3.912");
    EXPECT_GE(since(), 0.4);
    EXPECT_EQ(client.readLine(testutil::c_hang), "16384");
    EXPECT_EQ(client.readLine(testutil::c_hang), "ZAV2-S SW V2.1 HW V1.3 SN SN0123456789AB");
    // 400 ms of hold and 300 ms of pause. Only lower bounds are checked on these times, since a
    // busy machine can always add to them.
    EXPECT_GE(since(), 0.7);
    EXPECT_EQ(query(client, ":ACCU:VOLT"), "3.912");
}

// Unplugging at a chosen byte or moment: the program gets exactly the bytes sent before it,
// then a hang-up; the link goes with the pty and comes back with a new one.
TEST_F(EmulatorFixture, HangsUpAtTheChosenByteOrMomentAndComesBack) {
    // A value of -1 turns that trigger off. The first case cuts a block after 100 bytes; the
    // second sends no command and hangs up after 200 ms, so no bytes arrive.
    struct {
        int64_t afterBytes;
        int64_t after_ms;
        size_t bytesSeen;
    } const cases[] = {{100, -1, 100}, {-1, 200, 0}};
    emulator::t_options options = baseOptions();
    options.format = 2;
    startEmulator(options);
    m_emulator->addSamples(1000);
    for (const auto& c : cases) {
        // Each case needs a new client, because the hang-up ends the pty of the one before.
        PtyClient client(link());
        ASSERT_TRUE(client.isOpen());
        emulator::t_faults faults;
        faults.hangupAfterBytes = c.afterBytes;
        faults.hangupAfter_ms = c.after_ms;
        faults.replugAfter_ms = 100;
        // Read before the faults are set: they may take effect at once, and a later reading could
        // already include the restart waited for below.
        const uint32 restarts = m_emulator->restarts();
        m_emulator->setFaults(faults);
        if (c.afterBytes >= 0) client.sendLine(":READ:CURB");
        // Asks for many more bytes than either case lets through, so the read ends by the hang-up
        // or the timeout and shows exactly what was sent.
        EXPECT_EQ(client.readBytes(3018, 2s).size(), c.bytesSeen);
        EXPECT_TRUE(client.waitHangUp(testutil::c_hang));
        ASSERT_TRUE(
            waitFor([&] { return m_emulator->restarts() == restarts + 1; }, testutil::c_hang));
        ASSERT_TRUE(m_emulator->plugged());
        EXPECT_EQ(linkTarget(link()), m_emulator->ptyPath());
    }
}

// A block takes at least its bit time on the line when paced.
TEST_F(EmulatorFixture, PacedBlockTakesItsTimeOnTheLine) {
    emulator::t_options options = baseOptions();
    options.pacing = true;
    options.format = 2;
    startEmulator(options);
    // 2048 samples fill one block to its maximum of entries, which makes the line time as long as
    // one plain block allows.
    m_emulator->addSamples(2048);
    PtyClient client(link(), B921600);
    ASSERT_TRUE(client.isOpen());
    const auto sent = clock::now();
    client.sendLine(":READ:CURB");
    const size_t blockBytes = 2 + 3 * 2048 + 18;
    EXPECT_EQ(client.readBytes(blockBytes, testutil::c_hang).size(), blockBytes);
    // A byte takes 10 bits on the line: start bit, 8 data bits and stop bit. 6164 bytes are 61640
    // bits.
    const double lineSeconds = blockBytes * 10.0 / 921600; // about 67 ms
    // Only a lower bound, with a quarter taken off: about 50 ms. Without pacing the block would
    // arrive much sooner.
    EXPECT_GE(std::chrono::duration<double>(clock::now() - sent).count(), 0.75 * lineSeconds);
}

// The figure is reported, not asserted: timing belongs to benchmarks.
TEST_F(EmulatorFixture, RoundTripWithoutPacing) {
    startEmulator(baseOptions());
    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());
    std::vector<double> microseconds;
    for (int i = 0; i < 300; ++i) {
        // The next command is sent only after the reply is in, so each figure covers a single
        // exchange.
        const auto sent = clock::now();
        client.sendLine(":SETT:GOSR");
        ASSERT_EQ(client.readLine(testutil::c_hang), "16384");
        microseconds.push_back(
            std::chrono::duration<double, std::micro>(clock::now() - sent).count());
    }
    std::sort(microseconds.begin(), microseconds.end());
    // Valid because the times were sorted just above: of 300 values, index 150 is the median and
    // index 297 the 99th percentile.
    const double median = microseconds[microseconds.size() / 2];
    const double p99 = microseconds[microseconds.size() * 99 / 100];
    std::printf("round trip: median %.1f us, 99th percentile %.1f us\n", median, p99);
    RecordProperty("round_trip_median_us", std::to_string(median));
    // One second, far above a normal exchange, so only a stalled link fails here.
    EXPECT_LT(median, 1e6);
}

// ----- demo signal -----

// The demo looks like a board that sleeps and wakes once a second, measured with automatic
// ranging: every current sample sits in the smallest range that holds it.
TEST(DemoSignal, SleepsWakesAndRangesLikeARealBoard) {
    emulator::t_signal signal;
    // At 1000 samples a second the 3000 samples below cover three sleep and wake cycles, and i %
    // 1000 is the time within a cycle in ms.
    signal.demoRate = 1000;
    float sleepMax = 0;
    float wakeMax = 0;
    int rangesSeen = 0;
    for (uint64_t i = 0; i < 3000; ++i) {
        const float amperes = emulator::expectedSample(signal, 0, i);
        // The first 50 samples of each cycle are the wake. Sample 50, right at its end, is left
        // out of the sleep check below.
        const bool awake = i % 1000 < 50;
        (awake ? wakeMax : sleepMax) = std::max(awake ? wakeMax : sleepMax, amperes);
        if (i % 1000 > 50) { // clear of the wake's end
            EXPECT_NEAR(amperes, 10e-6, 1e-6) << i;
        }
        const uint8 range = emulator::sampleAt(signal, 0, i).range;
        // Sets one bit per range seen: range 0 gives 1, range 3 gives 8. The check for 0b1001
        // needs both and allows any others.
        rangesSeen |= 1 << range;
        const float fullScale[] = {20e-6f, 200e-6f, 2e-3f, 20e-3f};
        EXPECT_LE(amperes, fullScale[range]) << i;
        // A sample must be above 90 % of the next smaller range, or it should have used that one:
        // in range 1 it has to exceed 18 uA. Range 0 has no smaller range to compare with.
        if (range > 0) {
            EXPECT_GT(amperes, fullScale[range - 1] * 0.9f) << i;
        }
    }
    EXPECT_GT(wakeMax, 12e-3f) << "radio bursts on top of the wake";
    EXPECT_LT(wakeMax, 20e-3f);
    EXPECT_EQ(rangesSeen & 0b1001, 0b1001) << "both the sleep and the burst ranges";
    const double volts[] = {3.3, 1.8, 3.95};
    for (int channel = 1; channel <= 3; ++channel)
        EXPECT_NEAR(emulator::expectedSample(signal, channel, 500), volts[channel - 1], 0.01);
    // Sample 25 lies within the wake, sample 500 in the sleep.
    EXPECT_LT(emulator::expectedSample(signal, 1, 25), emulator::expectedSample(signal, 1, 500))
        << "the supply sags while the board is awake";
}

// ----- update protocol -----

std::vector<uint8> testImage(size_t size) {
    // Gives a repeatable pattern of bytes that wraps at 256: index 36 holds 255 and index 37 holds
    // 6.
    std::vector<uint8> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8>(i * 7 + 3);
    return image;
}

// Sends the image block by block; returns the answer bytes (-1 for none) per block.
std::vector<int> sendImage(PtyClient& client, const std::vector<uint8>& image, int corruptBlock) {
    std::vector<int> answers;
    // Blocks are numbered from 1, so a corruptBlock of 0 means none. An image of 700 bytes goes
    // out as 256, 256 and 188.
    for (size_t offset = 0, k = 1; offset < image.size(); offset += 256, ++k) {
        const size_t length = std::min<size_t>(256, image.size() - offset);
        // Braces make a vector with one element, 0: the place of the checksum, which goes in front
        // of the data.
        std::vector<uint8> block{0};
        for (size_t i = 0; i < length; ++i) {
            block.push_back(image[offset + i]);
            // The sum is kept modulo 256 and covers the image bytes only, not itself.
            block[0] = static_cast<uint8>(block[0] + image[offset + i]);
        }
        // Flipping one bit always makes the sum wrong while the data stays right, so only the
        // checksum can cause the refusal.
        if (static_cast<int>(k) == corruptBlock) block[0] ^= 0x01;
        client.sendBytes(block);
        const std::vector<uint8> answer = client.readBytes(1, 1s);
        // -1 can't be mistaken for an answer, which is a byte from 0 to 255.
        answers.push_back(answer.empty() ? -1 : answer[0]);
        // After a refusal or silence nothing more is sent, so the number of answers also tells
        // which block ended the update.
        if (answers.back() != emulator::c_ack) break;
    }
    return answers;
}

struct t_updateCase {
    const char* name;
    emulator::t_update update;
    int corruptBlock;
    std::vector<int> answers; // per block, then the verdict byte (-1: none within 1 s)
    const char* result;
    const char* versionAfter;
};

void PrintTo(const t_updateCase& c, std::ostream* os) {
    *os << c.name;
}

class UpdateProtocol : public EmulatorFixture,
                       public ::testing::WithParamInterface<t_updateCase> {};

TEST_P(UpdateProtocol, AnswersBlocksAndRestarts) {
    const t_updateCase& tc = GetParam();
    emulator::t_options options = baseOptions();
    options.update = tc.update;
    // Set after the case's own update options are copied, or the copy would overwrite it.
    options.update.restartDelay_ms = 100;
    startEmulator(options);
    const std::vector<uint8> image = testImage(700);
    char command[64];
    // The command announces the size in decimal and the CRC-32 of the whole image as eight
    // upper-case hex digits, before any block is sent.
    std::snprintf(command, sizeof command, ":DEVI:UPDA %u %08X", 700u, emulator::crc32(image));

    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());
    EXPECT_EQ(query(client, command), "Ready");
    std::vector<int> answers = sendImage(client, image, tc.corruptBlock);
    // A verdict can only follow when all three blocks were acknowledged. Acceptance is silent and
    // gives -1, a rejection sends a nack byte.
    if (answers.size() == 3 && answers.back() == emulator::c_ack) {
        const std::vector<uint8> verdict = client.readBytes(1, 1s);
        answers.push_back(verdict.empty() ? -1 : verdict[0]);
    }
    EXPECT_EQ(answers, tc.answers);
    // Only an update that reached its verdict restarts the device. For the other results no
    // hang-up is awaited and versionAfter is not looked at, which is why those cases leave it
    // empty.
    const bool restarts = std::string(tc.result) == "ok" || std::string(tc.result) == "rejected";
    if (restarts) {
        EXPECT_TRUE(client.waitHangUp(testutil::c_hang));
        EXPECT_TRUE(m_emulator->waitPlugged(true, testutil::c_hang));
        PtyClient again(link());
        ASSERT_TRUE(again.isOpen());
        EXPECT_EQ(query(again, "*IDN?"),
                  std::string("ZAV2-S SW ") + tc.versionAfter + " HW V1.3 SN SN0123456789AB");
    }
    EXPECT_EQ(m_emulator->updateResult(), tc.result);
    // A received image is expected only after success; a rejected one must not be reported, though
    // all its blocks were acknowledged.
    EXPECT_EQ(m_emulator->receivedImage().empty(), std::string(tc.result) != "ok");
    if (std::string(tc.result) == "ok") {
        EXPECT_EQ(m_emulator->receivedImage(), image);
    }
}

// Block numbers count from 1 and 0 turns a fault off. The new version is set for rejected updates
// too, so a device that took it over by mistake would show V2.2 instead of V2.1.
emulator::t_update updateWith(uint32 nackBlock, uint32 silentBlock, bool reject) {
    emulator::t_update update;
    update.nackBlock = nackBlock;
    update.silentBlock = silentBlock;
    update.verdictReject = reject;
    update.newSoftwareVersion = "V2.2";
    return update;
}

// Held as int so that they can stand beside -1 in the lists of answers.
constexpr int c_ack = emulator::c_ack;
constexpr int c_nack = emulator::c_nack;

// Each list ends where the exchange does: a bad sum in block 3 gives two acks and a nack, a silent
// first block just -1.
const t_updateCase c_updateCases[] = {
    {"Accepted", updateWith(0, 0, false), 0, {c_ack, c_ack, c_ack, -1}, "ok", "V2.2"},
    {"VerdictRejected",
     updateWith(0, 0, true),
     0,
     {c_ack, c_ack, c_ack, c_nack},
     "rejected",
     "V2.1"},
    {"BlockNacked", updateWith(2, 0, false), 0, {c_ack, c_nack}, "nack 2", ""},
    {"BadSum", updateWith(0, 0, false), 3, {c_ack, c_ack, c_nack}, "bad sum 3", ""},
    {"SilentBlock", updateWith(0, 1, false), 0, {-1}, "silent 1", ""},
};

INSTANTIATE_TEST_SUITE_P(Emulator, UpdateProtocol, ::testing::ValuesIn(c_updateCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace emulatorTest
