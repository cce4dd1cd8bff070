#include "folderPaths.h"

#include <string>
#include <unistd.h>

namespace {

// The Windows build's buffer holds 260 characters and a path that fills it counts as cut
// short; the same limit here makes both fall back to the working folder for the same paths.
constexpr size_t c_pathBufferSize = 260;

} // namespace

std::filesystem::path get_executable_path() {
    char buffer[c_pathBufferSize];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= c_pathBufferSize) return currentFolder();
    return std::filesystem::path(std::string(buffer, static_cast<size_t>(length))).parent_path();
}
