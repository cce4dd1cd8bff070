// The Windows backends behind the window that need no user: the resource monitor's readings
// and thread priority, the executable's and the desktop folder. The dialogs themselves are
// shown and used under wine by scripts/wine-window.sh.

#include "fileDialogs.h"
#include "folderPaths.h"
#include "resourceMonitor.h"

#include "common/eventually.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace wintest {
namespace {

using namespace std::chrono_literals;

// Records the measuring thread's priority and hands out the real readings.
class PrioritySource : public LoadSource {
public:
    PrioritySource(std::atomic<int>& priority, std::unique_ptr<LoadSource> real)
        : m_priority(priority), m_real(std::move(real)) {}
    bool openGpu() override {
        m_priority = GetThreadPriority(GetCurrentThread());
        return m_real->openGpu();
    }
    t_readings read(bool gpu) override { return m_real->read(gpu); }

private:
    std::atomic<int>& m_priority;
    std::unique_ptr<LoadSource> m_real;
};

using testutil::eventually;

// Memory in range, the program's own CPU time seen while it spins, and the measuring thread
// below normal priority. Wine offers no GPU engine counters, so the GPU rows are not checked.
TEST(WindowSide, ResourceMonitorMeasuresMemoryAndCpuBelowNormalPriority) {
    std::atomic<bool> spinning = true;
    std::thread spinner([&spinning] {
        volatile unsigned long long sum = 0;
        while (spinning)
            sum = sum + 1;
    });
    std::atomic<int> priority = THREAD_PRIORITY_ERROR_RETURN;
    ResourceMonitor monitor(std::make_unique<PrioritySource>(priority, makePlatformLoadSource()),
                            200ms);
    monitor.start();
    const bool measured = eventually([&] {
        const ResourceMonitor::t_snapshot state = monitor.snapshot();
        return state.count >= 2 && state.history[ResourceMonitor::CPU_KIVO][59] > 0;
    });
    spinning = false;
    spinner.join();
    monitor.stop();
    ASSERT_TRUE(measured);
    EXPECT_EQ(priority, THREAD_PRIORITY_BELOW_NORMAL);

    const ResourceMonitor::t_snapshot state = monitor.snapshot();
    EXPECT_GT(state.ramTotal, 0u);
    EXPECT_LE(state.ramUsed, state.ramTotal);
    EXPECT_GT(state.ramKivo, 0u);
    EXPECT_LT(state.ramKivo, state.ramTotal);
    EXPECT_GT(state.history[ResourceMonitor::RAM_PC][59], 0.0f);
    EXPECT_LE(state.history[ResourceMonitor::RAM_PC][59], 100.0f);
    EXPECT_LE(state.history[ResourceMonitor::CPU_KIVO][59], 100.0f);
    EXPECT_GE(state.history[ResourceMonitor::CPU_PC][59],
              state.history[ResourceMonitor::CPU_KIVO][59] / 2);
}

TEST(WindowSide, ExecutableAndDesktopFoldersExist) {
    wchar_t module[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
    EXPECT_EQ(get_executable_path(), std::filesystem::path(module).parent_path());

    const std::filesystem::path desktop = get_desktop_path();
    EXPECT_TRUE(desktop.is_absolute()) << desktop;
    EXPECT_TRUE(std::filesystem::is_directory(desktop)) << desktop;
}

} // namespace
} // namespace wintest
