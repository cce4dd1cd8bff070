// CPU share of the acquisition at the device's top rate: starts the emulator executable in a
// process of its own (power mode HR, oversampling ratio 128, replies paced at the line's baud
// rate), connects to it as the Connect button does, runs the acquisition thread with the four
// spill file writers for the given time and prints the CPU share of this process and of the
// emulator, the samples per second per channel and the system calls and context switches
// per second. Then, for comparison, the CPU share of bare round trips over a pty (write, poll,
// read and nothing else) at the same number of exchanges per second with replies of the same
// mean size: what the operating system alone charges for the exchanges the cycle makes.
//
// Usage: bench_acquisitionCpu [seconds (60)] [--warm-up seconds (3)] [--emulator PATH]

#include "acquisition.h"
#include "bareRoundTrips.h"
#include "deviceLink.h"
#include "sampleStream.h"
#include "session.h"

#include <JUX/serial.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32 c_comPort = 200;
constexpr double c_bareRoundTripsMax_s = 60;

struct t_arguments {
    double seconds = 60;
    double warmUp_s = 3;
    std::string emulator = KIVO_EMULATOR_PATH;
};

bool parseArguments(int argc, char** argv, t_arguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if ((name == "--warm-up" || name == "--emulator") && i + 1 < argc) {
            const char* value = argv[++i];
            if (name == "--emulator")
                arguments.emulator = value;
            else
                arguments.warmUp_s = std::atof(value);
        } else if (name[0] != '-') {
            arguments.seconds = std::atof(name.c_str());
        } else {
            return false;
        }
    }
    return arguments.seconds > 0 && arguments.warmUp_s >= 0;
}

// CPU time of a process or thread from /proc (user and system time, fields 14 and 15).
double procCpuSeconds(const std::string& statFile) {
    std::ifstream in(statFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t afterName = text.rfind(')');
    if (afterName == std::string::npos) return 0;
    std::istringstream fields(text.substr(afterName + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct t_io {
    unsigned long long reads = 0;  // read-like system calls
    unsigned long long writes = 0; // write-like system calls
    unsigned long long bytesRead = 0;
};

// Input and output counts of this process or one of its threads so far (an io file of /proc).
t_io ioCounts(const std::string& ioFile) {
    std::ifstream in(ioFile);
    std::string name;
    unsigned long long value = 0;
    t_io io;
    while (in >> name >> value) {
        if (name == "syscr:") io.reads = value;
        if (name == "syscw:") io.writes = value;
        if (name == "rchar:") io.bytesRead = value;
    }
    return io;
}

double processCpuSeconds(pid_t pid) {
    return procCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
}

double threadCpuSeconds(pid_t tid) {
    return procCpuSeconds("/proc/self/task/" + std::to_string(tid) + "/stat");
}

struct t_sample {
    Clock::time_point time;
    double ownCpu_s = 0;
    double acquisitionCpu_s = 0;
    double emulatorCpu_s = 0;
    long contextSwitches = 0;
    t_io own;
    t_io acquisition; // its writes are the commands, so one per exchange
    uint64 samples[4] = {};
};

t_sample takeSample(pid_t emulator, pid_t acquisitionThread) {
    t_sample sample;
    sample.time = Clock::now();
    sample.ownCpu_s = rusageCpuSeconds(RUSAGE_SELF, sample.contextSwitches);
    sample.acquisitionCpu_s = threadCpuSeconds(acquisitionThread);
    sample.emulatorCpu_s = processCpuSeconds(emulator);
    sample.own = ioCounts("/proc/self/io");
    sample.acquisition = ioCounts("/proc/self/task/" + std::to_string(acquisitionThread) + "/io");
    sample.samples[0] = stream_current.size();
    for (size_t channel = 0; channel < 3; ++channel)
        sample.samples[channel + 1] = stream_voltage[channel].size();
    return sample;
}

// The emulator at the top rate; its first line of output, the pty's path, says it is up.
pid_t startEmulator(const std::string& executable, const fs::path& link) {
    int output[2];
    if (::pipe(output) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    const std::string linkText = link.string();
    std::vector<std::string> words = {executable, "--link", linkText, "--power-mode",
                                      "HR",       "--osr",  "128"};
    std::vector<char*> arguments;
    for (std::string& word : words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    char byte = 0;
    while (spawned == 0 && ::read(output[0], &byte, 1) == 1 && byte != '\n') {
    }
    ::close(output[0]);
    if (spawned != 0 || byte != '\n') return -1;
    return pid;
}

void stopEmulator(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

double exchangesPerSecond(const t_sample& from, const t_sample& to) {
    const double wall_s = std::chrono::duration<double>(to.time - from.time).count();
    return static_cast<double>(to.acquisition.writes - from.acquisition.writes) / wall_s;
}

// Mean reply size, rounded up: the header, the block and its line feed.
size_t meanReplyBytes(const t_sample& from, const t_sample& to) {
    const unsigned long long exchanges = to.acquisition.writes - from.acquisition.writes;
    if (exchanges == 0) return 0;
    const unsigned long long bytes = to.acquisition.bytesRead - from.acquisition.bytesRead;
    return static_cast<size_t>((bytes + exchanges - 1) / exchanges);
}

void printBareRoundTrips(const t_sample& from, const t_sample& to, double seconds) {
    const double rate = exchangesPerSecond(from, to);
    const size_t replyBytes = meanReplyBytes(from, to);
    const t_bareRoundTrips bare = measureBareRoundTrips(rate, replyBytes, seconds);
    if (bare.cpuShare < 0) {
        std::printf("bare round trips   could not be measured\n");
        return;
    }
    std::printf("bare round trips   %.2f %% of one core over %.0f s: %.0f exchanges/s of %zu "
                "bytes, %.2f context switches each (write, poll, read over a pty, nothing else)\n",
                100.0 * bare.cpuShare, seconds, bare.exchangesPerSecond, replyBytes,
                bare.contextSwitchesPerExchange);
}

void print(const t_sample& from, const t_sample& to) {
    const double wall_s = std::chrono::duration<double>(to.time - from.time).count();
    const auto perSecond = [wall_s](double count) { return count / wall_s; };
    std::printf("measured over      %.1f s\n", wall_s);
    std::printf("program CPU        %.2f %% of one core (user + system, all threads)\n",
                100.0 * (to.ownCpu_s - from.ownCpu_s) / wall_s);
    std::printf("  of which acq.    %.2f %% (the acquisition thread; the rest is mostly the four "
                "spill writers)\n",
                100.0 * (to.acquisitionCpu_s - from.acquisitionCpu_s) / wall_s);
    std::printf("emulator CPU       %.2f %% of one core\n",
                100.0 * (to.emulatorCpu_s - from.emulatorCpu_s) / wall_s);
    std::printf("samples/s/channel ");
    for (size_t channel = 0; channel < 4; ++channel)
        std::printf(" %.0f",
                    perSecond(static_cast<double>(to.samples[channel] - from.samples[channel])));
    std::printf("\n");
    std::printf("read calls/s       %.0f\n",
                perSecond(static_cast<double>(to.own.reads - from.own.reads)));
    std::printf("write calls/s      %.0f\n",
                perSecond(static_cast<double>(to.own.writes - from.own.writes)));
    std::printf("exchanges/s        %.0f\n", exchangesPerSecond(from, to));
    std::printf("context switches/s %.0f\n",
                perSecond(static_cast<double>(to.contextSwitches - from.contextSwitches)));
}

} // namespace

int main(int argc, char** argv) {
    t_arguments arguments;
    if (!parseArguments(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: %s [seconds] [--warm-up seconds] [--emulator PATH]\n",
                     argv[0]);
        return 2;
    }
    char pattern[] = "/tmp/kivo-acqcpu-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path folder = pattern;
    fs::create_directories(folder / "data");
    fs::create_directories(folder / "ports");
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("KIVO_PORT_DIR", (folder / "ports").c_str(), 1);

    int result = 1;
    std::pair<t_sample, t_sample> measured;
    const pid_t emulator =
        startEmulator(arguments.emulator, folder / "ports" / ("COM" + std::to_string(c_comPort)));
    JUX::Serial* port = emulator > 0 ? openDevice(c_comPort, nullptr) : nullptr;
    if (port == nullptr) {
        std::fprintf(stderr, "no emulator on COM%u (%s)\n", c_comPort, arguments.emulator.c_str());
    } else {
        serial = port;
        currentCOMPort = static_cast<uint8>(c_comPort);
        std::atomic<pid_t> acquisitionThread{0};
        std::thread thread([&acquisitionThread] {
            acquisitionThread = ::gettid();
            dataUpdater();
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(arguments.warmUp_s));
        const t_sample from = takeSample(emulator, acquisitionThread);
        std::this_thread::sleep_for(std::chrono::duration<double>(arguments.seconds));
        const t_sample to = takeSample(emulator, acquisitionThread);
        stopUpdaterThread = true;
        thread.join();
        print(from, to);
        measured = {from, to};
        result = to.samples[0] > from.samples[0] ? 0 : 1;
    }
    delete serial.exchange(nullptr);
    endSession();
    stopEmulator(emulator);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    // Alone on the machine, like the acquisition before it.
    if (result == 0)
        printBareRoundTrips(measured.first, measured.second,
                            std::min(arguments.seconds, c_bareRoundTripsMax_s));
    return result;
}
