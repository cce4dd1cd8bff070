#include "guiLoop.h"

#include "deviceInfoWindow.h"
#include "deviceState.h"
#include "loadDisplay.h"
#include "plot.h"
#include "plotWindows.h"
#include "settingsWindow.h"
#include "topRow.h"

#include <mutex>

t_topRow topRow() {
    t_topRowNeeds needs;
    needs.settings = settingsWindowNeeds();
    needs.deviceInfo = deviceInfoWindowNeeds();
    needs.loadDisplay = loadDisplayNeeds();
    needs.windowPadding = ImGui::GetStyle().WindowPadding.x;
    return layoutTopRow(ImGui::GetIO().DisplaySize, needs);
}

void guiLoop() {
    ImPlot::PushColormap("CustomGreen");
    topRowLayout = topRow();

    // Takes dataUpdaterMutex itself and lets go of it around dialogs and joins.
    window_settings();
    if (topRowLayout.performanceShown) window_performance();

    // The device strings and the streams' state stay still while these windows read them.
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    window_deviceInfo();
    if (!topRowLayout.performanceShown) window_fpsOverlay();
    window_plotCurrent();
    window_plotVoltage0();
    window_plotVoltage1();
    window_plotVoltage2();
    ImPlot::PopColormap(1);
}
