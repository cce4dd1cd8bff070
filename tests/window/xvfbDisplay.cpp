#include "xvfbDisplay.h"
#include "common/eventually.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr auto c_startTimeout = testutil::c_hang;

// The server writes its display number and a line feed once it accepts clients; nothing when
// it fails or the time runs out.
std::string readDisplayNumber(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + c_startTimeout;
    std::string text;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) return {};
        char buffer[32];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) return {};
        text.append(buffer, static_cast<size_t>(got));
    }
    return text.substr(0, text.find('\n'));
}

} // namespace

bool XvfbDisplay::available() {
    return !findOnPath("Xvfb").empty();
}

XvfbDisplay::XvfbDisplay(int width, int height) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    t_launch launch;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // By default the server resets when its last client leaves, and turns away a client that
    // connects meanwhile.
    launch.argv = {findOnPath("Xvfb").string(),
                   "-displayfd",
                   "3",
                   "-screen",
                   "0",
                   screen,
                   "-nolisten",
                   "tcp",
                   "-noreset"};
    launch.extraFd = pipeFds[1];
    m_server = std::make_unique<ChildProcess>(launch);
    close(pipeFds[1]);
    const std::string number = m_server->started() ? readDisplayNumber(pipeFds[0]) : "";
    close(pipeFds[0]);
    if (!number.empty()) m_name = ":" + number;
}
