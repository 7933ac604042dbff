#include "tests/carrier_peer/CarrierPeerFixture.h"

#include "carrier/MDirectUrlProtocol.h"
#include "core/AppDelegate.h"
#include "core/KQDataStorage.h"
#include "platform/foundation/Log.h"
#include "tests/support/RawServer.h"
#include "tests/support/http/HttpTestServer.h"

#include <mutex>

namespace carriertest {
namespace {

// What the handler told its client; filled on the session's queue, read on the main
// thread once `ended` is set.
class RecordingClient : public pnet::UrlProtocolClient {
public:
    void didReceiveResponse(pnet::UrlProtocol&, const pnet::UrlResponse& r, pnet::UrlCacheStoragePolicy) override {
        std::lock_guard lock(mutex);
        response = r;
        ++calls;
    }
    void didLoadData(pnet::UrlProtocol&, const fnd::Data& bytes) override {
        std::lock_guard lock(mutex);
        // A body may arrive in several pieces, so each is appended in order of arrival.
        data.insert(data.end(), bytes.begin(), bytes.end());
        ++calls;
    }
    void didFinishLoading(pnet::UrlProtocol&) override {
        std::lock_guard lock(mutex);
        finished = true;
        ++calls;
        // Set last, after the fields it announces. The main thread reads those without the mutex
        // once it sees the flag, so setting it earlier would let a test read a half-filled record.
        ended = true;
    }
    void didFailWithError(pnet::UrlProtocol&, const fnd::Error& e) override {
        std::lock_guard lock(mutex);
        error = e;
        ++calls;
        ended = true;
    }

    std::mutex mutex;
    std::optional<pnet::UrlResponse> response;
    fnd::Data data;
    bool finished { false };
    std::optional<fnd::Error> error;
    // Counts each of the four callbacks, so that zero means the client heard nothing, not just
    // that no end was reported.
    int calls { 0 };
    std::atomic<bool> ended { false };
};

class MDirectUrlProtocolTest : public CarrierPeerFixture {
protected:
    void SetUp() override {
        CarrierPeerFixture::SetUp();
        session = AppDelegate::shared();
        // Answers a GET for any path with a text of its own, which tells a direct load from the
        // portal page the proxy serves.
        server.on("GET", ".*", [](const fwtest::ServedRequest&, fwtest::ServedResponse& response) {
            response.body = "direct page";
            response.contentType = "text/plain";
        });
        server.start();
    }
    // The AppDelegate is shared and outlives the test, as does the stored secret. A leftover
    // operator type 3, for example, could make the next test sign its requests.
    void TearDown() override {
        session->setOperatorType(0);
        session->setMuProxy(nullptr);
        session->setTeleProxy(nullptr);
        session->setDefaultUa("");
        KQDataStorage::saveInfo(std::nullopt, "mdopDXSecret");
        CarrierPeerFixture::TearDown();
    }

    // Runs one request through a new handler until its client heard the end.
    std::shared_ptr<RecordingClient> load(const std::string& url) {
        auto client = std::make_shared<RecordingClient>();
        auto handler = MDirectUrlProtocol::make(pnet::UrlRequest::withUrlString(url), client);
        handler->startLoading();
        // ASSERT_TRUE cannot be used in a function that returns a value. A time-out is therefore
        // recorded as a failure and the client returned all the same, so callers check for its end
        // or error themselves.
        EXPECT_TRUE(waitFor([&] { return client->ended.load(); })) << url;
        handler->stopLoading();
        return client;
    }

    std::shared_ptr<AppDelegate> session;
    fwtest::HttpTestServer server;
};

TEST_F(MDirectUrlProtocolTest, TakesOnlyRequestsItHasNotPrepared) {
    auto request = pnet::UrlRequest::withUrlString("http://h/a");
    EXPECT_TRUE(MDirectUrlProtocol::canInitWithRequest(request));
    // Marks the request as already prepared. A handler that accepted marked requests could take
    // over its own request again and again.
    pnet::UrlProtocol::setProperty(true, MDirectUrlProtocol::kUserAgentSetProperty, request);
    EXPECT_FALSE(MDirectUrlProtocol::canInitWithRequest(request));
    pnet::UrlRequest copy = request; // the mark travels with copies
    EXPECT_FALSE(MDirectUrlProtocol::canInitWithRequest(copy));
    EXPECT_EQ(MDirectUrlProtocol::canonicalRequestForRequest(request).urlString(), request.urlString());
}

TEST_F(MDirectUrlProtocolTest, UrlPathForTheSignature) {
    const std::pair<const char*, const char*> cases[] = {
        { "http://h", "h" },
        { "http://h/", "h" },
        { "http://h/a/b?x=h", "/a/b?x=h" }, // the host text in the query stays
        { "https://h/h/x", "/h/x" },        // and in the path
        { "http://h:8080/a/b?x=1", "/a/b?x=1" },
    };
    for (const auto& [url, path] : cases) {
        EXPECT_EQ(MDirectUrlProtocol::getUrlPath(url), path) << url;
    }
}

TEST_F(MDirectUrlProtocolTest, ChinaMobileAndUnicomGoThroughTheCarrierProxyWithTheCard) {
    auto result = std::make_shared<MUProxyResult>();
    result->proxyIp = "127.0.0.1";
    result->proxyPort = proxy->port();
    result->MCardNumer = "MToken1/8986001234";
    session->setMuProxy(result);
    for (int64_t operatorType : { 1, 2 }) {
        SCOPED_TRACE(operatorType);
        session->setOperatorType(operatorType);
        auto configuration = MDirectMethod::httpConnectionProxyConfiguration();
        ASSERT_TRUE(configuration.httpProxy);
        EXPECT_EQ(configuration.httpProxy->host, "127.0.0.1");
        EXPECT_EQ(configuration.httpProxy->port, proxy->port());
        // Only plain HTTP is sent through the carrier's proxy.
        EXPECT_FALSE(configuration.httpsProxy);
        // The cookie storage must not be the one default sessions use, which keeps their cookies
        // out of requests sent through the carrier.
        EXPECT_FALSE(configuration.httpCookieStorage ==
                     pnet::UrlSessionConfiguration::defaultConfiguration().httpCookieStorage);

        // The proxy's counter runs on over both rounds, so each round compares against its own
        // starting value.
        const int before = proxy->stats().requests;
        auto client = load("http://portal.test/news?id=" + std::to_string(operatorType));
        ASSERT_FALSE(client->error) << client->error->debugDescription();
        ASSERT_TRUE(client->response);
        EXPECT_EQ(client->response->statusCode, 200);
        // The proxy answers for this host itself, so its page text shows which way the request
        // went.
        EXPECT_NE(fnd::stringFromData(client->data).find("stand-in portal page"), std::string::npos);
        EXPECT_TRUE(client->finished);
        auto seen = proxy->stats();
        EXPECT_EQ(seen.requests, before + 1);
        EXPECT_EQ(seen.lastTarget, "http://portal.test/news?id=" + std::to_string(operatorType));
        EXPECT_EQ(seen.lastUserAgent, "MToken1/8986001234");
    }
}

TEST_F(MDirectUrlProtocolTest, WiFiGoesDirectWithItsOwnHeaders) {
    auto result = std::make_shared<MUProxyResult>();
    result->proxyIp = "127.0.0.1";
    result->proxyPort = proxy->port();
    result->MCardNumer = "MToken1/8986001234";
    // A usable proxy result is in place here, so the operator type alone has to keep the request
    // away from the proxy.
    session->setMuProxy(result);
    session->setOperatorType(0);
    EXPECT_FALSE(MDirectMethod::httpConnectionProxyConfiguration().httpProxy);
    auto client = load(server.url("/page"));
    ASSERT_TRUE(client->finished);
    EXPECT_EQ(fnd::stringFromData(client->data), "direct page");
    ASSERT_EQ(server.receivedCount(), 1u);
    auto agent = server.received()[0].headers;
    auto found = agent.find("User-Agent");
    // The header may be absent or hold the client's own agent; what it must not carry is the card.
    EXPECT_TRUE(found == agent.end() || found->second.find("MToken1") == std::string::npos);
    EXPECT_EQ(proxy->stats().requests, 0);
}

TEST_F(MDirectUrlProtocolTest, ChinaTelecomSignsTheUserAgentAndGoesDirect) {
    auto result = std::make_shared<TeleProxyResult>();
    result->token = "tok";
    result->port = "8081";
    session->setTeleProxy(result);
    session->setOperatorType(3);
    session->setDefaultUa("Mozilla/5.0 (X11; Linux)");
    KQDataStorage::saveInfo("sec", "mdopDXSecret");
    // The token result's port, 8081, does not lead to a proxy: this operator is recognised by the
    // User-Agent alone.
    EXPECT_FALSE(MDirectMethod::httpConnectionProxyConfiguration().httpProxy);
    fnd::LogCapture log;
    auto client = load(server.url("/a/b?x=1"));
    ASSERT_TRUE(client->finished);
    ASSERT_EQ(server.receivedCount(), 1u);
    // md5("tok|sec|/a/b?x=1")
    const std::string expected = "Mozilla/5.0 (X11; Linux) duvored(tok/636715edb24d687fd6e5788b93ee7fcd/api1.7)";
    // The signed path leaves out host and port, so the digest stays the same whatever port the
    // server listens on.
    EXPECT_EQ(server.received()[0].headers.at("User-Agent"), expected);
    EXPECT_FALSE(log.contains("636715edb24d687fd6e5788b93ee7fcd"));
    // Looks for the start of the hashed text after the token. The bar is included because "sec"
    // alone could turn up in ordinary words.
    EXPECT_FALSE(log.contains("sec|"));
}

TEST_F(MDirectUrlProtocolTest, FailuresReachTheClientAndAStoppedHandlerIsSilent) {
    auto client = load("http://127.0.0.1:" + std::to_string(fwtest::closedLoopbackPort()) + "/");
    EXPECT_TRUE(client->error);
    EXPECT_FALSE(client->finished);

    // Takes the request and then holds the answer back for ten times the watchdog, so the handler
    // is stopped while it is still waiting.
    fwtest::RawServer stalling([](fwtest::RawServer::Connection& connection) {
        connection.readRequest();
        connection.pause(10 * fwtest::kWatchdogSeconds);
    });
    auto quiet = std::make_shared<RecordingClient>();
    auto handler = MDirectUrlProtocol::make(pnet::UrlRequest::withUrlString(stalling.url("/")), quiet);
    handler->startLoading();
    // Stopping before the request has arrived would test a load that never got under way.
    ASSERT_TRUE(waitFor([&] { return stalling.requestCount() == 1; }));
    handler->stopLoading();
    // Once the session has no task left, the flush runs what was already queued for the main
    // thread, so a stray callback would be counted before the check.
    ASSERT_TRUE(waitFor([&] { return handler->session()->tasks().empty(); }));
    fwtest::flushMain();
    // No end was announced through the flag here, so the counter has to be read under the mutex.
    std::lock_guard lock(quiet->mutex);
    EXPECT_EQ(quiet->calls, 0);
}

} // namespace
} // namespace carriertest
