#pragma once

// A whole file read into memory as bytes, given by its path or chosen in the open-file dialog.

#include <JUX/defines.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace JUX {

class InputFileBinary {
public:
    // Files above this size are not read: far above the largest firmware image (2048 + 258048
    // bytes), and far below what would strain memory.
    static constexpr uint64 c_maximumSize = 1024 * 1024;

    // Reads the file. Only a regular file up to c_maximumSize is read; anything else that
    // cannot be opened as one (missing, a folder, a FIFO, a device) gives an invalid object
    // with an empty path. A larger file gives an invalid object that keeps its path and size,
    // so the caller can say that the chosen file is unfit rather than nothing happening.
    explicit InputFileBinary(std::filesystem::path path);
    // Shows the open-file dialog, then reads the chosen file as above.
    InputFileBinary(std::string title, std::filesystem::path initialPath,
                    std::string extensionFilter, void* hWnd);
    ~InputFileBinary();
    InputFileBinary(const InputFileBinary&) = delete;
    InputFileBinary& operator=(const InputFileBinary&) = delete;

    std::filesystem::path get_path() const { return m_path; }
    bool is_valid() const { return m_valid; }
    const std::vector<uint8>& get_data() const { return m_data; }
    uint32 get_size() const { return m_size; }

    // The chosen existing file, or an empty path on cancel, on failure, and without a dialog
    // when the initial folder's text does not fit the dialog's name buffer. `hWnd` is the
    // owner window (its X11 window id on X11) or null. Blocks until the dialog closes; callers
    // that hold a lock can show the dialog without it and construct from the path after.
    static std::filesystem::path openFileDialog(std::string title,
                                                std::filesystem::path initialPath,
                                                std::string extensionFilter, void* hWnd);

private:
    void read(const std::filesystem::path& path);

    std::filesystem::path m_path;
    std::ifstream m_file;
    std::vector<uint8> m_data;
    bool m_valid = false;
    uint32 m_size = 0;
};

} // namespace JUX
