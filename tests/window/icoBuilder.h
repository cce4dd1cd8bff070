#pragma once

// Builds small .ico files with a known pattern, so a test knows every pixel it reads back.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace icoBuilder {

using t_bytes = std::vector<uint8_t>;

enum class e_alpha { Pattern, Zero };

// RGBA of pixel (x, y), rows from the top. The alpha varies so that a lost alpha shows.
inline void patternPixel(int x, int y, uint8_t rgba[4]) {
    rgba[0] = static_cast<uint8_t>(x * 7 + 1);
    rgba[1] = static_cast<uint8_t>(y * 11 + 2);
    rgba[2] = static_cast<uint8_t>(x + y + 3);
    rgba[3] = (x + y) % 2 ? 255 : 128;
}

// The mask makes the diagonal transparent.
inline bool maskedOut(int x, int y) {
    return x == y;
}

inline void put16(t_bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void put32(t_bytes& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

inline void padRow(t_bytes& out, size_t rowStart) {
    while ((out.size() - rowStart) % 4 != 0)
        out.push_back(0);
}

// A bitmap entry: header, colour rows bottom-up, then the AND mask when `withMask`.
inline t_bytes bitmapEntry(int size, int bitCount, bool withMask, e_alpha alpha) {
    t_bytes out;
    put32(out, 40);
    put32(out, static_cast<uint32_t>(size));
    put32(out, static_cast<uint32_t>(withMask ? 2 * size : size));
    put16(out, 1);
    put16(out, static_cast<uint32_t>(bitCount));
    for (int i = 0; i < 6; ++i)
        put32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        const size_t rowStart = out.size();
        for (int x = 0; x < size; ++x) {
            uint8_t rgba[4];
            patternPixel(x, y, rgba);
            out.insert(out.end(), {rgba[2], rgba[1], rgba[0]});
            if (bitCount == 32) out.push_back(alpha == e_alpha::Zero ? 0 : rgba[3]);
        }
        padRow(out, rowStart);
    }
    if (!withMask) return out;
    for (int y = size - 1; y >= 0; --y) {
        const size_t rowStart = out.size();
        for (int x = 0; x < size; x += 8) {
            uint8_t bits = 0;
            for (int bit = 0; bit < 8 && x + bit < size; ++bit)
                if (maskedOut(x + bit, y)) bits |= static_cast<uint8_t>(0x80 >> bit);
            out.push_back(bits);
        }
        padRow(out, rowStart);
    }
    return out;
}

struct t_entry {
    // The size written into the directory (256 is stored as 0).
    int size = 0;
    t_bytes image;
};

inline t_bytes icoFile(const std::vector<t_entry>& entries) {
    t_bytes out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<uint32_t>(entries.size()));
    uint32_t offset = static_cast<uint32_t>(6 + 16 * entries.size());
    for (const t_entry& entry : entries) {
        out.push_back(static_cast<uint8_t>(entry.size));
        out.push_back(static_cast<uint8_t>(entry.size));
        out.insert(out.end(), {0, 0});
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<uint32_t>(entry.image.size()));
        put32(out, offset);
        offset += static_cast<uint32_t>(entry.image.size());
    }
    for (const t_entry& entry : entries)
        out.insert(out.end(), entry.image.begin(), entry.image.end());
    return out;
}

} // namespace icoBuilder
