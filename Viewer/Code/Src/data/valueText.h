#pragma once

// Texts of measured values with an SI prefix from p to G: the battery values of the device
// information, the tick labels of the plots' value axes and the sample values they read out.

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

// A sample's value (a float from the device) as the digits it truly has: the fewest that give
// back the float, no finer than `resolution` (the value of a pixel: digits below its leading
// digit are left out), without trailing zeros, in the same way in every prefix, e.g.
// "1.8 V", "460 \xC2\xB5A". "NaN", "Inf" and "0" as such, "%e" below 1e-12. A resolution that is
// not positive and finite leaves the float's digits whole. Writes into `buffer` as snprintf
// does and returns its result.
int formatSampleValue(double value, double resolution, const char* unit, char* buffer, int size);
