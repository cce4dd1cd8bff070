/*
 * Runs the dialogs end to end against ZenityStandIn, which takes zenity's place, gives prepared
 * answers and records what it was started with. A test queues answers by call number, starting at
 * 1, then shows a dialog and checks both its result and the recorded calls. The first group covers
 * the process itself: exit codes, arguments, standard streams, environment and a missing program.
 * The others cover the save, open and folder dialogs, including the cases where a dialog must be
 * shown again or not at all.
 */
#include "zenity.h"
#include "zenityStandIn.h"

#include <JUX/fileDialog.h>
#include <JUX/inputFileBinary.h>
#include <JUX/outputFile.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace zenity = JUX::dialog::zenity;
using zenity::Outcome;

class ZenityRun : public ::testing::Test {
protected:
    ZenityStandIn standIn;

    fs::path file(const std::string& name, const std::string& content = "") {
        std::ofstream(standIn.folder() / name, std::ios::binary) << content;
        return standIn.folder() / name;
    }
    std::string folderText() const { return standIn.folder().string(); }
};

// ---- The spawn ------------------------------------------------------------------------------

TEST_F(ZenityRun, ExitCodeDecidesBetweenChoiceCancelAndFailure) {
    // 0 is a choice, 1 a cancel and anything else a failure. The output is handed over in all of
    // these cases; ignoring it after a cancel or failure is left to the code that turns the result
    // into a path.
    const struct {
        int exitCode;
        std::string output;
        Outcome outcome;
    } cases[] = {
        {0, "/a/b.bin\n", Outcome::chosen},
        {1, "", Outcome::cancelled},
        {5, "/a/b.bin\n", Outcome::failed},
        {255, "", Outcome::failed},
    };
    int call = 0;
    for (const auto& c : cases) {
        standIn.answer(++call, c.exitCode, c.output);
        const zenity::Result result = zenity::run({"--file-selection"});
        EXPECT_EQ(result.outcome, c.outcome) << c.exitCode;
        EXPECT_EQ(result.output, c.output) << c.exitCode;
    }
}

TEST_F(ZenityRun, ArgumentsArriveUnchangedWithoutAShell) {
    // Quotes, a variable, backticks, a newline, an empty argument and a lone "*" would each be
    // altered or lost if a shell parsed the command line.
    const zenity::Arguments arguments{"--title=a \"b\" $HOME `id` ; c", "--text=x\ny", "", "*"};
    standIn.answer(1, 0);
    (void)zenity::run(arguments);
    EXPECT_EQ(standIn.arguments(1), arguments);
}

TEST_F(ZenityRun, StandardInputAndErrorAreTheNullDevice) {
    standIn.answer(1, 0);
    (void)zenity::run({"--question"});
    EXPECT_EQ(standIn.standardInput(1), "/dev/null");
    EXPECT_EQ(standIn.standardError(1), "/dev/null");
}

TEST_F(ZenityRun, NoZenityOnPathIsNamedAsTheMissingProgramOfEachDialog) {
    standIn.hide();
    EXPECT_EQ(zenity::run({"--file-selection"}).outcome, Outcome::missing);
    // All three dialogs must give an empty path here, just as after a cancel; only missingProgram
    // tells the two apart.
    const std::function<fs::path()> shows[] = {
        [] { return JUX::dialog::pickFolder("Recording Path", "", nullptr); },
        [] {
            return JUX::dialog::openFile("Choose image", "", JUX::dialog::filterList(".bin"),
                                         nullptr);
        },
        [] { return JUX::dialog::saveFile("Save CSV File", "", "a.csv", "", nullptr); },
    };
    for (const auto& show : shows) {
        EXPECT_EQ(show(), fs::path());
        EXPECT_EQ(JUX::dialog::missingProgram(), "zenity");
    }
    // A dialog that ran, even one cancelled or failed, had its program.
    standIn.unhide();
    // The loop above ended with "zenity" reported as missing, so the empty name expected now also
    // shows that the report does not outlast the next dialog that runs.
    standIn.answer(1, 1);
    standIn.answer(2, 5);
    for (int call = 1; call <= 2; ++call) {
        EXPECT_EQ(JUX::dialog::pickFolder("Recording Path", "", nullptr), fs::path());
        EXPECT_EQ(JUX::dialog::missingProgram(), "") << call;
    }
}

TEST_F(ZenityRun, ZenityGetsAUtf8CharacterTypeOnlyWhenItLacksOne) {
    // In the third row LANG alone would do, but LC_ALL takes precedence over it and is not UTF-8,
    // so a change is needed.
    const struct {
        const char* lcAll;
        const char* lang;
        bool added;
    } cases[] = {{nullptr, "C", true}, {nullptr, "C.UTF-8", false}, {"POSIX", "C.UTF-8", true}};
    // Copied before the loop changes the variables; nullopt records that a variable was not set,
    // so that it can be unset again at the end.
    const std::optional<std::string> lcAll =
        std::getenv("LC_ALL") ? std::optional<std::string>(std::getenv("LC_ALL")) : std::nullopt;
    const std::optional<std::string> lang =
        std::getenv("LANG") ? std::optional<std::string>(std::getenv("LANG")) : std::nullopt;
    ::unsetenv("LC_CTYPE");
    // With LC_CTYPE removed above, LC_ALL and LANG alone decide each row.
    int call = 0;
    for (const auto& c : cases) {
        c.lcAll ? ::setenv("LC_ALL", c.lcAll, 1) : ::unsetenv("LC_ALL");
        ::setenv("LANG", c.lang, 1);
        standIn.answer(++call, 0);
        (void)zenity::run({"--question"});
        const std::string environment = standIn.environment(call);
        // Either variable counts, since LC_ALL is replaced where it was the deciding one. The
        // newline in the search text makes sure that the value ends there.
        const bool added = environment.find("LC_CTYPE=C.UTF-8\n") != std::string::npos ||
                           environment.find("LC_ALL=C.UTF-8\n") != std::string::npos;
        EXPECT_EQ(added, c.added) << call;
    }
    lcAll ? ::setenv("LC_ALL", lcAll->c_str(), 1) : ::unsetenv("LC_ALL");
    lang ? ::setenv("LANG", lang->c_str(), 1) : ::unsetenv("LANG");
}

// ---- The save dialog ------------------------------------------------------------------------

fs::path saveCsv(const fs::path& folder, const std::string& suggestedName = "rec.csv") {
    // The tests of this group share title, filter and lack of an owner; only folder and name vary.
    return JUX::OutputFile::saveFileDialog("Save CSV File", folder, suggestedName, ".csv", nullptr);
}

TEST_F(ZenityRun, SaveOffersTheSuggestedNameInTheStartFolder) {
    standIn.answer(1, 0, folderText() + "/rec.csv\n");
    EXPECT_EQ(saveCsv(standIn.folder()), standIn.folder() / "rec.csv");
    EXPECT_EQ(standIn.arguments(1),
              (zenity::Arguments{"--file-selection", "--save", "--confirm-overwrite",
                                 "--title=Save CSV File", "--filename=" + folderText() + "/rec.csv",
                                 "--file-filter=*.csv | *.[cC][sS][vV]"}));
}

TEST_F(ZenityRun, SaveAddsTheDefaultExtensionOnlyToANameWithoutOne) {
    // Any extension counts as one, whatever its case: "notes.txt" does not become "notes.txt.csv",
    // and "x.CSV" keeps its capitals.
    const struct {
        std::string typed;
        std::string saved;
    } cases[] = {{"newname", "newname.csv"}, {"notes.txt", "notes.txt"}, {"x.CSV", "x.CSV"}};
    int call = 0;
    for (const auto& c : cases) {
        standIn.answer(++call, 0, folderText() + "/" + c.typed + "\n");
        EXPECT_EQ(saveCsv(standIn.folder()), standIn.folder() / c.saved) << c.typed;
    }
    // One call per case: "newname.csv" does not exist, so adding the extension raises no question
    // about replacing it.
    EXPECT_EQ(standIn.calls(), call);
}

// The user types "x", so zenity's own overwrite check sees only that name. The extension is added
// afterwards, and as "x.csv" exists, a second zenity run has to ask about it. Yes returns the
// name, No shows the save dialog again, and a failed question ends without a path.
TEST_F(ZenityRun, SaveAsksBeforeTheExtendedNameReplacesAFile) {
    const struct {
        int answer; // to "x.csv already exists"
        int thirdCallExit;
        std::string result;
        int calls;
    } cases[] = {
        {0, 0, "x.csv", 2}, // Yes: replace
        {1, 0, "y.csv", 3}, // No: back to the dialog, where "y" is typed
        {1, 1, "", 3},      // No, then cancel
        {5, 0, "", 2},      // the question failed
    };
    file("x.csv", "old");
    for (const auto& c : cases) {
        ZenityStandIn run;
        run.answer(1, 0, folderText() + "/x\n");
        run.answer(2, c.answer);
        // Reached only after No. "y" then becomes "y.csv", which does not exist, so no fourth call
        // follows.
        run.answer(3, c.thirdCallExit, folderText() + "/y\n");
        const fs::path saved = saveCsv(standIn.folder());
        EXPECT_EQ(saved, c.result.empty() ? fs::path() : standIn.folder() / c.result) << c.answer;
        ASSERT_EQ(run.calls(), c.calls) << c.answer;
        EXPECT_EQ(run.arguments(2).at(0), "--question");
        EXPECT_EQ(run.arguments(2).at(4),
                  "--text=x.csv already exists.\nDo you want to replace it?");
        // The repeated dialog offers the extended name "x.csv", not the "x" that was typed.
        if (c.calls == 3) {
            EXPECT_EQ(run.arguments(3).at(4), "--filename=" + folderText() + "/x.csv");
        }
    }
}

TEST_F(ZenityRun, SaveNameAtTheBufferLimitIsOfferedOneBeyondIsNot) {
    const std::string longest(32767, 'a');
    standIn.answer(1, 1);
    EXPECT_EQ(saveCsv("", longest), fs::path());
    ASSERT_EQ(standIn.calls(), 1);
    EXPECT_EQ(standIn.arguments(1).at(4), "--filename=" + longest);

    // At 32768 characters no dialog may open: the result is empty and the call count stays at 1.
    EXPECT_EQ(saveCsv("", longest + "a"), fs::path());
    EXPECT_EQ(standIn.calls(), 1);
}

// ---- The open and folder dialogs ------------------------------------------------------------

TEST_F(ZenityRun, OpenDialogReadsTheChosenFile) {
    // The length 3 keeps the NUL in the middle, so the comparison below also shows that reading
    // does not stop there.
    const fs::path image = file("fw.bin", std::string("\x01\x00\xFF", 3));
    standIn.answer(1, 0, image.string() + "\n");
    // This constructor shows the dialog and reads the chosen file in one step.
    const JUX::InputFileBinary input("Choose image", standIn.folder(), ".bin", nullptr);
    EXPECT_TRUE(input.is_valid());
    EXPECT_EQ(input.get_path(), image);
    EXPECT_EQ(input.get_data(), (std::vector<uint8>{0x01, 0x00, 0xFF}));
    EXPECT_EQ(standIn.arguments(1), (zenity::Arguments{"--file-selection", "--title=Choose image",
                                                       "--filename=" + folderText() + "/",
                                                       "--file-filter=*.bin | *.[bB][iI][nN]"}));
}

TEST_F(ZenityRun, CancelledOrFailedOpenDialogGivesAnInvalidObjectWithoutPath) {
    for (const int exitCode : {1, 5}) {
        ZenityStandIn run;
        run.answer(1, exitCode, file("fw.bin", "x").string() + "\n");
        const JUX::InputFileBinary input("Choose image", "", ".bin", nullptr);
        EXPECT_FALSE(input.is_valid()) << exitCode;
        EXPECT_EQ(input.get_path(), fs::path()) << exitCode;
    }
}

TEST_F(ZenityRun, OpenDialogShownForAFolderTextOf257BytesNotFor258) {
    // The slash and 256 letters make 257 bytes. The closing slash added for --filename is not
    // counted, as the check below shows.
    const std::string folder257 = "/" + std::string(256, 'f');
    standIn.answer(1, 1);
    (void)JUX::InputFileBinary::openFileDialog("Choose image", folder257, ".bin", nullptr);
    ASSERT_EQ(standIn.calls(), 1);
    EXPECT_EQ(standIn.arguments(1).at(2), "--filename=" + folder257 + "/");

    // With 258 bytes the dialog is skipped: the count stays at 1 and the object is the same as
    // after a cancel, invalid and without a path.
    const JUX::InputFileBinary input("Choose image", folder257 + "f", ".bin", nullptr);
    EXPECT_EQ(standIn.calls(), 1);
    EXPECT_FALSE(input.is_valid());
    EXPECT_EQ(input.get_path(), fs::path());
}

TEST_F(ZenityRun, FolderPickerReturnsTheChosenFolderAndIsOwned) {
    standIn.answer(1, 0, folderText() + "\n");
    // 0x2c00007 is 46137351 in decimal, the form expected after --attach.
    const auto window = reinterpret_cast<void*>(std::uintptr_t{0x2c00007});
    EXPECT_EQ(JUX::dialog::pickFolder("Recording Path", "/nowhere", window), standIn.folder());
    EXPECT_EQ(standIn.arguments(1),
              (zenity::Arguments{"--file-selection", "--directory", "--title=Recording Path",
                                 "--filename=/nowhere/", "--modal", "--attach=46137351"}));
}

} // namespace
