#include "tools/common/WorkerPool.h"

#include "tests/support/Gate.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>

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

// Jobs sent back to back reach the queue before the threads woken for them take them;
// those jobs still go to the idle threads rather than filling the queue.
TEST(WorkerPoolTest, JobsForIdleThreadsDoNotFillTheQueue) {
    Gate gate;
    WorkerPool pool(4, 2);
    ASSERT_TRUE(fwtest::waitUntil([&] { return pool.idle() == 4; }));
    auto job = [&](WorkerPool::JobRun run) {
        if (run == WorkerPool::JobRun::Run) {
            gate.enter();
        }
    };
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(pool.trySubmit(job)) << "job " << i;
    }
    EXPECT_FALSE(pool.trySubmit(job));
    gate.open();
}

TEST(WorkerPoolTest, KeysTakeTurnsAndAFullQueueMakesTheKeyHoldingMostGiveWay) {
    Gate gate;
    WorkerPool pool(1, 4);
    std::mutex orderMutex;
    std::string order;
    std::string cancelled;
    auto job = [&](char name) {
        return [&, name](WorkerPool::JobRun run) {
            std::lock_guard lock(orderMutex);
            (run == WorkerPool::JobRun::Run ? order : cancelled) += name;
        };
    };
    ASSERT_TRUE(pool.trySubmit("hold", [&](WorkerPool::JobRun) { gate.enter(); }));
    ASSERT_TRUE(gate.waitForInside(1));
    // Key a fills the queue; b still gets in, twice, each time in place of a's newest.
    for (char name : std::string("1234")) {
        ASSERT_TRUE(pool.trySubmit("a", job(name)));
    }
    EXPECT_TRUE(pool.trySubmit("b", job('x')));
    EXPECT_TRUE(pool.trySubmit("b", job('y')));
    // Now they hold as many: neither gives way to the other.
    EXPECT_FALSE(pool.trySubmit("b", job('z')));
    EXPECT_FALSE(pool.trySubmit("a", job('5')));
    {
        std::lock_guard lock(orderMutex);
        EXPECT_EQ(cancelled, "43");
    }
    gate.open();
    ASSERT_TRUE(fwtest::waitUntil([&] {
        std::lock_guard lock(orderMutex);
        return order.size() == 4;
    }));
    std::lock_guard lock(orderMutex);
    EXPECT_EQ(order, "1x2y"); // the keys in turn, not first come, first served
}
