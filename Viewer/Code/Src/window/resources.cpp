#include "resources.h"

// The files are pulled in by the assembler, so the build needs no generator and the bytes
// land in read-only data exactly as they are on disk.
#define KIVO_EMBED(symbol, file)                                                                   \
    asm(".section .rodata\n"                                                                       \
        ".balign 16\n"                                                                             \
        ".global " #symbol "_begin\n" #symbol "_begin:\n"                                          \
        ".incbin \"" file "\"\n"                                                                   \
        ".global " #symbol "_end\n" #symbol "_end:\n"                                              \
        ".byte 0\n"                                                                                \
        ".previous\n")

KIVO_EMBED(kivo_font, KIVO_FONT_FILE);
KIVO_EMBED(kivo_icon, KIVO_ICON_FILE);

extern "C" const unsigned char kivo_font_begin[];
extern "C" const unsigned char kivo_font_end[];
extern "C" const unsigned char kivo_icon_begin[];
extern "C" const unsigned char kivo_icon_end[];

namespace resources {

t_data font() {
    return {kivo_font_begin, static_cast<size_t>(kivo_font_end - kivo_font_begin)};
}

t_data icon() {
    return {kivo_icon_begin, static_cast<size_t>(kivo_icon_end - kivo_icon_begin)};
}

} // namespace resources
