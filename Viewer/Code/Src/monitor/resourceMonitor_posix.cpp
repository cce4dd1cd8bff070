// The resource monitor's readings on Linux: /proc for memory and CPU times, DRM fdinfo for the
// GPU engines.

#include "linuxLoad.h"
#include "resourceMonitor.h"

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// One step down the nice scale from the thread that starts the monitor.
constexpr int c_belowNormalNice = 5;

// A whole /proc file; empty when it cannot be read. /proc files have no size, so read until
// the end.
std::string readText(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return text;
}

// Calls `visit(name)` for each entry of a folder whose name is a decimal number; false when
// the folder cannot be opened.
template <typename Visit> bool forEachNumberedEntry(const std::string& folder, Visit visit) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) visit(name);
    }
    closedir(dir);
    return true;
}

bool isDrmDevice(const std::string& link) {
    char target[256];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 && std::string(target, static_cast<size_t>(length)).starts_with("/dev/dri/");
}

void addClientsOf(const std::string& pid, bool own, linuxLoad::t_drmSample& sample) {
    const std::string process = "/proc/" + pid;
    forEachNumberedEntry(process + "/fd", [&](const std::string& fd) {
        if (!isDrmDevice(process + "/fd/" + fd)) return;
        linuxLoad::t_drmClient client =
            linuxLoad::parseDrmFdinfo(readText(process + "/fdinfo/" + fd));
        if (client.id.empty()) return;
        client.own = own;
        linuxLoad::addDrmClient(sample, std::move(client));
    });
}

uint64 steadyNs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// Every DRM client of the processes we may look into (those of the same user); nothing when
// the fdinfo interface cannot be read at all.
std::optional<linuxLoad::t_drmSample> sampleDrmClients() {
    if (access("/proc/self/fdinfo", R_OK) != 0) return std::nullopt;
    linuxLoad::t_drmSample sample;
    sample.wallNs = steadyNs();
    const std::string self = std::to_string(getpid());
    forEachNumberedEntry("/proc",
                         [&](const std::string& pid) { addClientsOf(pid, pid == self, sample); });
    return sample;
}

class ProcLoadSource : public LoadSource {
public:
    bool openGpu() override {
        m_previous = sampleDrmClients();
        return m_previous && linuxLoad::hasEngines(*m_previous);
    }

    t_readings read(bool gpu) override {
        const std::string meminfo = readText("/proc/meminfo");
        const std::string status = readText("/proc/self/status");
        const std::string stat = readText("/proc/stat");
        const std::string processStat = readText("/proc/self/stat");
        t_readings readings = linuxLoad::readingsOf({meminfo, status, stat, processStat});
        if (gpu) readGpu(readings);
        return readings;
    }

private:
    void readGpu(t_readings& readings) {
        std::optional<linuxLoad::t_drmSample> now = sampleDrmClients();
        if (!now) return;
        if (m_previous) {
            readings.engines = linuxLoad::engineLoads(*m_previous, *now);
            readings.gpuRead = true;
        }
        m_previous = std::move(now);
    }

    std::optional<linuxLoad::t_drmSample> m_previous;
};

} // namespace

std::unique_ptr<LoadSource> makePlatformLoadSource() {
    return std::make_unique<ProcLoadSource>();
}

// A thread's nice value applies to it alone on Linux; a lower priority is always allowed.
void lowerMonitorThreadPriority() {
    const id_t thread = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0) return;
    (void)setpriority(PRIO_PROCESS, thread, current + c_belowNormalNice);
}
