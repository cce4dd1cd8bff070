#pragma once

// The probe's window under Xvfb driven like a user would, against the device emulator in the
// test's own process on a real pty: clicks on the texts of the layout dump, typed characters
// and held keys through xdotool. Test executables that use it link the emulator library and
// define what windowFixture.h needs.

#include "common/eventually.h"
#include "windowFixture.h"

#include <emulator.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace windowTest {

// Hang guard only: a generous bound on waits that normally end within seconds.
inline constexpr auto c_stepTimeout = testutil::c_hang;

// Each step waits for what it needs in the layout dump; a failed step ends the test with what
// the window showed.
#define STEP(done, what) ASSERT_TRUE(done) << what << "; the window shows" << shownTexts()

class DrivenWindowTest : public WindowUnderXvfbTest {
protected:
    // Skips without xdotool.
    void SetUp() override;

    std::filesystem::path layoutFile() const { return m_temp.path() / "layout.txt"; }

    // Starts the emulator on the fixture's port; `options` gives everything but the port.
    void startEmulator(emulator::t_options options);
    // Starts the probe with its layout dump and waits until it offers the emulator's port.
    void startProgram();
    void connect();

    // The run of exactly `text` (in `window` when named) once the layout dump shows it.
    std::optional<t_textRun> waitForText(const std::string& text, const std::string& window = {});
    bool waitForWindowGone(const std::string& window);
    // Moves the pointer to the middle of the text, lets a few frames see it there, clicks.
    bool click(const std::string& text, const std::string& window = {});
    // Moves the pointer to (x, y) and leaves it there.
    bool movePointer(int x, int y);
    // Presses the left button at (x0, y0), moves to (x1, y1) in two steps and releases it
    // there, with time for a few frames between the steps. A plot takes the first step as the
    // start of a drag and follows only the second.
    bool drag(int x0, int y0, int x1, int y1);
    // Typed characters always arrive.
    bool type(const std::string& text);
    // Dear ImGui drops a key pressed and released within one frame: it is held a while.
    bool holdKey(const std::string& key);
    // What the last dump showed, for a failure's message; a screenshot of it is kept.
    std::string shownTexts();

    uint64_t fewestSent() const;

    std::unique_ptr<emulator::Emulator> m_emulator;
    // Declared after the emulator, so it ends before the emulator goes.
    std::unique_ptr<ChildProcess> m_program;

private:
    bool xdotool(std::vector<std::string> arguments);
};

} // namespace windowTest
