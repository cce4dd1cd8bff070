/*
 * Turns texts from /proc into memory sizes, CPU tick counts and DRM clients, and two samples of
 * such clients into a load per engine. The parsers share forEachField for "key: value" lines and
 * words for blank-separated ones, and a number that is missing ends up as 0, not as an error. For
 * the GPU, parseDrmFdinfo reads one client, addDrmClient gathers clients into a sample, and
 * engineLoads compares two samples. No state is kept here: the caller holds the earlier sample.
 */
#include "linuxLoad.h"

#include <algorithm>
#include <charconv>

namespace linuxLoad {

namespace {

constexpr uint64 c_kibibyte = 1024;
constexpr std::string_view c_blanks = " \t";
constexpr std::string_view c_enginePrefix = "drm-engine-";
constexpr std::string_view c_capacityPrefix = "drm-engine-capacity-";

// The result is a view into the same characters, so it lives no longer than the caller's text.
// Text of blanks only gives an empty view.
std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(c_blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(c_blanks) - first + 1);
}

// The leading decimal number of `text` after blanks; 0 when there is none.
uint64 leadingNumber(std::string_view text) {
    text = trimmed(text);
    uint64 value = 0;
    // Parsing stops at the first character that is no digit, so "16384 kB" gives 16384. With no
    // digits, or a number too large for 64 bits, from_chars leaves `value` at 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Splits the text at blanks.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> result;
    size_t start = text.find_first_not_of(c_blanks);
    while (start != std::string_view::npos) {
        // At the last word find_first_of gives npos; the cap makes `end` the text's size, and the
        // next search then ends the loop.
        const size_t end = std::min(text.find_first_of(c_blanks, start), text.size());
        result.push_back(text.substr(start, end - start));
        start = text.find_first_not_of(c_blanks, end);
    }
    return result;
}

// Calls `visit(key, value)` for each "key: value" line, the value trimmed.
template <typename Visit> void forEachField(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        // Splitting at the first colon keeps later ones in the value: "drm-pdev: 0000:01:00.0"
        // gives "0000:01:00.0". Lines without a colon are skipped.
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            visit(line.substr(0, colon), trimmed(line.substr(colon + 1)));
        // The last line may lack a line feed; then end + 1 would reach past the text, which
        // remove_prefix must not do.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

// `wallNs` must not be 0; engineLoads checks that first. Busy for 500 ms of 1000 ms with capacity
// 2 gives 50 / 2 = 25 percent. A capacity of 0 counts as 1, so the division holds.
double percentOf(uint64 busyNs, uint64 wallNs, uint64 capacity) {
    const double share = static_cast<double>(busyNs) * 100 / static_cast<double>(wallNs);
    return std::min(share / static_cast<double>(std::max<uint64>(capacity, 1)), 100.0);
}

// Ids are compared together with the adapter, so equal ids on two adapters stay two clients.
const t_drmClient* findClient(const t_drmSample& sample, const t_drmClient& client) {
    for (const t_drmClient& candidate : sample.clients)
        if (candidate.adapter == client.adapter && candidate.id == client.id) return &candidate;
    return nullptr;
}

uint64 valueOr(const std::map<std::string, uint64>& values, const std::string& key,
               uint64 fallback) {
    const auto found = values.find(key);
    return found == values.end() ? fallback : found->second;
}

} // namespace

t_memory parseMeminfo(std::string_view text) {
    t_memory memory;
    forEachField(text, [&memory](std::string_view key, std::string_view value) {
        // The value's unit, "kB", stands for 1024 bytes in this file.
        if (key == "MemTotal") memory.total = leadingNumber(value) * c_kibibyte;
        if (key == "MemAvailable") memory.available = leadingNumber(value) * c_kibibyte;
    });
    return memory;
}

uint64 parseResidentSet(std::string_view text) {
    uint64 bytes = 0;
    forEachField(text, [&bytes](std::string_view key, std::string_view value) {
        if (key == "VmRSS") bytes = leadingNumber(value) * c_kibibyte;
    });
    return bytes;
}

t_cpuTimes parseStat(std::string_view text) {
    t_cpuTimes times;
    const std::vector<std::string_view> fields = words(text.substr(0, text.find('\n')));
    if (fields.empty() || fields[0] != "cpu") return times;
    // user nice system idle iowait irq softirq steal; guest and guest_nice follow.
    constexpr size_t c_counted = 8;
    constexpr size_t c_idle = 4;
    constexpr size_t c_iowait = 5;
    // Index 0 is the word "cpu", so the time columns start at 1. A line with fewer columns sums
    // those it has.
    for (size_t i = 1; i < fields.size() && i <= c_counted; ++i) {
        const uint64 ticks = leadingNumber(fields[i]);
        times.total += ticks;
        if (i == c_idle || i == c_iowait) times.idle += ticks;
    }
    return times;
}

uint64 parseProcessStat(std::string_view text) {
    // The program name in parentheses may hold spaces and parentheses itself.
    const size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string_view::npos) return 0;
    const std::vector<std::string_view> fields = words(text.substr(nameEnd + 1));
    // Fields 14 (utime) and 15 (stime); the first after the name is field 3.
    constexpr size_t c_utime = 14 - 3;
    constexpr size_t c_stime = 15 - 3;
    if (fields.size() <= c_stime) return 0;
    return leadingNumber(fields[c_utime]) + leadingNumber(fields[c_stime]);
}

// Fills the memory and CPU part only; `gpuRead` stays false and `engines` empty until the caller
// adds them.
t_readings readingsOf(const t_procTexts& texts) {
    t_readings readings;
    const t_memory memory = parseMeminfo(texts.meminfo);
    readings.ramTotal = memory.total;
    readings.ramAvailable = memory.available;
    readings.workingSet = parseResidentSet(texts.status);
    const t_cpuTimes cpu = parseStat(texts.stat);
    readings.idleTime = cpu.idle;
    readings.systemTime = cpu.total;
    readings.processTime = parseProcessStat(texts.processStat);
    return readings;
}

t_drmClient parseDrmFdinfo(std::string_view text) {
    t_drmClient client;
    std::string driver;
    forEachField(text, [&](std::string_view key, std::string_view value) {
        if (key == "drm-client-id")
            client.id = value;
        else if (key == "drm-pdev")
            client.adapter = value;
        else if (key == "drm-driver")
            driver = value;
        else if (key.starts_with(c_capacityPrefix))
            client.capacity[std::string(key.substr(c_capacityPrefix.size()))] =
                leadingNumber(value);
        else if (key.starts_with(c_enginePrefix))
            client.engineNs[std::string(key.substr(c_enginePrefix.size()))] = leadingNumber(value);
    });
    // Done after all lines are read, so the fallback does not depend on the order of the driver
    // and device lines.
    if (client.adapter.empty()) client.adapter = driver;
    return client;
}

void addDrmClient(t_drmSample& sample, t_drmClient client) {
    for (t_drmClient& known : sample.clients) {
        if (known.adapter != client.adapter || known.id != client.id) continue;
        // The times of the first holder found are kept; a later one only adds its ownership.
        // Adding the times again would count the same work twice.
        known.own = known.own || client.own;
        return;
    }
    sample.clients.push_back(std::move(client));
}

bool hasEngines(const t_drmSample& sample) {
    return std::any_of(sample.clients.begin(), sample.clients.end(),
                       [](const t_drmClient& client) { return !client.engineNs.empty(); });
}

std::vector<t_engineSample> engineLoads(const t_drmSample& before, const t_drmSample& now) {
    std::vector<t_engineSample> loads;
    // A clock that has not advanced gives 0, which leaves the loads below at 0 percent instead of
    // dividing by zero.
    const uint64 wallNs = now.wallNs > before.wallNs ? now.wallNs - before.wallNs : 0;
    for (const t_drmClient& client : now.clients) {
        const t_drmClient* previous = findClient(before, client);
        for (const auto& [engine, busyNs] : client.engineNs) {
            t_engineSample load{client.adapter + "_eng_" + engine, 0, client.own};
            // An engine without an earlier value is compared with itself, so time gathered before
            // the first sample is not shown as load. With 200 ms before and 450 ms now over 1000
            // ms, capacity 1, the load is 25 percent. A counter that went back keeps 0, as the
            // unsigned difference would wrap to a huge number.
            const uint64 busyBefore =
                previous ? valueOr(previous->engineNs, engine, busyNs) : busyNs;
            if (wallNs != 0 && busyNs > busyBefore)
                load.percent =
                    percentOf(busyNs - busyBefore, wallNs, valueOr(client.capacity, engine, 1));
            loads.push_back(std::move(load));
        }
    }
    return loads;
}

} // namespace linuxLoad
