// The top row's layout from the needs its windows report.

#include "topRow.h"

#include <algorithm>
#include <iterator>

t_topRow topRowLayout;

namespace {

// Width kept free for the settings window's four groups (without its padding) where the
// "Performance" window is decided.
constexpr float c_settingsContent = 925.0f;
constexpr float c_graphWidthMaximum = 80.0f;
constexpr float c_graphWidthMinimum = 40.0f;
// A plot window this high keeps a plot area of about 120 pixels with three or more value
// labels: the two rows of plots get at least this much before the top row grows.
constexpr float c_plotWindowMinimum = 250.0f;
// Device Information beside the settings window's row of groups may cut its values (each shows
// whole as its tooltip), but gets at least this share of its one-column width.
constexpr float c_deviceInfoSqueeze = 0.75f;
// Room between the FPS overlay and Device Information's content below it.
constexpr float c_overlayGap = 4.0f;

// The sum over the table's rows of the highest cell in each.
float rowsHeight(const t_groupsNeeds& needs, int columns) {
    float sum = 0;
    for (int first = 0; first < needs.groups; first += columns) {
        const int last = std::min(first + columns, needs.groups);
        sum += *std::max_element(needs.groupHeights.begin() + first,
                                 needs.groupHeights.begin() + last);
    }
    return sum;
}

// Whether the "Performance" window fits beside the settings window, and their widths; else the
// even split.
void splitEvenly(t_topRow& layout, ImVec2 display, const t_topRowNeeds& needs) {
    const float pad = needs.windowPadding;
    const float settingsContent = c_settingsContent + 2 * pad + 6;
    const float performanceText = needs.loadDisplay.performanceText;
    const float half = 0.485f * display.x;
    layout.graphWidth = std::min(half - settingsContent - performanceText, c_graphWidthMaximum);
    if (layout.graphWidth >= c_graphWidthMinimum &&
        0.18f * display.y >= needs.loadDisplay.performanceHeight) {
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
    layout.overlayRoom = layout.performanceShown ? 0 : needs.loadDisplay.overlayWidth;
}

// Settings and Device Information side by side at their needs: all groups in a row where the
// width allows, else folded, the settings window first; the split stays at the plots' split
// as far as both fit.
void foldTopRow(t_topRow& layout, const t_topRowNeeds& needs, float width) {
    const float gap = 0.01f * width;
    const float overlay = needs.loadDisplay.overlayWidth;
    const t_groupsNeeds& settings = needs.settings;
    const t_groupsNeeds& deviceInfo = needs.deviceInfo;
    struct t_choice {
        int settingsColumns;
        int deviceInfoColumns;
    };
    constexpr t_choice c_choices[] = {{4, 3}, {4, 2}, {2, 3}, {2, 2}};
    const t_choice* choice =
        std::find_if(std::begin(c_choices), std::end(c_choices) - 1, [&](const t_choice& c) {
            return settings.widths[c.settingsColumns] + gap +
                       deviceInfo.widths[c.deviceInfoColumns] + overlay <=
                   width;
        });
    layout.performanceShown = false;
    layout.performanceWidth = 0;
    layout.overlayRoom = overlay;
    layout.settingsColumns = choice->settingsColumns;
    layout.deviceInfoColumns = choice->deviceInfoColumns;
    const float settingsNeed = settings.widths[choice->settingsColumns];
    const float deviceInfoNeed = deviceInfo.widths[choice->deviceInfoColumns] + overlay;
    layout.settingsWidth = std::clamp(0.495f * width, settingsNeed,
                                      std::max(settingsNeed, width - gap - deviceInfoNeed));
    layout.deviceInfoX = layout.settingsWidth + gap;
    layout.deviceInfoWidth = width - layout.deviceInfoX;
}

// The settings window at its groups' width in one row, all its controls in sight; Device
// Information in the rest of the width with as many columns as fit, its content below the FPS
// overlay and scrolling where it is higher than the row. False where the width is too small.
bool keepSettingsInARow(t_topRow& layout, const t_topRowNeeds& needs, ImVec2 display) {
    const float gap = 0.01f * display.x;
    const t_groupsNeeds& deviceInfo = needs.deviceInfo;
    const float settingsWidth = needs.settings.widths[c_topRowMaxColumns];
    const float deviceInfoWidth = display.x - settingsWidth - gap;
    if (deviceInfoWidth < c_deviceInfoSqueeze * deviceInfo.widths[1]) return false;
    layout.settingsColumns = c_topRowMaxColumns;
    layout.settingsWidth = settingsWidth;
    layout.deviceInfoX = settingsWidth + gap;
    layout.deviceInfoWidth = deviceInfoWidth;
    layout.deviceInfoColumns = 1;
    for (int columns = deviceInfo.groups; columns > 1; --columns) {
        if (deviceInfo.widths[columns] <= deviceInfoWidth) {
            layout.deviceInfoColumns = columns;
            break;
        }
    }
    layout.overlayRoom = 0;
    layout.deviceInfoContentTop = needs.loadDisplay.overlayHeight + c_overlayGap;
    layout.height = std::max(0.18f * display.y, groupsHeight(needs.settings, c_topRowMaxColumns));
    return true;
}

} // namespace

float groupsHeight(const t_groupsNeeds& needs, int columns) {
    if (needs.groups == 0 || needs.drawnColumns == 0) return needs.height;
    return needs.height - rowsHeight(needs, needs.drawnColumns) + rowsHeight(needs, columns);
}

t_topRow layoutTopRow(ImVec2 display, const t_topRowNeeds& needs) {
    t_topRow layout;
    splitEvenly(layout, display, needs);
    const bool shown = display.x > 0 && display.y > 0;
    if (shown && (layout.settingsWidth < needs.settings.widths[c_topRowMaxColumns] ||
                  layout.deviceInfoWidth < needs.deviceInfo.widths[3] + layout.overlayRoom))
        foldTopRow(layout, needs, display.x);
    layout.height =
        std::max({0.18f * display.y, groupsHeight(needs.settings, layout.settingsColumns),
                  groupsHeight(needs.deviceInfo, layout.deviceInfoColumns)});

    // The plots come first: a row that would leave them less than their minimum keeps the
    // settings window's groups in a row where that makes it lower.
    const float plotRoom = display.y - 0.02f * display.y - layout.height;
    if (!shown || layout.performanceShown || plotRoom >= 2 * c_plotWindowMinimum) return layout;
    t_topRow low = layout;
    if (keepSettingsInARow(low, needs, display) && low.height < layout.height) return low;
    return layout;
}

float groupCellHeight(float top, float cellPadding) {
    return ImGui::GetCursorPosY() - top - ImGui::GetStyle().ItemSpacing.y + 2 * cellPadding;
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
