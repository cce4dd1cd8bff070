#pragma once

// A temporary port folder with the device emulator linked into it as COM<comPort>, and the link
// globals reset around every test.

#include "common/tempFolder.h"
#include "deviceLink.h"

#include <emulator.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace linktest {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline void resetLinkGlobals() {
    delete serial.exchange(nullptr);
    stopUpdaterThread.store(false);
    deviceAdcError.store(false);
    binaryFormat.store(1);
    currentCOMPort = 255;
}

class DeviceTest : public testing::Test {
protected:
    static constexpr uint32 comPort = 7;

    void SetUp() override {
        ASSERT_FALSE(m_folder.path().empty());
        // Ports resolve through this folder on every open.
        setenv("KIVO_PORT_DIR", m_folder.path().c_str(), 1);
        resetLinkGlobals();
    }

    void TearDown() override {
        resetLinkGlobals();
        if (m_emulator) m_emulator->stop();
        m_emulator.reset();
    }

    // Unpaced, and samples only where a test adds them, so every block is known in advance.
    emulator::t_options options() const {
        emulator::t_options o;
        o.portFolder = m_folder.path().string();
        o.comPort = comPort;
        o.pacing = false;
        o.autoGenerate = false;
        return o;
    }

    emulator::Emulator& startEmulator(const emulator::t_options& o) {
        m_emulator = std::make_unique<emulator::Emulator>(o);
        EXPECT_TRUE(m_emulator->start()) << m_emulator->lastError();
        return *m_emulator;
    }

    // Opens the device and makes it the connected one, as Connect does.
    // Null when no device answered.
    JUX::Serial* connect() {
        JUX::Serial* port = openDevice(comPort, nullptr);
        serial.store(port);
        currentCOMPort = comPort;
        return port;
    }

    emulator::Emulator& device() { return *m_emulator; }
    const std::filesystem::path& folder() const { return m_folder.path(); }

private:
    TempFolder m_folder;
    std::unique_ptr<emulator::Emulator> m_emulator;
};

} // namespace linktest
