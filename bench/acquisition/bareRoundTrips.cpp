/*
 * Times request/reply exchanges over a pseudo-terminal between the calling thread and a forked
 * child. measureBareRoundTrips opens the terminal, forks, and repeats exchange on its own end
 * until the time is up or one exchange fails, while respond paces the replies at the other end.
 * rusageCpuSeconds is read before and after that loop, and the differences, divided by wall time
 * or by the number of exchanges, give the result. Once forked, the child is killed and reaped
 * before the function returns.
 */
#include "bareRoundTrips.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char c_command[] = ":READ:VOLB 0\n";
constexpr int c_replyTimeout_ms = 1000;

// Carries whole seconds so that tv_nsec stays below a billion: 900000000 + 250000000 gives one
// more second and 150000000.
timespec addNanoseconds(timespec time, long long nanoseconds) {
    const long long total = time.tv_nsec + nanoseconds;
    time.tv_sec += static_cast<time_t>(total / 1000000000);
    time.tv_nsec = static_cast<long>(total % 1000000000);
    return time;
}

// Runs in the forked child, so only calls that are safe after fork in a threaded process:
// each command line is answered once its slot of the schedule has come.
[[noreturn]] void respond(int fd, const std::vector<char>& reply, long long period_ns) {
    timespec due{};
    ::clock_gettime(CLOCK_MONOTONIC, &due);
    char command[64];
    for (;;) {
        const ssize_t got = ::read(fd, command, sizeof command);
        if (got <= 0) ::_exit(0);
        // A read may end in the middle of a command; only the closing newline earns a reply.
        if (command[got - 1] != '\n') continue;
        // The deadline is absolute, so a sleep cut short by a signal can be repeated without
        // lengthening the wait, and a deadline already past returns at once.
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
        }
        if (::write(fd, reply.data(), reply.size()) < 0) ::_exit(0);
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        due = addNanoseconds(due, period_ns);
        // A requester that fell behind gets its next reply at once, not a burst of them.
        if (now.tv_sec > due.tv_sec || (now.tv_sec == due.tv_sec && now.tv_nsec > due.tv_nsec))
            due = now;
    }
}

bool exchange(int fd, std::vector<char>& buffer, std::size_t replyBytes) {
    int unread = 0;
    if (::ioctl(fd, TIOCINQ, &unread) != 0) return false;
    if (::write(fd, c_command, sizeof c_command - 1) < 0) return false;
    std::size_t got = 0;
    while (got < replyBytes) {
        pollfd request{fd, POLLIN, 0};
        if (::poll(&request, 1, c_replyTimeout_ms) <= 0) return false;
        // Each read overwrites the buffer, since only the byte count matters; a 6000-byte reply
        // arriving as 4000 and 2000 takes two rounds.
        const ssize_t read = ::read(fd, buffer.data(), buffer.size());
        if (read <= 0) return false;
        got += static_cast<std::size_t>(read);
    }
    return true;
}

} // namespace

double rusageCpuSeconds(int who, long& contextSwitches) {
    rusage usage{};
    ::getrusage(who, &usage);
    contextSwitches = usage.ru_nvcsw + usage.ru_nivcsw;
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

t_bareRoundTrips measureBareRoundTrips(double exchangesPerSecond, std::size_t replyBytes,
                                       double seconds) {
    t_bareRoundTrips result;
    if (exchangesPerSecond <= 0 || replyBytes == 0) return result;
    // Raw mode keeps the terminal from holding the reply back until a newline, which a run of 'x'
    // never contains.
    termios raw{};
    ::cfmakeraw(&raw);
    int responderEnd = -1;
    int requesterEnd = -1;
    if (::openpty(&responderEnd, &requesterEnd, nullptr, &raw, nullptr) != 0) return result;

    // Built before the fork, because the child must not allocate.
    const std::vector<char> reply(replyBytes, 'x');
    std::vector<char> buffer(16384);
    const auto period_ns = static_cast<long long>(1e9 / exchangesPerSecond);
    const pid_t responder = ::fork();
    if (responder == 0) {
        ::close(requesterEnd);
        respond(responderEnd, reply, period_ns);
    }
    ::close(responderEnd);
    if (responder < 0) {
        ::close(requesterEnd);
        return result;
    }
    ::fcntl(requesterEnd, F_SETFL, ::fcntl(requesterEnd, F_GETFL) | O_NONBLOCK);

    long switchesBefore = 0;
    long switchesAfter = 0;
    const Clock::time_point start = Clock::now();
    const double cpuBefore = rusageCpuSeconds(RUSAGE_THREAD, switchesBefore);
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    long long exchanges = 0;
    bool failed = false;
    while (!failed && Clock::now() < end) {
        failed = !exchange(requesterEnd, buffer, replyBytes);
        exchanges += failed ? 0 : 1;
    }
    // Taken before the teardown, so that killing and reaping the child do not count as exchange
    // cost.
    const double cpuAfter = rusageCpuSeconds(RUSAGE_THREAD, switchesAfter);
    const double wall_s = std::chrono::duration<double>(Clock::now() - start).count();

    ::close(requesterEnd);
    ::kill(responder, SIGTERM);
    ::waitpid(responder, nullptr, 0);
    // One failed exchange discards the whole run and leaves cpuShare at -1; the second test keeps
    // the division below from seeing zero.
    if (failed || exchanges == 0) return result;
    result.cpuShare = (cpuAfter - cpuBefore) / wall_s;
    result.exchangesPerSecond = static_cast<double>(exchanges) / wall_s;
    result.contextSwitchesPerExchange =
        static_cast<double>(switchesAfter - switchesBefore) / static_cast<double>(exchanges);
    return result;
}
