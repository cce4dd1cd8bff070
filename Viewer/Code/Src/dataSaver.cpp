#include "dataSaver.h"

#include "deviceState.h"
#include "platformPaths.h"
#include "recorder.h"
#include "sampleStream.h"

#include <JUX/defines.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint64 c_chunk = 65536;
constexpr uint32 c_channels = 4;

// A larger buffer than the C runtime's default: the rows go out in fewer writes.
constexpr size_t c_fileBuffer = size_t(1) << 20;

// One chunk of every channel, kept from chunk to chunk so the export's memory stays bounded.
struct t_chunk {
    std::array<std::vector<float>, c_channels> values;
    std::array<std::vector<double>, c_channels> times;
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

// Reads the samples first.. of every channel that has them in its snapshot; a channel that
// cannot give them back, or whose session has been replaced, still lets the others be read,
// but fails the chunk.
bool readChunk(const t_snapshot& snapshot, uint64 first, t_chunk& chunk) {
    bool read = true;
    for (uint32 k = 0; k < c_channels; ++k) {
        const uint64 size = snapshot.sizes[k];
        if (first < size) {
            const uint64 count = std::min(size - first, c_chunk);
            if (!snapshot.streams[k]->read(first, count, chunk.values[k], chunk.times[k],
                                           snapshot.sessions[k]))
                read = false;
        } else {
            chunk.values[k].clear();
            chunk.times[k].clear();
        }
    }
    return read;
}

// Writes the rows 0..rowsHere-1 of the chunk, one write per row; false from the first failure.
bool writeChunk(std::FILE* file, const t_chunk& chunk, uint64 rowsHere, std::string& line) {
    for (uint64 r = 0; r < rowsHere; ++r) {
        line.clear();
        for (uint32 k = 0; k < c_channels; ++k) {
            // A channel whose read came back short has no times for the rest.
            const bool present = r < chunk.values[k].size() && r < chunk.times[k].size();
            Recorder::appendCsvCells(line, present ? chunk.times[k][r] : 0.0,
                                     present ? chunk.values[k][r] : 0.0f, present,
                                     k + 1 == c_channels);
        }
        if (!writeCsvText(file, line)) return false;
    }
    return true;
}

// Header, snapshot and rows; true when everything was written (the file is closed by the caller).
bool exportRows(std::FILE* file) {
    if (!writeCsvText(file, csvHeader("whole Session"))) return false;

    const t_snapshot snapshot = takeSnapshot();
    const uint64 rows = *std::max_element(snapshot.sizes.begin(), snapshot.sizes.end());

    t_chunk chunk;
    std::string line;
    bool saved = true;
    for (uint64 first = 0; saved && first < rows; first += c_chunk) {
        saved = readChunk(snapshot, first, chunk);
        const uint64 rowsHere = std::min(rows - first, c_chunk);
        if (saved) saved = writeChunk(file, chunk, rowsHere, line);
        exportProgress = static_cast<float>(first + rowsHere) / static_cast<float>(rows);
    }
    return saved;
}

std::string pathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The path is written under its own lock before the flags, so the popup that the flag opens
// finds it complete, and a recording that starts meanwhile on the GUI thread cannot overlap.
void report(const std::filesystem::path& path, bool succeeded) {
    {
        std::lock_guard<std::mutex> lock(exportPathMutex);
        exportPath = pathText(path);
    }
    exportFailed = !succeeded;
    showExportFinishedPopup = true;
    dataExportRunning = false;
}

} // namespace

void dataSaver(std::filesystem::path path) {
    dataExportRunning = true;
    exportProgress = 0.0f;

    bool succeeded = false;
    if (std::FILE* file = platform::openFile(path, "wb")) {
        std::setvbuf(file, nullptr, _IOFBF, c_fileBuffer);
        const bool saved = exportRows(file);
        succeeded = std::fclose(file) == 0 && saved;
    }
    report(path, succeeded);
}
