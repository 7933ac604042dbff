#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tools {

// A fixed set of threads taking jobs from a queue of bounded length. A job that does not
// fit is refused at once instead of waiting, and a job still queued when the pool shuts
// down is cancelled rather than run, so whoever owns a job's resources (a socket, a
// waiting caller) always hears of it exactly once.
class WorkerPool {
public:
    enum class JobRun { Run, Cancelled };
    using Job = std::function<void(JobRun)>;

    // The number of threads for `perCore` threads a core, at least `minimum`.
    static size_t threadsForCores(size_t perCore, size_t minimum, size_t maximum);

    WorkerPool(size_t threads, size_t queueLength);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the job; false when the queue is full or the pool has shut down (the job is
    // then not called at all).
    bool trySubmit(Job job);
    // Cancels the queued jobs, lets the running ones finish and joins the threads.
    void shutdown();

    // Jobs queued and not yet taken by a thread.
    size_t waiting() const;
    // More jobs are queued than threads are idle: a job submitted now would wait.
    bool saturated() const;
    size_t threadCount() const { return m_threads.size(); }

private:
    void work();

    size_t m_queueLength;
    mutable std::mutex m_mutex; // guards m_queue, m_stopping and m_idle
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_stopping { false };
    size_t m_idle { 0 }; // threads waiting for a job
    std::vector<std::thread> m_threads;
};

} // namespace tools
