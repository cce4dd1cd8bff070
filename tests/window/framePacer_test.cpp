// The main loop's pacing: where the swap comes back at once, each frame waits out the rest of
// the display's refresh period; frames the display paces itself, or slower ones, never wait.

#include "framePacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <vector>

namespace {

using namespace std::chrono_literals;
using t_clock = FramePacer::t_clock;
using t_duration = std::chrono::duration<double, std::milli>;

struct t_paceCase {
    const char* name;
    int refreshRate;
    t_duration frameTime;
    // The wait after every frame; 0 for none.
    t_duration wait;
};

void PrintTo(const t_paceCase& c, std::ostream* os) {
    *os << c.name;
}

class FramePacerTest : public ::testing::TestWithParam<t_paceCase> {};

// A fake clock that frames and sleeps move on.
TEST_P(FramePacerTest, WaitsOutTheRestOfThePeriodOnlyWhenTheSwapDidNotWait) {
    const t_paceCase& c = GetParam();
    t_clock::time_point now{};
    std::vector<t_clock::duration> sleeps;
    FramePacer pacer([&] { return now; },
                     [&](t_clock::duration wait) {
                         sleeps.push_back(wait);
                         now += wait;
                     });
    constexpr int c_frames = 10;
    const t_clock::time_point start = now;
    for (int frame = 0; frame < c_frames; ++frame) {
        now += std::chrono::duration_cast<t_clock::duration>(c.frameTime);
        pacer.afterSwap(c.refreshRate);
    }
    if (c.wait == t_duration::zero()) {
        EXPECT_TRUE(sleeps.empty()) << sleeps.size() << " waits";
        return;
    }
    ASSERT_EQ(sleeps.size(), size_t(c_frames));
    for (const t_clock::duration sleep : sleeps)
        EXPECT_NEAR(t_duration(sleep).count(), c.wait.count(), 0.001);
    // Frames begin a period apart.
    EXPECT_NEAR(t_duration(now - start).count() / c_frames, (c.frameTime + c.wait).count(), 0.001);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FramePacerTest,
    ::testing::Values(t_paceCase{"SwapAtOnce", 60, 0ms, t_duration(1000.0 / 60)},
                      t_paceCase{"SwapAtOnceAtAnUnknownRate", 0, 0ms, t_duration(1000.0 / 60)},
                      t_paceCase{"SwapAtOnceAt144Hz", 144, 0ms, t_duration(1000.0 / 144)},
                      t_paceCase{"ShortFrame", 60, 10ms, t_duration(1000.0 / 60 - 10)},
                      t_paceCase{"PacedByTheDisplayEarly", 60, t_duration(16.5), 0ms},
                      t_paceCase{"PacedByTheDisplayLate", 60, t_duration(16.9), 0ms},
                      t_paceCase{"SlowerThanTheDisplay", 60, 30ms, 0ms}),
    [](const auto& info) { return info.param.name; });

} // namespace
