#include "deviceState.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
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

} // namespace
