#pragma once

#include <string>
#include <vector>

namespace fwtest {

// The preloaded jitter library of this build.
std::string jitterLibrary();

// How a child test ended: its exit status (-1 when a signal ended it), what it wrote to
// its standard output and error, and whether it began its test.
struct ChildTestRun {
    int status;
    std::string output;
    bool ran;
};

// Runs one test of this program (`test`, its full name) in a child process with the
// settings given added to its environment (the jitter preloaded where asked). The child
// runs that test whatever this program was given: it gets none of the settings by which
// Google Test is steered from the environment (takesFromTheEnvironment), such as a shard
// of a sharded run, in which it would run nothing. A child that did not begin the test
// fails the calling test.
ChildTestRun runChildTest(const std::string& test, const std::vector<std::string>& settings, bool preloadJitter);

// Whether a variable of this program's environment reaches a child test: all but those
// Google Test reads.
bool takesFromTheEnvironment(const std::string& name);

// Whether this process is a child started by runChildTest.
bool inChildTest();

} // namespace fwtest
