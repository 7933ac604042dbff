/*
 * Tests the bounds of the worker pool and of the password workers. A gate keeps the single thread
 * busy, so the queue fills to a known point and the number of refused, cancelled and finished jobs
 * can be told exactly. The order matters: wait until the first job is inside, fill the queue,
 * check the refusals, then open the gate.
 */
#include "tools/appserver/PasswordHash.h"
#include "tools/appserver/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using appsrv::WorkerPool;

namespace {

// Holds every job that enters it until opened.
class Gate {
public:
    // Counts the arrival before blocking, so waitForInside can see it. Once open, the gate stays
    // open and later jobs pass straight through.
    void enter() {
        std::unique_lock lock(m_mutex);
        ++m_inside;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    // Gives up after 10 seconds and returns false, so a job that never starts fails the test
    // instead of hanging it.
    bool waitForInside(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_inside >= count; });
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_inside { 0 };
    bool m_open { false };
};

} // namespace

TEST(WorkerPoolTest, AFullQueueRefusesAndShutdownCancelsWhatWaits) {
    Gate gate;
    WorkerPool pool(1, 2);
    std::atomic<int> ran { 0 };
    std::atomic<int> cancelled { 0 };
    auto job = [&](WorkerPool::JobRun run) {
        // A cancelled job must return before the gate, or it would block the shutdown that calls
        // it.
        if (run == WorkerPool::JobRun::Cancelled) {
            ++cancelled;
            return;
        }
        gate.enter();
        ++ran;
    };
    ASSERT_TRUE(pool.trySubmit(job));
    // The first job has now left the queue, so both places are free for the next two.
    ASSERT_TRUE(gate.waitForInside(1));
    EXPECT_TRUE(pool.trySubmit(job));
    EXPECT_TRUE(pool.trySubmit(job));
    EXPECT_TRUE(pool.saturated());
    EXPECT_FALSE(pool.trySubmit(job)); // refused at once, never called

    // Shutdown has to wait for the job held in the gate, so it runs on another thread; called
    // here, it would never let this one reach open.
    auto shutdown = std::async(std::launch::async, [&] { pool.shutdown(); });
    // The gate stays shut until both waiting jobs are cancelled; otherwise the thread could finish
    // the first job and run them.
    for (int waited = 0; cancelled < 2 && waited < 10000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    gate.open();
    shutdown.get();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(cancelled, 2);
    EXPECT_FALSE(pool.trySubmit(job));
}

TEST(WorkerPoolTest, PasswordWorkAnswersBusyRatherThanWaitWithoutEnd) {
    Gate gate;
    appsrv::password::Workers workers(1, 1, [&] { gate.enter(); });
    const std::string stored = appsrv::password::hash("secret", 1);
    std::atomic<int> refused { 0 };
    auto check = [&] {
        auto result = workers.verify("secret", stored);
        refused += !result.has_value();
        return result;
    };
    std::vector<std::future<std::optional<bool>>> checks;
    checks.push_back(std::async(std::launch::async, check));
    ASSERT_TRUE(gate.waitForInside(1));
    // One thread busy and 32 waiting: of 39 more callers, 32 wait and 7 hear "busy" at once.
    for (int i = 0; i < 39; ++i) {
        checks.push_back(std::async(std::launch::async, check));
    }
    for (int waited = 0; refused < 7 && waited < 10000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(refused, 7);
    gate.open();
    int passed = 0;
    for (auto& future : checks) {
        passed += future.get() == std::optional<bool>(true);
    }
    EXPECT_EQ(passed, 33);
}
