#include "common/eventually.h"
#include "common/fileSizeCap.h"
#include "common/tempFolder.h"
#include "csvText.h"

#include "csvCells.h"
#include "dataSaver.h"
#include "deviceState.h"
#include "recorder.h"
#include "sampleStream.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::array<SampleStream*, 4> streams() {
    return {&stream_current, &stream_voltage[0], &stream_voltage[1], &stream_voltage[2]};
}

// The four global streams in a session of their own in a temporary folder, at 1000 samples
// per second with one minute in RAM, so long sessions are read back from the spill files.
class DataSaverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        for (size_t k = 0; k < 4; ++k) {
            streams()[k]->start(folder.path() / ("stream" + std::to_string(k) + ".bin"));
            streams()[k]->markRate(1000.0, 1);
        }
        dataExportRunning = false;
        exportProgress = 0.0f;
        exportFailed = false;
        showExportFinishedPopup = false;
        std::lock_guard<std::mutex> lock(exportPathMutex);
        exportPath.clear();
    }
    void TearDown() override {
        for (SampleStream* stream : streams())
            stream->stop();
    }

    // Appends `count` samples numbered from the stream's size on.
    static void append(size_t k, size_t count) {
        SampleStream& stream = *streams()[k];
        std::vector<float> values(count);
        const uint64 first = stream.size();
        for (size_t i = 0; i < count; ++i)
            values[i] = static_cast<float>(first + i);
        double firstTime = 0.0;
        double rate = 0.0;
        stream.append(values, firstTime, rate);
    }

    static std::string reportedPath() {
        std::lock_guard<std::mutex> lock(exportPathMutex);
        return exportPath;
    }

    // Exports `samples` of each channel into a pipe that the test drains: the first bytes arrive
    // only after the snapshot, and the export then waits on the full pipe while `meanwhile` runs.
    // `text` gets every byte.
    static void exportThroughPipe(const fs::path& pipe, size_t samples,
                                  const std::function<void()>& meanwhile, std::string& text,
                                  t_exportOptions options = {}) {
        for (size_t k = 0; k < 4; ++k)
            append(k, samples);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        options.regularFilesOnly = false; // the test drains the pipe itself
        std::thread exporter(exportSession, pipe, options);
        const int reader = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        char buffer[65536];
        ssize_t got = ::read(reader, buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        text.append(buffer, static_cast<size_t>(got));
        EXPECT_TRUE(dataExportRunning.load());

        meanwhile();
        while ((got = ::read(reader, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(got));
        ::close(reader);
        exporter.join();
    }

    void expectReport(const fs::path& path, bool failed) const {
        EXPECT_EQ(reportedPath(), path.string());
        EXPECT_EQ(exportFailed.load(), failed);
        EXPECT_TRUE(showExportFinishedPopup.load());
        EXPECT_FALSE(dataExportRunning.load());
    }

    TempFolder folder;
};

std::string expectedRow(size_t row, const std::array<size_t, 4>& sizes) {
    std::string line;
    for (size_t k = 0; k < 4; ++k)
        appendCsvPair(line, static_cast<double>(row) / 1000.0, static_cast<float>(row),
                      row < sizes[k], k == 3);
    line.pop_back();
    return line;
}

TEST_F(DataSaverTest, StreamsOfDifferentLengthsGiveRowsOfTheLongest) {
    const std::array<size_t, 4> sizes = {5, 2, 1, 4};
    for (size_t k : {0, 1, 3})
        append(k, sizes[k]);
    // A NaN sample keeps its time cell.
    double firstTime = 0.0;
    double rate = 0.0;
    stream_voltage[1].append({std::numeric_limits<float>::quiet_NaN()}, firstTime, rate);

    const fs::path path = folder.path() / "export.csv";
    dataSaver(path);
    expectReport(path, false);
    EXPECT_EQ(exportProgress.load(), 1.0f);

    const std::string text = csvText::readFile(path);
    EXPECT_EQ(csvText::lines(text)[9], "Content,whole Session");
    const std::vector<std::string> rows = csvText::rows(text);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "0.0000000,0,0.0000000,0,0.0000000,,0.0000000,0");
    for (size_t r = 1; r < rows.size(); ++r)
        EXPECT_EQ(rows[r], expectedRow(r, sizes));
}

TEST_F(DataSaverTest, EmptySessionGivesTheHeaderOnly) {
    const fs::path path = folder.path() / "export.csv";
    dataSaver(path);
    expectReport(path, false);
    EXPECT_EQ(exportProgress.load(), 0.0f);
    const std::string text = csvText::readFile(path);
    EXPECT_EQ(csvText::lines(text).size(), csvText::c_headerLines);
    EXPECT_EQ(text.back(), '\n');
}

// 65537 samples go in two chunks, the second of one row; the progress shows only the two
// chunk ends.
TEST_F(DataSaverTest, SamplesBeyondOneChunkGoInASecondChunk) {
    constexpr size_t samples = 65537;
    for (size_t k = 0; k < 4; ++k)
        append(k, samples);

    std::atomic<bool> done{false};
    std::set<float> seen;
    std::thread watcher([&] {
        while (!done)
            seen.insert(exportProgress.load());
    });
    const fs::path path = folder.path() / "export.csv";
    dataSaver(path);
    done = true;
    watcher.join();
    expectReport(path, false);

    const float afterFirst = 65536.0f / 65537.0f;
    EXPECT_LT(afterFirst, 1.0f);
    for (float progress : seen)
        EXPECT_TRUE(progress == 0.0f || progress == afterFirst || progress == 1.0f) << progress;
    EXPECT_EQ(exportProgress.load(), 1.0f);

    const std::vector<std::string> rows = csvText::rows(csvText::readFile(path));
    ASSERT_EQ(rows.size(), samples);
    const std::array<size_t, 4> sizes = {samples, samples, samples, samples};
    for (size_t r : {size_t(0), size_t(65535), size_t(65536)})
        EXPECT_EQ(rows[r], expectedRow(r, sizes));
}

TEST_F(DataSaverTest, SamplesArrivingDuringTheExportAreLeftOut) {
    constexpr size_t samples = 100000; // two chunks, several MB of rows
    const fs::path pipe = folder.path() / "export.pipe";
    std::string text;
    const auto grow = [] {
        for (size_t k = 0; k < 4; ++k)
            append(k, 5000);
    };
    exportThroughPipe(pipe, samples, grow, text);

    expectReport(pipe, false);
    EXPECT_EQ(stream_current.size(), samples + 5000);
    const std::vector<std::string> rows = csvText::rows(text);
    ASSERT_EQ(rows.size(), samples);
    const std::array<size_t, 4> sizes = {samples, samples, samples, samples};
    EXPECT_EQ(rows.back(), expectedRow(samples - 1, sizes));
}

// A new session (Connect, a firmware update) begins while the export waits on its full pipe:
// the export fails instead of going on with the new session's samples. The chunks read ahead
// before then are written; the first chunk read from the new session and all after it are not.
TEST_F(DataSaverTest, SessionReplacedDuringTheExportFailsIt) {
    constexpr size_t samples = 100000;
    const t_exportOptions options{4096, 2}; // 25 chunks, at most 4 of them read ahead
    const fs::path pipe = folder.path() / "export.pipe";
    std::string text;
    const auto newSession = [this] {
        for (size_t k = 0; k < 4; ++k) {
            streams()[k]->start(folder.path() / ("new" + std::to_string(k) + ".bin"));
            streams()[k]->markRate(1000.0, 1);
            append(k, samples);
        }
    };
    exportThroughPipe(pipe, samples, newSession, text, options);

    expectReport(pipe, true);
    const size_t rows = csvText::rows(text).size();
    EXPECT_LT(rows, samples);
    EXPECT_EQ(rows % options.chunkRows, 0u);
}

// /dev/full takes the open and refuses the bytes, whether they leave with a row or only when
// the file is closed.
TEST_F(DataSaverTest, WriteFailureIsReported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (size_t samples : {size_t(0), size_t(10), size_t(70000)}) {
        for (size_t k = 0; k < 4; ++k)
            append(k, samples);
        for (const t_exportOptions& options :
             {t_exportOptions{65536, exportWorkers(), false}, t_exportOptions{1000, 3, false}}) {
            showExportFinishedPopup = false;
            exportSession("/dev/full", options);
            expectReport("/dev/full", true);
        }
    }
}

// A file size limit refuses the writes past its end in the middle of the export: the writer
// thread stops at the same chunk as the export thread alone, with the same progress and the
// same bytes in the file.
TEST_F(DataSaverTest, WriteFailureMidwayStopsAtTheSameChunkWithWorkers) {
    for (size_t k = 0; k < 4; ++k)
        append(k, 30000); // about 2 MB of rows, beyond the stdio buffer
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limited = before;
    limited.rlim_cur = 1500000;
    // Past the limit a write fails with EFBIG instead of a signal that ends the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    std::array<float, 2> progress{};
    std::array<std::string, 2> text;
    for (uint32 workers : {0u, 3u}) {
        const fs::path path = folder.path() / ("workers" + std::to_string(workers));
        exportSession(path, {1000, workers});
        expectReport(path, true);
        progress[workers != 0] = exportProgress;
        text[workers != 0] = csvText::readFile(path);
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_GT(progress[0], 0.0f);
    EXPECT_LT(progress[0], 1.0f);
    EXPECT_EQ(progress[1], progress[0]);
    EXPECT_EQ(text[0].size(), limited.rlim_cur);
    EXPECT_TRUE(csvText::rows(text[1]) == csvText::rows(text[0]));
}

// Runs dataSaver and gives whether it returned within a bound that only a hang exceeds; an
// export hung on a FIFO is then let go by reading the FIFO.
bool exportReturns(const fs::path& path) {
    std::atomic<bool> done{false};
    std::thread exporter([&] {
        dataSaver(path);
        done = true;
    });
    const auto end = std::chrono::steady_clock::now() + testutil::c_hang;
    while (!done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool returned = done;
    if (!returned) {
        const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char buffer[4096];
        while (!done) {
            if (reader < 0 || ::read(reader, buffer, sizeof buffer) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (reader >= 0) ::close(reader);
    }
    exporter.join();
    return returned;
}

// A FIFO or a device could take the export's bytes only when somebody reads them, or never
// hold them at all: it is refused at once, whether a reader waits or not.
TEST_F(DataSaverTest, TargetsThatAreNoRegularFileAreRefusedAtOnce) {
    for (size_t k = 0; k < 4; ++k)
        append(k, 10);
    const fs::path fifo = folder.path() / "export.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        fs::path path;
        bool reader;
    };
    const Case cases[] = {
        {"FIFO without a reader", fifo, false},
        {"FIFO with a reader", fifo, true},
        {"device", "/dev/null", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int reader = c.reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        showExportFinishedPopup = false;
        EXPECT_TRUE(exportReturns(c.path)) << "the export waited on its target";
        expectReport(c.path, true);
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "bytes reached the FIFO";
            ::close(reader);
        }
    }
}

// Writing into the file that a running recording writes would corrupt both: such a target, by
// any of its names, is refused before anything of it is touched.
TEST_F(DataSaverTest, TheFileOfARunningRecordingIsRefused) {
    append(0, 10);
    const fs::path file = folder.path() / "recording.csv";
    const fs::path hardLink = folder.path() / "other name.csv";
    const fs::path symlink = folder.path() / "link.csv";
    ASSERT_TRUE(recorder.start(file, "header\n"));
    const std::vector<float> values(5, 1.0f);
    for (uint32 k = 0; k < Recorder::c_channels; ++k)
        recorder.feed(k, values, 0.0, 1000.0);
    fs::create_hard_link(file, hardLink);
    fs::create_symlink(file, symlink);

    for (const fs::path& path : {file, hardLink, symlink}) {
        SCOPED_TRACE(path.filename());
        showExportFinishedPopup = false;
        dataSaver(path);
        expectReport(path, true);
    }
    EXPECT_TRUE(recorder.stop());
    const std::string text = csvText::readFile(file);
    EXPECT_EQ(text.substr(0, 7), "header\n");
    EXPECT_EQ(csvText::lines(text).size(), 6u) << text; // the header and five rows
    EXPECT_EQ(text.find("whole Session"), std::string::npos);

    // Once the recording has stopped, its file is a target like any other.
    dataSaver(file);
    expectReport(file, false);
}

// The session's spill files are written by the program too: an export onto one of them, by
// any of its names, would turn every sample read back from it later into garbage. Each is
// refused with the failure report and keeps its samples byte for byte.
TEST_F(DataSaverTest, TheSessionsSpillFilesAreRefused) {
    constexpr size_t samples = 100;
    for (size_t k = 0; k < 4; ++k)
        append(k, samples);
    const fs::path hardLink = folder.path() / "spill under another name.bin";
    const fs::path symlink = folder.path() / "spill link.bin";
    fs::create_hard_link(folder.path() / "stream2.bin", hardLink);
    fs::create_symlink(folder.path() / "stream3.bin", symlink);
    std::vector<fs::path> targets;
    for (size_t k = 0; k < 4; ++k)
        targets.push_back(folder.path() / ("stream" + std::to_string(k) + ".bin"));
    std::vector<std::string> before;
    for (const fs::path& spill : targets) {
        ASSERT_TRUE(waitUntilFileSize(spill, [](uint64 size) { return size == samples * 4; }));
        before.push_back(csvText::readFile(spill));
    }
    targets.push_back(hardLink);
    targets.push_back(symlink);

    for (const fs::path& path : targets) {
        SCOPED_TRACE(path.filename());
        showExportFinishedPopup = false;
        dataSaver(path);
        expectReport(path, true);
    }
    for (size_t k = 0; k < 4; ++k) {
        const fs::path spill = folder.path() / ("stream" + std::to_string(k) + ".bin");
        EXPECT_EQ(csvText::readFile(spill), before[k]) << spill;
    }

    // A stopped stream's file is a target like any other.
    stream_current.stop();
    dataSaver(targets[0]);
    expectReport(targets[0], false);
}

TEST_F(DataSaverTest, FileThatCannotBeOpenedIsReportedWithItsPath) {
    append(0, 10);
    const fs::path path = folder.path() / "missing" / "export.csv";
    dataSaver(path);
    expectReport(path, true);
    EXPECT_EQ(exportProgress.load(), 0.0f);
    EXPECT_FALSE(fs::exists(path));
}

// Samples that left RAM of a stream without spill file are kept nowhere: every other sample is
// exported, theirs leave both cells of their pair empty, and the report counts them.
TEST_F(DataSaverTest, SamplesKeptNowhereLeaveTheirCellsEmptyAndAreCounted) {
    stream_current.start(folder.path() / "missing" / "current.bin");
    stream_current.markRate(1.0, 1); // 61 samples in RAM: samples 0..138 are trimmed at once
    append(0, 200);
    append(1, 200);
    constexpr size_t lost = 139;

    const fs::path path = folder.path() / "export.csv";
    for (const t_exportOptions& options :
         {t_exportOptions{}, t_exportOptions{50, 0}, t_exportOptions{50, 3}}) {
        SCOPED_TRACE(options.chunkRows);
        exportSession(path, options);
        expectReport(path, false);
        EXPECT_EQ(exportProgress.load(), 1.0f);
        {
            std::lock_guard<std::mutex> lock(exportPathMutex);
            EXPECT_EQ(exportNote.rfind(std::to_string(lost) + " Samples", 0), 0u) << exportNote;
        }
        const std::vector<std::string> rows = csvText::rows(csvText::readFile(path));
        ASSERT_EQ(rows.size(), 200u);
        for (size_t r = 0; r < rows.size(); ++r) {
            std::string line;
            appendCsvPair(line, static_cast<double>(r), static_cast<float>(r), r >= lost, false);
            appendCsvPair(line, static_cast<double>(r) / 1000.0, static_cast<float>(r), true,
                          false);
            appendCsvPair(line, 0.0, 0.0f, false, false);
            appendCsvPair(line, 0.0, 0.0f, false, true);
            line.pop_back();
            ASSERT_EQ(rows[r], line) << r;
        }
    }
    // An export of a session that holds every sample has nothing to say.
    stream_current.start(folder.path() / "current.bin");
    exportSession(path, {});
    std::lock_guard<std::mutex> lock(exportPathMutex);
    EXPECT_TRUE(exportNote.empty());
}

// The chunks formatted by workers and written by the writer thread give the same file as the
// export thread alone, over chunk ends, NaN runs and streams of different lengths.
TEST_F(DataSaverTest, WorkersWriteTheSameFileAsTheExportThreadAlone) {
    const std::array<size_t, 4> sizes = {5000, 4321, 2999, 5003};
    for (size_t k = 0; k < 4; ++k) {
        SampleStream& stream = *streams()[k];
        std::vector<float> values(sizes[k]);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = (i / 97 + k) % 5 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                              : std::ldexp(static_cast<float>(i) - 1500.5f,
                                                           static_cast<int>(i % 40) - 30);
        double firstTime = 0.0;
        double rate = 0.0;
        stream.append(values, firstTime, rate);
    }

    const auto exported = [&](const t_exportOptions& options) {
        const fs::path path = folder.path() / ("workers" + std::to_string(options.workers));
        exportSession(path, options);
        expectReport(path, false);
        EXPECT_EQ(exportProgress.load(), 1.0f);
        return csvText::rows(csvText::readFile(path));
    };
    const std::vector<std::string> alone = exported({256, 0});
    ASSERT_EQ(alone.size(), 5003u);
    for (uint32 workers : {1u, 3u})
        EXPECT_TRUE(exported({256, workers}) == alone) << workers;
}

} // namespace
