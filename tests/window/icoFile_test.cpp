/*
 * Checks the ICO reader against icons built in memory, whose pixels are known by formula, and
 * against the repository's own icon. The first group decodes bitmap entries and compares each
 * pixel with the pattern, taking the alpha from the rule its case names. The damage group starts
 * from a valid one-entry file or the stored PNG, breaks one thing and expects an empty image. The
 * last tests cut the repository's icon at each length and overwrite its leading bytes one at a
 * time, accepting no image or one that still fits the request.
 */
#include "icoBuilder.h"
#include "icoFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

using icoBuilder::e_alpha;
using icoBuilder::t_bytes;

t_bytes repoIcon() {
    // Binary mode keeps the bytes as stored. A file that does not open yields an empty vector,
    // which the ASSERT_FALSE in RepoIconGivesEachStoredSizeAndNoOther reports.
    std::ifstream file(KIVO_ICON_FILE, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The PNG entry of the repository's icon (its last entry).
t_bytes repoPng() {
    const t_bytes icon = repoIcon();
    // Six header bytes and three 16-byte entries come before the fourth entry, so it starts at 54.
    const size_t at = 6 + 3 * 16;
    // Little-endian, from the low three of the field's four bytes, which is enough for lengths
    // below 16 MB.
    const size_t length = icon[at + 8] | icon[at + 9] << 8 | icon[at + 10] << 16;
    const size_t offset = icon[at + 12] | icon[at + 13] << 8 | icon[at + 14] << 16;
    return {icon.begin() + long(offset), icon.begin() + long(offset + length)};
}

// The rule is the case's alphaRule. Under "mask" a diagonal pixel such as (2, 2) gives 0 and its
// neighbours 255; a rule that is neither "pattern" nor "mask" means opaque.
uint8_t expectedAlpha(int x, int y, const uint8_t pattern[4], const std::string& rule) {
    if (rule == "pattern") return pattern[3];
    if (rule == "mask") return icoBuilder::maskedOut(x, y) ? 0 : 255;
    return 255;
}

struct t_bitmapCase {
    const char* name;
    int size;
    int bitCount;
    bool withMask;
    e_alpha alpha;
    // "pattern": the entry's own alpha; "mask": shaped by the AND mask; "opaque".
    const char* alphaRule;
};

// Names the case in test lists.
void PrintTo(const t_bitmapCase& c, std::ostream* out) {
    *out << c.name;
}

// The sizes are picked for row padding: a 33-pixel mask row needs 5 bytes and is padded to 8, and
// a 3-pixel row of 24-bit colour takes 9 bytes, padded to 12.
const t_bitmapCase c_bitmapCases[] = {
    {"Alpha32_MaskIgnored", 16, 32, true, e_alpha::Pattern, "pattern"},
    {"ZeroAlpha32_ShapedByMask", 16, 32, true, e_alpha::Zero, "mask"},
    {"ZeroAlpha32_MaskRowsOverOneWord", 33, 32, true, e_alpha::Zero, "mask"},
    {"ZeroAlpha32_NoMask_Opaque", 33, 32, false, e_alpha::Zero, "opaque"},
    {"Rgb24_PaddedRows_ShapedByMask", 3, 24, true, e_alpha::Pattern, "mask"},
    {"Rgb24_NoMask_Opaque", 5, 24, false, e_alpha::Pattern, "opaque"},
};

class BitmapEntry : public testing::TestWithParam<t_bitmapCase> {};

TEST_P(BitmapEntry, DecodesToTopDownRgba) {
    const t_bitmapCase& c = GetParam();
    const t_bytes file = icoBuilder::icoFile(
        {{c.size, icoBuilder::bitmapEntry(c.size, c.bitCount, c.withMask, c.alpha)}});
    const t_icoImage image = readIcoImage(file, c.size);
    ASSERT_EQ(image.width, c.size);
    ASSERT_EQ(image.height, c.size);
    ASSERT_EQ(image.rgba.size(), size_t(c.size * c.size * 4));
    for (int y = 0; y < c.size; ++y) {
        for (int x = 0; x < c.size; ++x) {
            uint8_t pattern[4];
            icoBuilder::patternPixel(x, y, pattern);
            // The builder stores rows bottom-up, while this index counts them from the top. Green
            // depends on y alone, so a missing flip shows there, and swapped red and blue show in
            // the other two channels.
            const uint8_t* got = &image.rgba[size_t(y * c.size + x) * 4];
            ASSERT_EQ(got[0], pattern[0]) << x << "," << y;
            ASSERT_EQ(got[1], pattern[1]) << x << "," << y;
            ASSERT_EQ(got[2], pattern[2]) << x << "," << y;
            ASSERT_EQ(got[3], expectedAlpha(x, y, pattern, c.alphaRule)) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ico, BitmapEntry, testing::ValuesIn(c_bitmapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IcoFile, RepoIconGivesEachStoredSizeAndNoOther) {
    const t_bytes icon = repoIcon();
    ASSERT_FALSE(icon.empty());
    for (const int size : {16, 32, 48, 256}) {
        const t_icoImage image = readIcoImage(icon, size);
        ASSERT_EQ(image.width, size);
        ASSERT_EQ(image.height, size);
        ASSERT_EQ(image.rgba.size(), size_t(size * size * 4));
        // The icon is a shape on a transparent ground: a clear corner, an opaque middle.
        const size_t corner = 3;
        // The alpha byte of the centre pixel: for size 16, (8 * 16 + 8) * 4 + 3 = 547.
        const size_t middle = (size_t(size / 2) * size_t(size) + size_t(size / 2)) * 4 + 3;
        EXPECT_EQ(image.rgba[corner], 0) << size;
        EXPECT_EQ(image.rgba[middle], 255) << size;
    }
    // 0 is how the directory stores 256, and 257 cut to a byte is 1, so these catch a size
    // compared in its stored form.
    for (const int size : {0, 1, 24, 64, 255, 257})
        EXPECT_TRUE(readIcoImage(icon, size).empty()) << size;
}

TEST(IcoFile, FirstReadableEntryOfTheSizeWins) {
    t_bytes palette = icoBuilder::bitmapEntry(8, 24, true, e_alpha::Pattern);
    // Byte 14 of the bitmap header is the low byte of the bit count, so the entry now claims 8
    // bits per pixel. It has the right size but must be passed over for the next one.
    palette[14] = 8;
    const t_bytes file = icoBuilder::icoFile({
        {16, icoBuilder::bitmapEntry(16, 24, true, e_alpha::Pattern)},
        {8, palette},
        {8, icoBuilder::bitmapEntry(8, 32, false, e_alpha::Pattern)},
        {8, icoBuilder::bitmapEntry(8, 24, false, e_alpha::Pattern)},
    });
    const t_icoImage image = readIcoImage(file, 8);
    ASSERT_EQ(image.width, 8);
    // The 32-bit entry keeps the pattern's alpha; the 24-bit one would be opaque.
    EXPECT_EQ(image.rgba[3], 128);
}

// One 16-pixel entry: 32-bit, with mask, 16 + 16 directory bytes before the image at 22.
t_bytes validFile() {
    return icoBuilder::icoFile({{16, icoBuilder::bitmapEntry(16, 32, true, e_alpha::Zero)}});
}

// Writes little-endian over four bytes that must already exist; the vector does not grow.
void set32(t_bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Positions within the only entry of validFile: the directory entry starts at 6, which puts the
// length at 14 and the offset at 18.
constexpr size_t c_lengthField = 6 + 8;
constexpr size_t c_offsetField = 6 + 12;
constexpr size_t c_image = 22;
constexpr size_t c_colourBytes = 16 * 16 * 4;
// A mask row of 16 bits fills 2 bytes and is padded to 4.
constexpr size_t c_maskBytes = 16 * 4;

struct t_damageCase {
    const char* name;
    // A function, so the bytes are built, and the icon read, when the case runs and not while the
    // static table is initialised.
    std::function<t_bytes()> file;
    int size;
};

t_bytes damaged(const std::function<void(t_bytes&)>& change) {
    t_bytes file = validFile();
    change(file);
    return file;
}

t_bytes pngEntry(int directorySize, size_t keep) {
    // The minimum lets size_t(-1) mean the whole PNG; resize alone would try to grow to that
    // length.
    t_bytes png = repoPng();
    png.resize(std::min(keep, png.size()));
    return icoBuilder::icoFile({{directorySize, png}});
}

// Names the case in test lists.
void PrintTo(const t_damageCase& c, std::ostream* out) {
    *out << c.name;
}

const t_damageCase c_damageCases[] = {
    {"Empty", [] { return t_bytes{}; }, 16},
    {"DirectoryCutShort", [] { return damaged([](t_bytes& f) { f.resize(5); }); }, 16},
    {"ReservedNotZero", [] { return damaged([](t_bytes& f) { f[0] = 1; }); }, 16},
    {"CursorType", [] { return damaged([](t_bytes& f) { f[2] = 2; }); }, 16},
    {"EntryCutShort", [] { return damaged([](t_bytes& f) { f.resize(6 + 8); }); }, 16},
    {"MoreEntriesThanTheTable",
     [] {
         return damaged([](t_bytes& f) {
             // Nine entries would need 6 + 9 * 16 = 150 bytes, but only 22 remain.
             f[4] = 9;
             f.resize(22);
         });
     },
     16},
    {"OffsetPastTheEnd",
     [] { return damaged([](t_bytes& f) { set32(f, c_offsetField, uint32_t(f.size() + 1)); }); },
     16},
    {"LengthPastTheEnd",
     [] { return damaged([](t_bytes& f) { set32(f, c_lengthField, 0xFFFFFFFF); }); }, 16},
    {"OffsetAndLengthWrapAround",
     [] {
         return damaged([](t_bytes& f) {
             // In 32 bits the sum 0xFFFFFFF0 + 0x20 wraps to 0x10, which lies inside the file, so
             // a bounds check on that sum would pass.
             set32(f, c_offsetField, 0xFFFFFFF0);
             set32(f, c_lengthField, 0x20);
         });
     },
     16},
    {"HeaderSizeTooSmall", [] { return damaged([](t_bytes& f) { set32(f, c_image, 39); }); }, 16},
    {"HeaderSizePastTheEntry",
     [] { return damaged([](t_bytes& f) { set32(f, c_image, 0xFFFFFFFF); }); }, 16},
    {"WidthUnlikeTheDirectory",
     [] { return damaged([](t_bytes& f) { set32(f, c_image + 4, 17); }); }, 16},
    {"HeightNeitherSizeNorDouble",
     [] { return damaged([](t_bytes& f) { set32(f, c_image + 8, 48); }); }, 16},
    {"HeightNegative",
     [] { return damaged([](t_bytes& f) { set32(f, c_image + 8, uint32_t(-32)); }); }, 16},
    {"PaletteBitmap", [] { return damaged([](t_bytes& f) { f[c_image + 14] = 8; }); }, 16},
    {"CompressedBitmap", [] { return damaged([](t_bytes& f) { f[c_image + 16] = 3; }); }, 16},
    {"ColourRowsCutShort",
     [] {
         return damaged(
             [](t_bytes& f) { set32(f, c_lengthField, uint32_t(40 + c_colourBytes - 1)); });
     },
     16},
    {"MaskCutShort",
     [] {
         return damaged([](t_bytes& f) {
             // One byte short of the mask's end. The file still holds that byte, so the entry's
             // length has to be the limit, not the file's.
             set32(f, c_lengthField, uint32_t(40 + c_colourBytes + c_maskBytes - 1));
         });
     },
     16},
    {"NoEntryOfTheSize", [] { return validFile(); }, 32},
    {"PngCutShort", [] { return pngEntry(0, 2000); }, 256},
    {"PngHeaderOnly", [] { return pngEntry(0, 40); }, 256},
    {"PngUnlikeTheDirectory", [] { return pngEntry(32, size_t(-1)); }, 32},
};

class DamagedFile : public testing::TestWithParam<t_damageCase> {};

TEST_P(DamagedFile, GivesNoImage) {
    const t_damageCase& c = GetParam();
    EXPECT_TRUE(readIcoImage(c.file(), c.size).empty());
}

INSTANTIATE_TEST_SUITE_P(Ico, DamagedFile, testing::ValuesIn(c_damageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without this the damage cases could pass merely because their starting files never decode.
TEST(IcoFile, ValidFileAndWholePngDecode) {
    // The damage cases above start from these.
    EXPECT_FALSE(readIcoImage(validFile(), 16).empty());
    EXPECT_FALSE(readIcoImage(pngEntry(0, size_t(-1)), 256).empty());
}

// Under the sanitizers a read outside the data shows here.
TEST(IcoFile, EveryPrefixOfTheRepoIconGivesTheWholeImageOrNone) {
    const t_bytes icon = repoIcon();
    for (const int size : {16, 32, 48, 256}) {
        const t_icoImage whole = readIcoImage(icon, size);
        for (size_t length = 0; length < icon.size(); ++length) {
            // A fresh vector for each length ends its storage with the data; shrinking one in
            // place would leave the old bytes in its spare capacity.
            const t_bytes prefix(icon.begin(), icon.begin() + long(length));
            const t_icoImage image = readIcoImage(prefix, size);
            if (!image.empty()) {
                ASSERT_EQ(image.rgba, whole.rgba) << size << " " << length;
            }
        }
    }
}

TEST(IcoFile, OverwrittenHeaderBytesGiveAnImageOfTheSizeOrNone) {
    const t_bytes icon = repoIcon();
    // The file header, the four directory entries and the 40 bytes after them: 110 positions.
    const size_t headerBytes = 6 + 4 * 16 + 40;
    for (size_t at = 0; at < headerBytes; ++at) {
        for (const uint8_t value : {0x00, 0x80, 0xFF}) {
            t_bytes file = icon;
            file[at] = value;
            for (const int size : {16, 32}) {
                const t_icoImage image = readIcoImage(file, size);
                if (!image.empty()) {
                    ASSERT_EQ(image.rgba.size(), size_t(size * size * 4));
                }
            }
        }
    }
}

} // namespace
