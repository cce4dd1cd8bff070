#pragma once
// A device's firmware never pauses in the middle of a reply; on a busy machine the emulator's
// threads need the scheduling that comes closest, or the host's read time-out runs out.

#include "emulator.h"

namespace emulator {

// Gives the calling thread real-time scheduling (first in, first out, at a modest priority)
// where the system allows it, else the lowest nice value allowed. When neither is granted it
// says so on standard error, once per process.
e_scheduling takeDeviceScheduling();

} // namespace emulator
