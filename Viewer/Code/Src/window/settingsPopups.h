#pragma once

#include "settingsWindow.h"

// Opens the popups whose flags are raised, in a fixed order, and clears the flags.
void openRequestedPopups(t_settingsState& state);
// Draws whichever popup is open. The window's lock is held: it guards their texts.
void drawPopups(t_settingsState& state);
