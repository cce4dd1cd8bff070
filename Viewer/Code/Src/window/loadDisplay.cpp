// What the load display needs in the top row.

#include "loadDisplay.h"

#include "version.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

namespace {

// The FPS overlay's distance from the display's top and right edges.
constexpr float c_overlayMargin = 10.0f;

float textWidth(const char* text) {
    return ImGui::CalcTextSize(text, nullptr, false).x;
}

// The overlay's width and its margin, with room for four digits of frame rate.
float overlayWidth() {
    char version[64];
    std::snprintf(version, sizeof version, "Version: %s%s", viewerVersion, viewerBuild);
    const float text = std::max(textWidth("FPS: 0000"), textWidth(version));
    return text + 2 * ImGui::GetStyle().WindowPadding.x + c_overlayMargin;
}

// Its two lines of text, its padding and its margin.
float overlayHeight() {
    const ImGuiStyle& style = ImGui::GetStyle();
    return 2 * ImGui::GetTextLineHeightWithSpacing() - style.ItemSpacing.y +
           2 * style.WindowPadding.y + c_overlayMargin;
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

t_loadDisplayNeeds loadDisplayNeeds() {
    t_loadDisplayNeeds needs;
    needs.performanceText = performanceTextWidth() + 2 * ImGui::GetStyle().WindowPadding.x;
    needs.performanceHeight = performanceHeight();
    needs.overlayWidth = overlayWidth();
    needs.overlayHeight = overlayHeight();
    return needs;
}
