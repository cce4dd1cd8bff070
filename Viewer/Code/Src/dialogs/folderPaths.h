#pragma once

#include <filesystem>

// The folder of the running executable; the current working folder when it cannot be had.
std::filesystem::path get_executable_path();

// The process's working folder; "." when it cannot be had.
std::filesystem::path currentFolder();
