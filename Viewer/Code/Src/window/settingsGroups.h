#pragma once

// The four groups of the "Settings" window, each drawn into its column below its heading.

#include "settingsWindow.h"

#include <string>
#include <vector>

void deviceGroup(t_settingsLock& lock);
void measurementGroup(t_settingsLock& lock);
void recordingGroup(t_settingsLock& lock);
void plotsAndSessionGroup(t_settingsLock& lock);

// Ends a running recording and reports it in "Export finished". A recording belongs to one
// session: before a new one starts (Connect, a firmware update) it ends, or its times would
// start again at 0 under the first device's header.
void endRecording();

// The recording folder's text in lines of at most `width` pixels, broken after separators
// (inside an over-long folder name between UTF-8 characters).
std::vector<std::string> wrapFolderText(const std::string& text, float width);
// The same in at most two lines, dropping leading folders, then characters, behind "...".
std::vector<std::string> shortenFolderText(const std::string& full, float width);
