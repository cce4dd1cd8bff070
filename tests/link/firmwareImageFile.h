#pragma once

// A small application image that passes every check of prepareFirmwareImage.

#include <JUX/defines.h>

#include <vector>

namespace linktest {

inline std::vector<uint8> validImage(std::size_t size) {
    std::vector<uint8> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8>(i * 7 + 3);
    const auto putWord = [&image](std::size_t offset, uint32 word) {
        for (int i = 0; i < 4; ++i)
            image[offset + i] = static_cast<uint8>(word >> (8 * i));
    };
    putWord(0, 0x20010000); // stack pointer
    putWord(4, 0x08000801); // reset handler, Thumb
    image[8] = 'T';
    image[9] = 'E';
    image[10] = 'L';
    image[11] = 'M';
    putWord(12, 0x462);
    return image;
}

} // namespace linktest
