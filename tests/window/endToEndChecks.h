#pragma once

// Checks of what an end-to-end run left behind: the dialogs the program asked for, and the
// CSV files of a recording and of a whole-session export against the emulator's samples.

#include <emulator.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace endToEnd {

// One channel's pair of cells in a row.
struct t_pair {
    std::string time;
    std::string value;
};

// Each channel's pairs in row order, up to its first empty pair.
using t_channels = std::array<std::vector<t_pair>, emulator::c_numberOfChannels>;

struct t_expected {
    const emulator::Emulator& emulator;
    // Samples each channel must have in the recording at least.
    uint64_t recordedSamples;
};

// The stand-in's log: the folder picker, then the save dialog, both from the desktop folder.
void expectDialogCalls(const std::filesystem::path& log, const std::filesystem::path& desktop);

// The *.csv files in `folder`.
std::vector<std::filesystem::path> csvFiles(const std::filesystem::path& folder);

// The export: its header, every channel's samples from index 0 on without a hole, and times
// that follow the nominal rates with one switch from the slowest to the fastest power mode.
// Gives the pairs for the check of the recording.
t_channels expectSession(const std::filesystem::path& file, const t_expected& expected);

// The recording: its header, and each channel's pairs a contiguous part of the session's after
// its start, with the emulator's samples.
void expectRecording(const std::filesystem::path& file, const t_channels& session,
                     const t_expected& expected);

} // namespace endToEnd
