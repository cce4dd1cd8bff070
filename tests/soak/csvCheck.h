#pragma once

// Checks a CSV file of a recording or a whole-session export sample by sample against the
// emulator's value function. It reads the file line by line, so files of any length take
// little memory.

#include "common/refusedSamples.h"

#include <emulator.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace soak {

constexpr int c_channels = emulator::c_numberOfChannels;

enum class e_pairing {
    ROW,       // export: row r holds the r-th sample kept of each channel; a channel ends with
               // its first empty pair
    RECORDING, // recording: each channel's pairs hold the samples kept from one found by its
               // time on; empty pairs only pad rows
};

// What the emulator sent: the samples of each channel and the blocks it refused.
struct t_sent {
    std::array<uint64_t, c_channels> samples{};
    std::vector<emulator::t_block> refused;
};

struct t_csvSamples {
    bool opened = false;
    std::string content; // the header's "Content," value
    uint64_t rows = 0;
    std::array<uint64_t, c_channels> count{}; // samples of each channel
    // Samples of each channel missing or empty, to be told apart once the emulator has said
    // which blocks it refused (refusedSamples.h).
    std::array<testutil::t_lossRuns, c_channels> losses;
    // Of each channel, the first sample whose time is off by more than a microsecond (none:
    // the largest number), and the largest time error.
    std::array<uint64_t, c_channels> firstInexact{};
    std::array<double, c_channels> worstTimeError{};
    uint64_t mismatches = 0;   // malformed rows and samples that are not the emulator's
    std::string firstMismatch; // what was wrong, and the row or channel
};

// The present pairs of a channel are the samples the emulator sent, in order: each the value
// cell "%.7g" of the emulator's sample (empty for NaN) with the time of its sample (index / rate,
// one rate since the session start); some may be missing, or empty cells in place of a value,
// which the losses tell. An empty time cell has an empty value cell; a row has eight cells.
t_csvSamples checkCsv(const std::filesystem::path& file, const emulator::t_signal& signal,
                      double rate, e_pairing pairing);

// A program places the samples after a block cut short by the host's clock (it cannot tell how
// many such a block held): within this of their times.
constexpr double c_hostLatency_s = 0.1;

// The losses of `csv` are those of refused blocks: missing values at their place, and missing
// samples only of blocks cut short; times are exact up to the first of those, within the host's
// latency after it. Failures are reported under `name`.
void expectLossesOnlyOfRefusedBlocks(const t_csvSamples& csv, const emulator::t_signal& signal,
                                     const t_sent& sent, const std::string& name);

} // namespace soak
