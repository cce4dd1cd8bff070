#include "platformPaths.h"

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

bool seekFile(std::FILE* file, uint64 offset) {
    if (offset > static_cast<uint64>(std::numeric_limits<off_t>::max())) return false;
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

FolderLock::~FolderLock() {
    release();
}

bool FolderLock::acquire(const std::filesystem::path& folder) {
    return lock(folder, true);
}

bool FolderLock::tryAcquire(const std::filesystem::path& folder) {
    return lock(folder, false);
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
