#pragma once

#include <string>

namespace antest {

// Ends this process at a step of its files under a directory, leaving the directory as a
// power cut there would, and a copy of it as a kill -9 would. A step is a rename, link,
// unlink or flush (fsync, fdatasync) of a path under the directory, counted from this call
// on (those of all threads, one at a time). Right after the step-th, the directory is copied
// to `killed` as it is; then each directory under it loses the changes to its names made
// since it was last flushed (hard links under `keep` hold what it named then; the files'
// bytes stay as they are), and the process ends with SIGKILL.
void cutAtStep(const std::string& directory, int step, const std::string& killed, const std::string& keep);

} // namespace antest
