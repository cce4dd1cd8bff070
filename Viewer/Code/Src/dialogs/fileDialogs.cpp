/*
 * Opens the folder, save and open dialogs through JUX and gathers them in dialogs, a table whose
 * entries can be replaced.
 */
#include "fileDialogs.h"

#include <JUX/fileDialog.h>
#include <JUX/inputFileBinary.h>
#include <JUX/outputFile.h>

std::filesystem::path pickFolderDialog(const std::filesystem::path& startFolder) {
    return JUX::dialog::pickFolder("Recording Path", startFolder, platform::activeWindowHandle());
}

std::filesystem::path saveFileDialog(const std::string& suggestedName) {
    // Asked anew for each dialog, because on Windows the owner is whichever window is active at
    // that moment.
    void* const owner = platform::activeWindowHandle();
    return JUX::OutputFile::saveFileDialog("Save CSV File", get_desktop_path(), suggestedName,
                                           ".csv", owner);
}

t_dialogs dialogs{
    pickFolderDialog,
    saveFileDialog,
    [](const std::string& title, const std::filesystem::path& initialPath,
       const std::string& filter) {
        return JUX::InputFileBinary::openFileDialog(title, initialPath, filter, nullptr);
    },
    JUX::dialog::missingProgram,
};
