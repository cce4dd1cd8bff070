// The top row's layout and where every window lands for a few display sizes.

#include "headlessImGui.h"

#include "guiLoop.h"
#include "loadDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace {

// One display size with the expected decision about the performance window. `evenSplit` is false
// where the row grows and the fixed fractions no longer hold.
struct t_displayCase {
    const char* name;
    float width;
    float height;
    bool performanceShown;
    // The top row keeps 0.18 x the height: its windows' content fits.
    bool evenSplit;
};

void PrintTo(const t_displayCase& c, std::ostream* os) {
    *os << c.name;
}

class TopRowTest : public ::testing::TestWithParam<t_displayCase> {};

// Windows land on whole pixels.
void expectRect(const char* window, float x, float y, float width, float height) {
    const t_windowRect rect = windowRect(window);
    ASSERT_TRUE(rect.found) << window;
    EXPECT_EQ(rect.pos.x, std::floor(x)) << window;
    EXPECT_EQ(rect.pos.y, std::floor(y)) << window;
    EXPECT_EQ(rect.size.x, std::floor(width)) << window;
    EXPECT_EQ(rect.size.y, std::floor(height)) << window;
}

TEST_P(TopRowTest, DecidesThePerformanceWindowAndPlacesEveryWindow) {
    const t_displayCase& c = GetParam();
    HeadlessImGui gui(ImVec2(c.width, c.height));
    gui.frames(3, guiLoop);
    const float W = c.width;
    const float H = c.height;

    const t_topRow layout = topRowLayout;
    EXPECT_EQ(layout.performanceShown, c.performanceShown);
    if (layout.performanceShown) {
        EXPECT_GE(layout.graphWidth, 40.0f);
        EXPECT_LE(layout.graphWidth, 80.0f);
        // The two windows share 0.485 x W rather than 0.495 x W; the remaining 0.01 x W is left
        // free.
        EXPECT_NEAR(layout.settingsWidth + layout.performanceWidth, 0.485f * W, 0.01f);
    } else {
        EXPECT_EQ(layout.performanceWidth, 0.0f);
        EXPECT_NEAR(layout.settingsWidth, 0.495f * W, 0.01f);
    }
    // The decision and the widths are checked for every case, the rectangles only where the row
    // keeps its height.
    if (!c.evenSplit) return;

    expectRect("Settings", 0, 0, layout.settingsWidth, 0.18f * H);
    expectRect("Device Information", 0.505f * W, 0, 0.495f * W, 0.18f * H);
    expectRect("Current", 0, 0.19f * H, 0.495f * W, 0.4f * H);
    expectRect("Voltage 0", 0.505f * W, 0.19f * H, 0.495f * W, 0.4f * H);
    expectRect("Voltage 1", 0, 0.6f * H, 0.495f * W, 0.4f * H);
    expectRect("Voltage 2", 0.505f * W, 0.6f * H, 0.495f * W, 0.4f * H);
}

// 0.18 x 900 is exactly the height the load table needs with the 15 px font; 899 is short.
// Both are too low for the settings window's content, so the row grows below them.
INSTANTIATE_TEST_SUITE_P(Displays, TopRowTest,
                         ::testing::Values(t_displayCase{"FullHd", 1920, 1080, false, true},
                                           t_displayCase{"Qhd", 2560, 1440, true, true},
                                           t_displayCase{"JustHighEnough", 2560, 900, true, false},
                                           t_displayCase{"OnePixelTooLow", 2560, 899, false,
                                                         false}),
                         [](const auto& info) { return info.param.name; });

TEST(TopRow, NeedsTheHeightOfTheLoadTable) {
    HeadlessImGui gui;
    gui.frame([] {});
    EXPECT_FLOAT_EQ(performanceHeight(), 162.0f);
}

TEST(TopRow, WideDisplaysGiveTheExtraWidthToTheSettingsWindow) {
    HeadlessImGui gui(ImVec2(4000, 1440));
    // The empty frame lets ImGui take over the new display size before topRow() is asked.
    gui.frame([] {});
    const t_topRow wide = topRow();
    EXPECT_FLOAT_EQ(wide.graphWidth, 80.0f);
    gui.setDisplaySize(ImVec2(5000, 1440));
    gui.frame([] {});
    const t_topRow wider = topRow();
    EXPECT_FLOAT_EQ(wider.graphWidth, 80.0f);
    EXPECT_FLOAT_EQ(wider.performanceWidth, wide.performanceWidth);
    // The graphs are already at their 80 px limit, so all of the 0.485 x 1000 = 485 px gained goes
    // to the settings window.
    EXPECT_NEAR(wider.settingsWidth - wide.settingsWidth, 0.485f * 1000, 0.01f);
}

TEST(TopRow, ShowsThePerformanceWindowAtExactlyFortyPixelsOfGraph) {
    HeadlessImGui gui;
    gui.frame([] {});
    const float pad = ImGui::GetStyle().WindowPadding.x;
    // The sum of the fixed widths, the measured text width and the smallest graph width; it must
    // match what topRow() adds up.
    const float needed = 925 + 2 * pad + 6 + performanceTextWidth() + 2 * pad + 40;
    // The width at which 0.485 x W leaves exactly 40 px for the graphs.
    float width = needed / 0.485f;
    // The division is rounded, so multiplying back can fall just short of `needed`. Stepping to
    // the next larger float finds a width that reaches it with almost no excess.
    while (0.485f * width < needed)
        width = std::nextafter(width, 1e9f);
    gui.setDisplaySize(ImVec2(width, 1440));
    gui.frame([] {});
    const t_topRow layout = topRow();
    EXPECT_TRUE(layout.performanceShown);
    EXPECT_NEAR(layout.graphWidth, 40.0f, 0.01f);
    // One pixel less takes 0.485 px from the share, leaving about 39.5 px for the graphs, which is
    // below the limit.
    gui.setDisplaySize(ImVec2(width - 1, 1440));
    gui.frame([] {});
    EXPECT_FALSE(topRow().performanceShown);
}

} // namespace
