#pragma once

// Small stateless helpers of the utility library: text splitting and formatting, folder
// operations, byte packing and constants.

#include <JUX/defines.h>

#include <bit>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace JUX::util {

namespace string {

// Splits at every delimiter; only a single trailing empty piece is dropped.
std::vector<std::string> explode(const std::string& string, char delimiter);

// Splits at every character of the list; the list acts as a set.
std::vector<std::string> explode(const std::string& string, const std::vector<char>& delimiter);

// Splits at delimiters outside double quotes; quotes stay in the pieces, there is no escape.
std::vector<std::string> explodeIfNotInStringQuotes(const std::string& string, char delimiter);

// True for a non-empty text of ASCII digits only.
bool isDigit(const std::string& string);

// Position of the closing bracket that balances the count from startPosition on, or the
// length of the text when there is none.
uint32 findMatchingBracket(const std::string& string, uint32 startPosition, char bracketOpening,
                           char bracketClosing);

void eraseAllOccurences(std::string& string, char character);

// Fixed-point text in the classic locale, with decimalPoint in place of the point.
std::string to_string(double value, uint32 decimalPlaces, char decimalPoint);
std::string to_string(float value, uint32 decimalPlaces, char decimalPoint);

// "0x" and upper-case hexadecimal digits, zero-padded to at least numberOfDigits.
std::string to_hexString(uint64 value, uint32 numberOfDigits);

} // namespace string

namespace filesystem {

// The caller guarantees that destination exists. Failures throw std::filesystem::filesystem_error.
void copyWholeFolderContent(const std::filesystem::path& source,
                            const std::filesystem::path& destination);

// Removes everything inside path; path itself stays. Links are removed, never followed.
void deleteWholeFolderContent(const std::filesystem::path& path);

// Removes the files and links of the tree below path and keeps all of its folders.
void deleteOnlyFilesRecursive(const std::filesystem::path& path);

} // namespace filesystem

namespace bit::pack {

// The four bytes at lowestByte taken bit for bit as an IEEE-754 single (no numeric conversion).
inline float _4x8Bit_to_float(const uint8* lowestByte, bool msbFirst) {
    const uint32 b0 = lowestByte[0];
    const uint32 b1 = lowestByte[1];
    const uint32 b2 = lowestByte[2];
    const uint32 b3 = lowestByte[3];
    const uint32 pattern = msbFirst ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3
                                    : (b3 << 24) | (b2 << 16) | (b1 << 8) | b0;
    return std::bit_cast<float>(pattern);
}

// Too few bytes give positive zero; callers check the length of what they received first.
inline float _4x8Bit_to_float(const std::vector<uint8>& data, uint32 startIndex, bool msbFirst) {
    // Widened so that a start index near the top of uint32 cannot wrap past the check.
    if (data.size() < static_cast<std::size_t>(startIndex) + 4) return 0.0f;
    return _4x8Bit_to_float(data.data() + startIndex, msbFirst);
}

inline uint16 _2x8Bit_to_1x16Bit(const uint8* lowestByte, bool msbFirst) {
    const uint16 b0 = lowestByte[0];
    const uint16 b1 = lowestByte[1];
    return msbFirst ? static_cast<uint16>((b0 << 8) | b1) : static_cast<uint16>((b1 << 8) | b0);
}

} // namespace bit::pack

namespace math {

constexpr double c_pi = 3.141592653589793;

} // namespace math

} // namespace JUX::util
