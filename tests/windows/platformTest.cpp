// The Windows backend of the data folders and files: the folder lock, files under wide
// names, and reads and writes at offsets.

#include "platformPaths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

namespace wintest {
namespace {

namespace fs = std::filesystem;

// Exercises the platform functions on real files in a temporary folder that each test gets empty
// and that is removed afterwards. The process id in its name keeps copies running at once apart.
// One test passes a folder's lock between two holders across the folder's deletion, another writes
// and reads one file through two handles, and the last compares simple queries with known values.
class Platform : public testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        m_folder = fs::path(temp) / (L"kivo-platform-" + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(m_folder);
        // create_directories returns false for a folder that already exists, hence the removal
        // before it.
        ASSERT_TRUE(fs::create_directories(m_folder));
    }
    void TearDown() override {
        // With an error code the removal reports failure instead of throwing out of the teardown.
        std::error_code error;
        fs::remove_all(m_folder, error);
    }

    fs::path m_folder;
};

TEST_F(Platform, FolderLockExcludesOthersYetLetsTheHolderDeleteTheFolder) {
    const fs::path folder = m_folder / L"Sitzung-\u00e4\u03a9";
    ASSERT_TRUE(platform::makeOwnFolder(folder));
    platform::FolderLock lock;
    ASSERT_TRUE(lock.tryAcquire(folder));

    platform::FolderLock other;
    EXPECT_FALSE(other.tryAcquire(folder));
    // Files are written and the folder is listed while it is locked.
    std::FILE* file = platform::openFile(folder / L"current.bin", "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // The holder deletes it, as a new session does with the folders of ended copies.
    std::error_code error;
    fs::remove_all(folder, error);
    EXPECT_FALSE(error) << error.message();
    lock.release();
    EXPECT_FALSE(fs::exists(folder));
    // The lock is free by now, but tryAcquire does not create a missing folder; it succeeds only
    // once makeOwnFolder has run again.
    EXPECT_FALSE(other.tryAcquire(folder));

    ASSERT_TRUE(platform::makeOwnFolder(folder));
    EXPECT_TRUE(other.tryAcquire(folder));
    EXPECT_TRUE(other.held());
}

TEST_F(Platform, ReadsAndWritesAtOffsetsUnderAWideName) {
    const fs::path name = m_folder / L"Spannung-\u00fc\u4e2d.bin";
    std::FILE* write = platform::openFile(name, "wb");
    // Opened while the writer is still open, so openFile must let both share the file.
    std::FILE* read = platform::openFile(name, "rb");
    ASSERT_NE(write, nullptr);
    ASSERT_NE(read, nullptr);

    const std::string tail = "tail";
    const std::string head = "head-";
    // The tail goes first, past the end of the empty file; the head then fills bytes 0 to 4.
    EXPECT_EQ(platform::writeFileAt(write, 5, tail.data(), tail.size()), tail.size());
    EXPECT_EQ(platform::writeFileAt(write, 0, head.data(), head.size()), head.size());
    char buffer[16] = {};
    // The file holds 9 bytes, so a read of 16 from offset 2 gives the remaining 7.
    EXPECT_EQ(platform::readFileAt(read, 2, buffer, sizeof buffer), 7u);
    EXPECT_EQ(std::string(buffer, 7), "ad-tail");

    EXPECT_TRUE(platform::truncateFile(write, 3));
    EXPECT_EQ(platform::readFileAt(read, 0, buffer, sizeof buffer), 3u);
    std::fclose(write);
    std::fclose(read);
    EXPECT_EQ(fs::file_size(name), 3u);
}

TEST_F(Platform, LocalFoldersAndTime) {
    EXPECT_TRUE(platform::localAppDataFolder().is_absolute());
    EXPECT_EQ(platform::processId(), GetCurrentProcessId());
    std::tm local{};
    EXPECT_TRUE(platform::localTime(0, local));
    // Time 0 is still 31 December 1969 west of Greenwich, and tm_year counts from 1900: 69 there,
    // 70 elsewhere.
    EXPECT_GE(local.tm_year, 69);
}

} // namespace
} // namespace wintest
