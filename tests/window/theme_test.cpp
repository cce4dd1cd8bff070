/*
 * Checks the style and the plot colormap that the theme sets up from one base colour. Creating the
 * headless GUI applies the theme, so the tests read the results from the ImGui and ImPlot
 * contexts, and one applies it a second time.
 */
#include "headlessImGui.h"

#include "guiLoop.h"
#include "plot.h"

#include <gtest/gtest.h>

namespace {

void expectColour(const ImVec4& actual, const ImVec4& expected) {
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
    EXPECT_FLOAT_EQ(actual.z, expected.z);
    EXPECT_FLOAT_EQ(actual.w, expected.w);
}

TEST(Theme, DerivesTheColoursFromTheBaseColour) {
    HeadlessImGui gui;
    const ImVec4* colors = ImGui::GetStyle().Colors;
    const ImVec4 base = customBaseColor;
    expectColour(colors[ImGuiCol_Button], base);
    expectColour(colors[ImGuiCol_FrameBg], ImVec4(base.x, base.y, base.z, 0.25f));
    expectColour(colors[ImGuiCol_TitleBg], ImVec4(base.x, base.y, base.z, 0.70f));
    expectColour(colors[ImGuiCol_CheckMark], ImVec4(1, 1, 1, 1));
    // Hover is lighter and less saturated, active darker, both opaque.
    EXPECT_GT(colors[ImGuiCol_ButtonHovered].y, base.y);
    // Only the green channel is compared, as a measure of lightness.
    EXPECT_LT(colors[ImGuiCol_ButtonActive].y, base.y);
    EXPECT_FLOAT_EQ(colors[ImGuiCol_HeaderHovered].w, 1.0f);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().FrameRounding, 4.0f);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().ItemSpacing.y, 6.0f);
}

// ImPlot does not accept two colormaps with the same name, so applying the theme again must reuse
// the existing one.
TEST(Theme, ASecondCallAddsNoColormap) {
    HeadlessImGui gui; // applies the theme once
    const int count = ImPlot::GetColormapCount();
    ASSERT_GE(ImPlot::GetColormapIndex("CustomGreen"), 0);
    ApplyCustomTheme(customBaseColor);
    EXPECT_EQ(ImPlot::GetColormapCount(), count);
    // GetColormapColor() reads the current colormap, hence the push and the matching pop.
    ImPlot::PushColormap("CustomGreen");
    const ImVec4 green = ImPlot::GetColormapColor(0);
    ImPlot::PopColormap();
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(green), IM_COL32(53, 176, 132, 255));
}

} // namespace
