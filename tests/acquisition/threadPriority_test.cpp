/*
 * Works out from the process's capabilities and resource limit how low a thread's nice value may
 * go, then checks that a raised thread lands exactly there while the test's own thread stays put.
 * Where no raise is allowed, the value must be unchanged and the test ends as skipped.
 */
#include "acquisition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int c_capSysNice = 23;
constexpr int c_highestPriorityNice = -20;

int ownNiceValue() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

bool mayLowerAnyNiceValue() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        unsigned long long capabilities = 0;
        // The mask is hexadecimal without a prefix; the extraction skips the tab after the colon.
        std::istringstream(line.substr(7)) >> std::hex >> capabilities;
        return (capabilities >> c_capSysNice) & 1;
    }
    return false;
}

// The lowest nice value a thread at `current` may take, as setpriority(2) allows it: any with
// CAP_SYS_NICE, else down to 20 - RLIMIT_NICE.
int lowestAllowedNice(int current) {
    if (mayLowerAnyNiceValue()) return c_highestPriorityNice;
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0) return current;
    // A limit of 30 gives -10, and 0 gives 20, which leaves current as the minimum. Capping at 40
    // first keeps RLIM_INFINITY from overflowing the cast.
    const int ceiling = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
    return std::min(current, std::max(ceiling, c_highestPriorityNice));
}

TEST(ThreadPriority, RaisesTheCallingThreadAsFarAsAllowedAndNoOther) {
    const int otherBefore = ownNiceValue();
    int before = 0;
    int after = 0;
    std::thread raised([&] {
        before = ownNiceValue();
        acquisition::raiseThreadPriority();
        after = ownNiceValue();
    });
    raised.join();
    EXPECT_EQ(ownNiceValue(), otherBefore);

    const int lowest = lowestAllowedNice(before);
    EXPECT_EQ(after, lowest);
    if (lowest == before) GTEST_SKIP() << "this process may not raise a thread's priority";
}

} // namespace
