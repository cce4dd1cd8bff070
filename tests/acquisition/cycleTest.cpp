#include "acquisitionFixture.h"

#include <chrono>

namespace {

using namespace acqtest;

// A device without samples: every cycle ends with its pause, so block reads come at least
// 10 ms apart, and the information round comes at most once in half a second. Both bounds are
// counts over a measured time, so a slow machine only makes them easier to meet.
TEST_F(AcquisitionTest, IdleCyclesPauseAndInformationRoundsComeEveryHalfSecond) {
    emulator::t_options options = fastOptions();
    options.autoGenerate = false;
    startEmulator(options);
    connect();
    waitForAcquisition();

    const auto start = std::chrono::steady_clock::now();
    const size_t cyclesBefore = device().commandCount(":READ:CURB");
    const size_t roundsBefore = device().commandCount(":ACCU:VOLT");
    ASSERT_TRUE(device().waitForCommand(":ACCU:VOLT", roundsBefore + 4, 30s));
    const size_t cycles = device().commandCount(":READ:CURB") - cyclesBefore;
    const size_t rounds = device().commandCount(":ACCU:VOLT") - roundsBefore;
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_GE(cycles, 2u);
    EXPECT_LE(cycles, static_cast<size_t>(elapsed / 10ms) + 1);
    // One round more for the time between a round's start and its first query.
    EXPECT_LE(rounds, static_cast<size_t>(elapsed / 500ms) + 2);
}

} // namespace
