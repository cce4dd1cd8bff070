#include "endToEndChecks.h"

#include "common/emulatorStalls.h"
#include "record/csvText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

namespace endToEnd {

namespace fs = std::filesystem;

namespace {

// What the emulator's identity and the fastest power mode make the header say.
const char* const c_fixedLines[] = {
    "Model,ZAV2-S",
    "Serial Number,0123 4567 89AB", // the program groups the digits
    "Software Version,V2.1",
    "Hardware Version,V1.3",
    nullptr, // the viewer's version
    "Power Mode,HR",
    "OSR,16384",
    "Sample Rate [Sps],83.33",
    nullptr, // the date
    nullptr, // the content
    "Note,Times in Seconds since the Start of the Session; empty Value Cells are invalid or "
    "lost Samples",
    "",
    "Time Current [s],Current [A],Time Voltage 0 [s],Voltage 0 [V],Time Voltage 1 [s],Voltage 1 "
    "[V],Time Voltage 2 [s],Voltage 2 [V]",
};
constexpr size_t c_versionLine = 4;
constexpr size_t c_dateLine = 8;
constexpr size_t c_contentLine = 9;

// A printed time is within this of the exact one ("%.7f" rounds by half a unit of 1e-7).
constexpr double c_timeTolerance = 2e-7;
// A recording sums a sample's time from its block's first time, the export from its rate
// segment's start: at a tie of the seventh decimal the two print neighbouring digits.
constexpr double c_sameTime = 1.5e-7;

// The cell the program writes for a sample: "%.7g" of it widened, nothing for NaN. Compared
// as text, since seven digits do not always bring the float back.
std::string valueCell(float value) {
    if (std::isnan(value)) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
    return text;
}

std::vector<std::vector<std::string>> dialogCalls(const fs::path& log) {
    std::vector<std::vector<std::string>> calls(1);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            calls.emplace_back();
        else
            calls.back().push_back(line);
    }
    calls.pop_back();
    return calls;
}

bool has(const std::vector<std::string>& arguments, const std::string& argument) {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments)
        text += argument + ' ';
    return text;
}

std::string fileNameArgument(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments)
        if (argument.starts_with("--filename=")) return argument.substr(11);
    return {};
}

void expectHeader(const std::vector<std::string>& lines, const std::string& kind) {
    ASSERT_GE(lines.size(), csvText::c_headerLines);
    for (size_t i = 0; i < csvText::c_headerLines; ++i) {
        if (c_fixedLines[i] != nullptr) {
            EXPECT_EQ(lines[i], c_fixedLines[i]) << "line " << i + 1;
        }
    }
    EXPECT_TRUE(lines[c_versionLine].starts_with("Viewer Version,2.0")) << lines[c_versionLine];
    EXPECT_TRUE(
        std::regex_match(lines[c_dateLine], std::regex(R"(Date,\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << lines[c_dateLine];
    EXPECT_EQ(lines[c_contentLine], "Content," + kind);
}

// The rows split into channels; a present pair after an empty one of the same channel, a value
// without its time or a row of another width is a failure.
t_channels channelsOf(const std::vector<std::string>& rows) {
    t_channels channels;
    std::array<bool, emulator::c_numberOfChannels> ended{};
    for (size_t r = 0; r < rows.size(); ++r) {
        const std::vector<std::string> cells = csvText::cells(rows[r]);
        if (cells.size() != 2 * channels.size()) {
            ADD_FAILURE() << "row " << r << " has " << cells.size() << " cells: " << rows[r];
            continue;
        }
        for (size_t c = 0; c < channels.size(); ++c) {
            t_pair pair{cells[2 * c], cells[2 * c + 1]};
            if (pair.time.empty()) {
                EXPECT_TRUE(pair.value.empty()) << "row " << r << ": " << rows[r];
                ended[c] = true;
            } else {
                EXPECT_FALSE(ended[c]) << "row " << r << " after a hole: " << rows[r];
                channels[c].push_back(std::move(pair));
            }
        }
    }
    return channels;
}

t_channels readCsv(const fs::path& file, const std::string& kind) {
    const std::string text = csvText::readFile(file);
    EXPECT_FALSE(text.empty()) << file;
    expectHeader(csvText::lines(text), kind);
    return channelsOf(csvText::rows(text));
}

// Sample `first + k` of the emulator in value cell k; the empty cells are counted.
void expectValues(const std::vector<t_pair>& pairs, int channel, uint64_t first,
                  const t_expected& expected, size_t& emptyCells) {
    for (size_t k = 0; k < pairs.size(); ++k) {
        const std::string cell = valueCell(expected.emulator.expectedSample(channel, first + k));
        emptyCells += cell.empty();
        if (pairs[k].value != cell) {
            ADD_FAILURE() << "channel " << channel << " sample " << first + k << ": \""
                          << pairs[k].value << "\", expected \"" << cell << "\"; "
                          << testutil::mismatchCause(expected.emulator.blocks(), channel,
                                                     first + k);
            return;
        }
    }
}

double timeOf(const t_pair& pair) {
    return std::strtod(pair.time.c_str(), nullptr);
}

// Index of the last sample at the slow rate: the first short step starts the fast rate, or
// follows the step across the change. 0 when there is none.
size_t fastSegmentStart(const std::vector<t_pair>& pairs, double slowRate, double fastRate) {
    const double middleStep = (1 / slowRate + 1 / fastRate) / 2;
    const auto step = [&](size_t k) { return timeOf(pairs[k]) - timeOf(pairs[k - 1]); };
    for (size_t k = 1; k < pairs.size(); ++k) {
        if (step(k) >= middleStep) continue;
        const bool slowBefore = k < 2 || std::fabs(step(k - 1) - 1 / slowRate) < 1e-6;
        return slowBefore || k < 2 ? k - 1 : k - 2;
    }
    return 0;
}

// The first sample at the fast rate may come any time within a slow period and a fast one
// after the last slow one, where the change fell; the emulator took it within the command's
// latency of the time the program gives it.
constexpr double c_placedTolerance = 0.02;

// Times from 0 at the slow rate up to the switch, at the fast rate from the first fast sample
// on, which lies where the emulator took it.
void expectTimes(const std::vector<t_pair>& pairs, int channel, const emulator::Emulator& device) {
    const double slow = emulator::nominalRate("16384", "VLP");
    const double fast = emulator::nominalRate("16384", "HR");
    const size_t start = fastSegmentStart(pairs, slow, fast);
    ASSERT_GT(start, 0u) << "channel " << channel << ": no switch to the fast rate";
    ASSERT_LT(start + 1, pairs.size());
    const double step = timeOf(pairs[start + 1]) - timeOf(pairs[start]);
    EXPECT_GT(step, 0) << "channel " << channel;
    EXPECT_LE(step, 1 / slow + 1 / fast + c_timeTolerance) << "channel " << channel;
    const std::vector<double> taken = device.takenTimes(channel, 0, start + 2);
    ASSERT_EQ(taken.size(), start + 2);
    EXPECT_NEAR(timeOf(pairs[start + 1]), taken[start + 1] - taken[0], c_placedTolerance)
        << "channel " << channel;
    const double fastStart = timeOf(pairs[start + 1]);
    for (size_t k = 0; k < pairs.size(); ++k) {
        const double index = static_cast<double>(k);
        const double exact =
            k <= start ? index / slow : fastStart + static_cast<double>(k - start - 1) / fast;
        if (std::fabs(timeOf(pairs[k]) - exact) > c_timeTolerance) {
            ADD_FAILURE() << "channel " << channel << " sample " << k << " at " << pairs[k].time
                          << " s, expected " << exact;
            return;
        }
    }
}

// Index of the sample of `all` at the time of `pair`; all.size() when there is none.
size_t indexAt(const std::vector<t_pair>& all, const t_pair& pair) {
    const auto found = std::find_if(all.begin(), all.end(), [&](const t_pair& sample) {
        return std::fabs(timeOf(sample) - timeOf(pair)) <= c_sameTime;
    });
    return static_cast<size_t>(found - all.begin());
}

// The recording's times are the export's from `first` on; those printed otherwise are counted.
void expectSameTimes(const std::vector<t_pair>& pairs, const std::vector<t_pair>& all, size_t first,
                     int channel, size_t& otherTexts) {
    for (size_t k = 0; k < pairs.size(); ++k) {
        const t_pair& exported = all[first + k];
        otherTexts += pairs[k].time != exported.time;
        if (std::fabs(timeOf(pairs[k]) - timeOf(exported)) > c_sameTime) {
            ADD_FAILURE() << "channel " << channel << " row " << k << " at " << pairs[k].time
                          << " s, the export has " << exported.time << " s";
            return;
        }
    }
}

} // namespace

void expectDialogCalls(const fs::path& log, const fs::path& desktop) {
    const std::vector<std::vector<std::string>> calls = dialogCalls(log);
    ASSERT_EQ(calls.size(), 2u) << "dialogs asked for, logged in " << log;
    const std::vector<std::string>& folder = calls[0];
    for (const char* argument : {"--file-selection", "--directory", "--title=Recording Path"})
        EXPECT_TRUE(has(folder, argument)) << argument << " not in " << joined(folder);
    EXPECT_EQ(fileNameArgument(folder), desktop.string() + "/");

    const std::vector<std::string>& save = calls[1];
    for (const char* argument :
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Save CSV File"})
        EXPECT_TRUE(has(save, argument)) << argument << " not in " << joined(save);
    const std::string suggested = fileNameArgument(save);
    EXPECT_TRUE(suggested.starts_with(desktop.string() + "/ZAV2-S_0123456789AB_") &&
                suggested.ends_with(".csv"))
        << suggested;
}

std::vector<fs::path> csvFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".csv") files.push_back(entry.path());
    return files;
}

t_channels expectSession(const fs::path& file, const t_expected& expected) {
    const t_channels session = readCsv(file, "whole Session");
    size_t emptyCells = 0;
    for (int c = 0; c < emulator::c_numberOfChannels; ++c) {
        const std::vector<t_pair>& pairs = session[static_cast<size_t>(c)];
        EXPECT_GE(pairs.size(), expected.recordedSamples) << "channel " << c;
        EXPECT_LE(pairs.size(), expected.emulator.samplesSent(c)) << "channel " << c;
        expectValues(pairs, c, 0, expected, emptyCells);
        expectTimes(pairs, c, expected.emulator);
        std::printf("export: channel %d has samples 0 to %zu\n", c, pairs.size() - 1);
    }
    EXPECT_GT(emptyCells, 0u) << "no invalid or missing sample in the export";
    return session;
}

void expectRecording(const fs::path& file, const t_channels& session, const t_expected& expected) {
    const t_channels recording = readCsv(file, "Recording");
    size_t emptyCells = 0;
    size_t otherTimeTexts = 0;
    for (int c = 0; c < emulator::c_numberOfChannels; ++c) {
        const std::vector<t_pair>& pairs = recording[static_cast<size_t>(c)];
        const std::vector<t_pair>& all = session[static_cast<size_t>(c)];
        ASSERT_GE(pairs.size(), expected.recordedSamples) << "channel " << c;
        const size_t first = indexAt(all, pairs.front());
        ASSERT_LT(first, all.size()) << "channel " << c << ": no sample at " << pairs[0].time;
        EXPECT_GT(first, 0u) << "channel " << c << ": recorded from the session's start";
        ASSERT_LE(first + pairs.size(), all.size()) << "channel " << c << ": beyond the export";
        expectSameTimes(pairs, all, first, c, otherTimeTexts);
        expectValues(pairs, c, first, expected, emptyCells);
        std::printf("recording: channel %d has samples %zu to %zu\n", c, first,
                    first + pairs.size() - 1);
    }
    EXPECT_GT(emptyCells, 0u) << "no invalid or missing sample in the recording";
    std::printf("recording: %zu times printed one unit off the export's\n", otherTimeTexts);
}

} // namespace endToEnd
