#pragma once
// The emulator's end of the serial line: a pseudo-terminal pair and the COM<n> link to it.

#include <JUX/defines.h>

#include <string>

namespace emulator {

class Pty {
public:
    Pty() = default;
    ~Pty() { close(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Opens a new pair; the master is non-blocking, the slave raw at once. False with a
    // message in `error` on failure.
    bool open(std::string& error);
    // Closes both ends; the program's descriptor of the slave then sees a hang-up.
    void close();

    // Bytes the program has not read yet (they would be lost with the pty).
    size_t unread() const;

    bool isOpen() const { return m_master >= 0; }
    int master() const { return m_master; }
    const std::string& slavePath() const { return m_slavePath; }

private:
    int m_master = -1;
    // Kept open for the pty's whole life: without it the master would see a hang-up whenever
    // the program closes its port (during the baud fallback, a reconnect).
    int m_slave = -1;
    std::string m_slavePath;
};

// Points `linkPath` at `target`, replacing an earlier link atomically. Refuses to replace
// anything that is not a symbolic link.
bool pointLink(const std::string& linkPath, const std::string& target, std::string& error);
// Removes `linkPath` when it is a link to `target` (another emulator may own it by now).
void removeLink(const std::string& linkPath, const std::string& target);

// Speed the program has set on its end of the pty, read through the master (the master shares
// the slave's termios); 0 when it cannot be read.
uint32 portSpeed(int master);

} // namespace emulator
