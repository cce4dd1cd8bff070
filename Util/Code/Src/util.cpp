#include <JUX/util.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iomanip>
#include <locale>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace JUX::util {

namespace {

// Cuts the text at every character the predicate accepts. The pieces are counted first so the
// result is allocated once; only a single trailing empty piece is dropped.
template <typename IsDelimiter>
std::vector<std::string> splitAt(const std::string& text, IsDelimiter isDelimiter) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;

    const auto delimiters = std::count_if(text.begin(), text.end(), isDelimiter);
    pieces.reserve(static_cast<std::size_t>(delimiters) + 1);

    auto start = text.begin();
    while (true) {
        const auto end = std::find_if(start, text.end(), isDelimiter);
        pieces.emplace_back(start, end);
        if (end == text.end()) break;
        start = end + 1;
    }
    if (pieces.back().empty()) pieces.pop_back();
    return pieces;
}

} // namespace

namespace string {

std::vector<std::string> explode(const std::string& string, char delimiter) {
    return splitAt(string, [delimiter](char c) { return c == delimiter; });
}

std::vector<std::string> explode(const std::string& string, const std::vector<char>& delimiter) {
    std::array<bool, 256> isListed{};
    for (const char c : delimiter)
        isListed[static_cast<unsigned char>(c)] = true;
    return splitAt(string, [&isListed](char c) { return isListed[static_cast<unsigned char>(c)]; });
}

std::vector<std::string> explodeIfNotInStringQuotes(const std::string& string, char delimiter) {
    std::vector<std::string> pieces;
    if (string.empty()) return pieces;

    bool isString = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < string.size(); ++i) {
        const char c = string[i];
        if (c == '"') {
            // A quote never splits, even when it is the delimiter itself.
            isString = !isString;
        } else if (c == delimiter && !isString) {
            pieces.emplace_back(string, start, i - start);
            start = i + 1;
        }
    }
    if (start < string.size()) pieces.emplace_back(string, start);
    if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
    return pieces;
}

bool isDigit(const std::string& string) {
    return !string.empty() &&
           std::all_of(string.begin(), string.end(), [](char c) { return c >= '0' && c <= '9'; });
}

uint32 findMatchingBracket(const std::string& string, uint32 startPosition, char bracketOpening,
                           char bracketClosing) {
    std::int64_t depth = 0;
    for (std::size_t i = startPosition; i < string.size(); ++i) {
        if (string[i] == bracketOpening) ++depth;
        // Checked after the opening so that equal brackets match at their first occurrence.
        if (string[i] == bracketClosing && --depth == 0) return static_cast<uint32>(i);
    }
    return static_cast<uint32>(string.size());
}

void eraseAllOccurences(std::string& string, char character) {
    std::erase(string, character);
}

std::string to_string(double value, uint32 decimalPlaces, char decimalPoint) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << std::fixed << std::setprecision(static_cast<int>(decimalPlaces)) << value;
    std::string text = stream.str();
    if (decimalPoint != '.') std::replace(text.begin(), text.end(), '.', decimalPoint);
    return text;
}

std::string to_string(float value, uint32 decimalPlaces, char decimalPoint) {
    return to_string(static_cast<double>(value), decimalPlaces, decimalPoint);
}

std::string to_hexString(uint64 value, uint32 numberOfDigits) {
    std::array<char, 16> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, 16).ptr;
    std::string digits(buffer.data(), end);
    std::transform(digits.begin(), digits.end(), digits.begin(), [](char c) {
        return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    });

    const std::size_t width = std::max<std::size_t>(numberOfDigits, 1);
    const std::size_t padding = width > digits.size() ? width - digits.size() : 0;
    return "0x" + std::string(padding, '0') + digits;
}

} // namespace string

namespace filesystem {

namespace {

// True when inner is outer itself or lies somewhere below it, judged on resolved paths.
bool liesWithin(const fs::path& inner, const fs::path& outer) {
    const fs::path resolvedInner = fs::weakly_canonical(inner);
    const fs::path resolvedOuter = fs::canonical(outer);
    const auto mismatch = std::mismatch(resolvedOuter.begin(), resolvedOuter.end(),
                                        resolvedInner.begin(), resolvedInner.end());
    return mismatch.first == resolvedOuter.end();
}

// Folders first, depth first, then the files of this level.
void copyContent(const fs::path& source, const fs::path& destination) {
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        if (!entry.is_directory()) continue;
        const fs::path subFolderPath = destination / entry.path().filename();
        fs::create_directory(subFolderPath);
        copyContent(entry.path(), subFolderPath);
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        if (!entry.is_regular_file()) continue;
        fs::copy_file(entry.path(), destination / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    }
}

} // namespace

void copyWholeFolderContent(const fs::path& source, const fs::path& destination) {
    // A copy into itself would keep finding its own output and nest until the path is too long.
    if (liesWithin(destination, source)) {
        throw fs::filesystem_error("destination lies inside source", source, destination,
                                   std::make_error_code(std::errc::invalid_argument));
    }
    copyContent(source, destination);
}

void deleteWholeFolderContent(const fs::path& path) {
    // The listing is taken whole first so that removing entries cannot disturb the iteration.
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
        entries.push_back(entry.path());
    }
    for (const fs::path& entry : entries)
        fs::remove_all(entry);
}

void deleteOnlyFilesRecursive(const fs::path& path) {
    std::vector<fs::path> folders;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
        // A link to a folder counts as a file so that the linked tree is never entered.
        if (entry.is_directory() && !entry.is_symlink()) {
            folders.push_back(entry.path());
        } else {
            files.push_back(entry.path());
        }
    }
    for (const fs::path& file : files)
        fs::remove(file);
    for (const fs::path& folder : folders)
        deleteOnlyFilesRecursive(folder);
}

} // namespace filesystem

} // namespace JUX::util
