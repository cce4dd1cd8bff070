#include "output.h"

#include "pty.h"
#include "scheduling.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <poll.h>
#include <unistd.h>

namespace emulator {

namespace {

constexpr size_t c_pacedChunk = 64;                           // bytes per paced write
constexpr auto c_cancelCheck = std::chrono::milliseconds(20); // longest uninterruptible wait
constexpr double c_bitsPerByte = 10;                          // start bit, 8 data bits, stop bit
constexpr size_t c_stallsKept = 10000;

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

void Output::send(std::vector<uint8> bytes, clock::time_point notBefore, uint64 reply,
                  clock::duration lateAlready) {
    std::lock_guard lock(m_mutex);
    if (m_fd < 0 || bytes.empty()) return;
    if (lateAlready > m_stallLimit.load()) logStall(reply, lateAlready);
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
    m_queue.push_back({std::move(bytes), notBefore, reply, clock::now()});
    m_changed.notify_all();
}

std::vector<t_stall> Output::stalls() const {
    std::lock_guard lock(m_mutex);
    return m_stalls;
}

e_scheduling Output::scheduling() const {
    return grantedScheduling(m_scheduling);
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
    m_scheduling = static_cast<int>(takeDeviceScheduling());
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
        writeItem(fd, item);
        m_replying = false;
        m_lastDone = clock::now();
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

void Output::logStall(uint64 reply, clock::duration late) {
    if (m_stalls.size() >= c_stallsKept) m_stalls.erase(m_stalls.begin());
    m_stalls.push_back({reply, std::chrono::duration_cast<std::chrono::milliseconds>(late)});
}

// Called whenever the writer runs again: while a reply is owed, running later than the stall
// limit after the time the writer should have run again is a stall.
void Output::ranAt(clock::time_point now) {
    const clock::duration late = now - m_dueBy;
    m_dueBy = now;
    if (!m_replying || late <= m_stallLimit.load()) return;
    std::lock_guard lock(m_mutex);
    logStall(m_reply, late);
}

void Output::writeItem(int fd, const t_item& item) {
    if (m_muted) return;
    const std::vector<uint8>& bytes = item.bytes;
    m_reply = item.reply;
    m_replying = true;
    // Due when it was queued, unless it is late on purpose or waited behind another reply.
    m_dueBy = std::max({item.queued, item.notBefore, m_lastDone});
    const auto start = clock::now();
    ranAt(start);
    // A line that was idle starts the reply now; one still busy sends it right after.
    m_lineFree = std::max(m_lineFree, start);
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
        m_replying = offset < bytes.size();
        m_written += chunk;
        if (m_bytesLeft >= 0) m_bytesLeft -= static_cast<int64_t>(chunk);
        if (m_pacing) pace(fd, chunk);
    }
    if (m_bytesLeft == 0 && !m_cancel) limitReached();
}

bool Output::writeSome(int fd, const uint8* data, size_t length) {
    while (length > 0) {
        if (m_cancel) return false;
        ranAt(clock::now());
        const ssize_t done = ::write(fd, data, length);
        if (done > 0) {
            data += done;
            length -= static_cast<size_t>(done);
            continue;
        }
        if (done < 0 && errno != EAGAIN && errno != EINTR) return false;
        // The program is not reading: wait for room, but stay responsive to a detach.
        pollfd entry{fd, POLLOUT, 0};
        m_dueBy = clock::now() + c_cancelCheck;
        ::poll(&entry, 1, static_cast<int>(c_cancelCheck.count()));
        ranAt(clock::now());
    }
    return true;
}

void Output::pace(int fd, size_t bytes) {
    uint32 baud = portSpeed(fd);
    if (baud == 0) baud = 921600;
    // Absolute deadlines: an oversleep of one wait is made up by the next ones instead of
    // slowing the line down.
    m_lineFree += std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(bytes * c_bitsPerByte / baud));
    while (!m_cancel) {
        const auto now = clock::now();
        if (now >= m_lineFree) return;
        m_dueBy = std::min<clock::time_point>(m_lineFree, now + c_cancelCheck);
        std::this_thread::sleep_until(m_dueBy);
        ranAt(clock::now());
    }
}

} // namespace emulator
