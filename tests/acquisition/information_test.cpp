/*
 * Checks how the replies of an information round become the texts shown to the user. Each case
 * scripts all eight replies before the emulator starts, waits until a whole round has been
 * published, and compares the shared texts under their mutex. The replies, the expected texts and
 * the published strings are matched by index, so all three must keep the order of
 * c_informationCommands.
 */
#include "acquisitionFixture.h"

#include "deviceLink.h"
#include "deviceState.h"
#include <ostream>

namespace {

using namespace acqtest;

struct t_informationCase {
    const char* name;
    const char* replies[8]; // in the order of c_informationCommands
    bool silentBlocks;      // no block is answered
    const char* texts[8];   // voltage, current, battery temperature, charge, state, sensor
                            // temperature, uptime, current channel
    bool adcError;
};

const t_informationCase c_cases[] = {
    {"NumbersAndWholeDegrees",
     {"3.7", "-0.0123", "25", "80", "CHARGING", "-5", "01:02:03", "1"},
     false,
     {"3.70 V", "-12.30 mA", "25 °C", "80 %", "CHARGING", "-5 °C", "01:02:03", "1"},
     false},
    {"EmptyReplies",
     {"", "", "", "", "", "", "", ""},
     false,
     {"NaN V", "NaN A", " °C", " %", "", "--", "", ""},
     false},
    {"NoNumbersAndFractionalDegrees",
     {"abc", "1e999", "-3", "100", "IDLE", "23.5", "5", "0"},
     false,
     {"NaN V", "NaN A", "-3 °C", "100 %", "IDLE", "--", "5", "0"},
     false},
    // The round sets the error flag and never clears it; unanswered blocks leave it alone.
    {"SensorAdcError",
     {"4.2", "0", "20", "50", "FULL", "ADC Error.", "7", "3"},
     true,
     {"4.20 V", "0.00 A", "20 °C", "50 %", "FULL", "--", "7", "3"},
     true},
};

// GoogleTest finds this overload by argument type; without it a failing case would be printed as
// raw bytes.
void PrintTo(const t_informationCase& c, std::ostream* os) {
    *os << c.name;
}

class InformationRound : public AcquisitionTest,
                         public ::testing::WithParamInterface<t_informationCase> {};

TEST_P(InformationRound, PublishesTheTextsOfTheReplies) {
    const t_informationCase& c = GetParam();
    emulator::t_options options = fastOptions();
    for (size_t i = 0; i < 8; ++i) {
        // Being part of the start options and unlimited in number, the rules cover the first round
        // as well as later ones.
        options.faults.rules.push_back(
            {c_informationCommands[i], emulator::e_action::REPLY, c.replies[i], 0, -1});
    }
    if (c.silentBlocks) {
        for (const char* block : {":READ:CURB", ":READ:VOLB 0", ":READ:VOLB 1", ":READ:VOLB 2"}) {
            options.faults.rules.push_back({block, emulator::e_action::SILENCE, "", 0, -1});
        }
    }
    startEmulator(options);
    connect();
    waitForAcquisition();
    ASSERT_TRUE(device().waitForCommand(":CHAN:GCUR", 1, c_hang));
    // The next cycle's last block read shows that the cycle of the round has published.
    const size_t reads = device().commandCount(":READ:VOLB 2");
    // The first further read can still belong to the round's own cycle, so the second one is
    // awaited.
    ASSERT_TRUE(device().waitForCommand(":READ:VOLB 2", reads + 2, c_hang));

    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    // The sensor temperature comes before the uptime here, as in the table.
    const std::string* published[8] = {&device_accuVoltage,      &device_accuCurrent,
                                       &device_accuTemperature,  &device_accuChargePercent,
                                       &device_accuStateMachine, &device_sensorTemperature,
                                       &device_uptime,           &device_currentChannel};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(*published[i], c.texts[i]) << c_informationCommands[i];
    }
    EXPECT_EQ(deviceAdcError.load(), c.adcError);
}

INSTANTIATE_TEST_SUITE_P(InformationReplies, InformationRound, ::testing::ValuesIn(c_cases),
                         [](const ::testing::TestParamInfo<t_informationCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
