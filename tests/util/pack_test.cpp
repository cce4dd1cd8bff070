/*
 * Checks the helpers that rebuild a float or a 16-bit number from single bytes in either byte
 * order. Float results are mostly compared as bit patterns through std::bit_cast, because a NaN is
 * unequal even to itself and minus zero compares equal to plus zero. One table of patterns drives
 * the array form, while the vector form is also called with start indices that leave fewer than
 * four bytes.
 */
#include <JUX/util.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

namespace pack = JUX::util::bit::pack;

struct FloatCase {
    const char* name;
    uint8 bigEndian[4];
    uint32 pattern;
};

// Each pattern must come out bit for bit, so NaN payloads and the sign of zero survive.
const FloatCase floatCases[] = {
    {"one", {0x3F, 0x80, 0x00, 0x00}, 0x3F800000u},
    {"minus two", {0xC0, 0x00, 0x00, 0x00}, 0xC0000000u},
    {"quiet NaN", {0x7F, 0xC0, 0x00, 0x00}, 0x7FC00000u},
    {"NaN with payload", {0xFF, 0x81, 0x23, 0x45}, 0xFF812345u},
    {"signalling NaN", {0x7F, 0x80, 0x00, 0x01}, 0x7F800001u},
    {"plus infinity", {0x7F, 0x80, 0x00, 0x00}, 0x7F800000u},
    {"minus infinity", {0xFF, 0x80, 0x00, 0x00}, 0xFF800000u},
    {"minus zero", {0x80, 0x00, 0x00, 0x00}, 0x80000000u},
    {"smallest subnormal", {0x00, 0x00, 0x00, 0x01}, 0x00000001u},
    {"distinct bytes", {0x12, 0x34, 0x56, 0x78}, 0x12345678u},
};

// The table stores the most significant byte first, and the reversed copy has to give the same
// pattern with the flag false. So 12 34 56 78 with true and 78 56 34 12 with false both end as
// 0x12345678.
TEST(Unpack4x8BitToFloat, TakesTheBitsUnchangedInBothByteOrders) {
    for (const FloatCase& c : floatCases) {
        SCOPED_TRACE(c.name);
        const uint8 littleEndian[4] = {c.bigEndian[3], c.bigEndian[2], c.bigEndian[1],
                                       c.bigEndian[0]};
        EXPECT_EQ(std::bit_cast<uint32>(pack::_4x8Bit_to_float(c.bigEndian, true)), c.pattern);
        EXPECT_EQ(std::bit_cast<uint32>(pack::_4x8Bit_to_float(littleEndian, false)), c.pattern);
    }
}

TEST(Unpack4x8BitToFloat, DecodesWellKnownValues) {
    const std::vector<uint8> one{0x3F, 0x80, 0x00, 0x00};
    const std::vector<uint8> oneLittle{0x00, 0x00, 0x80, 0x3F};
    const std::vector<uint8> nan{0x7F, 0xC0, 0x00, 0x00};
    const std::vector<uint8> inf{0x7F, 0x80, 0x00, 0x00};
    EXPECT_EQ(pack::_4x8Bit_to_float(one, 0, true), 1.0f);
    EXPECT_EQ(pack::_4x8Bit_to_float(oneLittle, 0, false), 1.0f);
    EXPECT_TRUE(std::isnan(pack::_4x8Bit_to_float(nan, 0, true)));
    EXPECT_EQ(pack::_4x8Bit_to_float(inf, 0, true), std::numeric_limits<float>::infinity());
    // The same bytes read the other way round are a different value.
    EXPECT_NE(pack::_4x8Bit_to_float(one, 0, false), 1.0f);
}

// In five bytes, start 1 is the last index with four bytes behind it: 3F 80 00 00 is 1.0f. Start 2
// leaves three and must give the all-zero pattern, which a comparison by value could not tell from
// minus zero. For 0xFFFFFFFE a 32-bit start + 4 would wrap to 2 and pass a check against size 5.
TEST(Unpack4x8BitToFloat, VectorFormGivesPositiveZeroWhenBytesAreMissing) {
    const std::vector<uint8> five{0xAA, 0x3F, 0x80, 0x00, 0x00};
    const struct {
        std::vector<uint8> data;
        uint32 start;
        uint32 expectedPattern;
    } cases[] = {
        {five, 1, 0x3F800000u},
        {five, 0, 0xAA3F8000u},
        {five, 2, 0u},
        {five, 5, 0u},
        {{}, 0, 0u},
        {{0x3F, 0x80, 0x00}, 0, 0u},
        // A start index near the top must not wrap round the length check.
        {five, 0xFFFFFFFEu, 0u},
        {five, 0xFFFFFFFFu, 0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + " of " + std::to_string(c.data.size()));
        EXPECT_EQ(std::bit_cast<uint32>(pack::_4x8Bit_to_float(c.data, c.start, true)),
                  c.expectedPattern);
    }
}

TEST(Unpack2x8BitTo1x16Bit, CombinesTwoBytesInTheGivenOrder) {
    const struct {
        uint8 bytes[2];
        bool msbFirst;
        uint16 expected;
    } cases[] = {
        {{0x12, 0x34}, true, 0x1234},  {{0x12, 0x34}, false, 0x3412}, {{0xFF, 0x00}, true, 0xFF00},
        {{0xFF, 0x00}, false, 0x00FF}, {{0xFF, 0xFF}, true, 0xFFFF},  {{0x00, 0x00}, false, 0x0000},
    };
    for (const auto& c : cases) {
        // The casts to int make a failure print numbers, as a uint8 would go to the stream as a
        // character.
        EXPECT_EQ(pack::_2x8Bit_to_1x16Bit(c.bytes, c.msbFirst), c.expected)
            << std::hex << int(c.bytes[0]) << " " << int(c.bytes[1]) << " msbFirst " << c.msbFirst;
    }
}

} // namespace
