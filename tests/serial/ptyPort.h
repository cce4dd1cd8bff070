#pragma once

// Test resources for the serial port class: a pseudo-terminal pair, a temporary port folder,
// and scoped environment variables.

#include <JUX/defines.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace serialTest {

// A pseudo-terminal pair. The slave is made raw at once and one descriptor of it stays open,
// so the pair lives while the class under test opens and closes the slave.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool is_open() const { return m_master >= 0 && m_slave >= 0; }
    int master() const { return m_master; }
    int slave() const { return m_slave; }
    const std::string& slavePath() const { return m_slavePath; }

    // The device side writes and reads as the peer of the port.
    bool write(const std::vector<uint8>& data);
    std::vector<uint8> read(std::size_t numberOfBytes, std::chrono::milliseconds timeout);
    // Waits until the slave's input queue holds at least numberOfBytes.
    bool wait_forUnread(int numberOfBytes, std::chrono::milliseconds timeout);
    // Waits until the port has taken everything from the slave's input queue.
    bool wait_forDrained(std::chrono::milliseconds timeout);
    // The device goes away: the slave side is hung up.
    void hang_up();

private:
    // Waits until `done` holds for the number of bytes in the slave's input queue.
    bool wait_forQueue(const std::function<bool(int)>& done, std::chrono::milliseconds timeout);

    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Sets or unsets an environment variable and puts the old value back.
class ScopedEnv {
public:
    explicit ScopedEnv(std::string name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& value);
    void unset();

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Creates (or replaces) the link folder/COM<number> to target.
bool link_port(const std::filesystem::path& folder, uint32 number,
               const std::filesystem::path& target);

std::size_t count_openDescriptors();

} // namespace serialTest
