// The Windows backend of the data folders and files: the folder lock, files under wide
// names, reads and writes at offsets, and the export's target.

#include "platformPaths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

namespace wintest {
namespace {

namespace fs = std::filesystem;

class Platform : public testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
        m_folder = fs::path(temp) / (L"kivo-platform-" + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(m_folder);
        ASSERT_TRUE(fs::create_directories(m_folder));
    }
    void TearDown() override {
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
    EXPECT_FALSE(other.tryAcquire(folder));

    ASSERT_TRUE(platform::makeOwnFolder(folder));
    EXPECT_TRUE(other.tryAcquire(folder));
    EXPECT_TRUE(other.held());
}

TEST_F(Platform, ReadsAndWritesAtOffsetsUnderAWideName) {
    const fs::path name = m_folder / L"Spannung-\u00fc\u4e2d.bin";
    std::FILE* write = platform::openFile(name, "wb");
    std::FILE* read = platform::openFile(name, "rb");
    ASSERT_NE(write, nullptr);
    ASSERT_NE(read, nullptr);

    const std::string tail = "tail";
    const std::string head = "head-";
    EXPECT_EQ(platform::writeFileAt(write, 5, tail.data(), tail.size()), tail.size());
    EXPECT_EQ(platform::writeFileAt(write, 0, head.data(), head.size()), head.size());
    char buffer[16] = {};
    EXPECT_EQ(platform::readFileAt(read, 2, buffer, sizeof buffer), 7u);
    EXPECT_EQ(std::string(buffer, 7), "ad-tail");

    EXPECT_TRUE(platform::truncateFile(write, 3));
    EXPECT_EQ(platform::readFileAt(read, 0, buffer, sizeof buffer), 3u);
    std::fclose(write);
    std::fclose(read);
    EXPECT_EQ(fs::file_size(name), 3u);
}

// The export's target: a regular file opens (created when missing, never emptied by the open),
// with one identity under each of its names; a device or a pipe is refused.
TEST_F(Platform, ExportTargetIsARegularFileKnownUnderEveryName) {
    const fs::path name = m_folder / L"Export-\u00e4.csv";
    std::FILE* target = platform::openRegularFileForWriting(name);
    ASSERT_NE(target, nullptr);
    std::fputs("kept", target);
    std::fclose(target);

    const fs::path link = m_folder / L"link.csv";
    ASSERT_TRUE(CreateHardLinkW(link.c_str(), name.c_str(), nullptr));
    const fs::path other = m_folder / L"other.csv";
    std::FILE* viaName = platform::openRegularFileForWriting(name);
    std::FILE* viaLink = platform::openRegularFileForWriting(link);
    std::FILE* otherFile = platform::openRegularFileForWriting(other);
    ASSERT_NE(viaName, nullptr);
    ASSERT_NE(viaLink, nullptr);
    ASSERT_NE(otherFile, nullptr);
    platform::t_fileIdentity identities[3];
    EXPECT_TRUE(platform::fileIdentity(viaName, identities[0]));
    EXPECT_TRUE(platform::fileIdentity(viaLink, identities[1]));
    EXPECT_TRUE(platform::fileIdentity(otherFile, identities[2]));
    EXPECT_EQ(identities[0], identities[1]);
    EXPECT_NE(identities[0], identities[2]);
    std::fclose(viaName);
    std::fclose(viaLink);
    std::fclose(otherFile);
    EXPECT_EQ(fs::file_size(name), 4u);

    const std::wstring pipe = L"\\\\.\\pipe\\kivo-export-" + std::to_wstring(GetCurrentProcessId());
    EXPECT_EQ(platform::openRegularFileForWriting(pipe), nullptr); // no server
    const HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1,
                                           4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::openRegularFileForWriting(pipe), nullptr);
    CloseHandle(server);
    EXPECT_EQ(platform::openRegularFileForWriting(L"NUL"), nullptr);
}

// A device or a pipe named as the export's target is refused by its name, before anything is
// opened: opening it would already act on it (a serial port's lines toggle, a pipe's server
// sees a client). The pipe's server waits for a client all the while and never sees one.
TEST_F(Platform, ADeviceOrPipeTargetIsRefusedBeforeItIsOpened) {
    const std::wstring name = L"kivo-export-unopened-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring pipe = L"\\\\.\\pipe\\" + name;
    const HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                           PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    OVERLAPPED connect{};
    connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(connect.hEvent, nullptr);
    ASSERT_FALSE(ConnectNamedPipe(server, &connect));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    const std::wstring targets[] = {pipe, L"//./pipe/" + name, L"\\\\localhost\\pipe\\" + name,
                                    L"\\\\?\\pipe\\" + name};
    for (const std::wstring& target : targets)
        EXPECT_EQ(platform::openRegularFileForWriting(target), nullptr)
            << testing::PrintToString(target);
    EXPECT_EQ(WaitForSingleObject(connect.hEvent, 1000), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the pipe's server saw a client";

    // The server does see a client that opens the pipe.
    const HANDLE client =
        CreateFileW(pipe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(connect.hEvent, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(client);
    CloseHandle(server);
    CloseHandle(connect.hEvent);

    // Reserved device names, also with an extension as the last part of a path: no file is
    // made in the folder either.
    const fs::path devices[] = {L"COM5",
                                L"NUL",
                                L"\\\\.\\COM5",
                                m_folder / L"nul.csv",
                                m_folder / L"CON.txt",
                                m_folder / L"com1.csv",
                                m_folder / L"LPT1"};
    for (const fs::path& device : devices)
        EXPECT_EQ(platform::openRegularFileForWriting(device), nullptr) << device.string();
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 0);
}

TEST_F(Platform, LocalFoldersAndTime) {
    EXPECT_TRUE(platform::localAppDataFolder().is_absolute());
    EXPECT_EQ(platform::processId(), GetCurrentProcessId());
    std::tm local{};
    EXPECT_TRUE(platform::localTime(0, local));
    EXPECT_GE(local.tm_year, 69);
}

} // namespace
} // namespace wintest
