#include "platformPaths.h"

#include "windowsDeviceNames.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <limits>
#include <string>

namespace platform {

std::filesystem::path localAppDataFolder() {
    PWSTR text = nullptr;
    std::filesystem::path folder;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &text) == S_OK) folder = text;
    CoTaskMemFree(text);
    return folder;
}

uint64 processId() {
    return GetCurrentProcessId();
}

// The local application data and temporary folders are the user's own on Windows; what is
// checked is that the name holds a real folder and not a link to somewhere else.
bool makeOwnFolder(const std::filesystem::path& folder) {
    CreateDirectoryW(folder.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool localTime(std::time_t time, std::tm& local) {
    return localtime_s(&local, &time) == 0;
}

// "N": the handle is not inherited by programs this process starts.
std::FILE* openFile(const std::filesystem::path& file, const char* mode) {
    if (file.empty()) return nullptr;
    const std::string narrow = std::string(mode) + 'N';
    const std::wstring wide(narrow.begin(), narrow.end());
    return _wfopen(file.c_str(), wide.c_str());
}

bool fileIdentity(std::FILE* file, t_fileIdentity& identity) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return false;
    identity = {info.dwVolumeSerialNumber,
                (static_cast<uint64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

// Pipes and devices are other file types than FILE_TYPE_DISK; a pipe without a server fails to
// open at once. The handle is not inherited (no security attributes).
std::FILE* openRegularFileForWriting(const std::filesystem::path& file) {
    // Checked before the open: opening a device or a pipe already acts on it.
    if (file.empty() || namesWindowsDevice(file.native())) return nullptr;
    const HANDLE handle =
        CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) _close(fd);
    return stream;
}

namespace {

// ReadFile or WriteFile with the offset in the OVERLAPPED, in parts of at most 1 GiB: a file
// is read or written at the offset, a pipe in order. Gives how many bytes were moved.
uint64 transferAt(std::FILE* file, uint64 offset, char* data, uint64 bytes, bool write) {
    if (offset > static_cast<uint64>(std::numeric_limits<__int64>::max()) - bytes) return 0;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) return 0;
    uint64 done = 0;
    while (done < bytes) {
        const DWORD part = static_cast<DWORD>(std::min<uint64>(bytes - done, 1u << 30));
        const uint64 at = offset + done;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD moved = 0;
        const BOOL ok = write ? WriteFile(handle, data + done, part, &moved, &position)
                              : ReadFile(handle, data + done, part, &moved, &position);
        if (!ok || moved == 0) break;
        done += moved;
    }
    return done;
}

} // namespace

uint64 readFileAt(std::FILE* file, uint64 offset, void* data, uint64 bytes) {
    return transferAt(file, offset, static_cast<char*>(data), bytes, false);
}

uint64 writeFileAt(std::FILE* file, uint64 offset, const void* data, uint64 bytes) {
    // Only read from: the same helper serves both directions.
    return transferAt(file, offset, const_cast<char*>(static_cast<const char*>(data)), bytes, true);
}

bool truncateFile(std::FILE* file, uint64 size) {
    if (size > static_cast<uint64>(std::numeric_limits<__int64>::max())) return false;
    return _chsize_s(_fileno(file), static_cast<__int64>(size)) == 0;
}

void FolderLock::release() {
    if (m_handle == nullptr) return;
    CloseHandle(m_handle);
    m_handle = nullptr;
}

namespace {

// The lock is a handle on the folder itself that asks for the right to add files and shares
// everything but that right: a second lock (here or in another copy) fails with a sharing
// violation, while listing the folder, writing its files and deleting the folder still work.
// It dies with the process, so folders of crashed copies are free to delete.
HANDLE openLocked(const std::filesystem::path& folder) {
    return CreateFileW(folder.c_str(), FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

// A link is not followed, and a folder that a deleter removed while we waited is not ours.
bool isLiveFolder(HANDLE handle) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        return false;
    return (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !standard.DeletePending;
}

} // namespace

bool FolderLock::lock(const std::filesystem::path& folder, bool wait) {
    constexpr DWORD c_retry_ms = 20;
    release();
    HANDLE handle = openLocked(folder);
    while (handle == INVALID_HANDLE_VALUE && wait && GetLastError() == ERROR_SHARING_VIOLATION) {
        Sleep(c_retry_ms);
        handle = openLocked(folder);
    }
    if (handle == INVALID_HANDLE_VALUE) return false;
    if (!isLiveFolder(handle)) {
        CloseHandle(handle);
        return false;
    }
    m_handle = handle;
    return true;
}

} // namespace platform
