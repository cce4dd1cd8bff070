#include "folderPaths.h"

#include <system_error>

std::filesystem::path currentFolder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    // Callers join file names to the result, so it must never be empty.
    if (error || folder.empty()) return ".";
    return folder;
}
