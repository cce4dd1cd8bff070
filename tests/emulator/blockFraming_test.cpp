// Blocks the emulator sends decode, with a decoder written from the block layout alone, to
// exactly the samples it reports through expectedSample.

#include "common/eventually.h"
#include "ptyClient.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace emulatorTest {
namespace {

// Shifting the bytes together most significant first gives the same bits on a host of either byte
// order, and memcpy carries the pattern over unchanged, NaN payloads included. 3F 80 00 00 becomes
// 1.0.
float floatMsbFirst(const uint8* bytes) {
    const uint32 bits =
        uint32(bytes[0]) << 24 | uint32(bytes[1]) << 16 | uint32(bytes[2]) << 8 | uint32(bytes[3]);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The bytes widen to int before the shift, so the high byte isn't lost: 80 01 gives 0x8001. The
// result is unsigned; callers cast it to int16 where it stands for a sample.
uint16 wordMsbFirst(const uint8* bytes) {
    return static_cast<uint16>(bytes[0] << 8 | bytes[1]);
}

// Samples are compared by bit pattern because a NaN is unequal even to itself, so comparing floats
// would fail at every gap. It also tells 0.0 from -0.0.
uint32 bitsOf(float value) {
    uint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Stands for gaps and invalid samples alike. As the test compares bits, the emulator has to report
// this very NaN pattern, not just some NaN.
constexpr float c_nan = std::numeric_limits<float>::quiet_NaN();

// Body: everything after the 2-byte count; entries: the count.
std::vector<float> decodeCurrent2(const std::vector<uint8>& body, uint32 entries) {
    // The body is a format byte, four scale floats (bytes 1 to 16), entries of 3 bytes from byte
    // 17 and a line feed. One entry can yield many samples, so the result may be far longer than
    // the entry count.
    std::vector<float> out;
    float scale[4];
    for (int r = 0; r < 4; ++r)
        scale[r] = floatMsbFirst(&body[1 + 4 * r]);
    for (uint32 i = 0; i < entries; ++i) {
        const uint16 word = wordMsbFirst(&body[17 + 3 * i]);
        const uint8 range = body[19 + 3 * i];
        // Range 0xFF makes the word an unsigned count of missing samples, up to 65535. It must be
        // tested before 0x8000, which is a valid gap count (32768) here but marks one invalid
        // sample in an ordinary entry. The check for a range of 4 or more keeps the index inside
        // the scale table.
        if (range == 0xFF)
            out.insert(out.end(), word, c_nan);
        else if (word == 0x8000 || range >= 4)
            out.push_back(c_nan);
        else
            out.push_back(static_cast<float>(static_cast<int16>(word)) * scale[range]);
    }
    return out;
}

// Voltage has one scale and no range byte, so entries are 2 bytes from byte 5 and a gap has to be
// marked in the words themselves. With three entries 8001 0003 0005 the result is three NaNs and
// then 5 * scale.
std::vector<float> decodeVoltage2(const std::vector<uint8>& body, uint32 entries) {
    std::vector<float> out;
    const float scale = floatMsbFirst(&body[1]);
    for (uint32 i = 0; i < entries;) {
        const uint16 word = wordMsbFirst(&body[5 + 2 * i]);
        if (word == 0x8001) {
            // A marker in the last entry has no count after it. Going on would take the line feed
            // for part of a count and read past the body.
            if (i + 1 >= entries) break;
            out.insert(out.end(), wordMsbFirst(&body[5 + 2 * (i + 1)]), c_nan);
            i += 2;
            continue;
        }
        out.push_back(word == 0x8000 ? c_nan
                                     : static_cast<float>(static_cast<int16>(word)) * scale);
        // Only an ordinary word advances by one; a gap has already stepped over both its marker
        // and its count.
        ++i;
    }
    return out;
}

// Format 1 has neither format byte nor scales: the floats start at byte 0, one sample per entry,
// and NaNs arrive as they are.
std::vector<float> decodeFormat1(const std::vector<uint8>& body, uint32 entries) {
    std::vector<float> out;
    for (uint32 i = 0; i < entries; ++i)
        out.push_back(floatMsbFirst(&body[4 * i]));
    return out;
}

// Bytes after the 2-byte count, line feed included. For 100 entries that is 401 in format 1
// whatever the channel, 318 for current and 206 for voltage in format 2. An empty block still has
// 1, 18 or 6 bytes.
size_t bodySize(int format, int channel, uint32 entries) {
    if (format == 1) return 4 * entries + 1;
    return channel == 0 ? 3 * entries + 18 : 2 * entries + 6;
}

// Channel 0 is the current; voltage channels count from 1 here but from 0 in the command, so
// channel 3 asks for ":READ:VOLB 2".
std::string blockCommand(int channel) {
    return channel == 0 ? ":READ:CURB" : ":READ:VOLB " + std::to_string(channel - 1);
}

// One exchange; fails the test on a malformed block.
std::vector<float> readBlock(PtyClient& client, int format, int channel, uint32& entries) {
    client.flush();
    EXPECT_TRUE(client.sendLine(blockCommand(channel)));
    const std::vector<uint8> header = client.readBytes(2, testutil::c_hang);
    // ASSERT macros need a function returning void, so failures are recorded and an empty vector
    // returned. Callers that go on reading should check HasFailure or the size.
    if (header.size() != 2) {
        ADD_FAILURE() << "no header";
        return {};
    }
    // The count comes most significant byte first: 01 2C is 300. It alone decides how many more
    // bytes are read.
    entries = header[0] * 256u + header[1];
    EXPECT_LE(entries, emulator::c_entriesMax);
    const std::vector<uint8> body =
        client.readBytes(bodySize(format, channel, entries), testutil::c_hang);
    // The size is compared first, so back() is only reached on a body of the expected length,
    // which is at least 1.
    if (body.size() != bodySize(format, channel, entries) || body.back() != '\n') {
        ADD_FAILURE() << "short block or no line feed";
        return {};
    }
    // Has to come before the check of body[0], which in format 1 is already part of the first
    // sample.
    if (format == 1) return decodeFormat1(body, entries);
    EXPECT_EQ(body[0], 2);
    return channel == 0 ? decodeCurrent2(body, entries) : decodeVoltage2(body, entries);
}

struct t_framingCase {
    const char* name;
    int format;
    emulator::t_signal signal;
    uint32 samples;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const t_framingCase& c, std::ostream* os) {
    *os << c.name;
}

// Each framing case runs on each listed channel: four cases times three channels give twelve
// tests.
class BlockFraming : public EmulatorFixture,
                     public ::testing::WithParamInterface<std::tuple<t_framingCase, int>> {};

TEST_P(BlockFraming, BlocksDecodeToTheReportedSamples) {
    const auto& [tc, channel] = GetParam();
    emulator::t_options options = baseOptions();
    options.format = tc.format;
    options.signal = tc.signal;
    startEmulator(options);
    m_emulator->addSamples(tc.samples);
    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());

    std::vector<float> decoded;
    // The limit of 200 rounds ends the loop if the pending count never reaches zero. With at most
    // 2048 entries a block, 5000 plain samples take at least three rounds.
    for (int round = 0; round < 200 && m_emulator->samplesPending(channel) > 0; ++round) {
        uint32 entries = 0;
        const std::vector<float> block = readBlock(client, tc.format, channel, entries);
        // Turns a failure recorded inside readBlock into an end of the test; otherwise the loop
        // would go on with a stream that may have lost its block boundaries.
        ASSERT_FALSE(HasFailure());
        decoded.insert(decoded.end(), block.begin(), block.end());
    }
    // Equal lengths come first, so that index i means the same sample on both sides below.
    ASSERT_EQ(decoded.size(), tc.samples);
    EXPECT_EQ(m_emulator->samplesSent(channel), tc.samples);
    size_t nans = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
        const float expected = m_emulator->expectedSample(channel, i);
        // The bool adds 0 or 1. The total later shows that a case meant to have gaps or invalid
        // samples really had some, so it can't pass on plain samples alone.
        nans += std::isnan(expected);
        ASSERT_EQ(bitsOf(decoded[i]), bitsOf(expected)) << "sample " << i;
    }
    const auto& s = tc.signal;
    if (s.gapEvery > 0 || s.invalidEvery > 0) {
        EXPECT_GT(nans, 0u);
    }

    // Nothing left: an empty block is still a whole block.
    uint32 entries = 99;
    // entries starts at 99 so that a 0 afterwards must come from the header, not from the
    // variable's initial value.
    EXPECT_TRUE(readBlock(client, tc.format, channel, entries).empty());
    EXPECT_EQ(entries, 0u);
}

// The 70000 in the third case exceeds 65535, the most a 16-bit count holds, so such a gap needs
// more than one count, for example 65535 + 4465.
const t_framingCase c_framingCases[] = {
    {"Format2Plain", 2, {}, 5000},
    {"Format2GapsAndInvalid", 2, {50, 7, 13}, 6000},
    {"Format2GapLongerThanOneCount", 2, {100000, 70000}, 100000},
    {"Format1GapsAndInvalid", 1, {50, 7, 13}, 5000},
};

INSTANTIATE_TEST_SUITE_P(Emulator, BlockFraming,
                         ::testing::Combine(::testing::ValuesIn(c_framingCases),
                                            ::testing::Values(0, 1, 3)),
                         [](const auto& info) {
                             // Yields names such as "Format2PlainChannel0". GoogleTest needs them
                             // unique and made of letters and digits, so case names can't hold
                             // spaces or dashes.
                             return std::string(std::get<0>(info.param).name) + "Channel" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Like a device, the emulator sends each sample once: a block whose bytes the program must
// refuse (wrong last byte, wrong format byte, cut short) advances the sample index and is logged
// as refused; an error text or an oversized count carries no sample and leaves the index.
TEST_F(EmulatorFixture, RefusedBlocksAreSentOnceAndErrorRepliesCarryNoSamples) {
    emulator::t_options options = baseOptions();
    options.format = 2;
    using emulator::e_action;
    // Each rule has a count of 1 and they are used in this order, so five successive reads each
    // meet the next fault and the sixth is answered normally. The steps below depend on that
    // order.
    for (e_action action : {e_action::ADC_ERROR, e_action::COUNT_ABOVE_MAX,
                            e_action::WRONG_LAST_BYTE, e_action::WRONG_FORMAT_BYTE, e_action::HALF})
        options.faults.rules.push_back({":READ:CURB", action, "", 0, 1});
    startEmulator(options);
    m_emulator->addSamples(100);
    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());

    client.sendLine(":READ:CURB");
    EXPECT_EQ(client.readLine(testutil::c_hang), "ADC Error.");
    client.sendLine(":READ:CURB");
    const std::vector<uint8> oversized = client.readBytes(2, testutil::c_hang);
    ASSERT_EQ(oversized.size(), 2u);
    EXPECT_EQ(oversized[0] * 256 + oversized[1], 2049);
    // Takes the rest of the oversized block, 6165 bytes, off the line so that the next reply
    // starts at its own header.
    client.readBytes(3 * 2049 + 18, testutil::c_hang);
    EXPECT_EQ(m_emulator->samplesSent(0), 0u);

    // 320 bytes: count, 100 entries of 3 bytes and 18 for format byte, scales and line feed. It
    // holds only while exactly 100 samples are pending, hence the addSamples(100) before each
    // later read.
    const size_t blockBytes = 2 + 3 * 100 + 18;
    client.sendLine(":READ:CURB");
    const std::vector<uint8> wrongEnd = client.readBytes(blockBytes, testutil::c_hang);
    ASSERT_EQ(wrongEnd.size(), blockBytes);
    EXPECT_EQ(wrongEnd.back(), '\r');
    m_emulator->addSamples(100);
    client.sendLine(":READ:CURB");
    const std::vector<uint8> wrongFormat = client.readBytes(blockBytes, testutil::c_hang);
    ASSERT_EQ(wrongFormat.size(), blockBytes);
    // Index 2 is the format byte, just behind the count; it should be 2 in this format.
    EXPECT_EQ(wrongFormat[2], 3);
    m_emulator->addSamples(100);
    client.sendLine(":READ:CURB");
    // Asks for the whole block but can only get 160 bytes, so a short timeout replaces the usual
    // long one.
    EXPECT_EQ(client.readBytes(blockBytes, 300ms).size(), blockBytes / 2);
    EXPECT_EQ(m_emulator->samplesSent(0), 300u);

    m_emulator->addSamples(100);
    uint32 entries = 0;
    const std::vector<float> good = readBlock(client, 2, 0, entries);
    ASSERT_EQ(good.size(), 100u);
    // Index 300 shows that the three refused blocks are gone for good: sending resumes after them
    // instead of repeating them.
    EXPECT_EQ(bitsOf(good[0]), bitsOf(m_emulator->expectedSample(0, 300)));
    EXPECT_EQ(m_emulator->samplesSent(0), 400u);

    const std::vector<emulator::t_block> refused = m_emulator->refusedBlocks();
    ASSERT_EQ(refused.size(), 3u);
    for (size_t k = 0; k < refused.size(); ++k) {
        EXPECT_TRUE(refused[k].refused && refused[k].counted) << "block " << k;
        // The refused blocks adjoin at 0, 100 and 200, and only the last of them was cut short.
        EXPECT_EQ(refused[k].firstSample, 100 * k) << "block " << k;
        EXPECT_EQ(refused[k].samples, 100u) << "block " << k;
        EXPECT_EQ(refused[k].cut, k == 2) << "block " << k;
    }
}

// A full buffer drops its oldest samples without a word; the emulator counts them, until the
// buffer is cleared.
TEST_F(EmulatorFixture, AFullBufferDropsItsOldestSamplesAndCountsThem) {
    emulator::t_options options = baseOptions();
    options.format = 2;
    options.bufferCapacity = 100;
    startEmulator(options);
    m_emulator->addSamples(250);
    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());
    uint32 entries = 0;
    const std::vector<float> block = readBlock(client, 2, 1, entries);
    ASSERT_EQ(block.size(), 100u);
    // After 150 drops the first sample sent still counts as number 0: the index follows what is
    // sent, not what was taken.
    EXPECT_EQ(bitsOf(block[0]), bitsOf(m_emulator->expectedSample(1, 0)));
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel)
        EXPECT_EQ(m_emulator->samplesDropped(channel), 150u) << "channel " << channel;
    client.sendLine(":BUFF:ERAS");
    EXPECT_EQ(client.readLine(testutil::c_hang), "OK");
    EXPECT_EQ(m_emulator->samplesDropped(0), 0u);
}

// Rules with a period take turns on their command: with period 3, phase 1 an error text and
// phase 2 a wrong last byte, the replies run good, error, wrong end, good, error, wrong end. A
// periodic rule of another command keeps its own count.
TEST_F(EmulatorFixture, PeriodicRulesTakeTurnsOnTheirCommand) {
    emulator::t_options options = baseOptions();
    options.format = 2;
    using emulator::e_action;
    // The last two numbers are period and phase. A count of -1 keeps a rule alive for the second
    // round, where a count of 1 would be used up.
    options.faults.rules = {{":READ:VOLB 0", e_action::ADC_ERROR, "", 0, -1, 3, 1},
                            {":READ:VOLB 0", e_action::WRONG_LAST_BYTE, "", 0, -1, 3, 2},
                            {":READ:VOLB 1", e_action::INTERNAL_ERROR, "", 0, -1, 2, 0}};
    startEmulator(options);
    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());

    // A round sends ":READ:VOLB 0" three times, one full period, and ":READ:VOLB 1" twice, so both
    // rounds see the same sequence.
    for (int round = 0; round < 2; ++round) {
        m_emulator->addSamples(10);
        uint32 entries = 0;
        EXPECT_EQ(readBlock(client, 2, 1, entries).size(), 10u) << "round " << round;
        client.sendLine(":READ:VOLB 0");
        EXPECT_EQ(client.readLine(testutil::c_hang), "ADC Error.") << "round " << round;
        client.sendLine(":READ:VOLB 0");
        // The good read just before took all 10 samples, so this faulty block is an empty one: 2
        // bytes of count and a 6-byte body.
        const std::vector<uint8> wrongEnd = client.readBytes(2 + 6, testutil::c_hang);
        ASSERT_EQ(wrongEnd.size(), 2u + 6);
        EXPECT_EQ(wrongEnd.back(), '\r') << "round " << round;

        client.sendLine(":READ:VOLB 1");
        EXPECT_EQ(client.readLine(testutil::c_hang), "Internal Error.") << "round " << round;
        EXPECT_EQ(readBlock(client, 2, 2, entries).size(), 10u) << "round " << round;
    }
    EXPECT_EQ(m_emulator->samplesSent(1), 20u);
    EXPECT_EQ(m_emulator->samplesSent(2), 20u);
}

} // namespace
} // namespace emulatorTest

namespace emulatorTest {
namespace {

// A gap flood is a well-formed block of gaps only, far more samples than were taken; like the
// other faulty blocks it leaves the sample index where it was.
TEST_F(EmulatorFixture, GapFloodBlocksAreWellFormedAndDoNotAdvanceTheSampleIndex) {
    emulator::t_options options = baseOptions();
    options.format = 2;
    using emulator::e_action;
    // The 1000 is the length of each gap in the flood; with a count of 1 the next read is normal
    // again.
    for (const char* command : {":READ:CURB", ":READ:VOLB 1"})
        options.faults.rules.push_back({command, e_action::GAP_FLOOD, "", 1000, 1});
    startEmulator(options);
    m_emulator->addSamples(10);
    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());

    struct t_case {
        int channel;
        uint64_t samples;
    };
    // A current gap fits in one entry, so 2048 entries give 2048 gaps. A voltage gap takes a
    // marker and a count, so the same entries hold only 1024.
    for (const t_case c : {t_case{0, 2048ull * 1000}, t_case{2, 1024ull * 1000}}) {
        uint32 entries = 0;
        const std::vector<float> flood = readBlock(client, 2, c.channel, entries);
        EXPECT_EQ(entries, emulator::c_entriesMax);
        ASSERT_EQ(flood.size(), c.samples) << "channel " << c.channel;
        // v == v is false only for NaN, so a count of 0 means that the flood holds no real sample.
        EXPECT_EQ(std::count_if(flood.begin(), flood.end(), [](float v) { return v == v; }), 0);
        EXPECT_EQ(m_emulator->samplesSent(c.channel), 0u);
        // The 10 samples added at the start are still waiting after the flood.
        EXPECT_EQ(readBlock(client, 2, c.channel, entries).size(), 10u);
    }
}

// The device's buffer keeps what it took before a change of rate: those samples come out after
// the change, and their taken times keep the old spacing up to the moment of the change.
TEST_F(EmulatorFixture, SamplesHeldAtARateChangeKeepTheTimesTheyWereTakenAt) {
    emulator::t_options options = baseOptions();
    options.autoGenerate = true;
    options.format = 2;
    options.powerMode = "LP";
    options.osr = "1024";
    startEmulator(options);
    PtyClient client(link());
    ASSERT_TRUE(client.isOpen());
    std::this_thread::sleep_for(300ms);
    client.sendLine(":SETT:SOSR 16384");
    ASSERT_EQ(client.readLine(testutil::c_hang), "OK");
    std::this_thread::sleep_for(300ms);

    std::vector<float> samples;
    // A full block may have more behind it, a shorter one emptied the buffer. Starting at the
    // maximum makes the body run at least once.
    for (uint32 entries = emulator::c_entriesMax; entries == emulator::c_entriesMax;) {
        const std::vector<float> block = readBlock(client, 2, 1, entries);
        samples.insert(samples.end(), block.begin(), block.end());
    }
    const double oldRate = emulator::nominalRate("1024", "LP");
    const double newRate = emulator::nominalRate("16384", "LP");
    const std::vector<double> times = m_emulator->takenTimes(1, 0, samples.size());
    ASSERT_GT(times.size(), 100u);
    size_t oldSamples = 0;
    // Follows the spacing while it matches the old period to within 1 ns, and stops at the last
    // sample still on the old grid.
    while (oldSamples + 1 < times.size() &&
           std::abs(times[oldSamples + 1] - times[oldSamples] - 1 / oldRate) < 1e-9)
        ++oldSamples;
    // Turns that index into a number of samples, which is also the index of the first sample at
    // the new rate.
    ++oldSamples;
    // About 0.3 s at the old rate, then the new rate to the end.
    EXPECT_GT(oldSamples, static_cast<size_t>(0.25 * oldRate));
    EXPECT_LT(times[oldSamples - 1], times[oldSamples]);
    // Starts one further on, because the interval across the change belongs to neither rate; it is
    // only checked to be positive.
    for (size_t i = oldSamples + 1; i < times.size(); ++i)
        ASSERT_NEAR(times[i] - times[i - 1], 1 / newRate, 1e-9) << "sample " << i;
    // A sample that has not been sent yet has no time and is reported as NaN.
    EXPECT_TRUE(std::isnan(m_emulator->takenTimes(1, samples.size(), 1)[0]));
}

} // namespace
} // namespace emulatorTest
