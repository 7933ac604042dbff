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

bool WorkerPool::trySubmit(const std::string& key, Job job) {
    Job givenUp;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return false;
        }
        // A job that an idle thread is about to take waits for nothing, though it sits in
        // the queue until that thread wakes: only the jobs beyond the idle threads fill it.
        // (A busy machine can keep a woken thread from its job for a while, and a burst
        // sent meanwhile would be refused with threads to spare.)
        if (m_waiting >= m_queueLength + m_idle) {
            auto mine = m_queues.find(key);
            size_t held = mine == m_queues.end() ? 0 : mine->second.size();
            auto most = std::max_element(m_queues.begin(), m_queues.end(), [](const auto& a, const auto& b) {
                return a.second.size() < b.second.size();
            });
            // Only a key that would still hold more than this one afterwards gives way:
            // otherwise two keys would only trade places.
            if (most == m_queues.end() || most->second.size() <= held + 1) {
                return false;
            }
            givenUp = std::move(most->second.back());
            most->second.pop_back();
            --m_waiting; // it still holds jobs, so it keeps its turn
        }
        auto& queue = m_queues[key];
        if (queue.empty()) {
            m_turns.push_back(key);
        }
        queue.push_back(std::move(job));
        ++m_waiting;
    }
    m_wake.notify_one();
    if (givenUp) {
        givenUp(JobRun::Cancelled);
    }
    return true;
}

void WorkerPool::shutdown() {
    std::vector<Job> cancelled;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && m_threads.empty()) {
            return;
        }
        m_stopping = true;
        for (const std::string& key : m_turns) {
            for (Job& job : m_queues[key]) {
                cancelled.push_back(std::move(job));
            }
        }
        m_queues.clear();
        m_turns.clear();
        m_waiting = 0;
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
    return m_waiting;
}

bool WorkerPool::saturated() const {
    std::lock_guard lock(m_mutex);
    return m_waiting > m_idle;
}

size_t WorkerPool::idle() const {
    std::lock_guard lock(m_mutex);
    return m_idle;
}

void WorkerPool::work() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            ++m_idle;
            m_wake.wait(lock, [&] { return m_stopping || m_waiting > 0; });
            --m_idle;
            if (m_waiting == 0) {
                return; // stopping, and shutdown() took what was queued
            }
            // The next key in turn gives its oldest job, and goes to the back of the turns
            // if it has more.
            std::string key = std::move(m_turns.front());
            m_turns.pop_front();
            auto queue = m_queues.find(key);
            job = std::move(queue->second.front());
            queue->second.pop_front();
            --m_waiting;
            if (queue->second.empty()) {
                m_queues.erase(queue);
            } else {
                m_turns.push_back(std::move(key));
            }
        }
        job(JobRun::Run);
    }
}

} // namespace tools
