// The emulator's threads take a device's scheduling, and a stall in the middle of a reply is
// logged against its block: the executable is stopped (SIGSTOP) while a block is half read.

#include "childProcess.h"
#include "common/eventually.h"
#include "ptyClient.h"
#include "scheduling.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace emulatorTest {
namespace {

// Threads of this process that run first in, first out.
int realTimeThreads() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t thread = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        if (::sched_getscheduler(thread) == SCHED_FIFO) ++count;
    }
    return count;
}

// Whether this process may run a thread first in, first out.
bool realTimeAllowed() {
    bool allowed = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = 1;
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return allowed;
}

// The answer of a thread that asks late is waited for; a thread that never asks holds nobody up
// beyond the bound, and runs as it started.
TEST(GrantedScheduling, WaitsForTheThreadsAnswerBoundedly) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        int answer; // -1: never
        std::chrono::milliseconds answerAfter;
        std::chrono::milliseconds wait;
        emulator::e_scheduling expected;
    } cases[] = {
        {"asked before", static_cast<int>(emulator::e_scheduling::REAL_TIME), 0ms, 0ms,
         emulator::e_scheduling::REAL_TIME},
        {"asks while waited for", static_cast<int>(emulator::e_scheduling::RAISED), 20ms,
         testutil::c_hang, emulator::e_scheduling::RAISED},
        {"never asks", -1, 0ms, 50ms, emulator::e_scheduling::NORMAL},
    };
    for (const auto& c : cases) {
        std::atomic<int> asked{c.answerAfter == 0ms ? c.answer : -1};
        std::thread thread([&] {
            std::this_thread::sleep_for(c.answerAfter);
            if (c.answer >= 0) asked = c.answer;
        });
        EXPECT_EQ(emulator::grantedScheduling(asked, c.wait), c.expected) << c.name;
        thread.join();
    }
}

TEST_F(EmulatorFixture, ThreadsTakeRealTimeSchedulingWhereAllowed) {
    const int before = realTimeThreads();
    startEmulator(baseOptions());
    const emulator::e_scheduling granted = m_emulator->scheduling();
    if (realTimeAllowed()) {
        EXPECT_EQ(granted, emulator::e_scheduling::REAL_TIME);
        EXPECT_EQ(realTimeThreads(), before + 2) << "the control and the writer thread";
    } else {
        EXPECT_NE(granted, emulator::e_scheduling::REAL_TIME);
    }
}

struct t_report {
    std::string stalls;
    // Each stalled block ("<channel> <first sample> <samples>") with its longest stall in ms.
    std::map<std::string, long long> stalledBlocks;
};

t_report readReport(const std::filesystem::path& file) {
    t_report report;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("stalls: ", 0) == 0) report.stalls = line.substr(8);
        if (line.rfind("stalled block: ", 0) != 0) continue;
        const std::string block = line.substr(15);
        const size_t longest = block.rfind(' ');
        report.stalledBlocks[block.substr(0, longest)] = std::stoll(block.substr(longest + 1));
    }
    return report;
}

// Each stall the test makes holds the emulator this long, and shows at least this long in the log.
constexpr auto c_testStall = 400ms;
constexpr long long c_testStallLogged_ms = 300;

constexpr size_t c_fullCurrentBlock = 6164; // bytes of 2048 entries in format 2

TEST(EmulatorProcess, StallsBeforeAndInTheMiddleOfAReplyAreLoggedWithTheirBlocks) {
    PortFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string link = folder.path() + "/COM200";
    const std::filesystem::path output = folder.path() + "/emulator.txt";
    t_launch launch;
    launch.argv = {ZAV_EMULATOR, "--link", link, "--rate", "100000"};
    launch.output = output;
    ChildProcess device(launch);
    ASSERT_TRUE(device.started());
    while (!std::filesystem::is_symlink(link))
        ASSERT_FALSE(device.wait(10ms)) << "the emulator ended";
    // Paced at 9600 baud, a full block takes 6.4 s on the line: time enough to stop the emulator
    // in the middle of a reply even when this process runs slowly (a sanitizer, a busy machine).
    PtyClient client(link, B9600);
    ASSERT_TRUE(client.isOpen());
    ASSERT_TRUE(client.sendLine(":BUFF:ERAS"));
    ASSERT_EQ(client.readLine(testutil::c_hang), "OK");
    std::this_thread::sleep_for(100ms); // 10000 samples pending: full blocks

    // Kept off the CPU when the command arrives: the reply starts far too late.
    ASSERT_TRUE(device.signal(SIGSTOP));
    // A stop takes effect once a thread of the emulator runs to take it; its real-time control
    // thread could read the command first.
    ASSERT_TRUE(device.waitStopped(testutil::c_hang));
    ASSERT_TRUE(client.sendLine(":READ:CURB"));
    std::this_thread::sleep_for(c_testStall);
    ASSERT_TRUE(device.signal(SIGCONT));
    EXPECT_EQ(client.readBytes(c_fullCurrentBlock, testutil::c_hang).size(), c_fullCurrentBlock);
    // Kept off the CPU in the middle of the reply.
    ASSERT_TRUE(client.sendLine(":READ:CURB"));
    ASSERT_EQ(client.readBytes(100, testutil::c_hang).size(), 100u);
    ASSERT_TRUE(device.signal(SIGSTOP));
    ASSERT_TRUE(device.waitStopped(testutil::c_hang));
    std::this_thread::sleep_for(c_testStall);
    ASSERT_TRUE(device.signal(SIGCONT));
    EXPECT_EQ(client.readBytes(c_fullCurrentBlock - 100, testutil::c_hang).size(),
              c_fullCurrentBlock - 100);
    // A third reply: a block the test does not stall in.
    ASSERT_TRUE(client.sendLine(":READ:CURB"));
    EXPECT_EQ(client.readBytes(c_fullCurrentBlock, testutil::c_hang).size(), c_fullCurrentBlock);
    device.stop();

    // A busy machine may keep the emulator off the CPU beyond the limit of its own accord, in
    // any of the three replies (even with real-time scheduling, beside other real-time
    // processes): such stalls are logged too, but only the test's are this long.
    const t_report report = readReport(output);
    std::istringstream stalls(report.stalls);
    size_t count = 0;
    stalls >> count;
    EXPECT_GE(count, 2u) << report.stalls;
    for (const char* block : {"0 0 2048", "0 2048 2048"}) {
        const auto stalled = report.stalledBlocks.find(block);
        ASSERT_NE(stalled, report.stalledBlocks.end()) << block << " is not logged as stalled";
        EXPECT_GE(stalled->second, c_testStallLogged_ms) << block;
    }
}

} // namespace
} // namespace emulatorTest
