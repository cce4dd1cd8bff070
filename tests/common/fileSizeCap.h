#pragma once

#include "common/eventually.h"

#include <JUX/defines.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <system_error>
#include <thread>

#include <sys/resource.h>

// Caps the size of files this process may write (a disk that is full for a while: a write
// beyond the cap fails with EFBIG, also for root), and puts the limit and the signal it
// raises back even when the test fails.
class FileSizeCap {
public:
    FileSizeCap() {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeCap() {
        lift();
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

    bool cap(uint64 bytes) {
        rlimit limit = m_saved;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    void lift() { ::setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

// Waits, boundedly (testutil::c_hang), until the size of `file` (0 while it is missing) meets
// `wanted`.
template <typename Wanted>
bool waitUntilFileSize(const std::filesystem::path& file, Wanted wanted) {
    const auto deadline = std::chrono::steady_clock::now() + testutil::c_hang;
    std::error_code error;
    for (;;) {
        const auto size = std::filesystem::file_size(file, error);
        if (wanted(error ? uint64(0) : static_cast<uint64>(size))) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
