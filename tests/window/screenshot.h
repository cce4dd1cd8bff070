#pragma once

// Screenshots of a whole X display (xwd, converted with ImageMagick), pixel counts in them and
// the text tesseract reads in them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct t_image {
    int width = 0;
    int height = 0;
    // Rows from the top, red, green, blue, alpha.
    std::vector<uint8_t> rgba;
};

struct t_rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct t_colour {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// Writes the root window of `display` to `png`; false (with the reason on standard error)
// when a tool fails.
bool takeScreenshot(const std::string& display, const std::filesystem::path& png);

// The PNG file's pixels; empty when it cannot be read.
t_image loadPng(const std::filesystem::path& png);

// Pixels inside `rect` (clipped to the image) whose channels each lie within `tolerance` of
// `colour`.
size_t countColour(const t_image& image, const t_rect& rect, t_colour colour, int tolerance);

// The lines of text (without blank ones) that tesseract reads in `rect` of the PNG file, cut
// out, scaled 4x and negated so the light text on dark reads as print; nothing when tesseract
// is not installed or a tool fails.
std::optional<std::vector<std::string>> readText(const std::filesystem::path& png,
                                                 const t_rect& rect);
