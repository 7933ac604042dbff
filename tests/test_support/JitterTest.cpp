#include "tests/test_support/TestToolsSupport.h"

#include "tests/support/ChildProgram.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// A hold as the jitter's log tells it.
struct Hold {
    long pid;
    long thread;
    std::string call;
    std::string at;
    long micros;
    long long startNs;
    long long endNs;
};

std::vector<Hold> readHolds(const std::string& path) {
    std::vector<Hold> holds;
    std::istringstream lines(fwtest::readFile(path));
    Hold hold;
    while (lines >> hold.pid >> hold.thread >> hold.call >> hold.at >> hold.micros >> hold.startNs >> hold.endNs) {
        holds.push_back(hold);
    }
    return holds;
}

// What was held, in the order it was, without the times it happened at.
std::vector<std::tuple<std::string, std::string, long>> sequence(const std::vector<Hold>& holds) {
    std::vector<std::tuple<std::string, std::string, long>> held;
    for (const Hold& hold : holds) {
        held.emplace_back(hold.call, hold.at, hold.micros);
    }
    return held;
}

// Calls through a pipe that wait nowhere: each write is read back at once.
void roundTrips(int count) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    for (int i = 0; i < count; ++i) {
        const char sent = static_cast<char>('a' + i % 26);
        char got = 0;
        ASSERT_EQ(write(ends[1], &sent, 1), 1);
        ASSERT_EQ(read(ends[0], &got, 1), 1);
        ASSERT_EQ(got, sent);
    }
    close(ends[0]);
    close(ends[1]);
}

class JitterTest : public testing::Test {
protected:
    std::string log(const std::string& name) { return m_dir.file(name); }
    fwtest::TempDir m_dir;
};

} // namespace

// The child tests: run by the tests below in a process of their own under the jitter.

TEST(JitterChild, RoundTrips) {
    if (!fwtest::inChildTest()) {
        GTEST_SKIP() << "run by JitterTest";
    }
    roundTrips(400);
}

// A forked child draws its holds apart from its parent's.
TEST(JitterChild, ForksAndRoundTrips) {
    if (!fwtest::inChildTest()) {
        GTEST_SKIP() << "run by JitterTest";
    }
    const pid_t child = fork();
    if (child == 0) {
        roundTrips(400);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    roundTrips(400);
    ASSERT_EQ(fwtest::reapChild(child), std::optional(0));
}

TEST(JitterChild, CallsGiveWhatTheyGave) {
    if (!fwtest::inChildTest()) {
        GTEST_SKIP() << "run by JitterTest";
    }
    roundTrips(10);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    char byte = 0;
    errno = 0;
    EXPECT_EQ(read(ends[0], &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(ends[0]);
    close(ends[1]);
    // A regular file is read as it is, and not held.
    const std::string path = std::string(std::getenv("JITTER_TEST_DIR")) + "/file";
    fwtest::writeFile(path, "contents");
    for (int i = 0; i < 10; ++i) {
        const int fd = open(path.c_str(), O_RDONLY);
        char text[16] {};
        EXPECT_EQ(read(fd, text, sizeof(text)), 8);
        EXPECT_STREQ(text, "contents");
        close(fd);
    }
}

TEST(JitterChild, ThreadsRoundTrip) {
    if (!fwtest::inChildTest()) {
        GTEST_SKIP() << "run by JitterTest";
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([] { roundTrips(300); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

TEST(JitterChild, StartsAProgram) {
    if (!fwtest::inChildTest()) {
        GTEST_SKIP() << "run by JitterTest";
    }
    fwtest::ChildProgram shell("/bin/sh", { "-c", "echo through | cat" });
    EXPECT_EQ(shell.readLine(), "through");
    EXPECT_EQ(shell.wait(), 0);
}

TEST_F(JitterTest, TheSameSeedHoldsTheSameCallsAndAnotherSeedOthers) {
    ASSERT_EQ(fwtest::runChildTest("JitterChild.RoundTrips", { "FW_JITTER_SEED=5", "FW_JITTER_LOG=" + log("a") }, true)
                  .status,
              0);
    ASSERT_EQ(fwtest::runChildTest("JitterChild.RoundTrips", { "FW_JITTER_SEED=5", "FW_JITTER_LOG=" + log("b") }, true)
                  .status,
              0);
    ASSERT_EQ(fwtest::runChildTest("JitterChild.RoundTrips", { "FW_JITTER_SEED=6", "FW_JITTER_LOG=" + log("c") }, true)
                  .status,
              0);
    // Without a seed nothing is held.
    ASSERT_EQ(fwtest::runChildTest("JitterChild.RoundTrips", { "FW_JITTER_LOG=" + log("none") }, true).status, 0);
    const std::vector<Hold> a = readHolds(log("a"));
    EXPECT_GT(a.size(), 40u) << "800 calls, one point in eight held, twice a call";
    EXPECT_EQ(sequence(a), sequence(readHolds(log("b"))));
    EXPECT_NE(sequence(a), sequence(readHolds(log("c"))));
    EXPECT_TRUE(readHolds(log("none")).empty());
    for (const Hold& hold : a) {
        EXPECT_TRUE(hold.call == "read" || hold.call == "write") << hold.call;
    }

    // A forked child and its parent hold apart, each its own way under the seed.
    ASSERT_EQ(fwtest::runChildTest("JitterChild.ForksAndRoundTrips",
                                   { "FW_JITTER_SEED=5", "FW_JITTER_LOG=" + log("fork"), "FW_JITTER_LONG=1000000:1:1" },
                                   true)
                  .status,
              0);
    std::map<long, std::vector<Hold>> byProcess;
    for (const Hold& hold : readHolds(log("fork"))) {
        if (hold.call == "read" || hold.call == "write") {
            byProcess[hold.pid].push_back(hold);
        }
    }
    ASSERT_EQ(byProcess.size(), 2u);
    EXPECT_NE(sequence(byProcess.begin()->second), sequence(byProcess.rbegin()->second));
}

TEST_F(JitterTest, ACallGivesWhatItGaveAndOnlyWaitsAreHeld) {
    // Every read and write held a millisecond as it begins: ten round trips through a pipe
    // and one empty read; the ten reads of a regular file are not held.
    ASSERT_EQ(fwtest::runChildTest("JitterChild.CallsGiveWhatTheyGave",
                                   { "FW_JITTER_HOLD=read:1,write:1", "FW_JITTER_LOG=" + log("held"),
                                     "JITTER_TEST_DIR=" + m_dir.path().string() },
                                   true)
                  .status,
              0);
    std::map<std::string, int> held;
    for (const Hold& hold : readHolds(log("held"))) {
        EXPECT_EQ(hold.at, "entry");
        EXPECT_EQ(hold.micros, 1000);
        ++held[hold.call];
    }
    EXPECT_EQ(held["read"], 11);
    // The writes: ten to the pipe, and what the child test writes to its output.
    EXPECT_GE(held["write"], 10);
}

TEST_F(JitterTest, OnlyOneThreadAtATimeHoldsLong) {
    // One point in three draws a long hold of 5 to 15 ms; short holds stay below 1 ms.
    ASSERT_EQ(fwtest::runChildTest("JitterChild.ThreadsRoundTrip",
                                   { "FW_JITTER_SEED=11", "FW_JITTER_LOG=" + log("threads"), "FW_JITTER_LONG=3:5:15",
                                     "FW_JITTER_SHORT=8:1" },
                                   true)
                  .status,
              0);
    std::vector<Hold> longHolds;
    for (const Hold& hold : readHolds(log("threads"))) {
        if (hold.micros >= 5000) {
            longHolds.push_back(hold);
        }
    }
    ASSERT_GE(longHolds.size(), 2u);
    std::sort(longHolds.begin(), longHolds.end(), [](const Hold& a, const Hold& b) { return a.startNs < b.startNs; });
    for (size_t i = 1; i < longHolds.size(); ++i) {
        EXPECT_GE(longHolds[i].startNs, longHolds[i - 1].endNs)
            << "threads " << longHolds[i - 1].thread << " and " << longHolds[i].thread << " held long at once";
    }
}

TEST_F(JitterTest, ProgramsStartedUnderItAreHeldToo) {
    ASSERT_EQ(fwtest::runChildTest("JitterChild.StartsAProgram",
                                   { "FW_JITTER_HOLD=read:1", "FW_JITTER_LOG=" + log("programs") }, true)
                  .status,
              0);
    std::set<long> processes;
    for (const Hold& hold : readHolds(log("programs"))) {
        processes.insert(hold.pid);
    }
    // The child test reading the shell's output, and cat reading the pipe.
    EXPECT_GE(processes.size(), 2u);
}
