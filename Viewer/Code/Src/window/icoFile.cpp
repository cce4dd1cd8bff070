#include "icoFile.h"

#include <stb_image.h>

#include <climits>
#include <cstring>

namespace {

using t_bytes = std::span<const uint8_t>;

constexpr size_t c_directorySize = 6;
constexpr size_t c_entrySize = 16;
constexpr size_t c_bitmapHeaderSize = 40;
constexpr uint16_t c_typeIcon = 1;
constexpr uint32_t c_uncompressed = 0;
constexpr uint8_t c_pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Little-endian fields; the caller has checked that they lie inside `bytes`.
uint16_t le16(t_bytes bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t le32(t_bytes bytes, size_t at) {
    return static_cast<uint32_t>(le16(bytes, at)) | static_cast<uint32_t>(le16(bytes, at + 2))
                                                        << 16;
}

// Rows of a device-independent bitmap start on four-byte boundaries.
size_t rowBytes(size_t bits) {
    return (bits + 31) / 32 * 4;
}

struct t_entry {
    int width = 0;
    int height = 0;
    t_bytes image;
};

// Directory entry `index`; false when the entry or its image lies outside the file.
bool readEntry(t_bytes file, size_t index, t_entry& entry) {
    const size_t at = c_directorySize + index * c_entrySize;
    if (at + c_entrySize > file.size()) return false;
    // A stored 0 means 256, the one size that does not fit into the byte.
    entry.width = file[at] == 0 ? 256 : file[at];
    entry.height = file[at + 1] == 0 ? 256 : file[at + 1];
    const size_t length = le32(file, at + 8);
    const size_t offset = le32(file, at + 12);
    if (offset > file.size() || length > file.size() - offset) return false;
    entry.image = file.subspan(offset, length);
    return true;
}

bool isPng(t_bytes image) {
    return image.size() >= sizeof c_pngSignature &&
           std::memcmp(image.data(), c_pngSignature, sizeof c_pngSignature) == 0;
}

t_icoImage decodePng(t_bytes image, int size) {
    if (image.size() > INT_MAX) return {};
    const int length = static_cast<int>(image.size());
    // Look at the header first so that a large or lying entry is never decoded.
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(image.data(), length, &width, &height, &channels)) return {};
    if (width != size || height != size) return {};
    stbi_uc* pixels = stbi_load_from_memory(image.data(), length, &width, &height, &channels, 4);
    if (pixels == nullptr) return {};
    t_icoImage result;
    if (width == size && height == size) {
        result.width = result.height = size;
        result.rgba.assign(pixels, pixels + size_t(size) * size_t(size) * 4);
    }
    stbi_image_free(pixels);
    return result;
}

struct t_bitmapLayout {
    size_t size = 0;
    size_t bitCount = 0;
    size_t colourAt = 0;
    size_t colourStride = 0;
    // 0 when the entry has no AND mask.
    size_t maskAt = 0;
    size_t maskStride = 0;
};

// Where the colour rows and the mask lie; false for a header this reader does not take or
// rows that run past the entry.
bool bitmapLayout(t_bytes image, int size, t_bitmapLayout& layout) {
    if (image.size() < c_bitmapHeaderSize) return false;
    const size_t headerSize = le32(image, 0);
    const int32_t width = static_cast<int32_t>(le32(image, 4));
    const int32_t height = static_cast<int32_t>(le32(image, 8));
    const size_t bitCount = le16(image, 14);
    if (headerSize < c_bitmapHeaderSize || headerSize > image.size()) return false;
    if (width != size || (height != size && height != 2 * size)) return false;
    if ((bitCount != 32 && bitCount != 24) || le32(image, 16) != c_uncompressed) return false;

    layout.size = static_cast<size_t>(size);
    layout.bitCount = bitCount;
    layout.colourAt = headerSize;
    layout.colourStride = rowBytes(layout.size * bitCount);
    const size_t colourEnd = layout.colourAt + layout.colourStride * layout.size;
    if (colourEnd > image.size()) return false;
    // A doubled height announces the AND mask below the colour rows.
    if (height == 2 * size) {
        layout.maskAt = colourEnd;
        layout.maskStride = rowBytes(layout.size);
        if (layout.maskAt + layout.maskStride * layout.size > image.size()) return false;
    }
    return true;
}

// Rows are stored bottom-up in blue, green, red (, alpha) order.
void copyColours(t_bytes image, const t_bitmapLayout& layout, std::vector<uint8_t>& rgba) {
    const size_t pixelBytes = layout.bitCount / 8;
    for (size_t y = 0; y < layout.size; ++y) {
        const size_t row = layout.colourAt + (layout.size - 1 - y) * layout.colourStride;
        for (size_t x = 0; x < layout.size; ++x) {
            const uint8_t* source = &image[row + x * pixelBytes];
            uint8_t* target = &rgba[(y * layout.size + x) * 4];
            target[0] = source[2];
            target[1] = source[1];
            target[2] = source[0];
            target[3] = pixelBytes == 4 ? source[3] : 255;
        }
    }
}

// A set mask bit makes the pixel transparent; without a mask every pixel is opaque.
void applyMask(t_bytes image, const t_bitmapLayout& layout, std::vector<uint8_t>& rgba) {
    for (size_t y = 0; y < layout.size; ++y) {
        const size_t row = layout.maskAt + (layout.size - 1 - y) * layout.maskStride;
        for (size_t x = 0; x < layout.size; ++x) {
            const bool transparent = layout.maskAt != 0 && (image[row + x / 8] >> (7 - x % 8)) & 1;
            rgba[(y * layout.size + x) * 4 + 3] = transparent ? 0 : 255;
        }
    }
}

bool alphaAllZero(const std::vector<uint8_t>& rgba) {
    for (size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] != 0) return false;
    return true;
}

t_icoImage decodeBitmap(t_bytes image, int size) {
    t_bitmapLayout layout;
    if (!bitmapLayout(image, size, layout)) return {};
    t_icoImage result;
    result.width = result.height = size;
    result.rgba.resize(layout.size * layout.size * 4);
    copyColours(image, layout, result.rgba);
    // 24-bit entries, and 32-bit ones written without alpha, take their shape from the mask.
    const bool maskShapes = layout.bitCount == 24 || alphaAllZero(result.rgba);
    if (maskShapes) applyMask(image, layout, result.rgba);
    return result;
}

} // namespace

t_icoImage readIcoImage(std::span<const uint8_t> data, int size) {
    if (size < 1 || size > 256 || data.size() < c_directorySize) return {};
    if (le16(data, 0) != 0 || le16(data, 2) != c_typeIcon) return {};
    const size_t count = le16(data, 4);
    for (size_t index = 0; index < count; ++index) {
        t_entry entry;
        if (!readEntry(data, index, entry)) continue;
        if (entry.width != size || entry.height != size) continue;
        t_icoImage image =
            isPng(entry.image) ? decodePng(entry.image, size) : decodeBitmap(entry.image, size);
        if (!image.empty()) return image;
    }
    return {};
}
