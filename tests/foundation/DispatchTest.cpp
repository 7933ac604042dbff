/*
 * Checks the ordering and exclusion promises of the dispatch and operation queues: serial order,
 * barriers, delayed blocks, run-once calls and the limit on concurrent operations. Blocks on
 * worker threads record what they see, mostly in atomics, and the test thread reads it after a
 * sync, a join or a wait. Work sent to the main queue runs only while the test turns the main loop
 * or advances the virtual clock.
 */
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <thread>

using fnd::DispatchQueue;

TEST(DispatchTest, SerialQueueRunsInOrderOneAtATime) {
    auto queue = DispatchQueue::makeSerial("serial-test");
    // A plain vector without a lock: pushing to it from the blocks is sound only as long as the
    // queue runs them one at a time.
    std::vector<int> order;
    std::atomic<int> inside { 0 };
    std::atomic<bool> overlapped { false };
    for (int i = 0; i < 200; ++i) {
        queue->async([&, i] {
            if (++inside > 1) {
                overlapped = true;
            }
            order.push_back(i);
            --inside;
        });
    }
    // The empty block queues behind the 200 others, so when sync returns they have all run and
    // order can be read.
    queue->sync([] {});
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    }
    EXPECT_FALSE(overlapped.load());
}

TEST(DispatchTest, QueueSpecificIdentifiesTheRunningQueue) {
    // The address is the key, not the value, so the variable is static and keeps one address.
    static const char key = 0;
    auto queue = DispatchQueue::makeSerial("specific-test");
    queue->setSpecific(&key, std::make_shared<int>(42));
    std::shared_ptr<void> seen;
    queue->sync([&] { seen = DispatchQueue::getSpecific(&key); });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*static_cast<int*>(seen.get()), 42);
    EXPECT_EQ(DispatchQueue::getSpecific(&key), nullptr) << "the main thread is not on that queue";
}

TEST(DispatchTest, BarrierWaitsForRunningTasksAndRunsAlone) {
    auto queue = DispatchQueue::makeConcurrent("barrier-test");
    std::atomic<int> running { 0 };
    std::atomic<int> finishedBefore { 0 };
    std::atomic<bool> barrierSawOthers { false };
    for (int i = 0; i < 8; ++i) {
        queue->async([&] {
            ++running;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --running;
            ++finishedBefore;
        });
    }
    int seenByBarrier = -1;
    // barrierSync returns only after its block has run, so the plain int can be read below. The
    // barrier must wait for whole blocks: each raises finishedBefore last, after leaving running,
    // so anything less than 8 means it came too early.
    queue->barrierSync([&] {
        barrierSawOthers = running.load() != 0;
        seenByBarrier = finishedBefore.load();
    });
    EXPECT_FALSE(barrierSawOthers.load());
    EXPECT_EQ(seenByBarrier, 8);
}

TEST(DispatchTest, MainQueueAfterFollowsTheVirtualClock) {
    fwtest::VirtualClockScope clock(fnd::kTestEpoch);
    bool ran = false;
    DispatchQueue::main()->after(2.0, [&] { ran = fnd::isMainThread(); });
    clock.advance(1.9);
    EXPECT_FALSE(ran);
    // 1.9 and 0.1 add up to the 2.0 asked for: the block runs when its time is reached, not only
    // once it is past.
    clock.advance(0.1);
    EXPECT_TRUE(ran);
}

TEST(DispatchTest, GlobalAfterAndMainAsyncFromWorker) {
    std::atomic<bool> done { false };
    // Uses real time and two hops, from a worker to the main queue. The second block needs the
    // main loop, so the test turns it and does not simply block.
    DispatchQueue::global()->after(0.01, [&] { DispatchQueue::main()->async([&] { done = fnd::isMainThread(); }); });
    EXPECT_TRUE(fwtest::runMainUntil([&] { return done.load(); }));
}

TEST(DispatchTest, OnceRunsOnceUnderRaces) {
    fnd::OnceFlag flag;
    std::atomic<int> calls { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { fnd::callOnce(flag, [&] { ++calls; }); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(calls.load(), 1);
}

TEST(OperationQueueTest, RespectsTheConcurrencyLimit) {
    auto queue = fnd::OperationQueue::make("limit-test");
    queue->setMaxConcurrentOperationCount(4);
    std::atomic<int> running { 0 };
    std::atomic<int> peak { 0 };
    // Each operation stays until four have run at once (or the watchdog's time passed), so
    // the limit is reached however late a busy machine starts the workers.
    const double deadline = fnd::monotonicNow() + fwtest::kWatchdogSeconds;
    for (int i = 0; i < 12; ++i) {
        queue->addOperation([&] {
            int now = ++running;
            int seen = peak.load();
            // Raises peak to now unless it is already as high. A failed exchange reloads seen:
            // with now 3 and seen 2, if another thread has just stored 4, seen becomes 4 and the
            // loop ends.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            while (peak.load() < 4 && fnd::monotonicNow() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            --running;
        });
    }
    queue->waitUntilAllOperationsAreFinished();
    // A fifth operation at once would have raised the peak to 5, so equality checks the limit from
    // both sides.
    EXPECT_EQ(peak.load(), 4);
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueueTest, ConcurrentOperationHoldsItsSlotUntilItFinishes) {
    // Each notes, when it starts, whether the other one was still running: no wait can
    // show that the second has not started yet, but its start can tell when it came.
    class Deferred : public fnd::Operation {
    public:
        // The operation is not over when start returns; it keeps its slot until finishNow marks it
        // finished.
        bool isConcurrent() const override { return true; }
        void start() override {
            // Looks at the other before marking itself as executing. The links are weak because
            // the two operations point at each other and shared ones would keep both alive for
            // ever.
            if (auto running = other.lock(); running && running->isExecuting()) {
                overlapped = true;
            }
            markExecuting(true);
        }
        void finishNow() { markFinished(); }
        std::weak_ptr<Deferred> other;
        std::atomic<bool> overlapped { false };
    };
    auto queue = fnd::OperationQueue::make("deferred-test");
    queue->setMaxConcurrentOperationCount(1);
    auto first = std::make_shared<Deferred>();
    auto second = std::make_shared<Deferred>();
    first->other = second;
    second->other = first;
    queue->addOperation(first);
    queue->addOperation(second);
    // The queue may start the operation later on another thread, so the test waits for that before
    // finishing it.
    ASSERT_TRUE(fwtest::runMainUntil([&] { return first->isExecuting(); }));
    first->finishNow();
    ASSERT_TRUE(fwtest::runMainUntil([&] { return second->isExecuting(); }));
    second->finishNow();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(second->overlapped.load()) << "the second started while the first held the only slot";
}
