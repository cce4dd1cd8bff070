#pragma once

#include <JUX/defines.h>

#include <csignal>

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
