#include "childProcess.h"
#include "common/eventually.h"
#include "common/tempFolder.h"
#include "folderPaths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace fs = std::filesystem;

TEST(ExecutablePath, IsTheFolderOfTheRunningExecutable) {
    EXPECT_EQ(get_executable_path(), fs::canonical("/proc/self/exe").parent_path());
}

struct t_lengthCase {
    const char* name;
    // Length of the executable's full path in bytes.
    size_t pathLength;
    bool fallsBackToWorkingFolder;
};

// Names the case in test lists.
void PrintTo(const t_lengthCase& c, std::ostream* out) {
    *out << c.name;
}

// Paths of 1 to 259 bytes fit the buffer.
const t_lengthCase c_lengthCases[] = {
    {"Short", 80, false},
    {"LongestThatFits", 259, false},
    {"FillsTheBuffer", 260, true},
    {"Longer", 400, true},
};

// A folder below `root` (nested so that no one name exceeds the system's limit) in which a
// file named "p" has a path of exactly `pathLength` bytes.
fs::path folderForPathLength(const fs::path& root, size_t pathLength) {
    fs::path folder = root;
    const size_t fixed = root.string().size() + 2; // "/p"
    size_t missing = pathLength - fixed;
    while (missing > 0) {
        // Each level adds a separator and a name; never leave a single byte for the next one.
        size_t name = missing - 1;
        if (name > 200) name = std::min<size_t>(200, missing - 3);
        folder /= std::string(name, 'd');
        missing -= name + 1;
    }
    return folder;
}

class ExecutablePathLength : public testing::TestWithParam<t_lengthCase> {};

TEST_P(ExecutablePathLength, FallsBackToTheWorkingFolderWhenThePathDoesNotFit) {
    const t_lengthCase& c = GetParam();
    TempFolder root, working;
    ASSERT_FALSE(root.path().empty());
    ASSERT_FALSE(working.path().empty());
    const fs::path folder = folderForPathLength(root.path(), c.pathLength);
    fs::create_directories(folder);
    const fs::path program = folder / "p";
    fs::copy_file(KIVO_PRINT_EXECUTABLE_PATH, program);
    ASSERT_EQ(program.string().size(), c.pathLength);

    t_launch launch;
    launch.argv = {program.string()};
    launch.folder = working.path();
    const t_runResult run = runProgram(launch, testutil::c_hang);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(fs::path(run.output), c.fallsBackToWorkingFolder ? working.path() : folder);
}

INSTANTIATE_TEST_SUITE_P(Folder, ExecutablePathLength, testing::ValuesIn(c_lengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
