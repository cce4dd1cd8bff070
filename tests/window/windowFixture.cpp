/*
 * Runs a program on an Xvfb display of its own and watches it from outside. SetUp creates the
 * display and the temporary folders, which install, start and environment then use to place and
 * launch the program, so they need SetUp to have succeeded. waitForWindow polls until the titled
 * window shows, after which screenshots and close requests go to the same display. readLayout
 * parses the dump a program writes, and findText and plotArea search the parsed result.
 */
#include "windowFixture.h"
#include "common/eventually.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace windowTest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto c_appearTimeout = testutil::c_hang;
constexpr auto c_exitTimeout = testutil::c_hang;

// Numbers are read as floats and cut toward zero, so 10.7 becomes 10. When one of the four is
// missing, `rect` keeps its old value.
bool readRect(std::istringstream& fields, t_rect& rect) {
    float x = 0, y = 0, width = 0, height = 0;
    if (!(fields >> x >> y >> width >> height)) return false;
    rect = {int(x), int(y), int(width), int(height)};
    return true;
}

// Shared edges count as inside: a run ending at x 300 still belongs to a window whose right edge
// is 300.
bool inside(const t_rect& inner, const t_rect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

} // namespace

// Window lines: name, x, y, width, height; clip and text lines: "clip" or "text", x, y, width,
// height, the window's name or the text; tab-separated.
t_layout readLayout(const fs::path& file) {
    t_layout layout;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name;
        t_rect rect;
        // A line without a readable rectangle is skipped rather than ending the read. Window names
        // may hold spaces, as the name runs up to the first tab.
        if (!std::getline(fields, name, '\t') || !readRect(fields, rect)) continue;
        std::string rest;
        if (name != "text" && name != "clip") {
            // If a window name occurs twice, the later line replaces the earlier one, whereas
            // clips and texts accumulate.
            layout.windows[name] = rect;
        } else if (fields.get() == '\t' && std::getline(fields, rest)) {
            if (name == "text")
                layout.texts.push_back({rect, rest});
            else
                layout.clips[rest].push_back(rect);
        }
    }
    return layout;
}

const t_textRun* findText(const t_layout& layout, const std::string& text,
                          const std::string& window) {
    const auto frame = layout.windows.find(window);
    // With an empty `window`, `frame` may be the end iterator. It is dereferenced below only when
    // a name was given, which this return has then shown to exist.
    if (!window.empty() && frame == layout.windows.end()) return nullptr;
    for (const t_textRun& run : layout.texts) {
        if (run.text == text && (window.empty() || inside(run.rect, frame->second))) return &run;
    }
    return nullptr;
}

std::optional<t_rect> plotArea(const t_layout& layout, const std::string& window) {
    const auto clips = layout.clips.find(window);
    if (clips == layout.clips.end() || clips->second.empty()) return std::nullopt;
    return *std::min_element(clips->second.begin(), clips->second.end(),
                             [](const t_rect& a, const t_rect& b) {
                                 // The product is taken in 64 bits so that large rectangles cannot
                                 // overflow int. Of equal areas, the first one wins.
                                 return int64_t(a.width) * a.height < int64_t(b.width) * b.height;
                             });
}

void WindowUnderXvfbTest::SetUp() {
    if (!XvfbDisplay::available()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(m_temp.path().empty());
    m_display = std::make_unique<XvfbDisplay>(1920, 1080);
    ASSERT_FALSE(m_display->name().empty()) << "Xvfb did not start";
    for (const fs::path& folder : {appFolder(), workFolder(), dataHome(), portFolder()})
        fs::create_directories(folder);
}

fs::path WindowUnderXvfbTest::install(const fs::path& program) {
    const fs::path copy = appFolder() / program.filename();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::copy(KIVO_RESOURCES, appFolder() / "resources",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return copy;
}

std::vector<std::string> WindowUnderXvfbTest::environment() const {
    std::vector<std::string> entries{"DISPLAY=" + m_display->name(),
                                     "XDG_DATA_HOME=" + dataHome().string(),
                                     "KIVO_PORT_DIR=" + portFolder().string(),
                                     "XDG_CONFIG_HOME=" + (m_temp.path() / "config").string()};
    entries.insert(entries.end(), m_environment.begin(), m_environment.end());
    return entries;
}

std::unique_ptr<ChildProcess> WindowUnderXvfbTest::start(std::vector<std::string> argv) {
    t_launch launch;
    launch.argv = std::move(argv);
    launch.environment = environment();
    launch.folder = workFolder();
    return std::make_unique<ChildProcess>(launch);
}

bool WindowUnderXvfbTest::waitForWindow(ChildProcess& program) {
    // An ended program also stops the polling, so a crash at startup need not use up the whole
    // timeout. The second wait(0ms) then tells that case from a window that appeared.
    return waitFor(c_appearTimeout,
                   [&] { return program.wait(0ms).has_value() || windowShown(); }) &&
           !program.wait(0ms).has_value();
}

std::string WindowUnderXvfbTest::noWindow(ChildProcess& program) {
    const std::optional<int> exitCode = program.wait(0ms);
    return std::string("no window titled ") + c_title +
           (exitCode ? "; the program ended with " + std::to_string(*exitCode) : "");
}

bool WindowUnderXvfbTest::windowShown() {
    t_launch launch;
    // The anchors and the escaped dot match the whole title and nothing longer. The pattern
    // repeats c_title by hand, so both must change together.
    launch.argv = {findOnPath("xdotool").string(), "search", "--name", "^ZAV Viewer 2\\.0$"};
    launch.environment = environment();
    const t_runResult run = runProgram(launch, testutil::c_hang);
    return run.exitCode == 0 && !run.output.empty();
}

int WindowUnderXvfbTest::requestClose() {
    t_launch launch;
    launch.argv = {KIVO_CLOSE_WINDOW, m_display->name(), c_title};
    // A run without an exit code becomes -1, which a caller comparing with 0 sees as failure.
    return runProgram(launch, testutil::c_hang).exitCode.value_or(-1);
}

size_t WindowUnderXvfbTest::sessionFolders() const {
    std::error_code error;
    size_t count = 0;
    // If the sessions root cannot be opened, for example because it was never created, `error` is
    // set, the loop is skipped and the count is 0.
    for (fs::directory_iterator it(sessionsRoot(), error), end; !error && it != end;
         it.increment(error))
        count += it->is_directory();
    return count;
}

t_image WindowUnderXvfbTest::screenshot(const std::string& name) {
    const fs::path png = m_temp.path() / name;
    return takeScreenshot(m_display->name(), png) ? loadPng(png) : t_image{};
}

void WindowUnderXvfbTest::keep(const std::string& name) {
    const fs::path folder = KIVO_ARTIFACT_DIR;
    std::error_code error;
    fs::create_directories(folder, error);
    // Failing to keep a picture only changes the printed line; it does not fail the test.
    fs::copy_file(m_temp.path() / name, folder / name, fs::copy_options::overwrite_existing, error);
    std::printf("screenshot: %s%s\n", (folder / name).c_str(), error ? " (not kept)" : "");
}

void WindowUnderXvfbTest::closeAndExpectCleanExit(ChildProcess& program) {
    ASSERT_EQ(requestClose(), 0) << "no window titled " << c_title;
    // A timeout fails here too, since an empty optional does not equal 0. Session folders are
    // counted after this wait, so the program has had its chance to remove them.
    EXPECT_EQ(program.wait(c_exitTimeout), 0);
    EXPECT_EQ(sessionFolders(), 0u) << "a session folder is left under " << sessionsRoot();
}

} // namespace windowTest
