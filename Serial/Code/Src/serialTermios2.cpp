/*
 * Reads the port's termios2 settings and writes them back with just the speed changed, so framing
 * set earlier survives.
 */
#if defined(__linux__)

#include "serialTermios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace JUX::serialTermios2 {

bool set_baudRate(int fd, uint32 baudRate) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return false;
    // Old speed codes are cleared first; their leftover bits would mix with BOTHER into another
    // code.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baudRate;
    settings.c_ospeed = baudRate;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

bool get_baudRate(int fd, uint32& baudRate) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return false;
    baudRate = settings.c_ospeed;
    return true;
}

} // namespace JUX::serialTermios2

#endif
