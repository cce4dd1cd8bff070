#pragma once

// Baud rates outside the B* constants, through the kernel's termios2. Kept apart because
// <asm/termbits.h> cannot share a unit with glibc's <termios.h>.

#include <JUX/defines.h>

namespace JUX::serialTermios2 {

// Puts baudRate as an arbitrary rate (BOTHER) into the port's current settings, in and out.
bool set_baudRate(int fd, uint32 baudRate);

// The output rate the driver reports, as a number, whatever way it was set.
bool get_baudRate(int fd, uint32& baudRate);

} // namespace JUX::serialTermios2
