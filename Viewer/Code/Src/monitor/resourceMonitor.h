#pragma once

// Measures once a second, on a thread of its own, the RAM, CPU and GPU use of the PC and of the
// program, and keeps the last minute of each.

#include <JUX/defines.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// One engine's utilisation over the last interval, as one client or process sees it.
struct t_engineSample {
    // "<adapter>_eng_<engine>": the text before "_eng_" names the adapter.
    std::string key;
    double percent = 0;
    // The sample belongs to the program's own process.
    bool own = false;
};

// One instance of the Windows GPU engine counter, named
// "pid_<pid>_luid_<adapter>_phys_<n>_eng_<n>_engtype_<type>": the engine's key is the text
// from "luid_" up to "_engtype_"; the instance is the program's own when its name begins with
// `ownPrefix` ("pid_<pid>_"). Nothing for a name without both parts in that order.
std::optional<t_engineSample> engineOfCounterInstance(std::string_view name, double percent,
                                                      std::string_view ownPrefix);

// What the platform gives for one measurement.
struct t_readings {
    // Bytes.
    uint64 ramTotal = 0;
    uint64 ramAvailable = 0;
    uint64 workingSet = 0;
    // CPU times since boot in the platform's unit: the idle part, the whole of all logical
    // processors (idle included) and the program's process.
    uint64 idleTime = 0;
    uint64 systemTime = 0;
    uint64 processTime = 0;
    // False when the GPU engines could not be read this time.
    bool gpuRead = false;
    std::vector<t_engineSample> engines;
};

// The platform's sources of readings.
class LoadSource {
public:
    virtual ~LoadSource() = default;
    // Sets up the GPU engine source and takes its first sample; true when it can measure.
    virtual bool openGpu() = 0;
    // Memory and CPU times now; with `gpu`, the engine loads since the previous read.
    virtual t_readings read(bool gpu) = 0;
};

// The platform's source, and the measuring thread's priority (best effort).
std::unique_ptr<LoadSource> makePlatformLoadSource();
void lowerMonitorThreadPriority();

class ResourceMonitor {
    static constexpr int c_historyLength = 60;

public:
    enum e_value { RAM_PC, RAM_KIVO, CPU_PC, CPU_KIVO, GPU_PC, GPU_KIVO, NUMBER_OF_VALUES };

    struct t_snapshot {
        // Oldest first; the newest value is always at index 59.
        float history[NUMBER_OF_VALUES][c_historyLength] = {};
        // How many of the last values of each row are real measurements.
        int count = 0;
        uint64 ramUsed = 0;
        uint64 ramTotal = 0;
        uint64 ramKivo = 0;
        bool gpuMeasured = false;
        bool kivoOnGpu = false;
    };

    // One measurement computed from two successive readings.
    struct t_measurement {
        float values[NUMBER_OF_VALUES] = {};
        uint64 ramUsed = 0;
        uint64 ramTotal = 0;
        uint64 ramKivo = 0;
        bool kivoOnGpu = false;
    };

    // The platform's source, one measurement a second.
    ResourceMonitor();
    // Another source and interval, for tests.
    ResourceMonitor(std::unique_ptr<LoadSource> source, std::chrono::milliseconds interval);
    ~ResourceMonitor();
    ResourceMonitor(const ResourceMonitor&) = delete;
    ResourceMonitor& operator=(const ResourceMonitor&) = delete;

    void start();
    void stop();
    t_snapshot snapshot() const;

    static t_measurement measurement(const t_readings& before, const t_readings& now,
                                     bool gpuMeasured);
    // Shifts every row one place to the left and stores the new values at the end.
    static void push(t_snapshot& state, const t_measurement& values, bool gpuMeasured);

private:
    void measure();

    std::unique_ptr<LoadSource> m_source;
    std::chrono::milliseconds m_interval;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    t_snapshot m_snapshot;
};

extern ResourceMonitor resourceMonitor;
