/*
 * Pins down the text helpers: splitting, digit check, bracket search, character removal and number
 * formatting. Nearly every test walks a local table of inputs and expected results, so a new edge
 * case is one more row. The helpers take their input as arguments and share no state here, except
 * that one test swaps the global locale and has to put it back.
 */
#include <JUX/util.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;
namespace str = JUX::util::string;

struct SplitCase {
    std::string text;
    char delimiter;
    Pieces expected;
};

// A delimiter closes the piece before it, even an empty one, and what follows the last delimiter
// counts only if it is not empty. So "a,," gives "a" and one empty piece, and "," gives a single
// empty piece.
TEST(Explode, SplitsAtOneDelimiterAndDropsOnlyTheTrailingEmptyPiece) {
    const SplitCase cases[] = {
        {"a,b,", ',', {"a", "b"}},
        {"a,,b", ',', {"a", "", "b"}},
        {",a", ',', {"", "a"}},
        {"a,,", ',', {"a", ""}},
        {",", ',', {""}},
        {",,", ',', {"", ""}},
        {"a", ',', {"a"}},
        {"", ',', {}},
        {"one  two", ' ', {"one", "", "two"}},
        // A byte of a multi-byte character is never a delimiter.
        {"\xC3\xA4,\xE2\x82\xAC", ',', {"\xC3\xA4", "\xE2\x82\xAC"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE("text <" + c.text + ">");
        EXPECT_EQ(str::explode(c.text, c.delimiter), c.expected);
    }
}

struct SplitListCase {
    std::string text;
    std::vector<char> delimiters;
    Pieces expected;
};

// Order and repetition in the list make no difference, and an empty list leaves the text in one
// piece. Two different delimiters side by side still enclose an empty piece: "a;,b" gives "a", ""
// and "b".
TEST(Explode, SplitsAtAnyCharacterOfTheList) {
    const SplitListCase cases[] = {
        {"a;b,c;", {',', ';'}, {"a", "b", "c"}},
        {"a;b,c;", {';', ','}, {"a", "b", "c"}},
        {"a,b", {',', ','}, {"a", "b"}},
        {"a,b", {','}, {"a", "b"}},
        {"a,b", {}, {"a,b"}},
        {"", {}, {}},
        {"", {',', ';'}, {}},
        {",;", {',', ';'}, {"", ""}},
        {"a;,b", {',', ';'}, {"a", "", "b"}},
    };
    for (const SplitListCase& c : cases) {
        SCOPED_TRACE("text <" + c.text + "> with " + std::to_string(c.delimiters.size()) +
                     " delimiters");
        EXPECT_EQ(str::explode(c.text, c.delimiters), c.expected);
    }
}

// The quotes stay part of their piece, and an unclosed quote protects everything up to the end of
// the text. Unlike explode, the empty piece before a final delimiter is dropped too: "a,," gives
// only "a" here, and "," gives nothing.
TEST(ExplodeIfNotInStringQuotes, KeepsQuotedStretchesWhole) {
    const SplitCase cases[] = {
        {"a,\"b,c\",d", ',', {"a", "\"b,c\"", "d"}},
        {"a,\"b,c,d", ',', {"a", "\"b,c,d"}},
        {"a,,", ',', {"a"}},
        {",", ',', {}},
        {",a", ',', {"", "a"}},
        {"a,,b", ',', {"a", "", "b"}},
        {"a,b,", ',', {"a", "b"}},
        {"", ',', {}},
        {"\"\",x", ',', {"\"\"", "x"}},
        // The quote as delimiter never splits.
        {"a\"b\"c", '"', {"a\"b\"c"}},
        {"\"", '"', {"\""}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE("text <" + c.text + ">");
        EXPECT_EQ(str::explodeIfNotInStringQuotes(c.text, c.delimiter), c.expected);
    }
}

// Texts ending in a delimiter are left out because the two functions differ there, as the tables
// above show for "a,,".
TEST(ExplodeIfNotInStringQuotes, MatchesExplodeOnUnquotedTextsThatDoNotEndInADelimiter) {
    for (const std::string text : {"a,b", "a,,b", ",a", ",,a,b", "abc", " x , y "}) {
        SCOPED_TRACE("text <" + text + ">");
        EXPECT_EQ(str::explodeIfNotInStringQuotes(text, ','), str::explode(text, ','));
    }
}

// The whole text has to consist of digits, so signs, points and blanks fail at either end. The
// last row passes its length explicitly, since a string built from the bare literal would stop at
// the NUL and become the valid "1".
TEST(IsDigit, AcceptsOnlyNonEmptyAsciiDigitTexts) {
    const struct {
        std::string text;
        bool expected;
    } cases[] = {
        {"0123", true},
        {"7", true},
        {"", false},
        {"-1", false},
        {"1.5", false},
        {" 1", false},
        {"1a", false},
        {"1 ", false},
        {"+1", false},
        {"\xD9\xA1", false},
        {std::string("1\0", 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text <" + c.text + ">");
        EXPECT_EQ(str::isDigit(c.text), c.expected);
    }
}

// The expected positions fit a signed count: an opening adds one, a closing takes one away, and
// the answer is the closing that brings it to zero. In "f(a(b)c)d" from 1 the count runs 1, 2, 1,
// 0 and ends at 7. In ")(()" it runs -1, 0, 1, 0, and the zero reached by an opening does not
// count. With '|' as both brackets, one character opens and closes at once, so the next '|' from
// the start index matches itself.
TEST(FindMatchingBracket, ReturnsBalancingPositionOrTextLength) {
    const struct {
        std::string text;
        uint32 start;
        char opening;
        char closing;
        uint32 expected;
    } cases[] = {
        {"f(a(b)c)d", 1, '(', ')', 7}, {"f(a(b)c)d", 3, '(', ')', 5}, {"(a", 0, '(', ')', 2},
        {"(a)", 3, '(', ')', 3},       {"(a)", 1000, '(', ')', 3},    {"(a)", 1, '(', ')', 3},
        {")(()", 0, '(', ')', 3},      {"", 0, '(', ')', 0},          {"[x[y]]", 0, '[', ']', 5},
        {"a|b|c", 0, '|', '|', 1},     {"a|b|c", 2, '|', '|', 3},     {"a|b|c", 4, '|', '|', 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text <" + c.text + "> from " + std::to_string(c.start));
        EXPECT_EQ(str::findMatchingBracket(c.text, c.start, c.opening, c.closing), c.expected);
    }
}

TEST(EraseAllOccurences, RemovesEveryOccurrenceKeepingOrder) {
    const struct {
        std::string text;
        char character;
        std::string expected;
    } cases[] = {
        {"banana", 'a', "bnn"},
        {"banana", 'x', "banana"},
        {"aaa", 'a', ""},
        {"", 'a', ""},
    };
    for (const auto& c : cases) {
        // The function changes its argument in place, so it works on a copy of the constant row.
        std::string text = c.text;
        str::eraseAllOccurences(text, c.character);
        EXPECT_EQ(text, c.expected) << "from <" << c.text << ">";
    }
}

// With zero places the point is left out as well. 1e20 lies beyond the range of a 64-bit integer,
// so a conversion by way of one would fail this row.
TEST(ToString, FormatsFixedPointWithTheGivenDecimalPoint) {
    const struct {
        double value;
        uint32 places;
        char point;
        std::string expected;
    } cases[] = {
        {3.14159, 2, ',', "3,14"},
        {-0.5, 3, '.', "-0.500"},
        {42.0, 0, '.', "42"},
        {42.0, 0, ',', "42"},
        {1234567.0, 1, '.', "1234567.0"},
        {1234567.0, 1, ',', "1234567,0"},
        {2.675, 1, '.', "2.7"},
        {1e20, 0, '.', "100000000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(str::to_string(c.value, c.places, c.point), c.expected);
    }
}

// The float nearest to 0.1 is about 0.10000000149, which rounds to 0.1000000015 at ten places. A
// result of 0.1000000000 would mean that the value had been shortened on the way.
TEST(ToString, FloatShowsItsExactBinaryValue) {
    EXPECT_EQ(str::to_string(0.1f, 10, '.'), "0.1000000015");
    EXPECT_EQ(str::to_string(-1.5f, 2, ','), "-1,50");
}

TEST(ToString, IgnoresTheGlobalLocale) {
    // A global locale with grouping must not leak into the text.
    struct Grouping : std::numpunct<char> {
        char do_thousands_sep() const override { return '\''; }
        // The string holds the byte value 3, a group size of three, and not the digit '3'. Text
        // formatted with this locale would read 1'234'567;25.
        std::string do_grouping() const override { return "\3"; }
        char do_decimal_point() const override { return ';'; }
    };
    // The locale owns the new facet and deletes it with its last copy, so there is no delete here.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new Grouping));
    const std::string text = str::to_string(1234567.25, 2, '.');
    // Put back before the check, so that the failure message and later tests use the former
    // locale.
    std::locale::global(previous);
    EXPECT_EQ(text, "1234567.25");
}

// The digit count is a minimum: 255 with one digit still gives 0xFF, and zero with no digits still
// shows one. It may exceed the 16 digits a 64-bit value can fill, and the rest is padded with
// zeros.
TEST(ToHexString, PadsToTheRequestedDigitsWithUpperCaseDigits) {
    const struct {
        uint64 value;
        uint32 digits;
        std::string expected;
    } cases[] = {
        {255, 4, "0x00FF"},
        {255, 1, "0xFF"},
        {0, 0, "0x0"},
        {0, 1, "0x0"},
        {0, 3, "0x000"},
        {0xABCDEF, 2, "0xABCDEF"},
        {0xFFFFFFFFFFFFFFFFull, 16, "0xFFFFFFFFFFFFFFFF"},
        {0xFFFFFFFFFFFFFFFFull, 0, "0xFFFFFFFFFFFFFFFF"},
        {1, 18, "0x000000000000000001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str::to_hexString(c.value, c.digits), c.expected);
    }
}

} // namespace
