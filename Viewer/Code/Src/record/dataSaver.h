#pragma once

// Whole-session export: every sample the four streams hold when the export begins, written
// as one CSV file (kind "whole Session") on the export thread.

#include <JUX/defines.h>

#include <filesystem>

// Worker threads that format an export's rows: the cores beyond one for acquisition and the
// window and one shared by the export thread's reads and the writer; one on two cores, none on
// one.
uint32 exportWorkers();

struct t_exportOptions {
    // Rows per chunk: samples read per channel at a time; the progress moves on a chunk at a
    // time.
    uint64 chunkRows = 65536;
    // Threads (at most 6) formatting the chunks' rows, 4096 at a time, while the export thread
    // reads the next chunks and a writer thread writes the formatted rows in order. 0 reads,
    // formats and writes everything on the export thread, one after the other; the file is the
    // same byte for byte.
    uint32 workers = exportWorkers();
    // A FIFO or device target could hold the export (and the program's end, which waits for
    // it) for as long as nobody reads: only regular files are taken, unless the caller drains
    // such a target itself.
    bool regularFilesOnly = true;
};

// The body of the export thread. Reports through the export state: dataExportRunning and
// exportProgress while it runs; exportPath, exportFailed and showExportFinishedPopup at its
// end, in that order, then clears dataExportRunning; the memory it used has been given back to
// the system by then. Holds no lock on entry.
void dataSaver(std::filesystem::path path);

// dataSaver with chosen options. A file the program itself writes (the running recording's, a
// spill file of the session) is never a target.
void exportSession(const std::filesystem::path& path, const t_exportOptions& options);
