#pragma once
// A device's firmware never pauses in the middle of a reply; on a busy machine the emulator's
// threads need the scheduling that comes closest, or the host's read time-out runs out.

#include "emulator.h"

#include <atomic>
#include <chrono>

namespace emulator {

// A thread starts within this on a busy machine; beyond it, something is wrong with it.
inline constexpr std::chrono::milliseconds c_schedulingAskedWithin{5000};

// Gives the calling thread real-time scheduling (first in, first out, at a modest priority)
// where the system allows it, else the lowest nice value allowed. When neither is granted it
// says so on standard error, once per process.
e_scheduling takeDeviceScheduling();

// What a thread was granted once it has stored it in `asked` (-1 until then). A thread that has
// not asked within `wait` still runs as it started: NORMAL.
e_scheduling grantedScheduling(const std::atomic<int>& asked,
                               std::chrono::milliseconds wait = c_schedulingAskedWithin);

} // namespace emulator
