#pragma once

// Platform layer of the measurement data: where the local application data lies, the process
// id, C runtime files under a filesystem path, and the lock by which a running copy of the
// program keeps other copies from deleting its session folder.

#include <JUX/defines.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace platform {

// The user's local application data folder; empty when the system gives none.
std::filesystem::path localAppDataFolder();

uint64 processId();

// Creates `folder` when missing; true when it is then a real folder (not a link) that belongs
// to this user, so nobody else can have placed or redirected it.
bool makeOwnFolder(const std::filesystem::path& folder);

// The local calendar time of `time`; false when it cannot be had.
bool localTime(std::time_t time, std::tm& local);

// fopen under a filesystem path (wide-character on systems whose narrow paths are not UTF-8).
// The file is not inherited by programs this process starts.
std::FILE* openFile(const std::filesystem::path& file, const char* mode);

// Where an open file lies: every name of one file gives the same identity.
struct t_fileIdentity {
    uint64 device = 0;
    uint64 file = 0;
    bool operator==(const t_fileIdentity&) const = default;
};

// The identity of an open file; false when it cannot be had.
bool fileIdentity(std::FILE* file, t_fileIdentity& identity);

// Opens `file` for binary writing at its start, created when missing but not emptied (the
// caller cuts it once it has checked it), and only when it is a regular file: a FIFO or a
// device, whose opening or writes may wait for a reader for ever, gives nullptr at once. Not
// inherited by programs this process starts.
std::FILE* openRegularFileForWriting(const std::filesystem::path& file);

// Reads up to `bytes` at `offset` bytes from the start of `file`, past the C runtime's buffer
// and without moving the file position, so a handle kept open reads any place directly
// (never mix it with fread on the same handle). Gives how many bytes were read: fewer at the
// end of the file or when it failed part way.
uint64 readFileAt(std::FILE* file, uint64 offset, void* data, uint64 bytes);

// Writes `bytes` at `offset` bytes from the start of `file`, past the C runtime's buffer (so
// never mix it with fwrite on the same handle); a file without offsets, such as a pipe, is
// written in order. Gives how many bytes reached the file: fewer when it failed part way,
// for example on a full disk.
uint64 writeFileAt(std::FILE* file, uint64 offset, const void* data, uint64 bytes);

// Cuts `file` to `size` bytes; false on failure.
bool truncateFile(std::FILE* file, uint64 size);

// An exclusive advisory lock on a folder, held for as long as the object holds it. Locks of
// other processes, and of other FolderLock objects in this process, conflict with it.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Waits for the lock on an existing folder; false when the folder is missing or was
    // deleted before the lock was had.
    bool acquire(const std::filesystem::path& folder) { return lock(folder, true); }
    // Takes the lock only when no one holds it; false when held elsewhere or on failure.
    bool tryAcquire(const std::filesystem::path& folder) { return lock(folder, false); }
    void release();
#if defined(_WIN32)
    bool held() const {
        return m_handle != nullptr;
    }
#else
    bool held() const {
        return m_handle >= 0;
    }
#endif

private:
    bool lock(const std::filesystem::path& folder, bool wait);

#if defined(_WIN32)
    void* m_handle = nullptr; // the folder's HANDLE
#else
    int m_handle = -1;
#endif
};

} // namespace platform
