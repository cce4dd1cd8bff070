/*
 * Gives serial port tests a pseudo-terminal, a throwaway folder, environment variables that
 * revert, and numbered port links. PtyPair plays the device on the master end, so bytes written
 * there turn up in the slave's input queue, which the wait functions poll. A failed setup does not
 * throw: it leaves a negative descriptor or an empty path, which callers have to check before use.
 */
#include "ptyPort.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace serialTest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

PtyPair::PtyPair() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) return;
    char name[128] = {};
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, name, sizeof name) != 0)
        return;
    m_slavePath = name;
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) return;
    // Raw mode belongs to the terminal, not the descriptor; without it the line discipline would
    // hold input back until a newline and echo it to the master.
    termios settings{};
    ::tcgetattr(m_slave, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(m_slave, TCSANOW, &settings);
}

PtyPair::~PtyPair() {
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
}

bool PtyPair::write(const std::vector<uint8>& data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t result = ::write(m_master, data.data() + written, data.size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) return false;
        written += static_cast<std::size_t>(result);
    }
    return true;
}

std::vector<uint8> PtyPair::read(std::size_t numberOfBytes, std::chrono::milliseconds timeout) {
    std::vector<uint8> data;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (data.size() < numberOfBytes && Clock::now() < deadline) {
        pollfd request{m_master, POLLIN, 0};
        // Short poll slices let the loop recheck the deadline, so a timeout returns the bytes
        // collected so far.
        if (::poll(&request, 1, 10) <= 0) continue;
        uint8 buffer[256];
        const ssize_t result =
            ::read(m_master, buffer, std::min(sizeof buffer, numberOfBytes - data.size()));
        if (result <= 0) break;
        data.insert(data.end(), buffer, buffer + result);
    }
    return data;
}

bool PtyPair::wait_forUnread(int numberOfBytes, std::chrono::milliseconds timeout) {
    return wait_forQueue([numberOfBytes](int unread) { return unread >= numberOfBytes; }, timeout);
}

bool PtyPair::wait_forDrained(std::chrono::milliseconds timeout) {
    return wait_forQueue([](int unread) { return unread == 0; }, timeout);
}

bool PtyPair::wait_forQueue(const std::function<bool(int)>& done,
                            std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        int unread = 0;
        if (::ioctl(m_slave, TIOCINQ, &unread) != 0) return false;
        if (done(unread)) return true;
        if (Clock::now() >= deadline) return false;
        ::usleep(1000);
    }
}

void PtyPair::hang_up() {
    if (m_master >= 0) ::close(m_master);
    // Keeps the destructor from closing a number that may since belong to another file.
    m_master = -1;
}

TempFolder::TempFolder() {
    std::error_code error;
    fs::path pattern = fs::temp_directory_path(error) / "kivo-serial-XXXXXX";
    std::string text = pattern.string();
    // mkdtemp replaces the X's in place, hence the writable string; on failure m_path stays empty.
    if (::mkdtemp(text.data())) m_path = text;
}

TempFolder::~TempFolder() {
    std::error_code error;
    if (!m_path.empty()) fs::remove_all(m_path, error);
}

ScopedEnv::ScopedEnv(std::string name) : m_name(std::move(name)) {
    // An unset variable leaves m_old empty, unlike one set to empty text, so the destructor can
    // restore either state.
    if (const char* value = std::getenv(m_name.c_str())) m_old = value;
}

ScopedEnv::~ScopedEnv() {
    if (m_old)
        set(*m_old);
    else
        unset();
}

void ScopedEnv::set(const std::string& value) {
    ::setenv(m_name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset() {
    ::unsetenv(m_name.c_str());
}

bool link_port(const fs::path& folder, uint32 number, const fs::path& target) {
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path link = folder / ("COM" + std::to_string(number));
    // create_symlink fails on an existing name; remove takes away the link itself, not its target.
    fs::remove(link, error);
    fs::create_symlink(target, link, error);
    return !error;
}

std::size_t count_openDescriptors() {
    // The descriptor the iterator holds on the folder is counted too, so compare two results
    // rather than use one as absolute.
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it("/proc/self/fd", error);
         !error && it != fs::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

} // namespace serialTest
