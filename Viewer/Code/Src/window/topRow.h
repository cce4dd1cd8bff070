#pragma once

// The layout of the top row of windows, and of the plots below it: the one place that decides
// where the settings, device information and load display windows go. The windows report what
// they need (t_topRowNeeds); guiLoop hands that to layoutTopRow at the start of every frame and
// the windows read the result from topRowLayout. Nothing here calls a window.

#include <imgui.h>

#include <array>
#include <span>

// Most groups a window of the top row has, and so most columns it folds them into.
inline constexpr int c_topRowMaxColumns = 4;

// What a window whose groups sit in the cells of one table needs. The groups fill the table
// left to right, row by row.
struct t_groupsNeeds {
    // Width, window padding included, with the groups in 1 to 4 columns (index = columns);
    // 0 where the window does not offer that arrangement.
    std::array<float, c_topRowMaxColumns + 1> widths{};
    // As last drawn: the window's height, the columns it had, and the height of each group's
    // cell with its padding; from these follows its height in another number of columns.
    float height = 0;
    int drawnColumns = 0;
    int groups = 0;
    std::array<float, c_topRowMaxColumns> groupHeights{};
};

// What the load display needs: the "Performance" window's text columns and height, and the
// FPS overlay's room at the top right corner of the display, its margin included.
struct t_loadDisplayNeeds {
    float performanceText = 0;
    float performanceHeight = 0;
    float overlayWidth = 0;
    float overlayHeight = 0;
};

struct t_topRowNeeds {
    t_groupsNeeds settings;
    t_groupsNeeds deviceInfo;
    t_loadDisplayNeeds loadDisplay;
    // The style's window padding in x.
    float windowPadding = 0;
};

// Layout of the top row for the current frame. On a display too small for the even split the
// row grows and its windows fold their groups into two columns, so every window shows whole;
// on a low display where that would leave the plots too little height, the settings window
// keeps its groups in a row and Device Information takes the rest of the width, scrolling.
struct t_topRow {
    float settingsWidth = 0;
    float performanceWidth = 0;
    float graphWidth = 0;
    bool performanceShown = false;
    // 0 until the first layout.
    float height = 0;
    int settingsColumns = 4;
    // Both 0 until the first layout.
    float deviceInfoX = 0;
    float deviceInfoWidth = 0;
    int deviceInfoColumns = 3;
    // Width at the right of Device Information's content kept clear for the FPS overlay.
    float overlayRoom = 0;
    // Where Device Information's content starts, below the FPS overlay; 0: at its usual place.
    float deviceInfoContentTop = 0;
};

// Replaced by guiLoop at the start of every frame.
extern t_topRow topRowLayout;

// The layout for a display of `display` pixels from the windows' needs.
t_topRow layoutTopRow(ImVec2 display, const t_topRowNeeds& needs);

// The height of a window of groups in `columns` columns, from how it was last drawn.
float groupsHeight(const t_groupsNeeds& needs, int columns);

// The height of a group's table cell whose content began at the cursor's y `top` and ends at
// the cursor now, with `cellPadding` above and below.
float groupCellHeight(float top, float cellPadding);
// The height the current window needs for what it has drawn so far.
float neededWindowHeight();
// The width of a window holding one table of fixed-width columns with borders around and
// between them and `cellPadding` on either side of each.
float tableWindowWidth(std::span<const float> columnWidths, float cellPadding);

// The top row's height in this frame: 0.18 x the display height unless the layout has more.
float topRowHeight();
// Device Information's left edge and width in this frame: the layout's, else the even split.
float deviceInfoX();
float deviceInfoWidth();
