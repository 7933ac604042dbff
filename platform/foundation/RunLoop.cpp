#include "platform/foundation/RunLoop.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace fnd {

namespace {

// Static initialisation runs on the thread that starts the process.
const std::thread::id s_mainThreadId = std::this_thread::get_id();

std::mutex s_mainLoopMutex;
std::shared_ptr<RunLoop>* s_mainLoop { nullptr }; // made once, never destroyed
thread_local std::shared_ptr<RunLoop> t_currentLoop;

// The virtual clock. Only the main thread writes; other threads read (fnd::now()).
std::atomic<bool> s_virtual { false };
std::atomic<double> s_virtualLoopTime { 0 }; // the main loop's clock while virtual
std::atomic<double> s_virtualWallBase { 0 }; // wall time at install
std::atomic<double> s_virtualLoopBase { 0 }; // loop time at install

std::atomic<RunLoop::TestHook> s_testHook { nullptr };

void reach(RunLoop& loop, RunLoop::TestPoint point) {
    if (RunLoop::TestHook hook = s_testHook.load(std::memory_order_acquire)) {
        hook(loop, point);
    }
}

// Comes to a test point as it goes out of scope: declared before a lock in the same
// scope, once that lock has been let go and before whatever follows the scope.
struct PointAtScopeEnd {
    RunLoop& loop;
    RunLoop::TestPoint point;
    ~PointAtScopeEnd() { reach(loop, point); }
};

} // namespace

void RunLoop::setTestHook(TestHook hook) {
    s_testHook.store(hook, std::memory_order_release);
}

bool isMainThread() {
    return std::this_thread::get_id() == s_mainThreadId;
}

double monotonicNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double now() {
    if (s_virtual.load()) {
        return s_virtualWallBase.load() + (s_virtualLoopTime.load() - s_virtualLoopBase.load());
    }
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void VirtualClock::install(double startWallTime) {
    assert(isMainThread());
    // A whole second, so that the loop's time less its base is exactly the virtual time
    // that went by: a base with a fraction loses the last bit of a sum that crosses a power
    // of two (60 s slept read back as 60.000000000000455 at an uptime just under 4,096 s).
    double t = std::ceil(monotonicNow());
    s_virtualLoopTime = t;
    s_virtualLoopBase = t;
    s_virtualWallBase = startWallTime;
    s_virtual = true;
}

void VirtualClock::uninstall() {
    s_virtual = false;
    RunLoop::main().wakeUp();
}

bool VirtualClock::isInstalled() {
    return s_virtual.load();
}

double VirtualClock::elapsed() {
    return s_virtualLoopTime.load() - s_virtualLoopBase.load();
}

void VirtualClock::advance(double seconds) {
    assert(isMainThread() && isInstalled());
    RunLoop::main().advanceVirtual(seconds);
}

void sleepFor(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) {
        return;
    }
    if (isMainThread() && s_virtual.load()) {
        s_virtualLoopTime = s_virtualLoopTime.load() + seconds;
        return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// ---------------------------------------------------------------------------------------

RunLoop::RunLoop() : m_thread(std::this_thread::get_id()), m_owner(std::this_thread::get_id()) {}

RunLoop::~RunLoop() = default;

std::shared_ptr<RunLoop> RunLoop::currentShared() {
    if (!t_currentLoop) {
        if (isMainThread()) {
            t_currentLoop = mainShared();
        } else {
            t_currentLoop = std::shared_ptr<RunLoop>(new RunLoop());
        }
    }
    return t_currentLoop;
}

RunLoop& RunLoop::current() {
    return *currentShared();
}

std::shared_ptr<RunLoop> RunLoop::mainShared() {
    std::lock_guard lock(s_mainLoopMutex);
    if (!s_mainLoop) {
        s_mainLoop = new std::shared_ptr<RunLoop>(new RunLoop());
        (*s_mainLoop)->m_thread = s_mainThreadId;
        (*s_mainLoop)->m_owner = s_mainThreadId;
        std::atexit([] { RunLoop::main().close(); });
    }
    return *s_mainLoop;
}

RunLoop& RunLoop::main() {
    return *mainShared();
}

bool RunLoop::isMain() const {
    return m_owner == s_mainThreadId;
}

bool RunLoop::isVirtual() const {
    return isMain() && s_virtual.load();
}

double RunLoop::now() const {
    return isVirtual() ? s_virtualLoopTime.load() : monotonicNow();
}

bool RunLoop::modeMatches(const std::string& itemMode, const std::string& runMode) {
    if (itemMode == runMode) {
        return true;
    }
    return itemMode == kCommonModes && (runMode == kDefaultRunLoopMode || runMode == kTrackingRunLoopMode);
}

void RunLoop::post(Task task, const std::string& mode) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            return; // the task is dropped here, outside the lock: it may own anything
        }
        m_tasks.push_back({ mode, std::move(task) });
    }
    signal();
}

void RunLoop::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_performed.notify_all();
    signal();
}

bool RunLoop::isClosed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

void RunLoop::perform(Task task, bool wait, const std::string& mode) {
    if (!wait) {
        post(std::move(task), mode);
        return;
    }
    if (isCurrent()) {
        task();
        return;
    }
    // The task owns what it uses: should the loop close first, it is never run, and this
    // waiter has returned.
    auto finished = std::make_shared<bool>(false);
    post(
        [this, task = std::move(task), finished] {
            task();
            {
                std::lock_guard lock(m_mutex);
                *finished = true;
            }
            m_performed.notify_all();
        },
        mode);
    std::unique_lock lock(m_mutex);
    m_performed.wait(lock, [&] { return *finished || m_closed; });
}

void RunLoop::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_modeStack.empty()) {
            ++m_stopRequests;
        }
    }
    signal();
}

void RunLoop::signal() {
    // While lent, only the borrowing thread is to be woken: the own thread sleeps on.
    if (m_lent.load()) {
        m_lentWake.notify_all();
    } else {
        m_wake.notify_all();
    }
    if (m_inWaiter.load()) {
        std::shared_ptr<RunLoopWaiter> waiter;
        {
            std::lock_guard lock(m_mutex);
            waiter = m_waiter;
        }
        if (waiter) {
            waiter->wake();
        }
    }
}

void RunLoop::setWaiter(std::shared_ptr<RunLoopWaiter> waiter) {
    std::lock_guard lock(m_mutex);
    m_waiter = std::move(waiter);
}

std::shared_ptr<RunLoopWaiter> RunLoop::waiter() const {
    std::lock_guard lock(m_mutex);
    return m_waiter;
}

void RunLoop::wakeUp() {
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    signal();
}

std::string RunLoop::currentMode() const {
    std::string mode;
    {
        std::lock_guard lock(m_mutex);
        if (m_modeStack.empty()) {
            return {};
        }
        mode = m_modeStack.back();
    }
    return effectiveMode(mode);
}

std::string RunLoop::effectiveMode(const std::string& mode) const {
    return mode == kDefaultRunLoopMode && m_trackingDepth.load() > 0 ? std::string(kTrackingRunLoopMode) : mode;
}

void RunLoop::enterTrackingMode() {
    ++m_trackingDepth;
}

void RunLoop::leaveTrackingMode() {
    if (m_trackingDepth.load() > 0) {
        --m_trackingDepth;
    }
    // Work of the default mode that waited for the finger may run now.
    wakeUp();
}

size_t RunLoop::timerCount() const {
    std::lock_guard lock(m_mutex);
    return m_timers.size();
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer) {
    {
        const PointAtScopeEnd added { *this, TestPoint::TimerAdded };
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            return;
        }
        if (std::find(m_timers.begin(), m_timers.end(), timer) == m_timers.end()) {
            m_timers.push_back(timer);
        }
        // The loop looks for its earliest timer before it takes the lock to sleep: one added
        // in between must send it round again, or it would sleep past the new timer.
        m_woken = true;
    }
    signal();
}

void RunLoop::removeTimer(const Timer* timer) {
    std::shared_ptr<Timer> keep; // released outside the lock: its callback may own anything
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_timers.begin(), m_timers.end(), [&](const auto& t) { return t.get() == timer; });
        if (it != m_timers.end()) {
            keep = std::move(*it);
            m_timers.erase(it);
        }
    }
    signal();
}

bool RunLoop::runOneTask(const std::string& mode) {
    Task task;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_tasks.begin(), m_tasks.end(),
                               [&](const PendingTask& t) { return modeMatches(t.mode, mode); });
        if (it == m_tasks.end() || m_closed) {
            return false;
        }
        task = std::move(it->task);
        m_tasks.erase(it);
    }
    task();
    return true;
}

std::shared_ptr<Timer> RunLoop::earliestTimer(const std::string& mode) const {
    std::lock_guard lock(m_mutex);
    std::shared_ptr<Timer> best;
    double bestDate = Timer::kNever;
    for (const auto& timer : m_timers) {
        std::lock_guard timerLock(timer->m_mutex);
        if (!timer->m_valid || !modeMatches(timer->m_mode, mode)) {
            continue;
        }
        if (timer->m_fireDate < bestDate) {
            bestDate = timer->m_fireDate;
            best = timer;
        }
    }
    return best;
}

int RunLoop::fireDueTimers(const std::string& mode, double upTo) {
    // Fire each timer that is due at entry at most once per pass, so a repeating timer
    // whose next date is already due cannot starve the loop.
    int fired = 0;
    std::vector<const Timer*> done;
    while (true) {
        std::shared_ptr<Timer> timer;
        {
            std::lock_guard lock(m_mutex);
            double bestDate = Timer::kNever;
            for (const auto& candidate : m_timers) {
                if (std::find(done.begin(), done.end(), candidate.get()) != done.end()) {
                    continue;
                }
                std::lock_guard timerLock(candidate->m_mutex);
                if (!candidate->m_valid || !modeMatches(candidate->m_mode, mode)) {
                    continue;
                }
                if (candidate->m_fireDate <= upTo && candidate->m_fireDate < bestDate) {
                    bestDate = candidate->m_fireDate;
                    timer = candidate;
                }
            }
        }
        if (!timer) {
            return fired;
        }
        done.push_back(timer.get());
        if (isVirtual()) {
            double date = timer->fireDate();
            if (date > s_virtualLoopTime.load()) {
                s_virtualLoopTime = date;
            }
        }
        timer->fire();
        ++fired;
    }
}

RunLoop::RunResult RunLoop::runMode(const std::string& requestedMode, double timeoutSeconds,
                                    bool returnAfterSourceHandled) {
    assert(isCurrent());
    const bool lentRun = std::this_thread::get_id() != m_owner;
    {
        std::lock_guard lock(m_mutex);
        m_modeStack.push_back(requestedMode);
    }
    const double deadline = monotonicNow() + std::max(0.0, timeoutSeconds);
    RunResult result = RunResult::TimedOut;
    while (true) {
        // Tracking may begin or end in any task, so the mode is looked at every time round.
        const std::string mode = effectiveMode(requestedMode);
        {
            std::lock_guard lock(m_mutex);
            if (m_stopRequests > 0 || m_closed) {
                // A stop is meant for the loop's own run: a lent run only makes way for it.
                if (!lentRun) {
                    m_stopRequests = m_closed ? 0 : m_stopRequests - 1;
                }
                result = RunResult::Stopped;
                break;
            }
        }
        fireDueTimers(mode, now());
        if (runOneTask(mode)) {
            if (returnAfterSourceHandled) {
                result = RunResult::HandledSource;
                break;
            }
            // A task that keeps posting another must not keep the run past its time.
            if (monotonicNow() < deadline) {
                continue;
            }
        }
        double realNow = monotonicNow();
        if (realNow >= deadline) {
            result = RunResult::TimedOut;
            break;
        }
        // Sleep until the next timer (real loops), the deadline, or a wake-up.
        double wakeAt = deadline;
        if (!isVirtual()) {
            if (auto timer = earliestTimer(mode)) {
                wakeAt = std::min(wakeAt, timer->fireDate());
            }
        }
        reach(*this, TestPoint::LookedForWork);
        std::unique_lock lock(m_mutex);
        bool hasTask = std::any_of(m_tasks.begin(), m_tasks.end(),
                                   [&](const PendingTask& t) { return modeMatches(t.mode, mode); });
        if (hasTask || m_stopRequests > 0 || m_woken) {
            m_woken = false;
            continue;
        }
        reach(*this, TestPoint::GoingToSleep);
        double waitSeconds = std::min(wakeAt - realNow, 3600.0);
        if (m_waiter && m_waiter->busy()) {
            // Set under the lock: a poster that queues after this check sees it and wakes
            // the waiter; one that queued before was seen above.
            auto waiter = m_waiter;
            m_inWaiter = true;
            lock.unlock();
            waiter->wait(std::max(0.0, waitSeconds));
            lock.lock();
            m_inWaiter = false;
        } else if (waitSeconds > 0 && lentRun) {
            m_lentWake.wait_for(lock, std::chrono::duration<double>(waitSeconds));
        } else if (waitSeconds > 0) {
            // Parked: another thread may run the loop meanwhile (runLent); this one goes
            // on only once the loop is back.
            m_parked = true;
            m_parkedUntil = realNow + waitSeconds;
            m_wake.wait_for(lock, std::chrono::duration<double>(waitSeconds));
            if (m_lent.load()) {
                m_ownerAwaitsReturn = true;
                m_wake.wait(lock, [&] { return !m_lent.load(); });
                m_ownerAwaitsReturn = false;
            }
            m_parked = false;
        }
        m_woken = false;
    }
    std::lock_guard lock(m_mutex);
    m_modeStack.pop_back();
    return result;
}

bool RunLoop::runLent(const std::function<void()>& start, const std::function<bool()>& done, const std::string& mode) {
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard lock(m_mutex);
        if (!m_parked || m_lent.load() || m_closed || isMain() || self == m_owner || m_stopRequests > 0) {
            return false;
        }
        m_lent = true;
        m_thread.store(self, std::memory_order_release);
    }
    auto stopping = [this] {
        std::lock_guard lock(m_mutex);
        return m_stopRequests > 0 || m_closed;
    };
    auto hasTask = [this, &mode] {
        std::lock_guard lock(m_mutex);
        const std::string effective = effectiveMode(mode);
        return std::any_of(m_tasks.begin(), m_tasks.end(),
                           [&](const PendingTask& t) { return modeMatches(t.mode, effective); });
    };
    start();
    while (!stopping()) {
        if (done()) {
            if (hasTask()) {
                runMode(mode, 0, true);
                continue;
            }
            break;
        }
        runMode(mode, 0.05, true);
    }
    // Commands the waiter holds for its next turn (a finished stream's release) are carried
    // out here rather than left to wake the own thread for.
    if (auto waiter = this->waiter(); waiter && waiter->busy()) {
        waiter->wait(0);
    }
    bool wake;
    {
        std::lock_guard lock(m_mutex);
        bool waiterBusy = m_waiter && m_waiter->busy();
        const std::string effective = effectiveMode(mode);
        bool taskLeft = std::any_of(m_tasks.begin(), m_tasks.end(),
                                    [&](const PendingTask& t) { return modeMatches(t.mode, effective); });
        bool timerSooner = false;
        for (const auto& timer : m_timers) {
            std::lock_guard timerLock(timer->m_mutex);
            if (timer->m_valid && timer->m_fireDate < m_parkedUntil) {
                timerSooner = true;
            }
        }
        wake = m_ownerAwaitsReturn || waiterBusy || taskLeft || timerSooner || m_stopRequests > 0 || m_closed;
        m_thread.store(m_owner, std::memory_order_release);
        m_lent = false;
    }
    if (wake) {
        m_wake.notify_all();
    }
    return true;
}

void RunLoop::run() {
    while (runMode(kDefaultRunLoopMode, 1.0e10) != RunResult::Stopped) {
    }
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double timeoutSeconds, const std::string& mode) {
    const double deadline = monotonicNow() + timeoutSeconds;
    while (!predicate()) {
        double left = deadline - monotonicNow();
        if (left <= 0) {
            return predicate();
        }
        // Timers do not count as handled sources, so wake often enough to see what
        // they changed.
        runMode(mode, std::min(left, 0.01), true);
    }
    return true;
}

// Runs the tasks that are queued and those they post in turn, but gives up on a chain
// that never ends (a task that always posts another) instead of hanging the caller.
void RunLoop::drainTasks(const std::string& mode) {
    constexpr int kMaxTasks = 100000;
    int count = 0;
    while (runOneTask(mode)) {
        if (++count == kMaxTasks) {
            logf("RunLoop: still posting work after %d tasks in one step; leaving the rest for later", kMaxTasks);
            return;
        }
    }
}

void RunLoop::advanceVirtual(double seconds) {
    const double target = s_virtualLoopTime.load() + std::max(0.0, seconds);
    while (true) {
        const std::string mode = effectiveMode(kDefaultRunLoopMode);
        drainTasks(mode);
        auto timer = earliestTimer(mode);
        if (!timer || timer->fireDate() > target) {
            break;
        }
        if (timer->fireDate() > s_virtualLoopTime.load()) {
            s_virtualLoopTime = timer->fireDate();
        }
        timer->fire();
    }
    s_virtualLoopTime = target;
    drainTasks(effectiveMode(kDefaultRunLoopMode));
}

// ---------------------------------------------------------------------------------------

Timer::Timer(double interval, bool repeats, Callback callback)
    : m_interval(std::max(interval, 0.0001)), m_repeats(repeats), m_callback(std::move(callback)) {}

std::shared_ptr<Timer> Timer::make(double intervalSeconds, bool repeats, Callback callback) {
    return std::shared_ptr<Timer>(new Timer(intervalSeconds, repeats, std::move(callback)));
}

std::shared_ptr<Timer> Timer::scheduled(double intervalSeconds, bool repeats, Callback callback) {
    auto timer = make(intervalSeconds, repeats, std::move(callback));
    timer->schedule(RunLoop::current(), kDefaultRunLoopMode);
    return timer;
}

void Timer::schedule(RunLoop& loop, const std::string& mode) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_valid || m_scheduled) {
            return;
        }
        m_scheduled = true;
        m_loop = loop.weak_from_this();
        m_mode = mode;
        if (std::isnan(m_fireDate)) {
            m_fireDate = loop.now() + m_interval;
        }
    }
    loop.addTimer(shared_from_this());
}

void Timer::invalidate() {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(m_mutex);
        if (!m_valid) {
            return;
        }
        m_valid = false;
        loop = m_loop.lock();
    }
    if (loop) {
        loop->removeTimer(this);
    }
}

bool Timer::isValid() const {
    std::lock_guard lock(m_mutex);
    return m_valid;
}

double Timer::fireDate() const {
    std::lock_guard lock(m_mutex);
    return std::isnan(m_fireDate) ? kNever : m_fireDate;
}

void Timer::setFireDate(double loopTime) {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(m_mutex);
        m_fireDate = loopTime;
        loop = m_loop.lock();
    }
    if (loop) {
        loop->wakeUp();
    }
}

void Timer::setFireAfter(double seconds) {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(m_mutex);
        loop = m_loop.lock();
    }
    double base = loop ? loop->now() : monotonicNow();
    setFireDate(base + seconds);
}

void Timer::fire() {
    auto self = shared_from_this(); // the callback may drop the last outside reference
    double loopNow = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_valid) {
            return;
        }
        auto loop = m_loop.lock();
        loopNow = loop ? loop->now() : monotonicNow();
        if (m_repeats) {
            double next = (std::isnan(m_fireDate) ? loopNow : m_fireDate) + m_interval;
            if (!(loop && loop->isVirtual()) && next <= loopNow) {
                next = loopNow + m_interval; // skip firings missed while the loop was busy
            }
            m_fireDate = next;
        }
    }
    if (m_callback) {
        m_callback(*this);
    }
    if (!m_repeats) {
        invalidate();
    }
}

} // namespace fnd
