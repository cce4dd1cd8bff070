#pragma once

// What the runner tells a test program about the device it started: the COM port the emulator
// is reached on, its block format and its software version.

#include <JUX/defines.h>

#include <cstdlib>
#include <string>

namespace wintest {

inline std::string environment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

inline uint32 testPort() {
    return static_cast<uint32>(std::stoul(environment("KIVO_TEST_PORT", "1")));
}

inline int testFormat() {
    return std::stoi(environment("KIVO_TEST_FORMAT", "2"));
}

inline std::string testSoftwareVersion() {
    return environment("KIVO_TEST_SW", "V2.1");
}

} // namespace wintest
