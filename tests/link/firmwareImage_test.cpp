/*
 * Builds firmware images in memory and checks how prepareFirmwareImage judges them, then checks
 * crc32 against known values. An image starts with the stack pointer and the reset handler as
 * little-endian words, and a descriptor tag follows at a chosen offset. The table gives the
 * message and the size left after the call, since the image is changed in place when it begins
 * with the updater. Many cases come in pairs on either side of a limit.
 */
#include "firmwareImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The texts are compared whole, so a change of wording in prepareFirmwareImage has to be made here
// too.
const std::string tooSmall = "The file is too small for a firmware image.";
const std::string tooLarge = "The image is larger than 252 KB.";
const std::string noVectorTable = "The file contains no firmware (no vector table).";
const std::string notLinked =
    "The firmware is not linked for the firmware updater (application at 0x08000800).";
const std::string noDescriptor = "The firmware has no image descriptor of the firmware updater.";
const std::string otherController = "The firmware is made for another microcontroller.";

constexpr uint32 validStack = 0x20010000;
// Bit 0 is set because a Cortex-M reset handler address carries the Thumb bit; the even address
// 0x08000802 is refused in the table.
constexpr uint32 validReset = 0x08000801;
// Lies below 0x08000800, where applications start. This is how an image with the updater in front
// can be told from a bare application.
constexpr uint32 updaterReset = 0x080001C1;

// Bytes past the end of the image are left out, so a tag can be cut short by the image's end.
void putByte(std::vector<uint8>& image, std::size_t offset, uint8 byte) {
    if (offset < image.size()) image[offset] = byte;
}

void putWord(std::vector<uint8>& image, std::size_t offset, uint32 word) {
    for (int i = 0; i < 4; ++i)
        putByte(image, offset + i, static_cast<uint8>(word >> (8 * i)));
}

// Writes the letters so that T comes first in memory, followed by the controller id as a
// little-endian word.
void putTag(std::vector<uint8>& image, std::size_t offset, uint32 id) {
    putWord(image, offset, 'T' | ('E' << 8) | ('L' << 16) | (uint32('M') << 24));
    putWord(image, offset + 4, id);
}

struct Tag {
    std::size_t offset;
    uint32 id;
};

// The tags are written after the vectors and in the order given, so where two overlap the later
// one wins.
std::vector<uint8> application(std::size_t size, uint32 stackPointer, uint32 resetHandler,
                               std::vector<Tag> tags = {}) {
    std::vector<uint8> image(size, 0);
    putWord(image, 0, stackPointer);
    putWord(image, 4, resetHandler);
    for (const Tag& tag : tags)
        putTag(image, tag.offset, tag.id);
    return image;
}

// The updater's 2048 bytes (its reset handler points into its own area) before an application.
std::vector<uint8> withUpdater(const std::vector<uint8>& app) {
    // The updater fills 2048 = 0x800 bytes, which is the distance from 0x08000000 to the
    // application at 0x08000800.
    std::vector<uint8> image(2048 + app.size(), 0xFF);
    putWord(image, 0, 0x20001000);
    putWord(image, 4, updaterReset);
    std::copy(app.begin(), app.end(), image.begin() + 2048);
    return image;
}

struct Case {
    const char* name;
    std::vector<uint8> image;
    std::string message;
    // Smaller than the input by 2048 where the updater is dropped, even if the remaining
    // application is then refused. In the other cases the size stays the same.
    std::size_t sizeAfter;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The reset handler must point into the image: with 64 bytes the last accepted address is
// 0x08000800 + 63, and with 65 bytes an offset of 65 is one too far. The stack pointer may equal
// the end of a RAM area but not its start, as the stack grows downwards. The largest application
// is 252 * 1024 = 258048 bytes, measured once the updater is gone. The updater is dropped from
// 2057 bytes on, that is, with at least 9 bytes behind it.
std::vector<Case> cases() {
    // Offset 8 is the first place behind the two vector words. Tags are found at multiples of 4 up
    // to 2044, and all 8 bytes must fit: a tag at 12 needs an image of 20 bytes, so in 17 bytes
    // its id is cut off and it is not found.
    const Tag good{8, 0x462};
    return {
        {"SevenBytesTooSmall", std::vector<uint8>(7, 0), tooSmall, 7},
        {"EightBytesValidVectorsNoDescriptor", application(8, validStack, 0x08000807), noDescriptor,
         8},
        {"UpdaterWordKeptAt2056Bytes", application(2056, validStack, updaterReset), notLinked,
         2056},
        {"UpdaterDroppedAt2057Bytes", withUpdater(application(9, validStack, 0x08000801)),
         noDescriptor, 9},
        {"UpdaterPlusLargestApplication",
         withUpdater(application(258048, validStack, validReset, {good})), "", 258048},
        {"ApplicationOneByteTooLarge", application(258049, validStack, validReset, {good}),
         tooLarge, 258049},
        {"UpdaterDroppedBeforeSizeRefusal",
         withUpdater(application(258049, validStack, validReset, {good})), tooLarge, 258049},
        {"StackAtRamStartRefused", application(64, 0x20000000, validReset, {good}), noVectorTable,
         64},
        {"StackAtRamEndAccepted", application(64, 0x20020000, validReset, {good}), "", 64},
        {"StackAboveRamEndRefused", application(64, 0x20020001, validReset, {good}), noVectorTable,
         64},
        {"StackAtCcmEndAccepted", application(64, 0x10008000, validReset, {good}), "", 64},
        {"StackAboveCcmEndRefused", application(64, 0x10008001, validReset, {good}), noVectorTable,
         64},
        {"StackAtCcmStartRefused", application(64, 0x10000000, validReset, {good}), noVectorTable,
         64},
        {"EvenResetHandlerRefused", application(64, validStack, 0x08000802, {good}), noVectorTable,
         64},
        {"ResetHandlerAtImageEndRefused", application(65, validStack, 0x08000800 + 65, {good}),
         notLinked, 65},
        {"ResetHandlerAtLastByteAccepted", application(64, validStack, 0x08000800 + 63, {good}), "",
         64},
        {"ResetHandlerBelowApplicationRefused", application(64, validStack, 0x080007FF, {good}),
         notLinked, 64},
        {"FifteenBytesNoDescriptor", application(15, validStack, validReset), noDescriptor, 15},
        {"UnalignedTagNotFound", application(64, validStack, validReset, {{10, 0x462}}),
         noDescriptor, 64},
        {"TagAt2044Found", application(2052, validStack, validReset, {{2044, 0x462}}), "", 2052},
        {"TagAt2048NotFound", application(4096, validStack, validReset, {{2048, 0x462}}),
         noDescriptor, 4096},
        {"OtherController", application(64, validStack, validReset, {{8, 0x463}}), otherController,
         64},
        {"FirstTagDecides", application(64, validStack, validReset, {{8, 0x463}, {12, 0x462}}),
         otherController, 64},
        {"SeventeenBytesSearchOffset8", application(17, validStack, validReset, {good}), "", 17},
        {"SeventeenBytesSkipOffset12", application(17, validStack, validReset, {{12, 0x462}}),
         noDescriptor, 17},
        {"TwentyBytesSearchOffset12", application(20, validStack, validReset, {{12, 0x462}}), "",
         20},
    };
}

class PrepareFirmwareImage : public testing::TestWithParam<Case> {};

TEST_P(PrepareFirmwareImage, GivesMessageAndSize) {
    // A copy is needed because prepareFirmwareImage changes its argument and the test parameter is
    // const.
    std::vector<uint8> image = GetParam().image;
    EXPECT_EQ(prepareFirmwareImage(image), GetParam().message);
    EXPECT_EQ(image.size(), GetParam().sizeAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, PrepareFirmwareImage, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Size alone would not show which end was removed; comparing all 300 bytes proves that the 2048 in
// front went and the application is unchanged.
TEST(PrepareFirmwareImage, DroppedUpdaterLeavesApplicationBytes) {
    const std::vector<uint8> app = application(300, validStack, validReset, {{8, 0x462}});
    std::vector<uint8> image = withUpdater(app);
    EXPECT_EQ(prepareFirmwareImage(image), "");
    EXPECT_EQ(image, app);
}

TEST(Crc32, MatchesKnownValues) {
    const auto bytes = [](const std::string& text) {
        return std::vector<uint8>(text.begin(), text.end());
    };
    EXPECT_EQ(crc32({}), 0u);
    EXPECT_EQ(crc32(bytes("a")), 0xE8B7BE43u);
    // 0xCBF43926 is the usual check value of CRC-32 as used by zlib and Ethernet, which fixes
    // polynomial, bit order, start value and final inversion together.
    EXPECT_EQ(crc32(bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(crc32(bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
    // Zero bytes show the start value at work: with a register starting at zero they would leave
    // it unchanged, whatever their number.
    EXPECT_EQ(crc32(std::vector<uint8>(32, 0)), 0x190A55ADu);
    EXPECT_EQ(crc32(std::vector<uint8>(32, 0xFF)), 0xFF6CAB0Bu);
}

} // namespace
