#pragma once

// The folders the user interface starts from and the dialogs in which the user chooses where
// files go. Every dialog blocks the calling thread (the GUI thread) until it closes; an empty
// path means that nothing was found or chosen.

#include <filesystem>
#include <functional>
#include <string>

// The user's desktop folder; empty when it cannot be had.
std::filesystem::path get_desktop_path();

// A folder chosen in the picker "Recording Path", opened in `startFolder` (the system's choice
// when it is empty or missing).
std::filesystem::path pickFolderDialog(const std::filesystem::path& startFolder);

// A CSV file to write, chosen in "Save CSV File" from the desktop folder, with ".csv" added to a
// name typed without an extension.
std::filesystem::path saveFileDialog(const std::string& suggestedName);

namespace platform {

// The window that owns the dialogs, or null for none. On X11 it is the X11 window id, set by
// the window code once its window exists; on Windows it is the thread's active window at the
// time of the call, whatever was set.
void setActiveWindowHandle(void* handle);
void* activeWindowHandle();

} // namespace platform

// The dialogs as the settings window calls them; tests replace them so that no dialog opens.
struct t_dialogs {
    std::function<std::filesystem::path(const std::filesystem::path& startFolder)> pickFolder;
    std::function<std::filesystem::path(const std::string& suggestedName)> saveFile;
    std::function<std::filesystem::path(const std::string& title,
                                        const std::filesystem::path& initialPath,
                                        const std::string& filter)>
        openFile;
    // The program the last of them needed and did not find; empty when it could run.
    std::function<std::string()> missingProgram;
};
// Defaults: pickFolderDialog, saveFileDialog, the open-file dialog of JUX::InputFileBinary
// without an owner window and JUX::dialog::missingProgram.
extern t_dialogs dialogs;
