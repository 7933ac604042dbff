#include "tests/test_support/TestToolsSupport.h"

#include "tests/support/ChildProgram.h"
#include "tests/support/HangCatcher.h"
#include "tests/support/TestSupport.h"

#include "platform/foundation/Clock.h"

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

// Runs for ever, never waiting.
TEST(HangCatcherChild, SpinsForGood) {
    if (!fwtest::inChildTest()) {
        GTEST_SKIP() << "run by HangCatcherTest";
    }
    volatile unsigned long turns = 0;
    while (true) {
        turns = turns + 1;
    }
}

// Looks for ever, a hundredth of a second apart, at a condition that never comes.
TEST(HangCatcherChild, PollsForGood) {
    if (!fwtest::inChildTest()) {
        GTEST_SKIP() << "run by HangCatcherTest";
    }
    std::atomic<bool> never { false };
    while (!never.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Works three times the limit long, moving on at each step: a slow machine's long test.
TEST(HangCatcherChild, MovesOnLongerThanTheLimit) {
    if (!fwtest::inChildTest()) {
        GTEST_SKIP() << "run by HangCatcherTest";
    }
    const double until = fnd::monotonicNow() + 6;
    while (fnd::monotonicNow() < until) {
        volatile unsigned long turns = 0;
        while (turns < 1000000) {
            turns = turns + 1;
        }
        fwtest::movedOn();
    }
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

TEST(HangCatcherTest, ATestThatSpinsOrLooksForEverEndsTheProgramNamingIt) {
    for (const char* test : { "HangCatcherChild.SpinsForGood", "HangCatcherChild.PollsForGood" }) {
        SCOPED_TRACE(test);
        const fwtest::ChildTestRun run = fwtest::runChildTest(test, { "FW_TEST_STUCK_SECONDS=2" }, false);
        EXPECT_EQ(run.status, -1) << "ended by abort, not with a status";
        // "stuck: nothing has moved on for N s, in TEST, though ...; the program ends".
        const size_t told = run.output.find("stuck: nothing has moved on for ");
        ASSERT_NE(told, std::string::npos) << run.output;
        EXPECT_NE(run.output.find(" s, in " + std::string(test) + ", though the thread of the tests runs", told),
                  std::string::npos)
            << run.output;
    }
}

TEST(HangCatcherTest, ATestThatMovesOnIsNeverTakenToBeStuckHoweverLongItTakes) {
    const fwtest::ChildTestRun run =
        fwtest::runChildTest("HangCatcherChild.MovesOnLongerThanTheLimit", { "FW_TEST_STUCK_SECONDS=2" }, false);
    EXPECT_EQ(run.status, 0) << run.output;
}
