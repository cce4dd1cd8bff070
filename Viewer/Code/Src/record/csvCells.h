#pragma once

// The cells of CSV rows: times "%.7f" in seconds, values "%.7g" of the float widened to double
// (nothing for NaN), exactly as the C library prints them in the C locale.

#include <cstddef>
#include <cstdio>
#include <string>

// Room one pair of cells needs at `out` for writeCsvPair, whatever the values.
inline constexpr std::size_t c_csvPairBytes = 720;

// Writes `text` to `file` with one call; false when not all of it was taken.
bool writeCsvText(std::FILE* file, const std::string& text);

// A time cell: "%.7f" of `time`.
void appendCsvTime(std::string& line, double time);
// A value cell: "%.7g" of `value` widened to double; nothing for NaN.
void appendCsvValue(std::string& line, float value);

// One channel's pair of a row: "time,value" when `present` (the value cell empty for NaN),
// else "," alone; then "\n" when `last`, else ",". Written at `out`, which must have
// c_csvPairBytes of room; returns its end.
char* writeCsvPair(char* out, double time, float value, bool present, bool last);
// The same pair appended to `line`.
void appendCsvPair(std::string& line, double time, float value, bool present, bool last);
