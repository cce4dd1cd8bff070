#include "valueText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr double factors[] = {1e9, 1e6, 1e3, 1, 1e-3, 1e-6, 1e-9, 1e-12};
constexpr const char* prefixes[] = {"G", "M", "k", "", "m", "u", "n", "p"};
constexpr size_t c_prefixCount = sizeof(factors) / sizeof(factors[0]);
static_assert(c_prefixCount == sizeof(prefixes) / sizeof(prefixes[0]));

// Fewest decimals a label has, as formatValue prints; the most go as far as a double's digits.
constexpr int c_minDecimals = 2;
constexpr int c_maxDecimals = 15;
// formatValue's texts are at most 63 bytes.
constexpr size_t c_textBytes = 64;

// The table keeps ASCII; micro is printed as the sign itself (UTF-8).
const char* printedPrefix(const char* prefix) {
    return std::strcmp(prefix, "u") == 0 ? "\xC2\xB5" : prefix;
}

// The row of the first factor not above `absValue` (the prefix is chosen before rounding);
// c_prefixCount below the smallest.
size_t prefixRow(double absValue) {
    size_t row = 0;
    while (row < c_prefixCount && factors[row] > absValue)
        ++row;
    return row;
}

// The power of ten of the leading digit of `step`. The bias keeps log10 of an exact power of
// ten from falling just below it; a 1-2-5 step is nowhere near the next power.
double leadingPower(double step) {
    return std::floor(std::log10(step) + 1e-9);
}

// Every multiple of `step` prints exactly with this many digits after the point once divided
// by `factor`.
int stepDecimals(double step, double factor) {
    const double needed = -leadingPower(step / factor);
    return static_cast<int>(std::clamp(needed, double(c_minDecimals), double(c_maxDecimals)));
}

// The same for the mantissa of the "%e" text of `value`.
int stepMantissaDecimals(double value, double step) {
    const double needed = std::floor(std::log10(std::fabs(value))) - leadingPower(step);
    return static_cast<int>(std::clamp(needed, double(c_minDecimals), double(c_maxDecimals)));
}

// formatValue's text, or with `step` the text with the decimals the step needs.
int printValue(double value, double step, const char* unit, char* buffer, size_t bytes) {
    const double absValue = std::fabs(value);
    if (std::isnan(value)) return std::snprintf(buffer, bytes, "NaN %s", unit);
    if (absValue > std::numeric_limits<double>::max())
        return std::snprintf(buffer, bytes, "Inf %s", unit);
    if (value == 0.0) return std::snprintf(buffer, bytes, "0.00 %s", unit);
    const size_t row = prefixRow(absValue);
    if (row < c_prefixCount) {
        const int decimals = step > 0 ? stepDecimals(step, factors[row]) : c_minDecimals;
        return std::snprintf(buffer, bytes, "%.*f %s%s", decimals, value / factors[row],
                             printedPrefix(prefixes[row]), unit);
    }
    const int decimals = step > 0 ? stepMantissaDecimals(value, step) : c_minDecimals;
    return std::snprintf(buffer, bytes, "%.*e %s", decimals, value, unit);
}

// The step's decimals for `value` are more than formatValue's two; where they are not, both
// texts are the same and the neighbours need not be printed.
bool needsMoreDecimals(double value, double step) {
    if (value == 0.0) return false;
    const size_t row = prefixRow(std::fabs(value));
    const int decimals =
        row < c_prefixCount ? stepDecimals(step, factors[row]) : stepMantissaDecimals(value, step);
    return decimals > c_minDecimals;
}

// formatValue's text names the tick `value` within half a step and differs from the texts of
// the ticks a step below and above.
bool twoDecimalsTellApart(double value, double step, const char* unit) {
    char below[c_textBytes];
    char here[c_textBytes];
    char above[c_textBytes];
    printValue(value - step, 0, unit, below, sizeof(below));
    printValue(value, 0, unit, here, sizeof(here));
    printValue(value + step, 0, unit, above, sizeof(above));
    if (std::strcmp(here, below) == 0 || std::strcmp(here, above) == 0) return false;
    // The text's number in the unit: the prefix's factor, none for zero and the "%e" form.
    const size_t row = prefixRow(std::fabs(value));
    const double factor = row < c_prefixCount ? factors[row] : 1;
    return std::fabs(std::strtod(here, nullptr) * factor - value) <= step * 0.5;
}

// The power of ten of the last of the fewest digits that give back `value` as a float.
int floatLastDigitPower(float value) {
    char text[32];
    const std::to_chars_result result =
        std::to_chars(text, text + sizeof(text) - 1, value, std::chars_format::scientific);
    // to_chars writes no terminator, and atoi would read on into whatever follows.
    *result.ptr = '\0';
    const char* begin = text;
    const char* e = std::find(begin, static_cast<const char*>(result.ptr), 'e');
    const int exponent = e == result.ptr ? 0 : std::atoi(e + 1);
    const auto digits = std::count_if(begin, e, [](char c) { return c >= '0' && c <= '9'; });
    return exponent - static_cast<int>(digits - 1);
}

// "1.2300" becomes "1.23", "460." and "460.0" become "460".
void dropTrailingZeros(char* number) {
    char* point = std::strchr(number, '.');
    if (point == nullptr) return;
    char* end = number + std::strlen(number);
    while (end > point + 1 && end[-1] == '0')
        --end;
    if (end == point + 1) end = point;
    *end = '\0';
}

} // namespace

int formatSampleValue(double value, double resolution, const char* unit, char* buffer, int size) {
    const size_t bytes = size > 0 ? static_cast<size_t>(size) : 0;
    if (std::isnan(value)) return std::snprintf(buffer, bytes, "NaN %s", unit);
    if (std::fabs(value) > std::numeric_limits<double>::max())
        return std::snprintf(buffer, bytes, "Inf %s", unit);
    if (value == 0.0) return std::snprintf(buffer, bytes, "0 %s", unit);
    int last = floatLastDigitPower(static_cast<float>(value));
    if (resolution > 0 && std::isfinite(resolution))
        last = std::max(last, static_cast<int>(leadingPower(resolution)));
    // The prefix of the value as it is printed, after rounding.
    const double unitOfLast = std::pow(10.0, last);
    const double rounded = std::round(value / unitOfLast) * unitOfLast;
    // Nothing of it shows at this resolution.
    if (rounded == 0.0) return std::snprintf(buffer, bytes, "0 %s", unit);
    const size_t row = prefixRow(std::fabs(rounded));
    char number[c_textBytes];
    if (row < c_prefixCount) {
        const int prefixPower = 9 - 3 * static_cast<int>(row);
        std::snprintf(number, sizeof(number), "%.*f", std::max(prefixPower - last, 0),
                      rounded / factors[row]);
        dropTrailingZeros(number);
        return std::snprintf(buffer, bytes, "%s %s%s", number, printedPrefix(prefixes[row]), unit);
    }
    const int mantissaDecimals =
        static_cast<int>(std::floor(std::log10(std::fabs(rounded)))) - last;
    std::snprintf(number, sizeof(number), "%.*e", std::max(mantissaDecimals, 0), rounded);
    return std::snprintf(buffer, bytes, "%s %s", number, unit);
}

int formatTickValue(double value, double step, const char* unit, char* buffer, int size) {
    const size_t bytes = size > 0 ? static_cast<size_t>(size) : 0;
    const bool usableStep = step > 0 && std::isfinite(step) && std::isfinite(value);
    if (usableStep && needsMoreDecimals(value, step) && !twoDecimalsTellApart(value, step, unit))
        return printValue(value, step, unit, buffer, bytes);
    return printValue(value, 0, unit, buffer, bytes);
}

std::string formatValue(double value, const char* unit) {
    char buffer[c_textBytes];
    printValue(value, 0, unit, buffer, sizeof(buffer));
    return buffer;
}
