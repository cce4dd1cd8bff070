#include "windowPlatform.h"

#include <cstdint>
#include <sys/resource.h>

// The platform header for this one declaration would pull in X11 extension headers.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace {

// Above normal priority: one modest step up the nice scale.
constexpr int c_aboveNormalNice = -5;

} // namespace

void* nativeWindowHandle(GLFWwindow* window) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(glfwGetX11Window(window)));
}

// X11 has no such window attribute.
void useDarkTitleBar(GLFWwindow*) {}

// Raising the priority needs privileges an ordinary user lacks (EACCES or EPERM); the program
// runs the same without it, so every error is ignored. On Linux this changes the calling
// thread only, which is the GUI thread.
void raiseProcessPriority() {
    (void)setpriority(PRIO_PROCESS, 0, c_aboveNormalNice);
}
