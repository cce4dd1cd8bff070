#pragma once

#include <array>
#include <vector>

// What a plot window keeps for the whole run.
struct t_plotWindowState {
    // The x range follows the newest samples.
    bool autoScroll = true;
    // Samples the auto-scrolled x range spans; 50 to 50000000 once edited.
    int inputInt_samples = 1000;
};

// One per plot window, by channel: 0 current, 1 to 3 voltages 0 to 2. GUI thread only.
extern std::array<t_plotWindowState, 4> plotWindowStates;

// The points each plot drew in its last frame (x the sample index), kept across frames so
// that drawing allocates nothing once they have grown.
struct t_plotPoints {
    std::array<std::vector<double>, 4> xs;
    std::array<std::vector<double>, 4> ys;
};
extern t_plotPoints plotPoints;

// The four plot windows; the caller holds dataUpdaterMutex.
void window_plotCurrent();
void window_plotVoltage0();
void window_plotVoltage1();
void window_plotVoltage2();
