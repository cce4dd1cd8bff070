// The program built without its window: started without arguments it ends as a window that
// cannot be had does.
#include "mainWindow.h"

int runWindow(const t_windowHooks&) {
    return 1;
}
