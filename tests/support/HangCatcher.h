#pragma once

namespace fwtest {

// Ends the program, naming the test under way, once the calling thread (the one that runs
// the tests) has not run for kHangSeconds. Called once, from main.
void catchHangs();

} // namespace fwtest
