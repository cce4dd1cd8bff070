// The monitor's rules for the GPU engines, its history, and its thread with a scripted source
// and with the real one.

#include "resourceMonitor.h"

#include "common/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using t_measurement = ResourceMonitor::t_measurement;
using t_snapshot = ResourceMonitor::t_snapshot;

// Checks how readings become measurements, how these fill a fixed history, and how the monitor's
// thread starts, waits and stops. The first tests call measurement, push and
// engineOfCounterInstance directly, without a thread. The thread tests give the monitor a scripted
// LoadSource that reports through an atomic owned by the test; it is declared before the monitor
// and so outlives it. The last test runs the real source against the live system. The number here
// has to match the length of the monitor's history, since the tests index its last entry with it.
constexpr int c_history = 60;

// Each engine entry is a key, a percentage and whether the share is the program's own. One key may
// occur several times, once per process using that engine.
struct t_engineCase {
    const char* name;
    std::vector<t_engineSample> engines;
    float gpuPc;
    float gpuKivo;
};

void PrintTo(const t_engineCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineRuleTest : public ::testing::TestWithParam<t_engineCase> {};

TEST_P(EngineRuleTest, PicksTheBusiestEngines) {
    t_readings now;
    now.gpuRead = true;
    now.engines = GetParam().engines;
    const t_measurement values = ResourceMonitor::measurement(now, now, true);
    EXPECT_FLOAT_EQ(values.values[ResourceMonitor::GPU_PC], GetParam().gpuPc);
    EXPECT_FLOAT_EQ(values.values[ResourceMonitor::GPU_KIVO], GetParam().gpuKivo);
}

// The engine with the program's largest share names the adapter, and GPU_PC is the busiest engine
// there. In EqualSumsTakeTheFirstKey engine B carries 20 + 50 = 70 %, but A wins the tie, so 20 is
// expected. In SharesAddUp 30 + 25 = 55 beats the single 50. In KeyWithoutEngine the key A and the
// key A_eng_0 belong to the same adapter, hence 40.
INSTANTIATE_TEST_SUITE_P(
    Engines, EngineRuleTest,
    ::testing::Values(
        // Equal sums: the first key in order names the adapter (A), though B is busier.
        t_engineCase{"EqualSumsTakeTheFirstKey",
                     {{"B_eng_0", 20, true}, {"A_eng_1", 20, true}, {"B_eng_0", 50, false}},
                     20,
                     20},
        // Shares of several processes on one engine add up before the busiest is taken.
        t_engineCase{"SharesAddUp",
                     {{"A_eng_0", 30, true}, {"A_eng_0", 25, false}, {"A_eng_1", 50, false}},
                     55,
                     30},
        t_engineCase{
            "OwnSumAboveOneHundred", {{"A_eng_0", 60, true}, {"A_eng_0", 60, true}}, 100, 100},
        // A key without "_eng_" is an adapter of its own.
        t_engineCase{"KeyWithoutEngine", {{"A", 5, true}, {"A_eng_0", 40, false}}, 40, 5}),
    [](const auto& info) { return info.param.name; });

// Names of the Windows GPU engine counter's instances, read with the own prefix "pid_1234_".
struct t_instanceCase {
    const char* label;
    const char* name;
    const char* key; // null: the instance is skipped
    // Compared only where a key is expected; for a skipped instance it has no meaning.
    bool own;
};

void PrintTo(const t_instanceCase& c, std::ostream* os) {
    *os << c.label;
}

class CounterInstanceTest : public ::testing::TestWithParam<t_instanceCase> {};

TEST_P(CounterInstanceTest, GivesTheEngineKeyAndOwner) {
    const t_instanceCase& c = GetParam();
    // The closing underscore of the prefix matters: without it pid_12345 would pass for the
    // program's own process.
    const std::optional<t_engineSample> engine = engineOfCounterInstance(c.name, 12.5, "pid_1234_");
    ASSERT_EQ(engine.has_value(), c.key != nullptr);
    // A skipped instance has nothing further to compare, and reading the empty optional would be
    // undefined.
    if (!engine) return;
    EXPECT_EQ(engine->key, c.key);
    EXPECT_EQ(engine->own, c.own);
    EXPECT_EQ(engine->percent, 12.5);
}

// The key runs from luid_ up to the text before _engtype_, without the process id, so that shares
// of several processes on one engine get the same key and can be added. A name that lacks either
// part, or has them in the wrong order, is skipped.
INSTANTIATE_TEST_SUITE_P(
    Names, CounterInstanceTest,
    ::testing::Values(
        t_instanceCase{"Own", "pid_1234_luid_0x00000000_0x0000D1A5_phys_0_eng_3_engtype_3D",
                       "luid_0x00000000_0x0000D1A5_phys_0_eng_3", true},
        // A process id that only begins with the program's is another process.
        t_instanceCase{"LongerProcessId", "pid_12345_luid_0x0_0x1_phys_0_eng_0_engtype_Copy",
                       "luid_0x0_0x1_phys_0_eng_0", false},
        t_instanceCase{"NoAdapter", "pid_1234_phys_0_eng_0_engtype_3D", nullptr, false},
        t_instanceCase{"NoEngineType", "pid_1234_luid_0x0_0x1_phys_0_eng_0", nullptr, false},
        t_instanceCase{"EngineTypeFirst", "pid_1234_engtype_3D_luid_0x0_0x1", nullptr, false}),
    [](const auto& info) { return info.param.label; });

// The GPU has to be measured in this run and read this time. With only one of the two the engine
// entry is ignored, although it is the program's own with 40 %.
TEST(ResourceMonitorValues, NoGpuValuesWithoutMeasurementOrReading) {
    t_readings now;
    now.engines = {{"A_eng_0", 40, true}};
    now.gpuRead = false;
    EXPECT_FALSE(ResourceMonitor::measurement(now, now, true).kivoOnGpu);
    now.gpuRead = true;
    const t_measurement unmeasured = ResourceMonitor::measurement(now, now, false);
    EXPECT_FALSE(unmeasured.kivoOnGpu);
    EXPECT_EQ(unmeasured.values[ResourceMonitor::GPU_PC], 0.0f);
    EXPECT_EQ(unmeasured.values[ResourceMonitor::GPU_KIVO], 0.0f);
    EXPECT_TRUE(ResourceMonitor::measurement(now, now, true).kivoOnGpu);
}

// Idle time of 150 in an interval of 100 would leave a busy time of -50. The load must come out as
// 0, neither negative nor wrapped to a huge number.
TEST(ResourceMonitorValues, IdleAboveTheIntervalCountsAsAllIdle) {
    t_readings before;
    t_readings now;
    now.systemTime = 100;
    now.idleTime = 150;
    EXPECT_EQ(ResourceMonitor::measurement(before, now, false).values[ResourceMonitor::CPU_PC],
              0.0f);
}

// After 75 pushes the history holds 16 to 75: index 0 has 75 - 60 + 1 = 16 and index 59 has 75.
// The newest value is at the end from the first push on, so a history that is not yet full is
// filled from the back.
TEST(ResourceMonitorHistory, NewestValueAtTheEndAndCountStopsAtSixty) {
    t_snapshot state;
    for (int n = 1; n <= 75; ++n) {
        t_measurement values;
        for (float& value : values.values)
            value = static_cast<float>(n);
        ResourceMonitor::push(state, values, true);
        ASSERT_EQ(state.count, std::min(n, c_history));
        ASSERT_EQ(state.history[ResourceMonitor::GPU_KIVO][c_history - 1], n);
    }
    // The oldest of the last 60 at index 0.
    for (int i = 0; i < c_history; ++i)
        EXPECT_EQ(state.history[ResourceMonitor::RAM_PC][i], 16 + i);
    EXPECT_TRUE(state.gpuMeasured);
}

// Readings whose working set grows by one MiB per read, counted.
class CountingSource : public LoadSource {
public:
    explicit CountingSource(std::atomic<int>& reads) : m_reads(reads) {}
    bool openGpu() override { return false; }
    t_readings read(bool) override {
        t_readings readings;
        // Read number n reports n MiB. RAM_KIVO is in MiB too, so a history value tells directly
        // which read it came from.
        readings.workingSet = static_cast<uint64>(++m_reads) << 20;
        return readings;
    }

private:
    std::atomic<int>& m_reads;
};

using testutil::eventually;

TEST(ResourceMonitorThread, CountClimbsToSixtyAndStaysWithTheNewestLast) {
    std::atomic<int> reads = 0;
    ResourceMonitor monitor(std::make_unique<CountingSource>(reads), 1ms);
    EXPECT_EQ(monitor.snapshot().count, 0);
    monitor.start();
    int lastCount = 0;
    ASSERT_TRUE(eventually([&] {
        const t_snapshot state = monitor.snapshot();
        EXPECT_GE(state.count, lastCount);
        lastCount = state.count;
        // More than 80 reads give well over 60 measurements, even though the first read publishes
        // none and the latest may still be in progress.
        return reads > 80;
    }));
    monitor.stop();
    const t_snapshot state = monitor.snapshot();
    EXPECT_EQ(state.count, c_history);
    // The first read is the baseline; each later one is a measurement, published in order.
    const float newest = state.history[ResourceMonitor::RAM_KIVO][c_history - 1];
    // The newest value equals the number of reads only if stop has waited for the thread and the
    // last read was still published.
    EXPECT_EQ(newest, static_cast<float>(reads.load()));
    // Neighbours differ by exactly 1, so the first entry is 59 below the last. A lost or repeated
    // measurement would shift it.
    EXPECT_EQ(state.history[ResourceMonitor::RAM_KIVO][0], newest - (c_history - 1));
}

// With a wait of one hour, stop can return in time only by waking the thread. The single read was
// the baseline, so nothing is published.
TEST(ResourceMonitorThread, StopDuringTheWaitReturnsAtOnce) {
    std::atomic<int> reads = 0;
    ResourceMonitor monitor(std::make_unique<CountingSource>(reads), 1h);
    monitor.start();
    ASSERT_TRUE(eventually([&] { return reads == 1; }));
    const auto before = std::chrono::steady_clock::now();
    monitor.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, testutil::c_hang);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(monitor.snapshot().count, 0);
}

TEST(ResourceMonitorThread, StopWithoutAThreadOnlySetsTheFlag) {
    std::atomic<int> reads = 0;
    ResourceMonitor monitor(std::make_unique<CountingSource>(reads), 1ms);
    monitor.stop();
    monitor.stop();
    EXPECT_EQ(reads, 0);
    // start clears the flag again.
    monitor.start();
    // Three measurements need four reads, which shows that the earlier stops do not end the new
    // thread's loop.
    EXPECT_TRUE(eventually([&] { return monitor.snapshot().count >= 3; }));
}

// Records the measuring thread's nice value.
class NiceSource : public LoadSource {
public:
    explicit NiceSource(std::atomic<int>& nice) : m_nice(nice) {}
    bool openGpu() override {
        // openGpu runs on the measuring thread, so gettid names that thread. On Linux the nice
        // value belongs to the single thread, not to the whole process.
        m_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        return false;
    }
    t_readings read(bool) override { return {}; }

private:
    std::atomic<int>& m_nice;
};

TEST(ResourceMonitorThread, MeasuresBelowTheStartingThreadsPriority) {
    // Outside the nice range of -20 to 19, so it cannot be mistaken for a recorded value.
    constexpr int c_unset = 100;
    std::atomic<int> nice = c_unset;
    ResourceMonitor monitor(std::make_unique<NiceSource>(nice), 1h);
    const int starting = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    monitor.start();
    ASSERT_TRUE(eventually([&] { return nice != c_unset; }));
    monitor.stop();
    // 19 is the weakest priority Linux has: a start at 0 gives 5, a start at 16 gives 19 and not
    // 21.
    EXPECT_EQ(nice, std::min(starting + 5, 19));
}

// The real /proc readings: memory in range, and the program's CPU time seen while it spins.
TEST(ResourceMonitorLive, GivesPlausibleRamAndCpuValues) {
    std::atomic<bool> spinning = true;
    std::jthread spinner([&spinning] {
        // volatile keeps the compiler from removing the additions, so the loop uses measurable CPU
        // time.
        volatile uint64 sum = 0;
        while (spinning)
            sum = sum + 1;
    });
    // Without DRM devices there are no engines to measure.
    const bool drm = std::filesystem::exists("/dev/dri");
    if (!drm) {
        EXPECT_FALSE(makePlatformLoadSource()->openGpu());
    }
    ResourceMonitor monitor(makePlatformLoadSource(), 50ms);
    monitor.start();
    ASSERT_TRUE(eventually([&] {
        const t_snapshot state = monitor.snapshot();
        // Three measurements give the loop below several entries, and a CPU share above 0 shows
        // that the spinning was noticed.
        return state.count >= 3 && state.history[ResourceMonitor::CPU_KIVO][c_history - 1] > 0;
    }));
    monitor.stop();
    spinning = false;
    const t_snapshot state = monitor.snapshot();
    if (!drm) {
        EXPECT_FALSE(state.gpuMeasured);
    }
    EXPECT_GT(state.ramTotal, 64ull << 20);
    EXPECT_GT(state.ramUsed, 0u);
    EXPECT_LT(state.ramUsed, state.ramTotal);
    EXPECT_GT(state.ramKivo, 1ull << 20);
    EXPECT_LT(state.ramKivo, state.ramTotal);
    // Only the last count entries have been filled. With a count of 3 these are the indexes 57 to
    // 59; those before them would fail the check for RAM above 0.
    for (int i = c_history - state.count; i < c_history; ++i) {
        EXPECT_GT(state.history[ResourceMonitor::RAM_PC][i], 0.0f);
        EXPECT_LE(state.history[ResourceMonitor::RAM_PC][i], 100.0f);
        EXPECT_GE(state.history[ResourceMonitor::CPU_PC][i], 0.0f);
        EXPECT_LE(state.history[ResourceMonitor::CPU_PC][i], 100.0f);
        EXPECT_LE(state.history[ResourceMonitor::CPU_KIVO][i], 100.0f);
    }
    // The newest history entry in MiB and the byte count in the snapshot come from the same
    // measurement, so they may differ only by rounding.
    EXPECT_NEAR(state.history[ResourceMonitor::RAM_KIVO][c_history - 1],
                static_cast<float>(state.ramKivo) / (1 << 20), 0.01f);
}

} // namespace
