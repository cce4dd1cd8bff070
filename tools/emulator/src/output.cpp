#include "output.h"

#include "pty.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace emulator {

namespace {

constexpr size_t c_pacedChunk = 64;                           // bytes per paced write
constexpr auto c_cancelCheck = std::chrono::milliseconds(20); // longest uninterruptible wait
constexpr double c_bitsPerByte = 10;                          // start bit, 8 data bits, stop bit

} // namespace

Output::Output(std::function<void()> onByteLimit)
    : m_onByteLimit(std::move(onByteLimit)), m_thread([this] { run(); }) {}

Output::~Output() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_cancel = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void Output::attach(int master) {
    std::lock_guard lock(m_mutex);
    m_fd = master;
    m_muted = false;
    m_lineFree = clock::now();
    m_changed.notify_all();
}

void Output::detach() {
    std::unique_lock lock(m_mutex);
    m_queue.clear();
    m_fd = -1;
    m_cancel = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_busy; });
    m_cancel = false;
}

void Output::send(std::vector<uint8> bytes, clock::time_point notBefore) {
    std::lock_guard lock(m_mutex);
    if (m_fd < 0 || bytes.empty()) return;
    // Fast path: an idle, unpaced line takes what fits at once, without a thread switch.
    if (m_queue.empty() && !m_busy && !m_pacing && m_bytesLeft < 0 && !m_muted &&
        notBefore <= clock::now()) {
        const ssize_t done = ::write(m_fd, bytes.data(), bytes.size());
        if (done > 0) {
            m_written += static_cast<uint64_t>(done);
            bytes.erase(bytes.begin(), bytes.begin() + done);
        }
        if (bytes.empty()) return;
    }
    m_queue.push_back({std::move(bytes), notBefore});
    m_changed.notify_all();
}

bool Output::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_queue.empty() && !m_busy; });
}

void Output::setByteLimit(int64_t limit) {
    m_muted = false;
    m_bytesLeft = limit;
}

void Output::limitReached() {
    // Nothing more goes out until the unplug that the callback asks for: a reply that slipped
    // through meanwhile would make the cut-off point depend on thread timing.
    m_muted = true;
    m_bytesLeft = -1;
    m_onByteLimit();
}

void Output::run() {
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (m_queue.empty() || m_fd < 0) {
            m_changed.wait(lock);
            continue;
        }
        // A late reply holds back everything behind it, as on a real line.
        if (clock::now() < m_queue.front().notBefore) {
            m_changed.wait_until(lock, m_queue.front().notBefore);
            continue;
        }
        t_item item = std::move(m_queue.front());
        m_queue.pop_front();
        const int fd = m_fd;
        m_busy = true;
        lock.unlock();
        writeItem(fd, item.bytes);
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

size_t Output::allowedBytes(size_t wanted) {
    const int64_t left = m_bytesLeft;
    if (left < 0) return wanted;
    return static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(wanted)));
}

void Output::writeItem(int fd, const std::vector<uint8>& bytes) {
    if (m_muted) return;
    size_t offset = 0;
    while (offset < bytes.size() && !m_cancel) {
        size_t chunk = bytes.size() - offset;
        if (m_pacing) chunk = std::min(chunk, c_pacedChunk);
        chunk = allowedBytes(chunk);
        if (chunk == 0) {
            limitReached();
            return;
        }
        if (!writeSome(fd, bytes.data() + offset, chunk)) return;
        offset += chunk;
        m_written += chunk;
        if (m_bytesLeft >= 0) m_bytesLeft -= static_cast<int64_t>(chunk);
        if (m_pacing) pace(fd, chunk);
    }
    if (m_bytesLeft == 0 && !m_cancel) limitReached();
}

bool Output::writeSome(int fd, const uint8* data, size_t length) {
    while (length > 0) {
        if (m_cancel) return false;
        const ssize_t done = ::write(fd, data, length);
        if (done > 0) {
            data += done;
            length -= static_cast<size_t>(done);
            continue;
        }
        if (done < 0 && errno != EAGAIN && errno != EINTR) return false;
        // The program is not reading: wait for room, but stay responsive to a detach.
        pollfd entry{fd, POLLOUT, 0};
        ::poll(&entry, 1, static_cast<int>(c_cancelCheck.count()));
    }
    return true;
}

void Output::pace(int fd, size_t bytes) {
    uint32 baud = portSpeed(fd);
    if (baud == 0) baud = 921600;
    const auto duration = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(bytes * c_bitsPerByte / baud));
    m_lineFree = std::max(m_lineFree, clock::now() - duration) + duration;
    while (!m_cancel) {
        const auto now = clock::now();
        if (now >= m_lineFree) return;
        std::this_thread::sleep_for(std::min<clock::duration>(m_lineFree - now, c_cancelCheck));
    }
}

} // namespace emulator
