#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace fnd {

// Work queues in the manner of the phone platform's dispatch library.
//
// Design notes:
//  1. The main queue is the main run loop: async posts there (common modes), and work
//     after a delay becomes a main-loop timer, so it follows the virtual clock.
//  2. Other queues run on one elastic pool of worker threads that grows when every
//     worker is busy, so a task that blocks on another queue cannot starve the pool.
//  3. A serial queue runs one task at a time in order. A concurrent queue runs tasks
//     side by side; a barrier task waits for the running ones and runs alone.
//  4. The global queues come in four priorities. When tasks wait for a worker, the pool
//     hands out those of higher priority first; other queues run at the default one.
//  5. sync() waits for the task to finish on the queue. Calling sync() on the serial
//     queue one is running on would wait forever; it is a programming error and aborts
//     with a message. sync() on the main queue from the main thread runs inline; from
//     another thread it returns without the task once the main loop has closed (exit).
//  6. The main and global queues live until the process ends: threads may still reach
//     them while static objects are being destroyed.
enum class QueuePriority { High = 2, Default = 0, Low = -2, Background = -32768 };

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    using Task = std::function<void()>;
    enum class Kind { Main, Serial, Concurrent };

    static std::shared_ptr<DispatchQueue> main();
    // The concurrent global queue of that priority (global() is the default one).
    static std::shared_ptr<DispatchQueue> global(QueuePriority priority = QueuePriority::Default);
    static std::shared_ptr<DispatchQueue> makeSerial(std::string label);
    static std::shared_ptr<DispatchQueue> makeConcurrent(std::string label);

    void async(Task task);
    void sync(Task task);
    void after(double delaySeconds, Task task);
    void barrierAsync(Task task);
    void barrierSync(Task task);

    // Queue-specific values; getSpecific() reads those of the queue the calling code
    // runs on (the main queue on the main thread outside any other queue).
    void setSpecific(const void* key, std::shared_ptr<void> value);
    static std::shared_ptr<void> getSpecific(const void* key);

    // The queue the calling code runs on, or null on a thread that no queue owns.
    static std::shared_ptr<DispatchQueue> current();

    const std::string& label() const { return m_label; }
    Kind kind() const { return m_kind; }
    QueuePriority priority() const { return m_priority; }

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    struct State;

private:
    DispatchQueue(Kind kind, std::string label, QueuePriority priority = QueuePriority::Default, bool global = false);
    void enqueue(Task task, bool barrier);
    void waitFor(Task task, bool barrier);

    const Kind m_kind;
    const std::string m_label;
    const QueuePriority m_priority;
    const bool m_global; // barriers on a global queue are plain tasks
    std::unique_ptr<State> m_state;
    mutable std::mutex m_specificMutex;
    std::map<const void*, std::shared_ptr<void>> m_specific;
};

// Runs `body` exactly once per flag, even when several threads race.
using OnceFlag = std::once_flag;
template <class F>
void callOnce(OnceFlag& flag, F&& body) {
    std::call_once(flag, std::forward<F>(body));
}

} // namespace fnd
