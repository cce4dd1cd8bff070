#pragma once

// The window's ties to the platform's window system and scheduler.

struct GLFWwindow;

// The native handle that owns the dialogs: the HWND on Windows, the X11 window id on X11.
void* nativeWindowHandle(GLFWwindow* window);

// A dark title bar where the window system has one; the result is not checked.
void useDarkTitleBar(GLFWwindow* window);

// Above-normal priority for the process, best effort: a refusal leaves the priority as it is.
void raiseProcessPriority();
