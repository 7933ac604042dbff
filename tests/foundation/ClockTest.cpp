#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

#include "tests/support/TestSupport.h"

#include <cmath>

namespace {

TEST(ClockTest, SleepOnTheVirtualClockMovesTimeWithoutRunningAnythingUntilTheLoopTurns) {
    fwtest::VirtualClockScope clock(fnd::kTestEpoch);
    int fired = 0;
    auto timer = fnd::Timer::scheduled(1.0, false, [&](fnd::Timer&) { ++fired; });

    double wallBefore = fnd::monotonicNow();
    fnd::sleepFor(2.0);
    EXPECT_LT(fnd::monotonicNow() - wallBefore, 1.0) << "no real wait";
    EXPECT_DOUBLE_EQ(fnd::VirtualClock::elapsed(), 2.0);
    EXPECT_DOUBLE_EQ(fnd::now(), fnd::kTestEpoch + 2.0);
    EXPECT_EQ(fired, 0) << "a sleeping thread runs nothing";

    fwtest::runMainUntil([&] { return fired == 1; });
    EXPECT_EQ(fired, 1) << "what fell due fires on the next turn";
    EXPECT_DOUBLE_EQ(fnd::VirtualClock::elapsed(), 2.0);
}

TEST(ClockTest, SleepIgnoresNonsenseDurations) {
    fwtest::VirtualClockScope clock(fnd::kTestEpoch);
    for (double seconds : { 0.0, -1.0, std::nan(""), HUGE_VAL }) {
        fnd::sleepFor(seconds);
    }
    EXPECT_DOUBLE_EQ(fnd::VirtualClock::elapsed(), 0.0);
}

} // namespace
