/*
 * Limits each side separately: 1920 x 1080 in a 1366 x 1100 area becomes 1366 x 1080.
 */
#include "workArea.h"

#include <algorithm>

t_screenRect placeInWorkArea(int width, int height, const t_screenRect& workArea) {
    if (workArea.width <= 0 || workArea.height <= 0) return {workArea.x, workArea.y, width, height};
    return {workArea.x, workArea.y, std::min(width, workArea.width),
            std::min(height, workArea.height)};
}
