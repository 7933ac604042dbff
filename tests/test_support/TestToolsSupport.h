#pragma once

#include <string>
#include <vector>

namespace fwtest {

// The preloaded jitter library of this build.
std::string jitterLibrary();

// How a child test ended: its exit status (-1 when a signal ended it) and what it wrote to
// its standard output and error.
struct ChildTestRun {
    int status;
    std::string output;
};

// Runs one test of this program in a child process with the settings given added to its
// environment (the jitter preloaded where asked).
ChildTestRun runChildTest(const std::string& filter, const std::vector<std::string>& settings, bool preloadJitter);

// Whether this process is a child started by runChildTest.
bool inChildTest();

} // namespace fwtest
