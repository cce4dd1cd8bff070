/*
 * Checks how device replies become display texts, numbers and a verdict on the firmware version.
 * The tests call the acquisition functions directly, with no session or emulator, so they share no
 * state and can run in any order. A failing table row prints its input.
 */
#include "acquisition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace acquisition;

TEST(SerialNumberText, GroupsTheCharactersAfterTheFirstTwoInFours) {
    struct t_case {
        const char* word;
        const char* text;
    };
    // A blank stands only between groups: SN12345 loses its first two characters, 1234 fills a
    // group and 5 starts the next.
    const t_case cases[] = {
        {"SN123456789ABC", "1234 5678 9ABC"}, // 14 characters: three full groups
        {"SN123456789", "1234 5678 9"},       // 11 characters: the last group is short
        {"SN1234", "1234"},                   // 6 characters: no blank
        {"SN12", "12"},
        {"S", ""},
        {"", ""},
        {"SN12345", "1234 5"},
    };
    for (const t_case& c : cases) {
        EXPECT_EQ(regroupSerialNumber(c.word), c.text) << c.word;
    }
}

TEST(FirmwareVersionCheck, AcceptsVersionTwoAndLaterOnly) {
    struct t_case {
        const char* word;
        bool supported;
    };
    // A capital V, a major number, a dot and a minor number are all needed, so V2 and V3.x fail.
    // V10.3 passes because majors compare as numbers.
    const t_case cases[] = {
        {"V2.0", true},  {"V10.3", true}, {"V2.99", true},  {"V1.9", false},
        {"2.0", false},  {"V2", false},   {"V", false},     {"", false},
        {"v2.0", false}, {"V0.9", false}, {"V-3.1", false}, {"V3.x", false},
    };
    for (const t_case& c : cases) {
        EXPECT_EQ(isFirmwareSupported(c.word), c.supported) << c.word;
    }
}

// sscanf's "%d" leaves such numbers undefined; the block format reads them saturated, so both
// checks agree on them.
TEST(FirmwareVersionCheck, SaturatesNumbersBeyondInt) {
    EXPECT_TRUE(isFirmwareSupported("V2147483648.0"));
    EXPECT_TRUE(isFirmwareSupported("V88888888888.8"));
    // Wrapped to 32 bits, -4294967294 would become 2 and pass.
    EXPECT_FALSE(isFirmwareSupported("V-4294967294.0"));
}

TEST(NumberReply, ReadsTheLeadingNumberLikeStod) {
    struct t_case {
        const char* reply;
        double value; // NaN: no number
    };
    const double nan = std::nan("");
    // Text after the number is ignored, but text before it is not. Overflow (1e999) and underflow
    // (1e-400) both count as no number.
    const t_case cases[] = {
        {"3.7", 3.7},    {"  -0.0123", -0.0123}, {"4.12V", 4.12}, {"1e3 mV", 1000.0},
        {"", nan},       {"V4.1", nan},          {"abc", nan},    {"1e999", nan},
        {"-1e999", nan}, {"1e-400", nan},        {"\r", nan},     {"0x10", 16.0},
    };
    for (const t_case& c : cases) {
        const double value = replyToDouble(c.reply);
        // NaN compares unequal even to itself, so it needs its own check.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(value)) << c.reply;
        } else {
            EXPECT_DOUBLE_EQ(value, c.value) << c.reply;
        }
    }
}

TEST(SensorTemperatureText, ShowsWholeNumbersOnly) {
    struct t_case {
        const char* reply;
        const char* text;
    };
    // Unlike in replyToDouble, a leading blank or trailing carriage return spoils the reply.
    const t_case cases[] = {
        {"23", "23 °C"},      {"-5", "-5 °C"},           {"23.5", "--"}, {"", "--"},
        {"ADC Error.", "--"}, {"Internal Error.", "--"}, {"23\r", "--"}, {" 23", "--"},
    };
    for (const t_case& c : cases) {
        EXPECT_EQ(sensorTemperatureText(c.reply), c.text) << c.reply;
    }
    EXPECT_TRUE(isDeviceErrorReply("ADC Error."));
    EXPECT_TRUE(isDeviceErrorReply("Internal Error."));
    EXPECT_FALSE(isDeviceErrorReply("ADC Error.\r"));
    EXPECT_FALSE(isDeviceErrorReply("23"));
}

} // namespace
