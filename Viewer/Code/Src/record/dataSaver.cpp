#include "dataSaver.h"

#include "csvCells.h"
#include "deviceState.h"
#include "platformPaths.h"
#include "recorder.h"
#include "sampleStream.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32 c_channels = 4;

// A larger buffer than the C runtime's default: the header and any short chunk go out in fewer
// writes.
constexpr size_t c_fileBuffer = size_t(1) << 20;

// Every worker keeps a chunk's samples and text (about 9 MB at 65536 rows) in the ring, and the
// writer bounds the throughput long before more of them could help.
constexpr uint32 c_maxWorkers = 6;

// One chunk of every channel, kept from chunk to chunk so the export's memory stays bounded.
struct t_chunk {
    std::array<std::vector<float>, c_channels> values;
    std::array<std::vector<double>, c_channels> times;
    // The samples of each channel's part that are kept nowhere: their pairs stay empty.
    std::array<SampleStream::s_lostRun, c_channels> lost;
};

std::array<SampleStream*, c_channels> exportStreams() {
    return {&stream_current, &stream_voltage[0], &stream_voltage[1], &stream_voltage[2]};
}

// What the export covers: each stream's session and size when it began. The session is taken
// first, so a session that begins in between fails the reads rather than mixing two sessions.
struct t_snapshot {
    std::array<SampleStream*, c_channels> streams;
    std::array<uint64, c_channels> sessions{};
    std::array<uint64, c_channels> sizes{};
};

t_snapshot takeSnapshot() {
    t_snapshot snapshot{exportStreams()};
    for (uint32 k = 0; k < c_channels; ++k) {
        snapshot.sessions[k] = snapshot.streams[k]->session();
        snapshot.sizes[k] = snapshot.streams[k]->size();
    }
    return snapshot;
}

// The rows of the snapshot cut into chunks; chunk c holds the rows c * chunkRows on.
struct t_plan {
    t_snapshot snapshot;
    uint64 rows = 0;
    uint64 chunkRows = 1;

    uint64 chunks() const { return rows / chunkRows + (rows % chunkRows != 0 ? 1 : 0); }
    uint64 first(uint64 c) const { return c * chunkRows; }
    uint64 rowsIn(uint64 c) const { return std::min(rows - first(c), chunkRows); }
    // Also after a chunk that failed.
    void progressAfter(uint64 c) const {
        exportProgress = static_cast<float>(first(c) + rowsIn(c)) / static_cast<float>(rows);
    }
};

// Reads the samples of chunk c of every channel that has them in its snapshot and adds those
// kept nowhere to `lost`; a channel whose session has been replaced still lets the others be
// read, but fails the chunk.
bool readChunk(const t_plan& plan, uint64 c, t_chunk& chunk, uint64& lost) {
    const uint64 first = plan.first(c);
    bool read = true;
    for (uint32 k = 0; k < c_channels; ++k) {
        const uint64 size = plan.snapshot.sizes[k];
        chunk.lost[k] = {};
        if (first < size) {
            const uint64 count = std::min(size - first, plan.chunkRows);
            if (!plan.snapshot.streams[k]->readHeld(first, count, chunk.values[k], chunk.times[k],
                                                    plan.snapshot.sessions[k], chunk.lost[k]))
                read = false;
            lost += chunk.lost[k].count;
        } else {
            chunk.values[k].clear();
            chunk.times[k].clear();
        }
    }
    return read;
}

bool held(const t_chunk& chunk, uint32 k, uint64 r) {
    const SampleStream::s_lostRun& lost = chunk.lost[k];
    return r < chunk.values[k].size() && r < chunk.times[k].size() &&
           (r < lost.first || r - lost.first >= lost.count);
}

// The rows of chunk c as text, replacing what `text` held (its capacity stays); one append per
// row.
void formatChunk(const t_plan& plan, uint64 c, const t_chunk& chunk, std::string& text) {
    text.clear();
    char row[c_channels * c_csvPairBytes];
    const uint64 rowsHere = plan.rowsIn(c);
    for (uint64 r = 0; r < rowsHere; ++r) {
        char* out = row;
        for (uint32 k = 0; k < c_channels; ++k) {
            const bool present = held(chunk, k, r);
            out = writeCsvPair(out, present ? chunk.times[k][r] : 0.0,
                               present ? chunk.values[k][r] : 0.0f, present, k + 1 == c_channels);
        }
        text.append(row, out);
    }
}

// Every chunk read, formatted and written on the calling thread; false from the first failure.
bool exportInSequence(std::FILE* file, const t_plan& plan, uint64& lost) {
    t_chunk chunk;
    std::string text;
    bool saved = true;
    for (uint64 c = 0; saved && c < plan.chunks(); ++c) {
        saved = readChunk(plan, c, chunk, lost);
        if (saved) {
            formatChunk(plan, c, chunk, text);
            saved = writeCsvText(file, text);
        }
        plan.progressAfter(c);
    }
    return saved;
}

// The chunks pass through a ring of slots: the export thread reads chunk c into slot c % size,
// a worker formats it there, and the writer thread writes the slots in chunk order and gives
// them back to the reader. Only the reads take the streams' locks; formatting and writing hold
// no lock but the ring's, and that one only to hand a slot on.
class Pipeline {
public:
    Pipeline(std::FILE* file, const t_plan& plan, uint32 workers);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // False when the writer thread could not be started: nothing has happened then.
    bool started() const { return m_writer.joinable(); }
    // Reads every chunk on the calling thread until the last or a failure, waits for the other
    // threads; true when every row was written. Adds the samples kept nowhere to `lost`.
    bool run(uint64& lost);

private:
    struct t_slot {
        t_chunk chunk;
        std::string text;
        bool failed = false;    // its rows cannot be written: a read or the formatting failed
        bool formatted = false; // ready for the writer
    };

    t_slot& slot(uint64 c) { return m_slots[c % m_slots.size()]; }
    void worker();
    void writer();
    void format(uint64 c);
    void finish();

    std::FILE* m_file;
    const t_plan& m_plan;
    std::vector<t_slot> m_slots;

    std::mutex m_mutex;
    std::condition_variable m_slotFree;      // the reader waits on it
    std::condition_variable m_readyToFormat; // the workers
    std::condition_variable m_readyToWrite;  // the writer
    uint64 m_read = 0;                       // chunks handed on by the reader
    uint64 m_claimed = 0;                    // chunks taken for formatting
    uint64 m_written = 0;                    // chunks the writer is done with
    bool m_readingDone = false;
    bool m_ended = false; // the writer is done: the last chunk or a failure
    bool m_saved = true;

    std::thread m_writer;
    std::vector<std::thread> m_workers;
};

// One slot for each worker, one being read and one being written.
Pipeline::Pipeline(std::FILE* file, const t_plan& plan, uint32 workers)
    : m_file(file), m_plan(plan), m_slots(workers + 2) {
    try {
        m_writer = std::thread(&Pipeline::writer, this);
        m_workers.reserve(workers);
        for (uint32 i = 0; i < workers; ++i)
            m_workers.emplace_back(&Pipeline::worker, this);
    } catch (...) {
        // Fewer workers, or none: the reader formats each chunk itself then.
    }
}

Pipeline::~Pipeline() {
    finish();
}

void Pipeline::finish() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readingDone = true;
    }
    m_readyToFormat.notify_all();
    m_readyToWrite.notify_one();
    if (m_writer.joinable()) m_writer.join();
    for (std::thread& worker : m_workers)
        if (worker.joinable()) worker.join();
}

bool Pipeline::run(uint64& lost) {
    const uint64 chunks = m_plan.chunks();
    for (uint64 c = 0; c < chunks; ++c) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_slotFree.wait(lock, [&] { return m_ended || c - m_written < m_slots.size(); });
            if (m_ended) break;
        }
        t_slot& here = slot(c);
        const bool read = readChunk(m_plan, c, here.chunk, lost);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            here.failed = !read;
            m_read = c + 1;
            // Nothing after a chunk that cannot be written.
            if (!read) m_readingDone = true;
        }
        if (m_workers.empty())
            format(c); // no worker could be started
        else
            m_readyToFormat.notify_one();
        if (!read) break;
    }
    finish();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_saved;
}

// Chunk c has been claimed: its slot belongs to the caller until it is marked formatted.
void Pipeline::format(uint64 c) {
    t_slot& here = slot(c);
    bool failed = here.failed;
    if (!failed) {
        try {
            formatChunk(m_plan, c, here.chunk, here.text);
        } catch (...) {
            failed = true; // out of memory for the text: the export fails at this chunk
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        here.failed = failed;
        here.formatted = true;
    }
    m_readyToWrite.notify_one();
}

void Pipeline::worker() {
    try {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_readyToFormat.wait(lock,
                                 [&] { return m_ended || m_readingDone || m_claimed < m_read; });
            if (m_ended || m_claimed == m_read) return;
            const uint64 c = m_claimed++;
            lock.unlock();
            format(c);
        }
    } catch (...) {
        // Only the lock itself could throw; nothing may leave the thread.
    }
}

void Pipeline::writer() {
    try {
        for (uint64 c = 0;; ++c) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_readyToWrite.wait(lock, [&] {
                return (c < m_read && slot(c).formatted) || (m_readingDone && c == m_read);
            });
            if (c == m_read) break; // every chunk read has been written
            t_slot& here = slot(c);
            lock.unlock();

            const bool saved = !here.failed && writeCsvText(m_file, here.text);
            m_plan.progressAfter(c);

            lock.lock();
            here.formatted = false;
            m_written = c + 1;
            if (!saved) {
                m_saved = false;
                break;
            }
            lock.unlock();
            m_slotFree.notify_one();
        }
    } catch (...) {
        // Only the lock itself could throw; the reader and workers still see the end below.
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
    }
    m_slotFree.notify_one();
    m_readyToFormat.notify_all();
}

// Header, snapshot and rows; true when everything was written (the file is closed by the caller).
// `lost` counts the samples of the snapshot that are kept nowhere, whose pairs stay empty.
bool exportRows(std::FILE* file, const t_exportOptions& options, uint64& lost) {
    if (!writeCsvText(file, csvHeader("whole Session"))) return false;

    t_plan plan;
    plan.snapshot = takeSnapshot();
    plan.rows = *std::max_element(plan.snapshot.sizes.begin(), plan.snapshot.sizes.end());
    plan.chunkRows = std::max<uint64>(options.chunkRows, 1);
    // A single chunk gains nothing from other threads.
    if (options.workers > 0 && plan.chunks() > 1) {
        Pipeline pipeline(file, plan, std::min(options.workers, c_maxWorkers));
        if (pipeline.started()) return pipeline.run(lost);
    }
    return exportInSequence(file, plan, lost);
}

std::string pathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string lostSamplesNote(uint64 lost) {
    return std::to_string(lost) + " Samples were no longer held: their Cells are empty.";
}

// The path is written under its own lock before the flags, so the popup that the flag opens
// finds it complete, and a recording that starts meanwhile on the GUI thread cannot overlap.
void report(const std::filesystem::path& path, bool succeeded, uint64 lost) {
    {
        std::lock_guard<std::mutex> lock(exportPathMutex);
        exportPath = pathText(path);
        exportNote = lost > 0 ? lostSamplesNote(lost) : std::string();
    }
    exportFailed = !succeeded;
    showExportFinishedPopup = true;
    dataExportRunning = false;
}

// True when the program itself writes the file `identity` names: the running recording's or
// one of the session's spill files.
bool writtenByThisProgram(const platform::t_fileIdentity& identity) {
    if (recorder.writesTo(identity)) return true;
    const auto streams = exportStreams();
    return std::any_of(streams.begin(), streams.end(),
                       [&](const SampleStream* stream) { return stream->spillsTo(identity); });
}

// The export's file, emptied; nullptr when it cannot be opened or is refused. Writing into a
// file the program itself writes would corrupt it (a spill file read back as CSV text gives
// garbage samples), so such a file is refused before anything of it is touched.
std::FILE* openTarget(const std::filesystem::path& path, bool regularFilesOnly) {
    // "ab" opens without emptying, like the regular-file open; a pipe cannot be cut.
    std::FILE* file = regularFilesOnly ? platform::openRegularFileForWriting(path)
                                       : platform::openFile(path, "ab");
    if (file == nullptr) return nullptr;
    platform::t_fileIdentity identity;
    if (platform::fileIdentity(file, identity) && !writtenByThisProgram(identity) &&
        (platform::truncateFile(file, 0) || !regularFilesOnly))
        return file;
    std::fclose(file);
    return nullptr;
}

} // namespace

uint32 exportWorkers() {
    const unsigned cores = std::thread::hardware_concurrency(); // 0 when unknown
    if (cores == 1) return 0;
    return std::clamp<uint32>(cores > 2 ? cores - 2 : 1, 1, c_maxWorkers);
}

void exportSession(const std::filesystem::path& path, const t_exportOptions& options) {
    dataExportRunning = true;
    exportProgress = 0.0f;

    bool succeeded = false;
    uint64 lost = 0;
    if (std::FILE* file = openTarget(path, options.regularFilesOnly)) {
        std::setvbuf(file, nullptr, _IOFBF, c_fileBuffer);
        bool saved = false;
        try {
            saved = exportRows(file, options, lost);
        } catch (...) {
            // Out of memory for a chunk: the export fails instead of the program.
        }
        succeeded = std::fclose(file) == 0 && saved;
    }
    report(path, succeeded, lost);
}

void dataSaver(std::filesystem::path path) {
    exportSession(path, t_exportOptions{});
}
