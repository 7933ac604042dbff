#include "platform/foundation/Dispatch.h"
#include "platform/foundation/OperationQueue.h"

#include "tests/support/TestSupport.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records what ran, in order, from any thread.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(const std::string& entry) {
        std::lock_guard lock(mutex);
        entries.push_back(entry);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

class Named : public fnd::Operation {
public:
    Named(std::string name, Journal& journal) : m_name(std::move(name)), m_journal(journal) {}
    void main() override { m_journal.add(m_name); }

private:
    std::string m_name;
    Journal& m_journal;
};

} // namespace

TEST(OperationQueueTest, DependenciesAndPrioritiesDecideTheOrder) {
    Journal journal;
    auto queue = fnd::OperationQueue::make("order-test");
    queue->setMaxConcurrentOperationCount(1);
    queue->setSuspended(true);
    auto low = std::make_shared<Named>("low", journal);
    low->setQueuePriority(fnd::OperationQueuePriority::Low);
    auto normal = std::make_shared<Named>("normal", journal);
    auto high = std::make_shared<Named>("high", journal);
    high->setQueuePriority(fnd::OperationQueuePriority::VeryHigh);
    auto last = std::make_shared<Named>("waits for low", journal);
    last->setQueuePriority(fnd::OperationQueuePriority::VeryHigh);
    last->addDependency(low);
    for (const auto& op : { last, low, normal, high }) {
        queue->addOperation(op);
    }
    EXPECT_FALSE(last->isReady());
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string> { "high", "normal", "low", "waits for low" }));
}

TEST(OperationQueueTest, DependencyInAnotherQueueReleasesTheDependent) {
    Journal journal;
    auto first = fnd::OperationQueue::make("first");
    auto second = fnd::OperationQueue::make("second");
    first->setSuspended(true);
    auto producer = std::make_shared<Named>("producer", journal);
    auto consumer = std::make_shared<Named>("consumer", journal);
    consumer->addDependency(producer);
    second->addOperation(consumer);
    first->addOperation(producer);
    first->setSuspended(false);
    second->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string> { "producer", "consumer" }));
}

TEST(OperationQueueTest, CancellingAWaitingOperationFinishesItWithoutRunning) {
    Journal journal;
    auto queue = fnd::OperationQueue::make("cancel-test");
    auto never = std::make_shared<Named>("never finishes", journal);
    auto dependent = std::make_shared<Named>("dependent", journal);
    dependent->addDependency(never);
    std::vector<fnd::OperationStateKey> heard;
    dependent->addStateObserver([&](fnd::Operation&, fnd::OperationStateKey key) { heard.push_back(key); });
    queue->addOperation(dependent);
    dependent->cancel();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(dependent->isFinished());
    EXPECT_TRUE(journal.snapshot().empty());
    EXPECT_EQ(heard, (std::vector<fnd::OperationStateKey> { fnd::OperationStateKey::IsCancelled,
                                                            fnd::OperationStateKey::IsReady,
                                                            fnd::OperationStateKey::IsFinished }));
}

TEST(OperationQueueTest, ObserversHearExecutingAndFinished) {
    Journal journal;
    auto queue = fnd::OperationQueue::make("observe-test");
    auto op = std::make_shared<Named>("op", journal);
    std::vector<std::string> heard;
    std::mutex mutex;
    auto token = op->addStateObserver([&](fnd::Operation& changed, fnd::OperationStateKey key) {
        std::lock_guard lock(mutex);
        if (key == fnd::OperationStateKey::IsExecuting) {
            heard.push_back(changed.isExecuting() ? "executing" : "not executing");
        } else if (key == fnd::OperationStateKey::IsFinished) {
            heard.push_back("finished");
        }
    });
    queue->addOperation(op);
    queue->waitUntilAllOperationsAreFinished();
    op->removeStateObserver(token);
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, (std::vector<std::string> { "executing", "not executing", "finished" }));
}

// A worker handing the queue its last piece of work runs it itself when the queue could
// start it at once; when the queue is full, or earlier work waits, it waits its turn.
TEST(OperationQueueTest, AnOperationTheQueueCouldStartAtOnceRunsOnTheThreadThatAddsIt) {
    auto queue = fnd::OperationQueue::make("here-test");
    queue->setMaxConcurrentOperationCount(1);
    const auto me = std::this_thread::get_id();
    std::thread::id ranOn;
    queue->addOperationAndRunHere([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, me);
    EXPECT_EQ(queue->operationCount(), 0u);

    // The queue's one slot is taken: the next ones wait, and keep their order.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Journal journal;
    queue->addOperation([&, released] {
        released.wait();
        journal.add("first");
    });
    queue->addOperationAndRunHere([&] {
        journal.add("second");
        ranOn = std::this_thread::get_id();
    });
    EXPECT_TRUE(journal.snapshot().empty()) << "it did not run beside the running one";
    release.set_value();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string> { "first", "second" }));
    EXPECT_NE(ranOn, me);
}

// A thread about to wait for an operation may run it itself: each operation still runs
// once, whichever of it and the worker handed the slot comes first, and one still waiting
// for a slot is left to the queue.
TEST(OperationQueueTest, AWaiterRunsAnOperationItselfOnlyOnceAndOnlyInASlot) {
    auto queue = fnd::OperationQueue::make("waiter-test");
    const auto me = std::this_thread::get_id();

    // The worker is held from starting it: the waiter comes first, and the worker, let go,
    // finds it begun. One that no waiter runs starts on the held queue once it is let go:
    // started anywhere else, the waiter above would have won only by chance.
    auto starts = fnd::DispatchQueue::makeSerial("held-starts");
    std::promise<void> letStart;
    starts->async([gate = letStart.get_future().share()] { gate.wait(); });
    queue->setUnderlyingQueue(starts);
    int heldRuns = 0;
    auto held = queue->addOperation([&] { ++heldRuns; });
    std::string leftStartedOn;
    auto left = queue->addOperation([&] { leftStartedOn = fnd::DispatchQueue::current()->label(); });
    EXPECT_TRUE(queue->runHereIfNotBegun(held)) << "a waiter that comes first runs the operation itself";
    EXPECT_EQ(heldRuns, 1);
    EXPECT_FALSE(left->isFinished());
    letStart.set_value();
    starts->sync([] {});
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(heldRuns, 1) << "the worker ran it again";
    EXPECT_EQ(leftStartedOn, "held-starts");
    queue->setUnderlyingQueue(nullptr);

    // Whichever comes first, each runs once, and where the waiter said.
    queue->setMaxConcurrentOperationCount(4);
    constexpr int kCount = 300;
    std::vector<std::atomic<int>> runs(kCount);
    std::vector<std::thread::id> ranOn(kCount);
    int answeredHere = 0;
    for (int i = 0; i < kCount; ++i) {
        auto operation = queue->addOperation([&, i] {
            ranOn[static_cast<size_t>(i)] = std::this_thread::get_id();
            runs[static_cast<size_t>(i)]++;
        });
        answeredHere += queue->runHereIfNotBegun(operation) ? 1 : 0;
    }
    queue->waitUntilAllOperationsAreFinished();
    int ranHere = 0;
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(runs[static_cast<size_t>(i)], 1) << "operation " << i;
        ranHere += ranOn[static_cast<size_t>(i)] == me ? 1 : 0;
    }
    EXPECT_EQ(ranHere, answeredHere);

    queue->setMaxConcurrentOperationCount(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    queue->addOperation([released] { released.wait(); });
    std::atomic<bool> secondRan { false };
    auto second = queue->addOperation([&] { secondRan = true; });
    EXPECT_FALSE(queue->runHereIfNotBegun(second)) << "the queue's one slot is taken";
    EXPECT_FALSE(secondRan);
    release.set_value();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(secondRan);
    EXPECT_FALSE(queue->runHereIfNotBegun(second)) << "a finished operation is not run again";
}

TEST(DispatchTest, WaitingWorkOfHigherPriorityRunsFirst) {
    // Occupy every worker of the pool, so that new work has to wait, then free one.
    constexpr int kWorkers = 128;
    std::mutex mutex;
    std::condition_variable changed;
    int blocked = 0;
    int released = 0;
    for (int i = 0; i < kWorkers; ++i) {
        fnd::DispatchQueue::global(fnd::QueuePriority::Background)->async([&] {
            std::unique_lock lock(mutex);
            ++blocked;
            changed.notify_all();
            changed.wait(lock, [&] { return released > 0; });
            --released;
            --blocked;
            changed.notify_all();
        });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::duration<double>(fwtest::kWatchdogSeconds),
                                     [&] { return blocked == kWorkers; }));
    }
    Journal journal;
    std::atomic<int> done { 0 };
    fnd::DispatchQueue::global(fnd::QueuePriority::Low)->async([&] {
        journal.add("low");
        ++done;
    });
    fnd::DispatchQueue::global(fnd::QueuePriority::High)->async([&] {
        journal.add("high");
        ++done;
    });
    // Exactly one worker is let go, so exactly one waiting job is chosen by priority; freeing
    // all at once would let two workers take both jobs and race to the journal.
    {
        std::lock_guard lock(mutex);
        released = 1;
    }
    changed.notify_all();
    ASSERT_TRUE(fwtest::runMainUntil([&] { return done >= 1; }));
    {
        std::lock_guard lock(mutex);
        released += kWorkers - 1;
    }
    changed.notify_all();
    ASSERT_TRUE(fwtest::runMainUntil([&] { return done == 2; }));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::duration<double>(fwtest::kWatchdogSeconds),
                                     [&] { return blocked == 0; }));
    }
    EXPECT_EQ(journal.snapshot().front(), "high");
    EXPECT_EQ(fnd::DispatchQueue::global(fnd::QueuePriority::High)->priority(), fnd::QueuePriority::High);
}
