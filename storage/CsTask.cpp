// Tasks, completion sources and executors of the storage client.
//
// Design notes:
//  1. A task moves once from pending to one of four final states (succeeded, failed with
//     an error, failed with an exception, cancelled); every later completion attempt is
//     refused (try-forms) or throws (raising forms).
//  2. Continuations registered while pending are kept in registration order and handed
//     to their executors by the completing thread, after the task's lock is released;
//     those registered later go to their executor at once, from the registering thread.
//  3. The default executor counts its inline nesting per thread and moves work to the
//     global queue past depth 20, so long chains of finished tasks cannot exhaust a
//     thread's stack.
#include "storage/CsTask.h"

#include <atomic>
#include <cstdio>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"

namespace {

// The depth is tested before it is raised, so depths 0 to 20 run inline: 21 nested units of work.
// The 22nd sees 21 > 20 and goes to the global queue.
constexpr int kMaxInlineDepth = 20;
// Thread-local, so nesting on one thread never pushes another thread's work to the queue, and the
// counter needs no lock.
thread_local int t_taskDepth = 0;

// std::any compares exact types, so just a CsTaskPtr counts as a returned task. An empty std::any
// has type void and is treated as a plain absent result.
bool holdsTask(const std::any& value) {
    return value.type() == typeid(CsTaskPtr);
}

} // namespace

CsException::CsException(std::string name, std::string reason, std::map<std::string, std::string> userInfo)
    : m_name(std::move(name)), m_reason(std::move(reason)), m_userInfo(std::move(userInfo)) {}

std::string CsException::description() const {
    return m_name + ": " + m_reason;
}

// ---- Executors

std::shared_ptr<CsExecutor> CsExecutor::defaultExecutor() {
    // One instance is shared by all callers, built on first use. It keeps no state itself; the
    // nesting count lives in t_taskDepth.
    static const auto executor = std::make_shared<CsExecutor>([](Work work) {
        int depth = t_taskDepth;
        if (depth > kMaxInlineDepth) {
            fnd::DispatchQueue::global()->async(std::move(work));
            return;
        }
        t_taskDepth = depth + 1;
        // A destructor puts the depth back, so the count stays right even when the work throws.
        // Without it, one escaping exception would leave the thread counted too deep from then on.
        struct Restore {
            int depth;
            ~Restore() { t_taskDepth = depth; }
        } restore { depth };
        work();
    });
    return executor;
}

std::shared_ptr<CsExecutor> CsExecutor::immediateExecutor() {
    static const auto executor = std::make_shared<CsExecutor>([](Work work) { work(); });
    return executor;
}

std::shared_ptr<CsExecutor> CsExecutor::mainThreadExecutor() {
    // Work submitted from the main thread runs before the call returns, while work from another
    // thread is still queued when it returns. Callers can't rely on either order alone.
    static const auto executor = std::make_shared<CsExecutor>([](Work work) {
        if (fnd::isMainThread()) {
            work();
        } else {
            fnd::DispatchQueue::main()->async(std::move(work));
        }
    });
    return executor;
}

std::shared_ptr<CsExecutor> CsExecutor::executorWithBlock(Block block) {
    return std::make_shared<CsExecutor>(std::move(block));
}

// Built through the plain Block constructor, so it offers nothing to a waiting thread: whoever
// waits for the derived task sleeps until the queue has run the work.
std::shared_ptr<CsExecutor> CsExecutor::executorWithDispatchQueue(std::shared_ptr<fnd::DispatchQueue> queue) {
    return std::make_shared<CsExecutor>([queue = std::move(queue)](Work work) { queue->async(std::move(work)); });
}

std::shared_ptr<CsExecutor> CsExecutor::executorWithOperationQueue(std::shared_ptr<fnd::OperationQueue> queue) {
    // A lambda that returns a value also fits a std::function returning void, so the explicit
    // OfferingBlock picks the right constructor. That constructor is private, which is why new is
    // used here instead of std::make_shared.
    return std::shared_ptr<CsExecutor>(new CsExecutor(OfferingBlock([queue = std::move(queue)](Work work) -> RunHere {
        auto operation = queue->addOperation(std::function<void()>(std::move(work)));
        // The operation is held weakly because this offer is stored in the derived task, while the
        // queued work holds that task through its completion source; a strong pointer could close
        // a cycle. Once the operation is gone the call answers false.
        return [queue, weak = std::weak_ptr(operation)] {
            auto pending = weak.lock();
            return pending && queue->runHereIfNotBegun(pending);
        };
    })));
}

// Adapts a plain block to the offering form. The empty RunHere it returns tells
// setWorkToRunWhileWaiting that there is nothing to store.
CsExecutor::CsExecutor(Block block)
    : m_block([block = std::move(block)](Work work) -> RunHere {
          block(std::move(work));
          return {};
      }) {}

CsExecutor::CsExecutor(OfferingBlock block) : m_block(std::move(block)) {}

CsExecutor::RunHere CsExecutor::executeOrOfferToRunHere(Work work) const {
    return m_block(std::move(work));
}

// ---- Making tasks

CsTaskPtr CsTask::make() {
    // The constructor is private, so std::make_shared cannot reach it. The task must still be
    // owned by a shared_ptr from the start, because continueWithExecutor calls shared_from_this.
    return CsTaskPtr(new CsTask());
}

CsTaskPtr CsTask::taskWithResult(std::any result) {
    // The source is local and its task new, so the raising form can't find it completed. The task
    // outlives the source because the caller receives its own shared pointer.
    CsTaskCompletionSource source;
    source.setResult(std::move(result));
    return source.task();
}

CsTaskPtr CsTask::taskWithError(fnd::Error error) {
    CsTaskCompletionSource source;
    source.setError(std::move(error));
    return source.task();
}

CsTaskPtr CsTask::taskWithException(CsException exception) {
    CsTaskCompletionSource source;
    source.setException(std::move(exception));
    return source.task();
}

CsTaskPtr CsTask::cancelledTask() {
    CsTaskCompletionSource source;
    source.cancel();
    return source.task();
}

CsTaskPtr CsTask::taskForCompletionOfAllTasks(const std::vector<CsTaskPtr>& tasks) {
    // With no tasks there would be no continuation to complete the source, and the returned task
    // would stay pending for ever.
    if (tasks.empty()) {
        return taskWithResult({});
    }
    // Shared by the continuations of all input tasks, which may finish on different threads. Each
    // continuation holds a reference, so it lives until the last one is done, even if the caller
    // drops the returned task.
    struct Aggregate {
        std::atomic<int32_t> remaining;
        std::atomic<int32_t> cancelled { 0 };
        std::mutex mutex; // guards the two lists
        std::vector<fnd::Error> errors;
        std::vector<CsException> exceptions;
        CsTaskCompletionSource source;
    };
    auto aggregate = std::make_shared<Aggregate>();
    // Must be set before the loop: a task that has already finished can run its continuation
    // inside continueWithBlock, and would otherwise count down from an unset total.
    aggregate->remaining = static_cast<int32_t>(tasks.size());
    for (const auto& task : tasks) {
        // Entries must not be null. A task listed twice is counted twice, so if it failed with an
        // error, that error appears twice in the merged list.
        task->continueWithBlock([aggregate](const CsTaskPtr& done) -> std::any {
            if (auto exception = done->exception()) {
                std::lock_guard lock(aggregate->mutex);
                aggregate->exceptions.push_back(*exception);
            } else if (auto error = done->error()) {
                std::lock_guard lock(aggregate->mutex);
                aggregate->errors.push_back(*error);
            } else if (done->isCancelled()) {
                aggregate->cancelled.fetch_add(1);
            }
            // fetch_sub returns the value before the subtraction, so only the last task to finish
            // sees 1 and goes on. Each outcome is recorded above before the count drops, so by
            // then the lists are complete.
            if (aggregate->remaining.fetch_sub(1) != 1) {
                return {};
            }
            std::lock_guard lock(aggregate->mutex);
            // Exceptions outrank errors, and errors outrank cancellation. For example, one error,
            // one cancelled task and one success give that single error unchanged; the
            // cancellation is not reported. A lone failure is never wrapped.
            if (aggregate->exceptions.size() == 1) {
                aggregate->source.setException(aggregate->exceptions.front());
            } else if (aggregate->exceptions.size() > 1) {
                CsException merged(kCsMultipleExceptionsException, "There were multiple exceptions.");
                merged.setExceptions(aggregate->exceptions);
                aggregate->source.setException(std::move(merged));
            } else if (aggregate->errors.size() == 1) {
                aggregate->source.setError(aggregate->errors.front());
            } else if (aggregate->errors.size() > 1) {
                // User info holds only strings, so the errors travel as JSON text under "errors".
                // The keys written here must match those that aggregatedErrors reads back.
                nlohmann::json list = nlohmann::json::array();
                for (const auto& error : aggregate->errors) {
                    nlohmann::json item { { "domain", error.domain }, { "code", error.code } };
                    item["userInfo"] = error.userInfo;
                    item["description"] = error.localizedDescription;
                    list.push_back(std::move(item));
                }
                fnd::Error merged =
                    fnd::Error::make(kCsTaskErrorDomain, kCsMultipleErrorsError, "There were multiple errors.");
                merged.userInfo["errors"] = list.dump();
                aggregate->source.setError(std::move(merged));
            } else if (aggregate->cancelled.load() > 0) {
                aggregate->source.cancel();
            } else {
                aggregate->source.setResult({});
            }
            return {};
        });
    }
    return aggregate->source.task();
}

std::vector<fnd::Error> CsTask::aggregatedErrors(const fnd::Error& aggregate) {
    std::vector<fnd::Error> errors;
    auto it = aggregate.userInfo.find("errors");
    // The domain and the "errors" entry are tested, not the code. Any other error, including a
    // lone failure passed on unwrapped, gives an empty list, so callers must then use the error
    // itself.
    if (aggregate.domain != kCsTaskErrorDomain || it == aggregate.userInfo.end()) {
        return errors;
    }
    // The last argument turns parse exceptions off: malformed text gives a discarded value, which
    // is not an array and so ends in an empty list.
    auto list = nlohmann::json::parse(it->second, nullptr, false);
    if (!list.is_array()) {
        return errors;
    }
    for (const auto& item : list) {
        fnd::Error error = fnd::Error::make(item.value("domain", ""), item.value("code", int64_t { 0 }),
                                            item.value("description", ""));
        if (item.contains("userInfo") && item["userInfo"].is_object()) {
            error.userInfo = item["userInfo"].get<std::map<std::string, std::string>>();
        }
        errors.push_back(std::move(error));
    }
    return errors;
}

CsTaskPtr CsTask::taskForCompletionOfAllTasksWithResults(const std::vector<CsTaskPtr>& tasks) {
    // The block keeps its own copy of the task list, so the results can still be read if the
    // caller's vector is gone. It runs only when every task has succeeded; one without a result
    // leaves an empty std::any at its index, keeping positions aligned with the input.
    return taskForCompletionOfAllTasks(tasks)->continueWithSuccessBlock([tasks](const CsTaskPtr&) -> std::any {
        std::vector<std::any> results;
        results.reserve(tasks.size());
        for (const auto& task : tasks) {
            results.push_back(task->result());
        }
        return results;
    });
}

CsTaskPtr CsTask::taskWithDelay(int32_t milliseconds) {
    return taskWithDelay(milliseconds, nullptr);
}

CsTaskPtr CsTask::taskWithDelay(int32_t milliseconds, CsCancellationTokenPtr token) {
    // The token is asked here and again when the timer fires, not in between. With a delay of 500
    // ms and a cancellation at 100 ms, the task still completes at 500 ms, as cancelled.
    if (token && token->isCancellationRequested()) {
        return cancelledTask();
    }
    auto source = CsTaskCompletionSource::taskCompletionSource();
    // Dividing by 1000.0 keeps the fraction: 250 becomes 0.25, where integer division would give
    // 0. The closure holds the source, so the task can complete even if the caller keeps only the
    // task.
    fnd::DispatchQueue::global()->after(milliseconds / 1000.0, [source, token] {
        if (token && token->isCancellationRequested()) {
            source->trySetCancelled();
        } else {
            source->trySetResult({});
        }
    });
    return source->task();
}

CsTaskPtr CsTask::taskFromExecutor(const std::shared_ptr<CsExecutor>& executor, CsContinuationBlock block) {
    // The antecedent is already complete, so the block goes to the executor at once. It receives a
    // succeeded task with no result.
    return taskWithResult({})->continueWithExecutor(executor, std::move(block));
}

// ---- Reading

std::any CsTask::result() const {
    // Returns a copy taken under the lock. An empty value can mean pending, failed, cancelled or
    // succeeded without a result, so the state has to be asked separately.
    std::lock_guard lock(m_mutex);
    return m_result;
}

std::optional<fnd::Error> CsTask::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

std::optional<CsException> CsTask::exception() const {
    std::lock_guard lock(m_mutex);
    return m_exception;
}

bool CsTask::isCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_state == State::Cancelled;
}

bool CsTask::isFaulted() const {
    std::lock_guard lock(m_mutex);
    return m_state == State::FailedWithError || m_state == State::FailedWithException;
}

bool CsTask::isCompleted() const {
    std::lock_guard lock(m_mutex);
    return m_state != State::Pending;
}

// ---- Completing

bool CsTask::complete(State state, std::any result, std::optional<fnd::Error> error,
                      std::optional<CsException> exception) {
    // Every completion passes through here, and the state test under the lock lets exactly one
    // caller win. A loser gets false and leaves the stored outcome untouched.
    std::vector<std::function<void()>> callbacks;
    CsExecutor::RunHere runHere;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Pending) {
            return false;
        }
        m_state = state;
        m_result = std::move(result);
        m_error = std::move(error);
        m_exception = std::move(exception);
        // Taking the list makes each continuation run once; one registered later sees the final
        // state and submits itself. The callbacks hold this task strongly, so emptying the list
        // also ends that reference cycle.
        callbacks.swap(m_callbacks);
        runHere.swap(m_runHere); // released outside the lock
    }
    // Outside the lock, so a waiter that wakes does not block again on it at once.
    m_condition.notify_all();
    for (auto& callback : callbacks) {
        callback();
    }
    return true;
}

void CsTask::setCompleted() {
    // Completed and neither faulted nor cancelled is success; setting the flag alone would
    // leave the waiters and the continuations already registered waiting for ever.
    complete(State::Succeeded, {}, std::nullopt, std::nullopt);
}

// ---- Continuations

CsTaskPtr CsTask::continueWithExecutor(const std::shared_ptr<CsExecutor>& executor, CsContinuationBlock block,
                                       CsCancellationTokenPtr token) {
    // The derived task belongs to a new source. The step below holds both that source and the
    // antecedent, so both stay alive until the executor has run it.
    auto source = CsTaskCompletionSource::taskCompletionSource();
    auto self = shared_from_this();
    auto step = [self, source, block = std::move(block), token]() {
        // The token is asked when the step runs, not at registration. A cancellation made while
        // the antecedent was pending therefore still stops the block, whatever the antecedent's
        // outcome.
        if (token && token->isCancellationRequested()) {
            source->trySetCancelled();
            return;
        }
        std::any returned;
        try {
            returned = block(self);
        } catch (const CsException& exception) {
            source->trySetException(exception);
            return;
        }
        // A plain value or nothing becomes the result directly. Only a CsTaskPtr is unwrapped, so
        // the derived task never has a task as its result when a block returns one.
        if (!holdsTask(returned)) {
            source->trySetResult(std::move(returned));
            return;
        }
        auto inner = std::any_cast<CsTaskPtr>(returned);
        // A null CsTaskPtr still has the task type, so it passes the test above. It counts as
        // success without a result, since there is no outcome to take over.
        if (!inner) {
            source->trySetResult({});
            return;
        }
        // Called only once the inner task has completed, so its last branch can treat anything not
        // cancelled or failed as success. The token comes first: a cancellation requested while
        // the inner task ran overrides even its successful result.
        auto mirror = [source, token](const CsTaskPtr& done) -> std::any {
            if ((token && token->isCancellationRequested()) || done->isCancelled()) {
                source->trySetCancelled();
            } else if (auto exception = done->exception()) {
                source->trySetException(*exception);
            } else if (auto error = done->error()) {
                source->trySetError(*error);
            } else {
                source->trySetResult(done->result());
            }
            return {};
        };
        // A finished inner task is copied at once, without another trip through an executor. A
        // pending one is followed on the default executor, not the one given for the block,
        // because only the outcome is being copied.
        if (inner->isCompleted()) {
            mirror(inner);
        } else {
            inner->continueWithBlock(mirror);
        }
    };
    // The executor may have run the step before it returns, completing the derived task. The
    // source then drops the offer, so the order of these two calls does no harm.
    auto submit = [executor, step = std::move(step), source]() mutable {
        source->setWorkToRunWhileWaiting(executor->executeOrOfferToRunHere(step));
    };
    bool completed;
    {
        // The state test and the push share one critical section with complete(). If they were
        // split, the task could complete between them and the callback would sit in a list nobody
        // reads again.
        std::lock_guard lock(m_mutex);
        completed = m_state != State::Pending;
        if (!completed) {
            m_callbacks.push_back(submit);
        }
    }
    // Submitted after the lock is released, since an inline block will usually read this task's
    // result or error, and those getters take the same non-recursive mutex.
    if (completed) {
        submit();
    }
    return source->task();
}

CsTaskPtr CsTask::continueWithExecutor(const std::shared_ptr<CsExecutor>& executor, CsContinuationBlock block) {
    return continueWithExecutor(executor, std::move(block), nullptr);
}

CsTaskPtr CsTask::continueWithBlock(CsContinuationBlock block) {
    return continueWithExecutor(CsExecutor::defaultExecutor(), std::move(block), nullptr);
}

CsTaskPtr CsTask::continueWithBlock(CsContinuationBlock block, CsCancellationTokenPtr token) {
    return continueWithExecutor(CsExecutor::defaultExecutor(), std::move(block), std::move(token));
}

CsTaskPtr CsTask::continueWithExecutor_successBlock(const std::shared_ptr<CsExecutor>& executor,
                                                    CsContinuationBlock block, CsCancellationTokenPtr token) {
    // Unlike continueWithExecutor, this also asks the token at registration: if it is already
    // cancelled, a cancelled task comes back at once, even while the antecedent is pending. The
    // token is passed on and asked again when the step runs.
    if (token && token->isCancellationRequested()) {
        return cancelledTask();
    }
    return continueWithExecutor(
        executor,
        [block = std::move(block)](const CsTaskPtr& task) -> std::any {
            // Returning the antecedent itself makes the step copy its outcome, so the original
            // error, exception or cancellation travels down a chain of success blocks. It is
            // already complete here, so nothing has to wait.
            if (task->isFaulted() || task->isCancelled()) {
                return task;
            }
            return block(task);
        },
        std::move(token));
}

CsTaskPtr CsTask::continueWithExecutor_withSuccessBlock(const std::shared_ptr<CsExecutor>& executor,
                                                        CsContinuationBlock block) {
    return continueWithExecutor_successBlock(executor, std::move(block), nullptr);
}

CsTaskPtr CsTask::continueWithSuccessBlock(CsContinuationBlock block) {
    return continueWithExecutor_successBlock(CsExecutor::defaultExecutor(), std::move(block), nullptr);
}

CsTaskPtr CsTask::continueWithSuccessBlock(CsContinuationBlock block, CsCancellationTokenPtr token) {
    return continueWithExecutor_successBlock(CsExecutor::defaultExecutor(), std::move(block), std::move(token));
}

// ---- Waiting and text

void warnOSSBlockingOperationOnMainThread() {
    fnd::log("Warning: A long-running operation is being executed on the main thread. \n Break on "
             "warnOSSBlockingOperationOnMainThread() to debug.");
}

void CsTask::warnOperationOnMainThread() const {
    warnOSSBlockingOperationOnMainThread();
}

void CsTask::waitUntilFinished() {
    if (fnd::isMainThread()) {
        warnOperationOnMainThread();
    }
    std::unique_lock lock(m_mutex);
    if (m_runHere && !fnd::isMainThread()) {
        // The work that completes this task still waits for a worker: do it here rather
        // than wake one and wait to be woken. (Not on the main thread, whose own loop
        // the work may need.)
        auto runHere = std::move(m_runHere);
        m_runHere = nullptr;
        // The lock must be dropped first: the work ends in complete(), which takes this same
        // mutex, and would otherwise deadlock on its own thread.
        lock.unlock();
        runHere();
        lock.lock();
    }
    // Needed even after runHere: it may have answered false because a worker had begun, or the
    // block may have returned a task that is still pending. The predicate also covers spurious
    // wakeups and a task that was complete beforehand.
    m_condition.wait(lock, [this] { return m_state != State::Pending; });
}

std::string CsTask::description() const {
    // The state is read directly because isCompleted() and the other getters would lock the same
    // mutex again.
    std::lock_guard lock(m_mutex);
    auto yesNo = [](bool flag) { return flag ? "YES" : "NO"; };
    bool completed = m_state != State::Pending;
    bool cancelled = m_state == State::Cancelled;
    bool faulted = m_state == State::FailedWithError || m_state == State::FailedWithException;
    // A pending task prints no result part. A finished one prints its string, the type name of
    // another value in angle brackets, or "(null)". Success without a result thus ends in "faulted
    // = NO; result:(null)>".
    std::string resultText;
    if (completed) {
        std::string value = "(null)";
        if (m_result.has_value()) {
            if (m_result.type() == typeid(std::string)) {
                value = std::any_cast<std::string>(m_result);
            } else {
                value = std::string("<") + m_result.type().name() + ">";
            }
        }
        resultText = " result:" + value;
    }
    return fnd::stringFormat("<CsTask: %p; completed = %s; cancelled = %s; faulted = %s;%s>",
                             static_cast<const void*>(this), yesNo(completed), yesNo(cancelled), yesNo(faulted),
                             resultText.c_str());
}

// ---- Completion source

std::shared_ptr<CsTaskCompletionSource> CsTaskCompletionSource::taskCompletionSource() {
    return std::make_shared<CsTaskCompletionSource>();
}

CsTaskCompletionSource::CsTaskCompletionSource() : m_task(CsTask::make()) {}

void CsTaskCompletionSource::setWorkToRunWhileWaiting(CsExecutor::RunHere runHere) {
    if (!runHere || !m_task) {
        return;
    }
    std::lock_guard lock(m_task->m_mutex);
    // complete() clears the stored offer, so one set after completion would never be released.
    // Testing the state under the task's lock keeps a fast worker from causing that.
    if (m_task->m_state == CsTask::State::Pending) {
        m_task->m_runHere = std::move(runHere);
    }
}

bool CsTaskCompletionSource::trySetResult(std::any result) {
    // Each try-form fills only the value that belongs to its state, so a task never carries both a
    // result and a failure, or an error and an exception.
    return m_task->complete(CsTask::State::Succeeded, std::move(result), std::nullopt, std::nullopt);
}

bool CsTaskCompletionSource::trySetError(fnd::Error error) {
    return m_task->complete(CsTask::State::FailedWithError, {}, std::move(error), std::nullopt);
}

bool CsTaskCompletionSource::trySetException(CsException exception) {
    return m_task->complete(CsTask::State::FailedWithException, {}, std::nullopt, std::move(exception));
}

bool CsTaskCompletionSource::trySetCancelled() {
    return m_task->complete(CsTask::State::Cancelled, {}, std::nullopt, std::nullopt);
}

void CsTaskCompletionSource::setResult(std::any result) {
    // The try-form itself decides, with no separate test beforehand. If two threads race to
    // complete the task, exactly one succeeds and the other gets the exception.
    if (!trySetResult(std::move(result))) {
        throw CsException(kCsInternalInconsistencyException, "Cannot set the result on a completed task.");
    }
}

void CsTaskCompletionSource::setError(fnd::Error error) {
    if (!trySetError(std::move(error))) {
        throw CsException(kCsInternalInconsistencyException, "Cannot set the error on a completed task.");
    }
}

void CsTaskCompletionSource::setException(CsException exception) {
    if (!trySetException(std::move(exception))) {
        throw CsException(kCsInternalInconsistencyException, "Cannot set the exception on a completed task.");
    }
}

void CsTaskCompletionSource::cancel() {
    if (!trySetCancelled()) {
        throw CsException(kCsInternalInconsistencyException, "Cannot cancel a completed task.");
    }
}
