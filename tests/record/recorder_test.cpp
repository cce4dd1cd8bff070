#include "common/eventually.h"
#include "common/fileSizeCap.h"
#include "common/tempFolder.h"
#include "csvText.h"

#include "recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string c_header = "header line\n";

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.path().empty()); }
    void TearDown() override { subject.stop(); }

    fs::path file(const char* name) const { return folder.path() / name; }

    // The rows of a file written with c_header.
    static std::vector<std::string> rowsOf(const fs::path& path) {
        std::vector<std::string> lines = csvText::lines(csvText::readFile(path));
        EXPECT_FALSE(lines.empty());
        if (lines.empty()) return lines;
        EXPECT_EQ(lines.front() + "\n", c_header);
        return std::vector<std::string>(lines.begin() + 1, lines.end());
    }

    TempFolder folder;
    Recorder subject;
};

TEST_F(RecorderTest, RecordingWithoutSamplesHoldsTheHeaderOnly) {
    ASSERT_TRUE(subject.start(file("a.csv"), c_header));
    EXPECT_TRUE(subject.isActive());
    EXPECT_TRUE(subject.stop());
    EXPECT_FALSE(subject.isActive());
    EXPECT_EQ(csvText::readFile(file("a.csv")), c_header);
}

TEST_F(RecorderTest, RowsPairChannelsByPositionEachWithItsOwnTime) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(subject.start(file("a.csv"), c_header));
    subject.feed(0, {1.0f, 2.0f}, 0.0, 10.0);
    subject.feed(1, {nan, 3.0f}, 0.5, 10.0);
    subject.feed(2, {4.0f}, 1.0, 4.0);
    subject.feed(3, {5.0f}, 0.0, 0.0); // rate 0: every sample at time 0
    subject.feed(3, {6.0f, 7.0f}, 8.0, 2.0);
    subject.feed(4, {9.0f}, 0.0, 1.0); // no such channel
    ASSERT_TRUE(subject.stop());

    EXPECT_EQ(rowsOf(file("a.csv")), (std::vector<std::string>{
                                         "0.0000000,1,0.5000000,,1.0000000,4,0.0000000,5",
                                         "0.1000000,2,0.6000000,3,,,8.0000000,6",
                                         ",,,,,,8.5000000,7",
                                     }));
}

TEST_F(RecorderTest, ShorterChannelsWaitUntilTheOthersCatchUp) {
    ASSERT_TRUE(subject.start(file("a.csv"), c_header));
    for (uint32 s = 0; s < 3; ++s)
        subject.feed(s, {1.0f, 2.0f, 3.0f}, 0.0, 1.0);
    subject.feed(3, {1.0f}, 0.0, 1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(250)); // a few writer passes
    subject.feed(3, {2.0f, 3.0f}, 1.0, 1.0);
    ASSERT_TRUE(subject.stop());

    const std::vector<std::string> rows = rowsOf(file("a.csv"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2], "2.0000000,3,2.0000000,3,2.0000000,3,2.0000000,3");
}

TEST_F(RecorderTest, SamplesOutsideARecordingAreDropped) {
    subject.feed(0, {1.0f}, 0.0, 1.0); // idle
    ASSERT_TRUE(subject.start(file("a.csv"), c_header));
    subject.feed(0, {2.0f}, 0.0, 1.0);
    ASSERT_TRUE(subject.stop());
    subject.feed(0, {3.0f}, 0.0, 1.0); // stopped

    // A new recording starts with empty queues.
    ASSERT_TRUE(subject.start(file("b.csv"), c_header));
    for (uint32 s = 0; s < 4; ++s)
        subject.feed(s, {4.0f}, 0.0, 1.0);
    ASSERT_TRUE(subject.stop());

    EXPECT_EQ(rowsOf(file("a.csv")), std::vector<std::string>{"0.0000000,2,,,,,,"});
    EXPECT_EQ(rowsOf(file("b.csv")),
              std::vector<std::string>{"0.0000000,4,0.0000000,4,0.0000000,4,0.0000000,4"});
}

TEST_F(RecorderTest, StartWhileRecordingLeavesTheRecordingUntouched) {
    ASSERT_TRUE(subject.start(file("a.csv"), c_header));
    EXPECT_FALSE(subject.start(file("b.csv"), "other\n"));
    EXPECT_FALSE(fs::exists(file("b.csv")));
    EXPECT_TRUE(subject.isActive());
    for (uint32 s = 0; s < 4; ++s)
        subject.feed(s, {1.0f}, 0.0, 1.0);
    EXPECT_TRUE(subject.stop());
    EXPECT_EQ(rowsOf(file("a.csv")).size(), 1u);
}

TEST_F(RecorderTest, StopWithoutRecordingIsFalse) {
    EXPECT_FALSE(subject.stop());
    ASSERT_TRUE(subject.start(file("a.csv"), c_header));
    EXPECT_TRUE(subject.stop());
    EXPECT_FALSE(subject.stop());
}

TEST_F(RecorderTest, FileThatCannotBeOpenedFailsTheStart) {
    EXPECT_FALSE(subject.start(folder.path() / "missing" / "a.csv", c_header));
    EXPECT_FALSE(subject.isActive());
    EXPECT_FALSE(subject.stop());
}

// /dev/full accepts the open and fails every write that reaches it, also the one that only
// happens when the buffer is flushed at the end.
TEST_F(RecorderTest, WriteFailureIsReportedByStop) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (size_t samples : {size_t(0), size_t(3), size_t(20000)}) {
        ASSERT_TRUE(subject.start("/dev/full", c_header));
        const std::vector<float> block(samples, 1.25f);
        for (uint32 s = 0; s < 4; ++s)
            subject.feed(s, block, 0.0, 100.0);
        EXPECT_FALSE(subject.stop()) << samples << " samples";
        EXPECT_FALSE(subject.isActive());
    }
}

// Values are the sample numbers, so a row shows where each channel stands.
std::vector<float> numbered(size_t first, size_t count) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(first + i);
    return values;
}

// Every channel's value cells, in file order, as numbers; -1 for an empty pair.
std::vector<std::vector<double>> channelValues(const std::vector<std::string>& rows) {
    std::vector<std::vector<double>> values(4);
    for (const std::string& row : rows) {
        const std::vector<std::string> cells = csvText::cells(row);
        EXPECT_EQ(cells.size(), 8u) << row;
        if (cells.size() != 8) break;
        for (size_t k = 0; k < 4; ++k)
            values[k].push_back(
                cells[2 * k].empty() ? -1.0 : std::strtod(cells[2 * k + 1].c_str(), nullptr));
    }
    return values;
}

// The disk is full for a while, with room for part of a row: the rows wait, a warning can
// say so, and they go in at their own place once it takes them again, so the recording is
// complete and reported as such. Still full at the stop, the file ends after a whole row and
// the rows that did not reach it are counted.
// The last of the rows numbered(0, 1000) at 1000 rows a second make.
const std::string c_row999 = "0.9990000,999,0.9990000,999,0.9990000,999,0.9990000,999\n";

TEST_F(RecorderTest, RefusedWritesKeepEveryRowWholeAndInPlace) {
    for (const bool freedBeforeStop : {true, false}) {
        const fs::path path = file(freedBeforeStop ? "freed.csv" : "full.csv");
        ASSERT_TRUE(subject.start(path, c_header));
        for (uint32 s = 0; s < 4; ++s)
            subject.feed(s, numbered(0, 1000), 0.0, 1000.0);
        // All of the first rows, not a size seen in the middle of their write: the writer
        // would go on past a cap taken from that size, and the file never end at the cap.
        ASSERT_TRUE(
            testutil::eventually([&] { return csvText::readFile(path).ends_with(c_row999); }));
        {
            FileSizeCap full;
            const uint64 cap = fs::file_size(path) + 50;
            ASSERT_TRUE(full.cap(cap));
            for (uint32 s = 0; s < 4; ++s)
                subject.feed(s, numbered(1000, 2000), 1.0, 1000.0);
            ASSERT_TRUE(waitUntilFileSize(path, [cap](uint64 size) { return size == cap; }));
            EXPECT_TRUE(testutil::eventually([&] { return subject.writesRefused(); }));
            if (freedBeforeStop) {
                full.lift();
                EXPECT_TRUE(testutil::eventually([&] { return !subject.writesRefused(); }));
            }
            EXPECT_EQ(subject.stop(), freedBeforeStop);
            EXPECT_FALSE(subject.writesRefused());
        }

        const std::string text = csvText::readFile(path);
        ASSERT_EQ(text.back(), '\n');
        const std::vector<std::string> rows = rowsOf(path);
        if (freedBeforeStop)
            EXPECT_EQ(rows.size(), 3000u);
        else
            EXPECT_LT(rows.size(), 3000u);
        EXPECT_EQ(subject.lostRows(), 3000u - rows.size());
        ASSERT_FALSE(rows.empty());
        const auto values = channelValues(rows);
        for (size_t k = 0; k < 4; ++k)
            for (size_t i = 0; i < rows.size(); ++i)
                ASSERT_EQ(values[k][i], static_cast<double>(i)) << "channel " << k << " row " << i;
    }
}

// The disk stays full beyond the backlog the recorder keeps: whole rows are given up, counted
// while it happens, and the stop says so, though the rows after the disk came back are in.
TEST_F(RecorderTest, DiskFullBeyondTheBacklogLeavesACountedHole) {
    constexpr size_t block = 65536;
    const fs::path path = file("hole.csv");
    ASSERT_TRUE(subject.start(path, c_header));
    for (uint32 s = 0; s < 4; ++s)
        subject.feed(s, numbered(0, 1000), 0.0, 1000.0);
    ASSERT_TRUE(waitUntilFileSize(path, [](uint64 size) { return size > 40000; }));
    size_t fed = 1000;
    {
        FileSizeCap full;
        ASSERT_TRUE(full.cap(fs::file_size(path) + 50));
        // Times past 10^6 s make each row take over 90 bytes, so this passes the backlog's
        // limit with fewer rows to format.
        for (; fed < 1000 + Recorder::c_unwrittenLimit / 80; fed += block)
            for (uint32 s = 0; s < 4; ++s)
                subject.feed(s, numbered(fed, block), 1e6 + static_cast<double>(fed) / 1000.0,
                             1000.0);
        // Formatting the backlog takes a few seconds; a slow build on a busy machine far more.
        ASSERT_TRUE(testutil::eventually([&] { return subject.lostRows() > 0; }, testutil::c_hang));
        EXPECT_TRUE(subject.writesRefused());
    }
    for (uint32 s = 0; s < 4; ++s)
        subject.feed(s, numbered(fed, 1000), 0.0, 1000.0);
    fed += 1000;
    EXPECT_FALSE(subject.stop());
    const uint64 lost = subject.lostRows();

    const std::vector<std::string> rows = rowsOf(path);
    ASSERT_EQ(rows.size() + lost, fed);
    // The rows before the hole, then the ones after it, each whole and in order.
    const auto values = channelValues(rows);
    size_t hole = 0;
    while (hole < rows.size() && values[0][hole] == static_cast<double>(hole))
        ++hole;
    for (size_t k = 0; k < 4; ++k)
        for (size_t i = 0; i < rows.size(); ++i)
            ASSERT_EQ(values[k][i], static_cast<double>(i < hole ? i : i + lost))
                << "channel " << k << " row " << i;
    EXPECT_EQ(values[0].back(), static_cast<double>(fed - 1));
}

// A disk that refuses the recording from its first line on, with room for part of the
// header only: the header is kept and goes in whole once the disk takes writes again, and only
// rows of samples are counted as lost, whether the disk is still full at the stop or the rows
// kept meanwhile passed their limit.
TEST_F(RecorderTest, ADiskRefusingFromTheStartLosesRowsNeverTheHeader) {
    const std::string header = "Model,ZAV2-S\nSerial Number,1234\nContent,Recording\n\n"
                               "Time Current [s],Current [A]\n";
    const auto headerLines = static_cast<size_t>(std::count(header.begin(), header.end(), '\n'));
    for (const bool beyondTheLimit : {false, true}) {
        SCOPED_TRACE(beyondTheLimit ? "beyond the limit, then freed" : "full at the stop");
        const fs::path path = file(beyondTheLimit ? "freed.csv" : "full.csv");
        size_t fed = 0;
        {
            FileSizeCap full;
            ASSERT_TRUE(full.cap(20)); // within the header's second line
            ASSERT_TRUE(subject.start(path, header));
            const size_t rows = beyondTheLimit ? 1000 + Recorder::c_unwrittenLimit / 80 : 1000;
            for (constexpr size_t block = 65536; fed < rows; fed += block)
                for (uint32 s = 0; s < 4; ++s)
                    subject.feed(s, numbered(fed, block), 1e6 + static_cast<double>(fed) / 1000.0,
                                 1000.0);
            EXPECT_TRUE(testutil::eventually([&] { return subject.writesRefused(); }));
            if (!beyondTheLimit) {
                EXPECT_FALSE(subject.stop());
                EXPECT_EQ(subject.lostRows(), fed);
                continue;
            }
            // Formatting the backlog takes a few seconds; a slow build on a busy machine far more.
            ASSERT_TRUE(
                testutil::eventually([&] { return subject.lostRows() > 0; }, testutil::c_hang));
        }
        for (uint32 s = 0; s < 4; ++s)
            subject.feed(s, numbered(fed, 1000), 2e6, 1000.0);
        fed += 1000;
        EXPECT_FALSE(subject.stop());

        const std::string text = csvText::readFile(path);
        ASSERT_TRUE(text.starts_with(header)) << text.substr(0, 200);
        const std::vector<std::string> lines = csvText::lines(text);
        ASSERT_GE(lines.size(), headerLines);
        const std::vector<std::string> rows(
            lines.begin() + static_cast<std::ptrdiff_t>(headerLines), lines.end());
        EXPECT_EQ(rows.size() + subject.lostRows(), fed);
        const auto values = channelValues(rows);
        ASSERT_FALSE(values[0].empty());
        EXPECT_EQ(values[0].front(), static_cast<double>(subject.lostRows()));
        EXPECT_EQ(values[0].back(), static_cast<double>(fed - 1));
    }
}

TEST_F(RecorderTest, AllChannelsDeliveringGiveCompleteRowsInOrder) {
    constexpr size_t block = 512;
    constexpr size_t cycles = 200;
    ASSERT_TRUE(subject.start(file("a.csv"), c_header));
    std::thread acquisition([&] {
        for (size_t c = 0; c < cycles; ++c)
            for (uint32 s = 0; s < 4; ++s)
                subject.feed(s, numbered(c * block, block), static_cast<double>(c * block) / 1000.0,
                             1000.0);
    });
    acquisition.join();
    ASSERT_TRUE(subject.stop());

    const std::vector<std::string> rows = rowsOf(file("a.csv"));
    ASSERT_EQ(rows.size(), block * cycles);
    const auto values = channelValues(rows);
    for (size_t k = 0; k < 4; ++k)
        for (size_t i = 0; i < rows.size(); ++i)
            ASSERT_EQ(values[k][i], static_cast<double>(i)) << "channel " << k << " row " << i;
    EXPECT_EQ(rows[1234], "1.2340000,1234,1.2340000,1234,1.2340000,1234,1.2340000,1234");
}

// A channel without samples must neither hold the others in memory for the whole recording
// nor cost them a sample: beyond the limit their rows go out with an empty pair for it.
TEST_F(RecorderTest, SilentChannelNeitherGrowsTheQueuesWithoutBoundNorLosesSamples) {
    constexpr size_t block = 2048;
    const size_t total = Recorder::c_pendingLimit + 4 * block;
    ASSERT_TRUE(subject.start(file("a.csv"), c_header));
    for (size_t first = 0; first < total; first += block)
        for (uint32 s : {0u, 1u, 3u})
            subject.feed(s, numbered(first, block), 0.0, 1000.0);

    // Rows reach the file while the recording runs, before stop.
    const auto deadline = std::chrono::steady_clock::now() + testutil::c_hang;
    while (fs::file_size(file("a.csv")) < 1000000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(fs::file_size(file("a.csv")), 1000000u);

    // The silent channel comes back: its samples pair with the rows still queued.
    subject.feed(2, numbered(0, 10), 0.0, 1000.0);
    ASSERT_TRUE(subject.stop());

    const std::vector<std::string> rows = rowsOf(file("a.csv"));
    ASSERT_EQ(rows.size(), total);
    const auto values = channelValues(rows);
    for (size_t k : {0u, 1u, 3u})
        for (size_t i = 0; i < total; ++i)
            ASSERT_EQ(values[k][i], static_cast<double>(i)) << "channel " << k << " row " << i;
    // Where its samples land depends on when the writer made room; they stay together.
    const auto& silent = values[2];
    const size_t back =
        static_cast<size_t>(std::find(silent.begin(), silent.end(), 0.0) - silent.begin());
    ASSERT_GT(back, 0u);
    ASSERT_LE(back + 10, total);
    for (size_t i = 0; i < total; ++i) {
        const double expected = i >= back && i < back + 10 ? static_cast<double>(i - back) : -1.0;
        ASSERT_EQ(silent[i], expected) << "row " << i;
    }
}

} // namespace
