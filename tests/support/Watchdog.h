#pragma once

namespace fwtest {

// How long a test waits for what it expects before it fails instead of hanging. Only a
// real fault reaches it: a machine busy with other builds, or a sanitizer build, can
// take many times what a quiet machine takes, so it is far beyond either.
inline constexpr double kWatchdogSeconds = 60;

// How long the thread that runs the tests may go without running at all (blocked in a
// join, a lock or a read that nothing bounds) before the program is taken to hang and
// ended. A test's whole length is never bounded: a slow machine makes it longer, but
// its thread keeps running (every wait of the tests looks at its condition again and
// again), so only a real hang stands still this long.
inline constexpr double kHangSeconds = 10 * kWatchdogSeconds;

// How long a test may go on running without moving on (HangCatcher.h: movedOn) before it
// is taken to be stuck, in an endless loop or a wait that looks for ever at a condition
// that never comes, and the program ends. Twenty minutes: a CI step names such a test
// within half an hour, while each step of a test's work may take a hundred times what it
// takes on a quiet machine (a dozen seconds there) and pass.
inline constexpr double kStuckSeconds = 20 * kWatchdogSeconds;

} // namespace fwtest
