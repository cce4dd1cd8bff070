// Soak: the acquisition thread at the top nominal rate against the emulator executable, whose
// samples carry gaps and invalid samples and whose block replies are now and then refused
// blocks or error headers; meanwhile a recording, whole-session exports one after another and
// the four plots' views at about 60 frames a second. It runs for KIVO_SOAK_SECONDS (60 by
// default), then checks every sample in the spill files and in the CSV files and prints a
// summary line: the rate held, the samples, the samples lost and the peak RSS. Like a device,
// the emulator sends a refused block's samples once: they may be missing values at their
// place, and those of a block cut short may be missing.

#include "childProcess.h"
#include "common/emulatorStalls.h"
#include "common/eventually.h"
#include "common/refusedSamples.h"
#include "csvCheck.h"

#include "acquisition.h"
#include "dataSaver.h"
#include "deviceLink.h"
#include "deviceState.h"
#include "recorder.h"
#include "sampleStream.h"
#include "session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SOAK_SANITIZED 1
#endif
#endif
#ifndef SOAK_SANITIZED
#define SOAK_SANITIZED 0
#endif

namespace soak {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using t_sizes = std::array<uint64, c_channels>;

constexpr uint32 c_comPort = 9;
// Every 4000 samples a gap of 700, every 37th sample invalid; every 50th reply to a block
// command refused (wrong last byte, half a block, count above 2048, wrong format byte in
// turn), every 70th an error header (ADC, internal in turn).
const emulator::t_signal c_signal{4000, 700, 37};
constexpr uint32 c_corruptEvery = 50;
constexpr uint32 c_errorEvery = 70;
const char* const c_powerMode = "HR";
const char* const c_osr = "128";
// The plots: auto-scrolled over their default span, two points per pixel column of a plot
// about 930 pixels wide; once a second also zoomed fully out and over an older span.
constexpr double c_plotSpan = 1000;
constexpr uint32 c_plotBudget = 1860;
constexpr double c_olderSpan = 100000;
constexpr auto c_frame = std::chrono::microseconds(16667);
constexpr int c_framesPerSecond = 60;
constexpr uint32 c_exportsPerRun = 3;
// Loose bound on the growth of the memory that is not the streams' samples in the second half,
// between exports (an export's buffers come and go with it).
constexpr double c_flatBound_MB = 64;

SampleStream& streamOf(int channel) {
    return channel == 0 ? stream_current : stream_voltage[static_cast<size_t>(channel - 1)];
}

t_sizes streamSizes() {
    t_sizes sizes{};
    for (int channel = 0; channel < c_channels; ++channel)
        sizes[channel] = streamOf(channel).size();
    return sizes;
}

uint64 heldBytes() {
    uint64 bytes = 0;
    for (int channel = 0; channel < c_channels; ++channel)
        bytes += streamOf(channel).heldBytes();
    return bytes;
}

unsigned soakSeconds() {
    const char* text = std::getenv("KIVO_SOAK_SECONDS");
    const unsigned long seconds = text != nullptr ? std::strtoul(text, nullptr, 10) : 60;
    return static_cast<unsigned>(std::clamp<unsigned long>(seconds, 5, 7 * 24 * 3600));
}

double residentMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024;
    }
    return 0;
}

double peakResidentMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

struct t_spillFile {
    uint64 samples = 0; // in the file
    testutil::t_matchCounts counts;
    testutil::t_losses losses;
};

// The file matched against the samples the emulator sent (refusedSamples.h).
t_spillFile readSpillFile(const std::filesystem::path& file, int channel, const t_sent& sent) {
    t_spillFile result;
    const auto key = [channel](uint64_t k) {
        return static_cast<double>(emulator::expectedSample(c_signal, channel, k));
    };
    const std::function<bool(uint64_t)> isMissing = [&key](uint64_t k) {
        return std::isnan(key(k));
    };
    testutil::SampleMatcher matcher(
        key, [](uint64_t) { return std::numeric_limits<double>::quiet_NaN(); },
        sent.samples[channel]);
    testutil::t_lossRuns runs;
    testutil::noteLosses(matcher, runs);
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes(uint64(1) << 22);
    while (in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) || in.gcount() > 0) {
        const size_t got = static_cast<size_t>(in.gcount()) / 4;
        for (size_t i = 0; i < got; ++i, ++result.samples) {
            uint32 bits = 0;
            for (int b = 3; b >= 0; --b)
                bits = bits << 8 | static_cast<uint8>(bytes[4 * i + static_cast<size_t>(b)]);
            matcher.push(static_cast<double>(std::bit_cast<float>(bits)));
        }
    }
    result.counts = matcher.finish(true);
    result.losses = testutil::whereLost(runs, testutil::RefusedSamples(sent.refused, channel),
                                        isMissing, sent.samples[channel]);
    return result;
}

// Taken once a second by the plots' thread.
struct t_progress {
    double seconds;
    double resident_MB;
    double held_MB; // memory the streams hold for their samples
    t_sizes sizes;
    bool betweenExports; // no export ran while the memory was read
};

struct t_export {
    t_sizes before{}; // the streams' sizes right before the export began
    t_sizes after{};  // and right after it ended
    bool failed = false;
    t_csvSamples csv;
};

struct t_emulatorCounts {
    t_sent sent;
    t_sizes blockCommands{};
    std::string stalls; // "<count> <longest ms>"
    std::vector<emulator::t_block> stalledBlocks;
    bool read = false;
};

emulator::t_block stalledBlock(std::istringstream& fields) {
    emulator::t_block block;
    fields >> block.channel >> block.firstSample >> block.samples;
    block.stalled = true;
    return block;
}

emulator::t_block refusedBlock(std::istringstream& fields) {
    emulator::t_block block;
    int cut = 0;
    fields >> block.channel >> block.firstSample >> block.samples >> cut;
    block.refused = true;
    block.cut = cut != 0;
    return block;
}

t_emulatorCounts readEmulatorCounts(const std::filesystem::path& output) {
    t_emulatorCounts counts;
    std::ifstream in(output);
    bool sent = false;
    bool commands = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line.substr(line.find(':') + 1));
        if (line.rfind("sent:", 0) == 0) {
            for (uint64_t& n : counts.sent.samples)
                fields >> n;
            sent = !fields.fail();
        } else if (line.rfind("block commands:", 0) == 0) {
            for (uint64& n : counts.blockCommands)
                fields >> n;
            commands = !fields.fail();
        } else if (line.rfind("stalls:", 0) == 0) {
            counts.stalls = line.substr(8);
        } else if (line.rfind("stalled block:", 0) == 0) {
            counts.stalledBlocks.push_back(stalledBlock(fields));
        } else if (line.rfind("refused block:", 0) == 0) {
            counts.sent.refused.push_back(refusedBlock(fields));
        }
    }
    counts.read = sent && commands;
    return counts;
}

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        // In the temporary folder TMPDIR names, like every test's: the run writes a few hundred
        // MB there.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kivo-soak-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        for (const char* sub : {"data", "ports", "out"})
            std::filesystem::create_directories(m_folder / sub);
        setenv("XDG_DATA_HOME", (m_folder / "data").c_str(), 1);
        setenv("KIVO_PORT_DIR", (m_folder / "ports").c_str(), 1);
    }

    void TearDown() override {
        stopAcquisition();
        stopWorkers();
        recorder.stop();
        delete serial.exchange(nullptr);
        endSession();
        m_emulator.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    void startEmulator() {
        const std::string link =
            (m_folder / "ports" / ("COM" + std::to_string(c_comPort))).string();
        m_emulatorOutput = m_folder / "out" / "emulator.txt";
        t_launch launch;
        launch.argv = {ZAV_EMULATOR,
                       "--link",
                       link,
                       "--power-mode",
                       c_powerMode,
                       "--osr",
                       c_osr,
                       "--gap-every",
                       std::to_string(c_signal.gapEvery),
                       "--gap-length",
                       std::to_string(c_signal.gapLength),
                       "--invalid-every",
                       std::to_string(c_signal.invalidEvery),
                       "--corrupt-every",
                       std::to_string(c_corruptEvery),
                       "--error-every",
                       std::to_string(c_errorEvery)};
        launch.output = m_emulatorOutput;
        m_emulator = std::make_unique<ChildProcess>(launch);
        ASSERT_TRUE(m_emulator->started());
        const auto deadline = Clock::now() + testutil::c_hang;
        while (!std::filesystem::is_symlink(link)) {
            ASSERT_LT(Clock::now(), deadline) << "the emulator made no link";
            ASSERT_FALSE(m_emulator->wait(10ms)) << "the emulator ended";
        }
    }

    // As Connect does: the port opened, then the acquisition thread started.
    void connect() {
        JUX::Serial* port = openDevice(c_comPort, nullptr);
        ASSERT_NE(port, nullptr);
        serial = port;
        currentCOMPort = static_cast<uint8>(c_comPort);
        stopUpdaterThread = false;
        m_acquisitionEnded = false;
        m_acquisition = std::thread([this] {
            dataUpdater();
            m_acquisitionEnded = true;
        });
    }

    void stopAcquisition() {
        stopUpdaterThread = true;
        if (m_acquisition.joinable()) m_acquisition.join();
    }

    void stopWorkers() {
        m_stopWorkers = true;
        for (std::thread* worker : {&m_plots, &m_exporter})
            if (worker->joinable()) worker->join();
    }

    // The plot windows' reads of the streams, one frame every 1/60 s.
    void plotLoop(Clock::time_point start) {
        std::array<std::vector<double>, c_channels> xs, ys;
        auto next = Clock::now();
        for (uint64 frame = 0; !m_stopWorkers; ++frame) {
            const bool secondFrame = frame % c_framesPerSecond == 0;
            for (int channel = 0; channel < c_channels; ++channel) {
                SampleStream& stream = streamOf(channel);
                const double size = static_cast<double>(stream.size());
                viewAndCount(stream, std::max(size - c_plotSpan, 0.0), size, xs[channel],
                             ys[channel]);
                if (!secondFrame) continue;
                stream.view(0, size, c_plotBudget, xs[channel], ys[channel]);
                viewAndCount(stream, size / 2 - c_olderSpan, size / 2, xs[channel], ys[channel]);
            }
            if (secondFrame) m_progress.push_back(progressSince(start));
            next += c_frame;
            const auto now = Clock::now();
            if (next < now) next = now;
            std::this_thread::sleep_until(next);
        }
    }

    t_progress progressSince(Clock::time_point start) const {
        const uint32 phase = m_exportPhase;
        t_progress p{std::chrono::duration<double>(Clock::now() - start).count(), residentMB(),
                     static_cast<double>(heldBytes()) / 1e6, streamSizes(), false};
        p.betweenExports = phase % 2 == 0 && m_exportPhase == phase;
        return p;
    }

    // A view of a range that holds samples always has points; none means a read failed.
    void viewAndCount(SampleStream& stream, double first, double last, std::vector<double>& xs,
                      std::vector<double>& ys) {
        stream.view(first, last, c_plotBudget, xs, ys);
        ++m_views;
        if (last >= 0 && xs.empty()) ++m_emptyViews;
    }

    // Exports of the whole session at even intervals, each checked and removed once written.
    void exportLoop(Clock::time_point start, std::chrono::seconds interval, double rate) {
        for (uint32 n = 1; n <= c_exportsPerRun; ++n) {
            while (Clock::now() < start + n * interval) {
                if (m_stopWorkers) return;
                std::this_thread::sleep_for(50ms);
            }
            const std::filesystem::path file = m_folder / "out" / "export.csv";
            t_export result;
            result.before = streamSizes();
            ++m_exportPhase;
            dataExportRunning = true; // as the export button sets it before starting the thread
            dataSaver(file);
            ++m_exportPhase;
            result.after = streamSizes();
            result.failed = exportFailed;
            result.csv = checkCsv(file, c_signal, rate, e_pairing::ROW);
            std::filesystem::remove(file);
            m_exports.push_back(result);
        }
    }

    // Every sample sent is in its spill file, in order, bit for bit, or a missing value where
    // its block was refused; those of a block cut short may be missing. The samples missing.
    uint64 expectSpillFilesMatch(const t_sizes& sizes, const t_emulatorCounts& counts) {
        const char* const names[c_channels] = {"current.bin", "voltage0.bin", "voltage1.bin",
                                               "voltage2.bin"};
        uint64 missing = 0;
        for (int channel = 0; channel < c_channels; ++channel) {
            const t_spillFile file =
                readSpillFile(sessionFolder / names[channel], channel, counts.sent);
            EXPECT_EQ(file.samples, sizes[channel]) << names[channel];
            EXPECT_EQ(file.counts.wrong, 0u)
                << names[channel] << ": samples that are not the emulator's, the first the "
                << file.counts.firstWrong << "th";
            EXPECT_EQ(file.losses.missingElsewhere, 0u)
                << names[channel] << ": "
                << testutil::lossCause(counts.stalledBlocks, channel, file.losses.missingElsewhere);
            EXPECT_EQ(file.losses.missingRefused, 0u)
                << names[channel] << ": refused blocks whose size shows, not kept in place";
            EXPECT_EQ(file.losses.emptyElsewhere, 0u) << names[channel];
            EXPECT_EQ(file.samples + file.counts.missing, counts.sent.samples[channel])
                << names[channel];
            missing += file.counts.missing;
        }
        return missing;
    }

    void expectExportsMatch(const t_sizes& finalSizes, const t_sent& sent) {
        EXPECT_GE(m_exports.size(), 1u);
        for (size_t n = 0; n < m_exports.size(); ++n) {
            const t_export& e = m_exports[n];
            const t_csvSamples& csv = e.csv;
            EXPECT_FALSE(e.failed) << "export " << n;
            expectLossesOnlyOfRefusedBlocks(csv, c_signal, sent, "export " + std::to_string(n));
            EXPECT_EQ(csv.content, "whole Session") << "export " << n;
            EXPECT_EQ(csv.mismatches, 0u) << "export " << n << ": " << csv.firstMismatch;
            for (int channel = 0; channel < c_channels; ++channel) {
                // The snapshot lies between the sizes before and after the export.
                EXPECT_GE(csv.count[channel], e.before[channel]) << "export " << n;
                EXPECT_LE(csv.count[channel], e.after[channel]) << "export " << n;
                EXPECT_LE(e.after[channel], finalSizes[channel]);
            }
            EXPECT_EQ(csv.rows, *std::max_element(csv.count.begin(), csv.count.end()));
        }
    }

    // Every sample from the recording's start to the end of the session, each channel's run
    // beginning with a sample that arrived while the recording was being started (between
    // the sizes `before` and `after`).
    void expectRecordingMatches(const t_csvSamples& csv, const t_sent& sent, const t_sizes& before,
                                const t_sizes& after, const t_sizes& finalSizes) {
        EXPECT_EQ(csv.content, "Recording");
        EXPECT_EQ(csv.mismatches, 0u) << csv.firstMismatch;
        expectLossesOnlyOfRefusedBlocks(csv, c_signal, sent, "recording");
        for (int channel = 0; channel < c_channels; ++channel) {
            EXPECT_GE(csv.count[channel], finalSizes[channel] - after[channel])
                << "channel " << channel;
            EXPECT_LE(csv.count[channel], finalSizes[channel] - before[channel])
                << "channel " << channel;
        }
    }

    // The second half of the run: from the first progress sample at or after its middle.
    std::vector<t_progress>::const_iterator secondHalf(double seconds) const {
        return std::find_if(m_progress.begin(), m_progress.end(),
                            [&](const t_progress& p) { return p.seconds >= seconds / 2; });
    }

    // The slowest channel's samples per second in the second half, when the acquisition has
    // settled.
    double heldRate(double seconds, const t_sizes& finalSizes) const {
        const auto half = secondHalf(seconds);
        if (half == m_progress.end()) return 0;
        double rate = std::numeric_limits<double>::max();
        for (int channel = 0; channel < c_channels; ++channel)
            rate = std::min(rate, (finalSizes[channel] - half->sizes[channel]) /
                                      (seconds - half->seconds));
        return rate;
    }

    // In the second half the memory besides the streams' samples stays about where it was,
    // compared between exports: one that runs holds its buffers until it ends.
    void printAndCheckMemory(double seconds) {
        const auto half = secondHalf(seconds);
        if (half == m_progress.end()) return;
        double growth = 0;
        double heldGrowth = 0;
        for (auto p = half; p != m_progress.end(); ++p) {
            growth = std::max(growth, p->resident_MB - half->resident_MB);
            heldGrowth = std::max(heldGrowth, p->held_MB - half->held_MB);
        }
        const auto reference = std::find_if(half, m_progress.cend(),
                                            [](const t_progress& p) { return p.betweenExports; });
        double other = 0;
        size_t compared = 0;
        for (auto p = reference; p != m_progress.end(); ++p) {
            if (!p->betweenExports) continue;
            const double grown =
                (p->resident_MB - p->held_MB) - (reference->resident_MB - reference->held_MB);
            other = std::max(other, grown);
            ++compared;
            if (!SOAK_SANITIZED) {
                EXPECT_LE(grown, c_flatBound_MB) << "at " << p->seconds << " s";
            }
        }
        std::printf("soak memory: RSS %.1f MB at %.0f s, %.1f MB at the end, at most %.1f MB more "
                    "in the second half, the streams' samples %.1f MB more; besides them at most "
                    "%.1f MB more between exports (%zu readings)%s\n",
                    half->resident_MB, half->seconds, m_progress.back().resident_MB, growth,
                    heldGrowth, other, compared,
                    SOAK_SANITIZED ? " (sanitizer build: not checked)" : "");
    }

    std::filesystem::path m_folder;
    std::filesystem::path m_emulatorOutput;
    std::unique_ptr<ChildProcess> m_emulator;
    std::thread m_acquisition;
    std::atomic<bool> m_acquisitionEnded{false};
    std::atomic<bool> m_stopWorkers{false};
    // Odd while an export runs.
    std::atomic<uint32> m_exportPhase{0};
    std::thread m_plots;
    std::thread m_exporter;
    // Written by the worker threads, read after they have been joined.
    std::vector<t_progress> m_progress;
    std::vector<t_export> m_exports;
    uint64 m_views = 0;
    uint64 m_emptyViews = 0;
};

TEST_F(Soak, EverySampleReachesTheSpillFilesTheRecordingAndTheExports) {
    const unsigned seconds = soakSeconds();
    const double rate = nominalSampleRate(c_osr, c_powerMode);
    ASSERT_NO_FATAL_FAILURE(startEmulator());
    historyMinutes = 1; // the least "Minutes in RAM", so that long runs trim the RAM windows
    ASSERT_NO_FATAL_FAILURE(connect());
    const auto deadline = Clock::now() + testutil::c_hang;
    const auto fewest = [] {
        const t_sizes sizes = streamSizes();
        return *std::min_element(sizes.begin(), sizes.end());
    };
    while (fewest() == 0) {
        ASSERT_LT(Clock::now(), deadline) << "no samples";
        ASSERT_FALSE(m_acquisitionEnded) << "the acquisition thread ended";
        std::this_thread::sleep_for(10ms);
    }

    const std::filesystem::path recording = m_folder / "out" / "recording.csv";
    const t_sizes beforeRecording = streamSizes();
    ASSERT_TRUE(recorder.start(recording, csvHeader("Recording")));
    const auto start = Clock::now();
    const t_sizes atStart = streamSizes();
    m_plots = std::thread([this, start] { plotLoop(start); });
    m_exporter = std::thread([this, start, seconds, rate] {
        exportLoop(start, std::chrono::seconds(seconds / (c_exportsPerRun + 1)), rate);
    });
    while (Clock::now() < start + std::chrono::seconds(seconds) && !m_acquisitionEnded)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(m_acquisitionEnded) << "the acquisition thread ended early";
    stopAcquisition();
    const double acquired_s = std::chrono::duration<double>(Clock::now() - start).count();
    const t_sizes finalSizes = streamSizes();
    stopWorkers();
    ASSERT_TRUE(recorder.stop());
    for (int channel = 0; channel < c_channels; ++channel)
        streamOf(channel).stop();
    m_emulator->stop();
    const t_emulatorCounts counts = readEmulatorCounts(m_emulatorOutput);
    ASSERT_TRUE(counts.read) << "no counts from the emulator";

    const uint64 lost = expectSpillFilesMatch(finalSizes, counts);
    const t_csvSamples recorded = checkCsv(recording, c_signal, rate, e_pairing::RECORDING);
    expectRecordingMatches(recorded, counts.sent, beforeRecording, atStart, finalSizes);
    expectExportsMatch(finalSizes, counts.sent);
    EXPECT_EQ(m_emptyViews, 0u) << "of " << m_views << " views";

    const uint64 total = std::accumulate(finalSizes.begin(), finalSizes.end(), uint64(0));
    const uint64 replies =
        std::accumulate(counts.blockCommands.begin(), counts.blockCommands.end(), uint64(0));
    uint64 exportedRows = 0;
    for (const t_export& e : m_exports)
        exportedRows += e.csv.rows;
    printAndCheckMemory(acquired_s);
    std::printf("soak: emulator stalls beyond the read time-out (count, longest ms): %s\n",
                counts.stalls.c_str());
    std::printf("soak: %.0f s, %.1f samples/s per channel held in the second half (nominal "
                "%.1f), %llu samples, "
                "lost %llu (of refused blocks), %llu block replies (every %u-th refused, "
                "every %u-th an error header), recorded %llu rows, %zu exports of %llu rows, "
                "%llu views, peak RSS %.1f MB\n",
                acquired_s, heldRate(acquired_s, finalSizes), rate,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(lost),
                static_cast<unsigned long long>(replies), c_corruptEvery, c_errorEvery,
                static_cast<unsigned long long>(recorded.rows), m_exports.size(),
                static_cast<unsigned long long>(exportedRows),
                static_cast<unsigned long long>(m_views), peakResidentMB());
}

} // namespace
} // namespace soak
