/*
 * Reads a CSV file line by line and compares each channel's time and value cells with what the
 * emulator must have sent. The header is passed first; then each row is split into cells, and
 * every channel feeds its own matcher, created at its first sample. Results gather in one
 * t_csvSamples, complete only after the matchers are finished at the end of the file. Losses are
 * merely recorded there, and a second step compares them with the blocks the emulator refused.
 */
#include "csvCheck.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>

namespace soak {

namespace {

// A time cell and a value cell for each channel, in channel order.
constexpr size_t c_cells = 2 * c_channels;
// Includes the column line, which is the last of the thirteen.
constexpr size_t c_headerLines = 13;
constexpr double c_timeTolerance_s = 1e-6;

// Splits at every comma; false unless there are exactly c_cells cells.
bool splitCells(std::string_view line, std::array<std::string_view, c_cells>& cells) {
    size_t cell = 0;
    size_t begin = 0;
    // Runs one step past the end, so that the last cell is closed like the others. A trailing
    // comma therefore yields an empty last cell.
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != ',') continue;
        if (cell == c_cells) return false;
        cells[cell++] = line.substr(begin, i - begin);
        begin = i + 1;
    }
    return cell == c_cells;
}

// The value a cell shows, NaN for an empty one: two cells show the same value when their texts
// are the same.
double cellValue(std::string_view cell) {
    if (cell.empty()) return std::numeric_limits<double>::quiet_NaN();
    double value = 0;
    std::from_chars(cell.data(), cell.data() + cell.size(), value);
    return value;
}

// Formats the sample as the file does and parses it back, so equal texts give equal doubles. The
// float 0.1 becomes "0.1" and then 0.1, while widening it directly would give about 0.1000000015.
double expectedCellValue(float value) {
    if (std::isnan(value)) return std::numeric_limits<double>::quiet_NaN();
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, "%.7g", static_cast<double>(value));
    return cellValue({buffer, static_cast<size_t>(length)});
}

class Checker {
public:
    Checker(const emulator::t_signal& signal, double rate, e_pairing pairing, t_csvSamples& result)
        : m_signal(signal), m_rate(rate), m_pairing(pairing), m_result(result) {}

    void row(const std::string& line) {
        std::array<std::string_view, c_cells> cells;
        if (!splitCells(line, cells)) {
            mismatch("not eight cells in row " + row() + line);
        } else {
            for (int channel = 0; channel < c_channels; ++channel)
                pair(line, channel, cells[2 * channel], cells[2 * channel + 1]);
        }
        // Counted after the cells are checked, so messages number the rows from 0. A malformed row
        // counts too.
        ++m_result.rows;
    }

    void finish() {
        for (int channel = 0; channel < c_channels; ++channel) {
            // The largest number stands for "none", also for a channel that never had a sample and
            // so has no matcher.
            m_result.firstInexact[channel] = std::numeric_limits<uint64_t>::max();
            if (!m_matchers[channel]) continue;
            const testutil::t_matchCounts counts = m_matchers[channel]->finish();
            m_result.firstInexact[channel] = counts.firstBeyondTolerance;
            m_result.worstTimeError[channel] = counts.worstTimeError;
            if (counts.wrong > 0)
                mismatch("channel " + std::to_string(channel) + ": " +
                         std::to_string(counts.wrong) +
                         " samples that are not the emulator's, the first the " +
                         std::to_string(counts.firstWrong) + "th");
            m_result.mismatches += counts.wrong;
        }
    }

private:
    // A recording begins with any sample: the first is sought.
    void start(int channel) {
        // A reference to the caller's signal, which the matcher's functions keep using; it has to
        // outlive the Checker.
        const emulator::t_signal& signal = m_signal;
        const double rate = m_rate;
        // Sample k belongs at k / rate seconds. The number of samples sent is not known here, so
        // the limit is the largest number.
        m_matchers[channel] = std::make_unique<testutil::SampleMatcher>(
            [&signal, channel](uint64_t k) {
                return expectedCellValue(emulator::expectedSample(signal, channel, k));
            },
            [rate](uint64_t k) { return static_cast<double>(k) / rate; },
            std::numeric_limits<uint64_t>::max(), 0, m_pairing == e_pairing::RECORDING);
        m_matchers[channel]->tolerance = c_timeTolerance_s;
        testutil::noteLosses(*m_matchers[channel], m_result.losses[channel]);
    }

    void pair(const std::string& line, int channel, std::string_view time, std::string_view value) {
        if (time.empty()) {
            if (!value.empty()) mismatch("a value without its time in row " + row() + line);
            // Only acted on for exports, where nothing may follow a channel's first empty pair. In
            // a recording empty pairs are padding, and samples may come after them.
            m_ended[channel] = true;
            return;
        }
        double seconds = 0;
        if (std::from_chars(time.data(), time.data() + time.size(), seconds).ec != std::errc()) {
            mismatch("a time that is no number in row " + row() + line);
            return;
        }
        if (m_pairing == e_pairing::ROW && m_ended[channel]) {
            mismatch("a sample after the channel's last in row " + row() + line);
            return;
        }
        if (!m_matchers[channel]) start(channel);
        ++m_result.count[channel];
        m_matchers[channel]->push(cellValue(value), seconds);
    }

    std::string row() const { return std::to_string(m_result.rows) + ": "; }

    void mismatch(const std::string& what) {
        // Keeps the first message only, since later mismatches often follow from it.
        if (m_result.mismatches++ == 0) m_result.firstMismatch = what;
    }

    const emulator::t_signal& m_signal;
    const double m_rate;
    const e_pairing m_pairing;
    t_csvSamples& m_result;
    std::array<std::unique_ptr<testutil::SampleMatcher>, c_channels> m_matchers;
    std::array<bool, c_channels> m_ended{};
};

} // namespace

t_csvSamples checkCsv(const std::filesystem::path& file, const emulator::t_signal& signal,
                      double rate, e_pairing pairing) {
    t_csvSamples result;
    std::ifstream in(file, std::ios::binary);
    result.opened = in.is_open();
    std::string line;
    // A file that could not be opened gives no lines, so `line` stays empty and the check below
    // ends the run with a mismatch.
    for (size_t n = 0; n < c_headerLines && std::getline(in, line); ++n) {
        if (line.rfind("Content,", 0) == 0) result.content = line.substr(8);
    }
    if (line.rfind("Time Current [s],", 0) != 0) {
        result.mismatches = 1;
        result.firstMismatch = "no column line after the header: " + line;
        return result;
    }
    Checker checker(signal, rate, pairing, result);
    while (std::getline(in, line))
        checker.row(line);
    checker.finish();
    return result;
}

void expectLossesOnlyOfRefusedBlocks(const t_csvSamples& csv, const emulator::t_signal& signal,
                                     const t_sent& sent, const std::string& name) {
    for (int channel = 0; channel < c_channels; ++channel) {
        const testutil::RefusedSamples refused(sent.refused, channel);
        const testutil::t_losses losses = testutil::whereLost(
            csv.losses[channel], refused,
            [&signal, channel](uint64_t k) {
                // Samples the emulator itself sent as NaN are empty in the file by right, so
                // whereLost has to know them.
                return std::isnan(emulator::expectedSample(signal, channel, k));
            },
            sent.samples[channel]);
        const std::string where = name + ", channel " + std::to_string(channel);
        EXPECT_EQ(losses.missingElsewhere, 0u) << where;
        EXPECT_EQ(losses.missingRefused, 0u) << where << ": refused blocks not kept in place";
        EXPECT_EQ(losses.emptyElsewhere, 0u) << where;
        // Without a cut block this stays the largest number, and then the check below allows no
        // inexact time at all. With one starting at sample 4000, a first inexact time at 4100
        // passes and one at 3999 fails.
        uint64_t firstCut = std::numeric_limits<uint64_t>::max();
        for (const emulator::t_block& block : sent.refused)
            if (block.channel == channel && block.cut)
                firstCut = std::min(firstCut, block.firstSample);
        EXPECT_GE(csv.firstInexact[channel], firstCut) << where << ": a time off before any loss";
        EXPECT_LE(csv.worstTimeError[channel], c_hostLatency_s) << where;
    }
}

} // namespace soak
