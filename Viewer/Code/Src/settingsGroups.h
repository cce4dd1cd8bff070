#pragma once

// The four groups of the "Settings" window, each drawn into its column below its heading.

#include "settingsWindow.h"

void deviceGroup(t_settingsLock& lock);
void measurementGroup(t_settingsLock& lock);
void recordingGroup(t_settingsLock& lock);
void plotsAndSessionGroup(t_settingsLock& lock);
