#include "sampleStream.h"

#include "common/fileSizeCap.h"
#include "common/tempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr float c_nan = std::numeric_limits<float>::quiet_NaN();

// Sample i has the value i, exact in a float up to 2^24.
std::vector<float> ramp(uint64 first, uint64 count) {
    std::vector<float> values(count);
    for (uint64 i = 0; i < count; ++i)
        values[i] = static_cast<float>(first + i);
    return values;
}

void append(SampleStream& stream, const std::vector<float>& values) {
    double firstTime = 0.0;
    double rate = 0.0;
    stream.append(values, firstTime, rate);
}

// Appends the ramp first..first+count-1 in blocks of `block` samples.
void appendRamp(SampleStream& stream, uint64 first, uint64 count, uint64 block = 1000) {
    for (uint64 done = 0; done < count; done += block)
        append(stream, ramp(first + done, std::min(block, count - done)));
}

uint64 fileSize(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : size;
}

bool waitForFileSize(const fs::path& file, uint64 bytes) {
    const auto deadline = std::chrono::steady_clock::now() + testutil::c_hang;
    while (fileSize(file) != bytes) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<float> fileSamples(const fs::path& file) {
    std::vector<float> values(fileSize(file) / sizeof(float));
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return {};
    values.resize(std::fread(values.data(), sizeof(float), values.size(), f));
    std::fclose(f);
    return values;
}

struct Points {
    std::vector<double> xs;
    std::vector<double> ys;
};

Points view(SampleStream& stream, double first, double last, uint32 maxPoints = 100) {
    Points points;
    stream.view(first, last, maxPoints, points.xs, points.ys);
    EXPECT_EQ(points.xs.size(), points.ys.size());
    return points;
}

class SampleStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.path().empty()); }

    fs::path spillFile() const { return folder.path() / "current.bin"; }
    // A folder that does not exist: the stream runs without spill file.
    fs::path missingFile() const { return folder.path() / "missing" / "current.bin"; }

    TempFolder folder;
    SampleStream stream;
};

// ---------------------------------------------------------------------------------------------
// The three kinds of view

struct ViewCase {
    uint64 samples;
    size_t points;
    double firstX;
    double firstMaxX; // x of the maximum of the first bucket (the second point)
    double firstMaxY;
};

class ViewCases : public SampleStreamTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(ViewCases, GivesThePointsOfTheBudget100) {
    const ViewCase c = GetParam();
    ASSERT_TRUE(stream.start(spillFile()));
    appendRamp(stream, 0, c.samples);
    const Points p = view(stream, 0, static_cast<double>(c.samples - 1), 100);
    ASSERT_EQ(p.xs.size(), c.points);
    EXPECT_DOUBLE_EQ(p.xs[0], c.firstX);
    EXPECT_EQ(p.ys[0], 0.0);
    EXPECT_DOUBLE_EQ(p.xs[1], c.firstMaxX);
    EXPECT_EQ(p.ys[1], c.firstMaxY);
}

// Beyond the budget, 50 buckets over x 0 to samples - 1, each a fiftieth of it, with its
// minimum a quarter and its maximum three quarters into it.
INSTANTIATE_TEST_SUITE_P(
    SampleStream, ViewCases,
    ::testing::Values(ViewCase{100, 100, 0, 1, 1},     // sample by sample
                      ViewCase{101, 100, 0.5, 1.5, 1}, // buckets of 2 samples
                      ViewCase{12800, 100, 0.25 * (12799.0 / 50), 0.75 * (12799.0 / 50),
                               255},                       // 255.98 samples: 0 to 255
                      ViewCase{12801, 100, 64, 192, 255}), // 256 samples from the overview
    [](const ::testing::TestParamInfo<ViewCase>& info) {
        return std::to_string(info.param.samples) + "Samples";
    });

TEST_F(SampleStreamTest, LastBucketHoldsTheSampleAtTheRightLimit) {
    ASSERT_TRUE(stream.start(spillFile()));
    appendRamp(stream, 0, 101);
    const Points p = view(stream, 0, 100);
    ASSERT_EQ(p.xs.size(), 100u);
    EXPECT_EQ(p.xs[98], 98.5);
    EXPECT_EQ(p.ys[98], 98.0);
    EXPECT_EQ(p.xs[99], 99.5);
    EXPECT_EQ(p.ys[99], 100.0);
}

// Buckets of overview blocks on a ramp: each bucket's minimum is the value at the start of
// the first block it touches, its maximum the last sample of the last one, the open block's
// newest sample for the last bucket.
struct OverviewCase {
    const char* name;
    uint64 samples;
    double first;
    double last;
    double firstLow;
    double firstHigh;
    double lastLow;
    double lastHigh;
};

TEST_F(SampleStreamTest, OverviewBucketsTakeEveryBlockTheyTouch) {
    const OverviewCase cases[] = {
        // Buckets of 394 samples: the first holds 300 to 693, in blocks 1 and 2; the last
        // 19606 to 19999, in blocks 76 and 77 and the open block (from 19968).
        {"open block in the last bucket", 20000, 300, 20000, 256, 3 * 256 - 1, 76 * 256, 19999},
        // Buckets of 1999.98 samples: the first holds 0 to 1999, in blocks 0 to 7; the last
        // 98000 to 99999, in blocks 382 to 389 and the open block (from 99840).
        {"blocks beyond the bucket's samples", 100000, 0, 99999, 0, 8 * 256 - 1, 382 * 256, 99999},
    };
    for (const OverviewCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(stream.start(spillFile()));
        appendRamp(stream, 0, c.samples);
        const Points p = view(stream, c.first, c.last);
        ASSERT_EQ(p.xs.size(), 100u);
        const double width = (c.last - c.first) / 50;
        EXPECT_DOUBLE_EQ(p.xs[0], c.first + 0.25 * width);
        EXPECT_EQ(p.ys[0], c.firstLow);
        EXPECT_DOUBLE_EQ(p.xs[1], c.first + 0.75 * width);
        EXPECT_EQ(p.ys[1], c.firstHigh);
        EXPECT_DOUBLE_EQ(p.xs[98], c.first + 49.25 * width);
        EXPECT_EQ(p.ys[98], c.lastLow);
        EXPECT_DOUBLE_EQ(p.xs[99], c.first + 49.75 * width);
        EXPECT_EQ(p.ys[99], c.lastHigh);
    }
}

// However wide the span, a view stays within its budget and uses most of it.
TEST_F(SampleStreamTest, ViewStaysWithinItsBudgetAtEverySpan) {
    EXPECT_FALSE(stream.start(missingFile()));
    constexpr uint64 c_samples = 3000100;
    appendRamp(stream, 0, c_samples, 100000);
    const uint64 spans[] = {100,   101,    3999,   4000,    12750,   12751,   20000,
                            65537, 131071, 500000, 1000000, 1020001, 2999999, c_samples};
    const uint32 budgets[] = {100, 101, 3839, 4000};
    for (const uint32 budget : budgets) {
        for (const uint64 span : spans) {
            SCOPED_TRACE(::testing::Message() << "span " << span << ", budget " << budget);
            const double last = static_cast<double>(c_samples - 1);
            const Points p = view(stream, last - static_cast<double>(span - 1), last, budget);
            if (span <= budget) {
                EXPECT_EQ(p.xs.size(), span);
                continue;
            }
            EXPECT_LE(p.xs.size(), budget);
            EXPECT_GE(p.xs.size(), budget / 2);
        }
    }
}

struct RangeCase {
    const char* name;
    double first;
    double last;
    uint32 maxPoints;
    size_t points;
    double firstX;
};

TEST_F(SampleStreamTest, ViewLimitsAreCutToTheStream) {
    ASSERT_TRUE(stream.start(spillFile()));
    appendRamp(stream, 0, 50);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const RangeCase cases[] = {
        {"last below 0", -10, -0.5, 100, 0, 0},
        {"first at the end", 50, 60, 100, 0, 0},
        {"first beyond the end", 1e300, inf, 100, 0, 0},
        {"NaN first", nan, 10, 100, 0, 0},
        {"NaN last", 0, nan, 100, 0, 0},
        {"negative first counts as 0", -5, 9, 100, 10, 0},
        {"last beyond the end", 45.5, 1e12, 100, 5, 45},
        {"infinite limits", -inf, inf, 100, 50, 0},
        {"0 to 0 shows sample 0", 0, 0, 100, 1, 0},
        {"fractions widen the range", 2.5, 3.2, 100, 3, 2},
        {"budget below 100 counts as 100", 0, 49, 10, 50, 0},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Points p = view(stream, c.first, c.last, c.maxPoints);
        ASSERT_EQ(p.xs.size(), c.points);
        if (c.points == 0) continue;
        EXPECT_EQ(p.xs[0], c.firstX);
        EXPECT_EQ(p.ys[0], c.firstX);
    }
}

TEST_F(SampleStreamTest, EmptyStreamGivesNothing) {
    EXPECT_TRUE(view(stream, 0, 1000).xs.empty());
    std::vector<float> values{1.0f};
    std::vector<double> times{1.0};
    EXPECT_TRUE(stream.read(0, 10, values, times));
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(times.empty());
    EXPECT_EQ(stream.size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Views against the plain algorithm

struct Extremes {
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
};

// A NaN never wins; on ties the first value stays.
Extremes extremesOf(const float* lows, const float* highs, uint64 count) {
    Extremes e;
    for (uint64 i = 0; i < count; ++i) {
        if (lows[i] < e.low) e.low = lows[i];
        if (highs[i] > e.high) e.high = highs[i];
    }
    return e;
}

void addPair(Points& points, double left, double width, Extremes e) {
    const bool valid = e.low <= e.high;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    points.xs.push_back(left + 0.25 * width);
    points.ys.push_back(valid ? e.low : nan);
    points.xs.push_back(left + 0.75 * width);
    points.ys.push_back(valid ? e.high : nan);
}

// The points of a view the plain way: from every sample of the session and one list of the
// extremes of its blocks, the open one last. Whatever the stream keeps to be fast must not
// change them.
class PlainView {
public:
    explicit PlainView(const std::vector<float>& samples) : m_samples(samples) {
        for (uint64 k = 0; 256 * k < samples.size(); ++k) {
            const uint64 count = std::min<uint64>(256, samples.size() - 256 * k);
            const Extremes e = extremesOf(&samples[256 * k], &samples[256 * k], count);
            m_blockLow.push_back(e.low <= e.high ? e.low : c_nan);
            m_blockHigh.push_back(e.low <= e.high ? e.high : c_nan);
        }
    }

    Points operator()(double first, double last, uint32 maxPoints) const {
        const uint64 size = m_samples.size();
        if (!(last >= 0.0) || !(first < static_cast<double>(size))) return {};
        const uint64 a = first > 0.0 ? static_cast<uint64>(std::floor(first)) : 0;
        const uint64 b =
            static_cast<uint64>(std::min(std::ceil(last) + 1.0, static_cast<double>(size)));
        if (a >= b) return {};
        const uint64 budget = std::max<uint32>(maxPoints, 100);
        Points points;
        if (b - a <= budget) {
            for (uint64 i = a; i < b; ++i) {
                points.xs.push_back(static_cast<double>(i));
                points.ys.push_back(m_samples[i]);
            }
            return points;
        }
        // Bucket k holds the samples from first + k * width on, the last one up to last.
        const uint64 buckets = budget / 2;
        const double width = last / double(buckets) - first / double(buckets);
        const auto indexAt = [&](double x) {
            return x > 0.0 ? std::min<uint64>(static_cast<uint64>(std::ceil(x)), b) : uint64{0};
        };
        for (uint64 k = 0; k < buckets; ++k) {
            const double left = first + double(k) * width;
            const uint64 s = indexAt(left);
            const uint64 e = k + 1 < buckets ? indexAt(first + double(k + 1) * width)
                                             : indexAt(std::floor(last) + 1);
            if (s >= e) continue;
            if (width < 256) {
                addPair(points, left, width, extremesOf(&m_samples[s], &m_samples[s], e - s));
                continue;
            }
            const uint64 from = s / 256;
            const uint64 to = (e - 1) / 256 + 1;
            addPair(points, left, width,
                    extremesOf(&m_blockLow[from], &m_blockHigh[from], to - from));
        }
        return points;
    }

private:
    const std::vector<float>& m_samples;
    std::vector<float> m_blockLow; // NaN when the block held no valid sample
    std::vector<float> m_blockHigh;
};

// A sawtooth with noise, so that a bucket's extremes often lie at its ends; signed zeros for
// ties, now and then an infinity.
float valueAt(uint64 index, uint32 noise) {
    const uint32 pick = noise % (1u << 21);
    if (pick == 1) return std::numeric_limits<float>::infinity();
    if (pick == 2) return -std::numeric_limits<float>::infinity();
    if (pick % 512 == 0) return pick % 1024 == 0 ? 0.0f : -0.0f;
    return static_cast<float>(index % 100003) + static_cast<float>(noise >> 20) * 1e-3f;
}

// Valid runs between NaN runs of up to 2^17 samples: whole blocks and whole groups of blocks
// hold no valid sample.
std::vector<float> samplesWithNaNRuns(uint64 count, uint32 seed) {
    std::mt19937 random(seed);
    const auto runLength = [&] { return 1 + random() % (uint64{1} << (random() % 18)); };
    std::vector<float> values(count, c_nan);
    for (uint64 i = runLength(); i < count; i += runLength()) {
        const uint64 end = std::min(count, i + runLength());
        for (; i < end; ++i)
            values[i] = valueAt(i, static_cast<uint32>(random()));
    }
    return values;
}

// Appends `samples`, the last 16000 (beyond a quarter of the RAM window of 60001 samples) only
// once the spill file holds all others, so that the last append trims the window to its
// target. Gives the first sample in RAM from then on.
uint64 appendAndTrim(SampleStream& stream, const std::vector<float>& samples,
                     const fs::path& file) {
    const uint64 tail = 16000;
    const uint64 head = samples.size() - tail;
    for (uint64 done = 0; done < head; done += 4096)
        append(stream, {samples.data() + done, samples.data() + std::min(done + 4096, head)});
    EXPECT_TRUE(waitForFileSize(file, 4 * head));
    append(stream, {samples.data() + head, samples.data() + samples.size()});
    return samples.size() - 60001;
}

// Equal to the bit (a zero keeps its sign), but any NaN equals any NaN.
bool sameValue(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint64>(a) == std::bit_cast<uint64>(b);
}

void expectSamePoints(const Points& actual, const Points& expected) {
    ASSERT_EQ(actual.xs.size(), expected.xs.size());
    for (size_t i = 0; i < actual.xs.size(); ++i) {
        ASSERT_EQ(actual.xs[i], expected.xs[i]) << "point " << i;
        ASSERT_TRUE(sameValue(actual.ys[i], expected.ys[i]))
            << "point " << i << ": " << actual.ys[i] << " instead of " << expected.ys[i];
    }
}

struct SessionCase {
    const char* file;
    uint64 samples;
    uint32 seed;
};

// One stream, two sessions: the second must not see anything of the first. A third of the
// views straddle the RAM window's start, a third are wide (the upper levels), a third lie
// anywhere; budgets from below 100 to 8192.
TEST_F(SampleStreamTest, ViewsGiveThePointsOfThePlainAlgorithm) {
    const SessionCase sessions[] = {
        // 35157 blocks: 2197, 137 and 8 entries on the levels above, each with a group left
        // open; wide views with small budgets reach the second level above the blocks.
        {"long.bin", 9000200, 1},
        {"short.bin", 300077, 2},
    };
    for (const SessionCase& c : sessions) {
        SCOPED_TRACE(c.file);
        const fs::path file = folder.path() / c.file;
        ASSERT_TRUE(stream.start(file));
        stream.markRate(1000, 1);
        const std::vector<float> samples = samplesWithNaNRuns(c.samples, c.seed);
        const double ramFirst = static_cast<double>(appendAndTrim(stream, samples, file));
        const PlainView plain(samples);

        std::mt19937 random(c.seed);
        const auto uniform = [&](double from, double to) {
            return std::uniform_real_distribution<double>(from, to)(random);
        };
        const double size = static_cast<double>(c.samples);
        for (int i = 0; i < 300 && !HasFatalFailure(); ++i) {
            const double span =
                i % 3 == 1 ? uniform(size / 4, size) : std::exp2(uniform(0, std::log2(size)));
            const double first =
                i % 3 == 0 ? ramFirst - uniform(0, span) : uniform(-1000, size + 1000 - span);
            const auto budget = static_cast<uint32>(std::exp2(uniform(3, 13)));
            SCOPED_TRACE(::testing::Message()
                         << "view of " << first << " to " << first + span << ", budget " << budget);
            expectSamePoints(view(stream, first, first + span, budget),
                             plain(first, first + span, budget));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// NaN samples

TEST_F(SampleStreamTest, NaNBucketsGiveTwoNaNPoints) {
    ASSERT_TRUE(stream.start(spillFile()));
    // Samples 0..255 NaN (a complete NaN block), 256..299 with two NaN among them.
    std::vector<float> values(300, c_nan);
    for (size_t i = 256; i < values.size(); ++i)
        values[i] = static_cast<float>(i);
    values[256] = c_nan;
    values[299] = c_nan;
    append(stream, values);

    // Buckets of 5.98 samples: the first is all NaN, the 43rd (252 to 257) holds only 257.
    Points p = view(stream, 0, 299);
    ASSERT_EQ(p.xs.size(), 100u);
    EXPECT_TRUE(std::isnan(p.ys[0]));
    EXPECT_TRUE(std::isnan(p.ys[1]));
    const double width = 299.0 / 50;
    EXPECT_DOUBLE_EQ(p.xs[84], 42.25 * width);
    EXPECT_EQ(p.ys[84], 257.0);
    EXPECT_DOUBLE_EQ(p.xs[85], 42.75 * width);
    EXPECT_EQ(p.ys[85], 257.0);

    // Sample by sample a NaN stays NaN.
    p = view(stream, 250, 260);
    ASSERT_EQ(p.xs.size(), 11u);
    EXPECT_TRUE(std::isnan(p.ys[6]));
    EXPECT_EQ(p.ys[7], 257.0);

    // Overview: the NaN block gives two NaN points, the next block ignores its NaN samples.
    appendRamp(stream, 300, 12800 - 300);
    p = view(stream, 0, 12800);
    ASSERT_GE(p.xs.size(), 4u);
    EXPECT_TRUE(std::isnan(p.ys[0]));
    EXPECT_TRUE(std::isnan(p.ys[1]));
    EXPECT_EQ(p.ys[2], 257.0);
    EXPECT_EQ(p.ys[3], 511.0);
}

TEST_F(SampleStreamTest, NaNSamplesAreStoredWithTheirBits) {
    ASSERT_TRUE(stream.start(spillFile()));
    const float payloadNaN = std::bit_cast<float>(0x7FC01234u);
    append(stream, {1.0f, payloadNaN, -2.0f});
    stream.stop();
    const std::vector<float> file = fileSamples(spillFile());
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(std::bit_cast<uint32>(file[1]), 0x7FC01234u);
    std::vector<float> values;
    std::vector<double> times;
    ASSERT_TRUE(stream.read(0, 3, values, times));
    EXPECT_EQ(std::bit_cast<uint32>(values[1]), 0x7FC01234u);
}

// ---------------------------------------------------------------------------------------------
// Rate segments and times

TEST_F(SampleStreamTest, SegmentsTurnIndicesIntoTimes) {
    ASSERT_TRUE(stream.start(spillFile()));
    double firstTime = -1;
    double rate = -1;
    stream.append({}, firstTime, rate);
    EXPECT_EQ(firstTime, 0.0);
    EXPECT_EQ(rate, 0.0);
    EXPECT_EQ(stream.size(), 0u);

    stream.markRate(1000, 1);
    appendRamp(stream, 0, 5000);
    stream.markRate(500, 1); // {5000, 500, 5}
    stream.append({}, firstTime, rate);
    EXPECT_DOUBLE_EQ(firstTime, 5.0);
    EXPECT_EQ(rate, 500.0);
    appendRamp(stream, 5000, 2000);

    std::vector<float> values;
    std::vector<double> times;
    ASSERT_TRUE(stream.read(4998, 3000, values, times));
    ASSERT_EQ(times.size(), 2002u); // cut at the end of the stream
    EXPECT_DOUBLE_EQ(times[0], 4.998);
    EXPECT_DOUBLE_EQ(times[1], 4.999);
    EXPECT_DOUBLE_EQ(times[2], 5.0);
    EXPECT_DOUBLE_EQ(times[6000 - 4998], 7.0);
    EXPECT_EQ(values[6000 - 4998], 6000.0f);
}

TEST_F(SampleStreamTest, RefusedAndRepeatedRatesLeaveTheSegments) {
    ASSERT_TRUE(stream.start(spillFile()));
    stream.markRate(1000, 1);
    appendRamp(stream, 0, 1000);
    stream.markRate(0, 1);
    stream.markRate(-5, 1);
    stream.markRate(100, 1);
    stream.markRate(50, 1); // re-rates the segment just begun, keeps its time 1 s
    appendRamp(stream, 1000, 100);
    std::vector<float> values;
    std::vector<double> times;
    ASSERT_TRUE(stream.read(999, 101, values, times));
    EXPECT_DOUBLE_EQ(times[0], 0.999);
    EXPECT_DOUBLE_EQ(times[1], 1.0);
    EXPECT_DOUBLE_EQ(times[100], 1.0 + 99.0 / 50);
}

TEST_F(SampleStreamTest, ASegmentFromAGivenTimeNeverStartsBeforeTheSamplesBefore) {
    ASSERT_TRUE(stream.start(spillFile()));
    stream.markRate(1000, 1);
    appendRamp(stream, 0, 1000);       // up to 0.999 s
    stream.markRate(100, 1);           // {1000, 100, 1}: the next sample's time after a reset
    stream.markRateFrom(50, 1, 3.5);   // replaces it: the device began again at 3.5 s
    appendRamp(stream, 1000, 10);      // up to 3.68 s
    stream.markRateFrom(50, 1, 2.0);   // earlier than the samples before: right after them
    appendRamp(stream, 1010, 10);      // up to 3.88 s
    stream.markRateFrom(50, 1, 3.915); // within a period of 3.9 s: taken as it is
    appendRamp(stream, 1020, 1);
    stream.markRateFrom(50, 1, 4.0);
    appendRamp(stream, 1021, 1);
    stream.markRateFrom(50, 1, 4.1);
    appendRamp(stream, 1022, 1);
    std::vector<float> values;
    std::vector<double> times;
    ASSERT_TRUE(stream.read(999, 24, values, times));
    EXPECT_DOUBLE_EQ(times[0], 0.999);
    EXPECT_DOUBLE_EQ(times[1], 3.5);
    EXPECT_DOUBLE_EQ(times[10], 3.68);
    EXPECT_DOUBLE_EQ(times[11], 3.7);
    EXPECT_DOUBLE_EQ(times[20], 3.88);
    EXPECT_DOUBLE_EQ(times[21], 3.915);
    EXPECT_DOUBLE_EQ(times[22], 4.0);
    EXPECT_DOUBLE_EQ(times[23], 4.1);
}

TEST_F(SampleStreamTest, SamplesBeforeALateFirstSegmentLieBeforeIt) {
    ASSERT_TRUE(stream.start(spillFile()));
    stream.markRate(0, 1);
    appendRamp(stream, 0, 100);
    stream.markRate(10, 1); // {100, 10, 0}
    appendRamp(stream, 100, 10);
    std::vector<float> values;
    std::vector<double> times;
    ASSERT_TRUE(stream.read(50, 60, values, times));
    EXPECT_DOUBLE_EQ(times[0], -5.0);
    EXPECT_DOUBLE_EQ(times[50], 0.0);
    EXPECT_DOUBLE_EQ(times[59], 0.9);
}

// ---------------------------------------------------------------------------------------------
// RAM window, spill file and trimming

TEST_F(SampleStreamTest, RamWindowWithoutSpillFileTrimsAtAQuarterAbove) {
    EXPECT_FALSE(stream.start(missingFile()));
    stream.setRamMinutes(1); // no segment yet: nothing changes
    stream.markRate(10, 2);  // 1201 samples
    stream.setRamMinutes(1); // 601 samples
    stream.markRate(0, 120); // refused: the window stays (an accepted 0 would give 1 sample)
    std::vector<float> values;
    std::vector<double> times;
    appendRamp(stream, 0, 751, 1);
    EXPECT_TRUE(stream.read(0, 1, values, times)); // 751 is not beyond 601 + 150
    appendRamp(stream, 751, 1);
    EXPECT_FALSE(stream.read(150, 1, values, times));
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(times.empty());
    ASSERT_TRUE(stream.read(151, 1000, values, times));
    EXPECT_EQ(values.size(), 601u);
    EXPECT_EQ(values[0], 151.0f);
}

TEST_F(SampleStreamTest, WithoutSpillFileOldRangesShowOnlyFromTheOverview) {
    EXPECT_FALSE(stream.start(missingFile()));
    stream.markRate(10, 1);
    appendRamp(stream, 0, 20000);
    EXPECT_EQ(stream.size(), 20000u);
    EXPECT_TRUE(view(stream, 0, 99).xs.empty());     // sample by sample: gone
    EXPECT_TRUE(view(stream, 0, 12749).xs.empty());  // buckets of samples: gone
    EXPECT_FALSE(view(stream, 0, 19999).xs.empty()); // overview
    const Points recent = view(stream, 19900, 19999);
    ASSERT_EQ(recent.xs.size(), 100u);
    EXPECT_EQ(recent.ys[99], 19999.0);
}

TEST_F(SampleStreamTest, ReadsAcrossSpillFileAndRamWindow) {
    ASSERT_TRUE(stream.start(spillFile()));
    stream.markRate(10, 1); // 601 samples in RAM, trimmed beyond 751
    appendRamp(stream, 0, 1000, 100);
    ASSERT_TRUE(waitForFileSize(spillFile(), 4000));

    // Mark the file's copy of samples 0..999 so reads show where each sample came from.
    {
        std::FILE* f = std::fopen(spillFile().c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::vector<float> marks = ramp(0, 1000);
        for (float& mark : marks)
            mark = -mark - 1;
        std::fwrite(marks.data(), sizeof(float), marks.size(), f);
        std::fclose(f);
    }
    // Trimming needs the writer to have counted the samples; go on until a sample comes
    // from the file.
    std::vector<float> values;
    std::vector<double> times;
    uint64 size = 1000;
    for (int i = 0; i < 100; ++i) {
        appendRamp(stream, size, 100);
        size += 100;
        ASSERT_TRUE(waitForFileSize(spillFile(), 4 * size));
        ASSERT_TRUE(stream.read(0, 1, values, times));
        if (values[0] < 0) break;
    }
    ASSERT_EQ(values[0], -1.0f) << "the RAM window was never trimmed";

    ASSERT_TRUE(stream.read(0, size, values, times));
    ASSERT_EQ(values.size(), size);
    uint64 fromRam = 0;
    while (fromRam < size && values[fromRam] != static_cast<float>(fromRam))
        ++fromRam;
    ASSERT_GT(fromRam, 0u);
    for (uint64 i = 0; i < size; ++i) {
        const bool marked = i < fromRam && i < 1000;
        ASSERT_EQ(values[i], marked ? -static_cast<float>(i) - 1 : static_cast<float>(i)) << i;
    }
    EXPECT_DOUBLE_EQ(times[size - 1], (size - 1) / 10.0);
    // Views of the old range read the file, too.
    const Points old = view(stream, 0, 9);
    ASSERT_EQ(old.ys.size(), 10u);
    EXPECT_EQ(old.ys[9], -10.0);
}

// The spill file is a pipe that nobody drains: the writer blocks as on a disk that has
// stopped, and the RAM window must keep every sample it has not written.
TEST_F(SampleStreamTest, TrimmingNeverDropsUnwrittenSamples) {
    ASSERT_EQ(::mkfifo(spillFile().c_str(), 0600), 0);
    const int drain = ::open(spillFile().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(drain, 0);
    stream.start(spillFile());
    stream.markRate(10, 1);
    const uint64 count = 200000; // 800 kB, far beyond what a pipe buffers
    appendRamp(stream, 0, count, 2048);

    std::vector<float> values;
    std::vector<double> times;
    const bool read = stream.read(100000, count, values, times);

    // Drain the pipe before any check can end the test: stopping writes everything queued.
    ::fcntl(drain, F_SETFL, 0);
    std::atomic<uint64> drained{0};
    std::thread reader([&] {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t got = ::read(drain, buffer.data(), buffer.size());
            if (got <= 0) break;
            drained += static_cast<uint64>(got);
        }
    });
    stream.stop();
    reader.join();
    ::close(drain);
    EXPECT_EQ(drained.load(), 4 * count);

    ASSERT_TRUE(read);
    EXPECT_EQ(values, ramp(100000, count - 100000));
}

// Reads the samples first..first+count-1, which must be the ramp.
void expectRamp(SampleStream& stream, uint64 first, uint64 count) {
    std::vector<float> values;
    std::vector<double> times;
    ASSERT_TRUE(stream.read(first, count, values, times)) << first;
    EXPECT_EQ(values, ramp(first, count));
}

// The spill file holds samples 0..999; then the disk is full for a while, with room left for
// half a sample. Returns once the writer has tried the next block and been refused.
void fillTheDisk(SampleStream& stream, const fs::path& file, FileSizeCap& cap) {
    stream.markRate(10, 1); // 601 samples in RAM, trimmed beyond 751
    append(stream, ramp(0, 1000));
    ASSERT_TRUE(waitForFileSize(file, 4000));
    ASSERT_TRUE(cap.cap(4002));
    append(stream, ramp(1000, 1000));
    ASSERT_TRUE(waitForFileSize(file, 4002)) << "the writer never tried";
}

// A refused write is retried, by a quiet stream too, at the samples' own offsets; meanwhile
// the RAM window keeps every sample the file does not hold.
TEST_F(SampleStreamTest, RefusedSpillWriteIsRetriedAndLosesNothing) {
    ASSERT_TRUE(stream.start(spillFile()));
    {
        FileSizeCap cap;
        ASSERT_NO_FATAL_FAILURE(fillTheDisk(stream, spillFile(), cap));
        append(stream, ramp(2000, 1000)); // would trim sample 1000 if it counted as written
        expectRamp(stream, 0, 3000);
        EXPECT_EQ(fileSize(spillFile()), 4002u);
    }
    ASSERT_TRUE(waitForFileSize(spillFile(), 4 * 3000)) << "no retry without new samples";
    appendRamp(stream, 3000, 100000);
    expectRamp(stream, 0, 103000);
    EXPECT_FALSE(stream.spillAbandoned());
    stream.stop();
    EXPECT_EQ(fileSamples(spillFile()), ramp(0, 103000));
}

// Stopped while the disk is still full: the file keeps whole samples only, the rest stays in
// RAM.
TEST_F(SampleStreamTest, StopWhileWritesAreRefusedKeepsTheFileAnExactPrefix) {
    ASSERT_TRUE(stream.start(spillFile()));
    FileSizeCap cap;
    ASSERT_NO_FATAL_FAILURE(fillTheDisk(stream, spillFile(), cap));
    stream.stop();
    cap.lift();
    EXPECT_EQ(fileSamples(spillFile()), ramp(0, 1000));
    expectRamp(stream, 1000, 1000);
}

// Writes refused until the unwritten samples pass their limit: the stream gives up its spill
// file, says so, and fails reads of what then leaves RAM instead of giving other samples.
TEST_F(SampleStreamTest, RefusedWritesBeyondTheLimitAbandonTheSpillFile) {
    ASSERT_TRUE(stream.start(spillFile()));
    {
        FileSizeCap cap;
        ASSERT_NO_FATAL_FAILURE(fillTheDisk(stream, spillFile(), cap));
        appendRamp(stream, 2000, SampleStream::c_minUnwrittenLimit - 1000, 4096);
        EXPECT_FALSE(stream.spillAbandoned());
        expectRamp(stream, 1000, 1000);
        appendRamp(stream, 2000 + SampleStream::c_minUnwrittenLimit - 1000, 1);
        EXPECT_TRUE(stream.spillAbandoned());
    }
    const uint64 size = stream.size();
    appendRamp(stream, size, 500);
    std::vector<float> values;
    std::vector<double> times;
    EXPECT_FALSE(stream.read(1000, 1, values, times));
    expectRamp(stream, 0, 1000);   // from the file
    expectRamp(stream, size, 500); // from RAM
    stream.stop();
    EXPECT_EQ(fileSamples(spillFile()), ramp(0, 1000));

    ASSERT_TRUE(stream.start(spillFile()));
    EXPECT_FALSE(stream.spillAbandoned());
}

// What a read of a whole session gives where part of it is kept nowhere: every sample still
// held, in the file or in RAM, and the run in between named, read as NaN with its times.
void expectHeldAroundOneLostRun(SampleStream& stream, uint64 heldFromFile) {
    const uint64 size = stream.size();
    std::vector<float> values;
    std::vector<double> times;
    SampleStream::s_lostRun lost;
    ASSERT_TRUE(stream.readHeld(0, size + 10, values, times, stream.session(), lost));
    ASSERT_EQ(values.size(), size);
    ASSERT_EQ(times.size(), size);
    EXPECT_EQ(lost.first, heldFromFile);
    ASSERT_GT(lost.count, 0u);
    ASSERT_LT(lost.first + lost.count, size);
    for (uint64 i = 0; i < size; ++i) {
        const bool kept = i < lost.first || i >= lost.first + lost.count;
        ASSERT_EQ(std::isnan(values[i]), !kept) << i;
        if (kept) {
            ASSERT_EQ(values[i], static_cast<float>(i)) << i;
        }
        ASSERT_DOUBLE_EQ(times[i], i / 10.0) << i;
    }
    // A range inside the run, and one that starts in it.
    ASSERT_TRUE(stream.readHeld(lost.first + 1, 2, values, times, stream.session(), lost));
    EXPECT_EQ(lost.first, 0u);
    EXPECT_EQ(lost.count, 2u);
    ASSERT_TRUE(stream.readHeld(heldFromFile + 1, size, values, times, stream.session(), lost));
    EXPECT_EQ(lost.first, 0u);
    ASSERT_EQ(values.size(), size - heldFromFile - 1);
    EXPECT_EQ(values.back(), static_cast<float>(size - 1));
    EXPECT_FALSE(stream.readHeld(0, 1, values, times, stream.session() + 1, lost));
    EXPECT_TRUE(values.empty());
}

TEST_F(SampleStreamTest, ReadHeldGivesEverySampleStillHeld) {
    {
        SCOPED_TRACE("no spill file");
        EXPECT_FALSE(stream.start(missingFile()));
        EXPECT_TRUE(stream.spillAbandoned());
        stream.markRate(10, 1);
        appendRamp(stream, 0, 2000);
        expectHeldAroundOneLostRun(stream, 0);
    }
    {
        SCOPED_TRACE("spill file given up");
        ASSERT_TRUE(stream.start(spillFile()));
        {
            FileSizeCap cap;
            ASSERT_NO_FATAL_FAILURE(fillTheDisk(stream, spillFile(), cap));
            appendRamp(stream, 2000, SampleStream::c_minUnwrittenLimit, 4096);
            ASSERT_TRUE(stream.spillAbandoned());
        }
        appendRamp(stream, stream.size(), 5000);
        expectHeldAroundOneLostRun(stream, 1000);
        stream.stop();
    }
}

// Makes every thread created while it lives fail for want of room for its stack, and puts
// the default back even when the test fails.
class ThreadsCannotStart {
public:
    ThreadsCannotStart() {
        ::pthread_getattr_default_np(&m_saved);
        pthread_attr_t huge;
        ::pthread_attr_init(&huge);
        ::pthread_attr_setstacksize(&huge, size_t(1) << 60);
        ::pthread_setattr_default_np(&huge);
        ::pthread_attr_destroy(&huge);
    }
    ~ThreadsCannotStart() {
        ::pthread_setattr_default_np(&m_saved);
        ::pthread_attr_destroy(&m_saved);
    }
    ThreadsCannotStart(const ThreadsCannotStart&) = delete;
    ThreadsCannotStart& operator=(const ThreadsCannotStart&) = delete;

private:
    pthread_attr_t m_saved{};
};

TEST_F(SampleStreamTest, WriterThatCannotStartLeavesTheStreamWithoutSpillFile) {
    {
        ThreadsCannotStart noThreads;
        EXPECT_FALSE(stream.start(spillFile()));
    }
    stream.markRate(10, 1); // 601 samples in RAM, trimmed beyond 751
    appendRamp(stream, 0, 1000);
    std::vector<float> values;
    std::vector<double> times;
    EXPECT_FALSE(stream.read(0, 1, values, times)); // trimmed and kept nowhere
    ASSERT_TRUE(stream.read(999, 1, values, times));
    EXPECT_EQ(values, ramp(999, 1));
    stream.stop();
    EXPECT_EQ(fileSize(spillFile()), 0u);

    // The next session has its writer again.
    ASSERT_TRUE(stream.start(spillFile()));
    appendRamp(stream, 0, 10);
    stream.stop();
    EXPECT_EQ(fileSamples(spillFile()), ramp(0, 10));
}

TEST_F(SampleStreamTest, NewSessionStartsEmptyWithAFreshOverview) {
    ASSERT_TRUE(stream.start(spillFile()));
    stream.markRate(10, 1);
    append(stream, std::vector<float>(100, 1000.0f)); // left in the open block
    ASSERT_TRUE(stream.start(folder.path() / "voltage0.bin"));
    EXPECT_EQ(stream.size(), 0u);
    double firstTime = -1;
    double rate = -1;
    stream.append({}, firstTime, rate);
    EXPECT_EQ(rate, 0.0); // segments are gone
    appendRamp(stream, 0, 12800);
    const Points p = view(stream, 0, 12799);
    ASSERT_GE(p.ys.size(), 2u);
    EXPECT_EQ(p.ys[0], 0.0);
    EXPECT_EQ(p.ys[1], 255.0);
    stream.stop();
    EXPECT_EQ(fileSize(spillFile()), 400u); // the old file got its samples
    EXPECT_EQ(fileSize(folder.path() / "voltage0.bin"), 4 * 12800u);
}

// An hour at 1000 samples per second in RAM, then the window lowered to a minute or a new
// session: the memory of the peak is given back, and the window keeps working.
TEST_F(SampleStreamTest, MemoryOfTheWindowsPeakIsGivenBack) {
    struct Case {
        const char* name;
        uint64 heldAfter; // at most, in bytes
        std::function<void(SampleStream&)> shrink;
    };
    const uint64 samples = 4000000;
    const Case cases[] = {
        {"Minutes in RAM lowered", 1u << 20,
         [&](SampleStream& s) {
             s.setRamMinutes(1);
             appendRamp(s, samples, 1000);
         }},
        {"new session", 0, [&](SampleStream& s) { s.start(missingFile()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stream.start(missingFile()); // trimming needs no writer
        stream.markRate(1000, 60);
        appendRamp(stream, 0, samples, 4096);
        EXPECT_GE(stream.heldBytes(), 4 * samples);
        c.shrink(stream);
        EXPECT_LE(stream.heldBytes(), c.heldAfter);
        const uint64 size = stream.size();
        appendRamp(stream, size, 1000);
        expectRamp(stream, size, 1000);
    }
}

TEST_F(SampleStreamTest, ReadsOfAReplacedSessionFail) {
    ASSERT_TRUE(stream.start(spillFile()));
    appendRamp(stream, 0, 100);
    const uint64 old = stream.session();
    std::vector<float> values;
    std::vector<double> times;
    ASSERT_TRUE(stream.read(0, 100, values, times, old));
    EXPECT_EQ(values, ramp(0, 100));

    ASSERT_TRUE(stream.start(folder.path() / "voltage0.bin"));
    append(stream, std::vector<float>(100, -1.0f));
    EXPECT_NE(stream.session(), old);
    EXPECT_FALSE(stream.read(0, 100, values, times, old));
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(times.empty());
    EXPECT_TRUE(stream.read(0, 100, values, times, stream.session()));
    stream.stop(); // a stop keeps the session
    EXPECT_TRUE(stream.read(0, 100, values, times, stream.session()));
}

// ---------------------------------------------------------------------------------------------
// Concurrency

TEST_F(SampleStreamTest, ConcurrentAppendViewAndReadKeepEverySample) {
    ASSERT_TRUE(stream.start(spillFile()));
    stream.markRate(10, 1); // a small RAM window, so reads reach into the file
    constexpr uint64 c_block = 2048;
    constexpr uint64 c_blocks = 300;
    std::atomic<bool> done{false};

    // Joined also when a check ends the test early.
    std::jthread appender([&] {
        for (uint64 k = 0; k < c_blocks; ++k)
            append(stream, ramp(k * c_block, c_block));
        done = true;
    });
    uint64 checks = 0;
    std::vector<float> values;
    std::vector<double> times;
    std::vector<double> xs;
    std::vector<double> ys;
    while (!done || checks < 10) {
        const uint64 size = stream.size();
        if (size == 0) continue;
        const uint64 first = (checks * 7919) % size;
        ASSERT_TRUE(stream.read(first, 5000, values, times));
        for (uint64 i = 0; i < values.size(); ++i)
            ASSERT_EQ(values[i], static_cast<float>(first + i));
        stream.view(static_cast<double>(first), static_cast<double>(first + 99), 100, xs, ys);
        ASSERT_EQ(xs.size(), std::min<uint64>(100, size - first));
        for (size_t i = 0; i < xs.size(); ++i)
            ASSERT_EQ(ys[i], xs[i]);
        stream.view(0, static_cast<double>(size), 4000, xs, ys);
        ++checks;
    }
    appender.join();
    stream.stop();

    const uint64 size = stream.size();
    ASSERT_EQ(size, c_block * c_blocks);
    EXPECT_EQ(fileSize(spillFile()), 4 * size);
    EXPECT_EQ(fileSamples(spillFile()), ramp(0, size));
}

} // namespace
