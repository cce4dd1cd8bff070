// The file dialogs on POSIX desktops, shown by zenity.

#include <JUX/fileDialog.h>

#include "zenity.h"

#include <system_error>

namespace JUX::dialog {

namespace {

thread_local bool zenityMissing = false;

// Every dialog goes through here, so that missingProgram tells of the last one.
zenity::Result runZenity(const zenity::Arguments& arguments) {
    zenity::Result result = zenity::run(arguments);
    zenityMissing = result.outcome == zenity::Outcome::missing;
    return result;
}

// A dangling link counts as well: writing would go through it.
bool isTaken(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

} // namespace

std::filesystem::path openFile(const std::string& title, const std::filesystem::path& initialFolder,
                               const std::string& filterList, void* owner) {
    return zenity::chosenPath(
        runZenity(zenity::openArguments(title, initialFolder, filterList, owner)));
}

// zenity confirms replacing the name as the user typed it; a name that only gets its extension
// here is confirmed here, and No leads back to the dialog, as it would in the dialog itself.
std::filesystem::path saveFile(const std::string& title, const std::filesystem::path& initialFolder,
                               const std::string& suggestedName, const std::string& filterList,
                               void* owner) {
    const std::string extension = defaultExtension(filterList);
    zenity::Arguments arguments =
        zenity::saveArguments(title, initialFolder, suggestedName, filterList, owner);
    while (true) {
        const std::filesystem::path chosen = zenity::chosenPath(runZenity(arguments));
        if (chosen.empty()) return {};
        const std::filesystem::path file = zenity::withDefaultExtension(chosen, extension);
        if (file == chosen || !isTaken(file)) return file;

        const zenity::Outcome answer = runZenity(zenity::replaceArguments(file, owner)).outcome;
        if (answer == zenity::Outcome::chosen) return file;
        if (answer != zenity::Outcome::cancelled) return {};
        arguments = zenity::saveArguments(title, file.parent_path(), file.filename().string(),
                                          filterList, owner);
    }
}

std::filesystem::path pickFolder(const std::string& title, const std::filesystem::path& startFolder,
                                 void* owner) {
    return zenity::chosenPath(runZenity(zenity::folderArguments(title, startFolder, owner)));
}

std::string missingProgram() {
    return zenityMissing ? "zenity" : "";
}

} // namespace JUX::dialog
