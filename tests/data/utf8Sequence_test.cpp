#include "utf8Sequence.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

// Every kind of byte sequence once: the command line escapes what is not well-formed, file names
// and the recording folder's lines are cut only where a character ends.
TEST(Utf8Sequence, LengthAndCharacterEndAtEachKindOfSequence) {
    const struct {
        const char* name;
        std::string text;
        std::size_t position;
        std::size_t length; // of the well-formed sequence; 0 for none
        std::size_t end;    // of the character there
    } cases[] = {
        {"ASCII", "ab", 1, 1, 2},
        {"NUL", std::string("a\0b", 3), 1, 1, 2},
        {"two bytes", "x\xC3\x9Cy", 1, 2, 3},
        {"C1 control in two bytes", "\xC2\x9B", 0, 2, 2},
        {"three bytes", "\xE2\x82\xAC", 0, 3, 3},
        {"four bytes", "\xF0\x9F\x94\x8B", 0, 4, 4},
        {"highest code point", "\xF4\x8F\xBF\xBF", 0, 4, 4},
        {"continuation byte alone", "\xC3\x9C", 1, 0, 2},
        {"overlong in two bytes", "\xC0\x9B", 0, 0, 1},
        {"overlong in three bytes", "\xE0\x80\x9B", 0, 0, 1},
        {"overlong in four bytes", "\xF0\x8F\xBF\xBF", 0, 0, 1},
        {"surrogate", "\xED\xA0\x80", 0, 0, 1},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0, 1},
        {"lead byte F5", "\xF5\x80\x80\x80", 0, 0, 1},
        {"cut at the end", "cut \xE2\x82", 4, 0, 5},
        {"continuation missing inside", "\xE2\x82x", 0, 0, 1},
        {"past the end", "ab", 2, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8SequenceAt(c.text, c.position), c.length) << c.name;
        if (c.position < c.text.size()) {
            EXPECT_EQ(utf8CharacterEnd(c.text, c.position), c.end) << c.name;
        }
    }
}

} // namespace
