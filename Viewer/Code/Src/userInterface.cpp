#include "userInterface.h"

#include "acquisition.h"
#include "session.h"

namespace ui {

std::atomic<bool> pause{false};
std::array<uint64, 4> pausedSize{};
std::filesystem::path recordingFolder;
std::thread dataUpdaterThread;
std::atomic<bool> dataUpdaterRunning{false};
std::thread exportThread;
std::string firmwareImageError;

void startDataUpdater() {
    dataUpdaterRunning = true;
    sessionPending = true;
    dataUpdaterThread = std::thread([] {
        dataUpdater();
        // A thread that ended before it began a session leaves the old one in place.
        sessionPending = false;
        dataUpdaterRunning = false;
    });
}

} // namespace ui
