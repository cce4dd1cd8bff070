#include "plotTicks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// With steps rounded to the nearest 1-2-5 this keeps the count below c_maxTicks.
constexpr int c_maxTargetCount = 32;

// The step of 1, 2, 5 or 10 times a power of ten nearest to `raw` (on a log scale), so the
// tick count stays within about 0.7 to 1.6 times the target.
double niceStep(double raw) {
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double mantissa = raw / power;
    if (mantissa < 1.4142135623730951) return power;
    if (mantissa < 3.1622776601683795) return 2.0 * power;
    if (mantissa < 7.0710678118654755) return 5.0 * power;
    return 10.0 * power;
}

// The width of [lo, hi] divided by `intervals`, without overflowing for limits near ±DBL_MAX.
double rawStep(double lo, double hi, int intervals) {
    const double halfSpan = hi * 0.5 - lo * 0.5;
    return halfSpan / intervals * 2.0;
}

void addTick(t_ticks& ticks, double value, double lo, double hi) {
    // Above 2^53 neighbouring indices round to the same double; keep each value once.
    if (value < lo || value > hi) return;
    if (ticks.count > 0 && value <= ticks.values[ticks.count - 1]) return;
    ticks.values[ticks.count++] = value;
}

// Ticks on the multiples of a step of at least `smallestStep` (0 or a 1-2-5 value).
t_ticks ticksFor(double min, double max, int targetCount, double smallestStep) {
    t_ticks ticks;
    if (!std::isfinite(min) || !std::isfinite(max)) return ticks;
    const double lo = std::min(min, max);
    const double hi = std::max(min, max);
    if (lo == hi) {
        if (smallestStep == 0 || std::fmod(lo, smallestStep) == 0) addTick(ticks, lo, lo, hi);
        return ticks;
    }
    const int intervals = std::clamp(targetCount, 1, c_maxTargetCount);
    const double step = std::max(niceStep(rawStep(lo, hi, intervals)), smallestStep);
    if (!std::isfinite(step) || step <= 0) return ticks;

    // One index spare at each end: lo / step may round either way; the range check decides.
    const double first = std::floor(lo / step);
    const double available = std::ceil(hi / step) - first + 1;
    const int count = static_cast<int>(std::min(available, static_cast<double>(c_maxTicks)));
    ticks.step = step;
    // Each tick is its index times the step, so no rounding error builds up along the axis.
    for (int k = 0; k < count; ++k)
        addTick(ticks, (first + k) * step, lo, hi);
    return ticks;
}

} // namespace

t_ticks computeTicks(double min, double max, int targetCount) {
    return ticksFor(min, max, targetCount, 0);
}

t_ticks computeTicksAtLeast(double min, double max, int targetCount, int minCount, int maxCount) {
    t_ticks ticks = computeTicks(min, max, targetCount);
    // Each step down the 1-2-5 ladder adds ticks; stop before there are too many to read.
    for (int target = targetCount + 1; ticks.count < minCount && target <= c_maxTargetCount;
         ++target) {
        const t_ticks finer = computeTicks(min, max, target);
        if (finer.count > maxCount) break;
        ticks = finer;
    }
    return ticks;
}

t_ticks computeWholeTicks(double min, double max, int targetCount) {
    return ticksFor(min, max, targetCount, 1);
}

void formatTickLabel(double value, double step, char* buff, int size) {
    if (size <= 0) return;
    value += 0.0;
    // "%g" keeps six significant digits; ticks far from zero with a fine step need more.
    int digits = 6;
    if (step > 0 && value != 0 && std::isfinite(value)) {
        const double needed =
            std::floor(std::log10(std::fabs(value))) - std::floor(std::log10(step)) + 2;
        digits = static_cast<int>(std::clamp(needed, 6.0, 17.0));
    }
    std::snprintf(buff, static_cast<size_t>(size), "%.*g", digits, value);
}

void formatWholeTickLabel(double value, char* buff, int size) {
    if (size <= 0) return;
    // "%.0f" writes every digit of any double, where "%g" would switch to an exponent.
    std::snprintf(buff, static_cast<size_t>(size), "%.0f", value + 0.0);
}
