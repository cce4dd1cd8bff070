// The top row of windows: whether the load display fits into it, and the widths it needs.

#include "loadDisplay.h"

#include "deviceInfoWindow.h"
#include "settingsWindow.h"
#include "version.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

t_topRow topRowLayout;
t_topRowNeeds topRowDrawn;

namespace {

// Width kept free for the settings window's four groups (without its padding).
constexpr float c_settingsContent = 925.0f;
constexpr float c_graphWidthMaximum = 80.0f;
constexpr float c_graphWidthMinimum = 40.0f;

// The FPS overlay's distance from the display's right edge.
constexpr float c_overlayMargin = 10.0f;

float textWidth(const char* text) {
    return ImGui::CalcTextSize(text, nullptr, false).x;
}

// The overlay's width and its margin, with room for four digits of frame rate.
float overlayRoom() {
    char version[64];
    std::snprintf(version, sizeof version, "Version: %s%s", viewerVersion, viewerBuild);
    const float text = std::max(textWidth("FPS: 0000"), textWidth(version));
    return text + 2 * ImGui::GetStyle().WindowPadding.x + c_overlayMargin;
}

// Settings and Device Information side by side at their needs: all groups in a row where the
// width allows, else folded, the settings window first; the split stays at the plots' split
// as far as both fit.
void foldTopRow(t_topRow& layout, const t_topRowNeeds& needs, float width) {
    const float gap = 0.01f * width;
    struct t_choice {
        int settingsColumns;
        float settings;
        int deviceInfoColumns;
        float deviceInfo;
    };
    const t_choice choices[] = {{4, needs.settingsWide, 3, needs.deviceInfoWide},
                                {4, needs.settingsWide, 2, needs.deviceInfoFolded},
                                {2, needs.settingsFolded, 3, needs.deviceInfoWide},
                                {2, needs.settingsFolded, 2, needs.deviceInfoFolded}};
    const t_choice* choice = std::find_if(std::begin(choices), std::end(choices) - 1, [&](auto& c) {
        return c.settings + gap + c.deviceInfo + needs.overlayRoom <= width;
    });
    layout.performanceShown = false;
    layout.performanceWidth = 0;
    layout.overlayRoom = needs.overlayRoom;
    layout.settingsColumns = choice->settingsColumns;
    layout.deviceInfoColumns = choice->deviceInfoColumns;
    const float deviceInfo = choice->deviceInfo + needs.overlayRoom;
    layout.settingsWidth = std::clamp(0.495f * width, choice->settings,
                                      std::max(choice->settings, width - gap - deviceInfo));
    layout.deviceInfoX = layout.settingsWidth + gap;
    layout.deviceInfoWidth = width - layout.deviceInfoX;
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
    t_topRowNeeds needs = topRowDrawn;
    needs.settingsWide = settingsWindowWidth(4);
    needs.settingsFolded = settingsWindowWidth(2);
    needs.deviceInfoWide = deviceInfoWindowWidth(3);
    needs.deviceInfoFolded = deviceInfoWindowWidth(2);
    needs.overlayRoom = overlayRoom();
    return topRow(needs);
}

t_topRow topRow(const t_topRowNeeds& needs) {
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
    layout.deviceInfoX = 0.505f * display.x;
    layout.deviceInfoWidth = 0.495f * display.x;
    layout.overlayRoom = layout.performanceShown ? 0 : needs.overlayRoom;
    const bool shown = display.x > 0 && display.y > 0;
    if (shown && (layout.settingsWidth < needs.settingsWide ||
                  layout.deviceInfoWidth < needs.deviceInfoWide + layout.overlayRoom))
        foldTopRow(layout, needs, display.x);
    layout.height = std::max({0.18f * display.y, needs.settingsHeight, needs.deviceInfoHeight});
    return layout;
}

float neededWindowHeight() {
    const ImGuiStyle& style = ImGui::GetStyle();
    return ImGui::GetCursorPosY() - style.ItemSpacing.y + style.WindowPadding.y;
}

float tableWindowWidth(std::span<const float> columnWidths, float cellPadding) {
    constexpr float c_borderWidth = 1.0f;
    float width = 2 * ImGui::GetStyle().WindowPadding.x + c_borderWidth;
    for (const float column : columnWidths)
        width += column + 2 * cellPadding + c_borderWidth;
    return width;
}

float topRowHeight() {
    return std::max(topRowLayout.height, 0.18f * ImGui::GetIO().DisplaySize.y);
}

float deviceInfoX() {
    if (topRowLayout.deviceInfoWidth > 0) return topRowLayout.deviceInfoX;
    return 0.505f * ImGui::GetIO().DisplaySize.x;
}

float deviceInfoWidth() {
    if (topRowLayout.deviceInfoWidth > 0) return topRowLayout.deviceInfoWidth;
    return 0.495f * ImGui::GetIO().DisplaySize.x;
}
