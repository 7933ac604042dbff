#include "platform/device/Pasteboard.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Something in a pasteboard's place that is no file: the pasteboard reads as empty, and
// what stands there is told in one line naming it and why, however often it is read.
// Before, it was passed over (or replaced) without a word.
TEST(PasteboardTest, AFileThatIsNoFileIsToldOnceAndReadsAsEmpty) {
    const std::string name = "fw.test.board";
    const std::string path = fnd::Paths::libraryDirectory() + "/Pasteboards/" + name + ".pasteboard";
    dev::Pasteboard::withName(name, true); // its folder
    for (const auto kind : fwtest::kNotAFile) {
        std::filesystem::remove_all(path);
        const std::string why = fwtest::makeNotAFile(path, kind);
        SCOPED_TRACE(why);
        fnd::LogCapture told;
        for (int i = 0; i < 3; ++i) {
            if (auto board = dev::Pasteboard::withName(name, false)) {
                board->setPersistent(true);
                EXPECT_FALSE(board->dataForType("text"));
            }
        }
        ASSERT_EQ(told.lines().size(), 1u) << testing::PrintToString(told.lines());
        EXPECT_NE(told.lines()[0].find(path), std::string::npos) << told.lines()[0];
        EXPECT_NE(told.lines()[0].find(why), std::string::npos) << told.lines()[0];
    }
    std::filesystem::remove_all(path);
}

// A link in a pasteboard's place, to another pasteboard file, is not followed: what that one
// holds is neither read nor sent as this one's, which is said once; the next write puts a
// pasteboard of its own in the link's place, and what the link led to is left as it is.
// Before, the other file's data was read as the pasteboard's.
TEST(PasteboardTest, ALinkInItsPlaceIsNotFollowed) {
    const std::string name = "fw.test.linked";
    const std::string folder = fnd::Paths::libraryDirectory() + "/Pasteboards/";
    const std::string path = folder + name + ".pasteboard";
    const fwtest::TempDir outside;
    const std::string theirs = outside.file("theirs.pasteboard");
    {
        auto board = dev::Pasteboard::withName("fw.test.theirs", true);
        ASSERT_TRUE(board->setData(fnd::Data { 't', 'h', 'e', 'i', 'r', 's' }, "text"));
        std::filesystem::copy_file(folder + "fw.test.theirs.pasteboard", theirs);
    }
    const std::string theirBytes = fwtest::readFile(theirs);
    std::filesystem::remove_all(path);
    std::filesystem::create_symlink(theirs, path);
    fnd::LogCapture told;
    auto board = dev::Pasteboard::withName(name, false);
    ASSERT_TRUE(board);
    board->setPersistent(true);
    EXPECT_FALSE(board->dataForType("text"));
    EXPECT_FALSE(board->dataForType("text"));
    ASSERT_EQ(told.lines().size(), 1u) << testing::PrintToString(told.lines());
    EXPECT_NE(told.lines()[0].find(path + ": a symbolic link"), std::string::npos) << told.lines()[0];
    ASSERT_TRUE(board->setData(fnd::Data { 'o', 'u', 'r', 's' }, "text"));
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(board->dataForType("text"), (fnd::Data { 'o', 'u', 'r', 's' }));
    EXPECT_EQ(fwtest::readFile(theirs), theirBytes);
    std::filesystem::remove_all(path);
}

} // namespace
