#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fnd {

class DispatchQueue;
class OperationQueue;

// Where an operation stands in its queue's order of start.
enum class OperationQueuePriority { VeryLow = -8, Low = -4, Normal = 0, High = 4, VeryHigh = 8 };

// The state an observer hears about: the getter whose answer just changed.
enum class OperationStateKey { IsReady, IsExecuting, IsFinished, IsCancelled };

// A unit of work for an OperationQueue. A plain operation runs main() and is finished
// when main() returns. A concurrent one (isConcurrent() true) overrides start(), which
// only begins the work; it calls markFinished() itself when the work is over.
//
// Design notes:
//  1. An operation is ready once every operation it depends on has finished, or once it
//     is cancelled (a cancelled operation only has to finish). A queue starts only ready
//     operations; dependencies may sit in other queues.
//  2. State observers hear each change of readiness, executing, finished and cancelled,
//     on the thread that made it, after the change.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    using StateObserver = std::function<void(Operation&, OperationStateKey)>;

    virtual ~Operation() = default;

    virtual void start();
    virtual void main() {}
    virtual bool isConcurrent() const { return false; }
    virtual void cancel();

    bool isCancelled() const { return m_cancelled; }
    bool isExecuting() const { return m_executing; }
    bool isFinished() const { return m_finished; }
    bool isReady() const;

    void setCompletionBlock(std::function<void()> block);

    // This operation waits until `operation` has finished. Adding the same dependency
    // twice, or one on itself, does nothing.
    void addDependency(const std::shared_ptr<Operation>& operation);
    void removeDependency(const std::shared_ptr<Operation>& operation);
    std::vector<std::shared_ptr<Operation>> dependencies() const;

    OperationQueuePriority queuePriority() const { return m_priority; }
    void setQueuePriority(OperationQueuePriority priority) { m_priority = priority; }

    uint64_t addStateObserver(StateObserver observer);
    void removeStateObserver(uint64_t token);

protected:
    void markExecuting(bool executing);
    // Ends the operation once; the queue that ran it then starts the next one.
    void markFinished();

private:
    friend class OperationQueue;
    // start() the first time only: a queue's worker and a thread that runs the operation
    // itself (runHereIfNotBegun) may both come to it.
    bool beginOnce();
    void notify(OperationStateKey key);
    void dependencyFinished();

    std::atomic<bool> m_cancelled { false };
    std::atomic<bool> m_executing { false };
    std::atomic<bool> m_finished { false };
    std::atomic<bool> m_begun { false };
    std::atomic<OperationQueuePriority> m_priority { OperationQueuePriority::Normal };
    mutable std::mutex m_mutex; // guards the fields below
    std::function<void()> m_completion;
    std::weak_ptr<OperationQueue> m_queue;
    std::vector<std::shared_ptr<Operation>> m_dependencies;
    std::vector<std::weak_ptr<Operation>> m_dependents;
    std::vector<std::pair<uint64_t, StateObserver>> m_observers;
    uint64_t m_nextObserverToken { 1 };
};

// Runs operations at most maxConcurrentOperationCount at a time, on the global dispatch
// queue's workers: of the ready ones, those of higher queue priority first, and in the
// order added among equals.
class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    static std::shared_ptr<OperationQueue> make(std::string name = {});

    void addOperation(std::shared_ptr<Operation> operation);
    // The operation made for the block is returned, for runHereIfNotBegun().
    std::shared_ptr<Operation> addOperation(std::function<void()> block);
    // As addOperation(), but when the queue could start the operation at once (not
    // suspended, a slot free, no ready operation waiting ahead of it) it runs on the calling
    // thread before this returns, instead of waking a worker for it. For a worker thread
    // whose own work is done, so that its last hand-off costs no wake-up.
    void addOperationAndRunHere(std::shared_ptr<Operation> operation);
    void addOperationAndRunHere(std::function<void()> block);
    // Runs `operation` on the calling thread when this queue has already given it a slot
    // and no thread has begun it yet, and answers whether it ran here. For a thread about
    // to block until the operation's work is done: doing the work itself saves waking a
    // worker and being woken by it. The worker the slot was handed to finds it begun.
    bool runHereIfNotBegun(const std::shared_ptr<Operation>& operation);

    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;
    void setSuspended(bool suspended);
    bool isSuspended() const;
    // The dispatch queue the operations are started on; null (the default) is the global
    // queue. A queue the caller holds up holds up every start.
    void setUnderlyingQueue(std::shared_ptr<DispatchQueue> queue);

    std::vector<std::shared_ptr<Operation>> operations() const;
    size_t operationCount() const;
    void cancelAllOperations();
    // Blocks until no operation is queued or running.
    void waitUntilAllOperationsAreFinished();

    const std::string& name() const { return m_name; }

private:
    friend class Operation;
    explicit OperationQueue(std::string name) : m_name(std::move(name)) {}
    void operationFinished(const Operation* operation);
    void pump();

    std::string m_name;
    mutable std::mutex m_mutex; // guards the fields below
    std::condition_variable m_drained;
    std::deque<std::shared_ptr<Operation>> m_waiting;
    std::shared_ptr<DispatchQueue> m_underlying;
    std::vector<std::shared_ptr<Operation>> m_running;
    int m_maxConcurrent { -1 }; // -1: no limit
    bool m_suspended { false };
};

} // namespace fnd
