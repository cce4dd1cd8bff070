#pragma once

#include <cstddef>

// What the operating system alone charges for request/reply exchanges over a pseudo-terminal:
// a responder process answers each command line with `replyBytes` bytes in one write, at most
// `exchangesPerSecond` times a second; the calling thread does nothing but what any exchange
// needs (ask for the unread count, write the command, poll, read the reply). The result is the
// calling thread's CPU time over `seconds`, as a share of one core, or a negative value when
// the pseudo-terminal or the responder could not be set up.
struct t_bareRoundTrips {
    double cpuShare = -1;
    double exchangesPerSecond = 0;
    double contextSwitchesPerExchange = 0;
};

t_bareRoundTrips measureBareRoundTrips(double exchangesPerSecond, std::size_t replyBytes,
                                       double seconds);

// User and system CPU time in seconds and the context switches so far of `who`, getrusage's
// RUSAGE_SELF (the process) or RUSAGE_THREAD (the calling thread).
double rusageCpuSeconds(int who, long& contextSwitches);
