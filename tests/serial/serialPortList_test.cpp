/*
 * Exercises the functions that turn port names into port numbers and baud rates into write
 * time-outs, using literal values with no port opened. A list of names becomes sorted numbers,
 * which are then narrowed to eight bits; a baud rate becomes a time per byte, which scales with
 * the length of a write.
 */
#include "serialPortList.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace JUX::serialPortList;

TEST(SerialPortList, RegistryCaseListGivesSortedNumbersWithDuplicates) {
    // Five of the nine entries drop out: lower case, no digits, a trailing letter, ten digits and
    // no text.
    const std::vector<t_portName> names = {
        "COM3",       "COM10", "COM3", "com4", "COM", "COM1a", "COM0123456789", "COM256",
        std::nullopt, // a value that holds no text
    };
    const std::vector<uint32> numbers = filter_comPortNames(names);
    EXPECT_EQ(numbers, (std::vector<uint32>{3, 3, 10, 256}));
    EXPECT_EQ(narrow_comPortNumbers(numbers), (std::vector<uint8>{3, 3, 10}));
}

TEST(SerialPortList, NarrowingDropsNumbersAbove255InsteadOfWrapping) {
    // Wrapped to eight bits, 256 would come out as 0 and 511 as 255, so extra numbers would
    // appear.
    EXPECT_EQ(narrow_comPortNumbers({0, 255, 256, 300, 511, 999999999}),
              (std::vector<uint8>{0, 255}));
}

struct t_nameCase {
    std::string text;
    std::optional<uint32> number;
};

TEST(SerialPortList, ParsesOnlyUpperCaseComWithOneToNineDigits) {
    const t_nameCase cases[] = {
        {"COM1", 1},
        {"COM007", 7},
        {"COM0", 0},
        {"COM999999999", 999999999},
        {"COM4294967295", std::nullopt},    // ten digits
        {std::string("COM12\0xyz", 9), 12}, // the text ends at its first NUL
        {std::string("COM\0"
                     "12",
                     6),
         std::nullopt},
        {"", std::nullopt},
        {"COM", std::nullopt},
        {"Com1", std::nullopt},
        {" COM1", std::nullopt},
        {"COM1 ", std::nullopt},
        {"COM-1", std::nullopt},
        {"COM+1", std::nullopt},
        {"xCOM1", std::nullopt},
        {"ttyACM0", std::nullopt},
    };
    for (const t_nameCase& c : cases)
        EXPECT_EQ(parse_comPortName(c.text), c.number) << "name \"" << c.text << "\"";
}

struct t_multiplierCase {
    uint32 baudRate;
    uint32 multiplier;
};

TEST(SerialPortList, WriteMultiplierIsTwelveBitTimesRoundedUp) {
    // Twelve bit times last 12000 / baud rate ms: 9600 gives 1.25, rounded up to 2. Rate 0 must
    // give 0, not a division by zero.
    const t_multiplierCase cases[] = {
        {9600, 2},    {11999, 2}, {12000, 1},       {921600, 1},
        {2000000, 1}, {1, 12000}, {4294967295u, 1}, {0, 0},
    };
    for (const t_multiplierCase& c : cases)
        EXPECT_EQ(get_writeTimeoutMultiplier(c.baudRate), c.multiplier) << c.baudRate << " baud";
}

TEST(SerialPortList, WriteTimeoutIsBytesTimesMultiplierPlusTimeoutWithoutWrapping) {
    EXPECT_EQ(get_writeTimeout_ms(1000, 2, 100), 2100u);
    EXPECT_EQ(get_writeTimeout_ms(0, 1, 100), 100u);
    EXPECT_EQ(get_writeTimeout_ms(4294967295u, 12000, 4294967295u),
              uint64{4294967295u} * 12000 + 4294967295u);
}

} // namespace
