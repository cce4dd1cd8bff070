#include "userInterface.h"

#include "acquisition.h"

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
    dataUpdaterThread = std::thread([] {
        dataUpdater();
        dataUpdaterRunning = false;
    });
}

} // namespace ui
