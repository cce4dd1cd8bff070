#pragma once

// The top row of windows and the load display.

// Layout of the top row for the current frame.
struct t_topRow {
    float settingsWidth = 0;
    float performanceWidth = 0;
    float graphWidth = 0;
    bool performanceShown = false;
};

// Replaced by guiLoop at the start of every frame.
extern t_topRow topRowLayout;

t_topRow topRow();

float performanceGroupWidth();
float performanceSourceWidth();
float performanceValueWidth();
float performanceTextWidth();
float performanceHeight();

// The "Performance" window when topRowLayout says it fits, else nothing.
void window_performance();
// The "FPS Overlay" when the "Performance" window does not fit, else nothing.
void window_fpsOverlay();
