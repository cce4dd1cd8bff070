// Every sample keeps the time it was taken at, measured against the emulator's log of when it
// took each sample: after a device reset, and where a block the device sent was given up.

#include "acquisitionFixture.h"

#include "deviceLink.h"
#include "deviceState.h"
#include "sampleStream.h"
#include "session.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace acqtest;
using emulator::e_action;

// Keeps `thread` off the CPU for about `length`, as a busy machine does: a busy loop holds the
// one CPU it may run on meanwhile, at a real-time priority where allowed, else above the thread
// put at idle priority.
void starveThread(std::thread& thread, std::chrono::milliseconds length) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(pthread_getaffinity_np(thread.native_handle(), sizeof all, &all), 0);
    int cpu = CPU_SETSIZE - 1;
    while (cpu > 0 && !CPU_ISSET(cpu, &all))
        --cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_param normal{};
    int policy = SCHED_OTHER;
    ASSERT_EQ(pthread_getschedparam(thread.native_handle(), &policy, &normal), 0);
    std::atomic<bool> holding{false};
    std::thread busy([&] {
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        const sched_param lowestRealTime{sched_get_priority_min(SCHED_FIFO)};
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowestRealTime);
        holding = true;
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end) {
        }
    });
    while (!holding)
        std::this_thread::yield();
    const sched_param idle{};
    pthread_setaffinity_np(thread.native_handle(), sizeof one, &one);
    pthread_setschedparam(thread.native_handle(), SCHED_IDLE, &idle);
    busy.join();
    pthread_setschedparam(thread.native_handle(), policy, &normal);
    pthread_setaffinity_np(thread.native_handle(), sizeof all, &all);
}

class Timeline : public AcquisitionTest {
protected:
    // The largest time error over all channels, printed and recorded under `name`.
    double worstOverChannels(const char* name) {
        double worst = 0;
        for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel)
            worst = std::max(worst, worstMatchedTimeError(channel));
        std::printf("%s: %.6f s\n", name, worst);
        RecordProperty(name, static_cast<int>(std::lround(worst * 1e6)));
        return worst;
    }

    // Every sample the emulator sent is in its stream, bit for bit, at the time it was taken,
    // and no block was lost without its count.
    void expectEverySampleAtItsTime(const char* name, uint64 blocksUncounted = 0) {
        for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
            const uint64 size = streamOf(channel).size();
            ASSERT_EQ(size, device().samplesSent(channel)) << lossCause(channel, size);
            expectSamplesMatch(channel, size);
        }
        EXPECT_EQ(blocksLostUncounted, blocksUncounted);
        // The sampling's own uncertainty; a block out of its place costs its length.
        EXPECT_LT(worstOverChannels(name), 2 / nominalSampleRate("128", "HR"));
    }

    // Every sample of the stream is the emulator's sample of the same index, or NaN in place of
    // one; the number of those NaN.
    uint64 samplesMadeMissing(int channel) {
        std::vector<float> values;
        std::vector<double> times;
        const uint64 size = streamOf(channel).size();
        EXPECT_TRUE(streamOf(channel).read(0, size, values, times));
        uint64 missing = 0;
        uint64 wrong = 0;
        for (uint64 i = 0; i < values.size(); ++i) {
            const float expected = device().expectedSample(channel, i);
            if (std::bit_cast<uint32>(values[i]) == std::bit_cast<uint32>(expected)) continue;
            if (std::isnan(values[i]))
                ++missing;
            else
                ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "channel " << channel;
        return missing;
    }
};

TEST_F(Timeline, AfterAResetTheSamplesKeepTheTimesTheyWereTakenAt) {
    emulator::t_options options = fastOptions();
    options.powerMode = "HR";
    options.osr = "1024";
    options.resetDelay_ms = 1000;
    startEmulator(options);
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(500, c_hang));

    deviceResetRequested = true;
    ASSERT_TRUE(waitUntil([] { return !deviceResetRequested; }, c_hang));
    ASSERT_NE(serial.load(), nullptr);
    // Half a second at the device's default rate.
    ASSERT_TRUE(waitForMoreSamples(10, c_hang));
    stopThread();
    expectEverySampleSentKept();
    // One sample period of the slower rate is the uncertainty of a restart seen through a
    // block; a few more allow for the time a command takes to reach a busy emulator. Timed
    // from the last sample before the reset, the samples are early by the whole restart.
    const double worst = worstOverChannels("resetTimeError_us");
    EXPECT_LT(worst, 6 / nominalSampleRate("16384", "VLP"));
    EXPECT_EQ(blocksLostUncounted, 0u);
}

// A reply the program gave up waiting for, which the device still sends.
struct t_lateReply {
    std::string name;
    std::vector<emulator::t_rule> rules; // the first one's command is waited for
    bool fromTheStart; // the rules are set before Connect, else in the running session
    uint64 samplesAfter = 5000;
};

void PrintTo(const t_lateReply& c, std::ostream* os) {
    *os << c.name;
}

std::vector<t_lateReply> lateReplies() {
    std::vector<t_lateReply> cases;
    const char* const channels[][2] = {{"Current", ":READ:CURB"},
                                       {"Voltage0", ":READ:VOLB 0"},
                                       {"Voltage1", ":READ:VOLB 1"},
                                       {"Voltage2", ":READ:VOLB 2"}};
    // A block header is given up after 0.3 s.
    for (const uint32 late_ms : {450u, 600u, 1000u}) {
        for (const auto& [name, command] : channels) {
            cases.push_back({std::string(name) + std::to_string(late_ms) + "msLate",
                             {{command, e_action::DELAY, "", late_ms, 1}},
                             false});
        }
    }
    cases.push_back({"StallInTheMiddle", {{":READ:VOLB 1", e_action::STALL, "", 1000, 1}}, false});
    cases.push_back(
        {"StallOfThreeSecondsInTheMiddle", {{":READ:CURB", e_action::STALL, "", 3000, 1}}, false});
    // The clearing's reply comes after its wait, in front of the first current block.
    cases.push_back(
        {"StrayTextReplyBeforeTheFirstBlock", {{":BUFF:ERAS", e_action::DELAY, "", 300, 1}}, true});
    // Every 13th request of each channel answered 0.6 s late, for a while.
    t_lateReply periodic{"Every13thBlock600msLate", {}, false, 40000};
    for (const auto& [name, command] : channels)
        periodic.rules.push_back({command, e_action::DELAY, "", 600, -1, 13, 5});
    cases.push_back(periodic);
    return cases;
}

class LateReply : public Timeline, public ::testing::WithParamInterface<t_lateReply> {};

TEST_P(LateReply, ItsBlockIsKeptAsItsOwnChannelsSamplesAtTheirTimes) {
    const t_lateReply& c = GetParam();
    emulator::t_options options = highRateOptions({});
    if (c.fromTheStart) options.faults.rules = c.rules;
    startEmulator(options);
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(3000, c_hang));
    if (!c.fromTheStart) {
        std::unique_lock<std::mutex> lock = holdBetweenCycles();
        emulator::t_faults faults;
        faults.rules = c.rules;
        device().setFaults(faults);
    }
    ASSERT_TRUE(device().waitForCommand(c.rules[0].command, c.fromTheStart ? 1 : 2, c_hang));
    ASSERT_TRUE(waitForSamples(streamOf(0).size() + c.samplesAfter, c_hang));
    stopThread();
    stopStreams();
    expectEverySampleAtItsTime("lateReplyTimeError_us");
}

INSTANTIATE_TEST_SUITE_P(Acquisition, LateReply, ::testing::ValuesIn(lateReplies()),
                         [](const auto& info) { return info.param.name; });

// The acquisition thread kept off the CPU while the device's replies wait for it: what came in
// time is taken, however late the thread reads it. Each block comes a little late, within the
// link's wait, while the thread cannot run until well after that wait.
TEST_F(Timeline, AThreadKeptOffTheCpuGivesUpNoReplyThatCameInTime) {
    startEmulator(highRateOptions({3000, 200, 11}));
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(3000, c_hang));
    for (const char* command : {":READ:CURB", ":READ:VOLB 0", ":READ:VOLB 1", ":READ:VOLB 2"}) {
        size_t asked = 0;
        {
            std::unique_lock<std::mutex> lock = holdBetweenCycles();
            emulator::t_faults faults;
            faults.rules = {{command, e_action::DELAY, "", 150, 1}};
            device().setFaults(faults);
            asked = device().commandCount(command);
        }
        ASSERT_TRUE(device().waitForCommand(command, asked + 1, c_hang));
        starveThread(m_thread, std::chrono::milliseconds(700));
        ASSERT_TRUE(waitForSamples(streamOf(0).size() + 2000, c_hang));
    }
    stopThread();
    stopStreams();
    expectEverySampleAtItsTime("starvedThreadTimeError_us");
}

// A busy host reads the time of the session's start long before the device clears its buffer.
// A block cut short later loses its samples, how many the program cannot tell: the samples after
// it are dated by the host's clock, within its latency, not by that early start.
TEST_F(Timeline, ASessionStartReadLongBeforeTheClearingMovesNoTimeAfterARefusedBlock) {
    emulator::t_options options = highRateOptions({});
    // The last setting query's reply comes late: the test takes the link before the clearing.
    options.faults.rules = {{":CHAN:MGET", e_action::DELAY, "", 300, 1}};
    startEmulator(options);
    connect();
    ASSERT_TRUE(device().waitForCommand(":CHAN:MGET", 1, c_hang));
    {
        // Taken once that exchange is over, and held while the session starts.
        std::lock_guard<std::mutex> link(serialMutex);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(5000, c_hang));
    {
        std::unique_lock<std::mutex> lock = holdBetweenCycles();
        emulator::t_faults faults;
        faults.rules = {{":READ:VOLB 0", e_action::HALF, "", 0, 1}};
        device().setFaults(faults);
    }
    ASSERT_TRUE(device().waitForCommand(":READ:VOLB 0", 2, c_hang));
    ASSERT_TRUE(waitForSamples(streamOf(0).size() + 5000, c_hang));
    stopThread();
    const double worst = expectEverySampleSentKeptOrRefused();
    EXPECT_EQ(blocksLostUncounted, 1u);
    RecordProperty("lateClearingTimeError_us", static_cast<int>(std::lround(worst * 1e6)));
    EXPECT_LT(worst, c_hostLatency_s);
}

// A block cut short: its header and the entries that came tell about how many samples it held,
// which stay as empty cells, but a gap in its lost part may have held more. The samples after it
// are placed by the host's clock, within the command's latency, not timed on from those before.
TEST_F(Timeline, ABlockCutShortIsSaidAndLaterSamplesAreTimedByTheHostClock) {
    // A gap of 1000 samples in every 3000: a cut block's lost part may hold one.
    startEmulator(highRateOptions({3000, 1000, 0}));
    connect();
    waitForAcquisition();
    ASSERT_TRUE(waitForSamples(3000, c_hang));
    {
        std::unique_lock<std::mutex> lock = holdBetweenCycles();
        emulator::t_faults faults;
        // The rest never comes: the block is never seen whole.
        faults.rules = {{":READ:VOLB 0", e_action::HALF, "", 0, 1}};
        device().setFaults(faults);
    }
    ASSERT_TRUE(device().waitForCommand(":READ:VOLB 0", 2, c_hang));
    ASSERT_TRUE(waitForSamples(streamOf(0).size() + 5000, c_hang));
    stopThread();

    stopStreams();
    EXPECT_EQ(blocksLostUncounted, 1u);
    const uint64 size = streamOf(1).size();
    const uint64 missing = device().samplesSent(1) - size;
    // The samples after the cut block's empty cells start a segment of their own.
    std::vector<float> values;
    std::vector<double> times;
    ASSERT_TRUE(streamOf(1).read(0, size, values, times));
    const double period = 1 / nominalSampleRate("128", "HR");
    uint64 after = 1;
    while (after < size && times[after] - times[after - 1] < 1.5 * period)
        ++after;
    ASSERT_LT(after, size) << "the loss left no trace in the times";
    expectSamplesMatch(1, after);
    const double worst = worstTimeError(1, after, missing);
    std::printf("block cut short: %llu samples missing without empty cells, time error after "
                "it %.6f s\n",
                static_cast<unsigned long long>(missing), worst);
    // Timed on from the samples before, the later ones would be early by the whole gap.
    EXPECT_LT(worst, std::min(c_hostLatency_s, static_cast<double>(missing) * period / 2));
    EXPECT_LT(worstTimeError(0), 2 * period);
}

} // namespace
