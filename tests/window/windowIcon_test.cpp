/*
 * Checks which source windowIconImages takes each icon size from when it is given embedded icon
 * bytes and an icon file. Each case pairs the two inputs with the expected sizes and sources. The
 * test decodes the expected source separately with readIcoImage and compares pixels, which works
 * because the built icons look unlike the repository's.
 */
#include "icoBuilder.h"
#include "windowIcon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using icoBuilder::e_alpha;
using icoBuilder::t_bytes;

const std::filesystem::path c_repoIcon = KIVO_ICON_FILE;
const std::filesystem::path c_missingFile = "/nonexistent/kivo/Icon.ico";

// A file that cannot be opened yields no bytes.
t_bytes fileBytes(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// An embedded icon holding only the given sizes, 24-bit without mask, so its pixels are
// opaque and unlike the repository's icon.
t_bytes embeddedWith(std::initializer_list<int> sizes) {
    std::vector<icoBuilder::t_entry> entries;
    for (const int size : sizes)
        entries.push_back({size, icoBuilder::bitmapEntry(size, 24, false, e_alpha::Pattern)});
    return icoBuilder::icoFile(entries);
}

enum class e_source { Embedded, File };

struct t_case {
    const char* name;
    t_bytes embedded;
    std::filesystem::path file;
    // Where each image comes from, one per size given, in size order.
    std::vector<std::pair<int, e_source>> expected;
};

// Names the case in test lists.
void PrintTo(const t_case& c, std::ostream* out) {
    *out << c.name;
}

// Filled at run time from c_repoIcon and c_missingFile, which must therefore stay defined above it
// in this file. In SizeNeitherGivesIsLeftOut, size 16 is in neither source and the embedded 48 is
// not expected back, which leaves one image of 32.
const t_case c_cases[] = {
    {"EmbeddedGivesBoth",
     fileBytes(c_repoIcon),
     c_missingFile,
     {{16, e_source::Embedded}, {32, e_source::Embedded}}},
    {"NothingEmbedded_FileGivesBoth", {}, c_repoIcon, {{16, e_source::File}, {32, e_source::File}}},
    {"FileFillsTheMissingSize",
     embeddedWith({16}),
     c_repoIcon,
     {{16, e_source::Embedded}, {32, e_source::File}}},
    {"EmbeddedWinsOverTheFile",
     embeddedWith({16, 32}),
     c_repoIcon,
     {{16, e_source::Embedded}, {32, e_source::Embedded}}},
    {"SizeNeitherGivesIsLeftOut",
     embeddedWith({32, 48}),
     c_missingFile,
     {{32, e_source::Embedded}}},
    {"NeitherGivesAny", {}, c_missingFile, {}},
};

class WindowIcon : public testing::TestWithParam<t_case> {};

TEST_P(WindowIcon, TakesEachSizeFromTheEmbeddedIconElseTheFile) {
    const t_case& c = GetParam();
    const std::vector<t_icoImage> images = windowIconImages(c.embedded, c.file);
    // Must stop the test on a mismatch, since the loop indexes `expected` by the position in
    // `images`.
    ASSERT_EQ(images.size(), c.expected.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const auto [size, source] = c.expected[i];
        // The conditional yields a temporary copy, which the const reference keeps alive until the
        // end of the iteration.
        const t_bytes& sourceBytes = source == e_source::Embedded ? c.embedded : fileBytes(c.file);
        EXPECT_EQ(images[i].width, size);
        EXPECT_EQ(images[i].rgba, readIcoImage(sourceBytes, size).rgba) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Icon, WindowIcon, testing::ValuesIn(c_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
