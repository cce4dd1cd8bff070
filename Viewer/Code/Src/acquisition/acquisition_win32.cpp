#include "acquisition.h"

#include <windows.h>

namespace acquisition {

// Above the GUI thread, so the device's buffer is emptied in time while the window is busy.
void raiseThreadPriority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

} // namespace acquisition
