/*
 * Checks a firmware image before it is sent and computes its CRC-32. prepareFirmwareImage first
 * cuts off a leading updater, then tests size, vector table and descriptor in that order, and
 * returns the text of the first failure or an empty string. The cut changes the caller's vector
 * even when a later test fails, so a checksum of the image has to be taken afterwards.
 */
#include "firmwareImage.h"

namespace {

constexpr uint32 c_crcPolynomial = 0xEDB88320;
// The updater's own reset handler points into its area, below the application.
constexpr uint32 c_bootloaderEnd = c_applicationAddress - 1;
constexpr uint32 c_vectorTableSize = 8;
constexpr uint32 c_descriptorFirstOffset = 8;
constexpr uint32 c_descriptorLastOffset = 2044;
constexpr uint32 c_descriptorSize = 8;
constexpr uint32 c_descriptorImageMin = 16;

uint32 wordAt(const std::vector<uint8>& image, uint32 offset) {
    // Lowest byte first: the bytes 01 08 00 08 give 0x08000801. The caller must make sure that
    // four bytes exist from offset on.
    return uint32(image[offset]) | (uint32(image[offset + 1]) << 8) |
           (uint32(image[offset + 2]) << 16) | (uint32(image[offset + 3]) << 24);
}

bool stackPointerValid(uint32 stackPointer) {
    return (stackPointer > 0x20000000 && stackPointer <= 0x20020000) ||
           (stackPointer > 0x10000000 && stackPointer <= 0x10008000);
}

void dropBootloaderCopy(std::vector<uint8>& image) {
    // More than 8 bytes must remain after the cut, because the vector table is read again from the
    // new start.
    if (wordAt(image, 4) <= c_bootloaderEnd && image.size() > c_bootloaderSize + 8)
        image.erase(image.begin(), image.begin() + c_bootloaderSize);
}

// The first tag within the first 2048 bytes decides.
std::string checkDescriptor(const std::vector<uint8>& image) {
    // Rounded down to whole words: a size of 19 counts as 16, which leaves room for one
    // descriptor, at offset 8.
    const uint32 wholeWords = static_cast<uint32>(image.size()) & ~3u;
    for (uint32 offset = c_descriptorFirstOffset;
         offset <= c_descriptorLastOffset && offset + c_descriptorSize <= wholeWords; offset += 4) {
        if (wordAt(image, offset) != c_descriptorMagic) continue;
        if (wordAt(image, offset + 4) == c_deviceID_L451) return {};
        return "The firmware is made for another microcontroller.";
    }
    return "The firmware has no image descriptor of the firmware updater.";
}

} // namespace

uint32 crc32(const std::vector<uint8>& data) {
    uint32 crc = 0xFFFFFFFF;
    for (const uint8 byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ c_crcPolynomial : crc >> 1;
    }
    return ~crc;
}

std::string prepareFirmwareImage(std::vector<uint8>& image) {
    if (image.size() < c_vectorTableSize) return "The file is too small for a firmware image.";
    dropBootloaderCopy(image);
    const uint64 size = image.size();
    if (size > c_applicationSizeMax) return c_imageTooLargeText;

    const uint32 stackPointer = wordAt(image, 0);
    const uint32 resetHandler = wordAt(image, 4);
    // On Cortex-M, bit 0 of the reset vector marks Thumb code, so an even address cannot be a
    // valid entry.
    if (!stackPointerValid(stackPointer) || (resetHandler & 1) == 0)
        return "The file contains no firmware (no vector table).";
    if (resetHandler < c_applicationAddress || resetHandler >= c_applicationAddress + size)
        return "The firmware is not linked for the firmware updater (application at 0x08000800).";
    if (size < c_descriptorImageMin)
        return "The firmware has no image descriptor of the firmware updater.";
    return checkDescriptor(image);
}
