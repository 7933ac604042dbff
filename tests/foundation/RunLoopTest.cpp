#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <future>
#include <thread>

using fnd::RunLoop;
using fnd::Timer;

TEST(RunLoopTest, TimersFireInFireDateOrderOnTheVirtualClock) {
    fwtest::VirtualClockScope clock(fnd::kTestEpoch);
    std::vector<std::string> fired;
    auto late = Timer::scheduled(3.0, false, [&](Timer&) { fired.push_back("3s"); });
    auto early = Timer::scheduled(0.25, false, [&](Timer&) { fired.push_back("0.25s"); });
    auto middle = Timer::scheduled(2.0, false, [&](Timer&) { fired.push_back("2s"); });

    clock.advance(1.0);
    EXPECT_EQ(fired, (std::vector<std::string> { "0.25s" }));
    clock.advance(2.0);
    EXPECT_EQ(fired, (std::vector<std::string> { "0.25s", "2s", "3s" }));
    EXPECT_FALSE(late->isValid()) << "a one-shot timer is invalid after firing";
    EXPECT_DOUBLE_EQ(fnd::now(), fnd::kTestEpoch + 3.0);
}

TEST(RunLoopTest, RepeatingTimerFiresAtEachIntervalAndStopsWhenInvalidatedFromItsCallback) {
    fwtest::VirtualClockScope clock(fnd::kTestEpoch);
    std::vector<double> at;
    auto timer = Timer::scheduled(0.25, true, [&](Timer& t) {
        at.push_back(fnd::VirtualClock::elapsed());
        if (at.size() == 3) {
            t.invalidate();
        }
    });
    clock.advance(60.0);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_DOUBLE_EQ(at[0], 0.25);
    EXPECT_DOUBLE_EQ(at[1], 0.5);
    EXPECT_DOUBLE_EQ(at[2], 0.75);
    EXPECT_FALSE(timer->isValid());
}

TEST(RunLoopTest, FireDateCanBeMovedAndParked) {
    fwtest::VirtualClockScope clock(fnd::kTestEpoch);
    int count = 0;
    auto timer = Timer::scheduled(1.0, false, [&](Timer&) { ++count; });
    timer->setFireDate(Timer::kNever);
    clock.advance(100.0);
    EXPECT_EQ(count, 0);
    timer->setFireAfter(0.5);
    clock.advance(0.4);
    EXPECT_EQ(count, 0);
    clock.advance(0.1);
    EXPECT_EQ(count, 1);
}

TEST(RunLoopTest, TaskPostedFromAnotherThreadRunsOnTheMainLoop) {
    std::atomic<bool> ranOnMain { false };
    std::thread worker([&] { RunLoop::main().post([&] { ranOnMain = fnd::isMainThread(); }); });
    worker.join();
    EXPECT_TRUE(fwtest::runMainUntil([&] { return ranOnMain.load(); }));
}

TEST(RunLoopTest, ModesSeparateWhatRuns) {
    bool namedRan = false;
    bool commonRan = false;
    RunLoop::main().post([&] { namedRan = true; }, "HcHTTPRequestRunLoopMode");
    RunLoop::main().post([&] { commonRan = true; }, fnd::kCommonModes);
    fwtest::flushMain();
    EXPECT_TRUE(commonRan);
    EXPECT_FALSE(namedRan) << "a task of a named mode waits for a run in that mode";
    EXPECT_TRUE(
        RunLoop::main().runUntil([&] { return namedRan; }, fwtest::kWatchdogSeconds, "HcHTTPRequestRunLoopMode"));
}

TEST(RunLoopTest, WhileTrackingADefaultRunHandlesTheTrackingMode) {
    auto& loop = RunLoop::main();
    std::vector<std::string> ran;
    loop.post([&] { ran.push_back("default"); }, fnd::kDefaultRunLoopMode);
    loop.post([&] { ran.push_back("tracking in " + loop.currentMode()); }, fnd::kTrackingRunLoopMode);
    loop.enterTrackingMode();
    loop.enterTrackingMode(); // nests
    loop.runMode(fnd::kDefaultRunLoopMode, 0.01);
    EXPECT_EQ(ran, std::vector<std::string> { std::string("tracking in ") + fnd::kTrackingRunLoopMode });
    loop.leaveTrackingMode();
    loop.runMode(fnd::kDefaultRunLoopMode, 0.01);
    EXPECT_EQ(ran.size(), 1u);
    loop.leaveTrackingMode();
    EXPECT_FALSE(loop.isTracking());
    loop.runMode(fnd::kDefaultRunLoopMode, 0.01);
    EXPECT_EQ(ran.back(), "default");
}

TEST(RunLoopTest, ReturnAfterSourceHandledAndStop) {
    auto& loop = RunLoop::main();
    loop.post([] {});
    EXPECT_EQ(loop.runMode(fnd::kDefaultRunLoopMode, 5.0, true), RunLoop::RunResult::HandledSource);
    loop.post([&] { loop.stop(); });
    EXPECT_EQ(loop.runMode(fnd::kDefaultRunLoopMode, fwtest::kWatchdogSeconds), RunLoop::RunResult::Stopped);
    EXPECT_EQ(loop.runMode(fnd::kDefaultRunLoopMode, 0.01), RunLoop::RunResult::TimedOut);
}

TEST(RunLoopTest, RealTimersFireOnAWorkerThreadLoop) {
    auto thread = fnd::RunLoopThread::start("timer-test");
    std::atomic<int> count { 0 };
    std::atomic<bool> onThread { false };
    thread->runLoop()->perform(
        [&] {
            Timer::scheduled(0.01, true, [&](Timer& t) {
                onThread = thread->isCurrent();
                if (++count == 3) {
                    t.invalidate();
                }
            });
        },
        true);
    EXPECT_TRUE(fwtest::runMainUntil([&] { return count.load() == 3; }));
    EXPECT_TRUE(onThread.load());
    thread->stopAndJoin();
}

TEST(RunLoopTest, PerformWaitingRunsOnTheTargetThreadBeforeReturning) {
    auto thread = fnd::RunLoopThread::start("perform-test");
    bool ran = false;
    std::thread::id where;
    thread->runLoop()->perform(
        [&] {
            ran = true;
            where = std::this_thread::get_id();
        },
        true);
    EXPECT_TRUE(ran);
    EXPECT_NE(where, std::this_thread::get_id());
}

TEST(RunLoopTest, AClosedLoopRunsNothingMoreAndReleasesWhoWaitsOnIt) {
    auto thread = fnd::RunLoopThread::start("close-test");
    auto loop = thread->runLoop();
    // The loop is kept busy, so what comes next waits in it.
    std::promise<void> release;
    loop->post([gate = release.get_future().share()] { gate.wait(); });
    std::atomic<bool> ran { false };
    std::atomic<bool> returned { false };
    std::thread waiter([&] {
        loop->perform([&] { ran = true; }, true);
        returned = true;
    });
    loop->close();
    EXPECT_TRUE(fwtest::runMainUntil([&] { return returned.load(); }));
    release.set_value();
    waiter.join();
    EXPECT_FALSE(ran) << "the waiter's task stays unrun";
    EXPECT_TRUE(loop->isClosed());

    auto owned = std::make_shared<int>(0);
    loop->post([owned] {});
    EXPECT_EQ(owned.use_count(), 1) << "a task posted to a closed loop is dropped at once";
    thread->stopAndJoin(); // its run returned when the loop closed
    EXPECT_FALSE(ran);
}

TEST(RunLoopDeathTest, WorkLeftInTheMainLoopAtExitIsNotDestroyedIntoIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Like a view whose layer reports its stopped animations to the main loop when
            // destroyed, owned by a task that never ran (nothing runs the loop any more).
            struct PostsWhenDestroyed {
                ~PostsWhenDestroyed() {
                    RunLoop::main().post([] {});
                }
            };
            auto owned = std::make_shared<PostsWhenDestroyed>();
            RunLoop::main().post([owned] {});
            owned.reset();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(RunLoopTest, ATaskThatAlwaysPostsAnotherDoesNotHangARunOrAnAdvance) {
    std::function<void()> repost;
    int runs = 0;
    // While its time lasts, a run goes on with what its tasks post: here until the third
    // stops it. (How many run within a short time depends on the machine.)
    repost = [&] {
        if (++runs == 3) {
            RunLoop::main().stop();
        } else {
            RunLoop::main().post(repost);
        }
    };
    RunLoop::main().post(repost);
    EXPECT_EQ(RunLoop::main().runMode(fnd::kDefaultRunLoopMode, fwtest::kWatchdogSeconds), RunLoop::RunResult::Stopped);
    EXPECT_EQ(runs, 3);

    // A chain that never ends does not keep the run past its time.
    repost = [&] { RunLoop::main().post(repost); };
    RunLoop::main().post(repost);
    EXPECT_EQ(RunLoop::main().runMode(fnd::kDefaultRunLoopMode, 0.02), RunLoop::RunResult::TimedOut);
    {
        fnd::LogCapture capture;
        fwtest::VirtualClockScope clock(fnd::kTestEpoch);
        clock.advance(0);
        EXPECT_TRUE(capture.contains("still posting work"));
    }
    repost = [] {}; // the last queued copy ends the chain
    fwtest::flushMain();
}

// A loop whose waiter is busy sleeps in it, for as long as the loop would sleep: a task
// or timer from another thread must end that sleep, or the loop would hang for an hour.
TEST(RunLoopTest, ABusyWaiterIsWokenByWhatOtherThreadsAdd) {
    struct Waiter : fnd::RunLoopWaiter {
        std::mutex mutex;
        std::condition_variable woken;
        bool pendingWake { false };
        std::atomic<bool> isBusy { true };
        std::atomic<int> waits { 0 };
        bool busy() override { return isBusy.load(); }
        void wait(double seconds) override {
            ++waits;
            std::unique_lock lock(mutex);
            woken.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return pendingWake; });
            pendingWake = false;
        }
        void wake() override {
            std::lock_guard lock(mutex);
            pendingWake = true;
            woken.notify_all();
        }
    };
    auto waiter = std::make_shared<Waiter>();
    auto thread = fnd::RunLoopThread::start("waiter-test");
    thread->runLoop()->setWaiter(waiter);

    for (bool busy : { true, false, true }) {
        SCOPED_TRACE(busy ? "busy" : "idle");
        waiter->isBusy = busy;
        thread->runLoop()->wakeUp(); // the loop may be asleep in the other way
        std::atomic<bool> ran { false };
        thread->runLoop()->post([&] { ran = true; });
        EXPECT_TRUE(fwtest::runMainUntil([&] { return ran.load(); }));

        std::atomic<bool> fired { false };
        auto timer = Timer::make(0.01, false, [&](Timer&) { fired = true; });
        timer->schedule(*thread->runLoop());
        EXPECT_TRUE(fwtest::runMainUntil([&] { return fired.load(); }));
    }
    EXPECT_GT(waiter->waits.load(), 0);
    waiter->isBusy = false;
    waiter->wake(); // lets a loop that missed its wake-ups end
    thread->stopAndJoin();
}

namespace {

// The steps of the test below. Its hook holds the threads that come to the loop's test
// points until the step that lets each go on.
struct TimerRace {
    enum class Step {
        Arming,   // a task is posted to send the loop round once the hook is in place
        Woken,    // it ran: the loop goes round until it is about to sleep with nothing to do
        Idle,     // a second task is posted to wake it
        Going,    // it ran: the loop is held once it has looked for its earliest timer
        Looked,   // the timer goes in; its adder is held once it has listed it
        Listed,   // the loop goes on to see whether it may sleep, and is held if it finds it may
        Sleeping, // the adder goes on, to the end
        Added,    // the loop goes on
        Over,     // nothing is held any more
    };
    std::atomic<fnd::RunLoop*> loop { nullptr };
    std::mutex mutex;
    std::condition_variable moved;
    Step step { Step::Arming }; // guarded by mutex
    bool fired { false };       // the added timer; guarded by mutex

    void start(fnd::RunLoop& raced) {
        {
            std::lock_guard lock(mutex);
            step = Step::Arming;
            fired = false;
        }
        loop = &raced;
    }
    void moveTo(Step next) {
        std::lock_guard lock(mutex);
        step = next;
        moved.notify_all();
    }
    void timerFired() {
        std::lock_guard lock(mutex);
        fired = true;
        moved.notify_all();
    }
    // Waits (the watchdog's time at most) until the step has been reached.
    bool reached(Step awaited) {
        std::unique_lock lock(mutex);
        return moved.wait_for(lock, std::chrono::duration<double>(fwtest::kWatchdogSeconds),
                              [&] { return step >= awaited; });
    }
};

TimerRace s_race; // outlives every thread that may come to the hook

void timerRaceHook(RunLoop& loop, RunLoop::TestPoint point) {
    if (&loop != s_race.loop.load()) {
        return;
    }
    using Step = TimerRace::Step;
    std::unique_lock lock(s_race.mutex);
    auto holdUntil = [&](const std::function<bool()>& goOn) {
        s_race.moved.wait_for(lock, std::chrono::duration<double>(fwtest::kWatchdogSeconds),
                              [&] { return goOn() || s_race.step == Step::Over; });
    };
    const auto moveTo = [&](Step next) {
        s_race.step = next;
        s_race.moved.notify_all();
    };
    if (point == RunLoop::TestPoint::GoingToSleep && s_race.step == Step::Woken) {
        moveTo(Step::Idle);
    } else if (point == RunLoop::TestPoint::LookedForWork && s_race.step == Step::Going) {
        moveTo(Step::Looked);
        holdUntil([] { return s_race.step >= Step::Listed; });
    } else if (point == RunLoop::TestPoint::TimerAdded && s_race.step == Step::Looked) {
        // A loop that sees the timer fires it instead of coming to sleep.
        moveTo(Step::Listed);
        holdUntil([] { return s_race.step >= Step::Sleeping || s_race.fired; });
    } else if (point == RunLoop::TestPoint::GoingToSleep && s_race.step == Step::Listed && !s_race.fired) {
        moveTo(Step::Sleeping);
        holdUntil([] { return s_race.step >= Step::Added; });
    }
}

} // namespace

// A timer added from another thread after the loop has looked for its earliest timer and
// before it sleeps fires at its time, not when the loop next wakes for something else:
// here before a timer far later. The test points hold each thread exactly there: the
// loop once it has looked, the adder once the timer is listed and the lock let go, and
// the loop, should it find it may sleep, until the adder is done.
TEST(RunLoopTest, ATimerAddedAsTheLoopGoesToSleepFiresBeforeALaterOne) {
    using Step = TimerRace::Step;
    auto thread = fnd::RunLoopThread::start("timer-race");
    auto loop = thread->runLoop();
    std::atomic<bool> soonRan { false }; // the task the added timer posts
    std::atomic<bool> laterFired { false };
    std::atomic<bool> soonRanFirst { false };
    auto later = Timer::make(fwtest::kWatchdogSeconds, false, [&](Timer&) {
        soonRanFirst = soonRan.load();
        laterFired = true;
    });
    later->schedule(*loop);
    s_race.start(*loop);
    RunLoop::setTestHook(timerRaceHook);
    struct End {
        std::shared_ptr<fnd::RunLoopThread> thread;
        std::shared_ptr<Timer> later;
        ~End() {
            s_race.moveTo(Step::Over);
            later->invalidate();
            thread->stopAndJoin();
            RunLoop::setTestHook(nullptr);
            s_race.loop = nullptr;
        }
    } end { thread, later };

    // Whatever woke the loop before is behind it once it comes to sleep after a task of ours.
    loop->post([] { s_race.moveTo(Step::Woken); });
    ASSERT_TRUE(s_race.reached(Step::Idle));
    loop->post([] { s_race.moveTo(Step::Going); });
    ASSERT_TRUE(s_race.reached(Step::Looked));
    auto soon = Timer::make(1, false, [&](Timer&) {
        s_race.timerFired();
        loop->post([&] { soonRan = true; });
    });
    soon->setFireDate(loop->now());
    soon->schedule(*loop);
    s_race.moveTo(Step::Added);
    EXPECT_TRUE(fwtest::waitUntil([&] { return soonRan.load() || laterFired.load(); }, 2 * fwtest::kWatchdogSeconds));
    EXPECT_TRUE(soonRan.load());
    EXPECT_FALSE(laterFired.load() && !soonRanFirst.load()) << "the loop slept until the later timer";
}

namespace {
// Lends the calling thread to `loop` once its own thread has parked (it parks soon after it
// has nothing left to do); false when it never did within the watchdog's time.
bool lendWhenParked(RunLoop& loop, const std::function<void()>& start, const std::function<bool()>& done) {
    const double deadline = fnd::monotonicNow() + fwtest::kWatchdogSeconds;
    while (fnd::monotonicNow() < deadline) {
        if (loop.runLent(start, done)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
} // namespace

// A thread about to wait for work on a sleeping loop runs that work itself: tasks posted
// while it is lent, from anywhere, run on it as the loop's thread; then the loop's own
// thread takes over again, and is woken for whatever is left (a task, a timer, a stop).
TEST(RunLoopTest, ALentLoopRunsItsWorkOnTheBorrowingThreadAndGetsItBack) {
    auto thread = fnd::RunLoopThread::start("lend-test");
    auto loop = thread->runLoop();
    const auto me = std::this_thread::get_id();

    std::vector<std::thread::id> ranOn;
    std::atomic<bool> fromElsewhere { false };
    std::atomic<bool> timerFired { false };
    std::shared_ptr<Timer> timer;
    ASSERT_TRUE(lendWhenParked(
        *loop,
        [&] {
            loop->post([&] {
                ranOn.push_back(std::this_thread::get_id());
                EXPECT_TRUE(loop->isCurrent());
                std::thread([&] { loop->post([&] { fromElsewhere = true; }); }).join();
            });
        },
        [&] { return fromElsewhere.load(); }));
    EXPECT_EQ(ranOn, (std::vector<std::thread::id> { me }));
    EXPECT_FALSE(loop->isCurrent()) << "the loop is its own thread's again";

    std::thread::id later;
    loop->perform([&] { later = std::this_thread::get_id(); }, true);
    EXPECT_NE(later, me);

    // Left at the hand-back: a timer set while lent, and a stop.
    ASSERT_TRUE(lendWhenParked(
        *loop,
        [&] {
            timer = Timer::make(0.02, false, [&](Timer&) { timerFired = true; });
            timer->schedule(*loop);
        },
        [] { return true; }));
    EXPECT_TRUE(fwtest::runMainUntil([&] { return timerFired.load(); })) << "the loop's thread was not woken";
}

TEST(RunLoopTest, AStopMadeWhileLentEndsTheLoopsOwnRun) {
    std::promise<std::shared_ptr<RunLoop>> made;
    std::atomic<bool> runReturned { false };
    std::thread owner([&] {
        made.set_value(RunLoop::currentShared());
        RunLoop::current().run();
        runReturned = true;
    });
    auto loop = made.get_future().get();
    std::atomic<bool> stopped { false };
    std::shared_ptr<Timer> timer;
    ASSERT_TRUE(lendWhenParked(
        *loop,
        [&] {
            // From a timer: the lent run goes on after it, so it meets the stop itself.
            timer = Timer::make(0.005, false, [&](Timer&) {
                loop->stop();
                stopped = true;
            });
            timer->schedule(*loop);
        },
        [&] { return stopped.load(); }));
    EXPECT_TRUE(fwtest::runMainUntil([&] { return runReturned.load(); }));
    if (!runReturned.load()) {
        loop->post([&] { loop->stop(); });
    }
    owner.join();
}

TEST(RunLoopTest, ABusyLoopIsNotLent) {
    auto thread = fnd::RunLoopThread::start("lend-busy");
    std::promise<void> release;
    std::atomic<bool> entered { false };
    thread->runLoop()->post([&] {
        entered = true;
        release.get_future().wait();
    });
    while (!entered.load()) {
        std::this_thread::yield();
    }
    bool started = false;
    EXPECT_FALSE(thread->runLoop()->runLent([&] { started = true; }, [] { return true; }));
    EXPECT_FALSE(started);
    release.set_value();
}
