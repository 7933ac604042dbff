#pragma once

#include <string>

namespace antest {

// Ends this process at a step of its files under a directory, as a kill -9 or a power cut
// would there. A step is a rename, link, unlink or flush (fsync, fdatasync) of a path under
// the directory, counted from this call on; the process ends right after the step-th with
// SIGKILL. For a power cut, each directory under it first loses the changes to its names
// made since it was last flushed (the hard links under `keep` hold what it named then; the
// files' bytes stay as they are). Steps of all threads count, one at a time.
void cutAtStep(const std::string& directory, int step, bool powerCut, const std::string& keep);

} // namespace antest
