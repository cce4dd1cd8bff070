#pragma once

// The top row of windows and the load display.

#include "resourceMonitor.h"

#include <span>

// Layout of the top row for the current frame. On a display too small for the even split the
// row grows and its windows fold their groups into two columns, so every window shows whole.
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
};

// Replaced by guiLoop at the start of every frame.
extern t_topRow topRowLayout;

// What the top row's windows need to show whole, window padding and title bar included.
struct t_topRowNeeds {
    // Widths with all groups side by side, and folded into two columns.
    float settingsWide = 0;
    float settingsFolded = 0;
    float deviceInfoWide = 0;
    float deviceInfoFolded = 0;
    // Heights as the windows were last drawn.
    float settingsHeight = 0;
    float deviceInfoHeight = 0;
    float overlayRoom = 0;
};

// Written by the settings and device information windows as they are drawn: the heights they
// needed.
extern t_topRowNeeds topRowDrawn;

// The layout for the current display size from the windows' needs.
t_topRow topRow();
t_topRow topRow(const t_topRowNeeds& needs);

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

float performanceGroupWidth();
float performanceSourceWidth();
float performanceValueWidth();
float performanceTextWidth();
float performanceHeight();

// The OpenGL renderer's name for the GPU tooltips, set once the GL context exists; "unknown"
// until then and for null.
void setRendererName(const char* name);

// The graph scale of one of the program's own rows: 1.25 x the largest of the last `count`
// values rounded up, at least `minimum`, at most `maximum`.
float scaleTop(const ResourceMonitor::t_snapshot& load, int index, float minimum, float maximum);

// The optional frame-rate and version line and the table "PC Load", drawn into the current
// window or tooltip from the resource monitor's state, or from `load`.
void drawPerformance(float graphWidth, bool withFpsLine);
void drawPerformance(const ResourceMonitor::t_snapshot& load, float graphWidth, bool withFpsLine);

// The "Performance" window when topRowLayout says it fits, else nothing.
void window_performance();
// The "FPS Overlay" when the "Performance" window does not fit, else nothing.
void window_fpsOverlay();
