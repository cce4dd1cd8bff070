// The rules of the file dialogs that every backend shares.

#include <JUX/fileDialog.h>

#include <string_view>

namespace JUX::dialog {

namespace {

using namespace std::string_view_literals;

// The pattern a single filter stands for: ".bin" and "bin" both mean "*.bin".
std::string singlePattern(const std::string& filter) {
    if (filter.empty()) return "*.*";
    // A text that already holds an asterisk passes unchanged, so "*.bin;*.hex" stays one pattern
    // list.
    if (filter.find('*') != std::string::npos) return filter;
    return (filter.front() == '.' ? "*" : "*.") + filter;
}

struct Sequence {
    std::size_t bytes; // 0: the byte at the position starts no valid sequence
    char32_t codePoint;
};

// Lead byte ranges exclude overlong two-byte forms and code points above U+10FFFF.
Sequence leadOf(unsigned char lead) {
    if (lead < 0x80) return {1, lead};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, char32_t(lead & 0x1F)};
    if (lead >= 0xE0 && lead <= 0xEF) return {3, char32_t(lead & 0x0F)};
    if (lead >= 0xF0 && lead <= 0xF4) return {4, char32_t(lead & 0x07)};
    return {0, 0};
}

// A surrogate or an overlong form is as invalid as a broken sequence.
bool isWellFormed(const Sequence& sequence) {
    const char32_t c = sequence.codePoint;
    // Overlong two-byte forms never get here because leadOf refuses their leads, but E0 80 80
    // decodes to 0 and is caught by the lower bound.
    if (sequence.bytes == 3) return c >= 0x800 && (c < 0xD800 || c > 0xDFFF);
    if (sequence.bytes == 4) return c >= 0x10000 && c <= 0x10FFFF;
    return true;
}

Sequence sequenceAt(const std::string& text, std::size_t position) {
    Sequence sequence = leadOf(static_cast<unsigned char>(text[position]));
    // The position must lie inside the text. A sequence cut off by the end of the text is refused
    // here, before the loop could read past it.
    if (sequence.bytes == 0 || position + sequence.bytes > text.size()) return {0, 0};
    for (std::size_t i = 1; i < sequence.bytes; ++i) {
        const auto byte = static_cast<unsigned char>(text[position + i]);
        if ((byte & 0xC0) != 0x80) return {0, 0};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        sequence.codePoint = (sequence.codePoint << 6) | (byte & 0x3F);
    }
    return isWellFormed(sequence) ? sequence : Sequence{0, 0};
}

} // namespace

std::string filterList(const std::string& extensionFilter) {
    std::string list = extensionFilter;
    if (extensionFilter.find('\0') == std::string::npos) {
        const std::string pattern = singlePattern(extensionFilter);
        // The NULs are appended as characters, so they stay in the string: "bin" gives "*.bin",
        // NUL, "*.bin", NUL, and the return adds the closing one.
        list = pattern + '\0' + pattern + '\0';
    }
    return list + '\0';
}

std::string defaultExtension(const std::string& filterList) {
    const std::size_t descriptionEnd = filterList.find('\0');
    if (descriptionEnd == std::string::npos) return {};
    const std::size_t patternStart = descriptionEnd + 1;
    // The sv suffix keeps the NUL in the search set; as a plain C string the set would end after
    // the semicolon.
    std::size_t patternEnd = filterList.find_first_of(";\0"sv, patternStart);
    if (patternEnd == std::string::npos) patternEnd = filterList.size();
    const std::string pattern = filterList.substr(patternStart, patternEnd - patternStart);
    if (pattern.size() <= 2 || !pattern.starts_with("*.")) return {};
    // A further asterisk, as in "*.*" or "*.b*", names no single extension.
    if (pattern.find('*', 2) != std::string::npos) return {};
    // The result has no leading dot: "*.bin;*.hex" gives "bin".
    return pattern.substr(2);
}

std::size_t utf16Length(const std::string& utf8) {
    std::size_t units = 0;
    for (std::size_t position = 0; position < utf8.size();) {
        const Sequence sequence = sequenceAt(utf8, position);
        // A four-byte sequence lies above U+FFFF and needs a surrogate pair.
        units += sequence.bytes == 4 ? 2 : 1;
        // An invalid byte still moves the position by one, otherwise the loop would never end.
        position += sequence.bytes == 0 ? 1 : sequence.bytes;
    }
    return units;
}

std::string displayText(const std::string& utf8) {
    const std::string text = utf8.substr(0, utf8.find('\0'));
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const Sequence sequence = sequenceAt(text, position);
        if (sequence.bytes == 0) {
            shown += "\xEF\xBF\xBD";
            // Only the offending byte is skipped, so a valid character right after a broken lead
            // survives: E2 41 becomes U+FFFD and "A".
            ++position;
        } else {
            shown.append(text, position, sequence.bytes);
            position += sequence.bytes;
        }
    }
    return shown;
}

bool openNameFits(const std::filesystem::path& initialFolder) {
    // The folder's UTF-8 text, a separator and "*", then the NUL.
    return initialFolder.u8string().size() + 2 < c_openNameCapacity;
}

bool saveNameFits(const std::string& suggestedName) {
    // The strict comparison leaves one unit for the NUL: 32767 units fit, 32768 do not.
    return utf16Length(suggestedName) < c_saveNameCapacity;
}

} // namespace JUX::dialog
