#pragma once

// The save-file dialog of the utility library. The file class's other members have no use in
// the program and are left out.

#include <filesystem>
#include <string>

namespace JUX {

class OutputFile {
public:
    // The file the user chose to write, or an empty path on cancel, on failure, and without a
    // dialog when suggestedName has more than 32767 UTF-16 units. The filter's first pattern
    // gives the extension added to a name typed without one; replacing an existing file is
    // confirmed. An empty title shows the system's own, an empty initialPath leaves the start
    // folder to the system. `windowHandle` is the owner window (its X11 window id on X11) or
    // null. Blocks until the dialog closes.
    static std::filesystem::path saveFileDialog(const std::string& title,
                                                const std::filesystem::path& initialPath,
                                                const std::string& suggestedName,
                                                const std::string& extensionFilter,
                                                void* windowHandle);
};

} // namespace JUX
