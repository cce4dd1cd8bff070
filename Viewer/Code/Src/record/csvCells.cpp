// The cells of CSV rows, byte for byte as the C library prints "%.7f" and "%.7g", without its
// cost: the recorder and the export write hundreds of thousands of them a second.

#include "csvCells.h"

#include <JUX/defines.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Room for any double in "%.7f" (309 integer digits, sign, point, 7 decimals), so even an absurd
// time is written whole instead of cut.
constexpr size_t c_cellBuffer = 352;

// std::to_chars with a precision gives the same bytes as printf in the C locale for these two
// forms ("%.7f", "%.7g"), inf and -inf included.
char* writeFormatted(char* out, double value, std::chars_format format) {
    return std::to_chars(out, out + c_cellBuffer, value, format, 7).ptr;
}

// The export formats eight numbers a row, so the common magnitudes take an exact integer path
// that rounds the binary value half to even at the last digit, as printf does; everything else
// goes through to_chars. Both give the same bytes (the cell tests compare them with printf).
using u128 = unsigned __int128;

constexpr std::array<u128, 33> powersOfTen() {
    std::array<u128, 33> powers{};
    powers[0] = 1;
    for (size_t i = 1; i < powers.size(); ++i)
        powers[i] = powers[i - 1] * 10;
    return powers;
}
constexpr std::array<u128, 33> c_pow10 = powersOfTen();

// round(product * 2^-shift), ties to even; shift below the width of T.
template <typename T> uint64 roundShifted(T product, int shift) {
    if (shift == 0) return static_cast<uint64>(product);
    const T quotient = product >> shift;
    const T rest = product & ((T(1) << shift) - 1);
    const T half = T(1) << (shift - 1);
    const bool up = rest > half || (rest == half && (quotient & 1) != 0);
    return static_cast<uint64>(quotient) + (up ? 1 : 0);
}

// round(m * 10^k * 2^-shift) for m below 2^24: in 64 bits while m * 10^k fits there (k up to
// 11, the magnitudes of currents and voltages), else in 128 bits (k up to 31).
uint64 scaleRounded24(uint64 m, int k, int shift) {
    if (k <= 11)
        return roundShifted(m * static_cast<uint64>(c_pow10[static_cast<size_t>(k)]), shift);
    return roundShifted(static_cast<u128>(m) * c_pow10[static_cast<size_t>(k)], shift);
}

constexpr std::array<char, 200> digitPairs() {
    std::array<char, 200> pairs{};
    for (size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}
constexpr std::array<char, 200> c_digitPairs = digitPairs();

// `digits` decimal digits of `value`, zero-padded; two at a time.
char* writeDigits(char* out, uint64 value, int digits) {
    int i = digits;
    for (; i >= 2; i -= 2) {
        std::memcpy(out + i - 2, &c_digitPairs[(value % 100) * 2], 2);
        value /= 100;
    }
    if (i == 1) out[0] = static_cast<char>('0' + value % 10);
    return out + digits;
}

char* writeInteger(char* out, uint64 value) {
    return std::to_chars(out, out + 20, value).ptr;
}

// "%.7f" of a time below 1e11 s in magnitude.
constexpr double c_fastTimeLimit = 1e11;

char* writeFixedSeven(char* out, double time) {
    const auto bits = std::bit_cast<uint64>(time);
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64 fraction = bits & ((uint64(1) << 52) - 1);
    // |time| = mantissa * 2^-shift; a subnormal or zero gives 0.
    const int shift = 1075 - biased; // at least 16 below the limit
    uint64 value = 0;
    if (biased != 0 && shift < 127) // else far below the last decimal: 0
        value = roundShifted(static_cast<u128>(fraction | (uint64(1) << 52)) * 10000000, shift);
    if (bits >> 63) *out++ = '-';
    out = writeInteger(out, value / 10000000);
    *out++ = '.';
    return writeDigits(out, value % 10000000, 7);
}

// Seven significant digits `digits` (10^6 to 10^7 - 1) times 10^(exponent - 6) as "%.7g":
// fixed for exponents -4 to 6, else d.dddddde-XX; trailing zeros and a bare point dropped.
// The pieces move eight bytes at a time, so up to 8 bytes past the cell may be overwritten.
char* writeSignificant(char* out, uint64 digits, int exponent) {
    char d[16];
    writeDigits(d, digits, 7);
    int kept = 7;
    while (kept > 1 && d[kept - 1] == '0')
        --kept;
    if (exponent < -4) {
        out[0] = d[0];
        out[1] = '.';
        std::memcpy(out + 2, d + 1, 8);
        out += kept > 1 ? kept + 1 : 1;
        *out++ = 'e';
        *out++ = '-';
        return writeDigits(out, static_cast<uint64>(-exponent), -exponent < 100 ? 2 : 3);
    }
    if (exponent < 0) {
        std::memcpy(out, "0.000000", 8);
        out += 1 - exponent;
        std::memcpy(out, d, 8);
        return out + kept;
    }
    std::memcpy(out, d, 8);
    if (kept <= exponent + 1) return out + exponent + 1;
    out[exponent + 1] = '.';
    std::memcpy(out + exponent + 2, d + exponent + 1, 8);
    return out + kept + 1;
}

// "%.7g" of a float from 1e-24 up to below 1e6 in magnitude (always a normal float).
constexpr double c_fastValueLow = 1e-24;
constexpr double c_fastValueHigh = 1e6;

char* writeGeneralSeven(char* out, float value) {
    const auto bits = std::bit_cast<uint32>(value);
    const auto biased = static_cast<int>((bits >> 23) & 0xFF);
    const uint64 mantissa = (bits & 0x7FFFFF) | 0x800000;
    const int shift = 150 - biased; // |value| = mantissa * 2^-shift, 4 to 103 here
    // floor(log10) of the lower end of the binary interval [2^(b-127), 2^(b-126)): the decimal
    // exponent or one below it (78913 / 2^18 ~ log10(2)).
    int exponent = ((biased - 127) * 78913) >> 18;
    uint64 digits = scaleRounded24(mantissa, 6 - exponent, shift);
    if (digits >= 10000000) {
        // Also when it only rounds up to 10^7: the next exponent gives 10^6 then, or 10^7 again
        // when that one rounds up too.
        ++exponent;
        digits = scaleRounded24(mantissa, 6 - exponent, shift);
        if (digits == 10000000) {
            digits = 1000000;
            ++exponent;
        }
    }
    if (bits >> 31) *out++ = '-';
    return writeSignificant(out, digits, exponent);
}

char* writeTime(char* out, double time) {
    if (std::fabs(time) < c_fastTimeLimit) return writeFixedSeven(out, time);
    return writeFormatted(out, time, std::chars_format::fixed);
}

// Nothing for NaN.
char* writeValue(char* out, float value) {
    if (std::isnan(value)) return out;
    const double magnitude = std::fabs(static_cast<double>(value));
    if (magnitude >= c_fastValueLow && magnitude < c_fastValueHigh)
        return writeGeneralSeven(out, value);
    return writeFormatted(out, static_cast<double>(value), std::chars_format::general);
}

} // namespace

bool writeCsvText(std::FILE* file, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

void appendCsvTime(std::string& line, double time) {
    char buffer[c_cellBuffer];
    line.append(buffer, writeTime(buffer, time));
}

void appendCsvValue(std::string& line, float value) {
    char buffer[c_cellBuffer];
    line.append(buffer, writeValue(buffer, value));
}

// Two cells, two separators and what writeSignificant may overwrite past them.
static_assert(c_csvPairBytes >= 2 * c_cellBuffer + 2 + 8);

char* writeCsvPair(char* out, double time, float value, bool present, bool last) {
    if (present) {
        out = writeTime(out, time);
        *out++ = ',';
        out = writeValue(out, value);
    } else {
        *out++ = ',';
    }
    *out++ = last ? '\n' : ',';
    return out;
}

// Both cells go into one buffer and onto the line with one append.
void appendCsvPair(std::string& line, double time, float value, bool present, bool last) {
    char buffer[c_csvPairBytes];
    line.append(buffer, writeCsvPair(buffer, time, value, present, last));
}
