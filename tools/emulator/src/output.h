#pragma once
// Writer thread of the emulator: replies go out in order, optionally late, paced to the port
// speed, without ever blocking the thread that reads commands.

#include <JUX/defines.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace emulator {

class Output {
public:
    using clock = std::chrono::steady_clock;

    // `onByteLimit` runs on the writer thread when the byte limit has been reached.
    explicit Output(std::function<void()> onByteLimit);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void attach(int master);
    // Drops what is queued and returns once the writer no longer uses the descriptor.
    void detach();
    void send(std::vector<uint8> bytes, clock::time_point notBefore);
    // Waits until everything queued has been written; false on time-out.
    bool waitIdle(std::chrono::milliseconds timeout);

    void setPacing(bool on) { m_pacing = on; }
    // Stop writing (and report) once `limit` more bytes have gone out; -1 for no limit. Output
    // stays muted after the limit until the next attach or limit.
    void setByteLimit(int64_t limit);
    uint64_t bytesWritten() const { return m_written; }

private:
    struct t_item {
        std::vector<uint8> bytes;
        clock::time_point notBefore;
    };

    void run();
    void writeItem(int fd, const std::vector<uint8>& bytes);
    size_t allowedBytes(size_t wanted);
    void limitReached();
    bool writeSome(int fd, const uint8* data, size_t length);
    void pace(int fd, size_t bytes);

    std::function<void()> m_onByteLimit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<t_item> m_queue;
    int m_fd = -1;
    bool m_busy = false;
    bool m_quit = false;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_pacing{true};
    std::atomic<int64_t> m_bytesLeft{-1};
    std::atomic<bool> m_muted{false};
    std::atomic<uint64_t> m_written{0};
    clock::time_point m_lineFree{}; // when the paced line has sent everything written so far
    std::thread m_thread;
};

} // namespace emulator
