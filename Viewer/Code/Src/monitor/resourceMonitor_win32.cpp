// The resource monitor's readings on Windows: the memory status, the system's and the
// process's CPU times, and the performance counters of the GPU engines.

#include "resourceMonitor.h"

#include <windows.h>

#include <pdh.h>
#include <pdhmsg.h>
#include <psapi.h>

#include <string>
#include <vector>

namespace {

// The platform's 100-nanosecond time value as one number.
uint64 ticks(const FILETIME& time) {
    return (static_cast<uint64>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The names are ASCII ("pid_..._luid_0x..._engtype_3D"); anything else is kept byte by byte
// and simply matches no key of the program's own.
std::string narrow(const wchar_t* text) {
    std::string result;
    for (; *text != L'\0'; ++text)
        result += static_cast<char>(*text);
    return result;
}

class WindowsLoadSource : public LoadSource {
public:
    ~WindowsLoadSource() override { closeQuery(); }

    // The first collection gives the next one a sample to compute utilization from.
    bool openGpu() override {
        closeQuery();
        m_ownPrefix = "pid_" + std::to_string(GetCurrentProcessId()) + "_";
        if (PdhOpenQueryW(nullptr, 0, &m_query) != ERROR_SUCCESS) {
            m_query = nullptr;
            return false;
        }
        const bool added =
            PdhAddEnglishCounterW(m_query, L"\\GPU Engine(*)\\Utilization Percentage", 0,
                                  &m_counter) == ERROR_SUCCESS;
        (void)PdhCollectQueryData(m_query);
        return added;
    }

    t_readings read(bool gpu) override {
        t_readings readings;
        readMemory(readings);
        readTimes(readings);
        if (gpu) readGpu(readings);
        return readings;
    }

private:
    static void readMemory(t_readings& readings) {
        MEMORYSTATUSEX status = {};
        status.dwLength = sizeof status;
        (void)GlobalMemoryStatusEx(&status);
        readings.ramTotal = status.ullTotalPhys;
        readings.ramAvailable = status.ullAvailPhys;
        PROCESS_MEMORY_COUNTERS counters = {};
        if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
            readings.workingSet = counters.WorkingSetSize;
    }

    // The system's kernel time includes its idle time.
    static void readTimes(t_readings& readings) {
        FILETIME idle = {}, kernel = {}, user = {};
        (void)GetSystemTimes(&idle, &kernel, &user);
        readings.idleTime = ticks(idle);
        readings.systemTime = ticks(kernel) + ticks(user);
        FILETIME creation = {}, exit = {}, processKernel = {}, processUser = {};
        (void)GetProcessTimes(GetCurrentProcess(), &creation, &exit, &processKernel, &processUser);
        readings.processTime = ticks(processKernel) + ticks(processUser);
    }

    void readGpu(t_readings& readings) {
        if (m_query == nullptr || PdhCollectQueryData(m_query) != ERROR_SUCCESS) return;
        DWORD size = 0, count = 0;
        if (PdhGetFormattedCounterArrayW(m_counter, PDH_FMT_DOUBLE, &size, &count, nullptr) !=
            static_cast<PDH_STATUS>(PDH_MORE_DATA))
            return;
        // Kept from one measurement to the next; it only grows when more instances appear.
        m_buffer.resize((size + sizeof(m_buffer[0]) - 1) / sizeof(m_buffer[0]));
        auto* items = reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(m_buffer.data());
        if (PdhGetFormattedCounterArrayW(m_counter, PDH_FMT_DOUBLE, &size, &count, items) !=
            ERROR_SUCCESS)
            return;
        for (DWORD i = 0; i < count; ++i) {
            const PDH_FMT_COUNTERVALUE& value = items[i].FmtValue;
            if (value.CStatus != PDH_CSTATUS_VALID_DATA && value.CStatus != PDH_CSTATUS_NEW_DATA)
                continue;
            if (auto engine = engineOfCounterInstance(narrow(items[i].szName), value.doubleValue,
                                                      m_ownPrefix))
                readings.engines.push_back(std::move(*engine));
        }
        readings.gpuRead = true;
    }

    void closeQuery() {
        if (m_query != nullptr) PdhCloseQuery(m_query);
        m_query = nullptr;
        m_counter = nullptr;
    }

    PDH_HQUERY m_query = nullptr;
    PDH_HCOUNTER m_counter = nullptr;
    std::string m_ownPrefix;
    // Storage for the counter array, aligned for its doubles.
    std::vector<unsigned long long> m_buffer;
};

} // namespace

std::unique_ptr<LoadSource> makePlatformLoadSource() {
    return std::make_unique<WindowsLoadSource>();
}

void lowerMonitorThreadPriority() {
    (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}
