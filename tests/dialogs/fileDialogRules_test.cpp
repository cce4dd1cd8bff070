/*
 * Pins the text rules behind the file dialogs: how a filter argument becomes a NUL-separated list,
 * which default extension that list yields, how long a name or folder may be, and how text is made
 * fit to show. Tests walk tables of inputs and compare results. Two steps chain: filterList turns
 * ".csv" into a list and defaultExtension reads "csv" back out of it. The limit on save names
 * counts UTF-16 units, the one on open folders counts bytes.
 */
#include <JUX/fileDialog.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
namespace dialog = JUX::dialog;

std::string repeated(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

const std::string c_nonBmp = "\xF0\x9F\x98\x80"; // U+1F600, a surrogate pair in UTF-16
const std::string c_euro = "\xE2\x82\xAC";       // U+20AC, one UTF-16 unit in three bytes

// Both fields are std::string because filter lists contain NULs; their literals need the s suffix,
// or the text would end at the first NUL.
struct TextCase {
    std::string input;
    std::string expected;
};

TEST(FilterList, SinglePatternsBecomeOneEntryShownUnderTheirPattern) {
    // A bare extension gains "*." and empty text becomes "*.*". The last input already is a list,
    // so its entry stays and only the closing NUL is added.
    const TextCase cases[] = {
        {".bin", "*.bin\0*.bin\0\0"s},
        {"bin", "*.bin\0*.bin\0\0"s},
        {"*.bin", "*.bin\0*.bin\0\0"s},
        {"", "*.*\0*.*\0\0"s},
        {"*.*", "*.*\0*.*\0\0"s},
        {"Text files\0*.txt;*.log\0"s, "Text files\0*.txt;*.log\0\0"s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialog::filterList(c.input), c.expected) << c.input;
}

TEST(DefaultExtension, ComesFromTheFirstPatternOfTheFirstEntry) {
    // A wildcard in the extension ("*.c*v"), nothing after the dot ("*.") or a pattern without
    // "*." gives no extension. Of "*.csv;*.txt" only the part before the semicolon counts.
    const TextCase cases[] = {
        {dialog::filterList(".csv"), "csv"},
        {dialog::filterList("csv"), "csv"},
        {dialog::filterList(""), ""},
        {dialog::filterList("*.*"), ""},
        {"CSV\0*.csv;*.txt\0\0"s, "csv"},
        {"Text\0*.txt\0CSV\0*.csv\0\0"s, "txt"},
        {"Any\0*.c*v\0\0"s, ""},
        {"Short\0*.\0\0"s, ""},
        {"One\0*.a\0\0"s, "a"},
        {"Bare\0csv\0\0"s, ""},
        {"Empty\0\0"s, ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialog::defaultExtension(c.input), c.expected) << c.input;
}

TEST(Utf16Length, CountsUnitsAsTheSaveDialogsBufferDoes) {
    const struct {
        std::string text;
        std::size_t units;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {c_euro, 1},
        {c_nonBmp, 2},
        {"\xC3\xA9" + c_nonBmp + "x", 4},
        {"\xFF", 1},
        {"a\xC0\x80", 3},    // overlong NUL: two invalid bytes
        {"\xED\xA0\x80", 3}, // an encoded surrogate is invalid
        {"\xF0\x9F\x98", 3}, // cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialog::utf16Length(c.text), c.units) << c.text;
}

TEST(SaveNameFits, UpTo32767Utf16Units) {
    // 16383 surrogate pairs are 32766 units: one more letter makes 32767 and fits, two make 32768
    // and do not.
    const struct {
        std::string name;
        bool fits;
    } cases[] = {
        {"", true},
        {repeated("a", 32767), true},
        {repeated("a", 32768), false},
        {repeated(c_euro, 32767), true},
        {repeated(c_nonBmp, 16383) + "a", true},
        {repeated(c_nonBmp, 16384), false},
        {repeated(c_nonBmp, 16383) + "ab", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialog::saveNameFits(c.name), c.fits) << c.name.size() << " bytes";
}

TEST(OpenNameFits, FolderTextUpTo257Bytes) {
    // The slash counts too: 1 + 256 = 257 bytes. 128 two-byte letters give the same 257, so one
    // more byte is refused although there are far fewer characters.
    const struct {
        std::string folder;
        bool fits;
    } cases[] = {
        {"", true},
        {"/" + repeated("a", 256), true},
        {"/" + repeated("a", 257), false},
        {"/" + repeated("\xC3\xA9", 128), true},
        {"/" + repeated("\xC3\xA9", 128) + "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialog::openNameFits(c.folder), c.fits) << c.folder.size() << " bytes";
}

TEST(DisplayText, CutsAtNulAndReplacesInvalidBytes) {
    // Each invalid byte gets its own U+FFFD, so a four-byte sequence cut to three bytes becomes
    // three of them.
    const TextCase cases[] = {
        {"Save CSV File", "Save CSV File"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"caf\xE9", "caf\xEF\xBF\xBD"},
        {"a\0b"s, "a"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {c_nonBmp, c_nonBmp},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialog::displayText(c.input), c.expected) << c.input;
}

} // namespace
