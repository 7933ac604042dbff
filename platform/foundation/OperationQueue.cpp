#include "platform/foundation/OperationQueue.h"

#include "platform/foundation/Dispatch.h"

#include <algorithm>

namespace fnd {

namespace {
class BlockOperation : public Operation {
public:
    explicit BlockOperation(std::function<void()> block) : m_block(std::move(block)) {}
    void main() override {
        if (m_block) {
            m_block();
        }
    }

private:
    std::function<void()> m_block;
};
} // namespace

void Operation::start() {
    if (m_finished) {
        return;
    }
    if (!isCancelled()) {
        markExecuting(true);
        main();
    }
    markFinished();
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(m_mutex);
    m_completion = std::move(block);
}

void Operation::markFinished() {
    if (m_finished.exchange(true)) {
        return;
    }
    m_executing = false;
    std::function<void()> completion;
    std::shared_ptr<OperationQueue> queue;
    {
        std::lock_guard lock(m_mutex);
        completion = std::move(m_completion);
        queue = m_queue.lock();
    }
    if (completion) {
        completion();
    }
    if (queue) {
        queue->operationFinished(this);
    }
}

std::shared_ptr<OperationQueue> OperationQueue::make(std::string name) {
    return std::shared_ptr<OperationQueue>(new OperationQueue(std::move(name)));
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) {
        return;
    }
    {
        std::lock_guard opLock(operation->m_mutex);
        operation->m_queue = weak_from_this();
    }
    {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back(std::move(operation));
    }
    pump();
}

void OperationQueue::addOperation(std::function<void()> block) {
    addOperation(std::make_shared<BlockOperation>(std::move(block)));
}

void OperationQueue::pump() {
    std::vector<std::shared_ptr<Operation>> starting;
    {
        std::lock_guard lock(m_mutex);
        while (!m_suspended && !m_waiting.empty() &&
               (m_maxConcurrent < 0 || static_cast<int>(m_running.size()) < m_maxConcurrent)) {
            auto op = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_running.push_back(op);
            starting.push_back(std::move(op));
        }
    }
    for (auto& op : starting) {
        DispatchQueue::global()->async([op] { op->start(); });
    }
}

void OperationQueue::operationFinished(const Operation* operation) {
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_running, [&](const auto& op) { return op.get() == operation; });
        if (m_running.empty() && m_waiting.empty()) {
            m_drained.notify_all();
        }
    }
    pump();
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        std::lock_guard lock(m_mutex);
        m_maxConcurrent = count;
    }
    pump();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(m_mutex);
    return m_maxConcurrent;
}

void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(m_mutex);
        m_suspended = suspended;
    }
    pump();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(m_mutex);
    return m_suspended;
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<Operation>> all(m_running.begin(), m_running.end());
    all.insert(all.end(), m_waiting.begin(), m_waiting.end());
    return all;
}

size_t OperationQueue::operationCount() const {
    std::lock_guard lock(m_mutex);
    return m_running.size() + m_waiting.size();
}

void OperationQueue::cancelAllOperations() {
    for (auto& op : operations()) {
        op->cancel();
    }
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(m_mutex);
    m_drained.wait(lock, [&] { return m_running.empty() && (m_waiting.empty() || m_suspended); });
}

} // namespace fnd
