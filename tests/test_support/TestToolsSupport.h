#pragma once

#include <string>
#include <vector>

namespace fwtest {

// The preloaded jitter library of this build.
std::string jitterLibrary();

// Runs one test of this program in a child process with the settings given added to its
// environment (the jitter preloaded where asked); its exit status, or -1.
int runChildTest(const std::string& filter, const std::vector<std::string>& settings, bool preloadJitter);

// Whether this process is a child started by runChildTest.
bool inChildTest();

} // namespace fwtest
