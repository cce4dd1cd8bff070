/*
 * Starts a program with fork and execve in a process group of its own and sees to it that the
 * group ends. The constructor prepares all strings before the fork, becomeProgram finishes the
 * setup in the child, and wait reaps the program and stores its exit code. Once that code is
 * stored no more signals are sent, because the process id may then belong to another process.
 * runProgram builds on this to collect the output through a temporary file.
 */
#include "childProcess.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

constexpr auto c_pollInterval = std::chrono::milliseconds(10);
constexpr auto c_termGrace = std::chrono::seconds(5);

// An inherited entry is dropped when an override begins with the same name and its '='. Comparing
// the '=' as well keeps PATH in place when only PATHX is overridden.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool overridden = false;
        for (const std::string& o : overrides)
            overridden |= o.compare(0, name.size() + 1, name + "=") == 0;
        if (!overridden) merged.push_back(text);
    }
    merged.insert(merged.end(), overrides.begin(), overrides.end());
    return merged;
}

// The pointers lead into the caller's strings, which must stay alive and unchanged until execve.
// The closing null marks the end of the array for it.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell's convention: a program ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void becomeProgram(pid_t parent, const char* folder, int outputFd, int extraFd,
                                char** argv, char** envp) {
    setpgid(0, 0);
    // The request covers only a parent that ends from now on. One that ended earlier shows as a
    // changed parent id in the next check, so the order of the two matters. Linux ties the signal
    // to the thread that forked, so that thread must outlive the child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (folder != nullptr && chdir(folder) != 0) _exit(127);
    // The copies made by dup2 do not inherit close-on-exec, so 1 and 2 stay open in the program
    // while outputFd itself closes at the exec.
    if (outputFd >= 0 && (dup2(outputFd, 1) < 0 || dup2(outputFd, 2) < 0)) _exit(127);
    // dup2 onto itself would keep the close-on-exec flag.
    if (extraFd == 3 && fcntl(3, F_SETFD, 0) < 0) _exit(127);
    // Comes after the output is in place, because outputFd may itself be 3 and would be
    // overwritten here.
    if (extraFd >= 0 && extraFd != 3 && dup2(extraFd, 3) < 0) _exit(127);
    execve(argv[0], argv, envp);
    // Reached only when execve failed. _exit skips the exit handlers and stream buffers copied
    // from the test process, which would otherwise run or be written twice.
    _exit(127);
}

} // namespace

ChildProcess::ChildProcess(const t_launch& launch) {
    std::vector<std::string> arguments = launch.argv;
    std::vector<std::string> environment = mergedEnvironment(launch.environment);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    const std::string folder = launch.folder.string();
    int outputFd = -1;
    if (!launch.output.empty()) {
        outputFd = open(launch.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // m_pid is still -1 here, so started() reports false and the other methods do nothing.
        if (outputFd < 0) return;
    }
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0)
        becomeProgram(parent, folder.empty() ? nullptr : folder.c_str(), outputFd, launch.extraFd,
                      argv.data(), envp.data());
    // Also here, so that a kill of the group right after the fork reaches the child.
    if (m_pid > 0) setpgid(m_pid, m_pid);
    if (outputFd >= 0) close(outputFd);
}

ChildProcess::~ChildProcess() {
    stop();
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (m_exitCode || m_pid <= 0) return m_exitCode;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Starts zeroed because waitid also returns 0 when nothing has ended yet, and si_pid then
        // stays 0. WNOWAIT leaves an ended program unreaped, which keeps its id reserved for the
        // kill below.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == m_pid) {
            // Whatever the program left in its group goes with it; the group id cannot be
            // taken by another process before the program is reaped.
            kill(-m_pid, SIGKILL);
            int status = 0;
            m_exitCode = waitpid(m_pid, &status, 0) == m_pid ? exitCodeOf(status) : -1;
            return m_exitCode;
        }
        // Tested after the look at the program, so a timeout of zero still polls once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(c_pollInterval);
    }
}

// Can block for up to two grace periods, ten seconds in all. A program held by SIGSTOP does not
// act on SIGTERM, so it goes only with the SIGKILL.
void ChildProcess::stop() {
    if (m_pid <= 0 || m_exitCode) return;
    kill(-m_pid, SIGTERM);
    if (wait(std::chrono::duration_cast<std::chrono::milliseconds>(c_termGrace))) return;
    kill(-m_pid, SIGKILL);
    wait(std::chrono::duration_cast<std::chrono::milliseconds>(c_termGrace));
}

bool ChildProcess::signal(int number) {
    return m_pid > 0 && !m_exitCode && kill(-m_pid, number) == 0;
}

namespace {

// The state letter of each thread in /proc/<pid>/task/<tid>/stat: 'T' once it is stopped.
bool allThreadsStopped(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue; // the thread has just ended
        // The program name stands in brackets and may itself contain blanks and brackets, so only
        // the last ')' is reliable. In "12 (a) b) T 1" the state is two characters behind it.
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) return false;
        if (line[close + 2] != 'T' && line[close + 2] != 't') return false;
        any = true;
    }
    // Without `any`, a task folder that yielded no thread would count as stopped.
    return any && !error;
}

} // namespace

bool ChildProcess::waitStopped(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_pid > 0 && !m_exitCode) {
        if (allThreadsStopped(m_pid)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

t_runResult runProgram(t_launch launch, std::chrono::milliseconds timeout) {
    char pattern[] = "/tmp/kivo-output-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) return {};
    close(fd);
    launch.output = pattern;
    t_runResult result;
    {
        // The inner block ends the child before the file is read, so a program that ran out of
        // time is stopped first and its output up to then is kept.
        ChildProcess child(launch);
        result.exitCode = child.wait(timeout);
    }
    std::ifstream file(pattern);
    result.output.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    unlink(pattern);
    return result;
}

std::filesystem::path findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / program;
        // An empty PATH entry is skipped, not taken as the current folder. The first match wins,
        // as PATH order demands.
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}
