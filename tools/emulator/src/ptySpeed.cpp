// Kept apart: the kernel's termbits header clashes with the C library's termios header.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <JUX/defines.h>

namespace emulator {

uint32 portSpeed(int master) {
    struct termios2 settings {};
    if (master < 0 || ioctl(master, TCGETS2, &settings) != 0) return 0;
    return settings.c_ospeed;
}

} // namespace emulator
