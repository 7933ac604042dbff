#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fnd {

class OperationQueue;

// A unit of work for an OperationQueue. A plain operation runs main() and is finished
// when main() returns. A concurrent one (isConcurrent() true) overrides start(), which
// only begins the work; it calls markFinished() itself when the work is over.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    virtual ~Operation() = default;

    virtual void start();
    virtual void main() {}
    virtual bool isConcurrent() const { return false; }
    virtual void cancel() { m_cancelled = true; }

    bool isCancelled() const { return m_cancelled; }
    bool isExecuting() const { return m_executing; }
    bool isFinished() const { return m_finished; }

    void setCompletionBlock(std::function<void()> block);

protected:
    void markExecuting(bool executing) { m_executing = executing; }
    // Ends the operation once; the queue that ran it then starts the next one.
    void markFinished();

private:
    friend class OperationQueue;
    std::atomic<bool> m_cancelled { false };
    std::atomic<bool> m_executing { false };
    std::atomic<bool> m_finished { false };
    std::mutex m_mutex; // guards the two fields below
    std::function<void()> m_completion;
    std::weak_ptr<OperationQueue> m_queue;
};

// Runs operations in the order added, at most maxConcurrentOperationCount at a time, on
// the global dispatch queue's workers.
class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    static std::shared_ptr<OperationQueue> make(std::string name = {});

    void addOperation(std::shared_ptr<Operation> operation);
    void addOperation(std::function<void()> block);

    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;
    void setSuspended(bool suspended);
    bool isSuspended() const;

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
    std::vector<std::shared_ptr<Operation>> m_running;
    int m_maxConcurrent { -1 }; // -1: no limit
    bool m_suspended { false };
};

} // namespace fnd
