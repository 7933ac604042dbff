#include "net/HcNetworkQueue.h"
#include "tests/net/integration/NetTestSupport.h"
#include "tests/support/RawServer.h"
#include "tests/support/http/HttpTestServer.h"

#include <condition_variable>
#include <mutex>

using namespace fwtest;

namespace {

// The queue's delegate: records what the queue forwards, in order.
class QueueDelegate : public HcHTTPRequestDelegate {
public:
    void started(const HcRequestPtr& request) { log.push_back("started " + path(request)); }
    void finished(const HcRequestPtr& request) { log.push_back("finished " + path(request)); }
    void failed(const HcRequestPtr& request) {
        log.push_back("failed " + path(request));
        errors.push_back(request->error() ? request->error()->code : 0);
    }
    void queueDone(const std::shared_ptr<HcNetworkQueue>&) {
        log.push_back("queue done");
        ++queueDoneCount;
    }
    static std::string path(const HcRequestPtr& request) { return request->url() ? request->url()->path() : ""; }

    std::vector<std::string> log;
    std::vector<int64_t> errors;
    int queueDoneCount { 0 };
};

class QueueProgress : public HcProgressDelegate {
public:
    void setProgress(float value) override { values.push_back(value); }
    std::vector<float> values;
};

class NetworkQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.on("GET", "/a|/b|/c", [](const ServedRequest&, ServedResponse& r) { r.body = "0123456789"; });
        server.on("GET", "/held", [this](const ServedRequest&, ServedResponse& r) {
            std::unique_lock lock(mutex);
            released.wait_for(lock, std::chrono::duration<double>(fwtest::kWatchdogSeconds),
                              [this] { return release; });
            r.body = "late";
        });
        server.start();
        queue = HcNetworkQueue::queue();
        queue->setDelegate(delegate);
        queue->requestDidStartSelector = &QueueDelegate::started;
        queue->requestDidFinishSelector = &QueueDelegate::finished;
        queue->requestDidFailSelector = &QueueDelegate::failed;
        queue->queueDidFinishSelector = &QueueDelegate::queueDone;
    }
    void TearDown() override {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    }
    HcRequestPtr get(const std::string& path) { return HcHTTPRequest::requestWithURL(urlOf(server.url(path))); }
    HcRequestPtr unreachable() {
        int port;
        {
            RawServer gone([](RawServer::Connection&) {});
            port = gone.port();
        }
        return HcHTTPRequest::requestWithURL(urlOf("http://127.0.0.1:" + std::to_string(port) + "/gone"));
    }

    HttpTestServer server;
    std::mutex mutex;
    std::condition_variable released;
    bool release { false };
    std::shared_ptr<HcNetworkQueue> queue;
    std::shared_ptr<QueueDelegate> delegate = std::make_shared<QueueDelegate>();
};

TEST_F(NetworkQueueTest, NothingRunsBeforeGoAndTheQueueFinishesOnceAfterTheLast) {
    queue->setShouldCancelAllRequestsOnFailure(false);
    std::vector<HcRequestPtr> requests { get("/a"), get("/b"), unreachable() };
    for (const auto& r : requests) {
        queue->addOperation(r);
    }
    EXPECT_EQ(queue->requestsCount(), 3);
    flushMain();
    EXPECT_EQ(server.receivedCount(), 0u);
    for (const auto& r : requests) {
        EXPECT_FALSE(r->isExecuting());
    }

    queue->go();
    ASSERT_TRUE(runMainUntil([&] { return delegate->queueDoneCount > 0; }));
    flushMain();
    EXPECT_EQ(delegate->queueDoneCount, 1);
    EXPECT_EQ(delegate->log.back(), "queue done");
    EXPECT_EQ(std::count(delegate->log.begin(), delegate->log.end(), "finished /a"), 1);
    EXPECT_EQ(std::count(delegate->log.begin(), delegate->log.end(), "finished /b"), 1);
    EXPECT_EQ(std::count(delegate->log.begin(), delegate->log.end(), "failed /gone"), 1);
    EXPECT_EQ(queue->requestsCount(), 0);
    EXPECT_EQ(text(requests[0]->responseData()), "0123456789") << "a failure without cancel-all leaves the rest";
}

TEST_F(NetworkQueueTest, AFailureCancelsTheOthersByDefault) {
    auto held1 = get("/held");
    auto held2 = get("/held");
    queue->addOperation(held1);
    queue->addOperation(held2);
    queue->go();
    ASSERT_TRUE(runMainUntil([&] { return server.receivedCount() == 2; }));
    queue->addOperation(unreachable());
    ASSERT_TRUE(runMainUntil([&] { return delegate->queueDoneCount > 0; }));
    EXPECT_EQ(delegate->errors.size(), 3u);
    EXPECT_EQ(std::count(delegate->errors.begin(), delegate->errors.end(), hcerror::kCancelled), 2);
    EXPECT_EQ(queue->totalBytesToDownload(), 0u) << "cancelling zeroes the counters";
    EXPECT_EQ(delegate->queueDoneCount, 1);
}

TEST_F(NetworkQueueTest, WithoutAccurateProgressEachRequestIsOneStep) {
    auto progress = std::make_shared<QueueProgress>();
    queue->setDownloadProgressDelegate(progress);
    EXPECT_EQ(progress->values, (std::vector<float> { 0.0f })) << "a new progress delegate is reset to 0";
    for (const char* path : { "/a", "/b", "/c" }) {
        queue->addOperation(get(path));
    }
    EXPECT_EQ(queue->totalBytesToDownload(), 3u);
    EXPECT_EQ(queue->totalBytesToUpload(), 3u);
    queue->go();
    ASSERT_TRUE(runMainUntil([&] { return delegate->queueDoneCount > 0; }));
    flushMain();
    EXPECT_EQ(queue->bytesDownloadedSoFar(), 3u);
    ASSERT_GE(progress->values.size(), 4u);
    EXPECT_FLOAT_EQ(progress->values.back(), 1.0f);
    EXPECT_NEAR(progress->values[1], 1.0f / 3, 1e-6);
    EXPECT_EQ(server.receivedCount(), 3u) << "no HEAD requests";
}

TEST_F(NetworkQueueTest, AccurateProgressSizesAGetWithAHeadRequestOnlyBeforeGo) {
    queue->setShowAccurateProgress(true);
    auto progress = std::make_shared<QueueProgress>();
    queue->setDownloadProgressDelegate(progress);
    auto before = get("/a");
    queue->addOperation(before);
    queue->go();
    ASSERT_TRUE(runMainUntil([&] { return delegate->queueDoneCount > 0; }));
    flushMain();
    auto seen = server.received();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "HEAD");
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(queue->totalBytesToDownload(), 10u);
    EXPECT_EQ(queue->bytesDownloadedSoFar(), 10u);
    EXPECT_FLOAT_EQ(progress->values.back(), 1.0f);
    EXPECT_EQ(delegate->log, (std::vector<std::string> { "started /a", "finished /a", "queue done" }))
        << "the HEAD request's own events are not forwarded";

    queue->addOperation(get("/b"));
    ASSERT_TRUE(runMainUntil([&] { return delegate->queueDoneCount > 1; }));
    EXPECT_EQ(server.receivedCount(), 3u) << "added after go: no HEAD request";
}

TEST_F(NetworkQueueTest, OnlyRequestsMayBeAdded) {
    auto plain = std::make_shared<fnd::Operation>();
    EXPECT_THROW(queue->addOperation(plain), HcInvalidRequestException);
    EXPECT_EQ(queue->requestsCount(), 0);
}

// A delegate that answers the credential questions and confirms redirects.
class AskingDelegate : public QueueDelegate {
public:
    void authenticationNeededForRequest(const HcRequestPtr&) override { ++asked; }
    void redirecting(const HcRequestPtr&, const HcURL&) {}
    int asked { 0 };
};

TEST_F(NetworkQueueTest, ItAnswersForItsDelegateAndResetKeepsOnlyTheRedirectSelector) {
    EXPECT_EQ(queue->respondsToMethod(HcMethod::AuthenticationNeeded), false);
    EXPECT_EQ(queue->respondsToMethod(HcMethod::WillRedirectToURL), false);
    auto asking = std::make_shared<AskingDelegate>();
    queue->setDelegate(asking);
    EXPECT_EQ(queue->respondsToMethod(HcMethod::AuthenticationNeeded), true);
    EXPECT_EQ(queue->respondsToMethod(HcMethod::ProxyAuthenticationNeeded), false);
    EXPECT_EQ(queue->respondsToMethod(HcMethod::WillRedirectToURL), false) << "no redirect selector set";
    queue->requestWillRedirectSelector = &AskingDelegate::redirecting;
    EXPECT_EQ(queue->respondsToMethod(HcMethod::WillRedirectToURL), true);
    queue->authenticationNeededForRequest(get("/a"));
    EXPECT_EQ(asking->asked, 1);

    queue->setShowAccurateProgress(true);
    queue->setUserInfo({ { "k", std::any(1) } });
    auto copied = queue->copy();
    EXPECT_TRUE(copied->isSuspended());
    EXPECT_EQ(copied->delegate(), asking);
    EXPECT_TRUE(copied->showAccurateProgress());
    EXPECT_EQ(copied->userInfo().count("k"), 1u);

    queue->go();
    queue->reset();
    EXPECT_TRUE(queue->isSuspended());
    EXPECT_EQ(queue->delegate(), nullptr);
    EXPECT_FALSE(queue->requestDidFinishSelector);
    EXPECT_FALSE(queue->queueDidFinishSelector);
    EXPECT_TRUE(queue->requestWillRedirectSelector);
}

} // namespace
