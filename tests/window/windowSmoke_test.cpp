// The real window under Xvfb: it shows, draws, plots a connected device's samples and ends
// cleanly when asked to close the way a window manager asks.

#include "childProcess.h"
#include "common/tempFolder.h"
#include "screenshot.h"
#include "xvfbDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const c_title = "ZAV Viewer 2.0";
const char* const c_plotWindows[] = {"Current", "Voltage 0", "Voltage 1", "Voltage 2"};
// The plots' line colour, and the grey the window is cleared to (0.1 of 255).
constexpr t_colour c_lineColour{53, 176, 132};
constexpr t_colour c_clearColour{26, 26, 26};
constexpr size_t c_minLinePixels = 20;

// Hang guards only: generous bounds on waits that normally end within seconds.
constexpr auto c_appearTimeout = 30s;
constexpr auto c_plotTimeout = 60s;
constexpr auto c_exitTimeout = 30s;
constexpr auto c_pollInterval = 200ms;

using t_layout = std::map<std::string, t_rect>;

// The probe's layout dump: name, x, y, width, height per line, tab-separated.
t_layout readLayout(const fs::path& file) {
    t_layout layout;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name;
        float x = 0, y = 0, width = 0, height = 0;
        if (std::getline(fields, name, '\t') && fields >> x >> y >> width >> height)
            layout[name] = {int(x), int(y), int(width), int(height)};
    }
    return layout;
}

bool hasPlotWindows(const t_layout& layout) {
    for (const char* name : c_plotWindows)
        if (!layout.contains(name)) return false;
    return true;
}

// Polls `done` until it holds or `timeout` passes; true when it held.
template <typename F> bool waitFor(std::chrono::seconds timeout, F done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(c_pollInterval);
    }
    return true;
}

class WindowUnderXvfb : public testing::Test {
protected:
    void SetUp() override {
        if (!XvfbDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_FALSE(m_temp.path().empty());
        m_display = std::make_unique<XvfbDisplay>(1920, 1080);
        ASSERT_FALSE(m_display->name().empty()) << "Xvfb did not start";
        for (const fs::path& folder : {appFolder(), workFolder(), dataHome(), portFolder()})
            fs::create_directories(folder);
    }

    fs::path appFolder() const { return m_temp.path() / "app"; }
    // The working folder differs from the executable's, so files that land beside the
    // executable show that they were put there on purpose.
    fs::path workFolder() const { return m_temp.path() / "work"; }
    fs::path dataHome() const { return m_temp.path() / "data"; }
    fs::path portFolder() const { return m_temp.path() / "ports"; }
    fs::path sessionsRoot() const { return dataHome() / "KIVO" / "Sessions"; }

    // A copy of `program` with its resources in a folder of its own, so imgui.ini lands there.
    fs::path install(const fs::path& program) {
        const fs::path copy = appFolder() / program.filename();
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
        fs::copy(KIVO_RESOURCES, appFolder() / "resources",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        return copy;
    }

    std::vector<std::string> environment() const {
        return {"DISPLAY=" + m_display->name(), "XDG_DATA_HOME=" + dataHome().string(),
                "KIVO_PORT_DIR=" + portFolder().string(),
                "XDG_CONFIG_HOME=" + (m_temp.path() / "config").string()};
    }

    std::unique_ptr<ChildProcess> start(std::vector<std::string> argv) {
        t_launch launch;
        launch.argv = std::move(argv);
        launch.environment = environment();
        launch.folder = workFolder();
        return std::make_unique<ChildProcess>(launch);
    }

    // False when the program ends or no window comes.
    bool waitForWindow(ChildProcess& program) {
        return waitFor(c_appearTimeout,
                       [&] { return program.wait(0ms).has_value() || windowShown(); }) &&
               !program.wait(0ms).has_value();
    }

    static std::string noWindow(ChildProcess& program) {
        const std::optional<int> exitCode = program.wait(0ms);
        return std::string("no window titled ") + c_title +
               (exitCode ? "; the program ended with " + std::to_string(*exitCode) : "");
    }

    bool windowShown() {
        t_launch launch;
        launch.argv = {findOnPath("xdotool").string(), "search", "--name", "^ZAV Viewer 2\\.0$"};
        launch.environment = environment();
        const t_runResult run = runProgram(launch, 30s);
        return run.exitCode == 0 && !run.output.empty();
    }

    int requestClose() {
        t_launch launch;
        launch.argv = {KIVO_CLOSE_WINDOW, m_display->name(), c_title};
        return runProgram(launch, 30s).exitCode.value_or(-1);
    }

    size_t sessionFolders() const {
        std::error_code error;
        size_t count = 0;
        for (fs::directory_iterator it(sessionsRoot(), error), end; !error && it != end;
             it.increment(error))
            count += it->is_directory();
        return count;
    }

    // A screenshot of the whole display, `name` in the temporary folder.
    t_image screenshot(const std::string& name) {
        const fs::path png = m_temp.path() / name;
        return takeScreenshot(m_display->name(), png) ? loadPng(png) : t_image{};
    }

    // Keeps a screenshot beside the build for a person to look at.
    void keep(const std::string& name) {
        const fs::path folder = KIVO_ARTIFACT_DIR;
        std::error_code error;
        fs::create_directories(folder, error);
        fs::copy_file(m_temp.path() / name, folder / name, fs::copy_options::overwrite_existing,
                      error);
        std::printf("screenshot: %s%s\n", (folder / name).c_str(), error ? " (not kept)" : "");
    }

    // Closes the window as a window manager would and expects a clean end.
    void closeAndExpectCleanExit(ChildProcess& program) {
        ASSERT_EQ(requestClose(), 0) << "no window titled " << c_title;
        EXPECT_EQ(program.wait(c_exitTimeout), 0);
        EXPECT_EQ(sessionFolders(), 0u) << "a session folder is left under " << sessionsRoot();
    }

    TempFolder m_temp;
    std::unique_ptr<XvfbDisplay> m_display;
};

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
            linePixels[name] = countColour(shot, layout[name], c_lineColour, 2);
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
