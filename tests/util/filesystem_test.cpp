/*
 * Checks the copy and delete helpers in ufs against real files, folders and links below a
 * temporary root. Each test builds its trees with the fixture's methods, calls a helper, then
 * compares sorted listings and file contents with what it expects. Paths given to the fixture's
 * methods are relative to the root, while the helpers get full paths.
 */
#include <JUX/util.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace ufs = JUX::util::filesystem;

using Tree = std::vector<std::string>;

// A fresh temporary folder per test, removed even when the test fails.
class FolderHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "jux_util_XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable string. The root is set only
        // after the folder exists.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed removal does not fail the
        // test. Links are removed without following them.
        fs::remove_all(root, ignored);
    }

    fs::path folder(const fs::path& relative) {
        // Creates missing parents too, and a folder that already exists is no error.
        fs::create_directories(root / relative);
        return root / relative;
    }

    void writeFile(const fs::path& relative, const std::string& content) {
        fs::create_directories((root / relative).parent_path());
        // An existing file is truncated. The unnamed stream is closed at the end of the statement,
        // so the content is on disk before the helper under test runs.
        std::ofstream(root / relative, std::ios::binary) << content;
    }

    std::string readFile(const fs::path& relative) {
        // A missing file reads as an empty string, so comparing with non-empty content also proves
        // that the file exists.
        std::ifstream in(root / relative, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A link to a folder "linked" outside, which holds files, and a dangling link.
    void addLinks(const fs::path& relative) {
        writeFile("linked/keep", "keep");
        writeFile("linked/sub/keep2", "keep2");
        fs::create_directory_symlink(root / "linked", root / relative / "link");
        fs::create_symlink(root / "missing", root / relative / "dangling");
    }

    // Every entry below the folder, sorted: folders end in "/", links in "@".
    Tree tree(const fs::path& relative) {
        Tree entries;
        // The iterator does not descend into linked folders, and its order is unspecified, hence
        // the sort below.
        for (const auto& entry : fs::recursive_directory_iterator(root / relative)) {
            std::string name = fs::relative(entry.path(), root / relative).generic_string();
            // Links are tested first because is_directory follows them and would mark a link to a
            // folder with "/".
            if (entry.is_symlink()) {
                name += "@";
            } else if (entry.is_directory()) {
                name += "/";
            }
            entries.push_back(name);
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    fs::path root;
};

TEST_F(FolderHelpers, CopiesFoldersDepthFirstAndFilesIntoAnEmptyDestination) {
    writeFile("src/f", "file f");
    writeFile("src/d/g", "file g");
    // A folder without files shows that folders are copied for their own sake, not just as parents
    // of files.
    folder("src/d/empty");
    folder("dst");

    ufs::copyWholeFolderContent(root / "src", root / "dst");

    EXPECT_EQ(tree("dst"), (Tree{"d/", "d/empty/", "d/g", "f"}));
    EXPECT_EQ(readFile("dst/f"), "file f");
    EXPECT_EQ(readFile("dst/d/g"), "file g");
    // The source must be unchanged, which tells a copy from a move.
    EXPECT_EQ(tree("src"), (Tree{"d/", "d/empty/", "d/g", "f"}));
}

TEST_F(FolderHelpers, CopyReplacesFilesAndMergesIntoExistingFolders) {
    writeFile("src/f", "new f");
    writeFile("src/d/g", "new g");
    // The old content is longer, so a copy that overwrote without truncating would leave a tail
    // behind and fail the comparison.
    writeFile("dst/f", "old f, longer than the new one");
    // This file and "z" have no counterpart in the source, so they must survive the merge.
    writeFile("dst/d/h", "kept h");
    writeFile("dst/z", "kept z");

    ufs::copyWholeFolderContent(root / "src", root / "dst");

    EXPECT_EQ(tree("dst"), (Tree{"d/", "d/g", "d/h", "f", "z"}));
    EXPECT_EQ(readFile("dst/f"), "new f");
    EXPECT_EQ(readFile("dst/d/g"), "new g");
    EXPECT_EQ(readFile("dst/d/h"), "kept h");
}

TEST_F(FolderHelpers, CopyStopsWhenAFolderNameIsTakenByAFile) {
    writeFile("src/d/g", "g");
    writeFile("dst/d", "a file where the folder should go");

    EXPECT_THROW(ufs::copyWholeFolderContent(root / "src", root / "dst"), fs::filesystem_error);
    // The file in the way must be neither replaced nor changed.
    EXPECT_EQ(readFile("dst/d"), "a file where the folder should go");
}

TEST_F(FolderHelpers, CopyFollowsLinksAndSkipsDanglingOnes) {
    writeFile("outside/target", "target content");
    writeFile("outside/tree/t", "t");
    folder("src");
    folder("dst");
    fs::create_symlink(root / "outside/target", root / "src/fileLink");
    fs::create_directory_symlink(root / "outside/tree", root / "src/folderLink");
    fs::create_symlink(root / "missing", root / "src/dangling");

    ufs::copyWholeFolderContent(root / "src", root / "dst");

    // No entry ends in "@": the links have become a real file and a real folder with its content.
    // The dangling link leaves no entry and raises no error.
    EXPECT_EQ(tree("dst"), (Tree{"fileLink", "folderLink/", "folderLink/t"}));
    EXPECT_EQ(readFile("dst/fileLink"), "target content");
}

// With nothing to copy, the absent destination must be neither reported as an error nor created.
TEST_F(FolderHelpers, CopyOfAnEmptySourceNeedsNoDestination) {
    folder("src");
    EXPECT_NO_THROW(ufs::copyWholeFolderContent(root / "src", root / "absent"));
    EXPECT_FALSE(fs::exists(root / "absent"));
}

TEST_F(FolderHelpers, CopyRefusesADestinationInsideTheSource) {
    writeFile("src/f", "f");
    folder("src/inner");
    const Tree before = tree("src");

    // The source itself, a folder in it, and that folder again spelled with "." and a trailing
    // slash, which a plain comparison of strings would miss.
    for (const fs::path& destination : {root / "src", root / "src/inner", root / "src/./inner/"}) {
        SCOPED_TRACE(destination.string());
        EXPECT_THROW(ufs::copyWholeFolderContent(root / "src", destination), fs::filesystem_error);
        // An unchanged listing shows that the refusal comes before anything is written.
        EXPECT_EQ(tree("src"), before);
    }
}

// "src2" begins with the text "src" but is not inside it, so the check for nesting has to compare
// whole path components.
TEST_F(FolderHelpers, CopyAcceptsASiblingWhoseNameStartsLikeTheSource) {
    writeFile("src/f", "f");
    folder("src2");
    ufs::copyWholeFolderContent(root / "src", root / "src2");
    EXPECT_EQ(tree("src2"), (Tree{"f"}));
}

TEST_F(FolderHelpers, EmptyingAFolderRemovesLinksButNotWhatTheyPointTo) {
    writeFile("victim/a", "a");
    writeFile("victim/sub/b", "b");
    writeFile("victim/sub/deeper/c", "c");
    addLinks("victim");

    ufs::deleteWholeFolderContent(root / "victim");

    // The folder itself has to remain; just its content goes.
    EXPECT_TRUE(fs::is_directory(root / "victim"));
    EXPECT_EQ(tree("victim"), Tree{});
    EXPECT_EQ(tree("linked"), (Tree{"keep", "sub/", "sub/keep2"}));
}

TEST_F(FolderHelpers, DeletingOnlyFilesKeepsEveryFolder) {
    writeFile("a/x", "x");
    writeFile("a/b/y", "y");
    folder("a/b/c");

    ufs::deleteOnlyFilesRecursive(root / "a");

    // "b/c/" was empty from the start and "b/" becomes empty through the call; both must stay.
    EXPECT_EQ(tree("a"), (Tree{"b/", "b/c/"}));
}

TEST_F(FolderHelpers, DeletingOnlyFilesRemovesLinksButNotWhatTheyPointTo) {
    writeFile("a/x", "x");
    addLinks("a");

    ufs::deleteOnlyFilesRecursive(root / "a");

    // Links count as files here, even the one that points to a folder, so nothing is left.
    EXPECT_EQ(tree("a"), Tree{});
    EXPECT_EQ(tree("linked"), (Tree{"keep", "sub/", "sub/keep2"}));
}

// Nothing to delete is no error, and the folder must still be there after both calls.
TEST_F(FolderHelpers, DeleteHelpersLeaveAnEmptyFolderAsItIs) {
    folder("empty");
    EXPECT_NO_THROW(ufs::deleteWholeFolderContent(root / "empty"));
    EXPECT_NO_THROW(ufs::deleteOnlyFilesRecursive(root / "empty"));
    EXPECT_TRUE(fs::is_directory(root / "empty"));
}

TEST_F(FolderHelpers, EveryHelperThrowsOnAMissingOrNonFolderPath) {
    writeFile("plain", "not a folder");
    folder("dst");
    // One signature lets the loop treat the helpers alike. The copy gets the bad path as its
    // source and an existing destination, so the source is what makes it throw.
    const std::function<void(const fs::path&)> helpers[] = {
        [&](const fs::path& p) { ufs::copyWholeFolderContent(p, root / "dst"); },
        [](const fs::path& p) { ufs::deleteWholeFolderContent(p); },
        [](const fs::path& p) { ufs::deleteOnlyFilesRecursive(p); },
    };
    for (const auto& helper : helpers) {
        EXPECT_THROW(helper(root / "missing"), fs::filesystem_error);
        EXPECT_THROW(helper(root / "plain"), fs::filesystem_error);
    }
    // One check after the loop covers all three helpers: none may delete or alter the file it was
    // wrongly given.
    EXPECT_EQ(readFile("plain"), "not a folder");
}

} // namespace
