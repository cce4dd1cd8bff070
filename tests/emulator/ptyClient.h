#pragma once
// A plain POSIX client of the emulator's pty, the way a program would open a serial port, and
// a temporary port folder with an emulator in it.

#include "emulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <termios.h>
#include <vector>

namespace emulatorTest {

using namespace std::chrono_literals;

class PtyClient {
public:
    explicit PtyClient(const std::string& path, speed_t speed = B2000000);
    ~PtyClient();
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    bool setSpeed(speed_t speed);
    void flush();
    bool sendLine(const std::string& text);
    bool sendBytes(const std::vector<uint8>& bytes);
    // Bytes up to the line feed (not included); empty on time-out or hang-up.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Up to `count` bytes; fewer on time-out or hang-up.
    std::vector<uint8> readBytes(size_t count, std::chrono::milliseconds timeout);
    // True once the other end has gone away (read gives EIO or end of file).
    bool waitHangUp(std::chrono::milliseconds timeout);

private:
    int m_fd = -1;
};

// A fresh port folder per test, removed with what is left in it.
class PortFolder {
public:
    PortFolder();
    ~PortFolder();
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// An emulator on COM200 of its own port folder, without pacing, stopped even when a test fails.
class EmulatorFixture : public ::testing::Test {
protected:
    emulator::t_options baseOptions() const;
    void startEmulator(const emulator::t_options& options);
    void TearDown() override;
    std::string link() const { return m_emulator->linkPath(); }

    PortFolder m_folder;
    std::unique_ptr<emulator::Emulator> m_emulator;
};

} // namespace emulatorTest
