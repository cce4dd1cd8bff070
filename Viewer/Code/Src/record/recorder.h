#pragma once

// CSV files of recordings and whole-session exports, and the recorder that writes every new
// sample of the four channels into such a file while a recording runs.
//
// File format: UTF-8, binary mode, "\n" line ends, no quoting. A header block of 13 lines
// (csvHeader), then one row per line: four (time, value) pairs in channel order (current,
// voltage 0, 1, 2), times "%.7f" in seconds since the session start, values "%.7g"; a NaN
// leaves the value cell empty, an absent sample both cells of its pair.

#include "platformPaths.h"

#include <JUX/defines.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The header block (13 lines, each ending in "\n") with `kind` on its "Content," line
// ("Recording" or "whole Session"). Takes dataUpdaterMutex: no caller may hold it.
std::string csvHeader(const char* kind);

// A file name holds at most 255 bytes on the usual Linux file systems (255 UTF-16 units on
// Windows, which a name of 255 UTF-8 bytes never exceeds).
inline constexpr std::size_t c_fileNameBytes = 255;
// What a suggested name leaves free below that limit: " (9999)", the number a recording gets
// when earlier ones of the same second hold the name.
inline constexpr std::size_t c_csvNameSuffixRoom = 7;

// "<model>_<serial number>_<local date and time>.csv" of the device csvHeader names (the last
// one after its connection ended), without blanks in the serial number and without characters
// a file name cannot hold; "ZAV" stands for an empty model. Model and serial number are cut
// (the longer one first, at UTF-8 character ends) so that the name leaves c_csvNameSuffixRoom
// below c_fileNameBytes. Takes dataUpdaterMutex: no caller may hold it.
std::string csvSuggestedName();

// `text` without the characters a file name cannot hold: \ / : * ? " < > | and codes below 32.
std::string csvNamePart(const std::string& text);

class Recorder {
public:
    // Channels 0 (current) to 3 (voltage 2).
    static constexpr uint32 c_channels = 4;
    // Pairs a queue may hold while another channel falls behind (one channel gets no samples).
    // Beyond it the writer writes rows down to half of it, with empty pairs for the channels
    // that have nothing there, so no sample is dropped and memory stays bounded (16 bytes a
    // pair: at most about 4 MiB a queue). While all channels deliver, their queues differ by
    // about one block of a cycle (at most 2048 samples plus gaps), far below it.
    static constexpr size_t c_pendingLimit = size_t(1) << 18;
    // Text that a refusing file (a full disk) has not taken yet is kept and written again at
    // its own place at the next pass, up to this many bytes (about a minute of rows at the
    // highest rate); beyond, whole rows are given up (never the header), so the file stays
    // well-formed.
    static constexpr size_t c_unwrittenLimit = size_t(64) << 20;

    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Opens `file` (created or emptied), writes `header` and starts the writer. False when a
    // recording is already active (it goes on untouched) or the file cannot be opened.
    bool start(const std::filesystem::path& file, const std::string& header);
    // Queues one block of channel `stream` (0 to 3) while a recording runs; the sample i has
    // the time firstTime + i / rate (0 when rate is not above 0).
    void feed(uint32 stream, const std::vector<float>& values, double firstTime, double rate);
    // Held by the acquisition thread while it appends a block to its stream and feeds it here,
    // and by start: a recording starts between two blocks, so its first rows are the first
    // block that reached the stream after it started, however late the thread feeds it. Taken
    // before the streams' and the recorder's own locks.
    std::mutex& blockGate() { return m_blockGate; }
    // Writes everything queued, closes the file; true when every row reached it, also after
    // writes that were refused for a while. A file still refusing at the end is cut after its
    // last whole row. False also when no recording was active.
    bool stop();
    // The recording's session has ended (another device answers after a reset): what is
    // queued is still written, later samples are not taken. The file stays open until stop,
    // which the user interface calls to report the recording.
    void endFeeds();
    // A running recording whose feeds were ended, waiting for its stop.
    bool feedsEnded();
    bool isActive();
    // The file of the running or last recording (empty before the first start).
    std::filesystem::path file();
    // True while a recording runs into the file `identity` names, under whatever name.
    bool writesTo(const platform::t_fileIdentity& identity);
    // True while the file of the running recording refuses its writes (a full disk): its rows
    // wait in memory, up to c_unwrittenLimit.
    bool writesRefused();
    // Rows of samples of the running or last recording that never reached its file (a hole);
    // the header is no row.
    uint64 lostRows();

private:
    using t_pair = std::pair<double, float>;

    void writer();
    size_t completeRows() const;
    size_t longestQueue() const;
    size_t rowsToTake() const;
    bool waitForWork(std::unique_lock<std::mutex>& lock);
    void takeRows(size_t count, std::array<std::vector<t_pair>, c_channels>& rows);
    static void formatRows(const std::array<std::vector<t_pair>, c_channels>& rows, size_t count,
                           std::string& text);
    bool writeUnwritten(std::FILE* file);
    uint64 unwrittenRowsFrom(size_t from) const;
    uint64 limitUnwritten();

    std::mutex m_blockGate;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_writer;
    bool m_stopRequested = false;
    std::FILE* m_file = nullptr;
    std::filesystem::path m_path;
    std::array<std::deque<t_pair>, c_channels> m_pending;
    // The writer's last write was refused; rows given up since the start (a hole).
    bool m_refused = false;
    uint64 m_lostRows = 0;
    // The recording's file, so that nothing else is written into it meanwhile.
    platform::t_fileIdentity m_identity;
    bool m_identityKnown = false;
    // The writer's own: text not yet in the file, the file's length, and the end of its last
    // whole row. Set by start before the writer runs, read by nobody else.
    std::string m_unwritten;
    // How much of m_unwritten's start is header text; it is never given up.
    size_t m_headerUnwritten = 0;
    uint64 m_fileBytes = 0;
    uint64 m_rowsEnd = 0;
};

extern Recorder recorder;
