#include "tests/support/http/HttpTestServer.h"
#include "tests/net/integration/NetTestSupport.h"
#include "tests/support/RawServer.h"

using namespace fwtest;

namespace {

// A cache that holds one answer for any URL and records what the request asks of it.
class OneAnswerCache : public HcCacheDelegate {
public:
    int defaultCachePolicy() const override { return policy; }
    bool canUseCachedDataForRequest(HcHTTPRequest& request) override {
        ++asked;
        int used = request.cachePolicy();
        if (used & hccache::kCacheOnly) {
            return true;
        }
        return (used & hccache::kFallBackOnFailure) && request.error().has_value() == false && request.complete();
    }
    std::optional<HcHeaders> cachedResponseHeadersForURL(const HcURL&) override {
        HcHeaders headers;
        headers["Content-Length"] = "6";
        headers["Content-Type"] = "text/plain; charset=utf-8";
        headers["X-HcHTTPRequest-Response-Status-Code"] = "200";
        return headers;
    }
    std::optional<fnd::Data> cachedResponseDataForURL(const HcURL&) override { return fnd::dataFromString("cached"); }
    std::optional<std::string> pathToCachedResponseDataForURL(const HcURL&) override { return "/cache/entry"; }
    void storeResponseForRequest(HcHTTPRequest& request, double) override {
        stored.push_back(text(request.responseData()));
    }
    void updateExpiryForRequest(HcHTTPRequest&, double) override {}

    int policy { hccache::kRevalidateWhenStale };
    int asked { 0 };
    std::vector<std::string> stored;
};

TEST(CacheSeam, AnAnswerFromTheCacheNeedsNoNetwork) {
    auto cache = std::make_shared<OneAnswerCache>();
    auto r = HcHTTPRequest::requestWithURL(urlOf("http://127.0.0.1:1/never"), cache, hccache::kCacheOnly);
    auto delegate = runToEnd(r);
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_TRUE(r->didUseCachedResponse());
    EXPECT_EQ(r->responseStatusCode(), 200);
    EXPECT_EQ(r->responseString(), "cached");
    EXPECT_EQ(r->contentLength(), 6u);
}

TEST(CacheSeam, AFreshResponseIsOfferedToTheCache) {
    HttpTestServer server;
    server.on("GET", "/fresh", [](const ServedRequest&, ServedResponse& r) { r.body = "fresh"; });
    server.start();
    auto cache = std::make_shared<OneAnswerCache>();
    auto r = HcHTTPRequest::requestWithURL(urlOf(server.url("/fresh")), cache);
    runToEnd(r);
    EXPECT_FALSE(r->didUseCachedResponse());
    EXPECT_EQ(r->cachePolicy(), hccache::kRevalidateWhenStale) << "the cache's default";
    EXPECT_EQ(cache->stored, (std::vector<std::string> { "fresh" }));
}

TEST(CacheSeam, OnlyGetRequestsUseTheCache) {
    HttpTestServer server;
    server.on("POST", "/post", [](const ServedRequest&, ServedResponse& r) { r.body = "posted"; });
    server.start();
    auto cache = std::make_shared<OneAnswerCache>();
    auto r = HcHTTPRequest::requestWithURL(urlOf(server.url("/post")), cache, hccache::kCacheOnly);
    r->setRequestMethod("POST");
    runToEnd(r);
    EXPECT_EQ(text(r->responseData()), "posted");
    EXPECT_EQ(cache->asked, 0);
}

} // namespace

namespace {

TEST(CacheSeam, AFailedLoadFallsBackToTheCacheWhenAsked) {
    int port;
    {
        fwtest::RawServer gone([](fwtest::RawServer::Connection&) {});
        port = gone.port();
    }
    auto cache = std::make_shared<OneAnswerCache>();
    auto r = HcHTTPRequest::requestWithURL(urlOf("http://127.0.0.1:" + std::to_string(port) + "/x"), cache,
                                           hccache::kFallBackOnFailure);
    auto delegate = runToEnd(r);
    EXPECT_EQ(delegate->failed, 0);
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_FALSE(r->error());
    EXPECT_EQ(r->responseString(), "cached");
}

} // namespace
