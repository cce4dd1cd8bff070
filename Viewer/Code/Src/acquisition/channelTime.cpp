#include "channelTime.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace acquisition {

// ---------------------------------------------------------------------------------------------
// The session's clock

void SessionClock::start(t_clock::time_point cleared) {
    m_start = cleared;
    m_offset = 0;
    m_observed = false;
}

double SessionClock::seconds(t_clock::time_point time) const {
    return std::chrono::duration<double>(time - m_start).count();
}

// The next sample, one period after the last, was not taken yet when the request arrived: the
// host's clock ran at least this much ahead of the samples' time. A command's latency only
// makes the difference smaller, so the largest one seen is the closest.
void SessionClock::observe(double asked, double lastTime, double rate) {
    m_offset = std::max(m_offset, asked - lastTime - 1 / rate);
    m_observed = true;
}

double SessionClock::sampleTime(double asked) const {
    return asked - m_offset;
}

// ---------------------------------------------------------------------------------------------
// A channel's time

namespace {

// Samples of `rate` taken after `from` up to `to`, one period after the other.
uint64 samplesBetween(double from, double to, double rate) {
    const double samples = std::floor((to - from) * rate);
    return samples > 0 ? static_cast<uint64>(samples) : 0;
}

} // namespace

void ChannelTime::start(double rate) {
    m_count = 0;
    m_segment = {0, rate, 0};
    m_exact = true;
    m_held.clear();
    m_unchecked = false;
    m_lossBefore = false;
    m_changes.clear();
}

double ChannelTime::timeOf(uint64 index) const {
    if (!(m_segment.rate > 0)) return m_segment.time;
    return m_segment.time +
           (static_cast<double>(index) - static_cast<double>(m_segment.first)) / m_segment.rate;
}

void ChannelTime::addBlock(const std::vector<float>& values, double asked, bool emptied,
                           TimeSink& sink) {
    if (placing()) {
        m_held.insert(m_held.end(), values.begin(), values.end());
        if (emptied)
            placeHeld(true, asked, sink);
        else if (m_held.size() >= c_heldMax)
            placeHeld(false, 0, sink);
        return;
    }
    if (!emptied || m_unchecked) {
        m_held.insert(m_held.end(), values.begin(), values.end());
        m_unchecked = true;
        if (emptied)
            appendPlaced(m_held, asked, true, sink);
        else if (m_held.size() >= c_heldMax)
            appendUnchecked(sink);
        return;
    }
    if (values.empty()) {
        // No new sample yet is news too: the next one was not taken when the request arrived.
        if (emptied && m_exact && m_count > 0 && m_segment.rate > 0 && clock != nullptr)
            clock->observe(asked, timeOf(m_count - 1), m_segment.rate);
        return;
    }
    appendPlaced(values, asked, emptied, sink);
}

// Without a block that emptied the device, held samples stay at their counted place.
void ChannelTime::appendUnchecked(TimeSink& sink) {
    if (!m_unchecked) return;
    sink.append(m_held);
    m_count += m_held.size();
    m_held.clear();
    m_unchecked = false;
}

void ChannelTime::addMissing(uint64 count, double asked, bool emptied, TimeSink& sink) {
    m_missing.assign(count, std::numeric_limits<float>::quiet_NaN());
    addBlock(m_missing, asked, emptied, sink);
}

// Samples at their counted place. A block that emptied the device tells the session's clock
// where the samples' time stands, or shows samples missing that nobody counted (a device whose
// buffer overflowed drops its oldest): then the host's clock places it.
void ChannelTime::appendPlaced(const std::vector<float>& values, double asked, bool emptied,
                               TimeSink& sink) {
    const bool held = &values == &m_held;
    m_unchecked = false;
    const double rate = m_segment.rate;
    if (emptied && rate > 0 && clock != nullptr && !values.empty()) {
        const double last = timeOf(m_count + values.size() - 1);
        const double shown = asked - last - 1 / rate;
        if (clock->observed() && shown > clock->offset() + c_hostClockSlack_s + 1 / rate) {
            // A device drops its oldest samples: they are missing before the held blocks.
            m_lossBefore = true;
            m_lossRate = rate;
            m_exact = false;
            if (!held) m_held.assign(values.begin(), values.end());
            placeHeld(true, asked, sink);
            return;
        }
        if (m_exact) clock->observe(asked, last, rate);
    }
    sink.append(values);
    m_count += values.size();
    if (held) m_held.clear();
}

void ChannelTime::lostUnknown(uint64 estimate, TimeSink& sink) {
    appendUnchecked(sink);
    if (placing()) placeHeld(false, 0, sink);
    if (estimate > 0) {
        m_missing.assign(estimate, std::numeric_limits<float>::quiet_NaN());
        sink.append(m_missing);
        m_count += estimate;
    }
    m_lossBefore = true;
    m_lossRate = m_segment.rate;
    m_exact = false;
}

void ChannelTime::changeRate(double rate, double sent, TimeSink& sink) {
    if (!(rate > 0) || clock == nullptr) return;
    // Blocks read before the command was sent hold samples taken before the change.
    appendUnchecked(sink);
    const double before = !m_changes.empty() ? m_changes.back().rate
                          : m_lossBefore     ? m_lossRate
                                             : m_segment.rate;
    if (rate == before) return;
    m_changes.push_back({clock->sampleTime(sent), rate});
}

void ChannelTime::restarted(double rate, TimeSink& sink) {
    lostUnknown(0, sink);
    if (rate > 0) m_lossRate = rate;
}

void ChannelTime::release(TimeSink& sink) {
    appendUnchecked(sink);
    if (placing()) placeHeld(false, 0, sink);
}

// How many of the held samples each piece holds: the one before the first change, then one
// per change. Each piece's share comes from the times of the commands; the one the host's clock
// tells least about, or where a sample costs least time (the fastest), takes what is left.
void ChannelTime::piecesAfterChanges(std::vector<uint64>& pieces, bool anchored, double end) const {
    const size_t count = m_changes.size() + 1;
    pieces.assign(count, 0);
    std::vector<double> rates(count);
    rates[0] = m_lossBefore ? m_lossRate : m_segment.rate;
    for (size_t i = 1; i < count; ++i)
        rates[i] = m_changes[i - 1].rate;

    size_t absorber = count - 1;
    if (m_lossBefore) {
        absorber = 0; // its start is what the loss left unknown
    } else if (anchored) {
        absorber =
            static_cast<size_t>(std::max_element(rates.begin(), rates.end()) - rates.begin());
    }
    if (!m_lossBefore && count > 1 && rates[0] > 0) {
        const double last = std::floor((m_changes[0].at - m_segment.time) * rates[0]);
        const double upTo = static_cast<double>(m_segment.first) + last + 1;
        pieces[0] = upTo > static_cast<double>(m_count)
                        ? static_cast<uint64>(upTo - static_cast<double>(m_count))
                        : 0;
    }
    for (size_t i = 1; i + 1 < count; ++i)
        pieces[i] = samplesBetween(m_changes[i - 1].at, m_changes[i].at, rates[i]);
    if (count > 1 && anchored)
        pieces[count - 1] = samplesBetween(m_changes.back().at, end, rates.back());
    if (count > 1 && m_lossBefore && !anchored) pieces[count - 1] = 0;
    pieces[absorber] = 0;

    // The absorber takes the rest; a shortfall comes off the fastest pieces first.
    const uint64 held = m_held.size();
    uint64 sum = std::accumulate(pieces.begin(), pieces.end(), uint64(0));
    if (sum <= held) {
        pieces[absorber] = held - sum;
        return;
    }
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(),
              [&rates](size_t a, size_t b) { return rates[a] > rates[b]; });
    for (const size_t i : order) {
        const uint64 cut = std::min(pieces[i], sum - held);
        pieces[i] -= cut;
        sum -= cut;
    }
}

void ChannelTime::startSegment(double rate, double time, TimeSink& sink) {
    // Never before the sample ahead of it.
    if (m_count > 0) time = std::max(time, timeOf(m_count - 1) + 1 / rate);
    sink.segment(rate, time);
    m_segment = {m_count, rate, time};
}

void ChannelTime::appendPiece(size_t first, size_t count, TimeSink& sink) {
    if (count == 0) return;
    m_part.assign(m_held.begin() + static_cast<std::ptrdiff_t>(first),
                  m_held.begin() + static_cast<std::ptrdiff_t>(first + count));
    sink.append(m_part);
    m_count += count;
}

// The held samples go to their places: `anchored` when the block asked for at host second
// `asked` emptied the device, so its last sample was taken just before the request arrived.
void ChannelTime::placeHeld(bool anchored, double asked, TimeSink& sink) {
    const double end = anchored && clock != nullptr ? clock->sampleTime(asked) : 0;
    piecesAfterChanges(m_pieces, anchored, end);
    size_t first = 0;
    for (size_t i = 0; i < m_pieces.size(); ++i) {
        const uint64 samples = m_pieces[i];
        const bool lastPiece = i + 1 == m_pieces.size();
        if (i == 0 && m_lossBefore) {
            const double rate = m_lossRate > 0 ? m_lossRate : m_segment.rate;
            // Its last sample was taken just before the first change or the request reached the
            // device, within a period; without either, the samples go on from those before.
            const bool bounded = !m_changes.empty() || anchored;
            const double bound = !m_changes.empty() ? m_changes[0].at : end;
            const double lastTime = bound - 0.5 / rate;
            const double time = bounded ? lastTime - static_cast<double>(samples) / rate + 1 / rate
                                        : timeOf(m_count);
            if (samples > 0 || lastPiece) startSegment(rate, time, sink);
        } else if (i > 0 && (samples > 0 || lastPiece)) {
            const double rate = m_changes[i - 1].rate;
            startSegment(rate, m_changes[i - 1].at + 1 / rate, sink);
        }
        appendPiece(first, samples, sink);
        first += samples;
    }
    m_held.clear();
    m_changes.clear();
    m_lossBefore = false;
    m_exact = false;
}

} // namespace acquisition
