/*
 * Creates a pseudo-terminal pair and manages a symbolic link that can point at it. Pty::open
 * acquires both descriptors or neither: each failing step formats errno first, then close() undoes
 * the earlier ones. The link functions share no state with the class; they work only on the paths
 * passed in.
 */
#include "pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace emulator {

namespace {

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool makeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

} // namespace

bool Pty::open(std::string& error) {
    close();
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) {
        error = systemError("posix_openpt");
        return false;
    }
    char name[128] = {};
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
        ptsname_r(m_master, name, sizeof name) != 0) {
        // The text is built before close(), whose system calls could overwrite errno.
        error = systemError("pty setup");
        close();
        return false;
    }
    m_slavePath = name;
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw before anyone else can open it, so no echo or line editing ever touches the bytes.
    if (m_slave < 0 || !makeRaw(m_slave)) {
        error = systemError("pty slave");
        close();
        return false;
    }
    // With O_NONBLOCK a full line yields EAGAIN, which Output::writeSome answers with a poll; a
    // blocking master would stall Output::send while it holds its mutex.
    const int flags = fcntl(m_master, F_GETFL);
    if (flags < 0 || fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = systemError("pty master");
        close();
        return false;
    }
    return true;
}

size_t Pty::unread() const {
    int count = 0;
    if (m_slave < 0 || ioctl(m_slave, TIOCINQ, &count) != 0 || count < 0) return 0;
    return static_cast<size_t>(count);
}

void Pty::close() {
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
    // Resetting to -1 makes a repeated close harmless; a stale number could by then belong to
    // another descriptor.
    m_master = -1;
    m_slave = -1;
    m_slavePath.clear();
}

bool pointLink(const std::string& linkPath, const std::string& target, std::string& error) {
    struct stat info {};
    // lstat looks at the link itself, so a dangling link still counts as a link and can be
    // replaced.
    if (lstat(linkPath.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        error = linkPath + " exists and is not a link";
        return false;
    }
    // Staying in the same directory keeps rename within one file system.
    const std::string temporary = linkPath + ".new" + std::to_string(getpid());
    ::unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0) {
        error = systemError(("link " + linkPath).c_str());
        return false;
    }
    // rename replaces the old link in one step: a reader never finds the port missing.
    if (rename(temporary.c_str(), linkPath.c_str()) != 0) {
        error = systemError(("link " + linkPath).c_str());
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void removeLink(const std::string& linkPath, const std::string& target) {
    char buffer[4096];
    // readlink adds no terminating zero, hence the explicit length; on an ordinary file it fails,
    // so that file stays.
    const ssize_t length = readlink(linkPath.c_str(), buffer, sizeof buffer - 1);
    if (length < 0) return;
    if (std::string(buffer, static_cast<size_t>(length)) == target) ::unlink(linkPath.c_str());
}

} // namespace emulator
