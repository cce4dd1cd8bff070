/*
 * Loads a regular file into memory, either from a given path or from the one picked in the
 * open-file dialog. Both constructors end in read, which sets the valid flag as its last step, so
 * every early return leaves the object invalid. Path and size are stored before the size limit is
 * checked, which lets a caller tell an oversized file from one that could not be opened.
 */
#include <JUX/inputFileBinary.h>

#include <JUX/fileDialog.h>

#include <system_error>
#include <utility>

namespace JUX {

namespace {

// Opening a FIFO would block until a writer comes and a device may never end, so only
// regular files (or links to them) are opened. Errors of the query count as not regular.
bool isRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

InputFileBinary::InputFileBinary(std::filesystem::path path) {
    read(path);
}

InputFileBinary::InputFileBinary(std::string title, std::filesystem::path initialPath,
                                 std::string extensionFilter, void* hWnd) {
    // A cancelled dialog yields an empty path, which read turns away.
    read(
        openFileDialog(std::move(title), std::move(initialPath), std::move(extensionFilter), hWnd));
}

InputFileBinary::~InputFileBinary() {
    // After a successful read the stream is still open and is closed only here.
    if (m_file.is_open()) m_file.close();
}

void InputFileBinary::read(const std::filesystem::path& path) {
    if (path.empty() || !isRegularFile(path)) return;
    m_file.open(path, std::ios::in | std::ios::binary);
    if (!m_file.good()) return;

    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        m_file.close();
        return;
    }
    m_path = path;
    m_size = static_cast<uint32>(size);
    if (size > c_maximumSize) {
        m_file.close();
        return;
    }

    m_data.resize(static_cast<std::size_t>(size));
    m_file.read(reinterpret_cast<char*>(m_data.data()), static_cast<std::streamsize>(size));
    // The file can shrink between the size query and the read, so the buffer is cut to the bytes
    // that really arrived.
    m_data.resize(static_cast<std::size_t>(m_file.gcount()));
    m_valid = true;
}

std::filesystem::path InputFileBinary::openFileDialog(std::string title,
                                                      std::filesystem::path initialPath,
                                                      std::string extensionFilter, void* hWnd) {
    // A folder of 257 UTF-8 bytes still fits, one of 258 does not.
    if (!dialog::openNameFits(initialPath)) return {};
    return dialog::openFile(title, initialPath, dialog::filterList(extensionFilter), hWnd);
}

} // namespace JUX
