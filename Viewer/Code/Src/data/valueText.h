#pragma once

// Texts of measured values with an SI prefix from p to G: the battery values of the device
// information and the tick labels of the plots' value axes.

#include <string>

// `value` as "%.2f" with an SI prefix from p to G and `unit`, e.g. "-12.30 mA"; "NaN V",
// "Inf A", "0.00 V" and "%.2e" below 1e-12. At most 63 bytes.
std::string formatValue(double value, const char* unit);

// The label of a tick of an axis whose ticks lie `step` apart (1, 2 or 5 times a power of
// ten): formatValue's text with as many decimals as the step needs in the prefix chosen for
// `value`, two at least, so every label names its own tick and neighbours read apart. Where
// two decimals do that, the text is formatValue's. A step that is not positive and finite
// gives formatValue's text. Writes into `buffer` as snprintf does and returns its result.
int formatTickValue(double value, double step, const char* unit, char* buffer, int size);
