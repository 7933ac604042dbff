/*
 * Runs sessions, and the tasks they make, against small scripted servers in the same process, and
 * checks what the caller hears and how many connections it took. A test makes a session, resumes
 * its tasks and waits in waitFor() until a recorder's counter or an Answer's flag shows the end;
 * only then does it read what was collected. Callbacks may come on other threads, so the
 * collectors lock what they store and raise their flag or counter last. Most servers run the
 * echo() script, whose answer repeats the request, so a response body also proves what was sent.
 */
#include "platform/network/UrlSession.h"

#include "platform/network/UrlError.h"

#include "tests/support/AtTheVeryEnd.h"
#include "tests/support/RawServer.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using pnet::UrlRequest;
using pnet::UrlSession;
using pnet::UrlSessionTask;

namespace {

// Writes down the delegate calls of every task, from the delegate queue.
struct SessionRecorder : pnet::UrlSessionDelegate {
    // Guards events, body and error. It is not recursive, so a callback that holds it must let it
    // go before it calls add().
    std::mutex mutex;
    std::vector<std::string> events;
    std::string body;
    std::optional<fnd::Error> error;
    // Atomic, as is invalid, so that a test can poll it without the mutex.
    std::atomic<int> completed { 0 };
    std::atomic<bool> invalid { false };
    // Read without a lock as a response arrives, so a test sets it while no task of the session is
    // running.
    pnet::UrlSessionResponseDisposition disposition { pnet::UrlSessionResponseDisposition::Allow };

    void add(const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
    // Gives a copy, so the caller can compare it while later callbacks still append.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }

    void willPerformHttpRedirection(UrlSession&, UrlSessionTask&, const pnet::UrlResponse& response,
                                    const UrlRequest& next,
                                    std::function<void(std::optional<UrlRequest>)> proceed) override {
        add("redirect " + std::to_string(response.statusCode.value_or(0)));
        // Follows the redirect with the request the session proposes, unchanged.
        proceed(next);
    }
    void didReceiveResponse(UrlSession&, UrlSessionTask&, const pnet::UrlResponse& response,
                            std::function<void(pnet::UrlSessionResponseDisposition)> proceed) override {
        add("response " + std::to_string(response.statusCode.value_or(0)));
        proceed(disposition);
    }
    void didReceiveData(UrlSession&, UrlSessionTask&, const fnd::Data& data) override {
        std::lock_guard lock(mutex);
        body.append(data.begin(), data.end());
    }
    // Notes only the report that reaches the expected total. How many partial reports come before
    // it depends on how the body is split, which would make the event list vary from run to run.
    void didSendBodyData(UrlSession&, UrlSessionTask&, int64_t, int64_t total, int64_t expected) override {
        if (total == expected) {
            add("sent " + std::to_string(total));
        }
    }
    void didCompleteWithError(UrlSession&, UrlSessionTask&, const std::optional<fnd::Error>& failure) override {
        add(failure ? "complete " + std::to_string(failure->code) : "complete");
        {
            // The lock is taken only after add() has returned, since add() locks the same mutex.
            std::lock_guard lock(mutex);
            error = failure;
        }
        // Raised last: a test that sees the new count finds the event and the error already
        // stored.
        ++completed;
    }
    void didBecomeInvalid(UrlSession&, const std::optional<fnd::Error>&) override {
        add("invalid");
        // Set after the event is added, so whoever sees it true also finds "invalid" in the list.
        invalid = true;
    }
};

bool waitFor(const std::function<bool()>& condition) {
    return fwtest::runMainUntil(condition);
}

// The answer a completion handler got.
struct Answer {
    std::mutex mutex;
    // Tells an answer that has come from one still awaited; the other fields are empty before the
    // answer and some of them stay empty after it.
    bool done = false;
    std::optional<fnd::Data> body;
    std::optional<pnet::UrlResponse> response;
    std::optional<fnd::Error> error;

    // The handler keeps a plain pointer to this Answer, which therefore has to stay in place until
    // the task has called it.
    pnet::DataTaskCompletion handler() {
        return [this](std::optional<fnd::Data> data, std::optional<pnet::UrlResponse> received,
                      std::optional<fnd::Error> failure) {
            std::lock_guard lock(mutex);
            body = std::move(data);
            response = std::move(received);
            error = std::move(failure);
            done = true;
        };
    }
    // Takes the mutex the handler stores under, so once this returns true the caller can read the
    // other fields without locking.
    bool finished() {
        std::lock_guard lock(mutex);
        return done;
    }
};

// Serves one connection until it brings no further request, and then returns. Code placed after a
// call of this script therefore runs when the client has closed the connection, which two tests
// use to see that close.
fwtest::RawServer::Script echo() {
    return [](fwtest::RawServer::Connection& c) {
        while (auto request = c.readRequest()) {
            // rfind with position 0 matches only at the start, so this is a test for a prefix and
            // not a search through the whole request.
            if (request->rfind("GET /moved", 0) == 0) {
                // The zero length tells the client that the response is over, so the same
                // connection can carry the request for /here.
                c.write("HTTP/1.1 301 Moved\r\nLocation: /here\r\nContent-Length: 0\r\n\r\n");
                continue;
            }
            // Skips the blank line that ends the headers; the 4 is the length of its two line
            // ends.
            std::string body = request->substr(request->find("\r\n\r\n") + 4);
            if (body.empty()) {
                // A request without a body is answered with its own request line: GET for /here
                // gives "GET /here HTTP/1.1", while a PUT of "bytes" gives "bytes".
                body = request->substr(0, request->find("\r\n"));
            }
            c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        }
    };
}

} // namespace

// The network thread closes a kept connection when its idle time runs out, whenever that
// is: also while the process ends, after its static objects are gone. The close must still
// find all it uses, and still close the connection. Here the session's release closes it,
// at that moment, every time.
TEST(UrlSessionDeathTest, AKeptConnectionReleasedAsTheProcessEndsIsClosedAndTheProcessEndsCleanly) {
    // In this style the child starts the test program afresh and runs only this test, rather than
    // going on from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<bool> closedByClient { false };
            fwtest::RawServer server([answer = echo()](fwtest::RawServer::Connection& c) {
                // Returns only when the connection has no more requests, so the flag below stands
                // for the close and not for the answer.
                answer(c);
                closedByClient = true;
            });
            auto session = UrlSession::make(pnet::UrlSessionConfiguration::ephemeralConfiguration());
            Answer answer;
            session->dataTask(UrlRequest::withUrlString(server.url("/")), answer.handler())->resume();
            if (!waitFor([&] { return answer.finished(); }) || server.connectionCount() != 1) {
                // Status 3 means that the setup failed: no answer came, or it did not take exactly
                // one connection. _Exit runs no exit handlers, so the check registered below plays
                // no part in it.
                std::_Exit(3);
            }
            // Nothing here is destroyed: exit() leaves the locals as they are.
            fwtest::atTheVeryEnd([session] {
                // The one task is already complete, so invalidating has nothing to wait for and
                // lets the idle connection go.
                session->finishTasksAndInvalidate();
                // No loop runs any more: the watchdog's time, in real time.
                const auto deadline =
                    std::chrono::steady_clock::now() + std::chrono::duration<double>(fwtest::kWatchdogSeconds);
                while (!closedByClient && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                // Looks at the flag again rather than at the clock, so a close seen just as the
                // time runs out still counts.
                if (!closedByClient) {
                    std::fputs("the kept connection was not closed\n", stderr);
                    // The process is already inside exit(), which must not be called a second
                    // time; _Exit ends it at once with a status of its own.
                    std::_Exit(4);
                }
            });
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(UrlSessionTest, DelegateHearsOneTaskInOrder) {
    fwtest::RawServer server(echo());
    auto recorder = std::make_shared<SessionRecorder>();
    auto session = UrlSession::make(pnet::UrlSessionConfiguration::ephemeralConfiguration(), recorder);
    auto task = session->dataTask(UrlRequest::withUrlString(server.url("/moved")));
    // A new task does nothing until it is resumed.
    EXPECT_EQ(task->state(), pnet::UrlSessionTaskState::Suspended);
    task->resume();
    ASSERT_TRUE(waitFor([&] { return recorder->completed == 1; }));
    // The 301 is heard only as a redirect; the response callback gets the final answer alone.
    EXPECT_EQ(recorder->snapshot(), (std::vector<std::string> { "redirect 301", "response 200", "complete" }));
    EXPECT_EQ(recorder->body, "GET /here HTTP/1.1");
    EXPECT_EQ(task->state(), pnet::UrlSessionTaskState::Completed);
    EXPECT_EQ(task->currentRequest().urlString(), server.url("/here"));
    // "GET /here HTTP/1.1" is 4 + 5 + 1 + 8 = 18 bytes, and the redirect before it had no body to
    // add.
    EXPECT_EQ(task->countOfBytesReceived(), 18);
}

TEST(UrlSessionTest, CompletionHandlersGetTheWholeAnswer) {
    fwtest::RawServer server(echo());
    fwtest::TempDir dir;
    fwtest::writeFile(dir.file("upload.bin"), std::string(70000, 'u'));
    auto recorder = std::make_shared<SessionRecorder>();
    auto session = UrlSession::make(pnet::UrlSessionConfiguration::ephemeralConfiguration(), recorder);
    UrlRequest put = UrlRequest::withUrlString(server.url("/file"));
    put.setHttpMethod("PUT");

    Answer fromFile, fromData, missing;
    session->uploadTask(put, dir.file("upload.bin"), fromFile.handler())->resume();
    session->uploadTask(put, fnd::dataFromString("bytes"), fromData.handler())->resume();
    // This file was not written, so the task has to fail through its handler.
    session->uploadTask(put, dir.file("absent.bin"), missing.handler())->resume();
    ASSERT_TRUE(waitFor([&] { return fromFile.finished() && fromData.finished() && missing.finished(); }));

    // Fatal, because the lines below dereference the body.
    ASSERT_TRUE(fromFile.body);
    // The server sends back what it received, so this size shows that the whole file went out.
    EXPECT_EQ(fromFile.body->size(), 70000u);
    EXPECT_EQ(fromFile.response->statusCode, 200);
    EXPECT_EQ(fnd::stringFromData(*fromData.body), "bytes");
    EXPECT_FALSE(missing.body);
    EXPECT_ERROR(missing.error, pnet::kUrlErrorDomain, static_cast<int>(pnet::UrlErrorCode::FileDoesNotExist));
    EXPECT_EQ(recorder->completed, 0) << "tasks with handlers do not report completion to the delegate";
    auto events = recorder->snapshot();
    // Searched for rather than compared in order, since three tasks report to one recorder and
    // their events can mix.
    EXPECT_NE(std::find(events.begin(), events.end(), "sent 70000"), events.end()) << "body progress still does";
}

TEST(UrlSessionTest, CancellingEndsTasksWithTheCancelledError) {
    fwtest::RawServer stalling([](fwtest::RawServer::Connection& c) {
        if (c.readRequest()) {
            // Far longer than the tests wait for anything, so the task can end only by being
            // cancelled.
            c.pause(10 * fwtest::kWatchdogSeconds);
        }
    });
    fwtest::RawServer server(echo());
    auto recorder = std::make_shared<SessionRecorder>();
    auto session = UrlSession::make(pnet::UrlSessionConfiguration::ephemeralConfiguration(), recorder);

    auto running = session->dataTask(UrlRequest::withUrlString(stalling.url("/")));
    running->resume();
    // Makes sure the cancel meets a task whose request has reached the server, not one that has
    // yet to connect.
    ASSERT_TRUE(waitFor([&] { return stalling.requestCount() == 1; }));
    running->cancel();
    ASSERT_TRUE(waitFor([&] { return recorder->completed == 1; }));
    EXPECT_ERROR(running->error(), pnet::kUrlErrorDomain, static_cast<int>(pnet::UrlErrorCode::Cancelled));

    // The first task is over and the next not yet resumed, so nothing reads the field during the
    // change.
    recorder->disposition = pnet::UrlSessionResponseDisposition::Cancel;
    session->dataTask(UrlRequest::withUrlString(server.url("/")))->resume();
    ASSERT_TRUE(waitFor([&] { return recorder->completed == 2; }));
    EXPECT_EQ(recorder->body, "") << "a refused response delivers no body";

    // Left suspended on purpose, to see what invalidating does with a task that has not started.
    auto never = session->dataTask(UrlRequest::withUrlString(server.url("/")));
    session->invalidateAndCancel();
    ASSERT_TRUE(waitFor([&] { return recorder->invalid.load(); }));
    // The three are the cancelled task, the one whose response was refused, and this suspended
    // one.
    EXPECT_EQ(recorder->completed, 3) << "the suspended task completes too";
    EXPECT_EQ(recorder->snapshot().back(), "invalid");
    EXPECT_FALSE(session->dataTask(UrlRequest::withUrlString(server.url("/")))) << "an invalid session makes no tasks";
    EXPECT_FALSE(session->delegate()) << "and lets its delegate go";
}

TEST(UrlSessionTest, ConfigurationTimeoutsHeadersAndProxy) {
    fwtest::RawServer stalling([](fwtest::RawServer::Connection& c) {
        if (c.readRequest()) {
            // Promises 100 bytes and sends 4, so the time-out has to fire in the middle of a body,
            // after the response has arrived.
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
            c.pause(10 * fwtest::kWatchdogSeconds);
        }
    });
    fwtest::RawServer proxy(echo());
    auto configuration = pnet::UrlSessionConfiguration::ephemeralConfiguration();
    configuration.httpAdditionalHeaders = { { "X-Client", "wallet" } };
    configuration.httpProxy = pnet::ProxySettings { pnet::ProxyType::Http, "127.0.0.1", proxy.port() };
    auto session = UrlSession::make(configuration);

    // The stalled task's short time-out fires whatever a busy machine does meanwhile; the
    // proxied one keeps the default minute, the watchdog's time, not to be held to it too.
    Answer stalled;
    auto quick = configuration;
    // Without this the request would go to the echoing proxy, be answered there and not stall.
    quick.httpProxy.reset();
    quick.timeoutIntervalForRequest = 0.2;
    // The session is a temporary, let go at the end of this statement; its task must still run on
    // and report the time-out.
    UrlSession::make(quick)->dataTask(UrlRequest::withUrlString(stalling.url("/")), stalled.handler())->resume();
    Answer proxied;
    // Names under .invalid are reserved and do not resolve, so an answer can come only by way of
    // the proxy.
    session->dataTask(UrlRequest::withUrlString("http://example.invalid/through"), proxied.handler())->resume();
    ASSERT_TRUE(waitFor([&] { return stalled.finished() && proxied.finished(); }));

    EXPECT_ERROR(stalled.error, pnet::kUrlErrorDomain, static_cast<int>(pnet::UrlErrorCode::TimedOut));
    ASSERT_TRUE(proxied.body);
    // A proxy is sent the full URL in the request line, where a server asked directly gets only
    // the path.
    EXPECT_EQ(fnd::stringFromData(*proxied.body), "GET http://example.invalid/through HTTP/1.1");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_NE(proxy.requests()[0].find("X-Client: wallet"), std::string::npos);
}

TEST(UrlSessionTest, TasksOneAfterAnotherShareTheSessionsConnection) {
    // The connection's end is seen where it ends, at the server: a count of the process's
    // connection groups also moves as earlier tests' kept connections reach their idle time.
    std::atomic<bool> closedByClient { false };
    // The script is copied into the lambda, and the flag lies outside the server because the
    // server's thread sets it when the client closes.
    fwtest::RawServer server([&, answer = echo()](fwtest::RawServer::Connection& c) {
        answer(c);
        closedByClient = true;
    });
    auto recorder = std::make_shared<SessionRecorder>();
    auto session = UrlSession::make(pnet::UrlSessionConfiguration::ephemeralConfiguration(), recorder);
    for (int n = 1; n <= 3; ++n) {
        session->dataTask(UrlRequest::withUrlString(server.url("/" + std::to_string(n))))->resume();
        // Each task ends before the next begins. Tasks running at once might need connections of
        // their own, and the count of one below would not hold.
        ASSERT_TRUE(waitFor([&] { return recorder->completed == n; }));
    }
    EXPECT_EQ(server.requestCount(), 3);
    EXPECT_EQ(server.connectionCount(), 1) << "the connection outlives each task";
    session->finishTasksAndInvalidate();
    EXPECT_TRUE(waitFor([&] { return closedByClient.load(); })) << "and is closed with the session";
}

// Answers each response only once the whole body has been read (or after the watchdog).
struct LateAnswerRecorder : SessionRecorder {
    // What every response is answered with; set before the task is resumed, since the answering
    // thread reads it without a lock.
    pnet::UrlSessionResponseDisposition answer { pnet::UrlSessionResponseDisposition::Allow };
    std::atomic<bool> bodyReadBeforeAnswer { false };
    std::vector<std::thread> answering;

    // A std::thread destroyed while still joinable ends the process, so the threads are joined
    // even when a test leaves early.
    ~LateAnswerRecorder() override { joinAnswering(); }
    void joinAnswering() {
        for (auto& thread : answering) {
            thread.join();
        }
        // With the list emptied, the destructor's call finds nothing to join after a test has
        // already called this.
        answering.clear();
    }
    void didReceiveResponse(UrlSession&, UrlSessionTask& task, const pnet::UrlResponse& response,
                            std::function<void(pnet::UrlSessionResponseDisposition)> proceed) override {
        add("response " + std::to_string(response.statusCode.value_or(0)));
        int64_t length = response.expectedContentLength;
        // The wait is on a thread of its own, so the callback returns at once and does not hold up
        // the delegate queue. The thread refers to the task, which the test keeps until it has
        // joined.
        answering.emplace_back([this, &task, length, proceed] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(fwtest::kWatchdogSeconds);
            while (task.countOfBytesReceived() < length && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Stored before the answer is given, so it tells what was read while the session was
            // still waiting. For /late both sides are 18.
            bodyReadBeforeAnswer = task.countOfBytesReceived() == length;
            // Noted before proceed(), which may let the data through at once; the other order
            // could put "data" ahead of "answered".
            add("answered");
            proceed(answer);
        });
    }
    void didReceiveData(UrlSession& session, UrlSessionTask& task, const fnd::Data& data) override {
        add("data");
        SessionRecorder::didReceiveData(session, task, data);
    }
};

TEST(UrlSessionTest, LoadReadsOnWhileTheDelegateDecidesAndReportsOnlyAfterItsAnswer) {
    fwtest::RawServer server(echo());
    struct Case {
        pnet::UrlSessionResponseDisposition answer;
        std::vector<std::string> events;
        std::string body;
    } cases[] = {
        { pnet::UrlSessionResponseDisposition::Allow,
          { "response 200", "answered", "data", "complete" },
          "GET /late HTTP/1.1" },
        { pnet::UrlSessionResponseDisposition::Cancel,
          { "response 200", "answered", "complete " + std::to_string(static_cast<int>(pnet::UrlErrorCode::Cancelled)) },
          "" },
    };
    // Both cases read the whole body first. Allow then delivers it, while Cancel ends the task
    // with nothing delivered, though the bytes had arrived.
    for (const auto& c : cases) {
        auto recorder = std::make_shared<LateAnswerRecorder>();
        recorder->answer = c.answer;
        auto session = UrlSession::make(pnet::UrlSessionConfiguration::ephemeralConfiguration(), recorder);
        auto task = session->dataTask(UrlRequest::withUrlString(server.url("/late")));
        task->resume();
        ASSERT_TRUE(waitFor([&] { return recorder->completed == 1; }));
        // Completion can be heard while the answering thread is still returning from proceed(), so
        // it is joined before the results are read.
        recorder->joinAnswering();
        EXPECT_TRUE(recorder->bodyReadBeforeAnswer) << "the load did not wait for the answer";
        EXPECT_EQ(recorder->snapshot(), c.events);
        EXPECT_EQ(recorder->body, c.body);
        if (c.answer == pnet::UrlSessionResponseDisposition::Cancel) {
            EXPECT_ERROR(task->error(), pnet::kUrlErrorDomain, static_cast<int>(pnet::UrlErrorCode::Cancelled));
        }
        session->finishTasksAndInvalidate();
    }
}

// A worker that has nothing left to do but wait for a task carries it: while the network
// thread sleeps idle, the exchange runs on the worker and the delegate hears it there, as
// an operation of the delegate queue, in the usual order, before resumeOnThisThread()
// returns. Otherwise it is a plain resume().
TEST(UrlSessionTest, AWorkerThatResumesOnItsOwnThreadCarriesTheTaskWhileTheNetworkThreadIsIdle) {
    struct ThreadRecorder : SessionRecorder {
        // The queue the session delivers on, kept here so that the callback can count its
        // operations.
        std::shared_ptr<fnd::OperationQueue> queue;
        std::vector<std::thread::id> threads;
        std::vector<size_t> queueCounts;
        void didCompleteWithError(UrlSession& session, UrlSessionTask& task,
                                  const std::optional<fnd::Error>& failure) override {
            {
                // In a block of its own, because the base method below locks the same mutex. The
                // base raises the count last, so a worker that sees it finds this entry too.
                std::lock_guard lock(mutex);
                threads.push_back(std::this_thread::get_id());
                queueCounts.push_back(queue->operationCount());
            }
            SessionRecorder::didCompleteWithError(session, task, failure);
        }
    };
    fwtest::RawServer server(echo());
    auto recorder = std::make_shared<ThreadRecorder>();
    recorder->queue = fnd::OperationQueue::make("carried-delegate");
    auto session = UrlSession::make(pnet::UrlSessionConfiguration::ephemeralConfiguration(), recorder, recorder->queue);
    // A plain int is enough: only the worker changes it, and the loop reads it after the join.
    int carried = 0;
    // Whether the network thread is idle yet when a worker comes is up to the scheduler: a
    // few tries find it so, with a pause after each that grows, so that even a thread a
    // busy machine keeps waiting has parked by then.
    for (int n = 1; n <= 200 && carried < 3; ++n) {
        std::thread worker([&] {
            auto task = session->dataTask(UrlRequest::withUrlString(server.url("/" + std::to_string(n))));
            task->resumeOnThisThread();
            // Carried or not is told by where the completion was heard: a load the network
            // thread took over (it woke meanwhile, or the exchange outlasted the lent run)
            // can also have completed by now, on that thread.
            std::lock_guard lock(recorder->mutex);
            // The count is checked first, so that the last entry belongs to this task. An earlier
            // entry could hold the same id, as ids of ended threads may be used again.
            if (recorder->completed == n && recorder->threads.back() == std::this_thread::get_id()) {
                // One is the very operation the callback is running in; zero would mean it was
                // called outside the queue.
                EXPECT_EQ(recorder->queueCounts.back(), 1u) << "the delegate heard it inside a queue operation";
                ++carried;
            }
        });
        worker.join();
        ASSERT_TRUE(waitFor([&] { return recorder->completed == n; }));
        // The operation that told of it may still be ending (the delegate has returned): the
        // next task's count of the queue's operations is its own.
        ASSERT_TRUE(waitFor([&] { return recorder->queue->operationCount() == 0; }));
        // Grows by 5 ms a try up to a cap: 5 ms after the first, 50 after the tenth, 200 from the
        // fortieth on.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5 * n, 200))); // the network thread goes idle
    }
    // The loop tries for three but one is enough, as the scheduler decides how often the network
    // thread is found idle.
    EXPECT_GE(carried, 1);
    auto events = recorder->snapshot();
    for (size_t i = 0; i < events.size(); ++i) {
        // Each task adds exactly two events and ends before the next starts, so even places hold
        // responses and odd ones completions, whichever thread carried it.
        EXPECT_EQ(events[i], i % 2 == 0 ? "response 200" : "complete");
    }
    EXPECT_EQ(server.connectionCount(), 1) << "carried or not, the tasks share the session's connection";
}
