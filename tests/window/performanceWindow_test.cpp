// The "Performance" window of the real program under Xvfb at 2560 x 1440: it sits in the top
// row, its six graphs fill in as the monitor measures, and the program still ends cleanly with
// the monitor running. The screenshot is kept in the build's test-artifacts folder.

#include "childProcess.h"
#include "common/eventually.h"
#include "common/tempFolder.h"
#include "screenshot.h"
#include "xvfbDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using steadyClock = std::chrono::steady_clock;

const char* const c_title = "ZAV Viewer 2.0";
const char* const c_titlePattern = "^ZAV Viewer 2\\.0$";
constexpr int c_width = 2560;
constexpr int c_height = 1440;
// The graphs' shading: 30 % of the green of the plot lines over the graphs' near-black.
constexpr t_colour c_shadeColour{22, 59, 46};
// The graph column at the window's right edge: 80 px, the cell and window padding.
constexpr int c_graphColumn = 100;
// About ten seconds of measurements.
constexpr size_t c_growth = 300;
// Hang guard only: the window and the monitor's values normally come within seconds.
constexpr auto c_timeout = testutil::c_hang;

// The "Performance" line of the probe's layout dump (name, x, y, width, height).
std::optional<t_rect> performanceRect(const fs::path& layout) {
    std::ifstream in(layout);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name;
        float x = 0, y = 0, width = 0, height = 0;
        if (std::getline(fields, name, '\t') && name == "Performance" &&
            fields >> x >> y >> width >> height)
            return t_rect{int(x), int(y), int(width), int(height)};
    }
    return std::nullopt;
}

// Shaded pixels of the graphs in the window `rect` on a fresh screenshot, kept as `png`.
size_t shadedPixels(const std::string& display, const fs::path& png, const t_rect& rect) {
    if (!takeScreenshot(display, png)) return 0;
    const t_rect graphs{rect.x + rect.width - c_graphColumn, rect.y, c_graphColumn, rect.height};
    return countColour(loadPng(png), graphs, c_shadeColour, 3);
}

// The probe, copied with its resources into a folder of its own so its imgui.ini lands there,
// dumping its layout to `layout`.
std::unique_ptr<ChildProcess> startProbe(const fs::path& folder, const std::string& display,
                                         const fs::path& layout) {
    const fs::path app = folder / "app";
    fs::create_directories(app);
    fs::copy_file(KIVO_PROBE, app / "KIVO_probe");
    fs::copy(KIVO_RESOURCES, app / "resources", fs::copy_options::recursive);
    t_launch launch;
    launch.argv = {(app / "KIVO_probe").string(), "--layout", layout.string()};
    launch.environment = {"DISPLAY=" + display, "XDG_DATA_HOME=" + (folder / "data").string(),
                          "XDG_CONFIG_HOME=" + (folder / "config").string(),
                          "KIVO_PORT_DIR=" + (folder / "ports").string()};
    launch.folder = folder;
    return std::make_unique<ChildProcess>(launch);
}

// Without a window manager nothing maximizes the window; this sizes it to the screen as one
// would, as soon as it exists, so the first frame already has the screen's size.
void sizeToScreenOnceItExists(const std::string& display, steadyClock::time_point deadline) {
    t_launch resize;
    resize.argv = {findOnPath("xdotool").string(),
                   "search",
                   "--name",
                   c_titlePattern,
                   "windowsize",
                   std::to_string(c_width),
                   std::to_string(c_height)};
    resize.environment = {"DISPLAY=" + display};
    while (runProgram(resize, c_timeout).exitCode != 0 && steadyClock::now() < deadline)
        std::this_thread::sleep_for(5ms);
}

void keepAsArtefact(const fs::path& png) {
    std::error_code error;
    fs::create_directories(KIVO_ARTIFACT_DIR, error);
    fs::copy_file(png, fs::path(KIVO_ARTIFACT_DIR) / png.filename(),
                  fs::copy_options::overwrite_existing, error);
    std::printf("screenshot: %s/%s%s\n", KIVO_ARTIFACT_DIR, png.filename().c_str(),
                error ? " (not kept)" : "");
}

TEST(PerformanceWindowUnderXvfb, SixGraphsFillInAtQhd) {
    if (!XvfbDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
    TempFolder temp;
    XvfbDisplay display(c_width, c_height);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    const auto deadline = steadyClock::now() + c_timeout;
    const fs::path layout = temp.path() / "layout.txt";
    std::unique_ptr<ChildProcess> program = startProbe(temp.path(), display.name(), layout);
    sizeToScreenOnceItExists(display.name(), deadline);

    std::optional<t_rect> window;
    while (!(window = performanceRect(layout)) && steadyClock::now() < deadline)
        std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(window) << "no Performance window in the layout dump";
    EXPECT_EQ(window->y, 0);
    EXPECT_NEAR(window->x + window->width, 0.495 * c_width, 1.0);

    // The graphs grow from their right edge by a point a second; the program's own RAM and CPU
    // are never 0, so their shaded areas grow.
    const fs::path png = temp.path() / "performance.png";
    size_t first = 0;
    while ((first = shadedPixels(display.name(), png, *window)) == 0 &&
           steadyClock::now() < deadline)
        std::this_thread::sleep_for(500ms);
    size_t later = first;
    while (later < first + c_growth && steadyClock::now() < deadline) {
        std::this_thread::sleep_for(1s);
        later = shadedPixels(display.name(), png, *window);
    }
    std::printf("shaded graph pixels: %zu, then %zu\n", first, later);
    EXPECT_GT(first, 0u);
    EXPECT_GE(later, first + c_growth);
    keepAsArtefact(png);

    // The monitor's thread, waiting for its next measurement, does not hold up the end.
    t_launch close;
    close.argv = {KIVO_CLOSE_WINDOW, display.name(), c_title};
    ASSERT_EQ(runProgram(close, testutil::c_hang).exitCode, 0);
    EXPECT_EQ(program->wait(testutil::c_hang), 0);
}

} // namespace
