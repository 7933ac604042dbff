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

} // namespace
