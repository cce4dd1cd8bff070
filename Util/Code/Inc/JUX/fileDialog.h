#pragma once

// The system's file dialogs behind one interface: the rules every backend shares (the filter
// list, the default extension, the name buffer limits) as pure functions, and the dialogs
// themselves, which each backend provides. Every dialog blocks the calling thread until the
// user closes it and gives an empty path on cancel or failure.

#include <cstddef>
#include <filesystem>
#include <string>

namespace JUX::dialog {

// The open dialog's name buffer in bytes and the save dialog's in UTF-16 units, each with room
// for the terminating NUL.
inline constexpr std::size_t c_openNameCapacity = 260;
inline constexpr std::size_t c_saveNameCapacity = 0x8000;

// The filter list of a caller's filter: a single pattern (".bin", "bin", "*.bin", "") becomes
// one entry shown under its own pattern; a text with NUL separators is kept. Either way one
// more NUL ends the list.
std::string filterList(const std::string& extensionFilter);

// The extension a typed name without one gets: from the first pattern of the list's first
// entry when it is "*." and more, without a further asterisk; else empty.
std::string defaultExtension(const std::string& filterList);

// UTF-16 units of a UTF-8 text; a byte that starts no valid sequence counts as one unit.
std::size_t utf16Length(const std::string& utf8);

// The text shown for a UTF-8 argument: cut at the first NUL, every invalid byte replaced by
// U+FFFD, so a dialog never fails over it.
std::string displayText(const std::string& utf8);

// Whether the open dialog's initial name (the folder, a separator and "*") fits its buffer.
bool openNameFits(const std::filesystem::path& initialFolder);

// Whether the suggested name fits the save dialog's buffer.
bool saveNameFits(const std::string& suggestedName);

// The chosen existing file. An empty initialFolder leaves the start folder to the system.
std::filesystem::path openFile(const std::string& title, const std::filesystem::path& initialFolder,
                               const std::string& filterList, void* owner);

// The chosen file to write, with the list's default extension added to a name typed without
// one; replacing an existing file is confirmed first. An empty title shows the system's own.
std::filesystem::path saveFile(const std::string& title, const std::filesystem::path& initialFolder,
                               const std::string& suggestedName, const std::string& filterList,
                               void* owner);

// The chosen existing folder.
std::filesystem::path pickFolder(const std::string& title, const std::filesystem::path& startFolder,
                                 void* owner);

// The program that the last dialog the calling thread tried to show needed and did not find,
// so that the caller can tell the user what to install; empty when that dialog could run. Always
// empty where the system draws the dialogs itself.
std::string missingProgram();

} // namespace JUX::dialog
