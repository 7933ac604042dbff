#include "tests/test_support/TestToolsSupport.h"

#include "tests/support/ChildProgram.h"

#include <gtest/gtest.h>

// Each look for the program's end held 300 ms as it begins: the program writes its line
// and ends while the reader waits there, after a look at the output found nothing.
TEST(ChildProgramChild, ALineWrittenJustBeforeTheEndIsRead) {
    if (!fwtest::inChildTest()) {
        GTEST_SKIP() << "run by ChildProgramTest";
    }
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        fwtest::ChildProgram program("/bin/sh", { "-c", "sleep 0.05; echo last" });
        EXPECT_EQ(program.readLineOrEnd(), std::optional<std::string>("last"));
        EXPECT_EQ(program.readLineOrEnd(), std::nullopt);
        EXPECT_EQ(program.wait(), 0);
    }
}

TEST(ChildProgramTest, ALineWrittenJustBeforeTheEndIsRead) {
    EXPECT_EQ(fwtest::runChildTest("ChildProgramChild.ALineWrittenJustBeforeTheEndIsRead",
                                   { "FW_JITTER_HOLD=waitid:300" }, true)
                  .status,
              0);
}
