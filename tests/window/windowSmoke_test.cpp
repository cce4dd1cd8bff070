// The real window under Xvfb: it shows, draws, plots a connected device's samples and ends
// cleanly when asked to close the way a window manager asks.

#include "common/eventually.h"
#include "windowFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace windowTest;

const char* const c_plotWindows[] = {"Current", "Voltage 0", "Voltage 1", "Voltage 2"};
// The plots' line colour, and the grey the window is cleared to (0.1 of 255).
constexpr t_colour c_lineColour{53, 176, 132};
constexpr t_colour c_clearColour{26, 26, 26};
constexpr size_t c_minLinePixels = 20;

// Hang guards only: generous bounds on waits that normally end within seconds.
constexpr auto c_appearTimeout = testutil::c_hang;
constexpr auto c_plotTimeout = testutil::c_hang;

bool hasPlotWindows(const t_layout& layout) {
    for (const char* name : c_plotWindows)
        if (!layout.windows.contains(name)) return false;
    return true;
}

using WindowUnderXvfb = WindowUnderXvfbTest;

TEST_F(WindowUnderXvfb, ShowsItsWindowDrawsAndEndsCleanlyOnACloseRequest) {
    std::unique_ptr<ChildProcess> program = start({install(KIVO_EXE).string()});
    ASSERT_TRUE(waitForWindow(*program)) << noWindow(*program);

    // The clear colour fills what no window covers, so frames are being drawn.
    const t_rect screen{0, 0, 1920, 1080};
    size_t clearPixels = 0;
    EXPECT_TRUE(waitFor(c_appearTimeout,
                        [&] {
                            clearPixels =
                                countColour(screenshot("window.png"), screen, c_clearColour, 1);
                            return clearPixels >= 10000;
                        }))
        << clearPixels << " pixels of the clear colour";
    keep("window.png");

    closeAndExpectCleanExit(*program);
    EXPECT_TRUE(fs::exists(appFolder() / "imgui.ini")) << "no imgui.ini beside the executable";
    EXPECT_FALSE(fs::exists(workFolder() / "imgui.ini")) << "imgui.ini in the working folder";
}

TEST_F(WindowUnderXvfb, PlotsAConnectedDevicesSamplesInAllFourWindows) {
    const std::string emulatorLink = (portFolder() / "COM200").string();
    std::unique_ptr<ChildProcess> emulator = start({ZAV_EMULATOR, "--link", emulatorLink});
    ASSERT_TRUE(waitFor(c_appearTimeout, [&] { return fs::exists(emulatorLink); }))
        << "the emulator made no port";

    const fs::path layoutFile = m_temp.path() / "layout.txt";
    std::unique_ptr<ChildProcess> program = start(
        {install(KIVO_PROBE).string(), "--connect", "COM200", "--layout", layoutFile.string()});
    ASSERT_TRUE(waitForWindow(*program)) << noWindow(*program);
    t_layout layout;
    ASSERT_TRUE(waitFor(c_appearTimeout, [&] {
        layout = readLayout(layoutFile);
        return hasPlotWindows(layout);
    })) << "the layout dump lacks a plot window";

    // Samples arrive a few seconds after the device is identified.
    std::map<std::string, size_t> linePixels;
    waitFor(c_plotTimeout, [&] {
        const t_image shot = screenshot("plots.png");
        for (const char* name : c_plotWindows)
            linePixels[name] = countColour(shot, layout.windows[name], c_lineColour, 2);
        return std::all_of(linePixels.begin(), linePixels.end(),
                           [](const auto& entry) { return entry.second >= c_minLinePixels; });
    });
    keep("plots.png");
    for (const char* name : c_plotWindows) {
        std::printf("line pixels in \"%s\": %zu\n", name, linePixels[name]);
        EXPECT_GE(linePixels[name], c_minLinePixels) << "line pixels in the window " << name;
    }
    EXPECT_EQ(sessionFolders(), 1u) << "no session while connected";

    closeAndExpectCleanExit(*program);
}

} // namespace
