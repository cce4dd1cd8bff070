#pragma once

// Reading back the CSV files of recordings and exports in tests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace csvText {

constexpr size_t c_headerLines = 13;

inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of `text` without their "\n"; a last line without "\n" is kept too.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            result.push_back(text.substr(begin));
            break;
        }
        result.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return result;
}

// The rows after the header block.
inline std::vector<std::string> rows(const std::string& text) {
    std::vector<std::string> all = lines(text);
    if (all.size() <= c_headerLines) return {};
    return std::vector<std::string>(all.begin() + c_headerLines, all.end());
}

// The cells of one row, empty ones included.
inline std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> result(1);
    for (char c : row) {
        if (c == ',')
            result.emplace_back();
        else
            result.back() += c;
    }
    return result;
}

} // namespace csvText
