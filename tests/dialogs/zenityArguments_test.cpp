/*
 * Checks the functions that build zenity's command lines and environment and that interpret its
 * answer, without starting a process. Filter lists pass through gtkPattern and filterOptions into
 * the open and save arguments, followed by the owner's --modal and --attach if there is one. On
 * the way back, chosenPath turns a result into a path and withDefaultExtension completes a typed
 * name. Expected values are whole argument lists, so the order of the options is checked as well.
 */
#include "zenity.h"

#include <JUX/fileDialog.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
namespace dialog = JUX::dialog;
namespace zenity = JUX::dialog::zenity;
using Arguments = zenity::Arguments;

// Wraps a window number in the pointer type the dialogs take as owner; it is never dereferenced
// here, only printed as a decimal number after --attach.
void* owner(std::uintptr_t windowId) {
    return reinterpret_cast<void*>(windowId);
}

const std::string c_binFilter = "--file-filter=*.bin | *.[bB][iI][nN]";
const std::string c_csvFilter = "--file-filter=*.csv | *.[cC][sS][vV]";

// A letter becomes a bracket with both cases, its own first: "B" gives "[Bb]". "[" must be
// bracketed itself, or it would open a set, so "*.[x]" becomes "*.", "[[]", "[xX]" and "]". A
// blank becomes "?", since blanks separate the patterns of one option. "*.*" shrinks to "*",
// because it would otherwise miss names without a dot.
TEST(GtkPattern, MatchesLettersOfAnyCaseAndKeepsOtherCharactersLiteral) {
    const struct {
        std::string pattern;
        std::string gtk;
    } cases[] = {
        {"*.bin", "*.[bB][iI][nN]"},
        {"*.BIN", "*.[Bb][Ii][Nn]"},
        {"*.7z", "*.7[zZ]"},
        {"*.*", "*"},
        {"*", "*"},
        {"log?.txt", "[lL][oO][gG]?.[tT][xX][tT]"},
        {"*.[x]", "*.[[][xX]]"},
        {"a b", "[aA]?[bB]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zenity::gtkPattern(c.pattern), c.gtk) << c.pattern;
}

TEST(FilterOptions, OneOptionPerEntryInListOrder) {
    // The first "|" in an option ends the entry's name, so one inside the name is replaced by "/".
    // Semicolons between patterns become blanks. An entry with no pattern left (";") is dropped,
    // and a name without a partner gives no option at all.
    const struct {
        std::string filterList;
        Arguments options;
    } cases[] = {
        {dialog::filterList(".bin"), {c_binFilter}},
        {dialog::filterList("bin"), {c_binFilter}},
        {dialog::filterList("*.bin"), {c_binFilter}},
        {dialog::filterList(""), {"--file-filter=*.* | *"}},
        {dialog::filterList("Text|Logs\0*.txt;*.log\0All\0*.*\0"s),
         {"--file-filter=Text/Logs | *.[tT][xX][tT] *.[lL][oO][gG]", "--file-filter=All | *"}},
        {dialog::filterList("None\0;\0CSV\0*.csv\0"s), {"--file-filter=CSV | *.[cC][sS][vV]"}},
        {dialog::filterList("Unpaired\0"s), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zenity::filterOptions(c.filterList), c.options) << c.filterList;
}

TEST(OpenArguments, TitleStartFolderFilterAndOwner) {
    const std::string bin = dialog::filterList(".bin");
    // An empty title or folder leaves its option out. A folder gets exactly one closing slash, so
    // "/" and "/work/" stay as they are. The owner 0x1a00003 is 27262979 in decimal. An invalid
    // byte in the title is replaced by U+FFFD.
    const struct {
        Arguments built;
        Arguments expected;
    } cases[] = {
        {zenity::openArguments("Choose image", "/work/fw", bin, nullptr),
         {"--file-selection", "--title=Choose image", "--filename=/work/fw/", c_binFilter}},
        {zenity::openArguments("", "", bin, nullptr), {"--file-selection", c_binFilter}},
        {zenity::openArguments("Choose image", "/", bin, owner(0x1a00003)),
         {"--file-selection", "--title=Choose image", "--filename=/", c_binFilter, "--modal",
          "--attach=27262979"}},
        {zenity::openArguments("caf\xE9", "/work/", bin, nullptr),
         {"--file-selection", "--title=caf\xEF\xBF\xBD", "--filename=/work/", c_binFilter}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.built, c.expected);
}

TEST(SaveArguments, OverwriteConfirmedNameOfferedInTheStartFolder) {
    const std::string csv = dialog::filterList(".csv");
    // These three options come first in every save dialog; the table lists only what follows them.
    const Arguments head{"--file-selection", "--save", "--confirm-overwrite"};
    // Folder and name are joined with one slash, and either may be missing: a name alone is
    // offered as it is, a folder alone keeps its closing slash, and with neither there is no
    // --filename. A name is cut at its first NUL, so "a\0b" in "/" gives "/a".
    const struct {
        Arguments built;
        Arguments tail;
    } cases[] = {
        {zenity::saveArguments("Save CSV File", "/home/u/Desktop", "rec.csv", csv, owner(42)),
         {"--title=Save CSV File", "--filename=/home/u/Desktop/rec.csv", c_csvFilter, "--modal",
          "--attach=42"}},
        {zenity::saveArguments("Save CSV File", "", "rec.csv", csv, nullptr),
         {"--title=Save CSV File", "--filename=rec.csv", c_csvFilter}},
        {zenity::saveArguments("", "/home/u/Desktop", "", csv, nullptr),
         {"--filename=/home/u/Desktop/", c_csvFilter}},
        {zenity::saveArguments("", "", "", csv, nullptr), {c_csvFilter}},
        {zenity::saveArguments("", "/", "a\0b"s, csv, nullptr), {"--filename=/a", c_csvFilter}},
    };
    for (const auto& c : cases) {
        Arguments expected = head;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(c.built, expected);
    }
}

// A folder picker takes no file filter. An empty start folder leaves --filename out, while the
// owner options still come last.
TEST(FolderArguments, FoldersOnlyFromTheStartFolder) {
    EXPECT_EQ(zenity::folderArguments("Recording Path", "/data/rec", nullptr),
              (Arguments{"--file-selection", "--directory", "--title=Recording Path",
                         "--filename=/data/rec/"}));
    EXPECT_EQ(zenity::folderArguments("Recording Path", "", owner(7)),
              (Arguments{"--file-selection", "--directory", "--title=Recording Path", "--modal",
                         "--attach=7"}));
}

// The text names the file without its folder. Since a file name may contain "<" or "&",
// --no-markup is needed to have them shown literally instead of parsed as markup.
TEST(ReplaceArguments, AsksAboutTheFileByNameWithNoAsDefault) {
    EXPECT_EQ(zenity::replaceArguments("/d/<x> & y.csv", owner(9)),
              (Arguments{"--question", "--no-markup", "--default-cancel", "--title=Confirm Save As",
                         "--text=<x> & y.csv already exists.\nDo you want to replace it?",
                         "--modal", "--attach=9"}));
}

TEST(Environment, CharacterTypeBecomesUtf8OnlyWhereItIsNot) {
    // Stands in for asking the system whether a locale uses UTF-8, so the result does not depend
    // on the locales installed.
    const auto isUtf8 = [](const std::string& name) {
        return name.find("UTF-8") != std::string::npos;
    };
    // The first non-empty of LC_ALL, LC_CTYPE and LANG decides. If it is not UTF-8, LC_CTYPE is
    // set, unless LC_ALL decided: that would override LC_CTYPE and so has to be replaced itself.
    // The old entry is removed and the new one appended, hence the changed order. LC_ALLX checks
    // that names are compared in full, not by their beginning.
    const struct {
        std::vector<std::string> current;
        std::vector<std::string> expected;
    } cases[] = {
        {{"PATH=/bin", "LANG=C.UTF-8"}, {"PATH=/bin", "LANG=C.UTF-8"}},
        {{"PATH=/bin", "LANG=C"}, {"PATH=/bin", "LANG=C", "LC_CTYPE=C.UTF-8"}},
        {{"PATH=/bin"}, {"PATH=/bin", "LC_CTYPE=C.UTF-8"}},
        {{"LC_CTYPE=POSIX", "LANG=de_DE.UTF-8"}, {"LANG=de_DE.UTF-8", "LC_CTYPE=C.UTF-8"}},
        {{"LC_ALL=C", "LANG=de_DE.UTF-8"}, {"LANG=de_DE.UTF-8", "LC_ALL=C.UTF-8"}},
        {{"LC_ALL=", "LANG=C"}, {"LC_ALL=", "LANG=C", "LC_CTYPE=C.UTF-8"}},
        {{"LC_ALL=", "LC_CTYPE=en_US.UTF-8", "LANG=C"},
         {"LC_ALL=", "LC_CTYPE=en_US.UTF-8", "LANG=C"}},
        {{"LC_ALLX=C.UTF-8", "LANG=C"}, {"LC_ALLX=C.UTF-8", "LANG=C", "LC_CTYPE=C.UTF-8"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zenity::environment(c.current, isUtf8), c.expected);
}

TEST(ChosenPath, OnlyAChoiceGivesAPathWithoutOneTrailingNewline) {
    using zenity::Outcome;
    // Plain texts in the table: GCC 12 at -O3 takes an array of structs holding strings for
    // uninitialised (a false warning).
    const struct {
        Outcome outcome;
        const char* output;
        const char* path;
    } cases[] = {
        {Outcome::chosen, "/a/b.bin\n", "/a/b.bin"}, {Outcome::chosen, "/a/b.bin", "/a/b.bin"},
        {Outcome::chosen, "/a/b\n\n", "/a/b\n"},     {Outcome::chosen, "", ""},
        {Outcome::cancelled, "/a/b.bin\n", ""},      {Outcome::failed, "/a/b.bin\n", ""},
    };
    // Only one newline is removed, the one zenity prints after the path. A file name may itself
    // end in a newline, so "/a/b\n\n" keeps the other. Output without a choice is ignored even if
    // it looks like a path.
    for (const auto& c : cases) {
        zenity::Result result;
        result.outcome = c.outcome;
        result.output = c.output;
        EXPECT_EQ(zenity::chosenPath(result), std::filesystem::path(c.path)) << c.output;
    }
}

TEST(WithDefaultExtension, AddedOnlyToANameWithoutOne) {
    // Only the last path component is examined, so the dot in "/d.x/newname" does not count as an
    // extension. A different extension the user typed is kept, and an empty default adds nothing,
    // not even a dot.
    const struct {
        std::string chosen;
        std::string extension;
        std::string expected;
    } cases[] = {
        {"/d/newname", "csv", "/d/newname.csv"},
        {"/d/newname.csv", "csv", "/d/newname.csv"},
        {"/d/newname.txt", "csv", "/d/newname.txt"},
        {"/d.x/newname", "csv", "/d.x/newname.csv"},
        {"/d/newname", "", "/d/newname"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zenity::withDefaultExtension(c.chosen, c.extension),
                  std::filesystem::path(c.expected));
}

} // namespace
