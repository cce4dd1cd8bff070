#pragma once

// Data compiled into the executable: the program's font ("KIVO_FONT") and its icon ("AAA",
// an .ico container).

#include <cstddef>

namespace resources {

struct t_data {
    const unsigned char* data = nullptr;
    size_t size = 0;
};

// The TrueType font the windows draw with; empty when the build embedded none.
t_data font();
// The icon file with its sizes; empty when the build embedded none, and on Windows, where the
// icon is the icon resource "AAA" that the window loads at each size.
t_data icon();

} // namespace resources
