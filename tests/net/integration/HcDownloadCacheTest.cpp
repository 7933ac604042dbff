/*
 * Sends requests to a local HTTP server through a download cache and checks when the cache
 * answers, what it keeps and where it keeps it. The fixture registers the pages, starts the server
 * and gives the cache a root in a temporary folder; load() then runs one request to its end. Most
 * checks compare how many requests the server received with what the request says about its
 * source, because a 304 costs a request and still yields the stored copy. The root has to be set
 * before a load, since a cache without one has no paths to store under. The last two tests use no
 * server and look at keys, file names and folders.
 */
#include "net/HcDataCompressor.h"
#include "net/HcDownloadCache.h"
#include "tests/net/integration/NetTestSupport.h"
#include "tests/support/http/HttpTestServer.h"

#include <atomic>
#include <filesystem>

using namespace fwtest;

namespace {

// A server whose pages carry a validator and answer 304 when the client already holds it.
void servePages(HttpTestServer& server) {
    // Makes one handler per Cache-Control value. The handler keeps only the pointer, so the
    // argument has to outlive the server; the string literals below do. An empty string means that
    // no such header is sent.
    auto page = [](const char* cacheControl) {
        return [cacheControl](const ServedRequest& request, ServedResponse& r) {
            r.headers.push_back({ "ETag", "\"v1\"" });
            if (*cacheControl) {
                r.headers.push_back({ "Cache-Control", cacheControl });
            }
            // The ETag is already in the response here, so a 304 carries it too, but leaves
            // without a body or a content type.
            auto match = request.headers.find("If-None-Match");
            if (match != request.headers.end() && match->second == "\"v1\"") {
                r.status = 304;
                return;
            }
            r.contentType = "text/plain";
            r.body = "page";
        };
    };
    server.on("GET", "/fresh", page("max-age=600"));
    server.on("GET", "/stale", page(""));
    server.on("GET", "/status/(\\d+)", [](const ServedRequest& request, ServedResponse& r) {
        // "/status/" is 8 characters long, so "/status/404" leaves "404", which becomes the
        // status.
        r.status = std::stoi(request.path.substr(8));
        if (r.status == 301) {
            r.headers.push_back({ "Location", "/fresh" });
        }
        r.body = "status";
    });
    server.on("GET", "/control/(.*)", [](const ServedRequest& request, ServedResponse& r) {
        // "/control/" is 9 characters long. Underscores in the rest stand for spaces, so
        // "/control/no-cache,_no-store" sends "no-cache, no-store".
        std::string value = request.path.substr(9);
        for (auto& c : value) {
            c = c == '_' ? ' ' : c;
        }
        r.headers.push_back({ "Cache-Control", value });
        r.body = "controlled";
    });
    server.on("GET", "/gzip", [](const ServedRequest&, ServedResponse& r) {
        // The body is really compressed, so the client has to inflate it to arrive at the text.
        auto packed = HcDataCompressor::compressData(fnd::dataFromString("inflated body"));
        r.headers.push_back({ "Content-Encoding", "gzip" });
        r.body.assign(packed->begin(), packed->end());
    });
}

class DownloadCacheTest : public ::testing::Test {
protected:
    // The routes are in place before the server starts. setStoragePath returns an error or
    // nothing, so ASSERT_FALSE means that it worked.
    void SetUp() override {
        servePages(server);
        server.start();
        cache = HcDownloadCache::make();
        ASSERT_FALSE(cache->setStoragePath(dir.file("cache")));
    }
    // The storage policy is set before the run, because the response is stored while the request
    // runs.
    HcRequestPtr load(const std::string& path, int policy = hccache::kUseDefault, int storage = 0) {
        auto r = HcHTTPRequest::requestWithURL(urlOf(server.url(path)), cache, policy);
        r->setCacheStoragePolicy(storage);
        runToEnd(r);
        return r;
    }

    // Members are destroyed in reverse order, so the folder goes last, after the cache and the
    // server that were used with it.
    TempDir dir;
    HttpTestServer server;
    std::shared_ptr<HcDownloadCache> cache;
};

// The first load fills the cache under the default policy, and the second runs under the policy
// being tested. With kNoWrite the second load goes to the server even though a current copy is
// stored, and with kFallBackOnFailure a server that answers is used as it is: 2 requests, not
// cached.
TEST_F(DownloadCacheTest, EachPolicyDecidesBetweenTheCacheAndTheServer) {
    struct Case {
        int policy;
        const char* path;
        size_t hits; // the server's count after two loads
        bool cached; // the second load was answered from the cache
    } cases[] = {
        { hccache::kRevalidateWhenStale, "/fresh", 1, true }, // current: no request at all
        { hccache::kRevalidateWhenStale, "/stale", 2, true }, // no expiry: revalidated, 304
        { hccache::kRevalidateAlways, "/fresh", 2, true },    // always asks; 304
        { hccache::kPreferCache, "/stale", 1, true },
        { hccache::kNoRead, "/fresh", 2, false },
        { hccache::kNoWrite, "/fresh", 2, false },
        { hccache::kCacheOnly, "/stale", 1, true },
        { hccache::kFallBackOnFailure, "/stale", 2, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "policy " << c.policy << " " << c.path);
        // A new root for each case keeps a page stored by the case before from answering the first
        // load, which would lower the count.
        TempDir root;
        ASSERT_FALSE(cache->setStoragePath(root.file("c")));
        // The server counts over the whole test, so a case looks at the difference. For "/stale"
        // under kRevalidateWhenStale that is 2: one full answer and one 304.
        size_t before = server.receivedCount();
        auto first = load(c.path);
        EXPECT_EQ(first->responseString(), "page");
        auto second = load(c.path, c.policy);
        EXPECT_EQ(server.receivedCount() - before, c.hits);
        EXPECT_EQ(second->didUseCachedResponse(), c.cached);
        EXPECT_EQ(second->responseString(), "page");
        EXPECT_FALSE(second->error());
    }
}

// The case of the directive does not matter: "NO-CACHE" forbids storing as well. Each case has its
// own address, so the entries do not get in each other's way under the shared root.
TEST_F(DownloadCacheTest, OnlyStoresWhatTheServerAllows) {
    struct Case {
        const char* path;
        bool stored;
    } cases[] = {
        { "/status/404", false },
        { "/status/301", true },
        { "/control/no-store", false },
        { "/control/NO-CACHE", false },
        { "/control/no-cache,_no-store", true }, // only a whole-value match forbids
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = HcHTTPRequest::requestWithURL(urlOf(server.url(c.path)), cache);
        // Without this the 301 would be followed to "/fresh", and the test would not see how the
        // 301 itself is stored.
        r->setShouldRedirect(false);
        runToEnd(r);
        EXPECT_EQ(cache->cachedResponseHeadersForURL(urlOf(server.url(c.path))).has_value(), c.stored);
    }
    auto headers = cache->cachedResponseHeadersForURL(urlOf(server.url("/status/301")));
    ASSERT_TRUE(headers);
    // The status is kept as text among the stored headers, under a name that the server did not
    // send.
    EXPECT_EQ((*headers)["X-HcHTTPRequest-Response-Status-Code"], "301");
    EXPECT_EQ(headers->count("X-HcHTTPRequest-Expires"), 0u) << "no expiry without max-age or Expires";
}

TEST_F(DownloadCacheTest, AGzipResponseIsStoredInflatedWithoutItsEncoding) {
    load("/gzip");
    auto url = urlOf(server.url("/gzip"));
    EXPECT_EQ(text(cache->cachedResponseDataForURL(url)), "inflated body");
    // The stored body is already plain text. A Content-Encoding left beside it would tell a reader
    // to inflate it once more.
    EXPECT_EQ(cache->cachedResponseHeadersForURL(url)->count("Content-Encoding"), 0u);
}

TEST_F(DownloadCacheTest, FallsBackToTheStoredCopyWhenTheServerIsGone) {
    auto path = dir.file("cache");
    // A server of its own, so that it can be destroyed halfway through while the fixture's server
    // stays up.
    auto other = std::make_unique<HttpTestServer>();
    servePages(*other);
    other->start();
    // Copied out while the server exists. Both requests must use the same address, since stored
    // entries are found by URL.
    std::string address = other->url("/stale");
    auto first = HcHTTPRequest::requestWithURL(urlOf(address), cache);
    runToEnd(first);
    // From here on nothing answers at that address, so the second request can finish only with the
    // stored copy.
    other.reset();
    auto second = HcHTTPRequest::requestWithURL(urlOf(address), cache, hccache::kFallBackOnFailure);
    auto delegate = runToEnd(second);
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_TRUE(second->didUseCachedResponse());
    EXPECT_EQ(second->responseString(), "page");

    // Claiming the cache with nothing stored fails instead of waiting for ever.
    auto nothing = HcHTTPRequest::requestWithURL(urlOf(server.url("/never-stored")), cache, hccache::kCacheOnly);
    auto failed = runToEnd(nothing);
    EXPECT_EQ(failed->failed, 1);
    // The earlier loads went to the other server, so zero shows that kCacheOnly failed without
    // asking this one.
    EXPECT_EQ(server.receivedCount(), 0u);
}

// The validators sent to revalidate a stored copy are that address's: a redirect to
// another address (which may well use the same tag) takes none of them along.
TEST_F(DownloadCacheTest, ARedirectTakesNoValidatorOfTheOldAddressAlong) {
    // Declared before the server, because the handler holds a reference to it. It is atomic
    // because the handler can read it on a server thread while the test sets it.
    std::atomic<bool> moved { false };
    HttpTestServer moving;
    moving.on("GET", "/a", [&moved](const ServedRequest&, ServedResponse& r) {
        if (moved) {
            r.status = 301;
            r.headers.push_back({ "Location", "/b" });
            return;
        }
        r.headers.push_back({ "ETag", "\"v1\"" });
        r.body = "a";
    });
    moving.on("GET", "/b", [](const ServedRequest& request, ServedResponse& r) {
        // "/b" uses the same tag as "/a" on purpose: a validator carried along would match, and
        // the 304 would leave out the body "b".
        r.headers.push_back({ "ETag", "\"v1\"" });
        auto match = request.headers.find("If-None-Match");
        if (match != request.headers.end() && match->second == "\"v1\"") {
            r.status = 304;
            return;
        }
        r.body = "b";
    });
    moving.start();
    runToEnd(HcHTTPRequest::requestWithURL(urlOf(moving.url("/a")), cache));
    moved = true;
    auto r = HcHTTPRequest::requestWithURL(urlOf(moving.url("/a")), cache, hccache::kRevalidateAlways);
    runToEnd(r);
    // The last request received is the one for "/b", after the redirect.
    EXPECT_EQ(moving.received().back().headers.count("If-None-Match"), 0u);
    EXPECT_EQ(r->responseString(), "b");
}

TEST(DownloadCacheFiles, KeysExtensionsAndFolders) {
    // The key is pinned for one address, so a change in how keys are made shows up here. A
    // trailing slash makes no difference to it.
    EXPECT_EQ(HcDownloadCache::keyForURL(urlOf("http://h.test/x")), "5CA7A88072454056B273224A17B0C36C");
    EXPECT_EQ(HcDownloadCache::keyForURL(urlOf("http://h.test/x/")),
              HcDownloadCache::keyForURL(urlOf("http://h.test/x")));

    TempDir dir;
    auto cache = HcDownloadCache::make();
    ASSERT_FALSE(cache->setStoragePath(dir.file("c")));
    // Only the last extension counts and the query is ignored, so "a.tar.gz?q=1" gives ".gz".
    // ".JPG" keeps its case, while a page ending in ".PHP" or a path without an extension is
    // stored as ".html".
    struct Case {
        const char* url;
        int storage;
        const char* folder;
        const char* extension;
    } cases[] = {
        { "http://h.test/index.PHP", 0, "SessionStore", ".html" },
        { "http://h.test/photo.JPG", 1, "PermanentStore", ".JPG" },
        { "http://h.test/dir/", 0, "SessionStore", ".html" },
        { "http://h.test/a.tar.gz?q=1", 0, "SessionStore", ".gz" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = HcHTTPRequest::requestWithURL(urlOf(c.url));
        r->setCacheStoragePolicy(c.storage);
        // A missing path turns into an empty one, which fails the comparisons below.
        std::filesystem::path data = cache->pathToStoreCachedResponseDataForRequest(*r).value_or("");
        std::filesystem::path headers = cache->pathToStoreCachedResponseHeadersForRequest(*r).value_or("");
        EXPECT_EQ(data.parent_path().filename(), c.folder);
        EXPECT_EQ(data.extension(), c.extension);
        EXPECT_EQ(headers.extension(), ".cachedheaders");
        // The shared stem is what ties a body to its headers on disk.
        EXPECT_EQ(data.stem(), headers.stem());
    }
}

TEST(DownloadCacheFiles, TheRootAndTheDefaultPolicy) {
    auto cache = HcDownloadCache::make();
    EXPECT_EQ(cache->defaultCachePolicy(), hccache::kRevalidateWhenStale);
    // Zero does not count as a policy: the default stays at kRevalidateWhenStale.
    cache->setDefaultCachePolicy(0);
    EXPECT_EQ(cache->defaultCachePolicy(), hccache::kRevalidateWhenStale);
    auto r = HcHTTPRequest::requestWithURL(urlOf("http://h.test/x"));
    EXPECT_FALSE(cache->pathToStoreCachedResponseDataForRequest(*r)) << "no root, no paths";

    TempDir dir;
    // A plain file in the place of the root stops the folder from being made. The error is
    // returned and the cache is left without a root.
    writeFile(dir.file("blocked"), "a file where the root should be");
    auto error = cache->setStoragePath(dir.file("blocked"));
    EXPECT_ERROR(error, HcDownloadCacheErrorDomain, 1);
    EXPECT_NE(error->localizedDescription.find("because a file already exists"), std::string::npos);
    EXPECT_FALSE(cache->storagePath());

    // Setting the root drops the session entries and keeps the permanent ones.
    ASSERT_FALSE(cache->setStoragePath(dir.file("c")));
    auto session = dir.file("c/SessionStore/A.html");
    auto permanent = dir.file("c/PermanentStore/B.html");
    writeFile(session, "s");
    writeFile(permanent, "p");
    // The path is the same as before, so the session entries are dropped even when the root does
    // not change.
    ASSERT_FALSE(cache->setStoragePath(dir.file("c")));
    EXPECT_FALSE(std::filesystem::exists(session));
    EXPECT_TRUE(std::filesystem::exists(permanent));
    ASSERT_FALSE(cache->clearCachedResponsesForStoragePolicy(hccache::kPermanentStorage));
    EXPECT_FALSE(std::filesystem::exists(permanent));
}

} // namespace
