/*
 * Opens a pty by path as a raw, non-blocking serial line, exchanges bytes and lines with it, and
 * runs an emulator in a temporary folder for tests. The timed waits turn their time-out into one
 * deadline, then read first and poll only when nothing has come, so retries do not add up. A port
 * that cannot be opened or set up leaves the descriptor at -1, which isOpen() reports.
 */
#include "ptyClient.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <unistd.h>

namespace emulatorTest {

namespace {

using clock = std::chrono::steady_clock;

int remainingMs(clock::time_point deadline) {
    // Rounded up, so that 0 means the deadline has passed: 0.3 ms left gives 1, where rounding
    // down would end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

PtyClient::PtyClient(const std::string& path, speed_t speed) {
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd >= 0 && !setSpeed(speed)) {
        ::close(m_fd);
        m_fd = -1;
    }
}

PtyClient::~PtyClient() {
    if (m_fd >= 0) ::close(m_fd);
}

bool PtyClient::setSpeed(speed_t speed) {
    termios settings{};
    if (tcgetattr(m_fd, &settings) != 0) return false;
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&settings, speed);
    return tcsetattr(m_fd, TCSANOW, &settings) == 0;
}

void PtyClient::flush() {
    tcflush(m_fd, TCIOFLUSH);
}

bool PtyClient::sendLine(const std::string& text) {
    std::vector<uint8> bytes(text.begin(), text.end());
    bytes.push_back('\n');
    return sendBytes(bytes);
}

bool PtyClient::sendBytes(const std::vector<uint8>& bytes) {
    // Written in one go without a retry: a full buffer may take only part of the bytes, which
    // gives false although that part has gone out.
    return ::write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::vector<uint8> PtyClient::readBytes(size_t count, std::chrono::milliseconds timeout) {
    std::vector<uint8> bytes(count);
    size_t got = 0;
    const auto deadline = clock::now() + timeout;
    while (got < count) {
        const ssize_t done = ::read(m_fd, bytes.data() + got, count - got);
        if (done > 0) {
            got += static_cast<size_t>(done);
            continue;
        }
        if (done == 0 || (errno != EAGAIN && errno != EINTR)) break;
        const int wait = remainingMs(deadline);
        if (wait == 0) break;
        pollfd entry{m_fd, POLLIN, 0};
        ::poll(&entry, 1, wait);
    }
    bytes.resize(got);
    return bytes;
}

std::optional<std::string> PtyClient::readLine(std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = clock::now() + timeout;
    while (true) {
        const std::vector<uint8> byte =
            readBytes(1, std::chrono::milliseconds(remainingMs(deadline)));
        // The bytes of an unfinished line are dropped, and the next call starts after them. An
        // empty line gives an empty string instead.
        if (byte.empty()) return std::nullopt;
        if (byte[0] == '\n') return line;
        line.push_back(static_cast<char>(byte[0]));
    }
}

bool PtyClient::waitHangUp(std::chrono::milliseconds timeout) {
    const auto deadline = clock::now() + timeout;
    uint8 scratch[256];
    while (true) {
        // Pending output is read and thrown away, so call this only when no more replies are
        // wanted.
        const ssize_t done = ::read(m_fd, scratch, sizeof scratch);
        if (done == 0 || (done < 0 && errno != EAGAIN && errno != EINTR)) return true;
        const int wait = remainingMs(deadline);
        if (wait == 0) return false;
        pollfd entry{m_fd, POLLIN, 0};
        ::poll(&entry, 1, std::min(wait, 20));
    }
}

PortFolder::PortFolder() {
    // mkdtemp puts the final name into the pattern itself. On failure the path stays empty, which
    // startEmulator() checks and the destructor skips.
    std::string pattern = (std::filesystem::temp_directory_path() / "zavemuXXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
}

PortFolder::~PortFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

emulator::t_options EmulatorFixture::baseOptions() const {
    emulator::t_options options;
    options.portFolder = m_folder.path();
    options.comPort = 200;
    options.pacing = false;
    options.autoGenerate = false;
    options.resetDelay_ms = 100;
    options.update.restartDelay_ms = 100;
    return options;
}

void EmulatorFixture::startEmulator(const emulator::t_options& options) {
    ASSERT_FALSE(m_folder.path().empty());
    m_emulator = std::make_unique<emulator::Emulator>(options);
    ASSERT_TRUE(m_emulator->start()) << m_emulator->lastError();
}

void EmulatorFixture::TearDown() {
    if (m_emulator) m_emulator->stop();
}

} // namespace emulatorTest
