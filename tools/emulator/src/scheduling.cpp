/*
 * Raises the calling thread's scheduling as far as the system permits and reports the outcome. A
 * thread such as Output::run stores the result of takeDeviceScheduling in an atomic, which
 * grantedScheduling polls from another thread.
 */
#include "scheduling.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace emulator {

namespace {

// Above the default real-time threads of nothing in particular, far below the kernel's own.
constexpr int c_fifoPriority = 10;

bool takeRealTime() {
    sched_param param{};
    param.sched_priority = c_fifoPriority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// Each thread has a nice value of its own on Linux, set through its thread id.
bool takeLowestNice() {
    const id_t thread = static_cast<id_t>(::gettid());
    // getpriority may return -1 as a valid nice value, so only errno tells a failure apart.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0) return false;
    // Without this the loop would have nothing to try and report failure.
    if (current <= -20) return true;
    // Starts at the strongest value: if the limit is -5, -20 to -6 are refused and -5 is taken.
    for (int nice = -20; nice < current; ++nice)
        if (::setpriority(PRIO_PROCESS, thread, nice) == 0) return true;
    return false;
}

} // namespace

e_scheduling takeDeviceScheduling() {
    if (takeRealTime()) return e_scheduling::REAL_TIME;
    if (takeLowestNice()) return e_scheduling::RAISED;
    static std::once_flag told;
    std::call_once(told, [] {
        std::fputs("zav-emulator: neither real-time scheduling nor a raised priority was granted; "
                   "on a busy machine the emulator may stall in the middle of a reply\n",
                   stderr);
    });
    return e_scheduling::NORMAL;
}

e_scheduling grantedScheduling(const std::atomic<int>& asked, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (asked < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One read, so the test and the cast see the same value.
    const int granted = asked;
    return granted < 0 ? e_scheduling::NORMAL : static_cast<e_scheduling>(granted);
}

} // namespace emulator
