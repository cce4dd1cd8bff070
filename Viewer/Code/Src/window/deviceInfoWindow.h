#pragma once

#include "topRow.h"

// The "Device Information" window; the caller holds dataUpdaterMutex.
void window_deviceInfo();

// What the window needs in the top row: its widths with its three groups in one to three
// columns, each at its template, and its height as last drawn.
t_groupsNeeds deviceInfoWindowNeeds();
