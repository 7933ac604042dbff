/*
 * Checks walkDirectory on a small tree built in a temporary folder: the order of entries, hidden
 * files, links, sizes and dates. The last test sets and clears the backup exclusion mark on a
 * file.
 */
#include "platform/foundation/DirectoryWalk.h"

#include "tests/support/TestSupport.h"

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

std::vector<std::string> relativePaths(const std::vector<fnd::DirectoryEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) {
        // The slash lets one list comparison check order and kind together; "link" without one
        // shows that a link to a directory does not count as a directory.
        paths.push_back(entry.relativePath + (entry.isDirectory ? "/" : ""));
    }
    return paths;
}

} // namespace

TEST(DirectoryWalkTest, ListsTheTreeWithSizesAndDates) {
    fwtest::TempDir dir;
    std::filesystem::create_directories(dir.path() / "sub" / ".hidden");
    fwtest::writeFile(dir.file("b.png"), std::string(5000, 'x'));
    fwtest::writeFile(dir.file("sub/a.png"), "abc");
    fwtest::writeFile(dir.file("sub/.hidden/c"), "c");
    fwtest::writeFile(dir.file(".dot"), "d");
    std::filesystem::create_symlink(dir.path() / "sub", dir.path() / "link");
    // Access and modification time, both 1000 seconds after 1970. They are set after the file is
    // written, since writing would renew the modification time.
    struct timespec times[2] = { { 1000, 0 }, { 1000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("b.png").c_str(), times, 0), 0);

    auto all = fnd::walkDirectory(dir.path().string());
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(relativePaths(*all), (std::vector<std::string> { ".dot", "b.png", "link", "sub/", "sub/.hidden/",
                                                               "sub/.hidden/c", "sub/a.png" }))
        << "directories before their contents, names in order, links not followed";

    // Skipping ".hidden" also drops "c" beneath it, though that name has no dot. The trailing
    // slash on the root must not turn up doubled in the paths of the entries.
    auto visible = fnd::walkDirectory(dir.path().string() + "/", fnd::WalkOptions::SkipHiddenFiles);
    ASSERT_TRUE(visible.ok());
    EXPECT_EQ(relativePaths(*visible), (std::vector<std::string> { "b.png", "link", "sub/", "sub/a.png" }));
    const auto& b = (*visible)[0];
    EXPECT_EQ(b.path, dir.file("b.png"));
    EXPECT_EQ(b.fileSize, 5000u);
    EXPECT_GE(b.allocatedSize, 5000u) << "whole blocks";
    EXPECT_EQ(b.allocatedSize % 512, 0u);
    EXPECT_EQ(b.modificationDate, 1000.0);
    EXPECT_TRUE((*visible)[1].isSymbolicLink);
}

TEST(DirectoryWalkTest, AnUnreadableDirectoryIsAnError) {
    auto missing = fnd::walkDirectory("/nonexistent/for/sure");
    EXPECT_FALSE(missing.ok());
}

TEST(DirectoryWalkTest, BackupExclusionMarkRoundTrips) {
    fwtest::TempDir dir;
    fwtest::writeFile(dir.file("f"), "x");
    // The call returns an error, so true means the mark could not be set.
    if (fnd::setExcludedFromBackup(dir.file("f"), true)) {
        GTEST_SKIP() << "no user extended attributes on this file system";
    }
    EXPECT_TRUE(fnd::isExcludedFromBackup(dir.file("f")));
    EXPECT_FALSE(fnd::setExcludedFromBackup(dir.file("f"), false));
    EXPECT_FALSE(fnd::isExcludedFromBackup(dir.file("f")));
    EXPECT_FALSE(fnd::setExcludedFromBackup(dir.file("f"), false)) << "clearing twice is fine";
}
