/*
 * Derives the length and the second byte's range from the lead byte, then checks the bytes after
 * it; the character end builds on that result.
 */
#include "utf8Sequence.h"

std::size_t utf8SequenceAt(const std::string& text, std::size_t position) {
    if (position >= text.size()) return 0;
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byteAt(position);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char secondMin = 0x80;
    unsigned char secondMax = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Below A0 the form is overlong: E0 9F BF would give U+07FF, which fits in two bytes.
        if (lead == 0xE0) secondMin = 0xA0;
        if (lead == 0xED) secondMax = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) secondMin = 0x90;
        if (lead == 0xF4) secondMax = 0x8F;
    }
    // Tested before the later bytes are read, so none is indexed past the end.
    if (length == 0 || position + length > text.size()) return 0;
    if (byteAt(position + 1) < secondMin || byteAt(position + 1) > secondMax) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byteAt(position + i) & 0xC0) != 0x80) return 0;
    return length;
}

std::size_t utf8CharacterEnd(const std::string& text, std::size_t position) {
    const std::size_t length = utf8SequenceAt(text, position);
    // One byte for a length of 0 keeps a walk over malformed text advancing.
    return position + (length == 0 ? 1 : length);
}
