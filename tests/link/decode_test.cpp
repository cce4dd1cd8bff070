/*
 * Builds the bytes of measuring blocks by hand and checks what the link's decoders make of them. A
 * block body is assembled from a format byte, its scale factors, the entries and the termination
 * character; putting a 16-bit count in front makes it a whole reply. Tables of named cases drive
 * the decoders for the two kinds of block, comparing samples bit for bit, and later tests feed
 * whole, refused, late and cut replies. The count gives the entries or words sent, not the
 * samples, because one gap entry can stand for many samples.
 */
#include "deviceLink.h"
#include "sampleBlocks.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Appends the IEEE 754 pattern with its most significant byte first: 1.0f is 0x3F800000 and goes
// out as 3F 80 00 00.
void putFloat(std::vector<uint8>& bytes, float value) {
    const uint32 pattern = std::bit_cast<uint32>(value);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8>(pattern >> shift));
}

void putWord(std::vector<uint8>& bytes, uint16 word) {
    bytes.push_back(static_cast<uint8>(word >> 8));
    bytes.push_back(static_cast<uint8>(word));
}

struct Entry {
    uint16 word;
    uint8 range;
};

// The range byte of an entry is the index into this table, so the order matters both here and in
// the body, where the four factors are sent in the same order.
const float currentScale[4] = {1e-9f, 1e-7f, 1e-5f, 1e-3f};
constexpr float voltageScale = 1.25e-4f;

// Gives 1 format byte, 16 bytes of scales, 3 bytes per entry and the termination character. Three
// entries make 27 bytes, or 29 once the count is in front; the cut tests rely on these lengths.
std::vector<uint8> currentBody(const std::vector<Entry>& entries) {
    // Braces make one element of value 2, the format byte; parentheses would make two zero bytes.
    std::vector<uint8> body{2};
    for (float scale : currentScale)
        putFloat(body, scale);
    for (const Entry& entry : entries) {
        putWord(body, entry.word);
        body.push_back(entry.range);
    }
    body.push_back(terminationCharacter);
    return body;
}

// Gives 1 format byte, one 4-byte scale, 2 bytes per word and the termination character, so two
// words make 10 bytes.
std::vector<uint8> voltageBody(const std::vector<uint16>& words) {
    std::vector<uint8> body{2};
    putFloat(body, voltageScale);
    for (uint16 word : words)
        putWord(body, word);
    body.push_back(terminationCharacter);
    return body;
}

// Compares bit patterns, so NaN must be the quiet NaN exactly.
void expectSamples(const std::vector<float>& actual, const std::vector<float>& expected) {
    // A fatal failure leaves only this helper, which keeps the loop from indexing past the shorter
    // vector; the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint32>(actual[i]), std::bit_cast<uint32>(expected[i]))
            << "at " << i;
}

const float nan = std::bit_cast<float>(uint32{0x7FC00000});

std::vector<float> nans(std::size_t count) {
    return std::vector<float>(count, nan);
}

struct CurrentCase {
    const char* name;
    std::vector<Entry> entries;
    std::vector<float> expected;
};

// GoogleTest finds this overload through the namespace of the type, so it has to stay in the same
// one. Failures then show the case name instead of raw bytes.
void PrintTo(const CurrentCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeCurrent : public testing::TestWithParam<CurrentCase> {};

TEST_P(DecodeCurrent, GivesSamples) {
    const CurrentCase& c = GetParam();
    // The count is that of entries: GapBetweenValues passes 3 and gets 4 samples.
    const auto count = static_cast<uint32>(c.entries.size());
    expectSamples(decodeCurrentFormat2(currentBody(c.entries), count), c.expected);
    // The number of samples claimed from the bytes alone has to agree with what decoding gives,
    // gaps included.
    EXPECT_EQ(claimedSamples(BlockKind::current, 2, currentBody(c.entries), count),
              c.expected.size());
}

// Range 0xFF makes the word an unsigned number of NaN samples, so 0xFFFF there adds 65535 and 0
// adds none. With ranges 0 to 3 the word is signed and multiplied by the scale: 0xFFFF is -1 and
// 0x8001 is -32767. The word 0x8000, or a range such as 4 or 254, gives a single NaN. Expected
// values are computed in float, since the comparison is exact.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeCurrent,
    testing::Values(CurrentCase{"EmptyGapAddsNothing", {{0, 0xFF}}, {}},
                    CurrentCase{"LargestGap", {{0xFFFF, 0xFF}}, nans(65535)},
                    CurrentCase{"InvalidWordInValidRange", {{0x8000, 2}}, {nan}},
                    CurrentCase{"Range4IsInvalid", {{123, 4}}, {nan}},
                    CurrentCase{"Range254IsInvalid", {{123, 254}}, {nan}},
                    CurrentCase{"MinusOneTimesScale", {{0xFFFF, 1}}, {-currentScale[1]}},
                    CurrentCase{"EachRangeItsScale",
                                {{1000, 0}, {1000, 1}, {0x7FFF, 2}, {0x8001, 3}},
                                {1000 * currentScale[0], 1000 * currentScale[1],
                                 32767 * currentScale[2], -32767 * currentScale[3]}},
                    CurrentCase{"GapBetweenValues",
                                {{5, 3}, {2, 0xFF}, {6, 3}},
                                {5 * currentScale[3], nan, nan, 6 * currentScale[3]}}),
    [](const testing::TestParamInfo<CurrentCase>& info) { return info.param.name; });

struct VoltageCase {
    const char* name;
    std::vector<uint16> words;
    std::vector<float> expected;
};

void PrintTo(const VoltageCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeVoltage : public testing::TestWithParam<VoltageCase> {};

TEST_P(DecodeVoltage, GivesSamples) {
    const VoltageCase& c = GetParam();
    const auto count = static_cast<uint32>(c.words.size());
    expectSamples(decodeVoltageFormat2(voltageBody(c.words), count), c.expected);
    EXPECT_EQ(claimedSamples(BlockKind::voltage, 2, voltageBody(c.words), count),
              c.expected.size());
}

// Word 0x8001 marks a gap and the next word is its length, so both count as words but not as
// samples: the six words of MarkersUseTwoWords give 1 + 2 + 0 + 1 = 4 samples. A marker in last
// place has no length after it and adds nothing. Word 0x8000 is one NaN, and from 0x8002 on the
// words are ordinary negatives, 0x8002 being -32766.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeVoltage,
    testing::Values(VoltageCase{"GapOfThree", {0x8001, 3}, nans(3)},
                    VoltageCase{"MarkerAsLastWordEnds", {7, 0x8001}, {7 * voltageScale}},
                    VoltageCase{"InvalidWord", {0x8000}, {nan}},
                    VoltageCase{"LargestPositive", {0x7FFF}, {32767 * voltageScale}},
                    VoltageCase{"AboveMarkersIsNegative", {0x8002}, {-32766 * voltageScale}},
                    VoltageCase{"MarkersUseTwoWords",
                                {1, 0x8001, 2, 0x8001, 0, 3},
                                {voltageScale, nan, nan, 3 * voltageScale}}),
    [](const testing::TestParamInfo<VoltageCase>& info) { return info.param.name; });

// Format 1 has neither a format byte nor scales. NaN and -0.0f are among the values because only a
// bitwise copy keeps them intact.
TEST(DecodeFormat1, TakesFloatsAsSent) {
    const std::vector<float> values{1.0f, -2.5e-6f, nan, -0.0f};
    std::vector<uint8> body;
    for (float value : values)
        putFloat(body, value);
    body.push_back(terminationCharacter);
    expectSamples(decodeFormat1(body, 4), values);
}

std::vector<uint8> reply(uint16 count, const std::vector<uint8>& body) {
    std::vector<uint8> bytes;
    putWord(bytes, count);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

TEST(DecodeBlockReply, DecodesWholeRepliesAndLeavesWhatFollows) {
    std::vector<uint8> current = reply(2, currentBody({{5, 3}, {2, 0xFF}}));
    // A stray byte behind the termination character must not disturb the block before it.
    current.push_back(0x55);
    expectSamples(decodeBlockReply(BlockKind::current, 2, current),
                  {5 * currentScale[3], nan, nan});
    expectSamples(decodeBlockReply(BlockKind::voltage, 2, reply(1, voltageBody({0x7FFF}))),
                  {32767 * voltageScale});
    std::vector<uint8> format1 = reply(1, {});
    putFloat(format1, -2.5f);
    format1.push_back(terminationCharacter);
    expectSamples(decodeBlockReply(BlockKind::voltage, 1, format1), {-2.5f});
}

TEST(DecodeBlockReply, RefusesWhatTheDeviceLinkRefuses) {
    // This body decodes to two samples when sent with a count of 2 and its own format, so the
    // variants below differ from a good reply in one respect each.
    const std::vector<uint8> body = voltageBody({1, 2});
    std::vector<uint8> unterminated = reply(2, body);
    unterminated.back() = 0;
    std::vector<uint8> otherFormat = reply(2, body);
    // Bytes 0 and 1 hold the count, which puts the format byte at index 2.
    otherFormat[2] = 1;
    const std::vector<uint8> refused[] = {
        {},
        {0},
        {'I', 'n', 't', 'e', 'r', 'n', 'a', 'l'},
        {'A', 'D', 'C'},
        reply(2049, std::vector<uint8>(2 * 2049 + 6, 0)),
        reply(3, body),
        unterminated,
        otherFormat,
    };
    for (const std::vector<uint8>& bytes : refused)
        EXPECT_TRUE(decodeBlockReply(BlockKind::voltage, 2, bytes).empty()) << bytes.size();
}

std::vector<uint8> joined(std::vector<uint8> first, const std::vector<uint8>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// What the bytes of a given-up exchange show of the block the device sent.
struct LateCase {
    const char* name;
    std::vector<uint8> bytes;
    // Limit handed to lateBlockReply. The value 701 is one below the 702 samples gapBlock stands
    // for, which brings out the case where only its two values remain.
    uint64 samplesMax;
    e_blockEnd end;
    uint64 samples; // taken, or refused in number
};

// Stands for 1 + 700 + 1 = 702 samples in 29 bytes. It must be defined ahead of lateCases, which
// copies it during initialization in order of definition.
const std::vector<uint8> gapBlock = reply(3, currentBody({{5, 3}, {700, 0xFF}, {1, 0}}));

// Takes the bytes by value, so gapBlock itself stays as it is for the other cases.
std::vector<uint8> withLastByte(std::vector<uint8> bytes, uint8 last) {
    bytes.back() = last;
    return bytes;
}

// Complete text lines in front of a block are passed over, and alone they count as nothing. Text
// or a block that breaks off counts as lost, whereas a block of full length with a wrong last byte
// is refused but still tells its 702 samples.
const LateCase lateCases[] = {
    {"NothingCame", {}, 1000, e_blockEnd::nothing, 0},
    {"WholeBlockLate", gapBlock, 1000, e_blockEnd::samples, 702},
    {"TextReplyInFront", joined({'O', 'K', '\n'}, gapBlock), 1000, e_blockEnd::samples, 702},
    {"CrLfTextReplyInFront", joined({'O', 'K', '\r', '\n'}, gapBlock), 1000, e_blockEnd::samples,
     702},
    {"WrongLastByte", withLastByte(gapBlock, 0x0D), 1000, e_blockEnd::refused, 702},
    {"CutShort", std::vector<uint8>(gapBlock.begin(), gapBlock.end() - 3), 1000, e_blockEnd::lost,
     0},
    {"TextAlone", {'O', 'K', '\r', '\n', 'O', 'K', '\n'}, 1000, e_blockEnd::nothing, 0},
    {"TextCutShort", {'O', 'K'}, 1000, e_blockEnd::lost, 0},
    {"ErrorText",
     {'A', 'D', 'C', ' ', 'E', 'r', 'r', 'o', 'r', '.', '\n'},
     1000,
     e_blockEnd::deviceError,
     0},
    // Its values are kept, its gaps left out.
    {"ClaimsMoreThanTheDeviceCanHold", gapBlock, 701, e_blockEnd::samples, 2},
};

void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.name;
}

class LateBlock : public testing::TestWithParam<LateCase> {};

TEST_P(LateBlock, IsTakenRefusedInNumberOrLostAsItsBytesShow) {
    const LateCase& c = GetParam();
    const t_blockReply late = lateBlockReply(BlockKind::current, 2, c.bytes, c.samplesMax);
    EXPECT_EQ(late.end, c.end);
    const uint64 samples =
        late.end == e_blockEnd::refused ? late.refusedSamples : late.samples.size();
    EXPECT_EQ(samples, c.samples);
}

INSTANTIATE_TEST_SUITE_P(Link, LateBlock, testing::ValuesIn(lateCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FormatCase {
    const char* idn;
    int format;
};

TEST(SetBinaryFormat, PicksLayoutFromVersion) {
    // Layout 2 needs version 1.1 or higher after "SW V", in capitals and with a dot: "V2" alone
    // gives 1. The first match decides, and a major number too big for 32 bits still counts as
    // high.
    const FormatCase cases[] = {
        {"ZAV2-S SW V1.0 HW V1.3 SN 1", 1},
        {"ZAV2-S SW V1.1 HW V1.3 SN 1", 2},
        {"ZAV2-S SW V2.0 HW V1.3 SN 1", 2},
        {"ZAV2-S SW V10.3 HW V1.3 SN 1", 2},
        {"ZAV2-S SW V0.9 HW V1.3 SN 1", 1},
        {"ZAV2-S SW V HW V1.3 SN 1", 1},
        {"ZAV2-S SW V2 HW V1.3 SN 1", 1},
        {"ZAV2-S V2.0 HW V1.3 SN 1", 1},
        {"ZAV2-S sw V2.0 HW V1.3 SN 1", 1},
        {"ZAV2-S SW V99999999999.0 HW V1", 2},
        {"SW V2.0 SW V1.0", 2},
        {"", 1},
    };
    for (const FormatCase& c : cases) {
        // Start from the other format so that every case shows a store.
        binaryFormat.store(c.format == 1 ? 2 : 1);
        setBinaryFormat(c.idn);
        EXPECT_EQ(binaryFormat.load(), c.format) << c.idn;
    }
}

} // namespace

namespace {

// A block cut short leaves as many empty cells as its header and the entries that came tell.
TEST(CutBlock, CountsTheEntriesThatCameAsTheyDecodeAndTheRestAsOneEach) {
    const struct {
        const char* name;
        // Cutting 4 bytes takes the line feed and the last entry, which then counts as one: 1 +
        // 700 + 1 = 702. Cutting 7 also takes the gap entry, whose length is then unknown, so the
        // total is 1 + 1 + 1 = 3. With just the two count bytes left, the count itself is the
        // answer.
        size_t cut; // bytes missing at the end
        uint64 samples;
    } cases[] = {
        {"LineFeedMissing", 1, 702},
        {"LastEntryMissing", 4, 702},
        {"GapEntryMissing", 7, 3},
        {"OnlyTheHeader", gapBlock.size() - 2, 3},
        {"NotEvenTheCount", gapBlock.size() - 1, 0},
    };
    for (const auto& c : cases) {
        const std::vector<uint8> bytes(gapBlock.begin(),
                                       gapBlock.end() - static_cast<std::ptrdiff_t>(c.cut));
        EXPECT_EQ(cutBlockSamples(BlockKind::current, 2, bytes), c.samples) << c.name;
    }
}

} // namespace
