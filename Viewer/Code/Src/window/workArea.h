#pragma once

// Where the window opens where no window manager maximises it: within the monitor's work area
// (its size less the desktop's panels), so a window meant for a large display does not open
// mostly off a small one.

struct t_screenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The window of `width` x `height` pixels at the top left corner of `workArea`, shrunk to fit
// it; at its own size when the monitor reports no work area (zero size).
t_screenRect placeInWorkArea(int width, int height, const t_screenRect& workArea);
