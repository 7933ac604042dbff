#include "tests/test_support/TestToolsSupport.h"

#include "tests/support/ChildProgram.h"
#include "tests/support/TestSupport.h"

#include "platform/foundation/Clock.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

// The watchdog the tests below give the waits: the children's work lasts several times it.
constexpr double kShortWatchdog = 2;

// Bash words that keep a processor busy for `seconds` of real time, never waiting.
std::string computeFor(int seconds) {
    return "end=$((SECONDS+" + std::to_string(seconds) + ")); while [ $SECONDS -lt $end ]; do :; done";
}

// Bash words that write two lines, each a piece at a time over more than the watchdog,
// waiting between in a read of a pipe that it holds open for writing itself, where nothing
// comes: no process starts, none runs.
const std::string kPieces =
    "exec 3<> <(:); for i in 1 2 3 4 5 6; do read -t 1 -u 3; printf $i; [ $i = 3 ] && echo; done; echo";

// Reads kPieces's output to its end.
void readPieces(fwtest::ChildProgram& child) {
    std::vector<std::string> lines;
    while (std::optional<std::string> line = child.readLineOrEnd(kShortWatchdog)) {
        lines.push_back(*line);
    }
    EXPECT_EQ(lines, (std::vector<std::string> { "123", "456" }));
    EXPECT_EQ(child.wait(kShortWatchdog), 0);
}

// Children of these tests run without the jitter's holds, when the tests run under it: a
// long one stops a child for up to the watchdog, which no wait should take for progress.
const std::vector<std::string> kWithoutTheJitter = { "FW_JITTER_SEED=", "FW_JITTER_HOLD=", "LD_PRELOAD=" };

} // namespace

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

// A wait on a child fails only once the child and what it started have stood still for the
// whole watchdog, never because their work took long: each of these works or writes for
// several watchdogs, and each wait on it passes.
TEST(ChildProgramTest, AWaitLastsAsLongAsTheChildMoves) {
    const std::string work = computeFor(static_cast<int>(3 * kShortWatchdog));
    fwtest::TempDir dir;
    const std::string made = dir.file("made");
    struct Case {
        const char* name;
        std::string script;
        std::function<void(fwtest::ChildProgram&)> waitFor;
    };
    const Case cases[] = {
        { "computes silently, then writes its line", work + "; echo done",
          [](fwtest::ChildProgram& child) { EXPECT_EQ(child.readLine(kShortWatchdog), "done"); } },
        { "a grandchild computes while the child waits for it", "bash -c '" + work + "'; echo done",
          [](fwtest::ChildProgram& child) { EXPECT_EQ(child.readLine(kShortWatchdog), "done"); } },
        // The first look, at the end of the first watchdog, sees the worker under the
        // process that started it; by the next that one has ended and the worker has gone
        // to another parent.
        { "the worker goes on after the process that started it has ended",
          "bash -c '(" + computeFor(static_cast<int>(5 * kShortWatchdog)) + "; echo done) & sleep " +
              std::to_string(static_cast<int>(2 * kShortWatchdog)) + "'; exec sleep 600",
          [](fwtest::ChildProgram& child) { EXPECT_EQ(child.readLine(kShortWatchdog), "done"); } },
        { "writes now and then, standing still between", kPieces, readPieces },
        { "computes silently, then ends", work + "; exit 3",
          [](fwtest::ChildProgram& child) { EXPECT_EQ(child.wait(kShortWatchdog), 3); } },
        { "computes silently, then makes what a test waits for", work + "; touch " + made,
          [&](fwtest::ChildProgram& child) {
              EXPECT_TRUE(
                  fwtest::waitUntil([&] { return std::filesystem::exists(made); }, child.helper(), kShortWatchdog));
          } },
    };
    // Side by side, each on a thread of its own, as each lasts several watchdogs.
    std::vector<std::thread> waits;
    for (const Case& c : cases) {
        waits.emplace_back([&c] {
            SCOPED_TRACE(c.name);
            fwtest::ChildProgram child("/bin/bash", { "-c", c.script }, kWithoutTheJitter);
            c.waitFor(child);
        });
    }
    for (std::thread& wait : waits) {
        wait.join();
    }
}

// A command's run is waited for as long as it moves, and what it wrote is kept byte for
// byte. Its shell makes way at once for a bash without the jitter's holds.
TEST(ChildProgramChild, ACommandIsWaitedForWhileItMovesAndItsOutputKeptWhole) {
    if (!fwtest::inChildTest()) {
        GTEST_SKIP() << "run by ChildProgramTest";
    }
    const fwtest::CommandResult run =
        fwtest::runCommand("exec env -u LD_PRELOAD bash -c '" + computeFor(static_cast<int>(3 * kShortWatchdog)) +
                               "; printf \"a\\n\\nb\"; exit 4'",
                           kShortWatchdog);
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.output, "a\n\nb");
}

// With a hang catcher that takes the tests' thread to hang once it has not run for the
// watchdog: the thread keeps looking while the command runs, rather than block in a read.
TEST(ChildProgramTest, ACommandIsWaitedForWhileItMovesAndItsOutputKeptWhole) {
    const fwtest::ChildTestRun run = fwtest::runChildTest(
        "ChildProgramChild.ACommandIsWaitedForWhileItMovesAndItsOutputKeptWhole", { "FW_TEST_HANG_SECONDS=2" }, false);
    EXPECT_EQ(run.status, 0) << run.output;
}

// Each look for the program's end held longer than the watchdog, after a look at the output
// found nothing: what the program wrote meanwhile is progress, and is read.
TEST(ChildProgramChild, WhatIsWrittenWhileTheReaderIsHeldIsRead) {
    if (!fwtest::inChildTest()) {
        GTEST_SKIP() << "run by ChildProgramTest";
    }
    fwtest::ChildProgram child("/bin/bash", { "-c", kPieces }, kWithoutTheJitter);
    readPieces(child);
}

TEST(ChildProgramTest, WhatIsWrittenWhileTheReaderIsHeldIsRead) {
    const fwtest::ChildTestRun run = fwtest::runChildTest("ChildProgramChild.WhatIsWrittenWhileTheReaderIsHeldIsRead",
                                                          { "FW_JITTER_HOLD=waitid:2500" }, true);
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST(ChildProgramTest, AChildThatStandsStillFailsTheWaitNamingIt) {
    fwtest::ChildProgram child("/bin/sleep", { "600" });
    const double start = fnd::monotonicNow();
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(child.readLine(kShortWatchdog), ""),
                            "watchdog: /bin/sleep (and what it started) has neither written nor run for ");
    EXPECT_GE(fnd::monotonicNow() - start, kShortWatchdog) << "not before it stood still for the whole watchdog";
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(fwtest::waitUntil([] { return false; }, child.helper(), kShortWatchdog)),
                            "watchdog: /bin/sleep (and what it started) has neither written nor run for ");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(child.wait(kShortWatchdog), -1),
                            "watchdog: /bin/sleep (and what it started) has neither written nor run for ");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(fwtest::runCommand("exec sleep 600", kShortWatchdog).status, -1),
                            "watchdog: /bin/sh (and what it started) has neither written nor run for ");
}

// Run by the test below with the parent's Google Test settings in its environment, whose
// names FW_CHILD_WITHHELD lists: it runs, and finds none of them.
TEST(ChildProgramChild, RunsWhateverTheParentWasGiven) {
    if (!fwtest::inChildTest()) {
        GTEST_SKIP() << "run by ChildProgramTest";
    }
    std::istringstream names(std::getenv("FW_CHILD_WITHHELD"));
    for (std::string name; names >> name;) {
        EXPECT_EQ(std::getenv(name.c_str()), nullptr) << name;
    }
}

// A child test runs its one test whatever the parent's Google Test settings, which would
// each have it run nothing, something else, or write where the parent does: the child gets
// none of them.
TEST(ChildProgramTest, AChildTestRunsItsTestWhateverTheParentWasGiven) {
    fwtest::TempDir dir;
    const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
        // Its shard, whichever shard of two the test falls in.
        { { "GTEST_TOTAL_SHARDS", "2" }, { "GTEST_SHARD_INDEX", "0" } },
        { { "GTEST_TOTAL_SHARDS", "2" }, { "GTEST_SHARD_INDEX", "1" } },
        { { "GTEST_TOTAL_SHARDS", "2" } },
        { { "GTEST_SHARD_STATUS_FILE", dir.file("shard") } },
        { { "GTEST_FILTER", "NoSuchSuite.*" } },
        { { "TESTBRIDGE_TEST_ONLY", "NoSuchSuite.*" } },
        { { "GTEST_REPEAT", "0" } },
        { { "GTEST_ALSO_RUN_DISABLED_TESTS", "1" }, { "GTEST_SHUFFLE", "1" }, { "GTEST_FAIL_FAST", "1" } },
        { { "GTEST_BRIEF", "1" } },
        { { "GTEST_OUTPUT", "xml:" + dir.file("report.xml") } },
        { { "XML_OUTPUT_FILE", dir.file("report.xml") }, { "TEST_PREMATURE_EXIT_FILE", dir.file("exit") } },
        // One that a later Google Test may read.
        { { "GTEST_" + std::to_string(std::random_device()()), "1" } },
    };
    for (const auto& settings : cases) {
        std::string named, withheld;
        std::vector<std::unique_ptr<fwtest::ScopedEnv>> set;
        for (const auto& [name, value] : settings) {
            named += (named.empty() ? "" : " ") + name + "=" + value;
            withheld += name + " ";
            set.push_back(std::make_unique<fwtest::ScopedEnv>(name.c_str(), value));
        }
        SCOPED_TRACE(named);
        const fwtest::ChildTestRun run = fwtest::runChildTest("ChildProgramChild.RunsWhateverTheParentWasGiven",
                                                              { "FW_CHILD_WITHHELD=" + withheld }, false);
        EXPECT_TRUE(run.ran);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
    }
    for (const char* written : { "shard", "report.xml", "exit" }) {
        EXPECT_FALSE(std::filesystem::exists(dir.file(written))) << written;
    }
}
