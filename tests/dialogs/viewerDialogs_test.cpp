/*
 * Tests the viewer's own dialog layer: where it finds the desktop folder, and which zenity
 * arguments its save, folder and open dialogs produce. The fixture points HOME at an empty
 * temporary folder, so that the machine's real settings cannot influence a result. Desktop tests
 * write a user-dirs.dirs file and compare the path found; dialog tests first queue an answer in
 * ZenityStandIn, then call the dialog and inspect the recorded arguments. The environment and the
 * active window handle are shared by the whole process and are therefore reset after each test.
 */
#include "zenityStandIn.h"

#include "fileDialogs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// HOME and XDG_CONFIG_HOME in a temporary folder, put back afterwards.
class ViewerDialogs : public ::testing::Test {
protected:
    // Both variables are saved before either is changed. XDG_CONFIG_HOME is then removed so that
    // the configuration is looked up in ~/.config below the temporary home.
    void SetUp() override {
        save("HOME");
        save("XDG_CONFIG_HOME");
        home = temp.path() / "home";
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    // A variable that was unset before is unset again, not left as an empty string. Clearing the
    // window handle keeps the owner of one test out of the next one's arguments.
    void TearDown() override {
        for (const auto& [name, value] : saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        platform::setActiveWindowHandle(nullptr);
    }

    // Writes the desktop settings file into the given configuration folder, replacing an earlier
    // one.
    void userDirs(const fs::path& config, const std::string& content) {
        fs::create_directories(config);
        std::ofstream(config / "user-dirs.dirs") << content;
    }

    TempFolder temp;
    fs::path home;

private:
    // The value is copied because the pointer from getenv may become invalid with the next setenv.
    void save(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// The file is read line by line and the last valid entry wins. An entry counts only if its quoted
// value is absolute or starts with $HOME as a whole name: $HOMEX, a relative path and a missing
// closing quote are passed over, and so is the longer key XDG_DESKTOP_DIRX.
TEST_F(ViewerDialogs, DesktopFromUserDirsElseAnExistingHomeDesktop) {
    const struct {
        const char* name;
        std::optional<std::string> userDirs; // in ~/.config
        bool homeDesktop;                    // ~/Desktop exists
        std::string expected;                // "~" stands for HOME
    } cases[] = {
        {"home relative", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", false, "~/Schreibtisch"},
        {"absolute", "XDG_DESKTOP_DIR=\"/data/desk\"\n", false, "/data/desk"},
        {"comments and blanks",
         "# written by xdg-user-dirs-update\n\tXDG_DOWNLOAD_DIR=\"$HOME/dl\"\n"
         "  XDG_DESKTOP_DIR = \"$HOME/My Desk/\"\n",
         false, "~/My Desk"},
        {"escaped quote", "XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", false, "~/a\"b"},
        {"home itself", "XDG_DESKTOP_DIR=\"$HOME/\"\n", false, "~"},
        {"last entry wins", "XDG_DESKTOP_DIR=\"$HOME/one\"\nXDG_DESKTOP_DIR=\"$HOME/two\"\n", false,
         "~/two"},
        {"invalid entries fall back",
         "XDG_DESKTOP_DIR=\"$HOMEX/a\"\nXDG_DESKTOP_DIR=\"rel\"\n"
         "XDG_DESKTOP_DIR=\"$HOME/open\nXDG_DESKTOP_DIRX=\"/x\"\n",
         true, "~/Desktop"},
        {"no file", std::nullopt, true, "~/Desktop"},
        {"no file, no desktop", std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        // Home is emptied for each case; otherwise the settings file or Desktop folder of an
        // earlier row would decide the "no file" rows.
        fs::remove_all(home);
        fs::create_directories(home);
        if (c.userDirs) userDirs(home / ".config", *c.userDirs);
        if (c.homeDesktop) fs::create_directory(home / "Desktop");
        // Only the leading "~" is replaced: "~/two" becomes the temporary home followed by "/two".
        const std::string expected =
            c.expected.starts_with("~") ? home.string() + c.expected.substr(1) : c.expected;
        EXPECT_EQ(get_desktop_path(), fs::path(expected)) << c.name;
    }
}

// Both folders hold a settings file with a different entry, so the result tells which one was
// read. A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
TEST_F(ViewerDialogs, ConfigHomeFromTheEnvironmentWhenAbsolute) {
    userDirs(home / ".config", "XDG_DESKTOP_DIR=\"$HOME/fromHome\"\n");
    userDirs(temp.path() / "config", "XDG_DESKTOP_DIR=\"$HOME/fromConfig\"\n");
    ::setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
    EXPECT_EQ(get_desktop_path(), home / "fromConfig");
    ::setenv("XDG_CONFIG_HOME", "config", 1);
    EXPECT_EQ(get_desktop_path(), home / "fromHome");
}

TEST_F(ViewerDialogs, NoAbsoluteHomeNoDesktop) {
    ::setenv("HOME", "home", 1);
    EXPECT_EQ(get_desktop_path(), fs::path());
    ::unsetenv("HOME");
    EXPECT_EQ(get_desktop_path(), fs::path());
}

TEST_F(ViewerDialogs, SaveCsvFromTheDesktopOwnedByTheActiveWindow) {
    fs::create_directory(home / "Desktop");
    platform::setActiveWindowHandle(reinterpret_cast<void*>(std::uintptr_t{1234}));
    ZenityStandIn standIn;
    // The arguments are the call's number, its exit code and its output. The typed name "mine" has
    // no extension, so ".csv" is added to the result.
    standIn.answer(1, 0, (home / "Desktop" / "mine").string() + "\n");
    EXPECT_EQ(dialogs.saveFile("rec.csv"), home / "Desktop" / "mine.csv");
    EXPECT_EQ(standIn.arguments(1),
              (std::vector<std::string>{
                  "--file-selection", "--save", "--confirm-overwrite", "--title=Save CSV File",
                  "--filename=" + (home / "Desktop" / "rec.csv").string(),
                  "--file-filter=*.csv | *.[cC][sS][vV]", "--modal", "--attach=1234"}));
}

TEST_F(ViewerDialogs, SaveStillOpensWithoutADesktop) {
    ZenityStandIn standIn;
    // Exit code 1 means cancelled, which gives an empty path. With no desktop found, the suggested
    // name is offered without a folder in front.
    standIn.answer(1, 1);
    EXPECT_EQ(saveFileDialog("rec.csv"), fs::path());
    ASSERT_EQ(standIn.calls(), 1);
    EXPECT_EQ(standIn.arguments(1).at(4), "--filename=rec.csv");
}

TEST_F(ViewerDialogs, RecordingFolderPickerOwnedByTheActiveWindow) {
    platform::setActiveWindowHandle(reinterpret_cast<void*>(std::uintptr_t{77}));
    ZenityStandIn standIn;
    standIn.answer(1, 0, home.string() + "\n");
    // The start folder does not exist here, yet it is passed on, with a closing slash that marks
    // it as a folder.
    EXPECT_EQ(dialogs.pickFolder(home / "start"), home);
    EXPECT_EQ(standIn.arguments(1),
              (std::vector<std::string>{"--file-selection", "--directory", "--title=Recording Path",
                                        "--filename=" + (home / "start").string() + "/", "--modal",
                                        "--attach=77"}));
}

TEST_F(ViewerDialogs, FirmwareFileDialogHasNoOwner) {
    // An active window is set on purpose: the missing --modal and --attach below show that this
    // dialog does not use it.
    platform::setActiveWindowHandle(reinterpret_cast<void*>(std::uintptr_t{77}));
    ZenityStandIn standIn;
    standIn.answer(1, 1);
    EXPECT_EQ(dialogs.openFile("Choose image", home, ".bin"), fs::path());
    EXPECT_EQ(standIn.arguments(1),
              (std::vector<std::string>{"--file-selection", "--title=Choose image",
                                        "--filename=" + home.string() + "/",
                                        "--file-filter=*.bin | *.[bB][iI][nN]"}));
}

} // namespace
