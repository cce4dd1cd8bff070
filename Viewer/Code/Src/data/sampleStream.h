#pragma once

// The store of one measured channel for one session: the newest samples in memory, every
// sample in a spill file filled by a writer thread of its own, and a min/max overview of
// every block of 256 samples with coarser min/max levels above it, so that a view of any
// span reads a bounded number of entries. Rate segments turn a sample index into a time.

#include "platformPaths.h"

#include <JUX/defines.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SampleStream {
public:
    static constexpr uint32 c_overviewBlock = 256;
    // Each level above the overview has one entry per this many entries of the level below:
    // its memory is a fifteenth of the overview's.
    static constexpr uint32 c_levelFactor = 16;
    // While the spill file refuses writes (a full disk), the samples not yet in it stay in
    // RAM and are retried. Their number may reach the RAM window's target, and at least this
    // many; beyond, the stream gives up its spill file for the rest of the session. A writer
    // that is only slow is never given up.
    static constexpr uint64 c_minUnwrittenLimit = uint64(1) << 20;

    struct s_segment {
        uint64 first; // index of the first sample taken at this rate
        double rate;  // nominal samples per second, above zero
        double time;  // seconds since the session start at which sample `first` was taken
    };

    SampleStream() = default;
    ~SampleStream();
    SampleStream(const SampleStream&) = delete;
    SampleStream& operator=(const SampleStream&) = delete;
    SampleStream(SampleStream&&) = delete;
    SampleStream& operator=(SampleStream&&) = delete;

    // Opens `file` as the spill file of a new, empty session and starts the writer. True when
    // the spill file could be opened for writing and reading.
    bool start(const std::filesystem::path& file);
    // Ends the writer once everything queued is written and closes both files; the samples
    // in memory stay.
    void stop();
    // Starts a rate segment at the current size and sizes the RAM window; a rate of zero or
    // less changes nothing.
    void markRate(double rate, uint32 ramMinutes);
    // The same, for a segment whose first sample was taken `time` seconds after the session
    // start (a change of rate, samples lost in an unknown number); never at or before the
    // sample ahead of it.
    void markRateFrom(double rate, uint32 ramMinutes, double time);
    // Sizes the RAM window at the last segment's rate without adding a segment.
    void setRamMinutes(uint32 minutes);
    // Adds a block of samples; gives back the time of its first sample and the last rate.
    void append(const std::vector<float>& values, double& firstTime, double& rate);
    uint64 size() const;
    // Memory held for this session's samples (RAM window, write queue, overview), in bytes.
    uint64 heldBytes() const;
    // True while this session has no spill file: it could not be created, or it was given up
    // because its writes failed for too long. The samples that leave RAM are kept nowhere.
    bool spillAbandoned() const;
    // True while this session's spill file, under whatever name, is the file `identity` names:
    // nothing else may write into it meanwhile.
    bool spillsTo(const platform::t_fileIdentity& identity) const;
    // The number of the current session: it changes with every start, so a reader that
    // takes it before the size can tell that its indices now name another session's samples.
    uint64 session() const;
    // The samples of an index range with their times; false when part of the range is kept
    // nowhere or the spill file could not be read.
    bool read(uint64 first, uint64 count, std::vector<float>& values, std::vector<double>& times);
    // The same, but false with nothing read once `session` is no longer the current one.
    bool read(uint64 first, uint64 count, std::vector<float>& values, std::vector<double>& times,
              uint64 session);
    // A run of samples in a range read that are kept nowhere: their spill file could not be
    // created, was given up or cannot be read back. `first` counts from the range's start.
    struct s_lostRun {
        uint64 first = 0;
        uint64 count = 0;
    };
    // The samples of an index range with their times, also where part of it is kept nowhere:
    // those samples are one run, given in `lost`, and read as NaN. False with nothing read only
    // once `session` is no longer the current one.
    bool readHeld(uint64 first, uint64 count, std::vector<float>& values,
                  std::vector<double>& times, uint64 session, s_lostRun& lost);
    // Plot points (x = sample index) for the index range first..last within a point budget.
    void view(double first, double last, uint32 maxPoints, std::vector<double>& xs,
              std::vector<double>& ys);

private:
    void writer();
    bool waitForWriteLocked(std::unique_lock<std::mutex>& lock, bool retrying);
    void takeQueueLocked(std::vector<float>& block);
    void startWriterLocked();
    void stopWriter();
    void closeFiles();
    double timeOfLocked(uint64 index) const;
    uint64 readFileLocked(uint64 first, uint64 count, float* out);
    void copyFromRamLocked(uint64 first, uint64 count, float* out) const;
    bool readLocked(uint64 first, uint64 count, std::vector<float>& values);
    void readHeldLocked(uint64 first, uint64 count, std::vector<float>& values, s_lostRun& lost);
    void timesLocked(uint64 first, uint64 count, std::vector<double>& times) const;
    bool readWithTimesLocked(uint64 first, uint64 count, std::vector<float>& values,
                             std::vector<double>& times);

    bool spillingLocked() const;
    uint64 unwrittenLimitLocked() const;
    void abandonSpillLocked();
    void trimRamLocked();
    void shrinkRamLocked();
    // One level above the overview: the extremes of each complete group of 16 entries of the
    // level below. An all-NaN group keeps the scan's +inf (low) and -inf (high), which never
    // win against a valid value, so groups combine without a NaN test.
    struct s_level {
        std::vector<float> low;
        std::vector<float> high;
    };

    void addToOverviewLocked(const float* values, size_t count);
    void foldIntoOpenBlockLocked(const float* values, size_t count);
    void addBlockLocked(float low, float high);
    // Level 0 is the overview, level i above it m_levels[i - 1].
    const std::vector<float>& levelLowLocked(size_t level) const;
    const std::vector<float>& levelHighLocked(size_t level) const;
    void blockExtremesLocked(uint64 first, uint64 end, float& low, float& high) const;
    // The buckets of a view: `count` equal parts of the x range first..last, as many as the
    // plot has pixel columns, so that each column shows the extremes of its own samples. A
    // bucket holds the samples at or right of its left edge and left of the next one's; the
    // last also one right at `last`; none at or beyond `end`.
    struct t_buckets {
        t_buckets(double from, double to, uint64 count, uint64 end);
        // Conversions go through signed integers: unsigned ones take several instructions
        // each on the baseline instruction set, as std::ceil takes a library call, and these
        // run for every bucket in every frame.
        double leftOf(uint64 k) const {
            return first + static_cast<double>(static_cast<int64_t>(k)) * width;
        }
        // The first sample at or right of x, at most `end`: x rounded up by truncation.
        uint64 indexAt(double x) const {
            if (!(x > 0.0)) return 0;
            if (x >= endValue) return end;
            const auto index = static_cast<int64_t>(x);
            return static_cast<uint64>(static_cast<double>(index) < x ? index + 1 : index);
        }
        // Calls fn(left edge, first sample, end sample) for every bucket of from..to-1 that
        // holds samples.
        template <typename Fn> void forEach(uint64 from, uint64 to, Fn fn) const {
            double left = leftOf(from);
            uint64 s = indexAt(left);
            for (uint64 k = from; k < to; ++k) {
                const double right = leftOf(k + 1);
                const uint64 e = k + 1 < count ? indexAt(right) : lastStop;
                if (s < e) fn(left, s, e);
                left = right;
                s = e;
            }
        }
        template <typename Fn> void forEach(Fn fn) const { forEach(0, count, fn); }
        // The bucket's minimum a quarter into it, its maximum three quarters: both inside
        // its pixel column. Two NaN points (a gap) when it held no valid sample.
        void addPair(std::vector<double>& xs, std::vector<double>& ys, double left, float low,
                     float high) const;

        double first;
        double last;
        double width;
        uint64 count;
        uint64 end;
        double endValue; // `end` as a double
        uint64 lastStop; // the end of the last bucket's samples
    };
    void viewSamplesLocked(uint64 a, uint64 n, std::vector<double>& xs, std::vector<double>& ys);
    void viewSampleBucketsLocked(const t_buckets& buckets, std::vector<double>& xs,
                                 std::vector<double>& ys);
    void viewOverviewBucketsLocked(const t_buckets& buckets, std::vector<double>& xs,
                                   std::vector<double>& ys) const;
    void readEdgesLocked(const t_buckets& buckets, uint64 from, uint64 to) const;

    mutable std::mutex m_mutex;
    std::FILE* m_write = nullptr;
    std::FILE* m_read = nullptr;
    // The spill file, while m_write or m_read holds it.
    platform::t_fileIdentity m_identity;
    bool m_identityKnown = false;
    std::vector<float> m_ram;
    uint64 m_ramFirst = 0;
    uint64 m_ramSamples = 6000000;
    std::vector<float> m_overviewMin;
    std::vector<float> m_overviewMax;
    // m_levels[i] has one entry per 16^(i+1) complete blocks; only complete groups count.
    std::vector<s_level> m_levels;
    float m_blockMin = 0.0f;
    float m_blockMax = 0.0f;
    bool m_blockValid = false;
    uint32 m_blockCount = 0;
    uint64 m_size = 0;
    uint64 m_session = 0; // counts the starts
    std::vector<s_segment> m_segments;
    std::vector<float> m_scratch;
    std::string m_name;
    std::thread m_writer;
    std::condition_variable m_writeWake;
    std::vector<float> m_writeQueue;
    // When the oldest sample in m_writeQueue was queued.
    std::chrono::steady_clock::time_point m_queuedSince;
    bool m_writerStop = false;
    // Samples 0..m_written-1 are in the spill file; only a write that reached it counts.
    uint64 m_written = 0;
    // The last write was refused; the unwritten samples then count against their limit.
    bool m_writeRefused = false;
    bool m_spillAbandoned = false;
};

// The four channels of the program, living from before `main` until the program ends.
extern SampleStream stream_current;
extern std::array<SampleStream, 3> stream_voltage;
