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

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr uint32 c_channels = 4;

// A larger buffer than the C runtime's default: the header and any short chunk go out in fewer
// writes.
constexpr size_t c_fileBuffer = size_t(1) << 20;

// Rows formatted and written at a time: a chunk's text would be several megabytes, a piece's
// fits the caches and keeps the export's memory small.
constexpr uint64 c_pieceRows = 4096;
// Pieces that may be formatted ahead of the writer beyond one for each worker (about 11 MB of
// text): a worker kept off the CPU holds the writer at its piece, and the others go on meanwhile
// until they run out of these.
constexpr size_t c_piecesAhead = 32;
// A row of the usual magnitudes takes about 100 bytes; a piece's text is reserved for that up
// front, so the workers seldom allocate.
constexpr size_t c_usualRowBytes = 128;
// The writer bounds the throughput long before more workers could help.
constexpr uint32 c_maxWorkers = 6;
// Chunks held at once: one being read while the pieces of the others are formatted.
constexpr size_t c_chunkSlots = 3;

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

// The rows of the snapshot cut into chunks, each chunk into pieces; chunk c holds the rows
// c * chunkRows on. Only the last chunk can be short, so piece p lies in chunk p / piecesPerChunk.
struct t_plan {
    t_snapshot snapshot;
    uint64 rows = 0;
    uint64 chunkRows = 1;
    uint64 pieceRows = 1;

    uint64 chunks() const { return parts(rows, chunkRows); }
    uint64 first(uint64 c) const { return c * chunkRows; }
    uint64 rowsIn(uint64 c) const { return std::min(rows - first(c), chunkRows); }
    uint64 piecesPerChunk() const { return parts(chunkRows, pieceRows); }
    uint64 piecesIn(uint64 c) const { return parts(rowsIn(c), pieceRows); }
    // The pieces of the chunks before chunk c.
    uint64 piecesBefore(uint64 c) const { return c < chunks() ? c * piecesPerChunk() : pieces(); }
    uint64 pieces() const {
        return chunks() == 0 ? 0 : (chunks() - 1) * piecesPerChunk() + piecesIn(chunks() - 1);
    }
    uint64 chunkOf(uint64 p) const { return p / piecesPerChunk(); }
    // Rows of piece p, counted within its chunk.
    uint64 firstRowOf(uint64 p) const { return p % piecesPerChunk() * pieceRows; }
    uint64 rowsOf(uint64 p) const {
        return std::min(rowsIn(chunkOf(p)) - firstRowOf(p), pieceRows);
    }
    bool lastOfChunk(uint64 p) const { return firstRowOf(p) + rowsOf(p) == rowsIn(chunkOf(p)); }
    // Also after a chunk that failed.
    void progressAfter(uint64 c) const {
        exportProgress = static_cast<float>(first(c) + rowsIn(c)) / static_cast<float>(rows);
    }

    static uint64 parts(uint64 whole, uint64 part) {
        return whole / part + (whole % part != 0 ? 1 : 0);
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

// The rows of piece p as text, replacing what `text` held (its capacity stays); one append per
// row.
void formatPiece(const t_plan& plan, uint64 p, const t_chunk& chunk, std::string& text) {
    text.clear();
    char row[c_channels * c_csvPairBytes];
    const uint64 first = plan.firstRowOf(p);
    const uint64 end = first + plan.rowsOf(p);
    for (uint64 r = first; r < end; ++r) {
        char* out = row;
        for (uint32 k = 0; k < c_channels; ++k) {
            const bool present = held(chunk, k, r);
            out = writeCsvPair(out, present ? chunk.times[k][r] : 0.0,
                               present ? chunk.values[k][r] : 0.0f, present, k + 1 == c_channels);
        }
        text.append(row, out);
    }
}

// Every chunk read, and its pieces formatted and written, on the calling thread; false from the
// first failure.
bool exportInSequence(std::FILE* file, const t_plan& plan, uint64& lost) {
    t_chunk chunk;
    std::string text;
    bool saved = true;
    for (uint64 c = 0; saved && c < plan.chunks(); ++c) {
        saved = readChunk(plan, c, chunk, lost);
        for (uint64 p = plan.piecesBefore(c); saved && p < plan.piecesBefore(c + 1); ++p) {
            formatPiece(plan, p, chunk, text);
            saved = writeCsvText(file, text);
        }
        plan.progressAfter(c);
    }
    return saved;
}

// The export thread reads chunk c into chunk slot c % size; the workers format its pieces, piece
// p into piece slot p % size; the writer thread writes the pieces in order. A chunk slot is read
// again once all its pieces are formatted, a piece slot formatted again once it is written. Only
// the reads take the streams' locks; formatting and writing hold no lock but the pipeline's,
// and that one only to hand a slot on.
class Pipeline {
public:
    Pipeline(std::FILE* file, const t_plan& plan, uint32 workers);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // False when the writer or every worker could not be started: nothing has happened then.
    bool started() const { return m_writer.joinable() && !m_workers.empty(); }
    // Reads every chunk on the calling thread until the last or a failure, waits for the other
    // threads; true when every row was written. Adds the samples kept nowhere to `lost`.
    bool run(uint64& lost);

private:
    struct t_chunkSlot {
        t_chunk chunk;
        bool failed = false;    // a read failed: none of its rows can be written
        uint64 unformatted = 0; // its pieces not formatted yet
    };
    struct t_pieceSlot {
        std::string text;
        bool failed = false;    // its rows cannot be written: a read or the formatting failed
        bool formatted = false; // ready for the writer
    };

    t_chunkSlot& chunkSlot(uint64 c) { return m_chunks[c % m_chunks.size()]; }
    t_pieceSlot& pieceSlot(uint64 p) { return m_pieces[p % m_pieces.size()]; }
    uint64 piecesRead() const { return m_plan.piecesBefore(m_read); }
    void worker();
    void writer();
    void format(uint64 p);
    void finish();

    std::FILE* m_file;
    const t_plan& m_plan;
    std::vector<t_chunkSlot> m_chunks;
    std::vector<t_pieceSlot> m_pieces;

    std::mutex m_mutex;
    std::condition_variable m_chunkFree;     // the reader waits on it
    std::condition_variable m_readyToFormat; // the workers
    std::condition_variable m_readyToWrite;  // the writer
    uint64 m_read = 0;                       // chunks handed on by the reader
    uint64 m_claimed = 0;                    // pieces taken for formatting
    uint64 m_written = 0;                    // pieces the writer is done with
    bool m_readingDone = false;
    bool m_ended = false; // the writer is done: the last piece or a failure
    bool m_saved = true;

    std::thread m_writer;
    std::vector<std::thread> m_workers;
};

// Everything is allocated here, on the export thread, before any other thread runs.
Pipeline::Pipeline(std::FILE* file, const t_plan& plan, uint32 workers)
    : m_file(file), m_plan(plan), m_chunks(c_chunkSlots), m_pieces(workers + c_piecesAhead) {
    for (t_pieceSlot& piece : m_pieces)
        piece.text.reserve(plan.pieceRows * c_usualRowBytes);
    try {
        m_writer = std::thread(&Pipeline::writer, this);
        m_workers.reserve(workers);
        for (uint32 i = 0; i < workers; ++i)
            m_workers.emplace_back(&Pipeline::worker, this);
    } catch (...) {
        // Fewer workers, or none: with none the export thread does it all.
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
    for (uint64 c = 0; c < m_plan.chunks(); ++c) {
        t_chunkSlot& here = chunkSlot(c);
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_chunkFree.wait(lock, [&] { return m_ended || here.unformatted == 0; });
            if (m_ended) break;
        }
        const bool read = readChunk(m_plan, c, here.chunk, lost);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            here.failed = !read;
            here.unformatted = m_plan.piecesIn(c);
            m_read = c + 1;
            // Nothing after a chunk that cannot be written.
            if (!read) m_readingDone = true;
        }
        m_readyToFormat.notify_all();
        if (!read) break;
    }
    finish();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_saved;
}

// Piece p has been claimed: its piece slot belongs to the caller until it is marked formatted,
// and its chunk slot stays as read until then.
void Pipeline::format(uint64 p) {
    t_chunkSlot& chunk = chunkSlot(m_plan.chunkOf(p));
    t_pieceSlot& here = pieceSlot(p);
    bool failed = chunk.failed;
    if (!failed) {
        try {
            formatPiece(m_plan, p, chunk.chunk, here.text);
        } catch (...) {
            failed = true; // out of memory for the text: the export fails at this piece
        }
    }
    bool chunkDone = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        here.failed = failed;
        here.formatted = true;
        chunkDone = --chunk.unformatted == 0;
    }
    m_readyToWrite.notify_one();
    if (chunkDone) m_chunkFree.notify_one();
}

void Pipeline::worker() {
    try {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_mutex);
            // A piece of a chunk read, whose slot the writer has given back.
            const auto ready = [&] {
                return m_claimed < piecesRead() && m_claimed - m_written < m_pieces.size();
            };
            m_readyToFormat.wait(lock, [&] {
                return m_ended || ready() || (m_readingDone && m_claimed == piecesRead());
            });
            if (m_ended || !ready()) return;
            const uint64 p = m_claimed++;
            lock.unlock();
            format(p);
        }
    } catch (...) {
        // Only the lock itself could throw; nothing may leave the thread.
    }
}

void Pipeline::writer() {
    try {
        for (uint64 p = 0;; ++p) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_readyToWrite.wait(lock, [&] {
                return (p < piecesRead() && pieceSlot(p).formatted) ||
                       (m_readingDone && p == piecesRead());
            });
            if (p == piecesRead()) break; // every piece read has been written
            t_pieceSlot& here = pieceSlot(p);
            lock.unlock();

            const bool saved = !here.failed && writeCsvText(m_file, here.text);
            if (!saved || m_plan.lastOfChunk(p)) m_plan.progressAfter(m_plan.chunkOf(p));

            lock.lock();
            here.formatted = false;
            m_written = p + 1;
            if (!saved) {
                m_saved = false;
                break;
            }
            lock.unlock();
            m_readyToFormat.notify_one();
        }
    } catch (...) {
        // Only the lock itself could throw; the reader and workers still see the end below.
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
    }
    m_chunkFree.notify_one();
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
    plan.pieceRows = std::min(plan.chunkRows, c_pieceRows);
    // A single piece gains nothing from other threads.
    if (options.workers > 0 && plan.pieces() > 1) {
        Pipeline pipeline(file, plan, std::min(options.workers, c_maxWorkers));
        if (pipeline.started()) return pipeline.run(lost);
    }
    return exportInSequence(file, plan, lost);
}

// The C runtime keeps what the export's threads freed for later allocations, in arenas of
// threads that have ended too; exports are rare, so it goes back to the system at once.
void giveMemoryBack() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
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
    giveMemoryBack();
    report(path, succeeded, lost);
}

void dataSaver(std::filesystem::path path) {
    exportSession(path, t_exportOptions{});
}
