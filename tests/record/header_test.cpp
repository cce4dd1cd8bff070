/*
 * Tests the header block of the CSV files and the file name suggested for them, both built from
 * global device strings. A test publishes six strings under dataUpdaterMutex, releases it, and
 * then asks for the header or the name. Some tests clear the strings in between, to show that the
 * last device is still used. The fixture resets the strings and that remembered device around each
 * test, since both outlive a test.
 */
#include "csvText.h"

#include "deviceState.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace {

// The strings the header reads, in the order the tests give them: model, serial number,
// software version, hardware version, power mode, OSR.
std::string* const c_headerStrings[] = {
    &device_model,           &device_serialNumber,     &device_softwareVersion,
    &device_hardwareVersion, &deviceSetting_powerMode, &deviceSetting_osr};

// `texts` must follow the order of c_headerStrings, as entry i goes to string i. The lock is held
// over the whole loop, so a reader that takes it never sees a mix of two devices.
void publish(const std::array<const char*, 6>& texts) {
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    for (size_t i = 0; i < texts.size(); ++i)
        *c_headerStrings[i] = texts[i];
}

// The device strings are globals: every test starts and ends with them empty.
class CsvHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        publish({"", "", "", "", "", ""});
        // Without this, a test with empty strings could get the device remembered from the test
        // before it.
        lastDevice = {};
    }
    void TearDown() override { SetUp(); }
};

const char* const c_note = "Note,Times in Seconds since the Start of the Session; empty Value "
                           "Cells are invalid or lost Samples";
const char* const c_columns = "Time Current [s],Current [A],Time Voltage 0 [s],Voltage 0 [V],Time "
                              "Voltage 1 [s],Voltage 1 [V],Time Voltage 2 [s],Voltage 2 [V]";

// `expected` needs an entry for each of the 13 lines, the date included, because it is indexed by
// line number. A failed ASSERT here leaves only this helper, not the test that called it.
void expectHeader(const std::string& header, const std::vector<std::string>& expected) {
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(header.back(), '\n');
    EXPECT_EQ(header.find('\r'), std::string::npos);
    const std::vector<std::string> lines = csvText::lines(header);
    ASSERT_EQ(lines.size(), csvText::c_headerLines);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The date line depends on the clock, so only its shape is checked, and the entry given
        // for it in `expected` is never read.
        if (i == 8)
            EXPECT_TRUE(
                std::regex_match(lines[i], std::regex(R"(Date,\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
                << lines[i];
        else
            EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    }
}

TEST_F(CsvHeaderTest, EmptyDeviceStringsLeaveLabelsAlone) {
    // No OSR and no power mode: 16384 and the slowest prescaler.
    expectHeader(csvHeader("Recording"),
                 {"Model,", "Serial Number,", "Software Version,", "Hardware Version,",
                  "Viewer Version,2.0", "Power Mode,", "OSR,", "Sample Rate [Sps],20.83", "",
                  "Content,Recording", c_note, "", c_columns});
}

TEST_F(CsvHeaderTest, FilledDeviceStringsAreWrittenUnchanged) {
    // The comma and quotes in the hardware version are there on purpose: they must come out as
    // they went in, with no CSV quoting added.
    publish({"ZAV2-S", "1234 5678 9ABC", "V2.1.0", "1.0,rev\"B\"", "HR", "1024"});
    expectHeader(csvHeader("whole Session"),
                 {"Model,ZAV2-S", "Serial Number,1234 5678 9ABC", "Software Version,V2.1.0",
                  "Hardware Version,1.0,rev\"B\"", "Viewer Version,2.0", "Power Mode,HR",
                  "OSR,1024", "Sample Rate [Sps],1332.47", "", "Content,whole Session", c_note, "",
                  c_columns});
}

// An export after Disconnect or a lost connection still names the session's device, though
// the device information shows none any more.
TEST_F(CsvHeaderTest, AfterTheConnectionEndedTheLastDeviceIsNamed) {
    publish({"ZAV2-S", "1234 5678 9ABC", "V2.1.0", "V1.3", "HR", "1024"});
    {
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        // Called with dataUpdaterMutex held, and while the power mode and OSR still have their
        // values; the header below must show those too.
        clearDeviceStrings();
        deviceSetting_powerMode.clear();
        deviceSetting_osr.clear();
    }
    const std::vector<std::string> lines = csvText::lines(csvHeader("whole Session"));
    ASSERT_EQ(lines.size(), csvText::c_headerLines);
    EXPECT_EQ(lines[0], "Model,ZAV2-S");
    EXPECT_EQ(lines[1], "Serial Number,1234 5678 9ABC");
    EXPECT_EQ(lines[5], "Power Mode,HR");
    EXPECT_EQ(lines[7], "Sample Rate [Sps],1332.47");
    // A refused device, whose strings were never published, leaves the last one in place.
    {
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        // The strings are already empty here, so this second call must not overwrite the
        // remembered device with blanks.
        clearDeviceStrings();
    }
    EXPECT_EQ(csvText::lines(csvHeader("whole Session"))[0], "Model,ZAV2-S");
}

// The suggested file name follows the header: the last device once the connection ended.
TEST_F(CsvHeaderTest, AfterTheConnectionEndedTheSuggestedNameIsTheLastDevices) {
    publish({"ZAV2-S", "1234 5678 9ABC", "V2.1.0", "V1.3", "HR", "1024"});
    {
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        clearDeviceStrings();
    }
    const std::string name = csvSuggestedName();
    EXPECT_TRUE(name.starts_with("ZAV2-S_123456789ABC_")) << name;
}

TEST_F(CsvHeaderTest, SuggestedNameDropsBlanksAndForbiddenCharacters) {
    struct Case {
        const char* model;
        const char* serialNumber;
        const char* start;
    } const cases[] = {
        {"", "", "ZAV__"},
        {"ZAV2-S", "1234 5678 9ABC", "ZAV2-S_123456789ABC_"},
        {"", "12 34", "ZAV_1234_"},
        {"a/b\\c:d", "1*2?3\"4", "abcd_1234_"},
        {"<M>|x", "\t5\x01 6\x7f", "Mx_56\x7f_"},
        {"/\\", "", "ZAV__"},
        {"Gerät µ", "", "Gerät µ__"},
    };
    // An empty model, or one that loses all its characters as "/\" does, becomes ZAV, while an
    // empty serial number just leaves two underscores in a row. Tab and \x01 are dropped, but \x7f
    // and the bytes of non-ASCII letters stay.
    for (const Case& c : cases) {
        publish({c.model, c.serialNumber, "", "", "", ""});
        const std::string name = csvSuggestedName();
        const std::string start = c.start;
        EXPECT_EQ(name.substr(0, start.size()), start) << name;
        // The min keeps substr from throwing if the name is shorter than the expected start; the
        // empty rest then fails the pattern instead.
        EXPECT_TRUE(std::regex_match(name.substr(std::min(start.size(), name.size())),
                                     std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv)")))
            << name;
    }
}

// Whether `text` ends with a whole UTF-8 character, not inside one.
bool endsOnCharacter(const std::string& text) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte, which tells how many should
    // follow it. "€" is E2 82 AC: lead E2 asks for two and two are found. Cut after 82, only one
    // is found, so the result is false. An empty text counts as whole.
    size_t i = text.size();
    size_t continuations = 0;
    while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++continuations;
    }
    if (i == 0) return continuations == 0;
    const auto lead = static_cast<unsigned char>(text[i - 1]);
    const size_t expected = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    return continuations == expected;
}

TEST_F(CsvHeaderTest, OverlongModelOrSerialIsShortenedSoTheNameAndASuffixFit) {
    const std::string longAscii(300, 'M');
    std::string longUtf8;
    while (longUtf8.size() < 400)
        longUtf8 += "\xC3\x9C\xE2\x82\xAC"; // "Ü€": two and three bytes
    // A name may have 255 - 7 = 248 bytes. Two underscores, the 19 characters of date and time and
    // ".csv" take 25 of them, which leaves 223 for model and serial number together. The last
    // case, 200 + 23, fills that exactly and must stay uncut.
    struct Case {
        std::string model;
        std::string serialNumber;
        bool modelWhole;
        bool serialWhole;
    } const cases[] = {
        {longAscii, "1234", false, true},
        {"ZAV2-S", longAscii, true, false},
        {longAscii, longAscii, false, false},
        {longUtf8, "1234", false, true},
        {"ZAV2-S", longUtf8, true, false},
        {longUtf8, longAscii + "\xE2\x82\xAC", false, false},
        {std::string(200, 'M'), std::string(23, 'S'), true, true},
    };
    // The two groups split cleanly only because no model or serial number in the cases contains an
    // underscore.
    const std::regex pattern(R"((.*)_(.*)_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv)");
    for (const Case& c : cases) {
        publish({c.model.c_str(), c.serialNumber.c_str(), "", "", "", ""});
        const std::string name = csvSuggestedName();
        const std::string what = c.model.substr(0, 8) + " / " + c.serialNumber.substr(0, 8);
        // " (1000)" must still fit the file system's 255 bytes.
        EXPECT_LE(name.size() + std::string(" (1000)").size(), 255u) << what;
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(name, parts, pattern)) << name;
        const std::string model = parts[1];
        const std::string serial = parts[2];
        EXPECT_EQ(model == c.model, c.modelWhole) << what;
        EXPECT_EQ(serial == c.serialNumber, c.serialWhole) << what;
        // What is left must be a prefix of the original: shortening may take characters only from
        // the end.
        EXPECT_EQ(c.model.compare(0, model.size(), model), 0) << what;
        EXPECT_EQ(c.serialNumber.compare(0, serial.size(), serial), 0) << what;
        EXPECT_TRUE(endsOnCharacter(model) && endsOnCharacter(serial)) << name;
        // Cut no shorter than the room asks: at most a character's bytes are left unused.
        if (!c.modelWhole || !c.serialWhole) {
            // The least size is 245 bytes. With longUtf8 and "1234" the model has room for 219
            // bytes, which would end inside a "€"; it stops at 217, and the name has 217 + 4 + 25
            // = 246.
            EXPECT_GE(name.size() + 3, 255u - std::string(" (1000)").size()) << what;
        }
    }
}

} // namespace
