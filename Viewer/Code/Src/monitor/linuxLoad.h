#pragma once

// The texts Linux gives about memory, CPU times and GPU engine use (/proc), read without
// touching any file, and the engine loads computed from two samples of them.

#include "resourceMonitor.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace linuxLoad {

// /proc/meminfo, in bytes; a missing line reads as 0.
struct t_memory {
    uint64 total = 0;
    uint64 available = 0;
};
t_memory parseMeminfo(std::string_view text);

// VmRSS of /proc/<pid>/status in bytes; 0 when missing.
uint64 parseResidentSet(std::string_view text);

// The first line of /proc/stat, in clock ticks: idle includes iowait; the total leaves out
// guest and guest_nice, which user and nice already count. Zeros when the line is missing.
struct t_cpuTimes {
    uint64 idle = 0;
    uint64 total = 0;
};
t_cpuTimes parseStat(std::string_view text);

// utime + stime of /proc/<pid>/stat in clock ticks; 0 when the text is cut short.
uint64 parseProcessStat(std::string_view text);

// The memory and CPU readings from the texts of /proc/meminfo, /proc/self/status, /proc/stat
// and /proc/self/stat.
struct t_procTexts {
    std::string_view meminfo;
    std::string_view status;
    std::string_view stat;
    std::string_view processStat;
};
t_readings readingsOf(const t_procTexts& texts);

// One DRM client as an fdinfo file shows it.
struct t_drmClient {
    // drm-pdev, or drm-driver when the device has no PCI address.
    std::string adapter;
    std::string id;
    // The client is held by the program's own process.
    bool own = false;
    // Busy time per engine in nanoseconds since the client was opened.
    std::map<std::string, uint64> engineNs;
    // Engines of a class counted together; 1 when not given.
    std::map<std::string, uint64> capacity;
};

// The client an fdinfo text describes; an empty id when it is no DRM client.
t_drmClient parseDrmFdinfo(std::string_view text);

struct t_drmSample {
    // Steady-clock time of the sample.
    uint64 wallNs = 0;
    // Each client of an adapter once.
    std::vector<t_drmClient> clients;
};

// Adds `client` unless the sample has it already (several fds and processes share one
// client); a client any holder of which is the program counts as its own.
void addDrmClient(t_drmSample& sample, t_drmClient client);

// Some client shows engine times.
bool hasEngines(const t_drmSample& sample);

// Per client and engine, the busy share of the wall-clock time between the samples, in percent
// of the engine class's capacity, at most 100. A client new in `now` shows 0.
std::vector<t_engineSample> engineLoads(const t_drmSample& before, const t_drmSample& now);

} // namespace linuxLoad
