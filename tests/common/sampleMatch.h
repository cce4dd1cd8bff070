#pragma once

// Pairs the samples a program stored (a stream, a spill file, a CSV column) with the samples the
// emulator sent, by their values. A device sends each sample once; what the line loses the
// program may keep as an empty cell (NaN) at its place, or lose without a trace when it cannot
// tell how many there were. So the stored samples are the sent ones in order, each one either
// its value, an empty cell, or missing; anything else is wrong. The samples are taken one by one
// (files of any length) and paired with a look-ahead, so that a value that happens to recur
// is not taken for the sample after a loss.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <limits>

namespace testutil {

struct t_matchCounts {
    uint64_t stored = 0;     // samples taken
    uint64_t missing = 0;    // sent samples not stored, not even as an empty cell
    uint64_t emptyCells = 0; // empty cells where the emulator sent a value
    // Empty cells beyond the sent samples they stand for: a block cut short may have held a
    // gap in its lost part that took fewer samples than the entries it was counted by.
    uint64_t extraEmptyCells = 0;
    uint64_t wrong = 0; // stored samples that are no sent sample at their place
    uint64_t firstWrong = std::numeric_limits<uint64_t>::max(); // its position among the stored
    // Largest difference between a stored sample's time and its sample's (both as the caller
    // gives them), over the samples paired whose times are known; the first sent sample whose
    // difference is above SampleMatcher::tolerance.
    double worstTimeError = 0;
    uint64_t firstBeyondTolerance = std::numeric_limits<uint64_t>::max();
};

class SampleMatcher {
public:
    // `key(k)`: the value of sent sample k as the stored samples give it (NaN for a missing or
    // invalid sample); `time(k)`: when it was taken, NaN when not known. Samples `first` to
    // `sent` - 1 are expected; with `searchStart`, the stored samples begin at any of them.
    SampleMatcher(std::function<double(uint64_t)> key, std::function<double(uint64_t)> time,
                  uint64_t sent, uint64_t first = 0, bool searchStart = false)
        : m_key(std::move(key)), m_time(std::move(time)), m_sent(sent), m_next(first),
          m_searching(searchStart) {}

    // Called for each run of sent samples found missing: its first index and length; and for
    // each empty cell paired with a value: its index.
    std::function<void(uint64_t first, uint64_t count)> onMissing;
    std::function<void(uint64_t index)> onEmptyCell;
    double tolerance = 0; // seconds, see t_matchCounts::firstBeyondTolerance
    // Empty cells just stored that may stand for no sent sample (t_matchCounts::extraEmptyCells);
    // 0 where every empty cell must stand for one.
    uint64_t extraCellsMax = 0;

    void push(double value, double time = std::numeric_limits<double>::quiet_NaN()) {
        m_pending.push_back({value, time});
        while (m_pending.size() > c_lookAhead)
            step();
    }

    // The counts, once every stored sample has been pushed. Sent samples after the last one
    // stored count as missing only when `storedAll` says every sample sent should be there (a
    // snapshot may end before the program asked for them).
    t_matchCounts finish(bool storedAll = false) {
        while (!m_pending.empty())
            step();
        if (storedAll && m_next < m_sent) {
            m_counts.missing += m_sent - m_next;
            if (onMissing) onMissing(m_next, m_sent - m_next);
            m_next = m_sent;
        }
        return m_counts;
    }

    // The index of the next sent sample expected.
    uint64_t next() const { return m_next; }

private:
    struct t_stored {
        double value;
        double time;
    };

    static constexpr size_t c_lookAhead = 8192;
    // Values paired in a row that settle where the stored samples stand among the sent ones; a
    // value that differs after the first few is the next loss, not a wrong place.
    static constexpr size_t c_evidence = 24;
    static constexpr size_t c_evidenceBeforeLoss = 3;
    static constexpr uint64_t c_nextLossMax = 4096;
    static constexpr uint64_t c_skipMax = 1 << 16;
    static constexpr uint64_t c_searchMax = 1 << 22; // where the stored samples may begin

    static bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

    // Whether the pending samples from `from` on read as sent samples from `index` on, with
    // empty cells; after a value or two another loss may follow, the rest fitting after it.
    bool fits(size_t from, uint64_t index, bool lossAllowed) const {
        size_t evidence = 0;
        for (size_t n = 0; from + n < m_pending.size() && index + n < m_sent; ++n) {
            const double stored = m_pending[from + n].value;
            if (same(stored, m_key(index + n))) {
                if (!std::isnan(stored) && ++evidence >= c_evidence) return true;
                continue;
            }
            if (std::isnan(stored)) continue;
            if (evidence >= c_evidenceBeforeLoss) return true;
            if (evidence == 0 || !lossAllowed) return false;
            for (uint64_t skip = 1; skip <= c_nextLossMax; ++skip)
                if (fits(from + n, index + n + skip, false)) return true;
            return false;
        }
        return true;
    }

    void pair(const t_stored& stored) {
        const bool keyMissing = std::isnan(m_key(m_next));
        if (std::isnan(stored.value) && keyMissing) {
            // Which of a run of missing samples it stands for is not known: no time to check.
            ++m_next;
            return;
        }
        if (std::isnan(stored.value)) {
            ++m_counts.emptyCells;
            if (onEmptyCell) onEmptyCell(m_next);
        }
        const double taken = m_time(m_next);
        if (!std::isnan(taken) && !std::isnan(stored.time)) {
            const double error = std::fabs(stored.time - taken);
            m_counts.worstTimeError = std::max(m_counts.worstTimeError, error);
            if (error > tolerance)
                m_counts.firstBeyondTolerance = std::min(m_counts.firstBeyondTolerance, m_next);
        }
        ++m_next;
    }

    void step() {
        const t_stored stored = m_pending.front();
        const uint64_t position = m_counts.stored++;
        if (m_next < m_sent && same(stored.value, m_key(m_next)) && !m_searching) {
            pair(stored);
        } else if (const uint64_t back = m_searching ? 0 : extraCellsBefore(); back > 0) {
            m_counts.extraEmptyCells += back;
            m_next -= back;
            pair(stored);
        } else if (const uint64_t skip = skipToFit(); skip != c_noFit) {
            if (skip > 0 && !m_searching) {
                m_counts.missing += skip;
                if (onMissing) onMissing(m_next, skip);
            }
            m_next += skip;
            m_searching = false;
            pair(stored);
        } else {
            ++m_counts.wrong;
            m_counts.firstWrong = std::min(m_counts.firstWrong, position);
        }
        if (!std::isnan(stored.value)) m_emptyRun = 0;
        if (std::isnan(stored.value)) ++m_emptyRun;
        m_pending.pop_front();
    }

    // How many of the empty cells just stored stood for no sent sample, so that the stored
    // samples go on fitting from there; 0 when that does not explain them.
    uint64_t extraCellsBefore() const {
        // Only with enough stored samples ahead to tell, and not past the samples sent.
        if (m_next >= m_sent || m_pending.size() < c_evidence) return 0;
        const uint64_t most = std::min<uint64_t>({m_emptyRun, extraCellsMax, m_next});
        for (uint64_t back = 1; back <= most; ++back)
            if (fits(0, m_next - back, false)) return back;
        return 0;
    }
    static constexpr uint64_t c_noFit = ~uint64_t(0);

    // The fewest samples lost before the stored ones go on; an explanation without a second
    // loss right after the first value first, since a value may recur a few samples later.
    uint64_t skipToFit() const {
        const uint64_t limit = m_searching ? c_searchMax : c_skipMax;
        for (const bool secondLoss : {false, true}) {
            for (uint64_t skip = 0; skip <= limit && m_next + skip < m_sent; ++skip)
                if (fits(0, m_next + skip, secondLoss)) return skip;
        }
        return c_noFit;
    }

    std::function<double(uint64_t)> m_key;
    std::function<double(uint64_t)> m_time;
    uint64_t m_sent;
    uint64_t m_next;
    bool m_searching;
    uint64_t m_emptyRun = 0; // empty cells stored right before the pending ones
    std::deque<t_stored> m_pending;
    t_matchCounts m_counts;
};

} // namespace testutil
