/*
 * Checks where axis ticks fall and what their labels say, over tables of ranges that include
 * reversed, empty, non-finite and extreme ones. Value axes go from a range and a target count
 * through computeTicks to a t_ticks, whose values and step are then turned into text. The checks
 * read that text back as a number and compare it with its tick, so a label is judged by the value
 * it names and not just by its spelling. Sample axes take the same route through
 * computeWholeTicks, with whole numbers only. The last tests ask for a least and a greatest number
 * of ticks on short axes.
 */
#include "plotTicks.h"
#include "valueText.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr double c_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double c_inf = std::numeric_limits<double>::infinity();

// One call of computeTicks and the result it may give. The ends may be swapped, equal, NaN or
// infinite; the cases with a non-finite end must yield no ticks.
struct t_tickCase {
    const char* name;
    double min;
    double max;
    // A wish, not a promise: 0..1 with a target of 1000000 must stay within c_maxTicks, and 0..100
    // with a target of 0 must still give a tick.
    int target;
    // Fewest and most ticks acceptable.
    int minCount;
    int maxCount;
    // Neighbours are exactly one step apart (false where doubles are coarser than the step).
    bool evenlySpaced;
};

// Doubles near 1e17 are 16 apart, so 1e17 + 10 rounds to 1e17 + 16 and CoarserThanDoubles spans
// two adjacent doubles: two ticks at most, further apart than a fine step. In NearDoubleMax and
// FullDoubleRange max - min exceeds DBL_MAX, so a plain subtraction would be infinite.
const t_tickCase c_tickCases[] = {
    {"UnitRange", 0, 1, 10, 11, 11, true},
    {"NegativeRange", -7.3, -2.1, 5, 5, 7, true},
    {"AcrossZero", -250, 1250, 8, 7, 9, true},
    {"SmallSpan", 1e-9, 3e-9, 4, 3, 5, true},
    {"LargeOffsetFineStep", 1e9, 1e9 + 100, 10, 11, 11, true},
    {"Swapped", 5, 3, 4, 3, 5, true},
    {"Point", 0, 0, 10, 1, 1, true},
    {"PointAwayFromZero", 42, 42, 10, 1, 1, true},
    {"CoarserThanDoubles", 1e17, 1e17 + 10, 10, 1, 2, false},
    {"NearDoubleMax", -1e308, 1e308, 10, 5, 11, true},
    {"FullDoubleRange", -DBL_MAX, DBL_MAX, 10, 0, 11, true},
    {"TargetZero", 0, 100, 0, 1, 3, true},
    {"TargetHuge", 0, 1, 1000000, 2, c_maxTicks, true},
    {"NaNMin", c_nan, 1, 10, 0, 0, true},
    {"NaNMax", 0, c_nan, 10, 0, 0, true},
    {"InfiniteMax", 0, c_inf, 10, 0, 0, true},
    {"InfiniteBoth", -c_inf, c_inf, 10, 0, 0, true},
};

class TickCases : public testing::TestWithParam<t_tickCase> {};

// Step / 10^k must be 1, 2 or 5.
bool isOneTwoFive(double step) {
    // Dividing by the power of ten at or below the step leaves its leading factor: 0.2 has a log10
    // of about -0.7, floored to -1, and 0.2 / 0.1 is 2. A zero or negative step ends as NaN here,
    // fails each comparison below and returns false.
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
    // 10 stands for 1: when rounding puts log10 of a power of ten just under the whole number,
    // floor picks the next lower power and the factor comes out near 10.
    for (const double allowed : {1.0, 2.0, 5.0, 10.0}) {
        if (std::fabs(mantissa - allowed) < 1e-9 * allowed) return true;
    }
    return false;
}

TEST_P(TickCases, AscendingInsideTheRangeOnOneTwoFiveSteps) {
    const t_tickCase& c = GetParam();
    const t_ticks ticks = computeTicks(c.min, c.max, c.target);
    EXPECT_GE(ticks.count, c.minCount);
    EXPECT_LE(ticks.count, c.maxCount);
    // Fatal, unlike the two checks above, because the loops below index values up to count.
    ASSERT_LE(ticks.count, c_maxTicks);
    // Puts the ends in order for the Swapped case, where 5 and 3 become 3..5. With one NaN end
    // fmin and fmax return the other end, which does no harm as those cases expect no ticks to
    // compare.
    const double lo = std::fmin(c.min, c.max);
    const double hi = std::fmax(c.min, c.max);
    for (int i = 0; i < ticks.count; ++i) {
        EXPECT_GE(ticks.values[i], lo) << i;
        EXPECT_LE(ticks.values[i], hi) << i;
        // Strictly greater, so a repeated tick fails as well as a descending one.
        if (i > 0) {
            EXPECT_GT(ticks.values[i], ticks.values[i - 1]) << i;
        }
    }
    // With fewer than two ticks there is no gap to compare, so the step is left unchecked.
    if (ticks.count < 2) return;
    EXPECT_TRUE(isOneTwoFive(ticks.step)) << ticks.step;
    if (!c.evenlySpaced) return;
    for (int i = 1; i < ticks.count; ++i) {
        // Halved before subtracting so that the difference cannot overflow: -1e308 and 1e308 are
        // 2e308 apart, more than a double holds, but their halves are only 1e308 apart.
        const double gap = ticks.values[i] * 0.5 - ticks.values[i - 1] * 0.5;
        EXPECT_NEAR(gap * 2, ticks.step, ticks.step * 1e-6) << i;
    }
    // Every tick is a whole multiple of the step.
    for (int i = 0; i < ticks.count; ++i) {
        const double index = ticks.values[i] / ticks.step;
        EXPECT_NEAR(index, std::round(index), 1e-6) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, TickCases, testing::ValuesIn(c_tickCases),
                         [](const testing::TestParamInfo<t_tickCase>& info) {
                             // gtest needs these names to be unique within the suite and free of
                             // spaces and punctuation, so keep the table's names that way.
                             return std::string(info.param.name);
                         });

TEST(Ticks, PointRangeGivesItsValue) {
    const t_ticks ticks = computeTicks(42, 42, 10);
    ASSERT_EQ(ticks.count, 1);
    EXPECT_EQ(ticks.values[0], 42);
}

TEST(Ticks, UnitRangeHasTenthSteps) {
    const t_ticks ticks = computeTicks(0, 1, 10);
    ASSERT_EQ(ticks.count, 11);
    EXPECT_DOUBLE_EQ(ticks.step, 0.1);
    EXPECT_EQ(ticks.values[0], 0);
    // 3 * 0.1 is 0.30000000000000004, not 0.3. The comparison is exact, and the label test below
    // feeds in this same value and wants "0.3".
    EXPECT_EQ(ticks.values[3], 3 * 0.1);
    EXPECT_EQ(ticks.values[10], 1); // ten steps added one by one would give 0.9999999999999999
}

struct t_labelCase {
    double value;
    double step;
    const char* expected;
};

TEST(TickLabels, CompactAndTellNeighboursApart) {
    // Negative zero must lose its sign. The two values just over 1e9 differ only in their ninth
    // digit, so the step of 10 has to bring in more digits than a short general format would show,
    // while 2e9 with a step of 1e9 may stay short.
    const t_labelCase cases[] = {
        {0, 0.1, "0"},
        {-0.0, 0.1, "0"},
        {0.30000000000000004, 0.1, "0.3"},
        {1500, 500, "1500"},
        {-2.5, 0.5, "-2.5"},
        {2e9, 1e9, "2e+09"},
        {1000000010, 10, "1000000010"},
        {1000000020, 10, "1000000020"},
        {1e-7, 1e-7, "1e-07"},
    };
    for (const t_labelCase& c : cases) {
        char buff[32];
        formatTickLabel(c.value, c.step, buff, sizeof(buff));
        EXPECT_STREQ(buff, c.expected) << c.value;
    }
}

TEST(TickLabels, StayInsideASmallBuffer) {
    char buff[6];
    std::memset(buff, 'x', sizeof(buff));
    // Only 4 of the 6 bytes are offered: three characters and the terminator. buff[4] is the first
    // byte beyond them and must keep its filler.
    formatTickLabel(123456789.0, 1, buff, 4);
    EXPECT_EQ(std::strlen(buff), 3u);
    EXPECT_EQ(buff[4], 'x');
}

//-------------------------------------------------------------------------------------------------
// Value axis labels: the ticks of computeTicks labelled by formatTickValue
//-------------------------------------------------------------------------------------------------

struct t_prefix {
    const char* text;
    double factor;
};

// The entry with an empty text matches a bare unit. The texts all differ, so at most one entry
// fits a given label.
const t_prefix c_prefixes[] = {{"G", 1e9},  {"M", 1e6},         {"k", 1e3},  {"", 1},
                               {"m", 1e-3}, {"\xC2\xB5", 1e-6}, {"n", 1e-9}, {"p", 1e-12}};

// The value a label names ("-12.345 mA", "5.00e-13 A"); NaN when it does not read as one.
double labelValue(const std::string& label, const std::string& unit) {
    char* end = nullptr;
    const double number = std::strtod(label.c_str(), &end);
    // strtod stops at the first character that is not part of the number, which must be the space
    // before the unit. For "-12.345 mA" the rest is "mA", which matches "m" + "A" and gives
    // -0.012345.
    if (end == label.c_str() || *end != ' ') return c_nan;
    const std::string rest(end + 1);
    for (const t_prefix& prefix : c_prefixes) {
        if (rest == prefix.text + unit) return number * prefix.factor;
    }
    return c_nan;
}

// labels[i] belongs to ticks.values[i]; labelTicks fills one label per tick in the same order.
struct t_axisLabels {
    t_ticks ticks;
    std::vector<std::string> labels;
};

// The callable gets the step as well as the value, so a step-aware formatter and one that ignores
// the step can label the same ticks and be compared index by index.
template <typename Format> t_axisLabels labelTicks(const t_ticks& ticks, Format format) {
    t_axisLabels axis{ticks, {}};
    for (int i = 0; i < ticks.count; ++i)
        axis.labels.push_back(format(ticks.values[i], ticks.step));
    return axis;
}

std::string tickText(double value, double step, const char* unit) {
    char buffer[32];
    formatTickValue(value, step, unit, buffer, sizeof(buffer));
    return buffer;
}

// Every label names its own tick (within half a step) and no two are alike.
bool namesEachTick(const t_axisLabels& axis, const std::string& unit, std::string& why) {
    // The set drops repeats, so a smaller size means that at least two labels are equal.
    const std::set<std::string> distinct(axis.labels.begin(), axis.labels.end());
    if (distinct.size() != axis.labels.size()) {
        why = "two labels alike";
        return false;
    }
    for (int i = 0; i < axis.ticks.count; ++i) {
        const double tick = axis.ticks.values[i];
        const double read = labelValue(axis.labels[i], unit);
        // Half a step, plus a little room for rounding in the decimal text, the prefix factor and
        // the tick itself. With ticks 0.0002 apart, "3.30 V" for 3.2996 is off by 0.0004 where
        // about 0.0001 is allowed, and fails.
        const double allowed = axis.ticks.step * 0.5 * (1 + 1e-9) + std::fabs(tick) * 1e-15;
        // Written as a negated <= so that the NaN of an unreadable label counts as a failure; a
        // plain > would let it pass.
        if (!(std::fabs(read - tick) <= allowed)) {
            why = "\"" + axis.labels[i] + "\" for the tick " + std::to_string(tick);
            return false;
        }
    }
    return true;
}

// formatValue's text of the tick `value` differs from those of the ticks a step either side
// and names it within half a step.
bool twoDecimalsTellApart(double value, double step, const char* unit) {
    // The neighbours are computed from the step, not taken from the axis, so the first and last
    // ticks are judged like the others even though one neighbour lies outside the range.
    const std::string text = formatValue(value, unit);
    return text != formatValue(value - step, unit) && text != formatValue(value + step, unit) &&
           std::fabs(labelValue(text, unit) - value) <= step * 0.5;
}

// Digits after the point ("3.2995 V" has 4, "5.00e-13 A" 2).
int decimalsOf(const std::string& label) {
    const size_t point = label.find('.');
    if (point == std::string::npos) return 0;
    // In "5.00e-13 A" the point is at 1 and the "e" at 4, giving 4 - 1 - 1 = 2. Something must
    // follow the digits, as the space before the unit does; otherwise find_first_not_of returns
    // npos and the count is meaningless.
    const size_t end = label.find_first_not_of("0123456789", point + 1);
    return static_cast<int>(end - point - 1);
}

struct t_yLabelCase {
    const char* name;
    double min;
    double max;
    const char* unit;
    // Two decimals (formatValue) repeat a label or name a wrong value at some tick count.
    bool twoDecimalsFail;
};

// The flag depends on the span relative to the size of the values, not on the span alone: 10 nV
// from zero reads well with two decimals and a prefix, the same 10 nV on top of 1 V does not.
const t_yLabelCase c_yLabelCases[] = {
    // The demo's voltages at their default view.
    {"Demo3V3", 3.2995, 3.3005, "V", true},
    {"Demo1V8", 1.79, 1.81, "V", true},
    {"Demo3V95", 3.94, 3.96, "V", true},
    // Spans from 10 nV to 100 kV.
    {"Span10nV", 1.0, 1.00000001, "V", true},
    {"Span10nVFromZero", 0, 1e-8, "V", false},
    {"Span1uVAt3V3", 3.3, 3.300001, "V", true},
    {"Span1mVAt3V3", 3.2995, 3.3005, "V", true},
    {"Span20mVAt100kV", 99999.99, 100000.01, "V", true},
    {"Span100kV", 0, 1e5, "V", false},
    {"Span100kVAcrossZero", -5e4, 5e4, "V", false},
    // Negative ranges.
    {"Negative3V3", -3.3005, -3.2995, "V", true},
    {"NegativeMicroamps", -1e-6, -0.9e-6, "A", false},
    {"NegativeMicroampsFine", -1.00001e-6, -0.99999e-6, "A", true},
    {"NegativeNanovolts", -3.3, -3.29999999, "V", true},
    // Ranges across zero, and across a prefix.
    {"AcrossZeroMilliamps", -0.0015, 0.0025, "A", false},
    {"AcrossZeroNanoamps", -1.5e-9, 1e-9, "A", false},
    {"AcrossZeroFine", -0.0001, 0.0001, "A", false},
    {"AcrossOneVolt", 0.995, 1.005, "V", true},
    // Coarse ranges keep formatValue's texts.
    {"TenVolts", 0, 10, "V", false},
    {"TwoAmpsEitherWay", -2, 2, "A", false},
    {"Battery", 3.0, 4.5, "V", false},
    {"CurrentDemo", -0.0005, 0.0095, "A", false},
};

// gtest finds this by argument-dependent lookup and prints the name in place of the raw bytes, so
// it has to stay in the namespace of its type.
void PrintTo(const t_yLabelCase& c, std::ostream* os) {
    *os << c.name;
}

class YLabelCases : public testing::TestWithParam<t_yLabelCase> {};

// Where two decimals tell a tick from its neighbours a step away the label is formatValue's,
// elsewhere it has more digits; on every axis each label names its own tick.
TEST_P(YLabelCases, NameTheirOwnTicksAndKeepTwoDecimalsWhereTheySuffice) {
    const t_yLabelCase& c = GetParam();
    // Collected over all the targets, since two decimals may suffice at a coarse step and fail at
    // a finer one.
    bool twoDecimalsFailed = false;
    // Plots from about 100 to 800 pixels high.
    for (int target = 2; target <= 16; ++target) {
        SCOPED_TRACE("target " + std::to_string(target));
        const t_ticks ticks = computeTicks(c.min, c.max, target);
        ASSERT_GE(ticks.count, 2);
        const t_axisLabels labels =
            labelTicks(ticks, [&](double v, double step) { return tickText(v, step, c.unit); });
        const t_axisLabels twoDecimals =
            labelTicks(ticks, [&](double v, double) { return formatValue(v, c.unit); });
        std::string why;
        EXPECT_TRUE(namesEachTick(labels, c.unit, why)) << why;
        // A failure here is a finding, not an error, so it is only recorded. The reason left in
        // why is not reported.
        if (!namesEachTick(twoDecimals, c.unit, why)) twoDecimalsFailed = true;
        for (int i = 0; i < ticks.count; ++i) {
            // Decided tick by tick, so one axis may mix formatValue's texts with longer ones.
            if (twoDecimalsTellApart(ticks.values[i], ticks.step, c.unit)) {
                EXPECT_EQ(labels.labels[i], twoDecimals.labels[i]);
            } else {
                EXPECT_GT(decimalsOf(labels.labels[i]), 2) << labels.labels[i];
            }
        }
    }
    // Checked in both directions: a true flag needs at least one target where two decimals fail, a
    // false one needs them to do at every target.
    EXPECT_EQ(twoDecimalsFailed, c.twoDecimalsFail);
}

INSTANTIATE_TEST_SUITE_P(Ranges, YLabelCases, testing::ValuesIn(c_yLabelCases),
                         [](const testing::TestParamInfo<t_yLabelCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(YLabels, DemoViewReadsTenthsOfAMillivolt) {
    const t_ticks ticks = computeTicks(3.2995, 3.3005, 5);
    const t_axisLabels labels =
        labelTicks(ticks, [](double v, double step) { return tickText(v, step, "V"); });
    // A span of 0.001 with a target of 5 gives a step of 0.0002, whose multiples inside the limits
    // run from 3.2996 to 3.3004. The trailing zeros of "3.3000 V" stay, so the labels have equal
    // length.
    const std::vector<std::string> expected = {"3.2996 V", "3.2998 V", "3.3000 V", "3.3002 V",
                                               "3.3004 V"};
    EXPECT_EQ(labels.labels, expected);
}

//-------------------------------------------------------------------------------------------------
// Sample axis labels: whole numbers
//-------------------------------------------------------------------------------------------------

struct t_xLabelCase {
    const char* name;
    double min;
    double max;
    // Fewest ticks at every target from 3 on.
    int minCount;
};

// A minCount of 0 asks for nothing: BetweenTwoSamples holds no whole number at all. ThreeSamples
// may have just two, as a step of 2 puts ticks on 0 and 2. WhereDoublesEndWholeSteps straddles
// 2^53 = 9007199254740992, above which neighbouring doubles are 2 apart.
const t_xLabelCase c_xLabelCases[] = {
    {"NearZero", 0, 10, 3},
    {"ThreeSamples", 0, 3, 2},
    {"ThreeSamplesNearAMillion", 999999, 1000002, 2},
    {"PastAMillion", 2547700, 2548000, 3},
    {"AcrossAMillion", 900000, 1100000, 3},
    {"DeepZoom", 6478318, 6478321, 2},
    {"BetweenTwoSamples", 6478318.2, 6478318.9, 0},
    {"AroundABillion", 1e9 - 2, 1e9 + 1, 2},
    {"FirstBillion", 0, 1e9, 3},
    {"AroundATrillion", 1e12, 1e12 + 3, 2},
    {"WhereDoublesEndWholeSteps", 9007199254740990.0, 9007199254740996.0, 2},
    {"LargestIndices", 18446744073709000000.0, 18446744073709551615.0, 0},
    {"NegativeAfterAPan", -500, 600, 3},
};

void PrintTo(const t_xLabelCase& c, std::ostream* os) {
    *os << c.name;
}

class XLabelCases : public testing::TestWithParam<t_xLabelCase> {};

TEST_P(XLabelCases, AreWholeNumbersWithAllTheirDigits) {
    const t_xLabelCase& c = GetParam();
    for (int target = 1; target <= 32; ++target) {
        SCOPED_TRACE("target " + std::to_string(target));
        const t_ticks ticks = computeWholeTicks(c.min, c.max, target);
        // With a target of 1 or 2 the step may be so wide that few of its multiples fall inside
        // the limits, so the least count is not asked for there.
        if (target >= 3) {
            EXPECT_GE(ticks.count, c.minCount);
        }
        if (ticks.count > 1) {
            EXPECT_GE(ticks.step, 1);
        }
        std::set<std::string> distinct;
        for (int i = 0; i < ticks.count; ++i) {
            const double tick = ticks.values[i];
            EXPECT_EQ(tick, std::floor(tick));
            char buff[32];
            formatWholeTickLabel(tick, buff, sizeof(buff));
            const std::string label = buff;
            // Digits and a minus sign only, which rules out both a decimal point and an exponent
            // such as 1e+09.
            EXPECT_EQ(label.find_first_not_of("-0123456789"), std::string::npos) << label;
            EXPECT_EQ(std::strtod(label.c_str(), nullptr), tick) << label;
            distinct.insert(label);
        }
        EXPECT_EQ(distinct.size(), static_cast<size_t>(ticks.count));
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, XLabelCases, testing::ValuesIn(c_xLabelCases),
                         [](const testing::TestParamInfo<t_xLabelCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(XLabels, ABillionReadsInFull) {
    char buff[32];
    formatWholeTickLabel(1e9, buff, sizeof(buff));
    EXPECT_STREQ(buff, "1000000000");
    formatWholeTickLabel(-0.0, buff, sizeof(buff));
    EXPECT_STREQ(buff, "0");
    // This literal has no double of its own and rounds to 2^64, hence the 6 at the end of the
    // expected text. That is one more than a 64-bit unsigned integer can hold.
    formatWholeTickLabel(18446744073709551615.0, buff, sizeof(buff));
    EXPECT_STREQ(buff, "18446744073709551616");
}

TEST(XTicks, APointRangeHasATickOnlyOnAWholeNumber) {
    EXPECT_EQ(computeWholeTicks(7, 7, 10).count, 1);
    EXPECT_EQ(computeWholeTicks(7.5, 7.5, 10).count, 0);
}

} // namespace

namespace {

// A short axis aims at one or two intervals, which may leave a single label inside the limits;
// a finer step gives three where they fit, never more than fit.
TEST(TicksAtLeast, AShortAxisStillShowsThreeLabelsWhereTheyFit) {
    struct t_case {
        double min, max;
        // target, minCount and maxCount are passed to the call; atLeast and atMost are the counts
        // the test accepts from it.
        int target, minCount, maxCount;
        int atLeast, atMost;
    };
    // On 0.3..1.7 a step of 1 gives one tick, 0.5 gives three (0.5, 1, 1.5) and 0.2 gives seven,
    // so only 0.5 meets 3 to 5. With room for two, 0.5 is already too many and the single tick has
    // to do. On 1.8..2.25 a step of 0.2 gives three ticks, while 0.1 gives five where four fit.
    const t_case cases[] = {
        {0.3, 1.7, 1, 3, 5, 3, 5},    // one tick (1) at the target's step
        {-0.04, 0.04, 1, 3, 5, 3, 5}, // around a rail at zero
        {0.97, 1.03, 2, 3, 6, 3, 6},  // a flat rail at 1 V
        {1.8, 2.25, 1, 3, 4, 3, 4},   // few that fit
        {0.3, 1.7, 1, 2, 2, 1, 2},    // room for two only: never more
        {0, 100, 4, 3, 8, 3, 8},      // already enough: unchanged
    };
    for (const t_case& c : cases) {
        const t_ticks ticks = computeTicksAtLeast(c.min, c.max, c.target, c.minCount, c.maxCount);
        EXPECT_GE(ticks.count, c.atLeast) << c.min << " " << c.max;
        EXPECT_LE(ticks.count, c.atMost) << c.min << " " << c.max;
        // An empty result has no step to judge, so it passes here and is left to the count checks
        // above.
        EXPECT_TRUE(ticks.count == 0 || isOneTwoFive(ticks.step)) << c.min << " " << c.max;
    }
    // The case unchanged keeps the target's own ticks.
    EXPECT_EQ(computeTicksAtLeast(0, 100, 4, 3, 8).count, computeTicks(0, 100, 4).count);
}

} // namespace
