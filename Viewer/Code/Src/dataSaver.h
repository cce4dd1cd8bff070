#pragma once

// Whole-session export: every sample the four streams hold when the export begins, written
// as one CSV file (kind "whole Session") on the export thread.

#include <filesystem>

// The body of the export thread. Reports through the export state: dataExportRunning and
// exportProgress while it runs; exportPath, exportFailed and showExportFinishedPopup at its
// end, in that order, then clears dataExportRunning. Holds no lock on entry.
void dataSaver(std::filesystem::path path);
