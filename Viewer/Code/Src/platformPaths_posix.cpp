#include "platformPaths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Only absolute values count; a relative one would depend on the working folder.
std::filesystem::path absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return {};
    return value;
}

} // namespace

std::filesystem::path localAppDataFolder() {
    std::filesystem::path folder = absoluteFromEnvironment("XDG_DATA_HOME");
    if (!folder.empty()) return folder;
    const std::filesystem::path home = absoluteFromEnvironment("HOME");
    if (home.empty()) return {};
    return home / ".local" / "share";
}

uint64 processId() {
    return static_cast<uint64>(::getpid());
}

bool makeOwnFolder(const std::filesystem::path& folder) {
    // mkdir creates nothing through a link that already stands at the name; lstat sees the link.
    ::mkdir(folder.c_str(), 0700);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

bool localTime(std::time_t time, std::tm& local) {
    return ::localtime_r(&time, &local) != nullptr;
}

// "e" (O_CLOEXEC) keeps our files out of spawned programs such as the file dialogs, which
// would otherwise hold them open for as long as they run.
std::FILE* openFile(const std::filesystem::path& file, const char* mode) {
    if (file.empty()) return nullptr;
    const std::string closeOnExec = std::string(mode) + 'e';
    return std::fopen(file.c_str(), closeOnExec.c_str());
}

bool fileIdentity(std::FILE* file, t_fileIdentity& identity) {
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0) return false;
    identity = {static_cast<uint64>(info.st_dev), static_cast<uint64>(info.st_ino)};
    return true;
}

namespace {

bool isRegularOrMissing(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return errno == ENOENT;
    return S_ISREG(info.st_mode);
}

} // namespace

std::FILE* openRegularFileForWriting(const std::filesystem::path& file) {
    // Checked before the open too: opening some devices already acts on them.
    if (file.empty() || !isRegularOrMissing(file)) return nullptr;
    // O_NONBLOCK: a FIFO placed at the name meanwhile must not hold the open until it has a
    // reader; the file's own check follows.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* stream = nullptr;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flags >= 0 &&
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        stream = ::fdopen(fd, "wb");
    if (stream == nullptr) ::close(fd);
    return stream;
}

uint64 readFileAt(std::FILE* file, uint64 offset, void* data, uint64 bytes) {
    if (offset > static_cast<uint64>(std::numeric_limits<off_t>::max()) - bytes) return 0;
    const int fd = ::fileno(file);
    char* next = static_cast<char*>(data);
    uint64 done = 0;
    while (done < bytes) {
        const size_t part = static_cast<size_t>(std::min<uint64>(bytes - done, 1u << 30));
        const ssize_t got = ::pread(fd, next + done, part, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<uint64>(got);
    }
    return done;
}

namespace {

// One write at `offset`, or where the file stands when it has no offsets.
ssize_t writeOnce(int fd, const char* data, size_t bytes, off_t offset) {
    const ssize_t done = ::pwrite(fd, data, bytes, offset);
    if (done < 0 && errno == ESPIPE) return ::write(fd, data, bytes);
    return done;
}

} // namespace

uint64 writeFileAt(std::FILE* file, uint64 offset, const void* data, uint64 bytes) {
    if (offset > static_cast<uint64>(std::numeric_limits<off_t>::max()) - bytes) return 0;
    const int fd = ::fileno(file);
    const char* next = static_cast<const char*>(data);
    uint64 written = 0;
    while (written < bytes) {
        const size_t part = static_cast<size_t>(std::min<uint64>(bytes - written, 1u << 30));
        const ssize_t done =
            writeOnce(fd, next + written, part, static_cast<off_t>(offset + written));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) break;
        written += static_cast<uint64>(done);
    }
    return written;
}

bool truncateFile(std::FILE* file, uint64 size) {
    if (size > static_cast<uint64>(std::numeric_limits<off_t>::max())) return false;
    return ::ftruncate(::fileno(file), static_cast<off_t>(size)) == 0;
}

void FolderLock::release() {
    if (m_handle < 0) return;
    ::close(m_handle); // closing the only descriptor releases the flock
    m_handle = -1;
}

// The lock is a flock on the folder itself, so the folder holds nothing but its spill files.
// It dies with the process, so folders of crashed copies are free to delete. O_CLOEXEC keeps
// spawned helper programs from inheriting (and so prolonging) the lock.
bool FolderLock::lock(const std::filesystem::path& folder, bool wait) {
    release();
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) return false;
    int result;
    do {
        result = ::flock(handle, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    // A deleter holds the lock while it deletes; a folder that lost its last link while we
    // waited is gone and must not be taken as ours.
    struct stat status {};
    if (result != 0 || ::fstat(handle, &status) != 0 || status.st_nlink == 0) {
        ::close(handle);
        return false;
    }
    m_handle = handle;
    return true;
}

} // namespace platform
