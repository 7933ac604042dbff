/*
 * Runs operations with dependencies, priorities and a limit on how many run at once. An added
 * operation waits until pump() finds it ready and a slot free, moves it to the running list and
 * hands it to a dispatch queue. Its end, in markFinished(), gives the slot back and wakes its
 * dependents, and both lead to pump() again. The queue's mutex may be held while an operation's
 * mutex is taken, since pump() asks isReady() under it, so no code here may take them the other
 * way round. Observers and blocks are called with neither held by this code.
 */
#include "platform/foundation/OperationQueue.h"

#include "platform/foundation/Dispatch.h"

#include <algorithm>

namespace fnd {

namespace {
class BlockOperation : public Operation {
public:
    explicit BlockOperation(std::function<void()> block) : m_block(std::move(block)) {}
    void main() override {
        // Calling an empty std::function throws; with this check an empty block simply finishes.
        if (m_block) {
            m_block();
        }
    }

private:
    std::function<void()> m_block;
};
} // namespace

bool Operation::beginOnce() {
    // The exchange gives false to exactly one caller, so a worker and a thread in
    // runHereIfNotBegun() cannot both run the operation.
    if (m_begun.exchange(true)) {
        return false;
    }
    start();
    return true;
}

void Operation::start() {
    if (m_finished) {
        return;
    }
    // A cancelled operation skips main() but is still marked finished, or its slot and its
    // dependents would stay held.
    if (!isCancelled()) {
        markExecuting(true);
        main();
    }
    markFinished();
}

void Operation::cancel() {
    if (m_cancelled.exchange(true) || m_finished) {
        return;
    }
    bool wasReady;
    {
        std::lock_guard lock(m_mutex);
        // Worked out from the dependencies because isReady() already answers true once m_cancelled
        // is set. Only an operation that was still held up changes readiness here and needs a
        // pump.
        wasReady = std::all_of(m_dependencies.begin(), m_dependencies.end(),
                               [](const auto& dependency) { return dependency->isFinished(); });
    }
    notify(OperationStateKey::IsCancelled);
    if (!wasReady) {
        notify(OperationStateKey::IsReady);
    }
    // Copied out so that pump() runs without this operation's lock, which isReady() takes again.
    std::shared_ptr<OperationQueue> queue;
    {
        std::lock_guard lock(m_mutex);
        queue = m_queue.lock();
    }
    if (queue && !wasReady) {
        queue->pump();
    }
}

bool Operation::isReady() const {
    if (m_finished) {
        return false;
    }
    if (m_cancelled) {
        return true;
    }
    std::lock_guard lock(m_mutex);
    // Without dependencies all_of() is true, so such an operation is ready at once.
    return std::all_of(m_dependencies.begin(), m_dependencies.end(),
                       [](const auto& dependency) { return dependency->isFinished(); });
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(m_mutex);
    m_completion = std::move(block);
}

void Operation::addDependency(const std::shared_ptr<Operation>& operation) {
    if (!operation || operation.get() == this) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_dependencies.begin(), m_dependencies.end(), operation) != m_dependencies.end()) {
            return;
        }
        m_dependencies.push_back(operation);
    }
    {
        // Taken after this operation's own lock is released, so two threads linking the same pair
        // in opposite directions cannot deadlock.
        std::lock_guard lock(operation->m_mutex);
        // Weak, because the dependent already holds `operation` strongly; strong references both
        // ways would keep the two alive for good.
        operation->m_dependents.push_back(weak_from_this());
    }
    if (!operation->isFinished() && !isCancelled()) {
        notify(OperationStateKey::IsReady);
    }
}

void Operation::removeDependency(const std::shared_ptr<Operation>& operation) {
    bool removed;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find(m_dependencies.begin(), m_dependencies.end(), operation);
        removed = it != m_dependencies.end();
        if (removed) {
            m_dependencies.erase(it);
        }
    }
    if (!removed) {
        return;
    }
    {
        std::lock_guard lock(operation->m_mutex);
        std::erase_if(operation->m_dependents, [this](const auto& weak) {
            auto dependent = weak.lock();
            // Sweeps out dependents that no longer exist along with this one.
            return !dependent || dependent.get() == this;
        });
    }
    // Losing the last unfinished dependency has the same effect as seeing it finish: observers are
    // told and the queue is pumped.
    dependencyFinished();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
    std::lock_guard lock(m_mutex);
    return m_dependencies;
}

uint64_t Operation::addStateObserver(StateObserver observer) {
    std::lock_guard lock(m_mutex);
    uint64_t token = m_nextObserverToken++;
    m_observers.emplace_back(token, std::move(observer));
    return token;
}

void Operation::removeStateObserver(uint64_t token) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_observers, [token](const auto& entry) { return entry.first == token; });
}

// Calls a copy of the observers without the lock, so an observer may query the operation or change
// the observer list. One removed after the copy was made still hears this change.
void Operation::notify(OperationStateKey key) {
    std::vector<StateObserver> observers;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& entry : m_observers) {
            observers.push_back(entry.second);
        }
    }
    for (auto& observer : observers) {
        observer(*this, key);
    }
}

void Operation::dependencyFinished() {
    // With dependencies A and B, the end of A stops here while B is unfinished; the end of B goes
    // on to the pump.
    if (!isReady()) {
        return;
    }
    notify(OperationStateKey::IsReady);
    std::shared_ptr<OperationQueue> queue;
    {
        std::lock_guard lock(m_mutex);
        queue = m_queue.lock();
    }
    if (queue) {
        queue->pump();
    }
}

void Operation::markExecuting(bool executing) {
    if (m_executing.exchange(executing) != executing) {
        notify(OperationStateKey::IsExecuting);
    }
}

void Operation::markFinished() {
    // Set before anything else, so that repeated calls return here and dependents checked from now
    // on already see this operation as finished.
    if (m_finished.exchange(true)) {
        return;
    }
    bool wasExecuting = m_executing.exchange(false);
    std::function<void()> completion;
    std::shared_ptr<OperationQueue> queue;
    std::vector<std::weak_ptr<Operation>> dependents;
    {
        std::lock_guard lock(m_mutex);
        completion = std::move(m_completion);
        queue = m_queue.lock();
        // Emptied under the lock, so each recorded dependent is notified from this list once.
        dependents.swap(m_dependents);
    }
    if (wasExecuting) {
        notify(OperationStateKey::IsExecuting);
    }
    notify(OperationStateKey::IsFinished);
    // Runs before the slot is given back, so a wait for the queue to drain also covers the
    // completion block.
    if (completion) {
        completion();
    }
    if (queue) {
        queue->operationFinished(this);
    }
    // Dependents may sit in other queues, which operationFinished() above does not pump; each one
    // pumps its own.
    for (const auto& weak : dependents) {
        if (auto dependent = weak.lock()) {
            dependent->dependencyFinished();
        }
    }
}

std::shared_ptr<OperationQueue> OperationQueue::make(std::string name) {
    // The constructor is private, out of make_shared's reach. A shared owner is required because
    // operations keep weak_from_this().
    return std::shared_ptr<OperationQueue>(new OperationQueue(std::move(name)));
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) {
        return;
    }
    {
        std::lock_guard opLock(operation->m_mutex);
        // Set before the operation is listed: from then on another thread's pump() may start and
        // finish it, and markFinished() needs the queue to give the slot back.
        operation->m_queue = weak_from_this();
    }
    {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back(std::move(operation));
    }
    pump();
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void()> block) {
    auto operation = std::make_shared<BlockOperation>(std::move(block));
    addOperation(operation);
    return operation;
}

bool OperationQueue::runHereIfNotBegun(const std::shared_ptr<Operation>& operation) {
    if (!operation) {
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        if (std::find(m_running.begin(), m_running.end(), operation) == m_running.end()) {
            return false; // still waiting for a slot, or already done
        }
    }
    // Called without m_mutex, which operationFinished() locks when the operation ends. If a worker
    // began it meanwhile, this answers false.
    return operation->beginOnce();
}

void OperationQueue::addOperationAndRunHere(std::shared_ptr<Operation> operation) {
    if (!operation) {
        return;
    }
    {
        std::lock_guard opLock(operation->m_mutex);
        operation->m_queue = weak_from_this();
    }
    bool runHere = false;
    {
        std::lock_guard lock(m_mutex);
        // A negative limit means none. With a limit of 2 and two running, 2 < 2 fails and the
        // operation has to wait.
        bool room = !m_suspended && (m_maxConcurrent < 0 || static_cast<int>(m_running.size()) < m_maxConcurrent);
        // Any ready waiter, whatever its priority, sends the new operation through pump(), which
        // then chooses by priority.
        bool readyAhead =
            std::any_of(m_waiting.begin(), m_waiting.end(), [](const auto& waiting) { return waiting->isReady(); });
        runHere = room && !readyAhead && operation->isReady();
        if (runHere) {
            // Takes the slot under the same lock as the check, so no other thread can claim it in
            // between.
            m_running.push_back(operation);
        } else {
            m_waiting.push_back(operation);
        }
    }
    if (runHere) {
        operation->beginOnce();
    } else {
        pump();
    }
}

void OperationQueue::addOperationAndRunHere(std::function<void()> block) {
    addOperationAndRunHere(std::make_shared<BlockOperation>(std::move(block)));
}

void OperationQueue::pump() {
    std::vector<std::shared_ptr<Operation>> starting;
    std::shared_ptr<DispatchQueue> starter;
    {
        std::lock_guard lock(m_mutex);
        starter = m_underlying ? m_underlying : DispatchQueue::global();
        while (!m_suspended && (m_maxConcurrent < 0 || static_cast<int>(m_running.size()) < m_maxConcurrent)) {
            // The first ready operation of the highest priority.
            auto best = m_waiting.end();
            for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
                // The strict comparison keeps the earliest among equals: with priorities 0, 4, 4
                // the second is chosen.
                if ((*it)->isReady() &&
                    (best == m_waiting.end() || (*it)->queuePriority() > (*best)->queuePriority())) {
                    best = it;
                }
            }
            // The rest are held up by dependencies; the end or removal of the last one, or a
            // cancel, pumps again.
            if (best == m_waiting.end()) {
                break;
            }
            auto op = std::move(*best);
            m_waiting.erase(best);
            m_running.push_back(op);
            starting.push_back(std::move(op));
        }
    }
    // Handed over after m_mutex is released, since operations that begin come back to it through
    // operationFinished().
    for (auto& op : starting) {
        starter->async([op] { op->beginOnce(); });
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
    // The freed slot may let a waiting operation start.
    pump();
}

// Raising the limit starts waiting operations at once. Lowering it stops nothing: new starts hold
// off until enough running ones have finished. At 0 nothing starts.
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

// Running operations carry on while suspended; the pump matters on resuming, when it starts what
// has waited.
void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(m_mutex);
        m_suspended = suspended;
    }
    pump();
}

// Applies from the next pump(); operations already handed over stay on the previous queue.
void OperationQueue::setUnderlyingQueue(std::shared_ptr<DispatchQueue> queue) {
    std::lock_guard lock(m_mutex);
    m_underlying = std::move(queue);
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
    // Walks a copy, because cancel() may pump, which locks m_mutex and takes operations out of
    // m_waiting.
    for (auto& op : operations()) {
        op->cancel();
    }
}

// Must not be called from an operation this queue is running: it stays in m_running until it
// finishes, so the wait would never end.
void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(m_mutex);
    m_drained.wait(lock, [&] { return m_running.empty() && (m_waiting.empty() || m_suspended); });
}

} // namespace fnd
