#include "valueText.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

struct FormatCase {
    double value;
    const char* unit;
    const char* text;
};

TEST(FormatValue, PicksThePrefixBeforeRounding) {
    const double inf = std::numeric_limits<double>::infinity();
    const FormatCase cases[] = {
        {std::nan(""), "V", "NaN V"},
        {-inf, "A", "Inf A"},
        {inf, "V", "Inf V"},
        {-0.0, "V", "0.00 V"},
        {0.0, "A", "0.00 A"},
        {3.7, "V", "3.70 V"},
        {1.0, "V", "1.00 V"},
        {1000.0, "V", "1.00 kV"},
        {-1500.0, "V", "-1.50 kV"},
        {-0.0123, "A", "-12.30 mA"},
        {0.00045, "A",
         "450.00 \xC2\xB5"
         "A"},
        {2.5e9, "V", "2.50 GV"},
        {5e12, "V", "5000.00 GV"},
        {1.5e6, "V", "1.50 MV"},
        {2e-9, "A", "2.00 nA"},
        {1e-12, "A", "1.00 pA"},
        {9.99e-13, "A", "9.99e-13 A"},
        {5e-13, "A", "5.00e-13 A"},
        {-5e-13, "A", "-5.00e-13 A"},
        {4.9e-324, "A", "4.94e-324 A"},
        {999.996, "V", "1000.00 V"},
        {0.0009999996, "A",
         "1000.00 \xC2\xB5"
         "A"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatValue(c.value, c.unit), c.text);
    }
}

TEST(FormatValue, CutsLongTextsAt63Bytes) {
    const std::string text = formatValue(DBL_MAX, "V");
    EXPECT_EQ(text.size(), 63u);
    EXPECT_EQ(text.rfind("179769313486231", 0), 0u);
    EXPECT_EQ(formatValue(-DBL_MAX, "V").rfind("-179769313486231", 0), 0u);
}

// A value, the step between ticks (for a sample's value: the value of a pixel), the unit and
// the text expected.
struct t_tickCase {
    double value;
    double step;
    const char* unit;
    const char* text;
};

using t_formatter = int (*)(double value, double step, const char* unit, char* buffer, int size);

void expectText(t_formatter format, const t_tickCase& c) {
    char buffer[32];
    const int length = format(c.value, c.step, c.unit, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.text)));
}

TEST(FormatTickValue, CarriesTheDigitsTheStepNeeds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const t_tickCase cases[] = {
        // Two decimals tell these steps apart: formatValue's text.
        {3.7, 0.1, "V", "3.70 V"},
        {-0.0123, 1e-4, "A", "-12.30 mA"},
        {0.00045, 5e-5, "A",
         "450.00 \xC2\xB5"
         "A"},
        {2.5e9, 5e8, "V", "2.50 GV"},
        {5e12, 1e12, "V", "5000.00 GV"},
        {-0.0, 1e-9, "V", "0.00 V"},
        {5e-13, 1e-13, "A", "5.00e-13 A"},
        // Finer steps: as many decimals as the step's leading digit, in the value's prefix.
        {3.2995, 5e-4, "V", "3.2995 V"},
        {3.3, 1e-4, "V", "3.3000 V"},
        {1.795, 5e-3, "V", "1.795 V"},
        {-1.8, 2e-3, "V", "-1.800 V"},
        {1.00000001, 1e-8, "V", "1.00000001 V"},
        {1e5 + 1e-5, 1e-5, "V", "100.00000001 kV"},
        {-0.012345, 5e-6, "A", "-12.345 mA"},
        {1.23e-13, 1e-16, "A", "1.230e-13 A"},
        // A step that is no step leaves formatValue's text.
        {3.2995, 0, "V", "3.30 V"},
        {3.2995, -1e-4, "V", "3.30 V"},
        {3.2995, nan, "V", "3.30 V"},
        {3.2995, inf, "V", "3.30 V"},
        {nan, 1e-4, "V", "NaN V"},
        {-inf, 1e-4, "A", "Inf A"},
    };
    for (const t_tickCase& c : cases) {
        SCOPED_TRACE(c.text);
        expectText(formatTickValue, c);
        if (!(c.step > 0) || !std::isfinite(c.step)) {
            EXPECT_EQ(formatValue(c.value, c.unit), c.text);
        }
    }
}

TEST(FormatTickValue, CutsAtTheBufferAsSnprintfDoes) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(formatTickValue(3.2995, 5e-4, "V", buffer, 5), 8);
    EXPECT_STREQ(buffer, "3.29");
    EXPECT_EQ(buffer[5], 'x');
    EXPECT_EQ(formatTickValue(3.2995, 5e-4, "V", nullptr, 0), 8);
}

// A float from the device reads out with the digits it has, as far as a pixel can tell them:
// no float noise, no trailing zeros, the same digits in every prefix.
TEST(FormatSampleValue, GivesTheDigitsTheFloatHasDownToAPixel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The values are floats, as the device's samples are.
    const t_tickCase cases[] = {
        // A flat rail: a pixel is far finer than the float's digits.
        {1.8f, 1e-8, "V", "1.8 V"},
        {3.949092f, 1e-8, "V", "3.949092 V"},
        {3.94f, 1e-8, "V", "3.94 V"},
        {-0.0123f, 1e-9, "A", "-12.3 mA"},
        // A coarse axis: nothing finer than a pixel's leading digit.
        {459.96e-6f, 33e-6, "A",
         "460 \xC2\xB5"
         "A"},
        {0.000679f, 1e-6, "A",
         "679 \xC2\xB5"
         "A"},
        {3.2996f, 2e-3, "V", "3.3 V"},
        {12345.678f, 1, "V", "12.346 kV"},
        // Rounding that reaches the next prefix takes it.
        {999.96e-6f, 33e-6, "A", "1 mA"},
        // The same relative resolution gives the same digits in every prefix.
        {1.23456f, 0.01, "V", "1.23 V"},
        {1.23456e-3f, 1e-5, "A", "1.23 mA"},
        {1.23456e-6f, 1e-8, "A",
         "1.23 \xC2\xB5"
         "A"},
        {1.23456e3f, 10, "V", "1.23 kV"},
        // A value too small to show at the resolution.
        {1e-30f, 1e-3, "V", "0 V"},
        // No resolution: the float's own digits.
        {2.5f, 0, "V", "2.5 V"},
        {0.1f, std::numeric_limits<double>::infinity(), "V", "100 mV"},
        {5e-13f, 1e-15, "A", "5e-13 A"},
        {0.0f, 1e-3, "V", "0 V"},
        {nan, 1e-3, "V", "NaN V"},
        {-inf, 1e-3, "A", "Inf A"},
    };
    for (const t_tickCase& c : cases) {
        SCOPED_TRACE(c.text);
        expectText(formatSampleValue, c);
    }
}

} // namespace
