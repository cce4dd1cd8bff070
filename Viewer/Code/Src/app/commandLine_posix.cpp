/*
 * Sends the command-line mode's text to standard output through POSIX calls; cliOpenConsole has to
 * run first, because cliPrint drops its text while cliOutput is -1.
 */
#include "commandLine.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

int cliOutput = -1;

void cliOpenConsole() {
    // A closed pipe on standard output must cost the lines, not the exit code.
    std::signal(SIGPIPE, SIG_IGN);
    if (fcntl(STDOUT_FILENO, F_GETFD) != -1) cliOutput = STDOUT_FILENO;
}

void cliPrint(const std::string& text) {
    if (cliOutput < 0) return;
    const std::string line = cliTerminalText(text) + "\r\n";
    std::size_t written = 0;
    while (written < line.size()) {
        // A write may take only part of the line, so the loop resumes at the first unwritten byte;
        // an interrupting signal is retried, another failure drops the rest.
        const ssize_t result = write(cliOutput, line.data() + written, line.size() - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) return;
        written += static_cast<std::size_t>(result);
    }
}

std::string cliNarrow(const std::string& text) {
    return text;
}

std::vector<std::string> cliArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}
