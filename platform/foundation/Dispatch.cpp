/*
 * Runs tasks on named queues, using the main run loop for the main queue and a shared pool of
 * worker threads for the rest. Apart from a sync onto the main queue, immediate work goes through
 * enqueue(), which stores a non-main task under the queue's mutex and submits a pool job once the
 * queue's rules let it start. Delayed tasks for non-main queues wait on a timer thread until due,
 * then enter through async(). While a task runs, two thread-local variables name its queue for
 * current(), getSpecific() and the self-deadlock check. Pool jobs hold their queue alive until its
 * pending tasks are done.
 */
#include "platform/foundation/Dispatch.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <queue>
#include <thread>
#include <vector>

namespace fnd {

namespace {

// Used for identity only: waitFor() compares it with `this`, and nothing reads through it.
thread_local DispatchQueue* t_currentQueue { nullptr };
// Lets current() hand out an owning pointer without the thread itself keeping the queue alive.
thread_local std::weak_ptr<DispatchQueue> t_currentQueueWeak;

// Elastic worker pool shared by every non-main queue.
class WorkerPool {
public:
    static WorkerPool& shared() {
        static WorkerPool* pool = new WorkerPool(); // never destroyed: workers may outlive main()
        return *pool;
    }

    void submit(QueuePriority priority, std::function<void()> job) {
        std::unique_lock lock(m_mutex);
        m_jobs[bandOf(priority)].push_back(std::move(job));
        ++m_jobCount;
        // A worker counts as idle until it has woken and taken a job, so several jobs may
        // be on their way to the same sleeper: spawn whenever jobs outnumber idle workers.
        if (m_jobCount > static_cast<size_t>(m_idle) && m_workers < kMaxWorkers) {
            // Counted here under the lock, not by the new thread, so a burst of submits cannot
            // pass kMaxWorkers. With one sleeper, a first job gives 1 > 1 and only notifies; a
            // second one before it wakes gives 2 > 1 and starts a thread.
            ++m_workers;
            std::thread([this] { work(); }).detach();
        } else {
            // Also reached at the worker limit with nobody asleep. The job then stays in its band
            // until a busy worker comes back round and sees m_jobCount above zero before it would
            // wait.
            m_ready.notify_one();
        }
    }

private:
    static constexpr int kMaxWorkers = 128;
    static constexpr double kIdleExitSeconds = 10.0;
    static constexpr size_t kBands = 4; // high, default, low, background

    // The enum values (2, 0, -2, -32768) cannot index the bands, so they are mapped here; a value
    // outside the enum counts as default.
    static size_t bandOf(QueuePriority priority) {
        switch (priority) {
        case QueuePriority::High:
            return 0;
        case QueuePriority::Default:
            return 1;
        case QueuePriority::Low:
            return 2;
        case QueuePriority::Background:
            return 3;
        }
        return 1;
    }

    void work() {
        std::unique_lock lock(m_mutex);
        while (true) {
            if (m_jobCount == 0) {
                ++m_idle;
                bool gotWork = m_ready.wait_for(lock, std::chrono::duration<double>(kIdleExitSeconds),
                                                [&] { return m_jobCount > 0; });
                --m_idle;
                // The wait ends with the lock held, so no job can slip in between this test and
                // the worker leaving the count.
                if (!gotWork) {
                    --m_workers;
                    return;
                }
            }
            // m_jobCount is the sum of the band sizes and is above zero here, so a non-empty band
            // is found. Searching from the front takes the highest priority first, and pop_front
            // keeps submission order within a band.
            auto& band = *std::find_if(m_jobs.begin(), m_jobs.end(), [](const auto& jobs) { return !jobs.empty(); });
            auto job = std::move(band.front());
            band.pop_front();
            --m_jobCount;
            // Jobs run unlocked: other workers must be able to take work meanwhile, and a job may
            // itself call submit(), as pump() does when a task finishes.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::array<std::deque<std::function<void()>>, kBands> m_jobs; // by priority, highest first
    // Total over all bands; changes together with them under m_mutex.
    size_t m_jobCount { 0 };
    int m_workers { 0 };
    int m_idle { 0 };
};

// One thread that turns delayed work for non-main queues into async calls when due.
class DelayedWork {
public:
    static DelayedWork& shared() {
        static DelayedWork* instance = new DelayedWork();
        return *instance;
    }

    // The thread starts with the first delayed task. A zero or negative delay is already due and
    // is passed on as soon as the loop reaches it.
    void schedule(double delaySeconds, std::weak_ptr<DispatchQueue> queue, std::function<void()> task) {
        std::lock_guard lock(m_mutex);
        m_items.push({ monotonicNow() + delaySeconds, m_sequence++, std::move(queue), std::move(task) });
        if (!m_started) {
            m_started = true;
            std::thread([this] { loop(); }).detach();
        }
        m_changed.notify_one();
    }

private:
    struct Item {
        double due;
        uint64_t sequence;
        std::weak_ptr<DispatchQueue> queue;
        std::function<void()> task;
        // With std::greater this puts the earliest due time on top; equal times fall back to the
        // sequence number, so they leave in the order they were scheduled.
        bool operator>(const Item& other) const {
            return due != other.due ? due > other.due : sequence > other.sequence;
        }
    };

    void loop() {
        std::unique_lock lock(m_mutex);
        while (true) {
            if (m_items.empty()) {
                m_changed.wait(lock);
                continue;
            }
            double wait = m_items.top().due - monotonicNow();
            if (wait > 0) {
                // Any wake-up goes back to the top and looks again, because schedule() may have
                // added something earlier: a thread sleeping 5 s for one item must shorten its
                // wait when a 1 s item arrives.
                m_changed.wait_for(lock, std::chrono::duration<double>(wait));
                continue;
            }
            Item item = m_items.top();
            m_items.pop();
            lock.unlock();
            // A queue released before the due time is not revived; its delayed task is dropped.
            if (auto queue = item.queue.lock()) {
                queue->async(std::move(item.task));
            }
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> m_items;
    uint64_t m_sequence { 0 };
    bool m_started { false };
};

// Marks a queue as the current one of this thread for one scope. The former values are put back at
// the end, so a main-queue task run inline inside another leaves the outer one's queue in place.
struct CurrentQueueScope {
    DispatchQueue* previous;
    std::weak_ptr<DispatchQueue> previousWeak;
    explicit CurrentQueueScope(const std::shared_ptr<DispatchQueue>& queue)
        : previous(t_currentQueue), previousWeak(t_currentQueueWeak) {
        t_currentQueue = queue.get();
        t_currentQueueWeak = queue;
    }
    ~CurrentQueueScope() {
        t_currentQueue = previous;
        t_currentQueueWeak = previousWeak;
    }
};

} // namespace

struct DispatchQueue::State {
    struct Item {
        Task task;
        bool barrier;
    };
    std::mutex mutex; // guards the fields below
    std::deque<Item> items;
    bool draining { false }; // serial: a drain job is queued or running
    // Counts from the moment pump() picks a task, so it includes tasks still waiting for a worker.
    int running { 0 };       // concurrent: plain tasks running
    bool barrierRunning { false };
};

DispatchQueue::DispatchQueue(Kind kind, std::string label, QueuePriority priority, bool global)
    : m_kind(kind), m_label(std::move(label)), m_priority(priority), m_global(global),
      m_state(std::make_unique<State>()) {}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
DispatchQueue::~DispatchQueue() = default;

// The main and global queues are never destroyed, like the worker pool: any thread may
// reach them until the process ends.
std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static const auto* queue = new std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Main, "main"));
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(QueuePriority priority) {
    static const auto& queues = *new std::array<std::shared_ptr<DispatchQueue>, 4> {
        std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Concurrent, "global.high", QueuePriority::High, true)),
        std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Concurrent, "global", QueuePriority::Default, true)),
        std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Concurrent, "global.low", QueuePriority::Low, true)),
        std::shared_ptr<DispatchQueue>(
            new DispatchQueue(Kind::Concurrent, "global.background", QueuePriority::Background, true)),
    };
    switch (priority) {
    case QueuePriority::High:
        return queues[0];
    case QueuePriority::Default:
        return queues[1];
    case QueuePriority::Low:
        return queues[2];
    case QueuePriority::Background:
        return queues[3];
    }
    return queues[1];
}

// Uses new rather than make_shared because the constructor is private. The shared owner is
// required: enqueue() calls shared_from_this().
std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Serial, std::move(label)));
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeConcurrent(std::string label) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Concurrent, std::move(label)));
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
    if (auto queue = t_currentQueueWeak.lock()) {
        return queue;
    }
    return isMainThread() ? main() : nullptr;
}

void DispatchQueue::async(Task task) {
    enqueue(std::move(task), false);
}

// The barrier flag is kept only for a private concurrent queue. Serial and main queues run one
// task at a time anyway, and on a global queue the task is a plain one.
void DispatchQueue::barrierAsync(Task task) {
    enqueue(std::move(task), m_kind == Kind::Concurrent && !m_global);
}

void DispatchQueue::enqueue(Task task, bool barrier) {
    if (m_kind == Kind::Main) {
        auto self = shared_from_this();
        RunLoop::main().post([self, task = std::move(task)] {
            CurrentQueueScope scope(self);
            task();
        });
        return;
    }
    auto self = shared_from_this();
    auto& state = *m_state;
    std::unique_lock lock(state.mutex);
    state.items.push_back({ std::move(task), barrier });
    if (m_kind == Kind::Serial) {
        // The drain job already under way will find the new item, since it clears `draining` only
        // under this mutex and after seeing the list empty.
        if (state.draining) {
            return;
        }
        state.draining = true;
        lock.unlock();
        WorkerPool::shared().submit(m_priority, [self] {
            auto& s = *self->m_state;
            CurrentQueueScope scope(self);
            std::unique_lock drainLock(s.mutex);
            while (!s.items.empty()) {
                Task next = std::move(s.items.front().task);
                s.items.pop_front();
                drainLock.unlock();
                next();
                // Destroys the task's captures while the mutex is free, so a destructor that
                // enqueues on this queue does not block on it, and before the next task starts.
                next = nullptr;
                drainLock.lock();
            }
            s.draining = false;
        });
        return;
    }
    // Concurrent: start what may start now; each finished task starts what follows.
    struct Scheduler {
        // Expects `held` locked and returns with it unlocked. Given A, B, barrier, C on an idle
        // queue, A and B start and `running` is 2; the barrier stays in front and holds C back.
        // When both have finished, the barrier starts alone, and its end lets C start.
        static void pump(const std::shared_ptr<DispatchQueue>& queue, std::unique_lock<std::mutex>& held) {
            auto& s = *queue->m_state;
            std::vector<std::pair<Task, bool>> starting;
            while (!s.items.empty() && !s.barrierRunning) {
                auto& front = s.items.front();
                if (front.barrier) {
                    if (s.running > 0) {
                        break;
                    }
                    s.barrierRunning = true;
                } else {
                    ++s.running;
                }
                starting.emplace_back(std::move(front.task), front.barrier);
                s.items.pop_front();
            }
            held.unlock();
            QueuePriority level = queue->m_priority;
            for (auto& [startingTask, isBarrier] : starting) {
                WorkerPool::shared().submit(level,
                                            [queue, task = std::move(startingTask), isBarrier = isBarrier]() mutable {
                                                {
                                                    // The inner block ends before the bookkeeping, so
                                                    // captures are destroyed with this queue still
                                                    // current and before a following barrier can start.
                                                    CurrentQueueScope scope(queue);
                                                    task();
                                                    task = nullptr;
                                                }
                                                std::unique_lock lock(queue->m_state->mutex);
                                                if (isBarrier) {
                                                    queue->m_state->barrierRunning = false;
                                                } else {
                                                    --queue->m_state->running;
                                                }
                                                pump(queue, lock);
                                            });
            }
        }
    };
    Scheduler::pump(self, lock);
}

void DispatchQueue::waitFor(Task task, bool barrier) {
    if (m_kind == Kind::Main) {
        // Inline on the main thread; from another, returns without the task once the main
        // loop has closed (the process is exiting).
        auto self = shared_from_this();
        RunLoop::main().perform(
            [self, task = std::move(task)] {
                CurrentQueueScope scope(self);
                task();
            },
            true);
        return;
    }
    if (m_kind == Kind::Serial || barrier) {
        // A barrier on a concurrent queue is checked too: the calling task counts as running, so
        // the barrier would wait for its own caller.
        if (t_currentQueue == this) {
            log("DispatchQueue: sync onto the serial queue '" + m_label + "' from itself would never return");
            std::abort();
        }
    }
    // Shared with the job because the waiter may wake and return while the worker is still
    // releasing the mutex. `task` can be captured by reference, as this call does not return
    // before it has run.
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto finished = std::make_shared<bool>(false);
    enqueue(
        [&task, done, finished] {
            task();
            std::lock_guard lock(done->first);
            *finished = true;
            done->second.notify_all();
        },
        barrier);
    std::unique_lock lock(done->first);
    done->second.wait(lock, [&] { return *finished; });
}

void DispatchQueue::sync(Task task) {
    waitFor(std::move(task), false);
}

void DispatchQueue::barrierSync(Task task) {
    waitFor(std::move(task), m_kind == Kind::Concurrent && !m_global);
}

void DispatchQueue::after(double delaySeconds, Task task) {
    if (m_kind == Kind::Main) {
        auto self = shared_from_this();
        auto timer = Timer::make(std::max(0.0, delaySeconds), false, [self, task = std::move(task)](Timer&) {
            CurrentQueueScope scope(self);
            task();
        });
        timer->schedule(RunLoop::main(), kCommonModes);
        return;
    }
    // Only a weak reference is kept, so a pending delay does not hold the queue alive.
    DelayedWork::shared().schedule(delaySeconds, weak_from_this(), std::move(task));
}

// A null value removes the key, which getSpecific() reports the same way as a key never set.
void DispatchQueue::setSpecific(const void* key, std::shared_ptr<void> value) {
    std::lock_guard lock(m_specificMutex);
    if (value) {
        m_specific[key] = std::move(value);
    } else {
        m_specific.erase(key);
    }
}

std::shared_ptr<void> DispatchQueue::getSpecific(const void* key) {
    auto queue = current();
    if (!queue) {
        return nullptr;
    }
    std::lock_guard lock(queue->m_specificMutex);
    auto it = queue->m_specific.find(key);
    return it == queue->m_specific.end() ? nullptr : it->second;
}

} // namespace fnd
