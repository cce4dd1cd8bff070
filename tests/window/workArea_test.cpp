// The window's size and place within the monitor's work area, where no window manager
// maximises it.

#include "workArea.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Each case pairs a work area with the rectangle that placeInWorkArea must return for a wanted
// size of 1920 x 1080.
struct t_placeCase {
    const char* name;
    t_screenRect workArea;
    t_screenRect window;
};

// GoogleTest finds this by argument-dependent lookup and would otherwise print a case as raw
// bytes.
void PrintTo(const t_placeCase& c, std::ostream* os) {
    *os << c.name;
}

class WorkAreaTest : public ::testing::TestWithParam<t_placeCase> {};

TEST_P(WorkAreaTest, TheWindowOpensWithinIt) {
    const t_placeCase& c = GetParam();
    const t_screenRect window = placeInWorkArea(1920, 1080, c.workArea);
    EXPECT_EQ(window.x, c.window.x);
    EXPECT_EQ(window.y, c.window.y);
    EXPECT_EQ(window.width, c.window.width);
    EXPECT_EQ(window.height, c.window.height);
}

// A side shrinks only where the area is smaller: 2560 x 1440 leaves 1920 x 1080, 1366 x 741 cuts
// both. An empty area counts as unknown and cuts nothing. The names become test names, so they
// must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Monitors, WorkAreaTest,
    ::testing::Values(
        t_placeCase{"Hd", {0, 0, 1280, 720}, {0, 0, 1280, 720}},
        t_placeCase{"WideXgaBelowATopPanel", {0, 27, 1366, 741}, {0, 27, 1366, 741}},
        t_placeCase{"FullHdBesideADock", {70, 0, 1850, 1080}, {70, 0, 1850, 1080}},
        t_placeCase{"Qhd", {0, 0, 2560, 1440}, {0, 0, 1920, 1080}},
        t_placeCase{"SecondMonitorRightOfTheFirst", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}},
        t_placeCase{"UnknownAtItsOwnSize", {0, 0, 0, 0}, {0, 0, 1920, 1080}}),
    [](const auto& info) { return info.param.name; });

} // namespace
