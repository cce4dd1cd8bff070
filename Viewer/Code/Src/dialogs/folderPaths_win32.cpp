#include "folderPaths.h"

#include <windows.h>

namespace {

// MAX_PATH; a path that fills the buffer is cut short and not used.
constexpr DWORD c_pathBufferSize = 260;

} // namespace

std::filesystem::path get_executable_path() {
    wchar_t buffer[c_pathBufferSize];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, c_pathBufferSize);
    if (length == 0 || length >= c_pathBufferSize) return currentFolder();
    return std::filesystem::path(std::wstring(buffer, length)).parent_path();
}
