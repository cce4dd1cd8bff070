#pragma once

// A temporary session root and port folder, a device emulator on a pty linked into that port
// folder, and the acquisition thread started the way the settings window starts it.

#include "common/eventually.h"
#include "common/refusedSamples.h"

#include <JUX/defines.h>
#include <emulator.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SampleStream;

namespace acqtest {

using namespace std::chrono_literals;
using testutil::c_hang;

constexpr uint32 c_comPort = 7;
// How far the host's clock can place a sample after a loss of unknown size: the time a command
// takes to reach the device on a busy host.
constexpr double c_hostLatency_s = 0.1;

// Replies of the information round that a test fixes, in the order of the round.
struct t_informationReplies {
    std::string accuVoltage, accuCurrent, accuTemperature, accuChargePercent, accuStateMachine,
        sensorTemperature, uptime, currentChannel;
};

// The information round's commands, in its order.
extern const char* const c_informationCommands[8];
// The four block commands, in the order of the channels.
extern const char* const c_blockCommands[emulator::c_numberOfChannels];

// Rules that make every text reply of a session (identification, settings, clearing, the
// information round) come `late_ms` late.
std::vector<emulator::t_rule> slowTextReplyRules(uint32 late_ms);

// How a stream holds the samples the emulator sent, matched by their bits (sampleMatch.h), its
// times against the emulator's from the session's first sample; the missing samples and empty
// cells counted by where they were lost (refusedSamples.h).
struct t_streamMatch : testutil::t_losses {
    testutil::t_matchCounts counts;
};

SampleStream& streamOf(int channel);

class AcquisitionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Fast emulator: no pacing, short restart delays, the link in this test's port folder.
    emulator::t_options fastOptions() const;
    // The same at about 10600 samples per second and channel, with gaps and invalid samples.
    emulator::t_options highRateOptions(const emulator::t_signal& signal) const;
    void startEmulator(const emulator::t_options& options);
    emulator::Emulator& device() { return *m_emulator; }

    // openDevice on the emulator's port, stored in `serial` with its number in currentCOMPort.
    void openPort();
    // Clears the stop flag and starts the thread running dataUpdater.
    void startThread();
    void connect() {
        openPort();
        startThread();
    }
    // Disconnect: set the stop flag and join.
    void stopThread();
    // Joins a thread expected to end by itself; false when it is still running at the time-out.
    bool waitForThreadEnd(std::chrono::milliseconds timeout);
    bool threadEnded() const { return m_threadEnded; }

    // Waits for the first session to have started and its buffer to have been cleared.
    void waitForAcquisition();
    // Waits until every stream holds at least `samples` samples.
    bool waitForSamples(uint64 samples, std::chrono::milliseconds timeout);
    // Waits until every stream holds `more` samples beyond those it holds now. A count taken from
    // one stream does not do: a channel read later in a cycle holds the samples taken meanwhile
    // too, and at a slow rate it may reach that count with none new.
    bool waitForMoreSamples(uint64 more, std::chrono::milliseconds timeout);

    // Holds the thread at its next publication (it waits for dataUpdaterMutex after its block
    // reads) once it has asked for no block for a while, so that what the test arranges
    // meanwhile takes effect from its next cycle on.
    std::unique_lock<std::mutex> holdBetweenCycles();

    // The session folders under this test's sessions root.
    std::vector<std::filesystem::path> sessionFolders() const;

    static bool waitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout);
    static std::string lockedCopy(const std::string& text);
    // The twelve device strings, in the order of the device information window.
    static std::vector<std::string> deviceStrings();
    // Writes a setting string and raises its flag the way the settings window does.
    static void requestSetting(std::string& setting, std::atomic<bool>& flag,
                               const std::string& value);

    // Stops the four streams so that their spill files are complete.
    static void stopStreams();
    // Samples 0 to count - 1 of the stream and of its spill file equal, bit for bit, the
    // emulator's samples emulatorFirst onwards (the streams must be stopped).
    void expectSamplesMatch(int channel, uint64 count, uint64 emulatorFirst = 0);
    // Stops the streams: every sample the emulator counts as sent is in the stream and its
    // spill file, in order.
    void expectEverySampleSentKept();
    // Stops the thread and the streams; each stream holds just the last `count` samples that
    // the emulator sent, as after a new session.
    void expectOnlyTheLastSamples(uint64 count);

    // Largest difference, in seconds, between the stream's sample times from `first` on and the
    // times the emulator took its samples `first + skipped` on, both counted from the session's
    // first sample (sample 0 of every channel is taken at the same moment).
    double worstTimeError(int channel, uint64 first = 0, uint64 skipped = 0);
    // The same over the whole stream with the samples matched by their bits, so that a block
    // missing from the stream shows as the time error it causes; a NaN in place of a value
    // stands for that sample.
    double worstMatchedTimeError(int channel);

    // The whole stream, once its spill file holds the part before the RAM window.
    bool readWholeStream(int channel, std::vector<float>& values, std::vector<double>& times);

    // When the stream of `channel` holds fewer samples than the emulator sent: the channel and
    // which side lost them (see emulatorStalls.h).
    std::string lossCause(int channel, uint64 kept) const;

    // The stream of `channel` matched against the samples the emulator sent; before the streams
    // are stopped when part of it is only in its spill file.
    t_streamMatch matchStream(int channel);
    // Stops the streams. Each holds every sample the emulator sent, in order, bit for bit, also
    // in its spill file; those of a refused block may be empty cells at their place, and those
    // of a block cut short may be missing (the program cannot tell their number). The largest
    // time error over the channels.
    double expectEverySampleSentKeptOrRefused();

    // The recording `file`, started with the header "header\n" before the first sample, holds
    // every sample of the streams in order, with its time at `rate`, in rows of four pairs.
    void expectRecordingMatches(const std::filesystem::path& file, double rate);

    std::filesystem::path m_folder;
    std::unique_ptr<emulator::Emulator> m_emulator;
    std::thread m_thread;
    std::atomic<bool> m_threadEnded{false};
};

} // namespace acqtest
