#pragma once

// The file dialogs' stand-in on POSIX desktops: zenity, found on PATH and spawned with an
// argument array. The argument lists are built by pure functions so that tests can check them
// without a display.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace JUX::dialog::zenity {

// zenity's options, without the program name.
using Arguments = std::vector<std::string>;

// A pattern of a filter list in GTK's form, which matches case-sensitively: each ASCII letter
// becomes a class of both cases ("*.bin" gives "*.[bB][iI][nN]"), "*.*" becomes "*" (it also
// stands for names without a point), and "[" and " ", special to GTK or zenity, are kept
// literal or matched by "?".
std::string gtkPattern(const std::string& pattern);

// One "--file-filter" option per entry of a filter list, the first one selected.
Arguments filterOptions(const std::string& filterList);

Arguments openArguments(const std::string& title, const std::filesystem::path& initialFolder,
                        const std::string& filterList, void* owner);
Arguments saveArguments(const std::string& title, const std::filesystem::path& initialFolder,
                        const std::string& suggestedName, const std::string& filterList,
                        void* owner);
Arguments folderArguments(const std::string& title, const std::filesystem::path& startFolder,
                          void* owner);
// The question whether an existing file may be replaced; No is the default.
Arguments replaceArguments(const std::filesystem::path& file, void* owner);

// zenity refuses non-ASCII arguments unless its character type is UTF-8, so a variable set for
// another one (or none) is overridden with C.UTF-8; `current` is kept when it already fits.
std::vector<std::string> environment(const std::vector<std::string>& current,
                                     const std::function<bool(const std::string&)>& isUtf8Locale);

// `missing`: no zenity on PATH.
enum class Outcome { chosen, cancelled, failed, missing };

struct Result {
    Outcome outcome = Outcome::failed;
    std::string output;
};

// Runs zenity to its end: exit 0 is a choice, 1 a cancel; any other end is a failure, no
// zenity at all is `missing`. Its standard input and error are /dev/null (it floods the latter
// without D-Bus).
Result run(const Arguments& arguments);

// The chosen path: the output without one trailing newline; empty unless a choice was made.
std::filesystem::path chosenPath(const Result& result);

// `chosen` with "." and `extension` added when its file name has no extension.
std::filesystem::path withDefaultExtension(const std::filesystem::path& chosen,
                                           const std::string& extension);

} // namespace JUX::dialog::zenity
