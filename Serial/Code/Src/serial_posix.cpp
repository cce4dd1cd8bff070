// POSIX backend of JUX::Serial: a tty opened exclusively, raw termios, poll-driven transfers
// against the object's own time-outs, and ports numbered through the port folder and the
// USB serial devices.

#if !defined(_WIN32)

#include <JUX/serial.h>

#include "serialPortList.h"
#include "serialTermios2.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace JUX {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Port numbers to device paths
// ---------------------------------------------------------------------------------------------

constexpr uint32 c_automaticDevicesPerKind = 32; // ttyACM0..31 and ttyUSB0..31
constexpr uint32 c_firstAcmPort = 1;
constexpr uint32 c_firstUsbPort = 33;

std::optional<fs::path> get_localAppDataFolder() {
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && dataHome[0] == '/')
        return fs::path(dataHome);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return fs::path(home) / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> get_portFolder() {
    if (const char* folder = std::getenv("KIVO_PORT_DIR"); folder && folder[0] != '\0')
        return fs::path(folder);
    if (const std::optional<fs::path> appData = get_localAppDataFolder())
        return *appData / "KIVO" / "Ports";
    return std::nullopt;
}

std::vector<fs::path> get_portFolderEntries() {
    std::vector<fs::path> entries;
    const std::optional<fs::path> folder = get_portFolder();
    if (!folder) return entries;
    std::error_code error;
    fs::directory_iterator it(*folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        entries.push_back(it->path());
    return entries;
}

bool is_characterDevice(const fs::path& path) {
    std::error_code error;
    return fs::is_character_file(fs::status(path, error));
}

// The folder entry that stands for the port, dangling or not: an entry owns its number, so a
// device that is away for a moment (a restarting emulator) is absent rather than replaced by
// the automatic device of the same number. Of several entries for one number (COM7, COM007) a
// live one wins, so a port that is listed also opens.
std::optional<fs::path> find_portFolderEntry(const std::vector<fs::path>& entries, uint32 number) {
    std::optional<fs::path> found;
    bool foundLive = false;
    for (const fs::path& entry : entries) {
        if (serialPortList::parse_comPortName(entry.filename().string()) != number) continue;
        const bool live = is_characterDevice(entry);
        // Among equals the first name, so the choice does not depend on the folder's order.
        const bool better = !found || (live && !foundLive) ||
                            (live == foundLive && entry.filename() < found->filename());
        if (!better) continue;
        found = entry;
        foundLive = live;
    }
    return found;
}

bool is_ownedByPortFolder(const std::vector<fs::path>& entries, uint32 number) {
    return find_portFolderEntry(entries, number).has_value();
}

// ttyACM<k> is COM(k+1), ttyUSB<k> COM(k+33). Built-in UARTs (ttyS*) are left out on purpose:
// one of them is often the system console.
std::optional<std::string> get_automaticDeviceName(uint32 number) {
    if (number >= c_firstAcmPort && number < c_firstAcmPort + c_automaticDevicesPerKind)
        return "ttyACM" + std::to_string(number - c_firstAcmPort);
    if (number >= c_firstUsbPort && number < c_firstUsbPort + c_automaticDevicesPerKind)
        return "ttyUSB" + std::to_string(number - c_firstUsbPort);
    return std::nullopt;
}

bool is_presentTty(const std::string& name) {
    std::error_code error;
    return fs::exists(fs::path("/sys/class/tty") / name, error);
}

std::optional<fs::path> resolve_portPath(uint32 number) {
    const std::vector<fs::path> entries = get_portFolderEntries();
    if (const std::optional<fs::path> entry = find_portFolderEntry(entries, number)) {
        if (!is_characterDevice(*entry)) return std::nullopt;
        return entry;
    }
    const std::optional<std::string> device = get_automaticDeviceName(number);
    if (!device || !is_presentTty(*device)) return std::nullopt;
    return fs::path("/dev") / *device;
}

std::vector<serialPortList::t_portName> collect_portNames() {
    std::vector<serialPortList::t_portName> names;
    const std::vector<fs::path> entries = get_portFolderEntries();
    for (const fs::path& entry : entries)
        if (is_characterDevice(entry)) names.emplace_back(entry.filename().string());
    for (uint32 number = 1; number < c_firstUsbPort + c_automaticDevicesPerKind; ++number) {
        const std::optional<std::string> device = get_automaticDeviceName(number);
        if (device && !is_ownedByPortFolder(entries, number) && is_presentTty(*device))
            names.emplace_back("COM" + std::to_string(number));
    }
    return names;
}

// ---------------------------------------------------------------------------------------------
// Opening and configuring
// ---------------------------------------------------------------------------------------------

// `inUse` tells a port that another program holds (its TIOCEXCL or its lock) from one that
// cannot be opened at all.
int open_exclusive(const fs::path& path, bool& inUse) {
    // O_NONBLOCK: do not wait for carrier on a modem line; transfers poll anyway.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        inUse = errno == EBUSY;
        return -1;
    }
    // Both locks: TIOCEXCL makes any later open() fail with EBUSY, but root is exempt from it;
    // the advisory lock also stops another instance of this program running as root.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        inUse = errno == EWOULDBLOCK;
        ::close(fd);
        return -1;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd); // closing drops the lock
        return -1;
    }
    return fd;
}

struct t_speed {
    uint32 baudRate;
    speed_t code;
};

constexpr t_speed c_speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

std::optional<speed_t> find_speedCode(uint32 baudRate) {
    for (const t_speed& speed : c_speeds)
        if (speed.baudRate == baudRate) return speed.code;
    return std::nullopt;
}

bool set_dataBits(termios& settings, Serial::e_dataBits dataBits) {
    switch (dataBits) {
    case Serial::e_dataBits::_7:
        settings.c_cflag |= CS7;
        return true;
    case Serial::e_dataBits::_8:
        settings.c_cflag |= CS8;
        return true;
    default:
        return false; // a tty has no 9-bit characters
    }
}

bool set_parity(termios& settings, Serial::e_parity parity) {
    switch (parity) {
    case Serial::e_parity::NONE:
        return true;
    case Serial::e_parity::ODD:
        settings.c_cflag |= PARENB | PARODD;
        break;
    case Serial::e_parity::EVEN:
        settings.c_cflag |= PARENB;
        break;
    case Serial::e_parity::MARK:
        settings.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case Serial::e_parity::SPACE:
        settings.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        return false;
    }
    settings.c_iflag |= INPCK;
    return true;
}

bool set_stopBits(termios& settings, Serial::e_stopBits stopBits) {
    switch (stopBits) {
    case Serial::e_stopBits::_1:
        return true;
    case Serial::e_stopBits::_2:
        settings.c_cflag |= CSTOPB;
        return true;
    default:
        return false; // one and a half exists only for 5-bit characters
    }
}

bool set_rawFraming(termios& settings, Serial::e_dataBits dataBits, Serial::e_parity parity,
                    Serial::e_stopBits stopBits) {
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    // One byte makes a read return; with O_NONBLOCK an empty queue gives EAGAIN, so a read of 0
    // bytes can only mean a hung-up line.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return set_dataBits(settings, dataBits) && set_parity(settings, parity) &&
           set_stopBits(settings, stopBits);
}

bool set_baudRate(int fd, uint32 baudRate, std::optional<speed_t> code) {
    if (code) return true; // already in the settings written
    return serialTermios2::set_baudRate(fd, baudRate);
}

// tcsetattr succeeds when any part of the request was taken, so the rate is read back.
bool has_baudRate(int fd, uint32 baudRate, std::optional<speed_t> code) {
    if (!code) {
        uint32 actual = 0;
        return serialTermios2::get_baudRate(fd, actual) && actual == baudRate;
    }
    termios settings{};
    return ::tcgetattr(fd, &settings) == 0 && ::cfgetospeed(&settings) == *code &&
           ::cfgetispeed(&settings) == *code;
}

// Best effort: a pseudo-terminal has no modem lines and answers ENOTTY.
void clear_modemLines(int fd) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &lines);
}

bool switch_modemLine(int fd, int line, bool enable) {
    return ::ioctl(fd, enable ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

// ---------------------------------------------------------------------------------------------
// Transfers
// ---------------------------------------------------------------------------------------------

enum class e_wait { READY, TIMED_OUT, GONE, FAILED };

// Far more than the largest reply of the device and than a pty hands out per read.
constexpr uint32 c_receiveBufferSize = 16384;
constexpr uint64 c_bitsPerByte = 10; // start bit, 8 data bits, stop bit

Clock::time_point get_deadline(uint64 timeout_ms) {
    // Far beyond any real write; keeps the sum inside the clock's range.
    constexpr uint64 c_maxTimeout_ms = uint64{1} << 40;
    return Clock::now() + std::chrono::milliseconds(std::min(timeout_ms, c_maxTimeout_ms));
}

int get_remaining_ms(Clock::time_point deadline) {
    const auto remaining = deadline - Clock::now();
    if (remaining <= Clock::duration::zero()) return 0;
    // Rounded up: rounding down would wake early and spin through zero-length polls.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

e_wait wait_until(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const int remaining_ms = get_remaining_ms(deadline);
        if (remaining_ms == 0) return e_wait::TIMED_OUT;
        pollfd request{fd, events, 0};
        const int result = ::poll(&request, 1, remaining_ms);
        if (result < 0 && errno == EINTR) continue;
        if (result < 0) return e_wait::FAILED;
        if (result == 0) continue;
        // Readiness first, so bytes that came before a hang-up are still read.
        if (request.revents & events) return e_wait::READY;
        if (request.revents & (POLLHUP | POLLERR | POLLNVAL)) return e_wait::GONE;
    }
}

// One read or write, polled against the deadline. true: all bytes moved, or the deadline passed
// (a time-out is not a failure; the caller judges the count).
bool transfer_until(int fd, bool write, uint8* data, uint32 numberOfBytes,
                    Clock::time_point deadline, uint32& numberOfBytesTransferred) {
    const short events = write ? POLLOUT : POLLIN;
    for (;;) {
        uint8* const next = data + numberOfBytesTransferred;
        const std::size_t left = numberOfBytes - numberOfBytesTransferred;
        const ssize_t result = write ? ::write(fd, next, left) : ::read(fd, next, left);
        if (result > 0) {
            numberOfBytesTransferred += static_cast<uint32>(result);
            if (numberOfBytesTransferred == numberOfBytes) return true;
            continue;
        }
        // An empty queue reads as EAGAIN (VMIN 1, O_NONBLOCK): readable yet empty means the
        // device has gone, not that the time-out is near.
        if (result == 0 && !write) return false;
        if (result < 0 && errno == EINTR) continue;
        if (result < 0 && errno != EAGAIN) return false;
        const e_wait wait = wait_until(fd, events, deadline);
        if (wait == e_wait::TIMED_OUT) return true;
        if (wait != e_wait::READY) return false;
    }
}

// True when input (or a hang-up) is there now.
bool is_readable(int fd) {
    pollfd request{fd, POLLIN, 0};
    return ::poll(&request, 1, 0) > 0;
}

void sleep_atMost(Clock::duration wait, Clock::time_point deadline) {
    std::this_thread::sleep_until(std::min(Clock::now() + wait, deadline));
}

// Waits for input until the deadline and then reads all that is there, up to `capacity`
// bytes: one wake-up and one read however the bytes are asked for. The wait comes first since
// a read usually follows the command whose reply has yet to come.
e_wait read_available(int fd, uint8* buffer, uint32 capacity, Clock::time_point deadline,
                      uint32& numberOfBytesRead) {
    for (;;) {
        const int remaining_ms = get_remaining_ms(deadline);
        pollfd request{fd, POLLIN, 0};
        const int result = ::poll(&request, 1, remaining_ms);
        if (result < 0 && errno == EINTR) continue;
        if (result < 0) return e_wait::FAILED;
        if (result == 0 && remaining_ms == 0) return e_wait::TIMED_OUT;
        if (result == 0) continue;
        // Readiness first, so bytes that came before a hang-up are still read.
        if (request.revents & POLLIN) {
            const ssize_t got = ::read(fd, buffer, capacity);
            if (got > 0) {
                numberOfBytesRead = static_cast<uint32>(got);
                return e_wait::READY;
            }
            // Readable yet empty (VMIN 1, O_NONBLOCK): the device has gone.
            if (got == 0) return e_wait::GONE;
            if (errno != EAGAIN && errno != EINTR) return e_wait::FAILED;
            if (remaining_ms == 0) return e_wait::TIMED_OUT;
            continue;
        }
        if (request.revents & (POLLHUP | POLLERR | POLLNVAL)) return e_wait::GONE;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Members
// ---------------------------------------------------------------------------------------------

Serial::Serial(uint32 baudRate, uint32 comPortNumber, e_dataBits dataBits, e_parity parity,
               e_stopBits stopBits, uint32 timeout_ms)
    : m_handle(invalid_handle()), m_deviceLost(false), m_timeout_ms(timeout_ms),
      m_writeTimeoutMultiplier(serialPortList::get_writeTimeoutMultiplier(baudRate)),
      m_receivedFirst(0), m_receivedEnd(0) {
    // Refused before opening too: opening raises DTR and RTS, which resets some boards.
    if (baudRate == 0) return;
    const std::optional<fs::path> path = resolve_portPath(comPortNumber);
    if (!path) return;
    const int handle = open_exclusive(*path, m_inUse);
    if (handle == invalid_handle()) return;
    if (configure(handle, baudRate, dataBits, parity, stopBits, timeout_ms) != OK) {
        close_handle(handle);
        return;
    }
    m_handle = handle;
    m_received.resize(c_receiveBufferSize);
    m_byteTime_ns = static_cast<uint32>(c_bitsPerByte * 1000000000ull / baudRate);
}

feedback Serial::configure(int handle, uint32 baudRate, e_dataBits dataBits, e_parity parity,
                           e_stopBits stopBits, uint32 timeout_ms) {
    // B0 would hang the line up rather than fail.
    if (baudRate == 0) return FAIL;
    (void)timeout_ms; // kept by the object: a tty has no driver time-outs
    termios settings{};
    if (::tcgetattr(handle, &settings) != 0) return FAIL;
    if (!set_rawFraming(settings, dataBits, parity, stopBits)) return FAIL;
    const std::optional<speed_t> code = find_speedCode(baudRate);
    if (code && ::cfsetspeed(&settings, *code) != 0) return FAIL;
    if (::tcsetattr(handle, TCSANOW, &settings) != 0) return FAIL;
    if (!set_baudRate(handle, baudRate, code) || !has_baudRate(handle, baudRate, code)) return FAIL;
    // Both off after opening and never used for flow control; set_dtr and set_rts move them.
    clear_modemLines(handle);
    // The kernel's tty buffers are fixed; there is no queue size to ask for.
    ::tcflush(handle, TCIOFLUSH);
    return OK;
}

void Serial::close_handle(int handle) {
    // A tty keeps TIOCEXCL after close; left set, a later open by a non-root user fails with
    // EBUSY (a reconnect, the fallback to a lower rate).
    ::ioctl(handle, TIOCNXCL);
    ::flock(handle, LOCK_UN);
    ::close(handle);
}

feedback Serial::transfer(bool write, uint8* data, uint32 numberOfBytes,
                          uint32& numberOfBytesTransferred) {
    numberOfBytesTransferred = 0;
    if (!write) {
        numberOfBytesTransferred = take_received(data, numberOfBytes);
        const Clock::time_point deadline = get_deadline(m_timeout_ms);
        while (numberOfBytesTransferred < numberOfBytes) {
            // Part of the request is in hand, so the rest is on its way: sleeping for its line
            // time takes it with one wake-up instead of one for every piece the sender passes
            // on. Bytes that are already there are taken at once.
            if (numberOfBytesTransferred > 0 && !is_readable(m_handle))
                sleep_atMost(std::chrono::nanoseconds(uint64{m_byteTime_ns} *
                                                      (numberOfBytes - numberOfBytesTransferred)),
                             deadline);
            uint32 numberOfBytesRead = 0;
            const e_wait wait =
                read_available(m_handle, m_received.data(), static_cast<uint32>(m_received.size()),
                               deadline, numberOfBytesRead);
            if (wait == e_wait::TIMED_OUT) return OK;
            if (wait != e_wait::READY) {
                check_deviceLost();
                return FAIL;
            }
            m_receivedFirst = 0;
            m_receivedEnd = numberOfBytesRead;
            numberOfBytesTransferred += take_received(data + numberOfBytesTransferred,
                                                      numberOfBytes - numberOfBytesTransferred);
        }
        return OK;
    }
    const uint64 timeout_ms = write ? serialPortList::get_writeTimeout_ms(
                                          numberOfBytes, m_writeTimeoutMultiplier, m_timeout_ms)
                                    : m_timeout_ms;
    const Clock::time_point deadline = get_deadline(timeout_ms);
    if (transfer_until(m_handle, write, data, numberOfBytes, deadline, numberOfBytesTransferred))
        return OK;
    check_deviceLost();
    return FAIL;
}

// A hung-up tty fails every ioctl (EIO), which is what tells a vanished device from a failed
// call on a working one.
void Serial::check_deviceLost() {
    int unread = 0;
    if (::ioctl(m_handle, TIOCINQ, &unread) != 0) m_deviceLost = true;
}

uint32 Serial::get_numberOfUnread() {
    if (!is_valid()) return 0;
    int unread = 0;
    if (::ioctl(m_handle, TIOCINQ, &unread) != 0) {
        m_deviceLost = true;
        return 0;
    }
    return static_cast<uint32>(std::max(unread, 0)) + get_numberOfReceived();
}

feedback Serial::set_dtr(bool enable) {
    if (!is_valid()) return FAIL;
    if (switch_modemLine(m_handle, TIOCM_DTR, enable)) return OK;
    check_deviceLost();
    return FAIL;
}

feedback Serial::set_rts(bool enable) {
    if (!is_valid()) return FAIL;
    if (switch_modemLine(m_handle, TIOCM_RTS, enable)) return OK;
    check_deviceLost();
    return FAIL;
}

std::vector<uint32> Serial::get_available_comPortNumbers() {
    return serialPortList::filter_comPortNames(collect_portNames());
}

} // namespace JUX

#endif
