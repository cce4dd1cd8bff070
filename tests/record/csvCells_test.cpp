/*
 * Checks the text of CSV time and value cells against printf, the reference for inputs that are
 * not NaN. Small helpers append one cell to an empty line and return it, so a test can compare it
 * directly. Tables hold hand-picked edge cases, and generators with fixed seeds add bulk ones. The
 * last tests join cells into pairs and rows and compare them with literal text, which also pins
 * the separators.
 */
#include "csvCells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// The largest double in %.7f takes 309 digits, a point, seven decimals and perhaps a sign: 318
// characters and the terminator, which fit the buffer.
std::string printfText(const char* format, double value) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string timeCell(double time) {
    std::string line;
    appendCsvTime(line, time);
    return line;
}

std::string valueCell(float value) {
    std::string line;
    appendCsvValue(line, value);
    return line;
}

// Copies the bytes instead of converting the number, so subnormals, infinities and NaNs can be
// made from their patterns too.
float floatFromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double doubleFromBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Exact ties at the seventh digit, signed zeros, infinities, the extremes and subnormals:
// the values where a formatter of its own would part from printf first.
const double c_specialTimes[] = {0.0,
                                 -0.0,
                                 0.00390625, // 1/256: ...0625 rounds to even
                                 0.00000005,
                                 0.99999995,
                                 9.99999995,
                                 1048576.5,
                                 123.4567891,
                                 86400.0 * 365,
                                 1e55,
                                 std::numeric_limits<double>::max(),
                                 std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};

// Ties go to the even digit: 123456.75 gives 123456.8, but 123456.25 gives 123456.2. Others sit
// where rounding changes the notation: 9999999.5f is already 10000000 as a float and prints as
// 1e+07, while 9.9999997e-5f rounds up to 0.0001, which %g writes without an exponent.
const float c_specialValues[] = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -3.7f,
                                 1048576.5f, // eight digits ending in 5: rounds to even
                                 123456.75f,
                                 123456.25f,
                                 999999.94f,
                                 9.9999997e-5f,
                                 12345675.0f,
                                 0.00390625f,
                                 9999999.5f,
                                 1e-5f,
                                 1.234567e-12f,
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity()};

TEST(CsvCells, TimeCellIsPrintfFixedSeven) {
    for (double time : c_specialTimes)
        EXPECT_EQ(timeCell(time), printfText("%.7f", time)) << time;

    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> sessionTime(0.0, 1e7);
    for (int i = 0; i < 100000; ++i) {
        // Raw bit patterns spread over the whole exponent range, from subnormals to about 1e308. A
        // NaN pattern is swapped for an ordinary time, so no NaN reaches the comparison.
        const double bits = doubleFromBits(random());
        const double time = std::isnan(bits) ? sessionTime(random) : bits;
        ASSERT_EQ(timeCell(time), printfText("%.7f", time)) << time;
        const double plain = sessionTime(random);
        ASSERT_EQ(timeCell(plain), printfText("%.7f", plain)) << plain;
        // A few steps around a tie at the seventh decimal.
        double nearTie = (std::floor(sessionTime(random) * 1e5) + 0.5) / 1e7;
        // If floor gives 1234567, the quotient is 0.12345675, a tie at the eighth decimal. A
        // double can rarely hold that exactly, so the start lies slightly to one side, and each
        // step moves up by one representable value.
        for (int step = 0; step < 3; ++step) {
            ASSERT_EQ(timeCell(nearTie), printfText("%.7f", nearTie)) << nearTie;
            ASSERT_EQ(timeCell(-nearTie), printfText("%.7f", -nearTie)) << -nearTie;
            nearTie = std::nextafter(nearTie, 1e300);
        }
    }
}

TEST(CsvCells, ValueCellIsPrintfGeneralSevenOfTheWidenedFloat) {
    for (float value : c_specialValues)
        EXPECT_EQ(valueCell(value), printfText("%.7g", static_cast<double>(value))) << value;

    std::mt19937 random(11);
    for (int i = 0; i < 300000; ++i) {
        const float value = floatFromBits(random());
        // printf would write a NaN as text, while its cell stays empty.
        if (std::isnan(value)) continue;
        ASSERT_EQ(valueCell(value), printfText("%.7g", static_cast<double>(value))) << value;
    }
    // Dense in the magnitudes of currents and voltages, and around every power of ten there.
    std::uniform_real_distribution<double> exponent(-26.0, 8.0);
    for (int i = 0; i < 300000; ++i) {
        // Drawing the exponent instead of the value gives each of the 34 decades about the same
        // share, some 8800 draws.
        const float value = static_cast<float>(std::pow(10.0, exponent(random)));
        ASSERT_EQ(valueCell(value), printfText("%.7g", static_cast<double>(value))) << value;
        ASSERT_EQ(valueCell(-value), printfText("%.7g", -static_cast<double>(value))) << value;
    }
    for (int power = -26; power <= 8; ++power) {
        // Starts one float below the power and climbs through it: for 10^0 the values are
        // 0.99999994, 1, 1.0000001 and 1.0000002, printed as 0.9999999 and then three times as 1.
        float value = std::nextafter(static_cast<float>(std::pow(10.0, power)), 0.0f);
        for (int step = 0; step < 4; ++step, value = std::nextafter(value, 1e30f))
            EXPECT_EQ(valueCell(value), printfText("%.7g", static_cast<double>(value))) << value;
    }
}

TEST(CsvCells, ValueCellOfNaNIsEmpty) {
    EXPECT_EQ(valueCell(std::numeric_limits<float>::quiet_NaN()), "");
    EXPECT_EQ(valueCell(-std::numeric_limits<float>::quiet_NaN()), "");
    EXPECT_EQ(valueCell(floatFromBits(0x7F800001u)), ""); // signalling NaN
}

TEST(CsvCells, PairOfCells) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An absent pair keeps its two cells but leaves both empty, whatever its time and value; a NaN
    // in a present pair empties the value cell alone.
    struct Case {
        double time;
        float value;
        bool present;
        bool last;
        const char* expected;
    } const cases[] = {
        {0.25, 1.5f, true, false, "0.2500000,1.5,"},
        {12.0, -2.5e-6f, true, true, "12.0000000,-2.5e-06\n"},
        {3.0, nan, true, false, "3.0000000,,"},
        {3.0, nan, true, true, "3.0000000,\n"},
        {3.0, 1.0f, false, false, ",,"},
        {3.0, 1.0f, false, true, ",\n"},
    };
    for (const Case& c : cases) {
        // The x must survive, which shows that the pair is appended and doesn't replace the line.
        std::string line = "x";
        appendCsvPair(line, c.time, c.value, c.present, c.last);
        EXPECT_EQ(line, std::string("x") + c.expected) << c.expected;
    }
}

// Rows of four pairs: an absent channel 0 opens the row with two commas, an absent middle
// channel shows as three commas after the previous value, an absent channel 3 closes the row
// with two commas.
TEST(CsvCells, RowsWithAbsentChannels) {
    struct Case {
        bool present[4];
        const char* expected;
    } const cases[] = {
        {{true, true, true, true}, "1.0000000,1,1.0000000,2,1.0000000,3,1.0000000,4\n"},
        {{false, true, true, true}, ",,1.0000000,2,1.0000000,3,1.0000000,4\n"},
        {{true, false, true, true}, "1.0000000,1,,,1.0000000,3,1.0000000,4\n"},
        {{true, true, false, true}, "1.0000000,1,1.0000000,2,,,1.0000000,4\n"},
        {{true, true, true, false}, "1.0000000,1,1.0000000,2,1.0000000,3,,\n"},
        {{false, false, false, false}, ",,,,,,,\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        // With no channel present the first three pairs give two commas each and the last one
        // comma and the newline: seven commas, so the row still has eight cells.
        for (int k = 0; k < 4; ++k)
            appendCsvPair(line, 1.0, static_cast<float>(k + 1), c.present[k], k == 3);
        EXPECT_EQ(line, c.expected);
    }
}

} // namespace
