#pragma once

// A program started by a test, in a process group of its own, ended with its group when the
// object goes (also when the test fails) and killed when the test process dies.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct t_launch {
    std::vector<std::string> argv;
    // "NAME=value" entries set on top of the test's own environment.
    std::vector<std::string> environment;
    // Working folder; empty keeps the test's.
    std::filesystem::path folder;
    // Standard output and error go to this file; empty keeps the test's.
    std::filesystem::path output;
    // Becomes file descriptor 3 of the program when not negative.
    int extraFd = -1;
};

class ChildProcess {
public:
    explicit ChildProcess(const t_launch& launch);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    // The exit code (128 + signal number after a signal), or nothing when the program is still
    // running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // SIGTERM to the group, SIGKILL when it has not ended after a grace period.
    void stop();
    // Sends `number` to the group; false when it has ended.
    bool signal(int number);
    // Waits until every thread of the program is stopped (after SIGSTOP); false after `timeout`.
    bool waitStopped(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    std::optional<int> m_exitCode;
};

struct t_runResult {
    // Nothing when the program did not end in time (it has been killed then).
    std::optional<int> exitCode;
    std::string output;
};

// Runs a program to its end with its standard output and error captured.
t_runResult runProgram(t_launch launch, std::chrono::milliseconds timeout);

// The full path of `program` found on PATH; empty when it is not there.
std::filesystem::path findOnPath(const std::string& program);
