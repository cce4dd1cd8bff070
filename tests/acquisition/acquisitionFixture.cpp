/*
 * Runs the acquisition thread against an emulated device and compares what arrives in the streams,
 * spill files and recordings with what the emulator sent. A test calls startEmulator, openPort and
 * startThread in that order, since the port belongs to the emulator and the thread works on the
 * global serial. The thread and the test share globals: the device texts and settings are accessed
 * under dataUpdaterMutex, the request flags are atomic. The expect methods pair stream samples
 * with emulator samples, either at a fixed offset and bit for bit, or through a matcher that copes
 * with lost samples.
 */
#include "acquisitionFixture.h"

#include "acquisition.h"
#include "bootloader.h"
#include "deviceLink.h"
#include "deviceState.h"
#include "recorder.h"
#include "sampleStream.h"
#include "session.h"

#include "common/emulatorStalls.h"
#include "common/refusedSamples.h"
#include "record/csvText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace acqtest {

const char* const c_informationCommands[8] = {":ACCU:VOLT", ":ACCU:CURR", ":ACCU:TEMP",
                                              ":ACCU:CHAP", ":ACCU:STAT", ":MEAS:TEMP",
                                              ":READ:TIME", ":CHAN:GCUR"};

// Indexed by channel in the order streamOf uses: 0 is the current, 1 to 3 are the voltages 0 to 2.
const char* const c_blockCommands[emulator::c_numberOfChannels] = {":READ:CURB", ":READ:VOLB 0",
                                                                   ":READ:VOLB 1", ":READ:VOLB 2"};

// Delays the replies to the text commands by late_ms. The block commands get no rule, so sample
// transfer itself is not slowed by these. A setting command is listed once per value, because the
// value is part of the command text.
std::vector<emulator::t_rule> slowTextReplyRules(uint32 late_ms) {
    std::vector<emulator::t_rule> rules;
    for (const char* command : c_informationCommands)
        rules.push_back({command, emulator::e_action::DELAY, "", late_ms, -1});
    for (const char* command : {"*IDN?", ":SETT:GPWR", ":SETT:GOSR", ":CHAN:MGET", ":BUFF:ERAS",
                                ":SETT:SPWR HR", ":SETT:SPWR LP", ":SETT:SPWR VLP"})
        rules.push_back({command, emulator::e_action::DELAY, "", late_ms, -1});
    for (const char* osr : {"128", "256", "512", "1024", "2048", "4096", "8192", "16384"})
        rules.push_back(
            {std::string(":SETT:SOSR ") + osr, emulator::e_action::DELAY, "", late_ms, -1});
    return rules;
}

// Channel 0 is the current; channel 3, for example, is stream_voltage[2].
SampleStream& streamOf(int channel) {
    return channel == 0 ? stream_current : stream_voltage[static_cast<size_t>(channel - 1)];
}

namespace {

// Uses the same channel shift as streamOf: channel 2 is voltage1.bin. The path follows the global
// sessionFolder, so it has to be asked for while that still names the session under test.
std::filesystem::path spillFileOf(int channel) {
    return sessionFolder / (channel == 0 ? std::string("current.bin")
                                         : "voltage" + std::to_string(channel - 1) + ".bin");
}

// Reads a file of little-endian 32-bit floats. A file that cannot be opened gives an empty vector,
// and one to three bytes left over at the end are dropped by the division.
std::vector<float> readSpillFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<float> values(bytes.size() / 4);
    for (size_t i = 0; i < values.size(); ++i) {
        uint32 bits = 0;
        // Starts at the highest byte, so the result does not depend on the host's byte order: 00
        // 00 80 3F becomes 0x3F800000, which is 1.0f. The cast to uint8 keeps a negative char from
        // setting the upper bits.
        for (int b = 3; b >= 0; --b) {
            bits = (bits << 8) | static_cast<uint8>(bytes[4 * i + static_cast<size_t>(b)]);
        }
        values[i] = std::bit_cast<float>(bits);
    }
    return values;
}

// Index of the first sample whose bits differ, or values.size() when all match; a refused
// block's samples may be empty cells.
size_t firstMismatch(const emulator::Emulator& device, int channel,
                     const std::vector<float>& values, uint64 emulatorFirst) {
    const testutil::RefusedSamples refused(device.refusedBlocks(), channel);
    for (size_t i = 0; i < values.size(); ++i) {
        const float expected = device.expectedSample(channel, emulatorFirst + i);
        // Comparing bits lets a NaN gap equal the same NaN, which == on floats would not, and
        // tells 0 from -0.
        if (std::bit_cast<uint32>(values[i]) == std::bit_cast<uint32>(expected)) continue;
        // A refused block excuses an empty cell, not a wrong number.
        if (std::isnan(values[i]) && refused.blockOf(emulatorFirst + i) != nullptr) continue;
        return i;
    }
    return values.size();
}

// The text a recording should hold for a sample: nothing for NaN, else seven significant digits,
// so 0.000015f gives "1.5e-05".
std::string valueCell(float value) {
    if (std::isnan(value)) return "";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.7g", static_cast<double>(value));
    return buffer;
}

// These globals outlive a test, so both SetUp and TearDown clear them. No lock is taken here, so
// the acquisition thread must not be running.
void resetSharedState() {
    for (std::string* text :
         {&device_model, &device_serialNumber, &device_softwareVersion, &device_hardwareVersion,
          &device_uptime, &device_accuVoltage, &device_accuCurrent, &device_accuTemperature,
          &device_accuChargePercent, &device_accuStateMachine, &device_sensorTemperature,
          &device_currentChannel, &deviceSetting_powerMode, &deviceSetting_osr,
          &deviceSetting_minimumChannel, &incompatibleFirmwareVersion,
          &firmwareUpdateStatusMessage}) {
        text->clear();
    }
    for (std::atomic<bool>* flag :
         {&deviceSetting_powerModeUpdateRequested, &deviceSetting_osrUpdateRequested,
          &deviceSetting_minimumChannelUpdateRequested, &deviceResetRequested,
          &firmwareUpdateRequested, &showIDNError, &showIncompatibleFirmware, &showConnectionLost,
          &showResetError, &showFirmwareUpdateFinishedPopup, &settingsReadoutRequired,
          &stopUpdaterThread, &deviceAdcError}) {
        *flag = false;
    }
    firmwareImage.clear();
}

} // namespace

void AcquisitionTest::SetUp() {
    char pattern[] = "/tmp/kivo-acq-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why pattern is a writable array. Each
    // test gets a folder of its own.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
    std::filesystem::create_directories(m_folder / "data");
    std::filesystem::create_directories(m_folder / "ports");
    // Has to precede opening a port or starting a session: sessionFolders looks for the sessions
    // below this data folder, and fastOptions hands the same ports folder to the emulator.
    setenv("XDG_DATA_HOME", (m_folder / "data").c_str(), 1);
    setenv("KIVO_PORT_DIR", (m_folder / "ports").c_str(), 1);
    resetSharedState();
}

// The order matters: the thread uses the port, so it is joined before the port is deleted, and the
// emulator goes after the port, recorder and session. It also copes with a test that stopped
// early, where the thread, port or emulator may not exist.
void AcquisitionTest::TearDown() {
    if (m_thread.joinable()) stopThread();
    // The exchange clears the global before the object is freed; deleting null does nothing.
    delete serial.exchange(nullptr);
    recorder.stop();
    endSession();
    if (m_emulator) m_emulator->stop();
    m_emulator.reset();
    resetSharedState();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

// Turns pacing off and sets both restart delays to 200 ms to keep tests short. The folder and port
// number must agree with KIVO_PORT_DIR and with the number openPort uses.
emulator::t_options AcquisitionTest::fastOptions() const {
    emulator::t_options options;
    options.portFolder = (m_folder / "ports").string();
    options.comPort = c_comPort;
    options.pacing = false;
    options.resetDelay_ms = 200;
    options.update.restartDelay_ms = 200;
    return options;
}

emulator::t_options AcquisitionTest::highRateOptions(const emulator::t_signal& signal) const {
    emulator::t_options options = fastOptions();
    options.powerMode = "HR";
    options.osr = "128";
    options.signal = signal;
    return options;
}

void AcquisitionTest::startEmulator(const emulator::t_options& options) {
    m_emulator = std::make_unique<emulator::Emulator>(options);
    ASSERT_TRUE(m_emulator->start()) << m_emulator->lastError();
}

// Needs a started emulator. A failed ASSERT returns from this function only, so the calling test
// goes on unless it checks for a fatal failure. TearDown deletes the port held by serial.
void AcquisitionTest::openPort() {
    JUX::Serial* port = openDevice(c_comPort, nullptr);
    ASSERT_NE(port, nullptr);
    serial = port;
    currentCOMPort = static_cast<uint8>(c_comPort);
}

// Both flags are reset before the thread exists; a stop request left from an earlier run would
// otherwise still stand. m_threadEnded is set after dataUpdater returns, so its end can be polled
// without a blocking join.
void AcquisitionTest::startThread() {
    stopUpdaterThread = false;
    m_threadEnded = false;
    m_thread = std::thread([this] {
        dataUpdater();
        m_threadEnded = true;
    });
}

// Blocks until dataUpdater returns. The joinable test allows a call after waitForThreadEnd has
// already joined the thread.
void AcquisitionTest::stopThread() {
    stopUpdaterThread = true;
    if (m_thread.joinable()) m_thread.join();
}

// For a thread that should end by itself: no stop is requested here. On a timeout the thread stays
// joinable and TearDown stops it. After a success the thread is joined, so a second call needs a
// new startThread.
bool AcquisitionTest::waitForThreadEnd(std::chrono::milliseconds timeout) {
    if (!waitUntil([this] { return m_threadEnded.load(); }, timeout)) return false;
    m_thread.join();
    return true;
}

// Takes the arrival of this command at the emulator as the sign that acquisition begins. The
// streams may still be empty then; waitForSamples covers that.
void AcquisitionTest::waitForAcquisition() {
    ASSERT_TRUE(m_emulator->waitForCommand(":BUFF:ERAS", 1, c_hang));
}

// The channel that lags furthest decides, since all of them must have reached the count.
bool AcquisitionTest::waitForSamples(uint64 samples, std::chrono::milliseconds timeout) {
    return waitUntil(
        [samples] {
            for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
                if (streamOf(channel).size() < samples) return false;
            }
            return true;
        },
        timeout);
}

// Each channel gets its own target from its size now: with 5000 and 4000 samples and more = 1000,
// they wait for 6000 and 5000.
bool AcquisitionTest::waitForMoreSamples(uint64 more, std::chrono::milliseconds timeout) {
    std::array<uint64, emulator::c_numberOfChannels> wanted{};
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel)
        wanted[static_cast<size_t>(channel)] = streamOf(channel).size() + more;
    return waitUntil(
        [wanted] {
            for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
                if (streamOf(channel).size() < wanted[static_cast<size_t>(channel)]) return false;
            }
            return true;
        },
        timeout);
}

// Returns holding dataUpdaterMutex once the block reads have ceased, and the caller keeps the
// thread held for as long as it keeps the lock. Meanwhile the caller must not use lockedCopy,
// deviceStrings or requestSetting, which lock the same non-recursive mutex.
std::unique_lock<std::mutex> AcquisitionTest::holdBetweenCycles() {
    std::unique_lock<std::mutex> lock(dataUpdaterMutex);
    size_t reads = m_emulator->commandCount(":READ:VOLB 2");
    // Ends after 40 polls in a row without a new read of the last channel, about 400 ms; one more
    // read sets the count back to 0.
    for (int stable = 0; stable < 40;) {
        std::this_thread::sleep_for(10ms);
        const size_t now = m_emulator->commandCount(":READ:VOLB 2");
        stable = now == reads ? stable + 1 : 0;
        reads = now;
    }
    return lock;
}

// A missing Sessions folder gives an empty list instead of an exception, because of the error
// code. The order of the folders is unspecified.
std::vector<std::filesystem::path> AcquisitionTest::sessionFolders() const {
    std::vector<std::filesystem::path> folders;
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(m_folder / "data" / "KIVO" / "Sessions", ignored)) {
        folders.push_back(entry.path());
    }
    return folders;
}

// Polls every 5 ms on the calling thread. The condition is tested before the deadline, so one that
// already holds succeeds even with a zero timeout.
bool AcquisitionTest::waitUntil(const std::function<bool()>& condition,
                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The text comes by reference so that it is copied under the lock; a parameter by value would be
// copied before the lock is taken.
std::string AcquisitionTest::lockedCopy(const std::string& text) {
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    return text;
}

// One lock for all the texts gives a snapshot that the thread cannot change halfway, which
// separate calls of lockedCopy would not.
std::vector<std::string> AcquisitionTest::deviceStrings() {
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    return {device_model,
            device_serialNumber,
            device_softwareVersion,
            device_hardwareVersion,
            device_uptime,
            device_accuVoltage,
            device_accuCurrent,
            device_accuTemperature,
            device_accuChargePercent,
            device_accuStateMachine,
            device_sensorTemperature,
            device_currentChannel};
}

// Value and flag change under one lock, so whoever holds the mutex never sees the request without
// its value.
void AcquisitionTest::requestSetting(std::string& setting, std::atomic<bool>& flag,
                                     const std::string& value) {
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    setting = value;
    flag = true;
}

void AcquisitionTest::stopStreams() {
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        streamOf(channel).stop();
    }
}

std::string AcquisitionTest::lossCause(int channel, uint64 kept) const {
    return "channel " + std::to_string(channel) + ": " +
           testutil::lossCause(*m_emulator, channel, kept);
}

// Stream sample first + i is compared with emulator sample first + skipped + i: with first = 100
// and skipped = 2048 the comparison starts at emulator sample 2148. This needs a constant offset,
// so no sample may be lost in between; worstMatchedTimeError is for streams with losses.
double AcquisitionTest::worstTimeError(int channel, uint64 first, uint64 skipped) {
    std::vector<float> values;
    std::vector<double> times;
    const uint64 size = streamOf(channel).size();
    EXPECT_TRUE(streamOf(channel).read(first, size - first, values, times));
    const std::vector<double> taken =
        m_emulator->takenTimes(channel, first + skipped, times.size());
    // Stream times count from the emulator's sample 0, even when skipped is not 0.
    const double origin = m_emulator->takenTimes(channel, 0, 1)[0];
    double worst = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        if (!std::isnan(taken[i]))
            worst = std::max(worst, std::fabs(times[i] - (taken[i] - origin)));
    }
    return worst;
}

double AcquisitionTest::worstMatchedTimeError(int channel) {
    return matchStream(channel).counts.worstTimeError;
}

bool AcquisitionTest::readWholeStream(int channel, std::vector<float>& values,
                                      std::vector<double>& times) {
    // The size is taken once, so repeated attempts ask for the same range while the stream may
    // still grow.
    const uint64 size = streamOf(channel).size();
    return waitUntil([&] { return streamOf(channel).read(0, size, values, times); }, c_hang);
}

// Checks count samples twice, in the stream and in its spill file, where sample i must equal
// emulator sample emulatorFirst + i. The spill file has to be complete up to count, so the callers
// stop the streams first.
void AcquisitionTest::expectSamplesMatch(int channel, uint64 count, uint64 emulatorFirst) {
    std::vector<float> values;
    std::vector<double> times;
    ASSERT_TRUE(streamOf(channel).read(0, count, values, times));
    ASSERT_EQ(values.size(), count) << "channel " << channel;
    const size_t inStream = firstMismatch(*m_emulator, channel, values, emulatorFirst);
    EXPECT_EQ(inStream, values.size())
        << "channel " << channel << ": stream sample " << inStream << "; "
        << testutil::mismatchCause(m_emulator->blocks(), channel, emulatorFirst + inStream);

    std::vector<float> spilled = readSpillFile(spillFileOf(channel));
    ASSERT_GE(spilled.size(), count) << "channel " << channel;
    // The file may hold more than was asked for; the rest is not compared.
    spilled.resize(count);
    const size_t inFile = firstMismatch(*m_emulator, channel, spilled, emulatorFirst);
    EXPECT_EQ(inFile, spilled.size())
        << "channel " << channel << ": spill file sample " << inFile << "; "
        << testutil::mismatchCause(m_emulator->blocks(), channel, emulatorFirst + inFile);
}

// Pairs the whole stream with everything the emulator sent and sorts the losses by where they
// happened. Unlike expectSamplesMatch it goes on after a lost sample, so the samples behind it are
// still checked.
t_streamMatch AcquisitionTest::matchStream(int channel) {
    std::vector<float> values;
    std::vector<double> times;
    EXPECT_TRUE(readWholeStream(channel, values, times)) << "channel " << channel;
    const uint64 sent = m_emulator->samplesSent(channel);
    const std::vector<double> taken = m_emulator->takenTimes(channel, 0, sent);
    const emulator::Emulator& device = *m_emulator;
    // The matcher gets the expected value and the time since sample 0, the zero point of the
    // stream's times. A sample without a taken time gets NaN.
    testutil::SampleMatcher matcher(
        [&](uint64 k) { return static_cast<double>(device.expectedSample(channel, k)); },
        [&](uint64 k) { return k < taken.size() ? taken[k] - taken[0] : std::nan(""); }, sent);
    const std::vector<emulator::t_block> refusedBlocks = device.refusedBlocks();
    const testutil::RefusedSamples refused(refusedBlocks, channel);
    // A block cut short is counted by its entries, which a gap in its lost part may not fill.
    for (const emulator::t_block& block : refusedBlocks)
        if (block.channel == channel && block.cut) matcher.extraCellsMax = 4;
    const std::function<bool(uint64)> isMissing = [&](uint64 k) {
        return std::isnan(device.expectedSample(channel, k));
    };
    testutil::t_lossRuns runs;
    // Must come before the first push, since whereLost later works from these runs.
    testutil::noteLosses(matcher, runs);
    for (size_t i = 0; i < values.size(); ++i)
        matcher.push(static_cast<double>(values[i]), times[i]);
    t_streamMatch result;
    result.counts = matcher.finish(true);
    // Assigns just the t_losses base of the result and leaves counts as set above.
    static_cast<testutil::t_losses&>(result) = testutil::whereLost(runs, refused, isMissing, sent);
    return result;
}

// Allows losses from blocks cut short, which are printed, and fails on wrong values and on samples
// missing or empty elsewhere. Returns the worst time error of all channels, for the test to judge.
double AcquisitionTest::expectEverySampleSentKeptOrRefused() {
    std::array<t_streamMatch, emulator::c_numberOfChannels> matches;
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel)
        matches[static_cast<size_t>(channel)] = matchStream(channel);
    stopStreams();
    double worst = 0;
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const t_streamMatch& match = matches[static_cast<size_t>(channel)];
        const testutil::t_matchCounts& counts = match.counts;
        const uint64 size = streamOf(channel).size();
        EXPECT_EQ(counts.wrong, 0u)
            << "channel " << channel << ": the first at " << counts.firstWrong;
        EXPECT_EQ(match.missingRefused, 0u) << "channel " << channel;
        EXPECT_EQ(match.missingElsewhere, 0u) << lossCause(channel, size);
        EXPECT_EQ(match.emptyElsewhere, 0u) << "channel " << channel;
        // Kept and missing must add up to what was sent, such as 9990 + 10 = 10000, so surplus
        // samples are noticed too.
        EXPECT_EQ(size + counts.missing, m_emulator->samplesSent(channel)) << "channel " << channel;
        std::printf("channel %d: %llu samples sent, %llu of blocks cut short missing, worst time "
                    "error %.6f s\n",
                    channel, static_cast<unsigned long long>(m_emulator->samplesSent(channel)),
                    static_cast<unsigned long long>(match.missingCut), counts.worstTimeError);
        worst = std::max(worst, counts.worstTimeError);
        // The comparison at a fixed offset works only without losses: one missing sample would
        // shift all that follow.
        if (counts.missing == 0) expectSamplesMatch(channel, size);
    }
    return worst;
}

// The strict form: no sample may be missing, not even from a block cut short. Samples of a refused
// block may still be empty cells, as firstMismatch accepts them.
void AcquisitionTest::expectEverySampleSentKept() {
    stopStreams();
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        const uint64 size = streamOf(channel).size();
        EXPECT_EQ(size, m_emulator->samplesSent(channel)) << lossCause(channel, size);
        expectSamplesMatch(channel, size);
    }
}

// For streams that begin late: with 10000 samples sent and count = 4000, stream sample 0 must be
// emulator sample 6000. The thread is stopped first, so that samplesSent stands still while the
// offset is computed.
void AcquisitionTest::expectOnlyTheLastSamples(uint64 count) {
    stopThread();
    stopStreams();
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        EXPECT_EQ(streamOf(channel).size(), count) << "channel " << channel;
        expectSamplesMatch(channel, count, m_emulator->samplesSent(channel) - count);
    }
}

} // namespace acqtest

namespace acqtest {

// The recording must have been started with the header "header" and span the whole stream, because
// its samples are counted from emulator sample 0 and their number is compared with the stream's
// size.
void AcquisitionTest::expectRecordingMatches(const std::filesystem::path& file, double rate) {
    const std::vector<std::string> lines = csvText::lines(csvText::readFile(file));
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines[0], "header");
    // Samples found so far per channel, which is also the index of the next one expected. A row
    // without a sample of a channel does not advance it.
    uint64 present[emulator::c_numberOfChannels] = {};
    size_t mismatches = 0;
    std::string firstMismatch;
    for (size_t row = 1; row < lines.size(); ++row) {
        const std::string& line = lines[row];
        const std::vector<std::string> cells = csvText::cells(line);
        ASSERT_EQ(cells.size(), 8u) << "row " << row << ": " << line;
        for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
            // A row holds a time and a value for each channel in turn, so channel 2 is in cells 4
            // and 5.
            const std::string& time = cells[2 * static_cast<size_t>(channel)];
            const std::string& value = cells[2 * static_cast<size_t>(channel) + 1];
            // No time means no sample in this row, so there may be no value either. A NaN sample
            // differs: it has a time and an empty value, and it counts.
            if (time.empty()) {
                EXPECT_EQ(value, "") << line;
                continue;
            }
            const uint64 index = present[channel]++;
            const std::string expected = valueCell(m_emulator->expectedSample(channel, index));
            // The time must be index / rate to within a microsecond: sample 10 at 1000 per second
            // belongs at 0.01 s.
            if (std::fabs(std::stod(time) - index / rate) > 1e-6 || value != expected) {
                // Keeps the first bad line and counts the rest, so a long faulty recording gives
                // one message instead of one per row.
                if (mismatches++ == 0) firstMismatch = line;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << "first: " << firstMismatch;
    for (int channel = 0; channel < emulator::c_numberOfChannels; ++channel) {
        EXPECT_EQ(present[channel], streamOf(channel).size()) << "channel " << channel;
    }
}

} // namespace acqtest
