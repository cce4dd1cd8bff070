#pragma once

// The window's icons: the embedded icon at each size, the file "resources/Icon.ico" beside
// the executable for a size the embedded one does not give.

#include "icoFile.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

struct GLFWwindow;

// Pixel sizes of the small and the big icon.
inline constexpr int c_windowIconSizes[] = {16, 32};

// One image for each size of c_windowIconSizes that either source gives, in that order: from
// `embedded` when it has the size, else from `iconFile`. A size neither gives is left out.
std::vector<t_icoImage> windowIconImages(std::span<const uint8_t> embedded,
                                         const std::filesystem::path& iconFile);

// Sets the icons of `window` from the embedded icon and "resources/Icon.ico" in
// `executablePath`; nothing when neither gives one.
void setWindowIcon(GLFWwindow* window, const std::filesystem::path& executablePath);
