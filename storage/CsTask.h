#pragma once

#include <any>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace fnd {
class DispatchQueue;
class OperationQueue;
} // namespace fnd

// Raised when a completed task is completed again through one of the raising forms.
inline constexpr const char* kCsInternalInconsistencyException = "InternalInconsistencyException";
// The aggregate of several failed tasks.
inline constexpr const char* kCsMultipleExceptionsException = "CsMultipleExceptionsException";
inline constexpr const char* kCsTaskErrorDomain = "cstasks";
inline constexpr int64_t kCsMultipleErrorsError = 80175001;

// An exception object a task can fail with. Continuation blocks that throw one fail their
// derived task with it; any other thrown value passes outward.
class CsException : public std::exception {
public:
    CsException(std::string name, std::string reason, std::map<std::string, std::string> userInfo = {});

    const std::string& name() const { return m_name; }
    const std::string& reason() const { return m_reason; }
    const std::map<std::string, std::string>& userInfo() const { return m_userInfo; }
    // The merged exceptions of an aggregate ("exceptions" of its user info).
    const std::vector<CsException>& exceptions() const { return m_exceptions; }
    void setExceptions(std::vector<CsException> exceptions) { m_exceptions = std::move(exceptions); }

    // "name: reason".
    std::string description() const;
    const char* what() const noexcept override { return m_reason.c_str(); }

private:
    std::string m_name;
    std::string m_reason;
    std::map<std::string, std::string> m_userInfo;
    std::vector<CsException> m_exceptions;
};

// Asked before a continuation runs; none never asks for cancellation.
class CsCancellationToken {
public:
    virtual ~CsCancellationToken() = default;
    virtual bool isCancellationRequested() const = 0;
};
using CsCancellationTokenPtr = std::shared_ptr<const CsCancellationToken>;

// Decides where a unit of continuation work runs.
class CsExecutor {
public:
    using Work = std::function<void()>;
    using Block = std::function<void(Work)>;

    // Inline up to a nesting depth of 20 on the calling thread, then on the global queue.
    static std::shared_ptr<CsExecutor> defaultExecutor();
    static std::shared_ptr<CsExecutor> immediateExecutor();
    // Inline on the main thread, else posted to the main queue.
    static std::shared_ptr<CsExecutor> mainThreadExecutor();
    static std::shared_ptr<CsExecutor> executorWithBlock(Block block);
    static std::shared_ptr<CsExecutor> executorWithDispatchQueue(std::shared_ptr<fnd::DispatchQueue> queue);
    static std::shared_ptr<CsExecutor> executorWithOperationQueue(std::shared_ptr<fnd::OperationQueue> queue);

    explicit CsExecutor(Block block);
    void execute(Work work) const { m_block(std::move(work)); }

    // Runs the work where it would, returning what a thread that is to wait for it can
    // call to do it itself if nobody has begun it (empty where the executor offers none).
    using RunHere = std::function<bool()>;
    RunHere executeOrOfferToRunHere(Work work) const;

private:
    using OfferingBlock = std::function<RunHere(Work)>;
    explicit CsExecutor(OfferingBlock block);

    OfferingBlock m_block;
};

// The version record of the task library.
struct CsTaskKit {
    static std::string version() { return "1.2.2"; }
};

class CsTask;
using CsTaskPtr = std::shared_ptr<CsTask>;

// A continuation gets the antecedent and returns an object, a task (a CsTaskPtr inside
// the std::any, whose outcome the derived task then takes) or nothing.
using CsContinuationBlock = std::function<std::any(const CsTaskPtr&)>;

// The outcome of work that finishes later: pending, then once succeeded (with a result
// that may be absent), failed with an error, failed with an exception, or cancelled.
//
// Design notes:
//  1. One mutex guards the state, the values and the callback list. Completion moves
//     pending -> final under it, takes the callback list, wakes the waiters, and runs the
//     callbacks after releasing it: a continuation that blocks, or that completes another
//     task whose continuations come back here, can never deadlock on a held task lock.
//  2. Each callback hands the continuation to its executor; with the default executor it
//     runs inline on the completing thread, nested at most 21 deep per thread.
class CsTask : public std::enable_shared_from_this<CsTask> {
public:
    static CsTaskPtr taskWithResult(std::any result);
    static CsTaskPtr taskWithError(fnd::Error error);
    static CsTaskPtr taskWithException(CsException exception);
    static CsTaskPtr cancelledTask();
    // Completes when all have: with an absent result, or the merged failures.
    static CsTaskPtr taskForCompletionOfAllTasks(const std::vector<CsTaskPtr>& tasks);
    // As above; succeeds with a std::vector<std::any> of the results in input order.
    static CsTaskPtr taskForCompletionOfAllTasksWithResults(const std::vector<CsTaskPtr>& tasks);
    static CsTaskPtr taskWithDelay(int32_t milliseconds);
    static CsTaskPtr taskWithDelay(int32_t milliseconds, CsCancellationTokenPtr token);
    static CsTaskPtr taskFromExecutor(const std::shared_ptr<CsExecutor>& executor, CsContinuationBlock block);

    std::any result() const;
    std::optional<fnd::Error> error() const;
    std::optional<CsException> exception() const;
    bool isCancelled() const;
    bool isFaulted() const;
    bool isCompleted() const;

    CsTaskPtr continueWithExecutor(const std::shared_ptr<CsExecutor>& executor, CsContinuationBlock block,
                                   CsCancellationTokenPtr token);
    CsTaskPtr continueWithExecutor(const std::shared_ptr<CsExecutor>& executor, CsContinuationBlock block);
    CsTaskPtr continueWithBlock(CsContinuationBlock block);
    CsTaskPtr continueWithBlock(CsContinuationBlock block, CsCancellationTokenPtr token);
    // Success forms: the block runs only for a succeeded antecedent; a failed or
    // cancelled one passes through to the derived task unchanged.
    CsTaskPtr continueWithExecutor_successBlock(const std::shared_ptr<CsExecutor>& executor, CsContinuationBlock block,
                                                CsCancellationTokenPtr token);
    CsTaskPtr continueWithExecutor_withSuccessBlock(const std::shared_ptr<CsExecutor>& executor,
                                                    CsContinuationBlock block);
    CsTaskPtr continueWithSuccessBlock(CsContinuationBlock block);
    CsTaskPtr continueWithSuccessBlock(CsContinuationBlock block, CsCancellationTokenPtr token);

    // Marks a pending task completed: it succeeds with an absent result, its waiters wake
    // and its continuations run, as for any completion. A completed task stays as it is.
    void setCompleted();

    // Blocks until the task has completed (logging a warning first on the main thread).
    void waitUntilFinished();
    void warnOperationOnMainThread() const;
    std::string description() const;

    // The errors merged into an aggregate error (domain "cstasks", code 80175001).
    static std::vector<fnd::Error> aggregatedErrors(const fnd::Error& aggregate);

private:
    friend class CsTaskCompletionSource;
    CsTask() = default;
    static CsTaskPtr make();

    enum class State { Pending, Succeeded, FailedWithError, FailedWithException, Cancelled };
    bool complete(State state, std::any result, std::optional<fnd::Error> error, std::optional<CsException> exception);

    mutable std::mutex m_mutex; // guards the fields below
    std::condition_variable m_condition;
    State m_state { State::Pending };
    std::any m_result;
    std::optional<fnd::Error> m_error;
    std::optional<CsException> m_exception;
    std::vector<std::function<void()>> m_callbacks; // continuations registered while pending
    // The queued work that will complete this task, which a waiter may run itself.
    CsExecutor::RunHere m_runHere;
};

// The producer's handle on a pending task.
class CsTaskCompletionSource {
public:
    static std::shared_ptr<CsTaskCompletionSource> taskCompletionSource();
    CsTaskCompletionSource();

    const CsTaskPtr& task() const { return m_task; }
    void setTask(CsTaskPtr task) { m_task = std::move(task); }

    // Each returns true when it completed the pending task, false when it was completed.
    bool trySetResult(std::any result);
    bool trySetError(fnd::Error error);
    bool trySetException(CsException exception);
    bool trySetCancelled();
    // As the try-forms; completing a completed task throws kCsInternalInconsistencyException.
    void setResult(std::any result);
    void setError(fnd::Error error);
    void setException(CsException exception);
    void cancel();

    // The queued work that will complete the task (what executeOrOfferToRunHere answered),
    // for a thread that waits for the task to run itself if no worker has begun it.
    void setWorkToRunWhileWaiting(CsExecutor::RunHere runHere);

private:
    CsTaskPtr m_task;
};

// Writes the warning about waiting on the main thread to the log, always.
void warnOSSBlockingOperationOnMainThread();
