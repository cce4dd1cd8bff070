/*
 * Drives the probe by polling its layout dump for texts, turning their rectangles into pointer
 * positions and passing those to xdotool. The emulator has to be started before the program,
 * because startProgram waits for the emulator's COM port to be offered, and connect needs both
 * running. Waits report failure by a false or empty result, which STEP turns into a fatal failure
 * that carries shownTexts.
 */
#include "drivenWindow.h"

#include <algorithm>

namespace windowTest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint32 c_comPort = 200;

} // namespace

void DrivenWindowTest::SetUp() {
    WindowUnderXvfbTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    if (findOnPath("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
}

void DrivenWindowTest::startEmulator(emulator::t_options options) {
    options.portFolder = portFolder().string();
    options.comPort = c_comPort;
    m_emulator = std::make_unique<emulator::Emulator>(options);
    ASSERT_TRUE(m_emulator->start()) << m_emulator->lastError();
}

// A failed assertion leaves only this method; a test that must stop there has to check for it, for
// example with ASSERT_NO_FATAL_FAILURE.
void DrivenWindowTest::startProgram() {
    m_program = start({install(KIVO_PROBE).string(), "--layout", layoutFile().string()});
    ASSERT_TRUE(waitForWindow(*m_program)) << noWindow(*m_program);
    STEP(waitForText("COM " + std::to_string(c_comPort)), "the port is not offered");
}

void DrivenWindowTest::connect() {
    STEP(click("Connect"), "no Connect button");
    STEP(waitForText("Disconnect"), "the device was not identified");
}

std::optional<t_textRun> DrivenWindowTest::waitForText(const std::string& text,
                                                       const std::string& window) {
    std::optional<t_textRun> found;
    // The result of the wait can be dropped: on a timeout `found` is still empty, and that is what
    // the caller gets.
    waitFor(c_stepTimeout, [&] {
        // The run points into the layout, so the layout must outlive the copy.
        const t_layout layout = readLayout(layoutFile());
        const t_textRun* run = findText(layout, text, window);
        if (run != nullptr) found = *run;
        return found.has_value();
    });
    return found;
}

bool DrivenWindowTest::waitForWindowGone(const std::string& window) {
    return waitFor(c_stepTimeout,
                   [&] { return !readLayout(layoutFile()).windows.contains(window); });
}

bool DrivenWindowTest::click(const std::string& text, const std::string& window) {
    const std::optional<t_textRun> run = waitForText(text, window);
    if (!run) return false;
    return xdotool({"mousemove", std::to_string(run->rect.x + run->rect.width / 2),
                    std::to_string(run->rect.y + run->rect.height / 2), "sleep", "0.3", "click",
                    "1"});
}

bool DrivenWindowTest::movePointer(int x, int y) {
    return xdotool({"mousemove", std::to_string(x), std::to_string(y)});
}

bool DrivenWindowTest::drag(int x0, int y0, int x1, int y1) {
    std::vector<std::string> steps;
    const auto moveTo = [&steps](int x, int y) {
        steps.insert(steps.end(),
                     {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.3"});
    };
    moveTo(x0, y0);
    steps.insert(steps.end(), {"mousedown", "1", "sleep", "0.3"});
    // The first step goes 10 pixels sideways towards the target: from x0 = 200 to x1 = 120 it
    // stops at 190. With x1 equal to x0 it goes left, and the second step comes back.
    moveTo(x0 + (x1 > x0 ? 10 : -10), y0);
    moveTo(x1, y1);
    steps.insert(steps.end(), {"mouseup", "1"});
    return xdotool(steps);
}

bool DrivenWindowTest::type(const std::string& text) {
    return xdotool({"type", "--delay", "100", text});
}

bool DrivenWindowTest::holdKey(const std::string& key) {
    return xdotool({"keydown", key, "sleep", "0.25", "keyup", key});
}

// True means only that xdotool exited with 0, not that the window reacted, so callers wait for the
// effect separately.
bool DrivenWindowTest::xdotool(std::vector<std::string> arguments) {
    t_launch launch;
    launch.argv = {findOnPath("xdotool").string()};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    launch.environment = environment();
    return runProgram(launch, testutil::c_hang).exitCode == 0;
}

std::string DrivenWindowTest::shownTexts() {
    // Named after the running test, so failures of different tests keep separate screenshots;
    // outside a test there is no current_test_info to ask.
    const std::string name =
        std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-failure.png";
    screenshot(name);
    keep(name);
    std::string texts;
    for (const t_textRun& run : readLayout(layoutFile()).texts)
        texts += " | " + run.text;
    return texts;
}

// Needs a started emulator. With 120, 118 and 121 samples sent it gives 118, so a wait on it holds
// for the slowest channel too.
uint64_t DrivenWindowTest::fewestSent() const {
    uint64_t fewest = m_emulator->samplesSent(0);
    for (int channel = 1; channel < emulator::c_numberOfChannels; ++channel)
        fewest = std::min(fewest, m_emulator->samplesSent(channel));
    return fewest;
}

} // namespace windowTest
