#pragma once

#include <functional>

namespace fwtest {

// Runs `step` at the very end of the process: after exit() has destroyed every static
// object, of the program and of its libraries, where threads that outlive main() still run
// (the network thread closing a kept connection, the reachability watcher). For death tests
// of what such a thread does then; one step a process, the last one given.
void atTheVeryEnd(std::function<void()> step);

} // namespace fwtest
