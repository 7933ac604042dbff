/*
 * Exercises URL loading from the request to the last delegate call, mostly against servers that
 * write scripted raw replies. A recording delegate turns what it hears into short strings, so a
 * test can compare the whole order of events at once, and optional handlers let it answer
 * redirects and challenges or act on a response. A helper schedules the connection on the main
 * loop, starts it and waits until the delegate is marked done. The URL cache and cookie store are
 * shared by the process, so the tests about them swap or clear them to stay independent.
 */
#include "platform/network/UrlConnection.h"

#include "platform/network/CookieStorage.h"
#include "platform/network/UrlError.h"

#include "tests/support/RawServer.h"
#include "tests/support/TestSupport.h"

using pnet::UrlConnection;
using pnet::UrlRequest;

namespace {

// A delegate that writes down what it hears and answers as the test tells it.
struct Recorder : pnet::UrlConnectionDelegate {
    std::vector<std::string> events;
    std::string body;
    std::optional<pnet::UrlResponse> response;
    std::optional<fnd::Error> error;
    bool done = false;
    // Returning nothing refuses the redirect; with no handler set, the proposed request is
    // followed.
    std::function<std::optional<UrlRequest>(const UrlRequest&, const pnet::UrlResponse&)> onRedirect;
    std::function<void(const pnet::UrlAuthenticationChallenge&, pnet::ChallengeCompletion)> onChallenge;
    // Called from inside didReceiveResponse, so a test can act on the connection in the middle of
    // a load.
    std::function<void(UrlConnection&)> afterResponse;
    int64_t bodyBytesSent = 0;
    int cacheOffers = 0;

    std::optional<UrlRequest> willSendRequest(UrlConnection&, const UrlRequest& request,
                                              const pnet::UrlResponse& redirect) override {
        // The status is optional; a missing one is written as 0.
        events.push_back("redirect " + std::to_string(redirect.statusCode.value_or(0)));
        return onRedirect ? onRedirect(request, redirect) : std::optional<UrlRequest>(request);
    }
    void willSendRequestForAuthenticationChallenge(UrlConnection&, const pnet::UrlAuthenticationChallenge& challenge,
                                                   pnet::ChallengeCompletion answer) override {
        // Gives strings such as "challenge HttpBasic 1": the method, then how many earlier
        // attempts failed.
        events.push_back("challenge " + challenge.protectionSpace.authenticationMethod + " " +
                         std::to_string(challenge.previousFailureCount));
        if (onChallenge) {
            onChallenge(challenge, answer);
        } else {
            // A challenge needs an answer, so without a handler the connection's own handling is
            // asked for.
            answer(pnet::AuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
        }
    }
    void didReceiveResponse(UrlConnection& connection, const pnet::UrlResponse& received) override {
        events.push_back("response " + std::to_string(received.statusCode.value_or(0)));
        response = received;
        if (afterResponse) {
            afterResponse(connection);
        }
    }
    void didReceiveData(UrlConnection&, const fnd::Data& data) override { body.append(data.begin(), data.end()); }
    // Keeps the running total, not the size of the latest piece, so the last call leaves the full
    // count.
    void didSendBodyData(UrlConnection&, int64_t, int64_t total, int64_t) override { bodyBytesSent = total; }
    std::optional<pnet::CachedUrlResponse> willCacheResponse(UrlConnection&,
                                                             const pnet::CachedUrlResponse& proposed) override {
        // Counts how often a response is offered for storing, which is how the cache test tells a
        // network load from a cached one.
        ++cacheOffers;
        return proposed;
    }
    void didFinishLoading(UrlConnection&) override {
        events.push_back("finish");
        done = true;
    }
    void didFailWithError(UrlConnection&, const fnd::Error& failure) override {
        events.push_back("fail " + std::to_string(failure.code));
        error = failure;
        done = true;
    }
};

// Runs a connection on the main loop until its delegate heard the end.
std::shared_ptr<Recorder> load(const UrlRequest& request, std::shared_ptr<Recorder> recorder = nullptr,
                               double watchdog = fwtest::kWatchdogSeconds) {
    // Tests that need handlers pass in a prepared recorder; the others get a plain one.
    if (!recorder) {
        recorder = std::make_shared<Recorder>();
    }
    auto connection = UrlConnection::make(request, recorder);
    EXPECT_TRUE(connection);
    // A fatal assertion cannot be used in a function that returns a value, so the null case is
    // left by hand.
    if (!connection) {
        return recorder;
    }
    // Scheduled before the start, so that delegate calls arrive on the main loop, which the wait
    // below runs.
    connection->scheduleInRunLoop(fnd::RunLoop::mainShared(), fnd::kDefaultRunLoopMode);
    connection->start();
    EXPECT_TRUE(fwtest::runMainUntil([&] { return recorder->done; }, watchdog));
    return recorder;
}

// A server that answers every request on a connection with the same reply.
fwtest::RawServer::Script replyWith(std::string reply) {
    return [reply](fwtest::RawServer::Connection& c) {
        // Goes on until no further request can be read, so a client may reuse the connection. The
        // reply is captured by value because the script outlives this call.
        while (c.readRequest()) {
            c.write(reply);
        }
    };
}

// A URL cache of its own for the test's scope, so tests do not see each other's entries.
struct FreshUrlCache {
    // Initialised before the constructor body installs the new cache, so it holds the old one for
    // the destructor to put back.
    std::shared_ptr<pnet::UrlCache> previous = pnet::UrlCache::shared();
    FreshUrlCache() { pnet::UrlCache::setShared(pnet::UrlCache::make()); }
    ~FreshUrlCache() { pnet::UrlCache::setShared(previous); }
};

} // namespace

TEST(UrlConnectionTest, DelegateHearsResponseBodyAndEndOnItsLoop) {
    // The charset is sent in capitals to show that the encoding name is reported in lower case.
    // The no-store directive keeps the reply out of the shared cache, which this test does not
    // replace.
    fwtest::RawServer server(replyWith("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=GBK\r\n"
                                       "Content-Length: 5\r\nCache-Control: no-store\r\n\r\nhello"));
    UrlRequest request = UrlRequest::withUrlString(server.url("/a#fragment"));
    request.setValue("yes", "X-Test");
    auto recorder = load(request);
    EXPECT_EQ(recorder->events, (std::vector<std::string> { "response 200", "finish" }));
    EXPECT_EQ(recorder->body, "hello");
    ASSERT_TRUE(recorder->response);
    EXPECT_EQ(recorder->response->mimeType, "text/plain");
    EXPECT_EQ(recorder->response->textEncodingName, "gbk");
    EXPECT_EQ(recorder->response->expectedContentLength, 5);
    // Taken from the path "/a", without the fragment.
    EXPECT_EQ(recorder->response->suggestedFilename(), "a");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].rfind("GET /a HTTP/1.1\r\n", 0), 0u) << "no fragment on the wire";
    EXPECT_NE(server.requests()[0].find("X-Test: yes"), std::string::npos);
}

TEST(UrlConnectionTest, FailuresBecomeUrlErrors) {
    fwtest::RawServer garbage(replyWith("NOT HTTP\r\n\r\n"));
    // Reads the request and then stays quiet for ten times the watchdog, so the load can only end
    // through its own 0.2 second timeout.
    fwtest::RawServer silent([](fwtest::RawServer::Connection& c) {
        if (c.readRequest()) {
            c.pause(10 * fwtest::kWatchdogSeconds);
        }
    });
    fwtest::TempDir dir;
    struct Case {
        std::string url;
        double timeout;
        pnet::UrlErrorCode code;
    };
    // Only the silent server gets a short timeout. The others have 60 seconds, so a timeout is not
    // mistaken for the failure meant. The last two rows show that a missing file and a directory
    // are told apart.
    const Case cases[] = {
        { "http://127.0.0.1:" + std::to_string(fwtest::closedLoopbackPort()) + "/", 60,
          pnet::UrlErrorCode::CannotConnectToHost },
        { garbage.url("/"), 60, pnet::UrlErrorCode::BadServerResponse },
        { silent.url("/"), 0.2, pnet::UrlErrorCode::TimedOut },
        { "gopher://127.0.0.1/", 60, pnet::UrlErrorCode::UnsupportedUrl },
        { "file://" + dir.file("missing.png"), 60, pnet::UrlErrorCode::FileDoesNotExist },
        { "file://" + dir.path().string(), 60, pnet::UrlErrorCode::FileIsDirectory },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        UrlRequest request = UrlRequest::withUrlString(c.url);
        request.setTimeoutInterval(c.timeout);
        auto recorder = load(request);
        EXPECT_ERROR(recorder->error, pnet::kUrlErrorDomain, static_cast<int>(c.code));
        // The error carries the URL that failed, in the same form as the request gives it.
        EXPECT_EQ(recorder->error->userInfo[pnet::kUrlErrorFailingUrlKey], request.urlString());
    }
    EXPECT_FALSE(UrlConnection::make(UrlRequest(), nullptr)) << "no connection without a URL";
}

TEST(UrlConnectionTest, FileUrlsAnswerWithoutStatus) {
    fwtest::TempDir dir;
    fwtest::writeFile(dir.file("pic ture.png"), "PNGDATA");
    // The file on disk has a space in its name, so the load works only if %20 is decoded.
    auto recorder = load(UrlRequest::withUrlString("file://" + dir.path().string() + "/pic%20ture.png"));
    ASSERT_TRUE(recorder->response);
    EXPECT_FALSE(recorder->response->isHttp());
    // The content has no PNG signature, so the type has to come from the file extension.
    EXPECT_EQ(recorder->response->mimeType, "image/png");
    EXPECT_EQ(recorder->response->expectedContentLength, 7);
    EXPECT_EQ(recorder->body, "PNGDATA");
}

TEST(UrlConnectionTest, RedirectsAreFollowedAskedAboutAndBounded) {
    fwtest::RawServer server([](fwtest::RawServer::Connection& c) {
        // Branches on the start of the request line. A request for /to gets the 200 whatever its
        // method, so the switch to GET needs its own check below.
        while (auto request = c.readRequest()) {
            if (request->rfind("POST /from", 0) == 0) {
                c.write("HTTP/1.1 302 Found\r\nLocation: /to?x=1\r\nContent-Length: 0\r\n\r\n");
            } else if (request->rfind("GET /loop", 0) == 0) {
                c.write("HTTP/1.1 307 Again\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n");
            } else {
                c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere");
            }
        }
    });
    UrlRequest post = UrlRequest::withUrlString(server.url("/from"));
    post.setHttpMethod("POST");
    post.setHttpBody(fnd::dataFromString("a=b"));
    auto followed = load(post);
    // The 302 shows up as a redirect only; its response is not delivered when the redirect is
    // followed.
    EXPECT_EQ(followed->events, (std::vector<std::string> { "redirect 302", "response 200", "finish" }));
    EXPECT_EQ(followed->body, "here");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].rfind("GET /to?x=1 HTTP/1.1", 0), 0u) << "a 302 after POST goes on as GET";

    auto refused = std::make_shared<Recorder>();
    // Refusing is not an error: the 302 itself becomes the response and the load finishes
    // normally.
    refused->onRedirect = [](const UrlRequest&, const pnet::UrlResponse&) { return std::nullopt; };
    load(post, refused);
    EXPECT_EQ(refused->events, (std::vector<std::string> { "redirect 302", "response 302", "finish" }));

    // /loop redirects to itself and the recorder agrees each time, so only the loader's own limit
    // can end this.
    auto looping = load(UrlRequest::withUrlString(server.url("/loop")));
    EXPECT_ERROR(looping->error, pnet::kUrlErrorDomain, static_cast<int>(pnet::UrlErrorCode::HttpTooManyRedirects));
}

TEST(UrlConnectionTest, CancelStopsEveryLaterDelegateCall) {
    fwtest::RawServer server(replyWith("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
    auto recorder = std::make_shared<Recorder>();
    // Captures the recorder by reference; a copy of the pointer stored in the recorder's own
    // handler would keep it alive through a cycle.
    recorder->afterResponse = [&](UrlConnection& connection) {
        connection.cancel();
        // After a cancel neither finish nor fail arrives, so the handler must end the wait itself
        // or the load would run into the watchdog.
        recorder->done = true;
    };
    load(UrlRequest::withUrlString(server.url("/")), recorder);
    // Gives calls that may still be queued a chance to arrive before the events are compared.
    fwtest::flushMain();
    EXPECT_EQ(recorder->events, (std::vector<std::string> { "response 200" }));
    EXPECT_EQ(recorder->body, "");
}

TEST(UrlConnectionTest, BasicAuthenticationAsksTheDelegate) {
    fwtest::RawServer server([](fwtest::RawServer::Connection& c) {
        // Each request is judged on its own header, so a retry with the right password succeeds
        // even on the same connection.
        while (auto request = c.readRequest()) {
            // "user:secret" in Base64.
            if (request->find("Authorization: Basic dXNlcjpzZWNyZXQ=") != std::string::npos) {
                c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nin");
            } else {
                c.write("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"vault\"\r\nContent-Length: 4\r\n\r\nnope");
            }
        }
    });
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> passwords; // one answer per challenge; none: default handling
        std::vector<std::string> events;
        std::string body;
    };
    // A 401 that is answered with a credential is not reported as a response; a wrong password
    // shows only as a second challenge with failure count 1. Default handling with nothing stored
    // delivers the 401 and its body as an ordinary finished load.
    const Case cases[] = {
        { "right at once", { "secret" }, { "challenge HttpBasic 0", "response 200", "finish" }, "in" },
        { "wrong, then right",
          { "wrong", "secret" },
          { "challenge HttpBasic 0", "challenge HttpBasic 1", "response 200", "finish" },
          "in" },
        { "default handling, nothing stored",
          { std::nullopt },
          { "challenge HttpBasic 0", "response 401", "finish" },
          "nope" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<Recorder>();
        // Picks the answer for the current challenge. Any challenge beyond the listed ones gets
        // default handling, so an unexpected extra one shows up in the events.
        size_t asked = 0;
        recorder->onChallenge = [&](const pnet::UrlAuthenticationChallenge& challenge,
                                    pnet::ChallengeCompletion answer) {
            EXPECT_EQ(challenge.protectionSpace.realm, "vault");
            EXPECT_EQ(challenge.failureResponse->statusCode, 401);
            auto password = asked < c.passwords.size() ? c.passwords[asked] : std::nullopt;
            ++asked;
            if (password) {
                // Persistence None keeps the credential from being stored. The last row depends on
                // this, as it expects default handling to find nothing for the same server and
                // realm.
                answer(pnet::AuthChallengeDisposition::UseCredential,
                       pnet::UrlCredential::withUser("user", *password, pnet::UrlCredentialPersistence::None));
            } else {
                answer(pnet::AuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
            }
        };
        load(UrlRequest::withUrlString(server.url("/private")), recorder);
        EXPECT_EQ(recorder->events, c.events);
        EXPECT_EQ(recorder->body, c.body);
    }
}

TEST(UrlConnectionTest, UrlCacheServesFreshEntriesAndRevalidatesStaleOnes) {
    // Lives for the whole test, so the loads below start from an empty cache and the previous one
    // comes back at the end.
    FreshUrlCache scope;
    fwtest::RawServer server([](fwtest::RawServer::Connection& c) {
        while (auto request = c.readRequest()) {
            // /fresh may be reused for 600 seconds without asking. /stale is marked no-cache, so
            // it may be stored but must be checked first; the matching ETag then earns a 304
            // without a body.
            if (request->rfind("GET /fresh", 0) == 0) {
                c.write("HTTP/1.1 200 OK\r\nCache-Control: max-age=600\r\nContent-Length: 5\r\n\r\nfresh");
            } else if (request->find("If-None-Match: \"v1\"") != std::string::npos) {
                c.write("HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n");
            } else {
                c.write("HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nETag: \"v1\"\r\nContent-Length: 5\r\n\r\nstale");
            }
        }
    });
    for (const char* path : { "/fresh", "/stale" }) {
        SCOPED_TRACE(path);
        auto first = load(UrlRequest::withUrlString(server.url(path)));
        auto second = load(UrlRequest::withUrlString(server.url(path)));
        EXPECT_EQ(first->cacheOffers, 1);
        EXPECT_EQ(second->cacheOffers, 0) << "what came from the cache is not offered again";
        EXPECT_EQ(second->body, first->body);
        // For /stale the server answered 304, but the delegate sees the stored response with its
        // 200 and its body.
        EXPECT_EQ(second->response->statusCode, 200);
    }
    // One request for /fresh and two for /stale make 3.
    EXPECT_EQ(server.requestCount(), 3) << "the fresh entry needs no request, the stale one a conditional one";

    UrlRequest reload = UrlRequest::withUrlString(server.url("/fresh"));
    // The stored /fresh entry is still valid here, so the fourth request shows that the policy
    // bypasses it.
    reload.setCachePolicy(pnet::UrlRequestCachePolicy::ReloadIgnoringLocalCacheData);
    load(reload);
    EXPECT_EQ(server.requestCount(), 4);
    UrlRequest offline = UrlRequest::withUrlString(server.url("/never-stored"));
    // With this policy a missing entry is an error instead of a reason to load.
    offline.setCachePolicy(pnet::UrlRequestCachePolicy::ReturnCacheDataDontLoad);
    auto unavailable = load(offline);
    EXPECT_ERROR(unavailable->error, pnet::kUrlErrorDomain, static_cast<int>(pnet::UrlErrorCode::ResourceUnavailable));
}

TEST(UrlConnectionTest, CookiesGoBackToTheServerThatSetThem) {
    // The store is shared by the process, so it is emptied before and after: old cookies must not
    // affect this test, nor its own cookie later ones.
    pnet::CookieStorage::shared().deleteAll();
    fwtest::RawServer server([](fwtest::RawServer::Connection& c) {
        while (auto request = c.readRequest()) {
            c.write("HTTP/1.1 200 OK\r\nSet-Cookie: session=abc; Path=/\r\nContent-Length: 0\r\n\r\n");
        }
    });
    load(UrlRequest::withUrlString(server.url("/login")));
    UrlRequest without = UrlRequest::withUrlString(server.url("/private"));
    // The cookie from /login is already stored by now, so its absence from this request is due to
    // the switch alone.
    without.setHttpShouldHandleCookies(false);
    load(without);
    load(UrlRequest::withUrlString(server.url("/again")));
    auto requests = server.requests();
    // Each load ends before the next begins, so index 1 is /private and index 2 is /again. Path=/
    // makes the cookie apply to both.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].find("Cookie:"), std::string::npos);
    EXPECT_NE(requests[2].find("Cookie: session=abc"), std::string::npos);
    pnet::CookieStorage::shared().deleteAll();
}

TEST(UrlConnectionTest, BodyProgressAndSynchronousSend) {
    fwtest::RawServer server([](fwtest::RawServer::Connection& c) {
        while (auto request = c.readRequest()) {
            // Echoes what follows the blank line; the 4 skips its "\r\n\r\n".
            std::string body = request->substr(request->find("\r\n\r\n") + 4);
            c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        }
    });
    UrlRequest post = UrlRequest::withUrlString(server.url("/echo"));
    post.setHttpMethod("POST");
    post.setHttpBody(fnd::Data(100000, 'q'));
    auto recorder = load(post);
    // The last total reported must equal the body size, and the echo shows that the bytes also
    // arrived.
    EXPECT_EQ(recorder->bodyBytesSent, 100000);
    EXPECT_EQ(recorder->body.size(), 100000u);

    // The request object is reused: only the body changes, so the echo must now be these 4 bytes.
    post.setHttpBody(fnd::dataFromString("ping"));
    auto result = UrlConnection::sendSynchronousRequest(post);
    EXPECT_FALSE(result.error);
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->statusCode, 200);
    EXPECT_EQ(fnd::stringFromData(result.data), "ping");

    // Text with no scheme fails as a bad URL, unlike the gopher address above, which is well
    // formed but unsupported.
    auto failed = UrlConnection::sendSynchronousRequest(UrlRequest::withUrlString("nonsense"));
    EXPECT_ERROR(failed.error, pnet::kUrlErrorDomain, static_cast<int>(pnet::UrlErrorCode::BadUrl));
}
