/*
 * Raises the priority inside a second thread and checks that the test's own thread keeps its nice
 * value.
 */
#include "acquisition.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

int ownNiceValue() {
    // Linux keeps a nice value per thread, so the thread id selects the caller's.
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

TEST(ThreadPriority, RaisesTheCallingThreadOnly) {
    const int otherBefore = ownNiceValue();
    int before = 0;
    int after = 0;
    std::thread raised([&] {
        before = ownNiceValue();
        acquisition::raiseThreadPriority();
        after = ownNiceValue();
    });
    raised.join();
    EXPECT_LE(after, before); // lower nice values run first; without privileges it may stay
    EXPECT_EQ(ownNiceValue(), otherBefore);
}

} // namespace
