#include "tests/test_support/TestToolsSupport.h"

#include "tests/support/ChildProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace fwtest {

std::string jitterLibrary() {
    return FW_JITTER_LIBRARY;
}

bool takesFromTheEnvironment(const std::string& name) {
    // GTEST_* steer what runs and how (a filter, a shard, repeats, a list in place of a
    // run, a flag file) and where reports go; the others name a filter, a fail-fast
    // setting and files that a test runner gives the program it started.
    for (const char* prefix : { "GTEST_", "TESTBRIDGE_" }) {
        if (name.rfind(prefix, 0) == 0) {
            return false;
        }
    }
    return name != "XML_OUTPUT_FILE" && name != "TEST_PREMATURE_EXIT_FILE";
}

ChildTestRun runChildTest(const std::string& test, const std::vector<std::string>& settings, bool preloadJitter) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        return { -1, "", false };
    }
    std::vector<std::string> environment = settings;
    environment.push_back("FW_CHILD_TEST=1");
    if (preloadJitter) {
        environment.push_back("LD_PRELOAD=" + jitterLibrary());
    }
    // The parent's own jitter settings, if it runs under the jitter, are replaced by the
    // child's: what a child test checks depends on them.
    for (const char* name : { "FW_JITTER_SEED", "FW_JITTER_HOLD", "FW_JITTER_LOG" }) {
        bool given = false;
        for (const std::string& setting : settings) {
            given = given || setting.rfind(std::string(name) + "=", 0) == 0;
        }
        if (!given) {
            environment.push_back(std::string(name) + "=");
        }
    }
    // With address randomisation off, as the stress script runs the jitter: the places a call
    // is made from are the same from run to run, and so are their holds under a seed. Not
    // brief: the line with which the test begins tells that it ran.
    ChildProgram child("/bin/sh",
                       { "-c", "exec setarch -R \"$0\" \"$@\" 2>&1", std::string(self, static_cast<size_t>(length)),
                         "--gtest_filter=" + test, "--gtest_brief=0", "--gtest_repeat=1" },
                       environment, takesFromTheEnvironment);
    ChildTestRun run { -1, "", false };
    while (std::optional<std::string> line = child.readLineOrEnd()) {
        run.output += *line + "\n";
        run.ran = run.ran || *line == "[ RUN      ] " + test;
    }
    run.status = child.wait();
    EXPECT_TRUE(run.ran) << "the child did not run " << test << ": " << run.output;
    return run;
}

bool inChildTest() {
    const char* set = std::getenv("FW_CHILD_TEST");
    return set != nullptr && *set == '1';
}

} // namespace fwtest
