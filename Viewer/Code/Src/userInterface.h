#pragma once

// State of the user interface that the settings window owns and the rest of the program
// shares. It lives in a namespace because `pause` would otherwise be the C library's
// function of that name.

#include <JUX/defines.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace ui {

// While set, the plots draw pausedSize instead of the streams' sizes. GUI thread writes.
extern std::atomic<bool> pause;
// Stream sizes frozen by "Pause Plots": 0 current, 1 to 3 voltages 0 to 2. GUI thread only.
extern std::array<uint64, 4> pausedSize;
// Folder of new recordings; empty while none is chosen. GUI thread only.
extern std::filesystem::path recordingFolder;
// The acquisition thread, started by Connect and joined before the next one and at exit.
extern std::thread dataUpdaterThread;
// Set by startDataUpdater, cleared by the acquisition thread as its very last step, so the
// window can tell that no thread is left to act on a request.
extern std::atomic<bool> dataUpdaterRunning;
// The whole-session export, joined before the next export starts and at exit.
extern std::thread exportThread;
// Result of the last firmware file check, shown by its popup. GUI thread only.
extern std::string firmwareImageError;

// Starts dataUpdaterThread on the port already stored in `serial`, with sessionPending set
// until it has begun its session or ended. The caller has joined any earlier thread.
void startDataUpdater();

} // namespace ui
