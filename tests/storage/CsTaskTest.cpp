/*
 * Checks the task type that storage operations return: how a task completes, how continuations
 * derive further tasks from it, and on which thread their blocks run. A completion source
 * completes its task from outside, while the factory functions give tasks that are already
 * complete or that run work on an executor. Continuations, aggregates and delays are then checked
 * for how they pass on results, errors, exceptions and cancellation. The threading tests use
 * gates, joins and watchdog times, so that an order of events is forced, not hoped for, where the
 * outcome depends on it.
 */
#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/OperationQueue.h"
#include "storage/CsTask.h"
#include "tests/support/TestSupport.h"

namespace {

// Waits (with a watchdog) until the task has completed.
bool finishes(const CsTaskPtr& task) {
    auto done = std::async(std::launch::async, [task] { task->waitUntilFinished(); });
    return done.wait_for(std::chrono::duration<double>(fwtest::kWatchdogSeconds)) == std::future_status::ready;
}

enum class Outcome { Result, Error, Exception, Cancelled };

// Gives a task that is already complete. The tag comes back as the result, the error code or part
// of the exception's reason, so a test can tell which input it sees again; a cancelled task
// carries no tag.
CsTaskPtr finished(Outcome outcome, int tag = 0) {
    switch (outcome) {
    case Outcome::Result:
        return CsTask::taskWithResult(tag);
    case Outcome::Error:
        return CsTask::taskWithError(fnd::Error::make("test", tag, "failed"));
    case Outcome::Exception:
        return CsTask::taskWithException(CsException("TestException", "thrown " + std::to_string(tag)));
    case Outcome::Cancelled:
        return CsTask::cancelledTask();
    }
    return nullptr;
}

TEST(CsTaskTest, SetCompletedSucceedsAPendingTaskAndWakesWhatWaits) {
    CsTaskCompletionSource source;
    auto task = source.task();
    std::atomic<bool> continued { false };
    task->continueWithBlock([&](const CsTaskPtr& antecedent) -> std::any {
        // Records what the continuation sees, not merely that it ran: the task must already count
        // as completed when its continuations start.
        continued = antecedent->isCompleted();
        return {};
    });
    auto waiter = std::async(std::launch::async, [task] { task->waitUntilFinished(); });
    task->setCompleted();
    if (waiter.wait_for(std::chrono::duration<double>(fwtest::kWatchdogSeconds)) != std::future_status::ready) {
        ADD_FAILURE() << "the waiter does not wake";
        // A future from std::async joins its thread on destruction, so a waiter left asleep would
        // hang the test at the end of the scope instead of failing it.
        source.trySetCancelled(); // lets it go
    }
    EXPECT_TRUE(continued) << "the continuation registered before runs";
    EXPECT_TRUE(task->isCompleted());
    EXPECT_FALSE(task->isFaulted());
    EXPECT_FALSE(task->isCancelled());
    EXPECT_FALSE(task->result().has_value());
    EXPECT_FALSE(source.trySetResult(1)) << "completed once";

    // On a task that has already failed, setCompleted neither throws nor clears the error, whose
    // code stays 7.
    auto failed = finished(Outcome::Error, 7);
    failed->setCompleted();
    EXPECT_TRUE(failed->isFaulted()) << "a completed task stays as it is";
    EXPECT_EQ(failed->error()->code, 7);
}

TEST(CsTaskTest, CompletesOnceAndRefusesSecondCompletion) {
    CsTaskCompletionSource source;
    EXPECT_FALSE(source.task()->isCompleted());
    // The try forms report a refused completion by returning false; the plain forms in the table
    // below throw for the same condition.
    EXPECT_TRUE(source.trySetResult(std::string("first")));
    EXPECT_FALSE(source.trySetResult(std::string("second")));
    EXPECT_FALSE(source.trySetError(fnd::Error::make("d", 1, "x")));
    EXPECT_FALSE(source.trySetCancelled());
    EXPECT_EQ(std::any_cast<std::string>(source.task()->result()), "first");
    EXPECT_FALSE(source.task()->isFaulted());

    struct Case {
        std::function<void()> raise;
        const char* reason;
    } cases[] = {
        { [&] { source.setResult(1); }, "Cannot set the result on a completed task." },
        { [&] { source.setError(fnd::Error::make("d", 1, "x")); }, "Cannot set the error on a completed task." },
        { [&] { source.setException(CsException("n", "r")); }, "Cannot set the exception on a completed task." },
        { [&] { source.cancel(); }, "Cannot cancel a completed task." },
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << "no exception for " << c.reason;
        } catch (const CsException& e) {
            EXPECT_EQ(e.name(), kCsInternalInconsistencyException);
            EXPECT_EQ(e.reason(), c.reason);
        }
    }
}

// The strongest outcome among the inputs wins: exception over error, error over cancellation,
// cancellation over success. An empty list has nothing to wait for and completes at once as a
// success.
TEST(CsTaskTest, AggregateMergesFailuresByPrecedence) {
    struct Case {
        std::vector<Outcome> inputs;
        Outcome expected;
    } cases[] = {
        { {}, Outcome::Result },
        { { Outcome::Result, Outcome::Result }, Outcome::Result },
        { { Outcome::Cancelled, Outcome::Result }, Outcome::Cancelled },
        { { Outcome::Cancelled, Outcome::Error }, Outcome::Error },
        { { Outcome::Error, Outcome::Exception }, Outcome::Exception },
    };
    for (const auto& c : cases) {
        std::vector<CsTaskPtr> tasks;
        for (auto input : c.inputs) {
            tasks.push_back(finished(input));
        }
        // The inputs are all complete beforehand, so the aggregate must be complete on return and
        // can be read without waiting.
        auto all = CsTask::taskForCompletionOfAllTasks(tasks);
        ASSERT_TRUE(all->isCompleted());
        EXPECT_FALSE(all->result().has_value()) << "an aggregate never carries the results";
        EXPECT_EQ(all->isCancelled(), c.expected == Outcome::Cancelled);
        EXPECT_EQ(all->error().has_value(), c.expected == Outcome::Error);
        EXPECT_EQ(all->exception().has_value(), c.expected == Outcome::Exception);
    }
}

TEST(CsTaskTest, SeveralErrorsBecomeOneErrorListingThemInCompletionOrder) {
    CsTaskCompletionSource first;
    CsTaskCompletionSource second;
    auto all = CsTask::taskForCompletionOfAllTasks({ first.task(), second.task() });
    // The second task fails first, so the merged list starts with code 2 although that task comes
    // second in the input.
    second.setError(fnd::Error::make("test", 2, "second"));
    first.setError(fnd::Error::make("test", 1, "first"));
    auto error = all->error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "cstasks");
    EXPECT_EQ(error->code, 80175001);
    auto merged = CsTask::aggregatedErrors(*error);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].code, 2);
    EXPECT_EQ(merged[1].code, 1);

    // Several exceptions are wrapped in one as well, which keeps the originals in exceptions().
    auto exceptions =
        CsTask::taskForCompletionOfAllTasks({ finished(Outcome::Exception, 1), finished(Outcome::Exception, 2) });
    ASSERT_TRUE(exceptions->exception());
    EXPECT_EQ(exceptions->exception()->name(), "CsMultipleExceptionsException");
    EXPECT_EQ(exceptions->exception()->exceptions().size(), 2u);
}

TEST(CsTaskTest, ResultsComeInInputOrderWithAbsentOnesKept) {
    // The first input completes last, so results stored in completion order would put 1 at the end
    // and fail the checks below.
    CsTaskCompletionSource late;
    auto all = CsTask::taskForCompletionOfAllTasksWithResults(
        { late.task(), CsTask::taskWithResult({}), CsTask::taskWithResult(3) });
    EXPECT_FALSE(all->isCompleted());
    late.setResult(1);
    auto results = std::any_cast<std::vector<std::any>>(all->result());
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(std::any_cast<int>(results[0]), 1);
    // The task without a result keeps its slot as an empty std::any, so positions still match the
    // inputs.
    EXPECT_FALSE(results[1].has_value());
    EXPECT_EQ(std::any_cast<int>(results[2]), 3);

    // A lone error is passed on as it is, with its own code 7, and is not wrapped in an aggregate
    // error.
    auto failed = CsTask::taskForCompletionOfAllTasksWithResults({ finished(Outcome::Error, 7) });
    EXPECT_EQ(failed->error()->code, 7);
}

TEST(CsTaskTest, ContinuationRunsOnTheCompletingThreadOrAtOnce) {
    CsTaskCompletionSource source;
    std::thread::id ranOn;
    auto derived = source.task()->continueWithBlock([&](const CsTaskPtr&) -> std::any {
        ranOn = std::this_thread::get_id();
        return std::string("mapped");
    });
    EXPECT_FALSE(derived->isCompleted());
    std::thread completer([&] { source.setResult(1); });
    // The id has to be taken before the join, since a joined std::thread no longer has one. The
    // join also makes it correct to read ranOn afterwards without a lock.
    auto completerId = completer.get_id();
    completer.join();
    EXPECT_EQ(ranOn, completerId);
    EXPECT_EQ(std::any_cast<std::string>(derived->result()), "mapped");

    bool ran = false;
    source.task()->continueWithBlock([&](const CsTaskPtr&) -> std::any {
        ran = true;
        return {};
    });
    EXPECT_TRUE(ran) << "registered on a completed task, it runs at once";
}

// A success block is for results only. For the other three outcomes the derived task takes over
// the antecedent's state without calling the block.
TEST(CsTaskTest, SuccessBlockIsSkippedAndFailuresPassThrough) {
    for (auto outcome : { Outcome::Error, Outcome::Exception, Outcome::Cancelled }) {
        bool called = false;
        auto derived = finished(outcome, 9)->continueWithSuccessBlock([&](const CsTaskPtr&) -> std::any {
            called = true;
            return {};
        });
        EXPECT_FALSE(called);
        EXPECT_EQ(derived->isCancelled(), outcome == Outcome::Cancelled);
        EXPECT_EQ(derived->error().has_value(), outcome == Outcome::Error);
        EXPECT_EQ(derived->exception().has_value(), outcome == Outcome::Exception);
    }
}

TEST(CsTaskTest, BlockReturningAPendingTaskMakesTheDerivedTaskWait) {
    CsTaskCompletionSource inner;
    // A task returned from a block is not stored as a result. The derived task follows it instead:
    // it stays pending until the inner one completes, then takes its error with code 4.
    auto derived =
        CsTask::taskWithResult({})->continueWithBlock([&](const CsTaskPtr&) -> std::any { return inner.task(); });
    EXPECT_FALSE(derived->isCompleted());
    inner.setError(fnd::Error::make("inner", 4, "late"));
    ASSERT_TRUE(derived->error());
    EXPECT_EQ(derived->error()->code, 4);
}

// An exception that leaves the block is caught and stored in the derived task, so it does not
// reach the code that registered the continuation.
TEST(CsTaskTest, ThrownExceptionFailsTheDerivedTask) {
    auto derived = CsTask::taskWithResult({})->continueWithSuccessBlock(
        [](const CsTaskPtr&) -> std::any { throw CsException("Boom", "block failed"); });
    ASSERT_TRUE(derived->exception());
    EXPECT_EQ(derived->exception()->reason(), "block failed");
    EXPECT_TRUE(derived->isFaulted());
}

TEST(CsTaskTest, CancellationTokenCancelsTheDerivedTask) {
    // Cancellation is requested from the start, so the block must not run even though the
    // antecedent has a result.
    struct Token : CsCancellationToken {
        bool isCancellationRequested() const override { return true; }
    };
    auto token = std::make_shared<Token>();
    bool called = false;
    auto derived = CsTask::taskWithResult(1)->continueWithBlock(
        [&](const CsTaskPtr&) -> std::any {
            called = true;
            return {};
        },
        token);
    EXPECT_FALSE(called);
    EXPECT_TRUE(derived->isCancelled());
    // Read without waiting: a delay whose token is already cancelled gives a task that is
    // cancelled on return.
    EXPECT_TRUE(CsTask::taskWithDelay(10, token)->isCancelled());
}

TEST(CsTaskTest, DefaultExecutorRunsTwentyOneNestedLevelsInlineThenMovesToTheGlobalQueue) {
    auto caller = std::this_thread::get_id();
    // Levels count from 1 to 22, so 23 slots let the level serve as the index; slot 0 stays
    // unused.
    std::vector<std::thread::id> threads(23);
    std::atomic<bool> deepest { false }; // set after the last level's thread is written
    std::function<void(int)> nest = [&](int level) {
        // The level is captured by value because the last block runs on another thread, when the
        // call to nest that queued it may have returned. The rest is captured by reference and
        // lives on because the test waits for deepest.
        CsExecutor::defaultExecutor()->execute([&, level] {
            threads[static_cast<size_t>(level)] = std::this_thread::get_id();
            if (level < 22) {
                nest(level + 1);
            } else {
                deepest = true;
            }
        });
    };
    nest(1);
    ASSERT_TRUE(fwtest::runMainUntil([&] { return deepest.load(); }));
    // Levels 1 to 21 run on the caller's stack. Level 22 goes to the queue, which limits how deep
    // a chain of inline continuations can grow.
    for (int level = 1; level <= 21; ++level) {
        EXPECT_EQ(threads[static_cast<size_t>(level)], caller) << "level " << level;
    }
    EXPECT_NE(threads[22], caller);
}

TEST(CsTaskTest, ContinuationRunsWithoutTheTaskLockHeld) {
    // A continuation that waits for another thread reading the same task must not
    // deadlock: the completing thread holds no task lock while continuations run.
    CsTaskCompletionSource source;
    auto derived = source.task()->continueWithBlock([](const CsTaskPtr& antecedent) -> std::any {
        auto reader = std::async(std::launch::async, [antecedent] { return antecedent->isCompleted(); });
        if (reader.wait_for(std::chrono::duration<double>(fwtest::kWatchdogSeconds)) != std::future_status::ready) {
            return std::string("deadlocked");
        }
        // The text travels as the derived task's result, so a deadlock and a wrong answer can be
        // told apart at the end.
        return std::string(reader.get() ? "read" : "unread");
    });
    std::thread completer([&] { source.setResult(1); });
    completer.join();
    ASSERT_TRUE(finishes(derived));
    EXPECT_EQ(std::any_cast<std::string>(derived->result()), "read");
}

TEST(CsTaskTest, WaitingReturnsAfterCompletionAndWarnsOnTheMainThread) {
    CsTaskCompletionSource source;
    std::thread completer([&] { source.setResult(1); });
    fnd::LogCapture capture;
    source.task()->waitUntilFinished();
    completer.join();
    EXPECT_TRUE(capture.contains("Warning: A long-running operation is being executed on the main thread."));
    EXPECT_NE(source.task()->description().find("completed = YES; cancelled = NO; faulted = NO;"), std::string::npos);
}

TEST(CsTaskTest, DelayAndExecutorTasksComplete) {
    auto delayed = CsTask::taskWithDelay(1);
    EXPECT_TRUE(finishes(delayed));
    EXPECT_FALSE(delayed->isFaulted());
    auto queued = CsTask::taskFromExecutor(CsExecutor::executorWithDispatchQueue(fnd::DispatchQueue::global()),
                                           [](const CsTaskPtr&) -> std::any { return 5; });
    ASSERT_TRUE(finishes(queued));
    EXPECT_EQ(std::any_cast<int>(queued->result()), 5);
}

// A thread that waits for a task whose work is still queued on an operation queue does
// the work itself rather than wake a worker and wait to be woken; the work runs once and
// the waiter gets its result either way.
TEST(CsTaskTest, AWaiterRunsTheQueuedWorkItselfWhenNoWorkerHasBegunIt) {
    auto queue = fnd::OperationQueue::make("cs-waiter-test");
    auto executor = CsExecutor::executorWithOperationQueue(queue);
    // The work writes to runs and ranOn in the caller's scope, so the caller must not leave that
    // scope before the operation has ended. The number is copied, as the parameter is gone by
    // then.
    auto taskCounting = [&](int i, std::atomic<int>& runs, std::thread::id& ranOn) {
        return CsTask::taskFromExecutor(executor, [&, i](const CsTaskPtr&) -> std::any {
            ranOn = std::this_thread::get_id();
            runs++;
            return i;
        });
    };

    std::thread waiter([&] {
        // No worker can begin it (until the watchdog's time): the waiter does the work.
        auto starts = fnd::DispatchQueue::makeSerial("held-starts");
        std::promise<void> letStart;
        // The gate is the first block on a serial queue, so whatever is queued there later stays
        // put until letStart is set or the time runs out. It has to be in place before the
        // operation queue is pointed at this queue, or a worker could begin the work first.
        starts->async([gate = letStart.get_future().share()] {
            gate.wait_for(std::chrono::duration<double>(fwtest::kWatchdogSeconds));
        });
        queue->setUnderlyingQueue(starts);
        std::atomic<int> heldRuns { 0 };
        std::thread::id heldRanOn;
        auto held = taskCounting(-1, heldRuns, heldRanOn);
        // Work nobody waits for starts on the held queue once it is let go: started anywhere
        // else, the waiter would have come first only by chance.
        std::string leftStartedOn;
        auto left = CsTask::taskFromExecutor(executor, [&](const CsTaskPtr&) -> std::any {
            leftStartedOn = fnd::DispatchQueue::current()->label();
            return {};
        });
        held->waitUntilFinished();
        EXPECT_EQ(std::any_cast<int>(held->result()), -1);
        EXPECT_EQ(heldRanOn, std::this_thread::get_id());
        // The waiter does only the work it waits for: the other task still sits behind the gate.
        EXPECT_FALSE(left->isCompleted());
        letStart.set_value();
        // On a serial queue an empty sync returns once everything queued earlier has run. With the
        // wait on the next line, no operation is left that could still run the held work a second
        // time or write leftStartedOn while it is read.
        starts->sync([] {});
        queue->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(heldRuns, 1);
        EXPECT_EQ(leftStartedOn, "held-starts");
        // Undoes the redirection, so that the rounds below no longer depend on the held queue and
        // a worker can compete with the waiter.
        queue->setUnderlyingQueue(nullptr);

        // Whichever of the waiter and the worker comes first, once each and the right result.
        for (int i = 0; i < 200; ++i) {
            std::atomic<int> runs { 0 };
            std::thread::id ranOn;
            auto task = taskCounting(i, runs, ranOn);
            task->waitUntilFinished();
            ASSERT_EQ(std::any_cast<int>(task->result()), i);
            // The task can complete while its operation is still winding up. Waiting here lets a
            // second run show in the count and keeps runs and ranOn alive until the operation is
            // done with them.
            queue->waitUntilAllOperationsAreFinished();
            ASSERT_EQ(runs, 1);
        }
    });
    waiter.join();
}

} // namespace
