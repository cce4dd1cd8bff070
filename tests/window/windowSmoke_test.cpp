// The real window under Xvfb: it shows, draws, plots a connected device's samples, fits its
// plots into a smaller window, and ends cleanly when asked to close the way a window manager
// asks.

#include "common/eventually.h"
#include "windowFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace windowTest;

// Starts a program through the fixture, waits for its window and judges it from outside, by
// counting pixels of known colours in screenshots and by reading the layout file the probe program
// keeps writing. Checks are polled, since drawing, samples and a resize take effect at their own
// pace; the last reading stays in locals that the later checks use. The names listed here are the
// keys of the layout's window map and the titles looked for, so they must match the program's own.
// Every test ends by closing the program and expecting a clean exit.
const char* const c_plotWindows[] = {"Current", "Voltage 0", "Voltage 1", "Voltage 2"};
// The plots' line colour, and the grey the window is cleared to (0.1 of 255).
constexpr t_colour c_lineColour{53, 176, 132};
// 0.1 of 255 is 25.5, which rounds up to 26.
constexpr t_colour c_clearColour{26, 26, 26};
constexpr size_t c_minLinePixels = 20;
// The plots' background.
constexpr t_colour c_plotBackground{9, 9, 9};

// Hang guards only: generous bounds on waits that normally end within seconds.
constexpr auto c_appearTimeout = testutil::c_hang;
constexpr auto c_plotTimeout = testutil::c_hang;

// One missing name makes this false, so a poll goes on until the layout names all four windows.
bool hasPlotWindows(const t_layout& layout) {
    for (const char* name : c_plotWindows)
        if (!layout.windows.contains(name)) return false;
    return true;
}

// Edges may coincide: at x 0 a width of 1280 fits a screen 1280 wide, 1281 does not.
bool inside(const t_rect& inner, const t_rect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// Strict comparisons let neighbours share an edge: a window at 0 that is 640 wide does not overlap
// one at 640.
bool overlap(const t_rect& a, const t_rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// The name check has to come first, because at() throws for a window that the layout lacks.
bool plotsInside(const t_layout& layout, const t_rect& screen) {
    return hasPlotWindows(layout) &&
           std::all_of(std::begin(c_plotWindows), std::end(c_plotWindows),
                       [&](const char* name) { return inside(layout.windows.at(name), screen); });
}

// Without a window manager the program's window keeps the size it is given.
bool resizeWindow(const std::vector<std::string>& environment, int width, int height) {
    t_launch launch;
    // The search result feeds windowsize, which therefore needs no window id. The pattern is
    // anchored at both ends, so only a window with exactly this title is resized.
    launch.argv = {findOnPath("xdotool").string(), "search",     "--name",
                   "^ZAV Viewer 2\\.0$",           "windowsize", std::to_string(width),
                   std::to_string(height)};
    launch.environment = environment;
    return runProgram(launch, testutil::c_hang).exitCode == 0;
}

using WindowUnderXvfb = WindowUnderXvfbTest;

TEST_F(WindowUnderXvfb, ShowsItsWindowDrawsAndEndsCleanlyOnACloseRequest) {
    std::unique_ptr<ChildProcess> program = start({install(KIVO_EXE).string()});
    ASSERT_TRUE(waitForWindow(*program)) << noWindow(*program);

    // The clear colour fills what no window covers, so frames are being drawn.
    const t_rect screen{0, 0, 1920, 1080};
    // Lives outside the lambda so that the failure message can give the count of the last
    // screenshot.
    size_t clearPixels = 0;
    EXPECT_TRUE(waitFor(c_appearTimeout,
                        [&] {
                            clearPixels =
                                countColour(screenshot("window.png"), screen, c_clearColour, 1);
                            // About half a percent of the screen's 2,073,600 pixels.
                            return clearPixels >= 10000;
                        }))
        << clearPixels << " pixels of the clear colour";
    keep("window.png");

    closeAndExpectCleanExit(*program);
    // Dear ImGui by default writes this file to the working folder, so both checks together show
    // that the program redirects it. They come after the exit, when the settings have been saved.
    EXPECT_TRUE(fs::exists(appFolder() / "imgui.ini")) << "no imgui.ini beside the executable";
    EXPECT_FALSE(fs::exists(workFolder() / "imgui.ini")) << "imgui.ini in the working folder";
}

TEST_F(WindowUnderXvfb, PlotsAConnectedDevicesSamplesInAllFourWindows) {
    const std::string emulatorLink = (portFolder() / "COM200").string();
    // Declared before the program and so destroyed after it: the device outlives its user even
    // when an assertion ends the test early. The link's name is the port name given to --connect
    // below.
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
    // The result is not checked here, because the loop below repeats the comparison for each
    // window and so names the one that has no line.
    waitFor(c_plotTimeout, [&] {
        const t_image shot = screenshot("plots.png");
        for (const char* name : c_plotWindows)
            linePixels[name] = countColour(shot, layout.windows[name], c_lineColour, 2);
        // All four counts were just filled from the same screenshot; on an empty map all_of would
        // be true.
        return std::all_of(linePixels.begin(), linePixels.end(),
                           [](const auto& entry) { return entry.second >= c_minLinePixels; });
    });
    keep("plots.png");
    for (const char* name : c_plotWindows) {
        std::printf("line pixels in \"%s\": %zu\n", name, linePixels[name]);
        EXPECT_GE(linePixels[name], c_minLinePixels) << "line pixels in the window " << name;
    }
    // Counted before the close request, while the device is still connected.
    EXPECT_EQ(sessionFolders(), 1u) << "no session while connected";

    closeAndExpectCleanExit(*program);
}

TEST_F(WindowUnderXvfb, AWindowShrunkToHdShowsAllFourPlotsWhole) {
    const fs::path layoutFile = m_temp.path() / "layout.txt";
    std::unique_ptr<ChildProcess> program =
        start({install(KIVO_PROBE).string(), "--layout", layoutFile.string()});
    ASSERT_TRUE(waitForWindow(*program)) << noWindow(*program);
    const t_rect fullHd{0, 0, 1920, 1080};
    t_layout layout;
    // Makes sure the plots are laid out at the full size before the window is shrunk.
    ASSERT_TRUE(waitFor(c_appearTimeout, [&] {
        layout = readLayout(layoutFile);
        return plotsInside(layout, fullHd);
    })) << "the plot windows did not show at 1920 x 1080";

    ASSERT_TRUE(resizeWindow(environment(), 1280, 720));
    const t_rect hd{0, 0, 1280, 720};
    EXPECT_TRUE(waitFor(c_appearTimeout, [&] {
        layout = readLayout(layoutFile);
        return plotsInside(layout, hd);
    })) << "a plot window lies outside 1280 x 720";
    // Taken after the wait for the new layout, since the rectangles read from it select the pixels
    // counted below.
    const t_image shot = screenshot("hd.png");
    keep("hd.png");
    for (const char* name : c_plotWindows) {
        SCOPED_TRACE(name);
        // The wait above may fail without ending the test, and operator[] would then quietly add
        // an empty rectangle for a missing name.
        ASSERT_TRUE(layout.windows.contains(name));
        for (const char* other : c_plotWindows) {
            // Comparing pointers is enough, as both loops walk the same array.
            if (other == name) continue;
            EXPECT_FALSE(overlap(layout.windows[name], layout.windows[other])) << "over " << other;
        }
        EXPECT_NE(findText(layout, name, name), nullptr) << "no whole title";
        // The plot's area is on screen: its background, crossed only by a few grid lines.
        const std::optional<t_rect> area = plotArea(layout, name);
        ASSERT_TRUE(area);
        EXPECT_TRUE(inside(*area, hd));
        const size_t background = countColour(shot, *area, c_plotBackground, 3);
        // At least 80 percent: an area of 600 x 250 needs 120,000 of its 150,000 pixels. The cast
        // makes the product a size_t, and multiplying before dividing matters, since 8 / 10 alone
        // is 0 in integers.
        EXPECT_GE(background, size_t(area->width) * area->height * 8 / 10)
            << "of " << area->width << " x " << area->height << " pixels";
    }

    closeAndExpectCleanExit(*program);
}

} // namespace
