/*
 * Takes single requests through their life (start, callbacks, cancelling, failure, copying) and
 * checks which receivers are told, in what order and on which thread. The fixture offers "/hello",
 * which answers at once, and "/slow", which waits at a gate until the test opens it. The test
 * itself runs on the main thread, where callbacks arrive, so it has to keep that thread's loop
 * turning with runToEnd or runMainUntil, or start the request synchronously. Small delegates and a
 * queue write what they receive into vectors and counters for the checks. Where a second or late
 * report would be an error, settleNetwork comes before the counting.
 */
#include "tests/support/http/HttpTestServer.h"
#include "tests/net/integration/NetTestSupport.h"

#include "platform/device/Device.h"
#include "platform/foundation/Log.h"
#include "tests/support/Gate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

using namespace fwtest;

namespace {

class HcHTTPRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.on("GET", "/hello", [](const ServedRequest&, ServedResponse& response) { response.body = "hello"; });
        // Answers only once the test lets it: what a test does meanwhile cannot race the
        // answer, however slowly a busy machine runs either side.
        server.on("GET", "/slow", [this](const ServedRequest&, ServedResponse& response) {
            // The gate also knows how many handlers are inside, which the test of the shared queue
            // uses to wait for four of them.
            slowAnswers.enter();
            response.body = "slow";
        });
        server.start();
    }
    // A cancelled request can leave its handler waiting at the gate. Opening it lets that handler
    // return before the server is destroyed.
    void TearDown() override { slowAnswers.open(); }
    HcRequestPtr get(const std::string& path) { return HcHTTPRequest::requestWithURL(urlOf(server.url(path))); }

    // Declared before the server, and so destroyed after it, because the handlers use the gate.
    Gate slowAnswers;
    HttpTestServer server;
};

// A queue that records what reaches it, to check the order of the three receivers.
class RecordingQueue : public HcHTTPRequestDelegate, public HcProgressDelegate {
public:
    // The log belongs to the test and is shared with the delegate, so that the calls to both end
    // up in one sequence. It has to outlive this object.
    explicit RecordingQueue(std::vector<std::string>& log) : m_log(log) {}
    void requestStarted(const HcRequestPtr&) override { m_log.push_back("queue started"); }
    void requestFinished(const HcRequestPtr&) override { m_log.push_back("queue finished"); }
    // Each call brings only the newly received bytes, so they are added up. They are kept out of
    // the log, which is compared for order.
    void request_didReceiveBytes(const HcRequestPtr&, int64_t bytes) override { received += bytes; }
    int64_t received { 0 };

private:
    std::vector<std::string>& m_log;
};

// Calls the base class first, so that the counters behind ended() keep working, and then adds its
// own line to the shared log.
class LoggingDelegate : public RecordingDelegate {
public:
    explicit LoggingDelegate(std::vector<std::string>& log) : m_log(log) {}
    void requestStarted(const HcRequestPtr& request) override {
        RecordingDelegate::requestStarted(request);
        m_log.push_back("delegate started");
    }
    void requestFinished(const HcRequestPtr& request) override {
        RecordingDelegate::requestFinished(request);
        m_log.push_back("delegate finished");
    }

private:
    std::vector<std::string>& m_log;
};

TEST_F(HcHTTPRequestTest, AsynchronousGetReportsOnTheMainThread) {
    auto request = get("/hello");
    auto delegate = runToEnd(request);
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_EQ(text(request->responseData()), "hello");
    EXPECT_EQ(request->responseString(), "hello");
    EXPECT_EQ(request->responseStatusCode(), 200);
    // The message is the whole status line, not just the reason at its end.
    EXPECT_EQ(request->responseStatusMessage(), "HTTP/1.1 200 OK");
    EXPECT_TRUE(delegate->allOnMainThread);
    EXPECT_EQ(delegate->events, (std::vector<std::string> { "started", "headers", "finished" }));
    EXPECT_TRUE(request->complete());
    EXPECT_TRUE(request->isFinished());
    EXPECT_FALSE(request->inProgress());
    // Without a redirect the two addresses stay equal.
    EXPECT_EQ(request->originalURL(), request->url());
}

TEST_F(HcHTTPRequestTest, DelegateThenBlockThenQueue) {
    std::vector<std::string> log;
    auto request = get("/hello");
    auto delegate = std::make_shared<LoggingDelegate>(log);
    auto queue = std::make_shared<RecordingQueue>(log);
    request->setDelegate(delegate);
    request->setQueue(queue);
    request->setStartedBlock([&] { log.push_back("block started"); });
    request->setCompletionBlock([&] { log.push_back("block finished"); });
    request->startAsynchronous();
    // This waits for the delegate, which is told before the block and the queue, so the log is
    // read only after settleNetwork.
    runMainUntil([&] { return delegate->ended() > 0; });
    settleNetwork(*request);
    EXPECT_EQ(log, (std::vector<std::string> { "delegate started", "block started", "queue started",
                                               "delegate finished", "block finished", "queue finished" }));
    // The body "hello" is 5 bytes long.
    EXPECT_EQ(queue->received, 5);
}

TEST_F(HcHTTPRequestTest, SynchronousStartOnTheMainThreadReturnsAfterTheEvent) {
    auto request = get("/hello");
    auto delegate = std::make_shared<RecordingDelegate>();
    request->setDelegate(delegate);
    request->startSynchronous();
    // No loop is turned here: the finished event has already been delivered when startSynchronous
    // returns.
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_TRUE(request->isSynchronous());
    // A synchronous request runs in a mode of its own, whereas a new request starts out with the
    // default one.
    EXPECT_EQ(request->runLoopMode(), HcHTTPRequestRunLoopMode);
    EXPECT_EQ(text(request->responseData()), "hello");
    EXPECT_FALSE(request->inProgress());
}

TEST_F(HcHTTPRequestTest, SynchronousStartOnAnotherThreadStillReportsOnTheMainThread) {
    auto request = get("/hello");
    auto delegate = std::make_shared<RecordingDelegate>();
    request->setDelegate(delegate);
    std::atomic<bool> returned { false };
    std::thread worker([&] {
        request->startSynchronous();
        returned = true;
    });
    // The main thread must turn its loop while the worker is blocked, since the events are
    // delivered here. Joining first would hold them up. Both conditions are needed because the
    // order of the return and the event is not fixed.
    runMainUntil([&] { return returned.load() && delegate->ended() > 0; });
    worker.join();
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_TRUE(delegate->allOnMainThread);
}

TEST_F(HcHTTPRequestTest, UnusableURLsFailWithCodeFiveOnce) {
    // One case each for no URL at all, a scheme other than HTTP, an empty host, and a path without
    // a scheme or a host.
    std::vector<std::optional<HcURL>> urls = { std::nullopt, urlOf("ftp://127.0.0.1/x"), urlOf("http:///nohost"),
                                               urlOf("relative/path") };
    for (const auto& url : urls) {
        auto request = HcHTTPRequest::requestWithURL(url);
        auto delegate = runToEnd(request);
        // A second report would come late, so the count of exactly one failure is taken after
        // this.
        settleNetwork(*request);
        EXPECT_EQ(delegate->failed, 1);
        EXPECT_EQ(delegate->finished, 0);
        EXPECT_ERROR(request->error(), HcHTTPRequestErrorDomain, hcerror::kCannotCreateRequest);
        EXPECT_EQ(request->error()->localizedDescription, "Unable to create request (bad url?)");
    }
}

TEST_F(HcHTTPRequestTest, CancelInFlightFailsOnceWithCodeFour) {
    auto request = get("/slow");
    auto delegate = std::make_shared<RecordingDelegate>();
    request->setDelegate(delegate);
    // Cancelling from the started block makes sure that the request is under way, while the closed
    // gate keeps the server from finishing first.
    request->setStartedBlock([request] { request->cancel(); });
    request->startAsynchronous();
    runMainUntil([&] { return delegate->ended() > 0; });
    settleNetwork(*request);
    EXPECT_EQ(delegate->failed, 1);
    EXPECT_EQ(delegate->finished, 0);
    EXPECT_ERROR(request->error(), HcHTTPRequestErrorDomain, hcerror::kCancelled);
    EXPECT_EQ(request->error()->localizedDescription, "The request was cancelled");
    EXPECT_TRUE(request->isCancelled());
    EXPECT_TRUE(request->isFinished());
}

TEST_F(HcHTTPRequestTest, CancelAfterCompletionDoesNothing) {
    auto request = get("/hello");
    auto delegate = runToEnd(request);
    request->cancel();
    settleNetwork(*request);
    // The end had already been reported, so cancelling adds no event and no error, and does not
    // mark the request as cancelled.
    EXPECT_EQ(delegate->events.back(), "finished");
    EXPECT_FALSE(request->isCancelled());
    EXPECT_FALSE(request->error());

    // Started synchronously on the main thread: cancelling afterwards leaves nothing behind
    // that keeps the request alive.
    std::weak_ptr<HcHTTPRequest> gone;
    {
        // This reference ends with the block. If the weak pointer stays alive after that,
        // something else is still holding the request.
        auto synchronous = get("/hello");
        synchronous->startSynchronous();
        ASSERT_FALSE(synchronous->error());
        synchronous->cancel();
        synchronous->clearDelegatesAndCancel();
        gone = synchronous;
    }
    // The last reference may be dropped by work waiting on the main thread, so the loop is turned
    // until it is gone.
    EXPECT_TRUE(runMainUntil([&] { return gone.expired(); }));
}

TEST_F(HcHTTPRequestTest, NothingArrivesAfterClearDelegatesAndCancel) {
    auto request = get("/slow");
    auto delegate = std::make_shared<RecordingDelegate>();
    int blockCalls = 0;
    request->setDelegate(delegate);
    request->setFailedBlock([&] { ++blockCalls; });
    request->setCompletionBlock([&] { ++blockCalls; });
    request->startAsynchronous();
    // Waits for the first event, so that the delegates are cleared from a request that is already
    // running.
    runMainUntil([&] { return !delegate->events.empty(); });
    request->clearDelegatesAndCancel();
    // The delegate hears nothing more, so the end has to be read from the request itself. The
    // error is still set there, although nobody is told of it.
    runMainUntil([&] { return request->isFinished(); });
    settleNetwork(*request);
    EXPECT_EQ(delegate->events, (std::vector<std::string> { "started" }));
    EXPECT_EQ(blockCalls, 0);
    EXPECT_ERROR(request->error(), HcHTTPRequestErrorDomain, hcerror::kCancelled);
}

TEST_F(HcHTTPRequestTest, ADelegateThatAnswersNothingGetsNothing) {
    // Overrides nothing, so the request meets only the default behaviour of the delegate's
    // methods.
    struct Silent : HcHTTPRequestDelegate {};
    auto request = get("/hello");
    auto silent = std::make_shared<Silent>();
    request->setDelegate(silent);
    request->startAsynchronous();
    runMainUntil([&] { return request->isFinished(); });
    EXPECT_FALSE(request->error());
    EXPECT_EQ(text(request->responseData()), "hello");
}

// The network thread asks the delegate what it answers while it reads the body; a
// delegate (a view controller, often) that the main thread lets go meanwhile still dies
// on the main thread.
TEST_F(HcHTTPRequestTest, ADelegateLetGoWhileTheNetworkThreadAsksItDiesOnTheMainThread) {
    // Shared between the test and the delegate, and held by shared pointer, because the delegate's
    // destructor writes into it and the test reads it afterwards. The mutex guards the flags;
    // diedOnMain stays empty until the destructor has run.
    struct Asking {
        std::mutex mutex;
        std::condition_variable changed;
        bool asked { false };
        bool letGo { false };
        std::optional<bool> diedOnMain;
    };
    struct Delegate : HcHTTPRequestDelegate {
        explicit Delegate(std::shared_ptr<Asking> a) : asking(std::move(a)) {}
        ~Delegate() override {
            std::lock_guard lock(asking->mutex);
            asking->diedOnMain = fnd::isMainThread();
        }
        // Holds up the network thread in the middle of its question, so that this thread is still
        // using the delegate when the test lets go of it. Questions asked on the main thread pass
        // straight through; blocking there would stop the test.
        std::optional<bool> respondsToMethod(HcMethod method) const override {
            if (method == HcMethod::DidReceiveData && !fnd::isMainThread()) {
                std::unique_lock lock(asking->mutex);
                asking->asked = true;
                asking->changed.notify_all();
                // The wait gives up the mutex, so the test can set letGo meanwhile. The time limit
                // keeps a failing test from hanging.
                asking->changed.wait_for(lock, std::chrono::duration<double>(kWatchdogSeconds),
                                         [&] { return asking->letGo; });
            }
            return std::nullopt;
        }
        std::shared_ptr<Asking> asking;
    };
    auto asking = std::make_shared<Asking>();
    auto request = get("/hello");
    auto delegate = std::make_shared<Delegate>(asking);
    request->setDelegate(delegate);
    request->startAsynchronous();
    {
        std::unique_lock lock(asking->mutex);
        // The condition is checked before waiting, so a question asked before the test gets here
        // is not missed.
        ASSERT_TRUE(asking->changed.wait_for(lock, std::chrono::duration<double>(kWatchdogSeconds),
                                             [&] { return asking->asked; }));
    }
    delegate.reset(); // the request holds its delegate weakly: the network thread's is the last
    {
        // The lock ends with this block, so the woken network thread can take the mutex at once
        // and the delegate's destructor can too.
        std::lock_guard lock(asking->mutex);
        asking->letGo = true;
    }
    asking->changed.notify_all();
    // The loop has to turn for the delegate to be destroyed on this thread. The lock is taken anew
    // for each check and never held while the loop runs, as the destructor needs it.
    ASSERT_TRUE(runMainUntil([&] {
        std::lock_guard lock(asking->mutex);
        return asking->diedOnMain.has_value() && request->isFinished();
    }));
    std::lock_guard lock(asking->mutex);
    EXPECT_TRUE(*asking->diedOnMain);
}

// The application's way: its own methods as the finish and fail callbacks.
class Transport : public HcHTTPRequestDelegate {
public:
    void httpFinished(const HcRequestPtr& request) { body = text(request->responseData()); }
    void httpFailed(const HcRequestPtr&) { failed = true; }
    std::string body;
    bool failed { false };
};

TEST_F(HcHTTPRequestTest, ChosenSelectorsAreCalled) {
    auto transport = std::make_shared<Transport>();
    auto good = get("/hello");
    good->setDelegate(transport);
    good->setDidFinishSelector(&Transport::httpFinished);
    good->setDidFailSelector(&Transport::httpFailed);
    good->startAsynchronous();
    // The body is filled in by the chosen function, so text in it shows that the function was
    // called.
    runMainUntil([&] { return !transport->body.empty(); });
    EXPECT_EQ(transport->body, "hello");

    // A request without a URL fails without a server, which makes it a short way to the fail
    // selector.
    auto bad = HcHTTPRequest::requestWithURL(std::nullopt);
    bad->setDelegate(transport);
    bad->setDidFailSelector(&Transport::httpFailed);
    bad->startAsynchronous();
    runMainUntil([&] { return transport->failed; });
}

TEST_F(HcHTTPRequestTest, SharedQueueRunsFourAtATimeOnOneNetworkThread) {
    std::vector<HcRequestPtr> requests;
    // A plain int is enough, because the completion blocks and the waiting loop both run on the
    // main thread.
    int ended = 0;
    for (int i = 0; i < 5; ++i) {
        auto request = get("/slow");
        request->setCompletionBlock([&] { ++ended; });
        requests.push_back(request);
    }
    for (auto& request : requests) {
        request->startAsynchronous();
    }
    // With five requests started and the gate closed, four handlers inside mean that the queue is
    // full. The gate is opened only then, so the four are certain to overlap, and the fifth gets
    // its turn when one of them ends.
    ASSERT_TRUE(slowAnswers.waitForInside(4));
    slowAnswers.open();
    runMainUntil([&] { return ended == 5; });
    // The server's highest count shows that the fifth request did not run beside the other four.
    EXPECT_EQ(server.maxConcurrent(), 4);
    // Compares the first request with the last, which had to wait for its turn.
    EXPECT_EQ(HcHTTPRequest::threadForRequest(*requests[0]), HcHTTPRequest::threadForRequest(*requests[4]));
    EXPECT_EQ(HcHTTPRequest::sharedQueue()->maxConcurrentOperationCount(), 4);
}

TEST_F(HcHTTPRequestTest, AnExceptionFromTheHeadersCallbackIsLoggedAndTheRequestGoesOn) {
    struct Throwing : RecordingDelegate {
        // The base method is not called, so this delegate records no headers event.
        void request_didReceiveResponseHeaders(const HcRequestPtr&, const HcHeaders&) override {
            throw std::runtime_error("boom");
        }
    };
    fnd::LogCapture capture;
    auto request = get("/hello");
    auto delegate = std::make_shared<Throwing>();
    bool blockCalled = false;
    request->setHeadersReceivedBlock([&](const HcHeaders&) { blockCalled = true; });
    request->setDelegate(delegate);
    request->startAsynchronous();
    runMainUntil([&] { return delegate->ended() > 0; });
    EXPECT_EQ(delegate->finished, 1);
    // The block comes after the delegate, so this shows that the exception ends only the
    // delegate's call and not the rest of the report.
    EXPECT_TRUE(blockCalled);
    EXPECT_TRUE(capture.contains("exception is boom"));
}

// A request whose body step raises: the failure becomes an error of code 10.
class RaisingRequest : public HcHTTPRequest {
public:
    static std::shared_ptr<RaisingRequest> make(const HcURL& url) {
        // The constructor is protected, so std::make_shared could not reach it; the new expression
        // inside the class can.
        return std::shared_ptr<RaisingRequest>(new RaisingRequest(url));
    }

protected:
    explicit RaisingRequest(const HcURL& url) : HcHTTPRequest(url) {}
    // Throws while the request is being run, not while the test sets it up.
    void buildPostBody() override { throw std::logic_error("no body today"); }
};

TEST_F(HcHTTPRequestTest, AnExceptionInsideMainBecomesCodeTen) {
    auto request = RaisingRequest::make(urlOf(server.url("/hello")));
    auto delegate = runToEnd(request);
    EXPECT_EQ(delegate->failed, 1);
    EXPECT_ERROR(request->error(), HcHTTPRequestErrorDomain, hcerror::kUnhandledException);
    // The description is the type of the exception, and its text goes into the failure reason. The
    // underlying error carries the same code.
    EXPECT_EQ(request->error()->localizedDescription, "std::logic_error");
    EXPECT_EQ(request->error()->userInfo.at(fnd::kLocalizedFailureReasonKey), "no body today");
    ASSERT_TRUE(request->error()->underlying);
    EXPECT_EQ(request->error()->underlying->code, hcerror::kUnhandledException);
}

TEST_F(HcHTTPRequestTest, CopyTakesTheConfigurationButNoResults) {
    auto transport = std::make_shared<Transport>();
    auto request = get("/hello");
    request->setDelegate(transport);
    request->setTimeOutSeconds(3.5);
    request->addRequestHeader("X-Test", "1");
    request->setTag(7);
    request->setShouldRedirect(false);
    // The original is run first, so that it has a response and a completed state which the copy
    // must not take over.
    request->startSynchronous();
    auto copy = request->copy();
    EXPECT_EQ(copy->url(), request->url());
    EXPECT_EQ(copy->timeOutSeconds(), 3.5);
    EXPECT_EQ(copy->requestHeaders().at("X-Test"), "1");
    EXPECT_EQ(copy->tag(), 7);
    EXPECT_FALSE(copy->shouldRedirect());
    // The delegate counts as configuration, so the copy would report to the same object.
    EXPECT_EQ(copy->delegate(), transport);
    EXPECT_FALSE(copy->responseData());
    EXPECT_FALSE(copy->complete());
}

TEST_F(HcHTTPRequestTest, DefaultsOfANewRequest) {
    auto request = get("/hello");
    EXPECT_EQ(request->requestMethod(), "GET");
    EXPECT_EQ(request->timeOutSeconds(), HcHTTPRequest::defaultTimeOutSeconds());
    EXPECT_EQ(request->runLoopMode(), fnd::kDefaultRunLoopMode);
    EXPECT_TRUE(request->shouldAttemptPersistentConnection());
    EXPECT_EQ(request->persistentConnectionTimeoutSeconds(), 60.0);
    EXPECT_TRUE(request->shouldRedirect());
    EXPECT_TRUE(request->allowCompressedResponse());
    EXPECT_TRUE(request->shouldWaitToInflateCompressedResponses());
    // 64u << 20 is 67,108,864 bytes, or 64 MiB.
    EXPECT_EQ(request->maxInflatedResponseSize(), 64u << 20);
    EXPECT_EQ(request->defaultResponseEncoding(), HcTextEncoding::isoLatin1());
    EXPECT_TRUE(request->validatesSecureCertificate());
    EXPECT_TRUE(request->useCookiePersistence());
    EXPECT_TRUE(request->shouldPresentProxyAuthenticationDialog());
    EXPECT_FALSE(request->shouldPresentAuthenticationDialog());
    EXPECT_EQ(request->numberOfTimesToRetryOnTimeout(), 0);
    EXPECT_TRUE(request->isConcurrent());
}

TEST_F(HcHTTPRequestTest, BackgroundTaskIsHeldWhileTheRequestRuns) {
    auto request = get("/hello");
    request->setShouldContinueWhenAppEntersBackground(true);
    // The counter covers the whole process, so only its growth is checked.
    uint64_t before = dev::BackgroundTasks::beganCount();
    runToEnd(request);
    EXPECT_EQ(dev::BackgroundTasks::beganCount(), before + 1);
    // The task may be given back a little after the request reports its end, so the loop is turned
    // until none is left running.
    runMainUntil([] { return dev::BackgroundTasks::running().empty(); });
}

} // namespace
