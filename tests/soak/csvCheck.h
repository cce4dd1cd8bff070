#pragma once

// Checks a CSV file of a recording or a whole-session export sample by sample against the
// emulator's value function. It reads the file line by line, so files of any length take
// little memory.

#include <emulator.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace soak {

constexpr int c_channels = emulator::c_numberOfChannels;

enum class e_pairing {
    ROW,       // export: row r holds sample r of each channel; a channel ends with its first
               // empty pair
    RECORDING, // recording: each channel's pairs hold a contiguous run of samples, the first
               // found from its time; empty pairs only pad rows
};

struct t_csvSamples {
    bool opened = false;
    std::string content; // the header's "Content," value
    uint64_t rows = 0;
    std::array<uint64_t, c_channels> first{}; // index of each channel's first sample
    std::array<uint64_t, c_channels> count{}; // samples of each channel
    uint64_t mismatches = 0;
    std::string firstMismatch; // what was wrong, and the row
};

// Every present pair holds the time of its sample (index / rate, one rate since the session
// start) to the microsecond and the value cell "%.7g" of the emulator's sample, empty for NaN;
// an empty time cell has an empty value cell; a row has eight cells.
t_csvSamples checkCsv(const std::filesystem::path& file, const emulator::t_signal& signal,
                      double rate, e_pairing pairing);

} // namespace soak
