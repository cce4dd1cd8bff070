// The real window under Xvfb, driven by clicks against the device emulator on a real pty:
// connect, change the power mode, record into a chosen folder, export the whole session to a
// chosen file, disconnect and close. A zenity stand-in first on PATH answers the two dialogs
// with prepared paths. The recording and the export must hold exactly the emulator's samples.

#include "common/eventually.h"
#include "endToEndChecks.h"
#include "windowTest.h"

#include <emulator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace windowTest;

constexpr uint32 c_comPort = 200;
// Invalid and missing samples now and then, so empty value cells are checked too.
constexpr emulator::t_signal c_signal{50, 2, 13};
// Samples of each channel to arrive while the recording runs.
constexpr uint64_t c_recordedSamples = 100;
// Hang guards only: generous bounds on waits that normally end within seconds.
constexpr auto c_stepTimeout = testutil::c_hang;

const char* const c_reportPopup = "Export finished";

// Each step waits for what it needs in the layout dump; a failed step ends the test with what
// the window showed.
#define STEP(done, what) ASSERT_TRUE(done) << what << "; the window shows" << shownTexts()

class EndToEnd : public WindowUnderXvfbTest {
protected:
    void SetUp() override {
        WindowUnderXvfbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (findOnPath("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
        for (const fs::path& folder : {desktop(), binFolder(), recordingFolder(), exportFolder()})
            fs::create_directories(folder);
        writeZenityStandIn();
        const char* path = std::getenv("PATH");
        m_environment = {"HOME=" + home().string(),
                         "PATH=" + binFolder().string() + ":" + (path ? path : "/usr/bin:/bin")};
        startEmulator();
    }

    fs::path home() const { return m_temp.path() / "home"; }
    fs::path desktop() const { return home() / "Desktop"; }
    fs::path binFolder() const { return m_temp.path() / "bin"; }
    fs::path recordingFolder() const { return m_temp.path() / "recordings"; }
    fs::path exportFolder() const { return m_temp.path() / "exports"; }
    fs::path exportFile() const { return exportFolder() / "session.csv"; }
    fs::path zenityLog() const { return m_temp.path() / "zenity.log"; }
    fs::path layoutFile() const { return m_temp.path() / "layout.txt"; }

    // Logs its arguments, one a line and an empty line after each call; answers the folder
    // picker and the save dialog, cancels anything else.
    void writeZenityStandIn() {
        const fs::path script = binFolder() / "zenity";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                              << zenityLog().string() << "'\n"
                              << "echo >> '" << zenityLog().string() << "'\n"
                              << "for a in \"$@\"; do\n"
                              << "  case \"$a\" in\n"
                              << "    --directory) echo '" << recordingFolder().string()
                              << "'; exit 0 ;;\n"
                              << "    --save) echo '" << exportFile().string() << "'; exit 0 ;;\n"
                              << "  esac\n"
                              << "done\n"
                              << "exit 1\n";
        fs::permissions(script, fs::perms::owner_all);
    }

    void startEmulator() {
        emulator::t_options options;
        options.portFolder = portFolder().string();
        options.comPort = c_comPort;
        options.pacing = false;
        options.signal = c_signal;
        m_emulator = std::make_unique<emulator::Emulator>(options);
        ASSERT_TRUE(m_emulator->start()) << m_emulator->lastError();
    }

    // The run of exactly `text` (in `window` when named) once the layout dump shows it.
    std::optional<t_textRun> waitForText(const std::string& text, const std::string& window = {}) {
        std::optional<t_textRun> found;
        waitFor(c_stepTimeout, [&] {
            // The run points into the layout, so the layout must outlive the copy.
            const t_layout layout = readLayout(layoutFile());
            const t_textRun* run = findText(layout, text, window);
            if (run != nullptr) found = *run;
            return found.has_value();
        });
        return found;
    }

    bool waitForWindowGone(const std::string& window) {
        return waitFor(c_stepTimeout,
                       [&] { return !readLayout(layoutFile()).windows.contains(window); });
    }

    // Moves the pointer to the middle of the text, lets a few frames see it there, clicks.
    bool click(const std::string& text, const std::string& window = {}) {
        const std::optional<t_textRun> run = waitForText(text, window);
        if (!run) return false;
        t_launch launch;
        launch.argv = {findOnPath("xdotool").string(),
                       "mousemove",
                       std::to_string(run->rect.x + run->rect.width / 2),
                       std::to_string(run->rect.y + run->rect.height / 2),
                       "sleep",
                       "0.3",
                       "click",
                       "1"};
        launch.environment = environment();
        return runProgram(launch, testutil::c_hang).exitCode == 0;
    }

    // What the last dump showed, for a failure's message; a screenshot of it is kept.
    std::string shownTexts() {
        screenshot("endToEnd-failure.png");
        keep("endToEnd-failure.png");
        std::string texts;
        for (const t_textRun& run : readLayout(layoutFile()).texts)
            texts += " | " + run.text;
        return texts;
    }

    uint64_t fewestSent() const {
        uint64_t fewest = m_emulator->samplesSent(0);
        for (int channel = 1; channel < emulator::c_numberOfChannels; ++channel)
            fewest = std::min(fewest, m_emulator->samplesSent(channel));
        return fewest;
    }

    void startProgram() {
        m_program = start({install(KIVO_PROBE).string(), "--layout", layoutFile().string()});
        ASSERT_TRUE(waitForWindow(*m_program)) << noWindow(*m_program);
        STEP(waitForText("COM " + std::to_string(c_comPort)), "the port is not offered");
    }

    void connect() {
        STEP(click("Connect"), "no Connect button");
        STEP(waitForText("Disconnect"), "the device was not identified");
    }

    // From the slowest to the fastest rate: the session gets a second rate segment.
    void switchToHighResolution() {
        STEP(click("VLP", "Settings"), "no power mode combo");
        STEP(click("HR", "##Combo_00"), "no HR in the power mode list");
        STEP(waitFor(c_stepTimeout, [&] { return m_emulator->powerMode() == "HR"; }),
             "the device's power mode is " << m_emulator->powerMode());
    }

    // Records until each channel has sent c_recordedSamples more samples; the layout with the
    // report of the finished recording goes to `report`.
    void record(t_layout& report) {
        STEP(click("Choose Folder..."), "no Choose Folder button");
        STEP(waitFor(c_stepTimeout,
                     [&] { return !findText(readLayout(layoutFile()), "No folder chosen"); }),
             "no folder was taken");
        STEP(click("Start Recording"), "no Start Recording button");
        STEP(waitForText("Stop Recording"), "the recording did not start");
        const uint64_t sentAtStart = fewestSent();
        STEP(
            waitFor(c_stepTimeout, [&] { return fewestSent() >= sentAtStart + c_recordedSamples; }),
            "samples stopped coming");
        screenshot("endToEnd-recording.png");
        keep("endToEnd-recording.png");
        STEP(click("Stop Recording"), "no Stop Recording button");
        STEP(waitForText("OK", c_reportPopup), "no report of the finished recording");
        report = readLayout(layoutFile());
        STEP(click("OK", c_reportPopup), "no OK in the recording's report");
        STEP(waitForWindowGone(c_reportPopup), "the report stays open");
    }

    void exportSession() {
        STEP(click("Export Whole Session..."), "no Export button");
        STEP(waitForText(exportFile().string(), c_reportPopup), "no report of the export");
        screenshot("endToEnd-export.png");
        keep("endToEnd-export.png");
        STEP(click("OK", c_reportPopup), "no OK in the export's report");
        STEP(waitForWindowGone(c_reportPopup), "the report stays open");
    }

    void disconnectAndClose() {
        STEP(click("Disconnect"), "no Disconnect button");
        STEP(waitForText("Connect"), "the device stays connected");
        closeAndExpectCleanExit(*m_program);
    }

    std::unique_ptr<emulator::Emulator> m_emulator;
    // Declared after the emulator, so it ends before the emulator goes.
    std::unique_ptr<ChildProcess> m_program;
};

TEST_F(EndToEnd, RecordsAndExportsTheEmulatorsSamplesThroughTheWindow) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(switchToHighResolution());
    t_layout recordingReport;
    ASSERT_NO_FATAL_FAILURE(record(recordingReport));
    ASSERT_NO_FATAL_FAILURE(exportSession());
    ASSERT_NO_FATAL_FAILURE(disconnectAndClose());

    endToEnd::expectDialogCalls(zenityLog(), desktop());
    const std::vector<fs::path> recordings = endToEnd::csvFiles(recordingFolder());
    ASSERT_EQ(recordings.size(), 1u) << "recordings in " << recordingFolder();
    EXPECT_TRUE(
        std::regex_match(recordings[0].filename().string(),
                         std::regex(R"(ZAV2-S_0123456789AB_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv)")))
        << recordings[0];
    EXPECT_TRUE(findText(recordingReport, recordings[0].string(), c_reportPopup))
        << "the report does not name " << recordings[0];
    const endToEnd::t_expected expected{*m_emulator, c_recordedSamples / 2};
    const endToEnd::t_channels session = endToEnd::expectSession(exportFile(), expected);
    endToEnd::expectRecording(recordings[0], session, expected);
}

} // namespace
