#pragma once

// Reads one image out of an .ico container: the directory, then a PNG entry (decoded with
// stb_image) or a device-independent bitmap entry (32-bit with alpha or 24-bit, each with its
// AND mask). Every offset and size is checked against the data, so a damaged file gives an
// empty image and never a read outside it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct t_icoImage {
    int width = 0;
    int height = 0;
    // width x height pixels, rows from the top, four bytes each: red, green, blue, alpha.
    std::vector<uint8_t> rgba;

    bool empty() const { return rgba.empty(); }
};

// The square image of `size` pixels (1 to 256) from the .ico file in `data`; empty when the
// file holds none of that size or none that can be read. The first readable entry of that
// size wins.
t_icoImage readIcoImage(std::span<const uint8_t> data, int size);
