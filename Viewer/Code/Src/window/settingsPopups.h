#pragma once

#include "settingsWindow.h"

// Queues the popups whose flags are raised, in a fixed order, and clears the flags; opens the
// oldest waiting one once none is shown. A new report needs one line here: its flag, its title
// and, if its text can change while it waits, a capture of that text.
void openRequestedPopups(t_settingsState& state);
// Draws whichever popup is open. The window's lock is held: it guards the texts they read.
void drawPopups(t_settingsState& state);
