#include "tools/common/WorkerPool.h"

#include "tests/support/Gate.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using fwtest::Gate;
using tools::WorkerPool;

TEST(WorkerPoolTest, AFullQueueRefusesAndShutdownCancelsWhatWaits) {
    Gate gate;
    WorkerPool pool(1, 2);
    std::atomic<int> ran { 0 };
    std::atomic<int> cancelled { 0 };
    auto job = [&](WorkerPool::JobRun run) {
        if (run == WorkerPool::JobRun::Cancelled) {
            ++cancelled;
            return;
        }
        gate.enter();
        ++ran;
    };
    ASSERT_TRUE(pool.trySubmit(job));
    ASSERT_TRUE(gate.waitForInside(1));
    EXPECT_TRUE(pool.trySubmit(job));
    EXPECT_TRUE(pool.trySubmit(job));
    EXPECT_TRUE(pool.saturated());
    EXPECT_FALSE(pool.trySubmit(job)); // refused at once, never called

    auto shutdown = std::async(std::launch::async, [&] { pool.shutdown(); });
    fwtest::waitUntil([&] { return cancelled >= 2; });
    gate.open();
    shutdown.get();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(cancelled, 2);
    EXPECT_FALSE(pool.trySubmit(job));
}
