#pragma once

namespace fnd {

// Seconds since 1970-01-01 00:00 UTC, as a double. Follows the virtual clock while one
// is installed, so dates computed by the application move with the tests' time.
double now();

// Seconds on a steady clock that never goes back (real time, never virtual).
double monotonicNow();

// A virtual clock for the main run loop. While installed, the main loop's timers (and
// everything scheduled on the main queue after a delay) only fire when a test calls
// advance(); tasks posted to the main loop still run at once. Other threads' run loops
// keep real time. Install and advance only on the main thread.
class VirtualClock {
public:
    // startWallTime: what fnd::now() answers right after installing.
    static void install(double startWallTime);
    static void uninstall();
    static bool isInstalled();

    // Moves virtual time forward by `seconds`, firing every due main-loop timer in
    // fire-date order at its own virtual time and running the tasks they post.
    static void advance(double seconds);

    // Seconds of virtual time elapsed since install (the main loop's clock).
    static double elapsed();
};

// Blocks the calling thread for `seconds`. On the main thread while a virtual clock is
// installed, the clock jumps forward instead and nothing runs meanwhile, as for a blocked
// thread: the timers that fell due fire on the main loop's next turn.
void sleepFor(double seconds);

// 2026-01-01 00:00:00 UTC: a convenient fixed start for virtual clocks in tests.
inline constexpr double kTestEpoch = 1767225600.0;

} // namespace fnd
