// Arbitrary times and values: the CSV cells must read exactly as snprintf writes them, "%.7f"
// for a time and "%.7g" for a value widened to double (nothing for NaN). The input is eight
// bytes of a double, then four of a float.

#include "csvCells.h"
#include "fuzzCheck.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string printed(const char* format, double number) {
    char buffer[512];
    const int length = std::snprintf(buffer, sizeof buffer, format, number);
    FUZZ_CHECK(length > 0 && static_cast<std::size_t>(length) < sizeof buffer);
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string expectedValue(float value) {
    return std::isnan(value) ? std::string() : printed("%.7g", static_cast<double>(value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    double time = 0;
    float value = 0;
    if (size < sizeof time + sizeof value) return 0;
    std::memcpy(&time, data, sizeof time);
    std::memcpy(&value, data + sizeof time, sizeof value);

    std::string cell;
    appendCsvTime(cell, time);
    FUZZ_CHECK(cell == printed("%.7f", time));
    cell.clear();
    appendCsvValue(cell, value);
    FUZZ_CHECK(cell == expectedValue(value));

    std::string pair;
    appendCsvPair(pair, time, value, true, true);
    FUZZ_CHECK(pair == printed("%.7f", time) + "," + expectedValue(value) + "\n");
    return 0;
}
