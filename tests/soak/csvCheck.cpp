#include "csvCheck.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string_view>

namespace soak {

namespace {

constexpr size_t c_cells = 2 * c_channels;
constexpr size_t c_headerLines = 13;
constexpr double c_timeTolerance_s = 1e-6;

// Splits at every comma; false unless there are exactly c_cells cells.
bool splitCells(std::string_view line, std::array<std::string_view, c_cells>& cells) {
    size_t cell = 0;
    size_t begin = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != ',') continue;
        if (cell == c_cells) return false;
        cells[cell++] = line.substr(begin, i - begin);
        begin = i + 1;
    }
    return cell == c_cells;
}

std::string_view expectedValueCell(float value, char (&buffer)[64]) {
    if (std::isnan(value)) return {};
    const int length = std::snprintf(buffer, sizeof buffer, "%.7g", static_cast<double>(value));
    return {buffer, static_cast<size_t>(length)};
}

class Checker {
public:
    Checker(const emulator::t_signal& signal, double rate, e_pairing pairing, t_csvSamples& result)
        : m_signal(signal), m_rate(rate), m_pairing(pairing), m_result(result) {}

    void row(const std::string& line) {
        std::array<std::string_view, c_cells> cells;
        if (!splitCells(line, cells)) {
            mismatch(line, "not eight cells");
        } else {
            for (int channel = 0; channel < c_channels; ++channel)
                pair(line, channel, cells[2 * channel], cells[2 * channel + 1]);
        }
        ++m_result.rows;
    }

private:
    void pair(const std::string& line, int channel, std::string_view time, std::string_view value) {
        uint64_t& count = m_result.count[channel];
        if (time.empty()) {
            if (!value.empty()) mismatch(line, "a value without its time");
            m_ended[channel] = true;
            return;
        }
        double seconds = 0;
        if (std::from_chars(time.data(), time.data() + time.size(), seconds).ec != std::errc()) {
            mismatch(line, "a time that is no number");
            return;
        }
        if (m_pairing == e_pairing::ROW && m_ended[channel]) {
            mismatch(line, "a sample after the channel's last");
            return;
        }
        if (count == 0)
            m_result.first[channel] = m_pairing == e_pairing::ROW
                                          ? m_result.rows
                                          : static_cast<uint64_t>(std::llround(seconds * m_rate));
        const uint64_t index = m_result.first[channel] + count;
        ++count;
        if (std::fabs(seconds - static_cast<double>(index) / m_rate) > c_timeTolerance_s) {
            mismatch(line, "the time of another sample");
            return;
        }
        char buffer[64];
        const float expected = emulator::expectedSample(m_signal, channel, index);
        if (value != expectedValueCell(expected, buffer)) mismatch(line, "another value");
    }

    void mismatch(const std::string& line, const char* what) {
        if (m_result.mismatches++ == 0)
            m_result.firstMismatch =
                std::string(what) + " in row " + std::to_string(m_result.rows) + ": " + line;
    }

    const emulator::t_signal& m_signal;
    const double m_rate;
    const e_pairing m_pairing;
    t_csvSamples& m_result;
    std::array<bool, c_channels> m_ended{};
};

} // namespace

t_csvSamples checkCsv(const std::filesystem::path& file, const emulator::t_signal& signal,
                      double rate, e_pairing pairing) {
    t_csvSamples result;
    std::ifstream in(file, std::ios::binary);
    result.opened = in.is_open();
    std::string line;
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
    return result;
}

} // namespace soak
