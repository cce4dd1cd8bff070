#pragma once

#include <functional>

// Hooks of a test build into the window's life; empty in the program.
struct t_windowHooks {
    // After start-up, before the first frame.
    std::function<void()> started;
    // After each frame is drawn and swapped; the frame number counts from 1.
    std::function<void(unsigned long long frame)> frameDone;
};

// Runs the window until it is closed: start-up, main loop, shutdown. The process exit code:
// 0 after a close, 1 when the window system or the window cannot be had.
int runWindow(const t_windowHooks& hooks = {});
