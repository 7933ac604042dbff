/*
 * Checks that sleepFor, under a virtual clock, moves time on without a real wait, and that a timer
 * falling due meanwhile fires only when the main loop turns.
 */
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

#include "tests/support/TestSupport.h"

#include <cmath>

namespace {

TEST(ClockTest, SleepOnTheVirtualClockMovesTimeWithoutRunningAnythingUntilTheLoopTurns) {
    fwtest::VirtualClockScope clock(fnd::kTestEpoch);
    int fired = 0;
    auto timer = fnd::Timer::scheduled(1.0, false, [&](fnd::Timer&) { ++fired; });

    // A real wait takes at least what it was asked, and only a hang keeps a thread from
    // running for the watchdog's minute.
    const double slept = fwtest::kWatchdogSeconds;
    // monotonicNow has to keep real time here: if it followed the virtual clock, the difference
    // would equal slept and the check below would fail.
    double wallBefore = fnd::monotonicNow();
    fnd::sleepFor(slept);
    EXPECT_LT(fnd::monotonicNow() - wallBefore, slept) << "no real wait";
    EXPECT_DOUBLE_EQ(fnd::VirtualClock::elapsed(), slept);
    EXPECT_DOUBLE_EQ(fnd::now(), fnd::kTestEpoch + slept);
    EXPECT_EQ(fired, 0) << "a sleeping thread runs nothing";

    fwtest::runMainUntil([&] { return fired == 1; });
    EXPECT_EQ(fired, 1) << "what fell due fires on the next turn";
    EXPECT_DOUBLE_EQ(fnd::VirtualClock::elapsed(), slept);
}

TEST(ClockTest, SleepIgnoresNonsenseDurations) {
    fwtest::VirtualClockScope clock(fnd::kTestEpoch);
    // The clock is read once, after all four, so a single duration that moved it would show.
    for (double seconds : { 0.0, -1.0, std::nan(""), HUGE_VAL }) {
        fnd::sleepFor(seconds);
    }
    EXPECT_DOUBLE_EQ(fnd::VirtualClock::elapsed(), 0.0);
}

} // namespace
