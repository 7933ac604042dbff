#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fnd {

class Timer;

// Run-loop modes. Items added for kCommonModes run in every mode of the common set
// (default and tracking); items of any other mode run only while the loop runs in it.
inline constexpr const char* kDefaultRunLoopMode = "kDefaultRunLoopMode";
inline constexpr const char* kTrackingRunLoopMode = "kTrackingRunLoopMode";
inline constexpr const char* kCommonModes = "kCommonModes";

// What a loop sleeps in instead of its condition variable while the waiter has work of its
// own, so that work (a transfer's sockets) goes on on the loop's thread while it waits.
class RunLoopWaiter {
public:
    virtual ~RunLoopWaiter() = default;
    // True while there is work to wait on; called by the loop's thread with the loop's lock held.
    virtual bool busy() = 0;
    // Does the work that is ready and waits for more up to `seconds`, or until wake().
    virtual void wait(double seconds) = 0;
    // Makes a wait() in progress (or the next one) return soon; any thread.
    virtual void wake() = 0;
};

// One event loop per thread that asks for one. Any thread may post tasks or schedule
// timers into any loop; only the owning thread runs it.
//
// Design notes:
//  1. A loop holds posted tasks (FIFO per mode) and the timers scheduled in it. Running
//     in a mode handles only the tasks and timers registered for that mode or for the
//     common modes when the mode belongs to the common set.
//  2. The loop's clock is monotonic real time, except for the main loop while a
//     VirtualClock is installed: then time only moves in VirtualClock::advance(), and
//     run timeouts are still measured in real time (they are watchdogs).
//  3. Timers and tasks run without the loop's lock held, so they may post, schedule,
//     invalidate and run the loop recursively.
//  4. The main loop is never destroyed: other threads may post to it until the process
//     ends. It closes at exit (close()).
//  5. A loop that its thread only runs (run()) may be lent, while that thread sleeps with
//     nothing to do, to a thread about to wait for work on it (runLent()): the borrower runs
//     the loop as its own until it hands it back, and the loop's thread sleeps on meanwhile.
class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    using Task = std::function<void()>;
    enum class RunResult { Stopped, TimedOut, HandledSource };

    static RunLoop& current();
    static std::shared_ptr<RunLoop> currentShared();
    static RunLoop& main();
    static std::shared_ptr<RunLoop> mainShared();

    // Queues a task; thread-safe. A posted task counts as a handled source.
    void post(Task task, const std::string& mode = kCommonModes);

    // Posts `task` and, with wait, blocks until it ran. Run inline when the caller is
    // this loop's thread and wait is asked.
    void perform(Task task, bool wait, const std::string& mode = kCommonModes);

    // Runs in `mode` for up to timeoutSeconds (real seconds for a virtual loop), until
    // stop(), or, with returnAfterSourceHandled, until one posted task has run.
    RunResult runMode(const std::string& mode, double timeoutSeconds, bool returnAfterSourceHandled = false);

    // Runs in the default mode until stop() is called.
    void run();

    // Runs in `mode` until predicate() is true (checked after every task and timer) or
    // timeoutSeconds of real time pass; returns the predicate's last value.
    bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds,
                  const std::string& mode = kDefaultRunLoopMode);

    // Makes the innermost run of this loop return.
    void stop();

    // Ends the loop for good: it runs nothing more (what it holds stays unrun), a task
    // posted to it is dropped, and a perform() waiting on it returns without its task
    // having run. The main loop closes when the process exits, so work that reaches it
    // from other threads after that is dropped instead of meeting what exit destroys.
    void close();
    bool isClosed() const;
    void wakeUp();

    // The mode of the innermost run on this loop, empty when not running.
    std::string currentMode() const;

    // While a finger drags content the loop is in its tracking mode: a run asked for the
    // default mode (the application's own run, the virtual clock's advance) handles the
    // tracking mode's work instead, so what was scheduled for the default mode alone waits
    // until the finger lifts, and what runs in the common modes goes on. Calls nest; each
    // enterTrackingMode() is matched by one leaveTrackingMode().
    void enterTrackingMode();
    void leaveTrackingMode();
    bool isTracking() const { return m_trackingDepth.load() > 0; }
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.load(std::memory_order_acquire); }
    bool isMain() const;

    // Seconds on this loop's clock (see design note 2); timer fire dates use it.
    double now() const;
    bool isVirtual() const;

    // Number of timers scheduled and still valid (for tests and diagnostics).
    size_t timerCount() const;

    // The loop sleeps in the waiter whenever it is busy. Set once; the loop keeps it.
    void setWaiter(std::shared_ptr<RunLoopWaiter> waiter);
    std::shared_ptr<RunLoopWaiter> waiter() const;

    // Lends the calling thread to this loop while the loop's own thread sleeps with nothing
    // to do, so that work the caller is about to wait for needs no wake-up of that thread:
    // runs start(), then this loop's tasks, timers and waiter in `mode` on the calling
    // thread (which counts as the loop's thread meanwhile) until done() holds and no task
    // is left, or the loop is asked to stop or closes. The loop then goes back to its own
    // thread, which is woken only when work is left for it. False, with nothing run, when
    // the loop's thread is busy, the loop is lent already, it is the main loop, or the
    // caller is its thread. For loops run by run() alone, never nested in another run.
    bool runLent(const std::function<void()>& start, const std::function<bool()>& done,
                 const std::string& mode = kDefaultRunLoopMode);

    // Places in a loop's turn and in a timer's scheduling where a test may hold the thread
    // that comes to them, to put another thread's step exactly in between (setTestHook).
    enum class TestPoint {
        LookedForWork, // the loop has run what was due and looked for its earliest timer; it
                       // takes its lock next, to see whether it may sleep
        GoingToSleep,  // the loop holds its lock and found nothing that sends it round: it sleeps next
        TimerAdded,    // addTimer has listed the timer (unless the loop is closed) and let go of the lock;
                       // the loop is not woken yet
    };
    // Called by the thread that comes to a point, for every loop; at GoingToSleep the loop's
    // lock is held, so the hook must not call the loop. None outside tests.
    using TestHook = void (*)(RunLoop& loop, TestPoint point);
    static void setTestHook(TestHook hook);

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

private:
    friend class Timer;
    friend class VirtualClock;
    RunLoop();

    struct PendingTask {
        std::string mode;
        Task task;
    };

    static bool modeMatches(const std::string& itemMode, const std::string& runMode);
    // The mode a run asked for `mode` handles now (the tracking mode stands in for the
    // default one while tracking).
    std::string effectiveMode(const std::string& mode) const;
    void addTimer(const std::shared_ptr<Timer>& timer);
    void removeTimer(const Timer* timer);
    bool runOneTask(const std::string& mode);
    void drainTasks(const std::string& mode);
    // Fires the due timers of `mode` whose fire date is at or before `upTo`, earliest
    // first; returns how many fired.
    int fireDueTimers(const std::string& mode, double upTo);
    std::shared_ptr<Timer> earliestTimer(const std::string& mode) const;
    void advanceVirtual(double seconds);
    // Wakes a sleeping run of this loop, in whatever it sleeps.
    void signal();

    std::atomic<std::thread::id> m_thread; // the thread running the loop: its own, or one it is lent to
    std::thread::id m_owner;               // its own thread
    mutable std::mutex m_mutex;            // guards everything below
    std::condition_variable m_wake;
    std::condition_variable m_performed; // a perform() that waits: its task ran, or the loop closed
    std::deque<PendingTask> m_tasks;
    std::vector<std::shared_ptr<Timer>> m_timers; // scheduled, valid timers
    std::vector<std::string> m_modeStack;         // modes of the nested runs
    int m_stopRequests { 0 };
    bool m_woken { false };
    bool m_closed { false };
    std::atomic<int> m_trackingDepth { 0 };
    std::shared_ptr<RunLoopWaiter> m_waiter;
    std::atomic<bool> m_inWaiter { false }; // the loop's thread is inside m_waiter->wait()
    // Lending (runLent): the own thread parks in m_wake with nothing to do; while the loop
    // is lent, the borrowing thread sleeps in m_lentWake and signal() wakes it instead.
    bool m_parked { false };
    double m_parkedUntil { 0 }; // when the parked thread wakes by itself (monotonic)
    std::atomic<bool> m_lent { false };
    bool m_ownerAwaitsReturn { false };
    std::condition_variable m_lentWake;
};

// A timer scheduled in one run loop and mode. The loop keeps a scheduled timer alive
// until it is invalidated; a one-shot timer invalidates itself after firing.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Callback = std::function<void(Timer&)>;
    static constexpr double kNever = std::numeric_limits<double>::infinity();

    static std::shared_ptr<Timer> make(double intervalSeconds, bool repeats, Callback callback);
    // Made and scheduled in the current thread's loop in the default mode.
    static std::shared_ptr<Timer> scheduled(double intervalSeconds, bool repeats, Callback callback);

    // Schedules in `loop` under `mode`; the first firing is interval seconds from now
    // unless a fire date was set before.
    void schedule(RunLoop& loop, const std::string& mode = kDefaultRunLoopMode);
    void invalidate();
    bool isValid() const;

    // Fire dates are on the owning loop's clock (RunLoop::now()); kNever parks the timer.
    double fireDate() const;
    void setFireDate(double loopTime);
    void setFireAfter(double seconds);
    double interval() const { return m_interval; }
    bool repeats() const { return m_repeats; }

    // Runs the callback now; a one-shot timer is invalidated afterwards.
    void fire();

private:
    friend class RunLoop;
    Timer(double interval, bool repeats, Callback callback);

    const double m_interval;
    const bool m_repeats;
    Callback m_callback;
    mutable std::mutex m_mutex; // guards the fields below
    std::weak_ptr<RunLoop> m_loop;
    std::string m_mode;
    double m_fireDate { std::numeric_limits<double>::quiet_NaN() }; // NaN: not yet set
    bool m_valid { true };
    bool m_scheduled { false };
};

// True on the thread that started the process.
bool isMainThread();

} // namespace fnd
