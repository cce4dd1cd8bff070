// The top row of windows: whether the load display fits into it, and the widths it needs.

#include "loadDisplay.h"

#include <imgui.h>

#include <algorithm>

t_topRow topRowLayout;

namespace {

// Width kept free for the settings window's four groups (without its padding).
constexpr float c_settingsContent = 925.0f;
constexpr float c_graphWidthMaximum = 80.0f;
constexpr float c_graphWidthMinimum = 40.0f;

float textWidth(const char* text) {
    return ImGui::CalcTextSize(text, nullptr, false).x;
}

} // namespace

float performanceGroupWidth() {
    return std::max({textWidth("GPU"), textWidth("CPU"), textWidth("RAM")});
}

float performanceSourceWidth() {
    return std::max(textWidth("KIVO"), textWidth("PC"));
}

float performanceValueWidth() {
    return textWidth("000.0 / 000.0 GB");
}

float performanceTextWidth() {
    return performanceValueWidth() + performanceGroupWidth() + performanceSourceWidth() + 32;
}

float performanceHeight() {
    const ImGuiStyle& style = ImGui::GetStyle();
    return 2 * style.WindowPadding.y + ImGui::GetFrameHeight() +
           ImGui::GetTextLineHeightWithSpacing() + 6 * (ImGui::GetTextLineHeight() + 2);
}

t_topRow topRow() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float pad = ImGui::GetStyle().WindowPadding.x;
    const float settingsContent = c_settingsContent + 2 * pad + 6;
    const float performanceText = performanceTextWidth() + 2 * pad;
    const float half = 0.485f * display.x;

    t_topRow layout;
    layout.graphWidth = std::min(half - settingsContent - performanceText, c_graphWidthMaximum);
    if (layout.graphWidth >= c_graphWidthMinimum && 0.18f * display.y >= performanceHeight()) {
        layout.performanceShown = true;
        layout.performanceWidth = performanceText + layout.graphWidth;
        layout.settingsWidth = half - layout.performanceWidth;
    } else {
        layout.performanceShown = false;
        layout.performanceWidth = 0;
        layout.settingsWidth = 0.495f * display.x;
    }
    return layout;
}
