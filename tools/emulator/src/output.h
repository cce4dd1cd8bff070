#pragma once
// Writer thread of the emulator: replies go out in order, optionally late, paced to the port
// speed, without ever blocking the thread that reads commands. It notes when it was itself kept
// off the CPU in the middle of a reply (a stall that no device has).

#include "emulator.h"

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
    // `reply` names the reply in the stall log; `lateAlready` is how long the command waited
    // beyond the emulator's schedule before it was read.
    void send(std::vector<uint8> bytes, clock::time_point notBefore, uint64 reply = 0,
              clock::duration lateAlready = {});
    // Waits until everything queued has been written; false on time-out.
    bool waitIdle(std::chrono::milliseconds timeout);

    void setPacing(bool on) { m_pacing = on; }
    // Stop writing (and report) once `limit` more bytes have gone out; -1 for no limit. Output
    // stays muted after the limit until the next attach or limit.
    void setByteLimit(int64_t limit);
    uint64_t bytesWritten() const { return m_written; }

    // A wait between a command's arrival and the last byte of its reply longer than `limit`
    // beyond the emulator's own schedule is logged as a stall.
    void setStallLimit(clock::duration limit) { m_stallLimit = limit; }
    std::vector<t_stall> stalls() const;
    // What the writer thread was granted; waits until it has asked, at most
    // c_schedulingAskedWithin.
    e_scheduling scheduling() const;

private:
    struct t_item {
        std::vector<uint8> bytes;
        clock::time_point notBefore;
        uint64 reply = 0;
        clock::time_point queued{};
    };

    void run();
    void writeItem(int fd, const t_item& item);
    size_t allowedBytes(size_t wanted);
    void limitReached();
    bool writeSome(int fd, const uint8* data, size_t length);
    void pace(int fd, size_t bytes);
    void ranAt(clock::time_point now);
    void logStall(uint64 reply, clock::duration late); // with m_mutex held

    std::function<void()> m_onByteLimit;
    mutable std::mutex m_mutex;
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
    // Writer thread only: the reply being written, whether it is still going out, by when the
    // thread should be running again at the latest, and when it finished its last reply.
    uint64 m_reply = 0;
    bool m_replying = false;
    clock::time_point m_dueBy{};
    clock::time_point m_lastDone{};
    std::atomic<clock::duration> m_stallLimit{std::chrono::milliseconds(100)};
    std::vector<t_stall> m_stalls; // guarded by m_mutex
    std::atomic<int> m_scheduling{-1};
    std::thread m_thread;
};

} // namespace emulator
