#include "tools/common/WorkerPool.h"

#include <algorithm>

namespace tools {

size_t WorkerPool::threadsForCores(size_t perCore, size_t minimum, size_t maximum) {
    size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(cores * perCore, minimum, std::max(minimum, maximum));
}

WorkerPool::WorkerPool(size_t threads, size_t queueLength) : m_queueLength(queueLength) {
    threads = std::max<size_t>(threads, 1);
    m_threads.reserve(threads);
    for (size_t i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] { work(); });
    }
}

WorkerPool::~WorkerPool() {
    shutdown();
}

bool WorkerPool::trySubmit(Job job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_queue.size() >= m_queueLength) {
            return false;
        }
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void WorkerPool::shutdown() {
    std::deque<Job> cancelled;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && m_threads.empty()) {
            return;
        }
        m_stopping = true;
        cancelled.swap(m_queue);
    }
    m_wake.notify_all();
    for (Job& job : cancelled) {
        job(JobRun::Cancelled);
    }
    for (std::thread& thread : m_threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    m_threads.clear();
}

size_t WorkerPool::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

bool WorkerPool::saturated() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size() > m_idle;
}

void WorkerPool::work() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            ++m_idle;
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            --m_idle;
            if (m_queue.empty()) {
                return; // stopping, and shutdown() took what was queued
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        job(JobRun::Run);
    }
}

} // namespace tools
