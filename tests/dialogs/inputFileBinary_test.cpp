/*
 * Checks which paths InputFileBinary accepts, what it reports about refused ones, and how long it
 * keeps a file open. A table of small factories builds one file system object per case in a fresh
 * temporary folder; the object under test is then constructed from the returned path and its
 * validity, path, size and data are compared. Two further tests check the bytes themselves and the
 * open descriptor, the latter through /proc/self/fd, which ties them to Linux.
 */
#include "common/tempFolder.h"

#include <JUX/inputFileBinary.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using JUX::InputFileBinary;

constexpr uint64 c_limit = InputFileBinary::c_maximumSize;

fs::path writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Reaches any length without using the disk space, which makes the cases of several gigabytes
// affordable.
fs::path sizedFile(const fs::path& path, uint64 size) {
    writeFile(path, "");
    fs::resize_file(path, size); // sparse: nothing is written
    return path;
}

// One object to open and what the reader must report. The path and size can be kept although the
// file is refused: a regular file above the limit still tells both, but its data stay empty.
struct Case {
    const char* name;
    // Creates the object below the given folder and returns the path to open; cases without a file
    // of their own ignore the folder.
    std::function<fs::path(const fs::path& folder)> make;
    bool valid;
    bool pathKept;
    // The reported size has 32 bits: 5 GiB + 7 bytes wraps at 4 GiB and is reported as 1 GiB + 7.
    // The refusal must therefore rest on the full size, not on this one.
    uint32 size;
    std::size_t dataSize;
};

const Case c_cases[] = {
    {"regular",
     [](const fs::path& f) { return writeFile(f / "a.bin", std::string("ab\0\xFF", 4)); }, true,
     true, 4, 4},
    {"empty", [](const fs::path& f) { return writeFile(f / "e.bin", ""); }, true, true, 0, 0},
    {"link to a regular file",
     [](const fs::path& f) {
         fs::create_symlink(writeFile(f / "t.bin", "xyz"), f / "l.bin");
         return f / "l.bin";
     },
     true, true, 3, 3},
    {"at the limit", [](const fs::path& f) { return sizedFile(f / "max.bin", c_limit); }, true,
     true, uint32(c_limit), c_limit},
    {"above the limit", [](const fs::path& f) { return sizedFile(f / "big.bin", c_limit + 1); },
     false, true, uint32(c_limit + 1), 0},
    {"many gigabytes, size cut to 32 bits",
     [](const fs::path& f) { return sizedFile(f / "huge.bin", (5ull << 30) + 7); }, false, true,
     uint32((1u << 30) + 7), 0},
    {"missing", [](const fs::path& f) { return f / "missing.bin"; }, false, false, 0, 0},
    {"empty path", [](const fs::path&) { return fs::path(); }, false, false, 0, 0},
    {"folder",
     [](const fs::path& f) {
         fs::create_directory(f / "d.bin");
         return f / "d.bin";
     },
     false, false, 0, 0},
    {"dangling link",
     [](const fs::path& f) {
         fs::create_symlink(f / "gone", f / "dangling.bin");
         return f / "dangling.bin";
     },
     false, false, 0, 0},
    // Opening a FIFO without a writer would block for ever.
    {"FIFO",
     [](const fs::path& f) {
         EXPECT_EQ(::mkfifo((f / "fifo.bin").c_str(), 0600), 0);
         return f / "fifo.bin";
     },
     false, false, 0, 0},
    // A device that never ends and reports no size.
    {"/dev/zero", [](const fs::path&) { return fs::path("/dev/zero"); }, false, false, 0, 0},
};

TEST(InputFileBinary, ReadsOnlyRegularFilesUpToTheLimit) {
    for (const Case& c : c_cases) {
        // A new folder per case, removed before the next one, so that no object is left over from
        // an earlier case.
        TempFolder folder;
        const fs::path path = c.make(folder.path());
        const InputFileBinary input(path);
        EXPECT_EQ(input.is_valid(), c.valid) << c.name;
        EXPECT_EQ(input.get_path(), c.pathKept ? path : fs::path()) << c.name;
        EXPECT_EQ(input.get_size(), c.size) << c.name;
        EXPECT_EQ(input.get_data().size(), c.dataSize) << c.name;
    }
}

TEST(InputFileBinary, DataAreTheFileBytes) {
    TempFolder folder;
    // The explicit length 9 keeps the leading NUL in the string. The CR LF pair and 0x1A would be
    // changed by reading in text mode.
    const std::string content("\x00\x01\x7F\x80\xFE\xFF\r\n\x1A", 9);
    const InputFileBinary input(writeFile(folder.path() / "b.bin", content));
    ASSERT_TRUE(input.is_valid());
    EXPECT_EQ(std::string(input.get_data().begin(), input.get_data().end()), content);
}

// The object holds the file open for its whole life.
TEST(InputFileBinary, KeepsTheFileOpenUntilDestroyed) {
    TempFolder folder;
    const fs::path path = writeFile(folder.path() / "open.bin", "data");
    // Counts this process's descriptors whose link names the file. The link holds the resolved
    // path, so the temporary folder's path must itself contain no symbolic link.
    const auto openCount = [&path] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            // The error_code overload returns an empty path when an entry cannot be read, so such
            // an entry is skipped instead of ending the test with an exception.
            if (fs::read_symlink(entry.path(), error) == path) ++count;
        }
        return count;
    };
    {
        const InputFileBinary input(path);
        ASSERT_TRUE(input.is_valid());
        EXPECT_EQ(openCount(), 1);
    }
    EXPECT_EQ(openCount(), 0);
}

} // namespace
