#include "tests/test_support/TestToolsSupport.h"

#include "tests/support/ChildProgram.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <poll.h>
#include <thread>
#include <unistd.h>

// Blocked for good in a read that nothing bounds.
TEST(HangCatcherChild, BlocksForGood) {
    if (!fwtest::inChildTest()) {
        GTEST_SKIP() << "run by HangCatcherTest";
    }
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    char byte = 0;
    (void)read(ends[0], &byte, 1);
}

// Waits three times the limit for another thread, looking all the while.
TEST(HangCatcherChild, WaitsLongerThanTheLimitWhileLooking) {
    if (!fwtest::inChildTest()) {
        GTEST_SKIP() << "run by HangCatcherTest";
    }
    std::atomic<bool> done { false };
    std::thread([&] {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        pollfd none { ends[0], POLLIN, 0 };
        poll(&none, 1, 6000);
        done = true;
    }).detach();
    EXPECT_TRUE(fwtest::waitUntil([&] { return done.load(); }));
}

TEST(HangCatcherTest, AThreadBlockedForGoodEndsTheProgramNamingItsTest) {
    const fwtest::ChildTestRun run =
        fwtest::runChildTest("HangCatcherChild.BlocksForGood", { "FW_TEST_HANG_SECONDS=2" }, false);
    EXPECT_EQ(run.status, -1) << "ended by abort, not with a status";
    // "... has not run for N s, in TEST; the program ends", N from 2 s on.
    const size_t told = run.output.find("hang: the thread of the tests has not run for ");
    ASSERT_NE(told, std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" s, in HangCatcherChild.BlocksForGood; the program ends", told), std::string::npos)
        << run.output;
}

TEST(HangCatcherTest, ATestThatKeepsLookingIsNeverTakenToHangHoweverLongItTakes) {
    const fwtest::ChildTestRun run = fwtest::runChildTest("HangCatcherChild.WaitsLongerThanTheLimitWhileLooking",
                                                          { "FW_TEST_HANG_SECONDS=2" }, false);
    EXPECT_EQ(run.status, 0) << run.output;
}
