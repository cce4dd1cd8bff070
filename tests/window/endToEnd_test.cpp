// The real window under Xvfb, driven by clicks against the device emulator on a real pty:
// connect, change the power mode, record into a chosen folder, export the whole session to a
// chosen file, disconnect and close. A zenity stand-in first on PATH answers the two dialogs
// with prepared paths. The recording and the export must hold exactly the emulator's samples.

#include "drivenWindow.h"
#include "endToEndChecks.h"

#include <emulator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace windowTest;

// Invalid and missing samples now and then, so empty value cells are checked too.
constexpr emulator::t_signal c_signal{50, 2, 13};
// Samples of each channel to arrive while the recording runs.
constexpr uint64_t c_recordedSamples = 100;

const char* const c_reportPopup = "Export finished";

class EndToEnd : public DrivenWindowTest {
protected:
    void SetUp() override {
        DrivenWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const fs::path& folder : {desktop(), binFolder(), recordingFolder(), exportFolder()})
            fs::create_directories(folder);
        writeZenityStandIn();
        const char* path = std::getenv("PATH");
        m_environment = {"HOME=" + home().string(),
                         "PATH=" + binFolder().string() + ":" + (path ? path : "/usr/bin:/bin")};
        emulator::t_options options;
        options.pacing = false;
        options.signal = c_signal;
        startEmulator(options);
    }

    fs::path home() const { return m_temp.path() / "home"; }
    fs::path desktop() const { return home() / "Desktop"; }
    fs::path binFolder() const { return m_temp.path() / "bin"; }
    fs::path recordingFolder() const { return m_temp.path() / "recordings"; }
    fs::path exportFolder() const { return m_temp.path() / "exports"; }
    fs::path exportFile() const { return exportFolder() / "session.csv"; }
    fs::path zenityLog() const { return m_temp.path() / "zenity.log"; }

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
