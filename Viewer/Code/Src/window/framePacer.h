#pragma once

// Paces the main loop where the buffer swap does not wait for the display (no vertical sync:
// software renderers, remote desktops, some virtual machines), which would otherwise draw as
// fast as the processor allows.

#include <chrono>
#include <functional>

class FramePacer {
public:
    using t_clock = std::chrono::steady_clock;
    using t_now = std::function<t_clock::time_point()>;
    using t_sleep = std::function<void(t_clock::duration)>;

    // The clock and the sleep are the system's unless a test gives its own.
    FramePacer();
    FramePacer(t_now now, t_sleep sleep);

    // Called right after each swap with the display's refresh rate in Hz (0 or less when
    // unknown: 60). When the frame since the last call was shorter than the refresh period by
    // more than a tenth of it, the swap did not wait for the display: waits out the rest.
    // Frames paced by the display itself come within that tenth and pass unhindered.
    void afterSwap(int refreshRate);

    // The wait for a frame of `frameTime` on a display of `refreshRate` Hz.
    static t_clock::duration restOfPeriod(t_clock::duration frameTime, int refreshRate);

private:
    t_now m_now;
    t_sleep m_sleep;
    t_clock::time_point m_frameStart;
};
