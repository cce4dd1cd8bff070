#include "acquisition.h"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace acquisition {

// Normal threads on Linux share one scheduling class, but each has a nice value of its own
// (its thread id given to setpriority). Take the lowest one the resource limits allow.
void raiseThreadPriority() {
    const id_t thread = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0) return;
    for (int nice = -20; nice < current; ++nice) {
        if (setpriority(PRIO_PROCESS, thread, nice) == 0) return;
    }
}

} // namespace acquisition
