/*
 * Ties a uniquely named temporary directory to an object's lifetime, deleting its contents too.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A fresh folder per test, removed even when the test fails.
class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
        // mkdtemp rewrites the X's in place; on failure m_path stays empty, which tests can check.
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempFolder() {
        // Keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    // A copy's destructor would delete the folder still in use.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};
