#pragma once

// Axis ticks in steps of 1, 2 or 5 times a power of ten, and their default labels. Pure
// functions: no allocation, no state, bounded work whatever the limits.

// Most ticks one axis can get.
inline constexpr int c_maxTicks = 64;

struct t_ticks {
    // Distance of neighbouring tick indices; 0 when there are no ticks or the range is a point.
    double step = 0;
    int count = 0;
    // Ascending, strictly increasing, inside the limits.
    double values[c_maxTicks] = {};
};

// Ticks for the limits [min, max] (swapped when min > max), aiming at `targetCount` intervals
// (1 to 32).
// NaN or infinite limits give no ticks; a range of zero width gives the one value.
t_ticks computeTicks(double min, double max, int targetCount);

// The same, but with a finer step while fewer than `minCount` ticks fall inside the limits, as
// long as no more than `maxCount` do: a short axis still reads as a scale.
t_ticks computeTicksAtLeast(double min, double max, int targetCount, int minCount, int maxCount);

// The same on whole numbers only, for an axis that counts samples: the step is never below 1
// and a range of zero width gives its value only when that is whole.
t_ticks computeWholeTicks(double min, double max, int targetCount);

// Writes the shortest "%g"-style text of `value` that still tells ticks `step` apart into
// `buff` (always terminated when size > 0).
void formatTickLabel(double value, double step, char* buff, int size);

// Writes a whole-number tick value with all its digits, never with an exponent, into `buff`
// (always terminated when size > 0).
void formatWholeTickLabel(double value, char* buff, int size);
