/*
 * Runs a thread that takes a reading at an interval, computes a measurement from it and the
 * reading before, and pushes that into a rolling history. The loads come from differences between
 * readings, so the first one serves only as a baseline. The measuring thread and the callers of
 * snapshot() share m_snapshot and the stop flag under m_mutex, while the arithmetic in
 * measurement() and push() works on its arguments alone.
 */
#include "resourceMonitor.h"

#include <algorithm>
#include <map>

ResourceMonitor resourceMonitor;

namespace {

using t_measurement = ResourceMonitor::t_measurement;

constexpr std::chrono::milliseconds c_interval{1000};
constexpr float c_mebibyte = 1024.0f * 1024.0f;

void memoryValues(const t_readings& now, t_measurement& out) {
    out.ramTotal = now.ramTotal;
    // Capping the available part at the total keeps the unsigned difference from wrapping. With 16
    // GiB in all and 4 GiB available, 12 GiB are used and the PC row gets 75; the program's row is
    // in MiB, not percent.
    out.ramUsed = now.ramTotal - std::min(now.ramAvailable, now.ramTotal);
    out.ramKivo = now.workingSet;
    if (out.ramTotal != 0)
        out.values[ResourceMonitor::RAM_PC] =
            static_cast<float>(out.ramUsed) * 100 / static_cast<float>(out.ramTotal);
    out.values[ResourceMonitor::RAM_KIVO] = static_cast<float>(out.ramKivo) / c_mebibyte;
}

// Loads over the interval between the two readings; none when no time has passed.
void cpuValues(const t_readings& before, const t_readings& now, t_measurement& out) {
    const uint64 systemTime = now.systemTime - before.systemTime;
    if (systemTime == 0) return;
    // Idle time beyond the whole interval is cut to it, so the load cannot fall below 0. For 400
    // ticks in all, 300 of them idle, the load is 25 percent.
    const uint64 idle = std::min(now.idleTime - before.idleTime, systemTime);
    const float system = static_cast<float>(systemTime);
    out.values[ResourceMonitor::CPU_PC] = static_cast<float>(systemTime - idle) * 100 / system;
    const float process = static_cast<float>(now.processTime - before.processTime);
    out.values[ResourceMonitor::CPU_KIVO] = std::min(process * 100 / system, 100.0f);
}

// A key without "_eng_" comes back whole, as find then gives npos.
std::string adapterOf(const std::string& key) {
    return key.substr(0, key.find("_eng_"));
}

// Engines shared by several clients or processes sum their shares; a sum above 100 shows as
// 100. The program's busiest engine names the adapter whose busiest engine the PC row shows.
void gpuValues(const std::vector<t_engineSample>& engines, t_measurement& out) {
    std::map<std::string, double> enginesPC;
    std::map<std::string, double> enginesKivo;
    for (const t_engineSample& engine : engines) {
        enginesPC[engine.key] += engine.percent;
        if (engine.own) enginesKivo[engine.key] += engine.percent;
    }
    // Starts below 0 so that an idle engine, with a sum of 0, still names the program's adapter.
    double busiest = -1;
    std::string gpu;
    for (const auto& [key, sum] : enginesKivo) {
        if (sum <= busiest) continue;
        busiest = sum;
        gpu = adapterOf(key);
        out.values[ResourceMonitor::GPU_KIVO] = static_cast<float>(std::min(sum, 100.0));
    }
    for (const auto& [key, sum] : enginesPC) {
        // When the program has no engine, `gpu` is empty and every key matches, so the PC row
        // shows the busiest engine of all adapters.
        if (!key.starts_with(gpu)) continue;
        const float load = static_cast<float>(std::min(sum, 100.0));
        out.values[ResourceMonitor::GPU_PC] = std::max(out.values[ResourceMonitor::GPU_PC], load);
    }
    // Holding an engine is enough, even at 0 percent load.
    out.kivoOnGpu = !enginesKivo.empty();
}

} // namespace

std::optional<t_engineSample> engineOfCounterInstance(std::string_view name, double percent,
                                                      std::string_view ownPrefix) {
    const std::size_t begin = name.find("luid_");
    const std::size_t end = name.find("_engtype_");
    // The comparison of positions keeps the length below from wrapping. A name
    // "pid_7_luid_A_phys_0_eng_3_engtype_3D" gives the key "luid_A_phys_0_eng_3".
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin)
        return std::nullopt;
    return t_engineSample{std::string(name.substr(begin, end - begin)), percent,
                          name.starts_with(ownPrefix)};
}

ResourceMonitor::ResourceMonitor() : ResourceMonitor(nullptr, c_interval) {}

ResourceMonitor::ResourceMonitor(std::unique_ptr<LoadSource> source,
                                 std::chrono::milliseconds interval)
    : m_source(std::move(source)), m_interval(interval) {}

// The thread must be joined before the members it uses go; destroying a joinable std::thread would
// also end the program.
ResourceMonitor::~ResourceMonitor() {
    stop();
}

// Does nothing while a thread is held. After stop() it may be called again, and the history goes
// on from where it was. m_thread is not guarded by the mutex, so start() and stop() must not run
// at the same time.
void ResourceMonitor::start() {
    if (m_thread.joinable()) return;
    // The global is built before main; its platform source only when it is first needed.
    if (m_source == nullptr) m_source = makePlatformLoadSource();
    m_stopRequested = false;
    m_thread = std::thread(&ResourceMonitor::measure, this);
}

void ResourceMonitor::stop() {
    {
        // Set under the lock, so the flag cannot change between the thread's check and its wait,
        // where the wake-up would be missed. The lock is released before the join, because the
        // thread needs it to leave its wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

ResourceMonitor::t_snapshot ResourceMonitor::snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshot;
}

ResourceMonitor::t_measurement
ResourceMonitor::measurement(const t_readings& before, const t_readings& now, bool gpuMeasured) {
    t_measurement out;
    memoryValues(now, out);
    cpuValues(before, now, out);
    // Without engine readings both GPU values stay 0 and kivoOnGpu false.
    if (gpuMeasured && now.gpuRead) gpuValues(now.engines, out);
    return out;
}

void ResourceMonitor::push(t_snapshot& state, const t_measurement& values, bool gpuMeasured) {
    for (int value = 0; value < NUMBER_OF_VALUES; ++value) {
        float* row = state.history[value];
        // Moves indices 1 to 59 onto 0 to 58, dropping the oldest; the ranges overlap, which
        // std::copy allows when copying towards the front.
        std::copy(row + 1, row + c_historyLength, row);
        row[c_historyLength - 1] = values.values[value];
    }
    state.count = std::min(state.count + 1, c_historyLength);
    state.ramUsed = values.ramUsed;
    state.ramTotal = values.ramTotal;
    state.ramKivo = values.ramKivo;
    state.gpuMeasured = gpuMeasured;
    state.kivoOnGpu = values.kivoOnGpu;
}

// Holds the lock while it waits and while it publishes, not while it reads the platform.
void ResourceMonitor::measure() {
    lowerMonitorThreadPriority();
    const bool gpuMeasured = m_source->openGpu();
    // Read without the GPU, since openGpu has already taken the first engine sample.
    t_readings before = m_source->read(false);
    std::unique_lock<std::mutex> lock(m_mutex);
    // The deadline is set anew each round, so the time a reading takes adds to the interval. A
    // stop request ends the wait at once; one made during a reading takes effect after that round
    // is published.
    while (!m_wake.wait_until(lock, std::chrono::steady_clock::now() + m_interval,
                              [this] { return m_stopRequested; })) {
        lock.unlock();
        t_readings now = m_source->read(gpuMeasured);
        const t_measurement values = measurement(before, now, gpuMeasured);
        // Moved only after the measurement is computed, as that still needs both readings.
        before = std::move(now);
        lock.lock();
        push(m_snapshot, values, gpuMeasured);
    }
}
