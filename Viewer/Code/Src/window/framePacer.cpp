#include "framePacer.h"

#include <thread>

namespace {

constexpr int c_unknownRefreshRate = 60;

} // namespace

FramePacer::FramePacer()
    : FramePacer(t_clock::now, [](t_clock::duration wait) { std::this_thread::sleep_for(wait); }) {}

FramePacer::FramePacer(t_now now, t_sleep sleep)
    : m_now(std::move(now)), m_sleep(std::move(sleep)), m_frameStart(m_now()) {}

FramePacer::t_clock::duration FramePacer::restOfPeriod(t_clock::duration frameTime,
                                                       int refreshRate) {
    const auto period = std::chrono::duration_cast<t_clock::duration>(std::chrono::duration<double>(
        1.0 / (refreshRate > 0 ? refreshRate : c_unknownRefreshRate)));
    const t_clock::duration rest = period - frameTime;
    // A display-paced swap comes back a period after the last give or take its jitter; a short
    // sleep then could miss the next refresh.
    return rest > period / 10 ? rest : t_clock::duration::zero();
}

void FramePacer::afterSwap(int refreshRate) {
    const t_clock::duration wait = restOfPeriod(m_now() - m_frameStart, refreshRate);
    if (wait > t_clock::duration::zero()) m_sleep(wait);
    m_frameStart = m_now();
}
