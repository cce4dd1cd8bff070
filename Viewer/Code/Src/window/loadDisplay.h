#pragma once

// The load display: the "Performance" window or the FPS overlay, and what each needs.

#include "resourceMonitor.h"
#include "topRow.h"

// What the "Performance" window and the FPS overlay need in the top row.
t_loadDisplayNeeds loadDisplayNeeds();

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
