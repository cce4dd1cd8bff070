#include "acquisitionFixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace acqtest;

// Cycles (block reads of the current) between one information round and the next, in the
// device's command log.
std::vector<size_t> cyclesBetweenRounds(const std::vector<std::string>& commands) {
    std::vector<size_t> cycles;
    bool roundSeen = false;
    size_t count = 0;
    for (const std::string& command : commands) {
        if (command == ":READ:CURB") ++count;
        if (command != ":ACCU:VOLT") continue;
        if (roundSeen) cycles.push_back(count);
        roundSeen = true;
        count = 0;
    }
    return cycles;
}

// A device without samples: every cycle ends with a 10 ms pause, and a round comes once half
// a second has passed since the last one, so no more than 50 cycles lie between two rounds
// (without the pause there would be hundreds) and each round is followed by block reads.
// Only a round in every cycle for two seconds on end gives no interval with two cycles.
TEST_F(AcquisitionTest, IdleCyclesPauseAndInformationRoundsComeEveryHalfSecond) {
    emulator::t_options options = fastOptions();
    options.autoGenerate = false;
    startEmulator(options);
    connect();
    waitForAcquisition();

    const size_t roundsBefore = device().commandCount(":ACCU:VOLT");
    ASSERT_TRUE(device().waitForCommand(":ACCU:VOLT", roundsBefore + 5, c_hang));
    const std::vector<size_t> cycles = cyclesBetweenRounds(device().commands());

    ASSERT_GE(cycles.size(), 4u);
    size_t most = 0;
    for (const size_t count : cycles) {
        EXPECT_GE(count, 1u);
        EXPECT_LE(count, 50u);
        most = std::max(most, count);
    }
    EXPECT_GE(most, 2u);
}

} // namespace
