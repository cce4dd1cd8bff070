/*
 * Implements the platform hooks through GLFW's native access, DWM and the Win32 process API.
 */
#include "windowPlatform.h"

#include <windows.h>

#include <dwmapi.h>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE, newer than the headers at hand.
constexpr DWORD c_useImmersiveDarkMode = 20;

} // namespace

void* nativeWindowHandle(GLFWwindow* window) {
    return glfwGetWin32Window(window);
}

void useDarkTitleBar(GLFWwindow* window) {
    // DWM reads the value through a pointer with its size, so this must be a four-byte BOOL, not a
    // bool.
    const BOOL dark = TRUE;
    (void)DwmSetWindowAttribute(glfwGetWin32Window(window), c_useImmersiveDarkMode, &dark,
                                sizeof dark);
}

void raiseProcessPriority() {
    (void)SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS);
}
