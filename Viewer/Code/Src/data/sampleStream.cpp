#include "sampleStream.h"

#include "platformPaths.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

// The spill file holds the samples' bytes as they lie in memory.
static_assert(std::endian::native == std::endian::little, "spill files are little-endian");
static_assert(sizeof(float) == 4, "spill files hold 4-byte samples");

SampleStream stream_current;
std::array<SampleStream, 3> stream_voltage;

namespace {

constexpr float c_nan = std::numeric_limits<float>::quiet_NaN();

constexpr float c_inf = std::numeric_limits<float>::infinity();

// A view's buckets are read in runs of this many, the entries at a run's bucket edges on this
// many of the lowest levels (the largest arrays) first, once the edges lie at least this many
// blocks apart: closer ones share cache lines, which the processor fetches ahead by itself.
constexpr uint64 c_edgeRun = 32;
constexpr size_t c_edgeLevels = 2;
constexpr double c_edgeGap = 64;

// Spare capacity of the RAM window (in samples) that is never worth giving back.
constexpr uint64 c_shrinkSlack = uint64(1) << 20;

// How often the writer tries again a write that the file refused, also without new samples.
constexpr auto c_retryInterval = std::chrono::seconds(1);

// The writer wakes once this many samples (64 KiB) are queued or the oldest of them has waited
// this long, not for every block: at the device's top rate a block comes every few
// milliseconds, and a wake-up with its small write per block costs more than the write.
// Readers never wait for it, since the RAM window keeps everything not yet written.
constexpr size_t c_writeBatch = 16384;
constexpr auto c_writeDelay = std::chrono::milliseconds(250);

// Extremes of the values that are not NaN: a comparison with NaN is false, so a NaN never
// wins, and the loops stay free of branches. +inf (lowest) and -inf (highest) when there is
// none, which low <= high tells apart from any valid result.
float lowest(const float* values, size_t count) {
    float low = c_inf;
    for (size_t i = 0; i < count; ++i)
        low = values[i] < low ? values[i] : low;
    return low;
}

float highest(const float* values, size_t count) {
    float high = -c_inf;
    for (size_t i = 0; i < count; ++i)
        high = values[i] > high ? values[i] : high;
    return high;
}

// The extremes of a run of entries. Runs combine in index order with the earlier value
// kept on ties, so the result is exactly that of one scan over all of them.
struct t_extremes {
    float low = c_inf;
    float high = -c_inf;
};

// One loop for both: the two comparisons run side by side.
t_extremes scan(const std::vector<float>& lows, const std::vector<float>& highs, uint64 first,
                uint64 end) {
    t_extremes e;
    for (uint64 i = first; i < end; ++i) {
        e.low = lows[i] < e.low ? lows[i] : e.low;
        e.high = highs[i] > e.high ? highs[i] : e.high;
    }
    return e;
}

t_extremes combine(const t_extremes& earlier, const t_extremes& later) {
    return {later.low < earlier.low ? later.low : earlier.low,
            later.high > earlier.high ? later.high : earlier.high};
}

uint64 roundUpToGroup(uint64 index) {
    const uint64 factor = SampleStream::c_levelFactor;
    return (index + factor - 1) / factor * factor;
}

uint64 roundDownToGroup(uint64 index) {
    return index / SampleStream::c_levelFactor * SampleStream::c_levelFactor;
}

void addPoint(std::vector<double>& xs, std::vector<double>& ys, uint64 x, float y) {
    xs.push_back(static_cast<double>(x));
    ys.push_back(static_cast<double>(y));
}

void releaseMemory(std::vector<float>& values) {
    std::vector<float>().swap(values);
}

uint64 ramTarget(double rate, uint32 minutes) {
    return static_cast<uint64>(rate * 60.0 * minutes) + 1;
}

} // namespace

SampleStream::~SampleStream() {
    stopWriter();
    closeFiles();
}

// ---------------------------------------------------------------------------------------------
// Session control

bool SampleStream::start(const std::filesystem::path& file) {
    stopWriter();
    std::lock_guard lock(m_mutex);
    closeFiles();
    ++m_session;
    m_name = file.stem().string();
    m_write = platform::openFile(file, "wb");
    m_read = platform::openFile(file, "rb");
    m_identityKnown = m_write != nullptr && platform::fileIdentity(m_write, m_identity);

    // A new session gives back the memory of the last one, whose peak it may never reach.
    releaseMemory(m_ram);
    m_ramFirst = 0;
    releaseMemory(m_overviewMin);
    releaseMemory(m_overviewMax);
    m_levels = {};
    m_blockCount = 0;
    m_blockValid = false;
    m_size = 0;
    m_segments.clear();
    releaseMemory(m_writeQueue);
    m_written = 0;
    m_writerStop = false;
    m_writeRefused = false;
    m_spillAbandoned = false;

    // A file that can be written but not read back would lose what leaves RAM all the same.
    if (!m_write || !m_read) closeFiles();
    if (m_write) startWriterLocked();
    // Without a spill file what leaves RAM is lost from the start, as after giving one up.
    m_spillAbandoned = m_write == nullptr;
    return m_write != nullptr;
}

// The writer's first step waits for the lock held here, so it sees the stream fully reset.
// Without a thread (resources exhausted) the stream runs as without a spill file rather than
// letting the exception end the acquisition thread.
void SampleStream::startWriterLocked() {
    try {
        m_writer = std::thread(&SampleStream::writer, this);
    } catch (const std::system_error&) {
        closeFiles();
    }
}

void SampleStream::stop() {
    stopWriter();
    std::lock_guard lock(m_mutex);
    closeFiles();
}

void SampleStream::stopWriter() {
    {
        std::lock_guard lock(m_mutex);
        m_writerStop = true;
    }
    m_writeWake.notify_one();
    if (m_writer.joinable()) m_writer.join();
}

void SampleStream::closeFiles() {
    if (m_write) std::fclose(m_write);
    if (m_read) std::fclose(m_read);
    m_write = nullptr;
    m_read = nullptr;
}

// A refused write (a full disk) is not counted: its samples stay queued here and in RAM and
// are written again at their own offset, at the next retry time or at the stop, so the file
// stays an exact prefix of the session and loses nothing once writes succeed again.
void SampleStream::writer() {
    std::vector<float> block; // samples from m_written on, taken from the queue
    bool retrying = false;
    std::unique_lock lock(m_mutex);
    while (waitForWriteLocked(lock, retrying)) {
        takeQueueLocked(block);
        const bool last = m_writerStop;
        std::FILE* file = m_write;
        const uint64 offset = m_written;
        lock.unlock();
        const uint64 bytes = platform::writeFileAt(file, offset * sizeof(float), block.data(),
                                                   block.size() * sizeof(float));
        lock.lock();
        const uint64 done = bytes / sizeof(float);
        m_written += done;
        block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(done));
        // Grown by a slow or refusing disk far beyond what a steady stream needs per pass.
        if (block.empty() && block.capacity() > c_minUnwrittenLimit) releaseMemory(block);
        retrying = !block.empty();
        m_writeRefused = retrying;
        if (retrying && last) break; // still refused at the stop: those samples stay in RAM
    }
    // A refused write may have left part of a sample behind the whole ones.
    if (retrying) platform::truncateFile(m_write, m_written * sizeof(float));
}

// Waits for a batch of samples (see c_writeBatch), a stop, or while a write is refused for the
// next retry time; false when the writer is to end. A stop takes whatever is queued at once.
bool SampleStream::waitForWriteLocked(std::unique_lock<std::mutex>& lock, bool retrying) {
    const auto ending = [&] { return m_writerStop || m_spillAbandoned; };
    if (retrying) {
        m_writeWake.wait_for(lock, c_retryInterval, ending);
    } else {
        m_writeWake.wait(lock, [&] { return ending() || !m_writeQueue.empty(); });
        m_writeWake.wait_until(lock, m_queuedSince + c_writeDelay,
                               [&] { return ending() || m_writeQueue.size() >= c_writeBatch; });
    }
    if (m_spillAbandoned) return false;
    return retrying || !m_writeQueue.empty();
}

// The queue goes on in the block's memory, so neither buffer is allocated again; only behind
// a refused block do new samples have to be added.
void SampleStream::takeQueueLocked(std::vector<float>& block) {
    if (block.empty()) {
        block.swap(m_writeQueue);
        return;
    }
    block.insert(block.end(), m_writeQueue.begin(), m_writeQueue.end());
    m_writeQueue.clear();
}

// ---------------------------------------------------------------------------------------------
// Rates and times

void SampleStream::markRate(double rate, uint32 ramMinutes) {
    std::lock_guard lock(m_mutex);
    if (!(rate > 0.0)) return;
    if (!m_segments.empty() && m_segments.back().first == m_size) {
        m_segments.back().rate = rate;
    } else {
        const double time = m_segments.empty() ? 0.0 : timeOfLocked(m_size);
        m_segments.push_back({m_size, rate, time});
    }
    m_ramSamples = ramTarget(rate, ramMinutes);
}

void SampleStream::markRateFrom(double rate, uint32 ramMinutes, double time) {
    std::lock_guard lock(m_mutex);
    if (!(rate > 0.0)) return;
    // A segment still without samples is replaced.
    if (!m_segments.empty() && m_segments.back().first == m_size) m_segments.pop_back();
    // Never at or before the sample ahead of it.
    if (m_size > 0 && !m_segments.empty()) {
        const double last = timeOfLocked(m_size - 1);
        if (time <= last) time = last + 1.0 / rate;
    }
    m_segments.push_back({m_size, rate, time});
    m_ramSamples = ramTarget(rate, ramMinutes);
}

void SampleStream::setRamMinutes(uint32 minutes) {
    std::lock_guard lock(m_mutex);
    if (m_segments.empty()) return;
    m_ramSamples = ramTarget(m_segments.back().rate, minutes);
}

namespace {

// An index before the segment's start (only when a session's first rate was refused) lies
// before its time rather than wrapping around to a huge time.
double timeInSegment(const SampleStream::s_segment& segment, uint64 index) {
    if (index >= segment.first)
        return static_cast<double>(index - segment.first) / segment.rate + segment.time;
    return segment.time - static_cast<double>(segment.first - index) / segment.rate;
}

} // namespace

double SampleStream::timeOfLocked(uint64 index) const {
    if (m_segments.empty()) return 0.0;
    size_t i = m_segments.size() - 1;
    while (i > 0 && m_segments[i].first > index)
        --i;
    return timeInSegment(m_segments[i], index);
}

// ---------------------------------------------------------------------------------------------
// Appending

void SampleStream::append(const std::vector<float>& values, double& firstTime, double& rate) {
    std::lock_guard lock(m_mutex);
    firstTime = timeOfLocked(m_size);
    rate = m_segments.empty() ? 0.0 : m_segments.back().rate;
    if (values.empty()) return;

    if (spillingLocked()) {
        const size_t queued = m_writeQueue.size();
        m_writeQueue.insert(m_writeQueue.end(), values.begin(), values.end());
        // The writer learns of a first sample (to time its batch) and of a full batch.
        if (queued == 0) m_queuedSince = std::chrono::steady_clock::now();
        if (queued == 0 || (queued < c_writeBatch && m_writeQueue.size() >= c_writeBatch))
            m_writeWake.notify_one();
        if (m_writeRefused && m_size + values.size() - m_written > unwrittenLimitLocked())
            abandonSpillLocked();
    }
    m_ram.insert(m_ram.end(), values.begin(), values.end());
    trimRamLocked();
    addToOverviewLocked(values.data(), values.size());
    m_size += values.size();
}

bool SampleStream::spillingLocked() const {
    return m_write != nullptr && !m_spillAbandoned;
}

uint64 SampleStream::unwrittenLimitLocked() const {
    return std::max(m_ramSamples, c_minUnwrittenLimit);
}

// Writes refused for so long that the unwritten samples would take more than their share of
// memory: from here on the stream runs as without a spill file. The file keeps its exact
// prefix, and reads of the samples that then leave RAM fail rather than give other data.
void SampleStream::abandonSpillLocked() {
    m_spillAbandoned = true;
    releaseMemory(m_writeQueue);
    m_writeWake.notify_one();
}

void SampleStream::trimRamLocked() {
    const uint64 length = m_ram.size();
    if (length <= m_ramSamples + m_ramSamples / 4) return;
    uint64 drop = length - m_ramSamples;
    // A sample leaves RAM only once the writer has put it into the spill file.
    if (spillingLocked())
        drop = m_ramFirst >= m_written ? 0 : std::min(drop, m_written - m_ramFirst);
    if (drop == 0) return;
    m_ram.erase(m_ram.begin(), m_ram.begin() + static_cast<std::ptrdiff_t>(drop));
    m_ramFirst += drop;
    shrinkRamLocked();
}

// After "Minutes in RAM" was lowered, or a backlog of unwritten samples was written at last,
// the buffer may be far larger than the window's peak: it is given back down to that peak
// with room to spare. The spare room and the absolute slack keep it from happening again on
// the next trims, whatever the size of the appended blocks.
void SampleStream::shrinkRamLocked() {
    const uint64 peak = m_ramSamples + m_ramSamples / 4;
    if (m_ram.size() > m_ramSamples || m_ram.capacity() <= 2 * peak + c_shrinkSlack) return;
    std::vector<float> kept;
    kept.reserve(peak + m_ramSamples / 4);
    kept.assign(m_ram.begin(), m_ram.end());
    m_ram.swap(kept);
}

uint64 SampleStream::heldBytes() const {
    std::lock_guard lock(m_mutex);
    uint64 floats = m_ram.capacity() + m_writeQueue.capacity() + m_overviewMin.capacity() +
                    m_overviewMax.capacity();
    for (const s_level& level : m_levels)
        floats += level.low.capacity() + level.high.capacity();
    return floats * sizeof(float);
}

void SampleStream::addToOverviewLocked(const float* values, size_t count) {
    while (count > 0) {
        const size_t run = std::min<size_t>(count, c_overviewBlock - m_blockCount);
        foldIntoOpenBlockLocked(values, run);
        m_blockCount += static_cast<uint32>(run);
        values += run;
        count -= run;
        if (m_blockCount < c_overviewBlock) continue;
        addBlockLocked(m_blockValid ? m_blockMin : c_nan, m_blockValid ? m_blockMax : c_nan);
        m_blockCount = 0;
        m_blockValid = false;
    }
}

// Each 16th entry of a level completes a group, whose extremes become an entry of the level
// above; the levels grow by one whenever the top one completes its first group.
void SampleStream::addBlockLocked(float low, float high) {
    m_overviewMin.push_back(low);
    m_overviewMax.push_back(high);
    for (size_t level = 0; levelLowLocked(level).size() % c_levelFactor == 0; ++level) {
        if (level == m_levels.size()) m_levels.emplace_back();
        const std::vector<float>& lows = levelLowLocked(level);
        const std::vector<float>& highs = levelHighLocked(level);
        const size_t group = lows.size() - c_levelFactor;
        m_levels[level].low.push_back(lowest(&lows[group], c_levelFactor));
        m_levels[level].high.push_back(highest(&highs[group], c_levelFactor));
    }
}

const std::vector<float>& SampleStream::levelLowLocked(size_t level) const {
    return level == 0 ? m_overviewMin : m_levels[level - 1].low;
}

const std::vector<float>& SampleStream::levelHighLocked(size_t level) const {
    return level == 0 ? m_overviewMax : m_levels[level - 1].high;
}

void SampleStream::foldIntoOpenBlockLocked(const float* values, size_t count) {
    const float low = lowest(values, count);
    const float high = highest(values, count);
    if (!(low <= high)) return; // only NaN samples
    if (!m_blockValid) {
        m_blockMin = low;
        m_blockMax = high;
        m_blockValid = true;
        return;
    }
    m_blockMin = std::min(m_blockMin, low);
    m_blockMax = std::max(m_blockMax, high);
}

uint64 SampleStream::size() const {
    std::lock_guard lock(m_mutex);
    return m_size;
}

bool SampleStream::spillAbandoned() const {
    std::lock_guard lock(m_mutex);
    return m_spillAbandoned;
}

bool SampleStream::spillsTo(const platform::t_fileIdentity& identity) const {
    std::lock_guard lock(m_mutex);
    return (m_write != nullptr || m_read != nullptr) && m_identityKnown && m_identity == identity;
}

// ---------------------------------------------------------------------------------------------
// Reading

// The samples from `first` on that the spill file holds, at most `count`, into `out`; returns
// how many arrived. Each read names its own offset, so it never depends on where an earlier one
// ended.
uint64 SampleStream::readFileLocked(uint64 first, uint64 count, float* out) {
    if (!m_read || m_written <= first) return 0;
    const uint64 bytes = std::min(count, m_written - first) * sizeof(float);
    return platform::readFileAt(m_read, first * sizeof(float), out, bytes) / sizeof(float);
}

// The caller guarantees that first..first+count-1 lie in the RAM window.
void SampleStream::copyFromRamLocked(uint64 first, uint64 count, float* out) const {
    if (count == 0) return;
    const auto ramStart = m_ram.begin() + static_cast<std::ptrdiff_t>(first - m_ramFirst);
    std::copy(ramStart, ramStart + static_cast<std::ptrdiff_t>(count), out);
}

bool SampleStream::readLocked(uint64 first, uint64 count, std::vector<float>& values) {
    values.resize(count);
    uint64 fromFile = 0;
    if (first < m_ramFirst) {
        fromFile = std::min(count, m_ramFirst - first);
        if (!m_read || m_written < first + fromFile) {
            values.clear();
            return false;
        }
        const uint64 got = readFileLocked(first, fromFile, values.data());
        if (got < fromFile) {
            values.resize(got);
            return false;
        }
    }
    copyFromRamLocked(first + fromFile, count - fromFile, values.data() + fromFile);
    return true;
}

// What the file gives of the part before the RAM window, then the RAM window: the samples in
// between are kept nowhere, and they are one run, since the file holds a prefix of the session.
void SampleStream::readHeldLocked(uint64 first, uint64 count, std::vector<float>& values,
                                  s_lostRun& lost) {
    values.resize(count);
    const uint64 fromFile = first < m_ramFirst ? std::min(count, m_ramFirst - first) : 0;
    const uint64 got = fromFile > 0 ? readFileLocked(first, fromFile, values.data()) : 0;
    lost = {got, fromFile - got};
    std::fill(values.begin() + static_cast<std::ptrdiff_t>(got),
              values.begin() + static_cast<std::ptrdiff_t>(fromFile), c_nan);
    copyFromRamLocked(first + fromFile, count - fromFile, values.data() + fromFile);
}

uint64 SampleStream::session() const {
    std::lock_guard lock(m_mutex);
    return m_session;
}

bool SampleStream::read(uint64 first, uint64 count, std::vector<float>& values,
                        std::vector<double>& times) {
    std::lock_guard lock(m_mutex);
    return readWithTimesLocked(first, count, values, times);
}

bool SampleStream::read(uint64 first, uint64 count, std::vector<float>& values,
                        std::vector<double>& times, uint64 session) {
    std::lock_guard lock(m_mutex);
    if (session != m_session) {
        values.clear();
        times.clear();
        return false;
    }
    return readWithTimesLocked(first, count, values, times);
}

bool SampleStream::readHeld(uint64 first, uint64 count, std::vector<float>& values,
                            std::vector<double>& times, uint64 session, s_lostRun& lost) {
    std::lock_guard lock(m_mutex);
    values.clear();
    times.clear();
    lost = {};
    if (session != m_session) return false;
    if (first >= m_size) return true;
    count = std::min(count, m_size - first);
    readHeldLocked(first, count, values, lost);
    timesLocked(first, count, times);
    return true;
}

bool SampleStream::readWithTimesLocked(uint64 first, uint64 count, std::vector<float>& values,
                                       std::vector<double>& times) {
    values.clear();
    times.clear();
    if (first >= m_size) return true;
    count = std::min(count, m_size - first);
    if (!readLocked(first, count, values)) return false;
    timesLocked(first, count, times);
    return true;
}

void SampleStream::timesLocked(uint64 first, uint64 count, std::vector<double>& times) const {
    times.assign(count, 0.0); // every sample at time 0 while there is no segment
    if (m_segments.empty()) return;
    size_t segment = 0;
    for (uint64 i = 0; i < count; ++i) {
        const uint64 index = first + i;
        while (segment + 1 < m_segments.size() && m_segments[segment + 1].first <= index)
            ++segment;
        times[i] = timeInSegment(m_segments[segment], index);
    }
}

// ---------------------------------------------------------------------------------------------
// Plot points

void SampleStream::view(double first, double last, uint32 maxPoints, std::vector<double>& xs,
                        std::vector<double>& ys) {
    std::lock_guard lock(m_mutex);
    xs.clear();
    ys.clear();
    // NaN limits give no points, like limits outside the stream.
    if (m_size == 0 || !(last >= 0.0) || !(first < static_cast<double>(m_size))) return;

    // Limits are compared as doubles before they become indices, so huge values cannot
    // overflow the conversion.
    const uint64 a = first > 0.0 ? static_cast<uint64>(std::floor(first)) : 0;
    const double lastCeil = std::ceil(last);
    const uint64 b = lastCeil + 1.0 >= static_cast<double>(m_size)
                         ? m_size
                         : std::min(static_cast<uint64>(lastCeil) + 1, m_size);
    if (a >= b) return;
    const uint64 n = b - a;
    const uint64 budget = std::max<uint32>(maxPoints, 100);

    if (n <= budget) {
        viewSamplesLocked(a, n, xs, ys);
        return;
    }
    // Infinite limits cannot be divided; the samples' own ends stand in for them.
    const double from = std::isfinite(first) ? first : static_cast<double>(a);
    const double to = std::isfinite(last) ? last : static_cast<double>(b - 1);
    const t_buckets buckets(from, to, budget / 2, b);
    if (buckets.width < c_overviewBlock)
        viewSampleBucketsLocked(buckets, xs, ys);
    else
        viewOverviewBucketsLocked(buckets, xs, ys);
}

void SampleStream::viewSamplesLocked(uint64 a, uint64 n, std::vector<double>& xs,
                                     std::vector<double>& ys) {
    if (!readLocked(a, n, m_scratch)) return;
    for (uint64 i = 0; i < n; ++i)
        addPoint(xs, ys, a + i, m_scratch[i]);
}

SampleStream::t_buckets::t_buckets(double from, double to, uint64 count, uint64 end)
    : first(from), last(to), width(to / double(count) - from / double(count)), count(count),
      end(end), endValue(static_cast<double>(static_cast<int64_t>(end))),
      lastStop(indexAt(std::floor(to) + 1.0)) {}

void SampleStream::t_buckets::addPair(std::vector<double>& xs, std::vector<double>& ys, double left,
                                      float low, float high) const {
    const bool valid = low <= high;
    xs.push_back(left + 0.25 * width);
    ys.push_back(static_cast<double>(valid ? low : c_nan));
    xs.push_back(left + 0.75 * width);
    ys.push_back(static_cast<double>(valid ? high : c_nan));
}

void SampleStream::viewSampleBucketsLocked(const t_buckets& buckets, std::vector<double>& xs,
                                           std::vector<double>& ys) {
    const uint64 a = buckets.indexAt(buckets.leftOf(0));
    const uint64 b = buckets.lastStop;
    if (a >= b || !readLocked(a, b - a, m_scratch)) return;
    // One loop a bucket for both extremes: buckets of varying length end their loops where the
    // branch predictor cannot tell, once a loop.
    buckets.forEach([&](double left, uint64 s, uint64 e) {
        const t_extremes bucket = scan(m_scratch, m_scratch, s - a, e - a);
        buckets.addPair(xs, ys, left, bucket.low, bucket.high);
    });
}

void SampleStream::viewOverviewBucketsLocked(const t_buckets& buckets, std::vector<double>& xs,
                                             std::vector<double>& ys) const {
    const uint64 complete = m_overviewMin.size();
    const uint64 openFirst = complete * c_overviewBlock;
    const auto addBucket = [&](double left, uint64 s, uint64 e) {
        // Every block the bucket touches, the open one too.
        t_extremes all;
        const uint64 blockFirst = s / c_overviewBlock;
        const uint64 blockEnd = std::min((e - 1) / c_overviewBlock + 1, complete);
        if (blockFirst < blockEnd) blockExtremesLocked(blockFirst, blockEnd, all.low, all.high);
        if (e > openFirst && m_blockValid) all = combine(all, t_extremes{m_blockMin, m_blockMax});
        buckets.addPair(xs, ys, left, all.low, all.high);
    };
    if (buckets.width < c_edgeGap * c_overviewBlock) {
        buckets.forEach(addBucket);
        return;
    }
    for (uint64 run = 0; run < buckets.count; run += c_edgeRun) {
        const uint64 runEnd = std::min(run + c_edgeRun, buckets.count);
        readEdgesLocked(buckets, run, runEnd);
        buckets.forEach(run, runEnd, addBucket);
    }
}

// Each bucket edge reads a group of entries on every level, far from the last edge's and, as
// the edges follow the pixel columns, at no constant stride the processor could foresee: read
// one edge at a time, each group's cache misses stall its bucket in turn; read for all edges of a
// run first, in a loop that does nothing else, they overlap. Reads, since prefetch hints in
// their place helped in some builds and not in others. A group of 16 floats spans two cache
// lines unless it starts on one: its first and last entry are read.
void SampleStream::readEdgesLocked(const t_buckets& buckets, uint64 from, uint64 to) const {
    float sum = 0.0f;
    for (uint64 k = from; k <= to; ++k) {
        uint64 index = buckets.indexAt(buckets.leftOf(k)) / c_overviewBlock;
        for (size_t level = 0; level < c_edgeLevels && level <= m_levels.size(); ++level) {
            const std::vector<float>& lows = levelLowLocked(level);
            const std::vector<float>& highs = levelHighLocked(level);
            const uint64 group = roundDownToGroup(index);
            if (group + c_levelFactor > lows.size()) break;
            const uint64 last = group + c_levelFactor - 1;
            sum += lows[group] + lows[last] + highs[group] + highs[last];
            index /= c_levelFactor;
        }
    }
    [[maybe_unused]] volatile float read = sum; // so that the reads stay
}

// The extremes of the complete blocks first..end-1 from the fewest entries: at each level the
// entries at either end that fill no whole entry of the level above, the middle from the
// levels above, all that is left from the top level. At most 30 entries a level.
void SampleStream::blockExtremesLocked(uint64 first, uint64 end, float& low, float& high) const {
    if (end - first < c_levelFactor) { // too few to fill a group: the blocks themselves
        const t_extremes blocks = scan(m_overviewMin, m_overviewMax, first, end);
        low = blocks.low;
        high = blocks.high;
        return;
    }
    t_extremes front; // taken from the front, in index order
    t_extremes back;  // taken from the back; each level's run comes before the ones below
    for (size_t level = 0; first < end; ++level) {
        const std::vector<float>& lows = levelLowLocked(level);
        const std::vector<float>& highs = levelHighLocked(level);
        if (level == m_levels.size()) {
            front = combine(front, scan(lows, highs, first, end));
            break;
        }
        const uint64 frontEnd = std::min(roundUpToGroup(first), end);
        const uint64 backFirst = std::max(roundDownToGroup(end), frontEnd);
        front = combine(front, scan(lows, highs, first, frontEnd));
        back = combine(scan(lows, highs, backFirst, end), back);
        first = frontEnd / c_levelFactor;
        end = backFirst / c_levelFactor;
    }
    const t_extremes all = combine(front, back);
    low = all.low;
    high = all.high;
}
