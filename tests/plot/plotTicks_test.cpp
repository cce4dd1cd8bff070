#include "plotTicks.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr double c_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double c_inf = std::numeric_limits<double>::infinity();

struct t_tickCase {
    const char* name;
    double min;
    double max;
    int target;
    // Fewest and most ticks acceptable.
    int minCount;
    int maxCount;
    // Neighbours are exactly one step apart (false where doubles are coarser than the step).
    bool evenlySpaced;
};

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
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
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
    ASSERT_LE(ticks.count, c_maxTicks);
    const double lo = std::fmin(c.min, c.max);
    const double hi = std::fmax(c.min, c.max);
    for (int i = 0; i < ticks.count; ++i) {
        EXPECT_GE(ticks.values[i], lo) << i;
        EXPECT_LE(ticks.values[i], hi) << i;
        if (i > 0) {
            EXPECT_GT(ticks.values[i], ticks.values[i - 1]) << i;
        }
    }
    if (ticks.count < 2) return;
    EXPECT_TRUE(isOneTwoFive(ticks.step)) << ticks.step;
    if (!c.evenlySpaced) return;
    for (int i = 1; i < ticks.count; ++i) {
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
    EXPECT_EQ(ticks.values[3], 3 * 0.1);
    EXPECT_EQ(ticks.values[10], 1); // ten steps added one by one would give 0.9999999999999999
}

struct t_labelCase {
    double value;
    double step;
    const char* expected;
};

TEST(TickLabels, CompactAndTellNeighboursApart) {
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
    formatTickLabel(123456789.0, 1, buff, 4);
    EXPECT_EQ(std::strlen(buff), 3u);
    EXPECT_EQ(buff[4], 'x');
}

} // namespace
