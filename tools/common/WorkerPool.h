#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tools {

// A fixed set of threads taking jobs from a queue of bounded length (the jobs that wait
// for a busy thread: those handed to idle ones do not count). A job that does not
// fit is refused at once instead of waiting, and a job still queued when the pool shuts
// down is cancelled rather than run, so whoever owns a job's resources (a socket, a
// waiting caller) always hears of it exactly once.
//
// Jobs may carry a key (the HTTP front's: the client's address). Threads take the waiting
// jobs of the keys in turn, one each, so a key with many jobs waiting delays another's by
// one of its own at most, not by all of them. When the queue is full, the key holding the
// most waiting jobs gives up its newest (cancelled) to a job of a key holding fewer,
// rather than the newcomer being refused.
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

    // Queues the job; false when the queue is full (and no key holds more than this one
    // would) or the pool has shut down (the job is then not called at all). A job given up
    // to make room is called with Cancelled on the calling thread before this returns.
    bool trySubmit(Job job) { return trySubmit(std::string(), std::move(job)); }
    bool trySubmit(const std::string& key, Job job);
    // Cancels the queued jobs, lets the running ones finish and joins the threads.
    void shutdown();

    // Jobs queued and not yet taken by a thread.
    size_t waiting() const;
    // More jobs are queued than threads are idle: a job submitted now would wait.
    bool saturated() const;
    // Threads waiting for a job (those woken for one count until they take it).
    size_t idle() const;
    size_t threadCount() const { return m_threads.size(); }

private:
    void work();

    size_t m_queueLength;
    mutable std::mutex m_mutex; // guards everything below but m_threads
    std::condition_variable m_wake;
    std::unordered_map<std::string, std::deque<Job>> m_queues; // of the keys with jobs waiting
    std::deque<std::string> m_turns;                           // those keys, in the order their next job is taken
    size_t m_waiting { 0 };
    bool m_stopping { false };
    size_t m_idle { 0 }; // threads waiting for a job
    std::vector<std::thread> m_threads;
};

} // namespace tools
