#pragma once

// The real window under Xvfb: a display of its own, temporary folders for the program's data
// and ports, the probe's layout dump, screenshots kept as artefacts, and the close request a
// window manager sends. Test executables that use it define KIVO_RESOURCES, KIVO_CLOSE_WINDOW
// and KIVO_ARTIFACT_DIR.

#include "childProcess.h"
#include "common/tempFolder.h"
#include "screenshot.h"
#include "xvfbDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace windowTest {

inline constexpr const char* c_title = "ZAV Viewer 2.0";
inline constexpr auto c_pollInterval = std::chrono::milliseconds(200);

// Polls `done` until it holds or `timeout` passes; true when it held.
template <typename F> bool waitFor(std::chrono::seconds timeout, F done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(c_pollInterval);
    }
    return true;
}

struct t_textRun {
    t_rect rect;
    std::string text;
};

// The probe's layout dump: the windows by name, the clip rectangles each window's drawing
// used, the texts in the order drawn.
struct t_layout {
    std::map<std::string, t_rect> windows;
    std::map<std::string, std::vector<t_rect>> clips;
    std::vector<t_textRun> texts;
};

t_layout readLayout(const std::filesystem::path& file);

// The plot area of the window `window`: the smallest rectangle its drawing was clipped to.
std::optional<t_rect> plotArea(const t_layout& layout, const std::string& window);

// The first run of exactly `text`, inside the window `window` when one is named; null when
// there is none.
const t_textRun* findText(const t_layout& layout, const std::string& text,
                          const std::string& window = {});

class WindowUnderXvfbTest : public testing::Test {
protected:
    void SetUp() override;

    std::filesystem::path appFolder() const { return m_temp.path() / "app"; }
    // The working folder differs from the executable's, so files that land beside the
    // executable show that they were put there on purpose.
    std::filesystem::path workFolder() const { return m_temp.path() / "work"; }
    std::filesystem::path dataHome() const { return m_temp.path() / "data"; }
    std::filesystem::path portFolder() const { return m_temp.path() / "ports"; }
    std::filesystem::path sessionsRoot() const { return dataHome() / "KIVO" / "Sessions"; }

    // A copy of `program` with its resources in a folder of its own, so imgui.ini lands there.
    std::filesystem::path install(const std::filesystem::path& program);
    // The program's environment: the display, the temporary folders, then `m_environment`.
    std::vector<std::string> environment() const;
    std::unique_ptr<ChildProcess> start(std::vector<std::string> argv);

    // False when the program ends or no window comes.
    bool waitForWindow(ChildProcess& program);
    static std::string noWindow(ChildProcess& program);
    bool windowShown();
    int requestClose();
    size_t sessionFolders() const;

    // A screenshot of the whole display, `name` in the temporary folder.
    t_image screenshot(const std::string& name);
    // Keeps a screenshot beside the build for a person to look at.
    void keep(const std::string& name);
    // Closes the window as a window manager would and expects a clean end.
    void closeAndExpectCleanExit(ChildProcess& program);

    TempFolder m_temp;
    std::unique_ptr<XvfbDisplay> m_display;
    // "NAME=value" entries for the program on top of the fixture's own.
    std::vector<std::string> m_environment;
};

} // namespace windowTest
