/*
 * Runs real HTTP requests against servers inside the test process and compares what arrived on the
 * wire with what the request object reports afterwards. The parsing server serves the tests about
 * methods, headers, bodies, cookies, progress and TLS; the scripted raw one serves those where the
 * server must stall, hang up or send half an answer. Cookies, kept connections, the shifted clock
 * and the activity indicator outlive a single request, so tests clear them, wait for them to
 * settle or compare with a count taken beforehand. Tests of time-outs and expiry shift the clock
 * past a limit instead of sleeping through it.
 */
#include "net/HcHTTPRequestInternal.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/net/integration/NetTestSupport.h"
#include "tests/support/RawServer.h"

#include <zlib.h>

#include <filesystem>
#include <set>

#include "platform/device/Device.h"
#include "platform/foundation/Clock.h"

using namespace fwtest;

namespace {

class SendingTest : public ::testing::Test {
protected:
    // The handlers are in place before the server starts. The answer names the method and the body
    // size the server saw, so a three-byte POST is answered with "POST 3".
    void SetUp() override {
        for (const char* method : { "GET", "POST", "PUT", "DELETE" }) {
            server.on(method, "/echo", [](const ServedRequest& request, ServedResponse& response) {
                response.body = request.method + " " + std::to_string(request.body.size());
            });
        }
        server.start();
    }
    // The cookie store is shared by the whole process and outlives the fixture; a cookie left in
    // it could turn up in a later test's Cookie header.
    void TearDown() override { pnet::CookieStorage::shared().deleteAll(); }

    HcRequestPtr request(const std::string& path) { return HcHTTPRequest::requestWithURL(urlOf(server.url(path))); }
    // Gives the newest request the server has recorded. With none recorded it notes a failure and
    // returns an empty request, so that back() is not called on an empty list.
    ServedRequest lastSeen() {
        auto all = server.received();
        EXPECT_FALSE(all.empty());
        return all.empty() ? ServedRequest() : all.back();
    }

    HttpTestServer server;
};

TEST_F(SendingTest, MethodAndBodyRules) {
    // Here wire is the method the server must see, and hasLength says whether a Content-Length
    // other than zero must come with it.
    struct Case {
        const char* method;
        const char* body;
        const char* wire;
        bool hasLength;
    };
    // A body turns GET and DELETE into POST, while PUT stays PUT. Without a body each method goes
    // out as it was set.
    const Case cases[] = {
        { "GET", "abc", "POST", true }, { "DELETE", "abc", "POST", true }, { "PUT", "abc", "PUT", true },
        { "POST", "", "POST", false },  { "GET", "", "GET", false },       { "DELETE", "", "DELETE", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " with '" + c.body + "'");
        auto r = request("/echo");
        r->setRequestMethod(c.method);
        // An empty string stands for no body at all: nothing is appended, which is not the same as
        // appending zero bytes.
        if (*c.body) {
            r->appendPostData(fnd::dataFromString(c.body));
        }
        r->startSynchronous();
        ASSERT_FALSE(r->error()) << r->error()->debugDescription();
        auto seen = lastSeen();
        EXPECT_EQ(seen.method, c.wire);
        // A missing Content-Length and one of "0" count alike. The count is tested first because
        // at() throws when the header is absent.
        EXPECT_EQ(seen.headers.count("Content-Length") == 1 && seen.headers.at("Content-Length") != "0", c.hasLength);
        EXPECT_EQ(seen.body, c.body);
        // The request's own getter must report the method that was really sent: after a GET with
        // "abc" it says POST.
        EXPECT_EQ(r->requestMethod(), c.wire);
    }
}

TEST_F(SendingTest, SettingAMethodTurnsPersistentConnectionsOff) {
    struct Case {
        const char* method;
        bool withBody;
        bool persistent;
    };
    // The mixed-case "Get" must keep persistence on. The two DELETE rows differ only in the body,
    // and only the one with a body loses persistence.
    const Case cases[] = {
        { "POST", false, false },  { "PUT", false, false },   { "Get", false, true },
        { "DELETE", false, true }, { "DELETE", true, false },
    };
    for (const auto& c : cases) {
        auto r = request("/echo");
        // The body goes in before the method is set, so that it is already there when the setter
        // runs. Nothing is sent in this test.
        if (c.withBody) {
            r->appendPostData(fnd::dataFromString("x"));
        }
        r->setRequestMethod(c.method);
        EXPECT_EQ(r->shouldAttemptPersistentConnection(), c.persistent) << c.method;
    }
}

TEST_F(SendingTest, DefaultHeaders) {
    // The default is set on the class, not on one request, so it must be picked up by a request
    // that sets no agent of its own.
    HcHTTPRequest::setDefaultUserAgentString(std::string("flowwallet-test 1.0"));
    auto r = request("/echo");
    r->startSynchronous();
    auto seen = lastSeen();
    EXPECT_EQ(seen.headers.find("User-Agent")->second, "flowwallet-test 1.0");
    EXPECT_EQ(seen.headers.find("Accept-Encoding")->second, "gzip");

    auto own = request("/echo");
    own->setUserAgentString(std::string("carrier-probe"));
    // With compression refused the Accept-Encoding header must be left out altogether, not sent
    // empty.
    own->setAllowCompressedResponse(false);
    own->startSynchronous();
    seen = lastSeen();
    EXPECT_EQ(seen.headers.find("User-Agent")->second, "carrier-probe");
    EXPECT_EQ(seen.headers.count("Accept-Encoding"), 0u);
}

TEST_F(SendingTest, BasicCredentialsArePresentedBeforeAChallenge) {
    auto r = request("/echo");
    r->setUsername(std::string("user"));
    r->setPassword(std::string("pass"));
    r->setAuthenticationScheme(std::string(HcAuthenticationSchemeBasic));
    r->startSynchronous();
    // The value is the base64 form of "user:pass". The echo handler never asks for credentials, so
    // the header can only have been sent unprompted.
    EXPECT_EQ(lastSeen().headers.find("Authorization")->second, "Basic dXNlcjpwYXNz");
}

TEST_F(SendingTest, CompressedRequestBodyArrivesWhole) {
    auto r = request("/echo");
    // One byte repeated 100000 times deflates to a tiny fraction of its size. The length check
    // below therefore shows that postLength counts the compressed bytes, not the original ones.
    std::string body(100000, 'q');
    r->appendPostData(fnd::dataFromString(body));
    r->setShouldCompressRequestBody(true);
    r->startSynchronous();
    ASSERT_FALSE(r->error());
    auto seen = lastSeen();
    EXPECT_EQ(seen.headers.find("Content-Encoding")->second, "gzip");
    EXPECT_EQ(seen.body, body) << "the server inflates what it got";
    EXPECT_LT(r->postLength(), 1000u);
}

TEST_F(SendingTest, BodyStreamedFromDisk) {
    TempDir dir;
    auto r = request("/echo");
    // Streaming is switched on before the first append, so both pieces, 300003 bytes in all, are
    // gathered under this setting.
    r->setShouldStreamPostDataFromDisk(true);
    std::string piece(300000, 'f');
    r->appendPostData(fnd::dataFromString(piece));
    r->appendPostData(fnd::dataFromString("end"));
    // The path is copied before sending, because the file it names must be gone by the time the
    // request is over.
    auto path = r->postBodyFilePath();
    ASSERT_TRUE(path);
    r->startSynchronous();
    ASSERT_FALSE(r->error());
    EXPECT_EQ(lastSeen().body, piece + "end");
    EXPECT_FALSE(std::filesystem::exists(*path)) << "the temporary body file is removed";
}

TEST_F(SendingTest, ABodyFileWithoutAttributesFailsWithCodeEight) {
    auto r = request("/echo");
    r->setPostBodyFilePath(std::string("/nonexistent/body.bin"));
    auto delegate = runToEnd(r);
    EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kFileHandling);
    EXPECT_EQ(r->error()->localizedDescription, "Failed to get attributes for file at path '/nonexistent/body.bin'");
    // The failure has to come before anything is sent: the server must not have seen even a
    // request without its body.
    EXPECT_EQ(server.receivedCount(), 0u);
}

TEST_F(SendingTest, StoredCookiesAreSentAndManualOnesAdded) {
    // The cookie is parsed against this server's own URL so that it matches the requests made to
    // it below.
    auto stored = pnet::Cookie::parseSetCookie("session=abc", *pnet::UrlComponents::parse(server.url("/")), 0);
    pnet::CookieStorage::shared().setCookie(*stored);
    HcCookie manual;
    manual.name = "manual";
    manual.value = "1";
    auto r = request("/echo");
    r->setRequestCookies({ manual });
    r->startSynchronous();
    // Both cookies share one header, with the manual one ahead of the stored one.
    EXPECT_EQ(lastSeen().headers.find("Cookie")->second, "manual=1; session=abc");

    // The session cookie is still in the store at this point, so its absence is due to the switch
    // alone. The manual cookie belonged to the earlier request object.
    auto withoutJar = request("/echo");
    withoutJar->setUseCookiePersistence(false);
    withoutJar->startSynchronous();
    EXPECT_EQ(lastSeen().headers.count("Cookie"), 0u);
}

// ---------------------------------------------------------------------------------------
// Time-out and retries

// The server reads each attempt and never answers. Once it has read one, the request's
// clock is moved past the time-out: however slowly a busy machine connects, each attempt
// reaches the server, and it is the silence after it that times out.
TEST(SendingTimeOut, SilentServerTimesOutAfterTheRetries) {
    // The long pause holds the connection open. A handler that returned would end it, and the
    // client would see a lost connection instead of silence.
    RawServer silent([](RawServer::Connection& c) {
        c.readRequest();
        c.pause(10 * kWatchdogSeconds);
    });
    for (int retries : { 0, 2 }) {
        SCOPED_TRACE(retries);
        // Both rounds use the same server and its counters keep growing, so each round measures
        // from where it began.
        const int requestsBefore = silent.requestCount();
        const int connectionsBefore = silent.connectionCount();
        auto r = HcHTTPRequest::requestWithURL(urlOf(silent.url("/stall")));
        r->setTimeOutSeconds(kWatchdogSeconds);
        r->setNumberOfTimesToRetryOnTimeout(retries);
        int started = 0;
        // The block runs once for each attempt, not once for each request: with two retries it is
        // expected three times.
        r->setStartedBlock([&] { ++started; });
        auto delegate = std::make_shared<RecordingDelegate>();
        r->setDelegate(delegate);
        r->startAsynchronous();
        // Two retries make three attempts, during which retryCount reads 0, 1 and 2 in turn.
        for (int attempt = 1; attempt <= retries + 1; ++attempt) {
            ASSERT_TRUE(runMainUntil([&] { return silent.requestCount() == requestsBefore + attempt; }));
            // The getter takes the request's lock, which the attempt's start holds until it
            // has noted when it began: the clock moves after that.
            EXPECT_EQ(r->retryCount(), attempt - 1);
            // One shift ends one attempt only, since the next one begins timing from the already
            // shifted clock. Hence the shift is repeated inside the loop.
            hcShiftClockForTesting(kWatchdogSeconds + 1);
        }
        // The attempts that are retried must stay hidden from the delegate: it hears of a single
        // failure, after the last one.
        ASSERT_TRUE(runMainUntil([&] { return delegate->ended() > 0; }));
        EXPECT_EQ(delegate->failed, 1);
        EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kTimedOut);
        EXPECT_EQ(r->error()->localizedDescription, "The request timed out");
        EXPECT_EQ(r->retryCount(), retries);
        // No attempt may reuse the connection of the one before it, so three attempts open three
        // connections.
        EXPECT_EQ(silent.connectionCount() - connectionsBefore, retries + 1);
        EXPECT_EQ(started, retries + 1);
    }
}

TEST(SendingTimeOut, ABodyStillInTheFirstBufferWaitsHalfAsLongAgain) {
    RawServer silent([](RawServer::Connection& c) { c.pause(10 * kWatchdogSeconds); }); // never reads
    // Far longer than a busy machine takes between the steps below: the idle time is what
    // the test moves the clock by.
    constexpr double kTimeOut = 10 * kWatchdogSeconds;
    // Starts a request without waiting for it, so that the upload and the plain one are idle side
    // by side and age with the same clock shifts.
    auto start = [&](const std::string& path, bool withBody) {
        auto r = HcHTTPRequest::requestWithURL(urlOf(silent.url(path)));
        r->setTimeOutSeconds(kTimeOut);
        if (withBody) {
            r->appendPostData(fnd::dataFromString("tiny"));
        }
        r->startAsynchronous();
        return r;
    };
    auto upload = start("/upload", true);
    auto plain = start("/plain", false);
    // Both wait with their requests written (the body is counted as sent).
    ASSERT_TRUE(runMainUntil([&] { return silent.connectionCount() == 2 && upload->totalBytesSent() > 0; }));

    // The plain request is now past its limit of 1.0 times the time-out, while the upload, whose
    // limit is 1.5 times, is not.
    hcShiftClockForTesting(1.2 * kTimeOut);
    ASSERT_TRUE(runMainUntil([&] { return plain->complete(); }));
    EXPECT_ERROR(plain->error(), HcHTTPRequestErrorDomain, hcerror::kTimedOut);
    // The status is checked four times a second: the upload is looked at meanwhile.
    EXPECT_FALSE(fnd::RunLoop::main().runUntil([&] { return upload->complete(); }, 0.75))
        << "1.2 times the time-out is not yet 1.5 times";

    // The shifts add up: 1.2 and 0.4 make 1.6, which is past the 1.5 the upload is allowed.
    hcShiftClockForTesting(0.4 * kTimeOut); // 1.6 times
    ASSERT_TRUE(runMainUntil([&] { return upload->complete(); }));
    EXPECT_ERROR(upload->error(), HcHTTPRequestErrorDomain, hcerror::kTimedOut);
}

TEST(SendingTimeOut, ServerStallingMidBodyTimesOut) {
    // The head promises 1000 bytes and only 10 follow, so the client goes on waiting for 990 more.
    // The pause matters: closing here would be reported as a connection failure, not a time-out.
    RawServer stalling([](RawServer::Connection& c) {
        if (c.readRequest()) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst part");
            c.pause(10 * kWatchdogSeconds);
        }
    });
    auto r = HcHTTPRequest::requestWithURL(urlOf(stalling.url("/")));
    runToTimeOutAfter(r, 10);
    EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kTimedOut);
}

// ---------------------------------------------------------------------------------------
// Persistent connections

class KeepAliveTest : public ::testing::Test {
protected:
    // A server that answers every request on a connection with the given extra headers.
    explicit KeepAliveTest() = default;
    // The strings are captured by value because the handler outlives this call. The headers must
    // be empty or end in a line break, since the break added after them forms the blank line
    // before the body. The server goes on reading even after it has announced "Connection: close",
    // so whether a connection is reused is the client's decision.
    static std::unique_ptr<RawServer> serve(std::string statusLine, std::string headers) {
        return std::make_unique<RawServer>([statusLine, headers](RawServer::Connection& c) {
            while (c.readRequest()) {
                c.write(statusLine + "\r\nContent-Length: 2\r\n" + headers + "\r\nok");
            }
        });
    }
    // The requests run strictly one after another, so each may take over the connection the last
    // one left. The result is the server's total so far, not the number opened by this call.
    static int connectionsFor(RawServer& server, int requests) {
        for (int i = 0; i < requests; ++i) {
            auto r = HcHTTPRequest::requestWithURL(urlOf(server.url("/k")));
            r->startSynchronous();
            EXPECT_FALSE(r->error());
        }
        return server.connectionCount();
    }
};

TEST_F(KeepAliveTest, ReuseFollowsConnectionAndKeepAliveHeaders) {
    struct Case {
        const char* name;
        const char* statusLine;
        const char* headers;
        int connections; // for three requests in a row
    };
    // One connection means that all three requests shared it; three means that none was reused.
    // With HTTP/1.1 reuse is the default, with HTTP/1.0 it has to be offered.
    const Case cases[] = {
        { "HTTP/1.1 without Keep-Alive", "HTTP/1.1 200 OK", "", 1 },
        { "Keep-Alive timeout 60 max 100", "HTTP/1.1 200 OK", "Keep-Alive: timeout=60, max=100\r\n", 1 },
        { "Keep-Alive max below 6", "HTTP/1.1 200 OK", "Keep-Alive: timeout=5, max=5\r\n", 3 },
        { "Keep-Alive without max", "HTTP/1.1 200 OK", "Keep-Alive: timeout=5\r\n", 3 },
        { "Connection close", "HTTP/1.1 200 OK", "Connection: close\r\n", 3 },
        { "HTTP/1.0 plain", "HTTP/1.0 200 OK", "", 3 },
        { "HTTP/1.0 keep-alive", "HTTP/1.0 200 OK", "Connection: keep-alive\r\n", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new server, so its connection count starts from zero.
        auto server = serve(c.statusLine, c.headers);
        EXPECT_EQ(connectionsFor(*server, 3), c.connections);
    }
}

TEST_F(KeepAliveTest, AnIdleConnectionExpiresAfterItsTimeout) {
    auto server = serve("HTTP/1.1 200 OK", "Keep-Alive: timeout=60, max=100\r\n");
    EXPECT_EQ(connectionsFor(*server, 2), 1);
    // This is one second past the announced 60. The count then goes from 1 to 2, because the idle
    // connection is passed over for a new one.
    hcShiftClockForTesting(61);
    EXPECT_EQ(connectionsFor(*server, 1), 2);
}

TEST_F(KeepAliveTest, PersistenceOffAlwaysOpensAFreshConnection) {
    auto server = serve("HTTP/1.1 200 OK", "");
    for (int i = 0; i < 3; ++i) {
        auto r = HcHTTPRequest::requestWithURL(urlOf(server->url("/k")));
        r->setShouldAttemptPersistentConnection(false);
        r->startSynchronous();
        // A request that takes no part in reuse must end up with no connection number.
        EXPECT_FALSE(r->connectionID());
    }
    EXPECT_EQ(server->connectionCount(), 3);
}

TEST_F(KeepAliveTest, ADroppedKeptConnectionIsRetriedOnceOnANewOne) {
    // The server answers one request per connection and then closes it without saying so.
    std::atomic<int> closed { 0 };
    // The handler refers to the counter, which is declared before the server and so is destroyed
    // after it. It is raised only once the close has been made.
    RawServer server([&closed](RawServer::Connection& c) {
        if (c.readRequest()) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
        c.close();
        ++closed;
    });
    auto first = HcHTTPRequest::requestWithURL(urlOf(server.url("/a")));
    first->startSynchronous();
    // The second request must find the connection already closed; started earlier, it could meet
    // the server halfway through closing.
    ASSERT_TRUE(runMainUntil([&] { return closed.load() == 1; })) << "the server kept the first connection";
    auto second = HcHTTPRequest::requestWithURL(urlOf(server.url("/b")));
    auto delegate = runToEnd(second);
    // The retry is invisible to the delegate, which sees one success and no failure.
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_EQ(delegate->failed, 0);
    EXPECT_EQ(text(second->responseData()), "ok");
    EXPECT_EQ(server.connectionCount(), 2);
}

// A connection that ends without a whole answer is tried again only where that cannot
// repeat what the server did: a form post may be a recharge or a purchase.
TEST(ConnectionLoss, APostIsNeverSentTwiceAndAGetOnlyBeforeAnyAnswer) {
    // The point at which the server gives up the first connection. In the cases with no explicit
    // close, the connection ends when the handler returns.
    enum class CloseAt { BeforeReading, AfterHead, AfterBody, InsideTheHead, InsideTheBody, InsideAChunk };
    struct Case {
        const char* name;
        bool keptAlive; // the request goes out on a connection that served one before
        CloseAt closeAt;
        bool post;
        bool succeeds;
        int copiesSeen; // of the request, by the server
    };
    // A failed POST is never repeated, whether the server read all of it, only its head or
    // nothing. The one POST that succeeds after a loss met a kept connection that was closed while
    // idle, so the server read it only once. A GET is repeated while no byte of an answer has
    // come: closed after the request, the server sees two copies; cut inside the head, one.
    const Case cases[] = {
        { "fresh, post, before reading", false, CloseAt::BeforeReading, true, false, 0 },
        { "fresh, post, after the head", false, CloseAt::AfterHead, true, false, 1 },
        { "fresh, post, after the body", false, CloseAt::AfterBody, true, false, 1 },
        { "fresh, post, inside the head", false, CloseAt::InsideTheHead, true, false, 1 },
        { "fresh, post, inside the body", false, CloseAt::InsideTheBody, true, false, 1 },
        { "fresh, post, inside a chunk", false, CloseAt::InsideAChunk, true, false, 1 },
        { "fresh, get, before reading", false, CloseAt::BeforeReading, false, true, 1 },
        { "fresh, get, after the request", false, CloseAt::AfterBody, false, true, 2 },
        { "fresh, get, inside the head", false, CloseAt::InsideTheHead, false, false, 1 },
        { "fresh, get, inside the body", false, CloseAt::InsideTheBody, false, false, 1 },
        { "kept, post, closed while idle", true, CloseAt::BeforeReading, true, true, 1 },
        { "kept, post, after the head", true, CloseAt::AfterHead, true, false, 1 },
        { "kept, post, after the body", true, CloseAt::AfterBody, true, false, 1 },
        { "kept, post, inside the body", true, CloseAt::InsideTheBody, true, false, 1 },
        { "kept, get, after the request", true, CloseAt::AfterBody, false, true, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> idleClosed { false };
        // The first connection misbehaves (after answering the warm-up request when kept
        // alive); every later one answers.
        RawServer server([&c, &idleClosed](RawServer::Connection& connection) {
            // Connections are numbered from 0, so everything after the first lands here and is
            // answered properly. A retry therefore succeeds whenever one is made.
            if (connection.index() > 0) {
                if (connection.readRequest()) {
                    connection.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                }
                return;
            }
            // The first test keeps a fresh case from reading here, which would use up the very
            // request whose loss is being examined.
            if (c.keptAlive && connection.readRequest()) {
                connection.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nwarm");
            }
            switch (c.closeAt) {
            case CloseAt::BeforeReading:
                connection.close();
                // The flag is raised after the close, so whoever waits for it knows that the
                // connection is already gone.
                idleClosed = true;
                return;
            case CloseAt::AfterHead:
                connection.readHead();
                return;
            case CloseAt::AfterBody:
                connection.readRequest();
                return;
            case CloseAt::InsideTheHead:
                if (connection.readRequest()) {
                    connection.write("HTTP/1.1 200 OK\r\nContent-Le");
                }
                return;
            case CloseAt::InsideTheBody:
                if (connection.readRequest()) {
                    // Ten bytes are announced and two are sent, so the client can tell that the
                    // answer is incomplete.
                    connection.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nok");
                }
                return;
            case CloseAt::InsideAChunk:
                if (connection.readRequest()) {
                    // The chunk is announced with 5 bytes and breaks off after 2, with no closing
                    // chunk.
                    connection.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nok");
                }
                return;
            }
        });
        if (c.keptAlive) {
            auto warm = HcHTTPRequest::requestWithURL(urlOf(server.url("/warm")));
            warm->startSynchronous();
            ASSERT_FALSE(warm->error());
            // Without this wait the request could still be written to a live connection, and the
            // case would no longer be about one closed while idle.
            if (c.closeAt == CloseAt::BeforeReading) {
                ASSERT_TRUE(runMainUntil([&] { return idleClosed.load(); }));
            }
        }
        HcRequestPtr r;
        if (c.post) {
            auto form = HcFormDataRequest::requestWithURL(urlOf(server.url("/pay")));
            form->setPostValue("30", std::string("amount"));
            r = form;
        } else {
            r = HcHTTPRequest::requestWithURL(urlOf(server.url("/pay")));
        }
        // Set explicitly for every case, and after the request is built: choosing POST can switch
        // persistence off by itself, and the kept cases need it on to reach the old connection.
        r->setShouldAttemptPersistentConnection(c.keptAlive);
        auto delegate = runToEnd(r);
        EXPECT_EQ(delegate->finished, c.succeeds ? 1 : 0);
        if (c.succeeds) {
            EXPECT_EQ(text(r->responseData()), "ok");
        } else {
            EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kConnectionFailure);
        }
        int copies = 0;
        for (const auto& seen : server.requests()) {
            // Matching the path and the end of the request line counts GET and POST alike and
            // leaves out the warm-up request.
            copies += seen.find(" /pay HTTP/1.1\r\n") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(copies, c.copiesSeen);
    }
}

TEST_F(KeepAliveTest, ConnectionRefusedIsAConnectionFailure) {
    // Nothing listens on this port, so the attempt is refused at once and no time-out is involved.
    const int port = fwtest::closedLoopbackPort();
    auto r = HcHTTPRequest::requestWithURL(urlOf("http://127.0.0.1:" + std::to_string(port) + "/"));
    runToEnd(r);
    EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kConnectionFailure);
    EXPECT_EQ(r->error()->localizedDescription, "A connection failure occurred");
    // Asserted rather than expected, because the next line reads through it. The general message
    // hides the cause, which is kept in the underlying error.
    ASSERT_TRUE(r->error()->underlying);
    EXPECT_EQ(r->error()->underlying->domain, pnet::kHttpStreamErrorDomain);
}

// ---------------------------------------------------------------------------------------
// TLS

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server takes the certificate and key files when it is constructed, so they are made
        // first. If that fails, the assertion ends the set-up and the test body is not run.
        ASSERT_TRUE(makeSelfSignedCertificate(dir.file("cert.pem"), dir.file("key.pem")));
        server = std::make_unique<HttpTestServer>(dir.file("cert.pem"), dir.file("key.pem"));
        server->on("GET", "/secure", [](const ServedRequest&, ServedResponse& response) { response.body = "secret"; });
        server->start();
    }
    // Declared before the server so that the directory is removed only after the server is gone.
    TempDir dir;
    std::unique_ptr<HttpTestServer> server;
};

TEST_F(TlsTest, SelfSignedCertificateIsRefusedUnlessChecksAreOff) {
    auto checked = HcHTTPRequest::requestWithURL(urlOf(server->url("/secure")));
    runToEnd(checked);
    EXPECT_ERROR(checked->error(), HcHTTPRequestErrorDomain, hcerror::kConnectionFailure);
    EXPECT_EQ(checked->error()->localizedDescription,
              "A connection failure occurred: SSL problem (Possible causes may include a bad/expired/self-signed "
              "certificate, clock set to wrong date)");

    // The setting belongs to one request: the same server and certificate are accepted here only
    // because this object has the check switched off.
    auto relaxed = HcHTTPRequest::requestWithURL(urlOf(server->url("/secure")));
    relaxed->setValidatesSecureCertificate(false);
    runToEnd(relaxed);
    EXPECT_FALSE(relaxed->error());
    EXPECT_EQ(text(relaxed->responseData()), "secret");
}

// Transfers reuse their transport handles, and a handle remembers its TLS sessions: what
// was set up with the checks off must not let a checked request past them later.
TEST_F(TlsTest, ACheckedRequestAfterUncheckedOnesStillRefusesTheCertificate) {
    // The second round starts after a refusal, so it also shows that a refused request does not
    // spoil a later unchecked one.
    for (int round = 0; round < 2; ++round) {
        auto relaxed = HcHTTPRequest::requestWithURL(urlOf(server->url("/secure")));
        relaxed->setValidatesSecureCertificate(false);
        runToEnd(relaxed);
        EXPECT_FALSE(relaxed->error()) << round;
        EXPECT_EQ(text(relaxed->responseData()), "secret") << round;

        auto checked = HcHTTPRequest::requestWithURL(urlOf(server->url("/secure")));
        runToEnd(checked);
        EXPECT_ERROR(checked->error(), HcHTTPRequestErrorDomain, hcerror::kConnectionFailure);
    }
}

// ---------------------------------------------------------------------------------------
// Explicit proxy

TEST(SendingProxy, AnExplicitHttpProxyCarriesTheRequest) {
    // The proxy answers by itself and contacts no origin. Names under .invalid never resolve, so
    // an answer can only have come by way of the proxy.
    RawServer proxy([](RawServer::Connection& c) {
        if (c.readRequest()) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied");
        }
    });
    auto r = HcHTTPRequest::requestWithURL(urlOf("http://origin.invalid/path?q=1"));
    r->setProxyHost(std::string("127.0.0.1"));
    r->setProxyPort(proxy.port());
    runToEnd(r);
    ASSERT_FALSE(r->error()) << r->error()->debugDescription();
    EXPECT_EQ(text(r->responseData()), "proxied");
    ASSERT_EQ(proxy.requests().size(), 1u);
    // Searching backwards from position 0 tests for a prefix. A proxy needs the whole URL in the
    // request line, where a direct request would carry only the path and query.
    EXPECT_EQ(proxy.requests()[0].rfind("GET http://origin.invalid/path?q=1 HTTP/1.1\r\n", 0), 0u);
    // Only host and port were set; the type must come out as HTTP without being chosen.
    EXPECT_EQ(r->proxyType(), std::string(HcProxyTypeHTTP));
}

// ---------------------------------------------------------------------------------------
// Progress and the activity indicator

class CountingProgress : public HcProgressDelegate {
public:
    // Keeps only the latest value, whereas the byte callbacks below report increments and are
    // added up.
    void setProgress(float value) override { progress = value; }
    void request_didSendBytes(const HcRequestPtr&, int64_t bytes) override { sent += bytes; }
    void request_didReceiveBytes(const HcRequestPtr&, int64_t bytes) override { received += bytes; }
    // Lies outside the range from 0 to 1, so a delegate that was never called differs from one
    // told that nothing has been done.
    float progress { -1 };
    int64_t sent { 0 };
    int64_t received { 0 };
};

TEST_F(SendingTest, ProgressReachesTheWholeBody) {
    auto r = request("/echo");
    auto upload = std::make_shared<CountingProgress>();
    auto download = std::make_shared<CountingProgress>();
    r->setUploadProgressDelegate(upload);
    r->setDownloadProgressDelegate(download);
    r->appendPostData(fnd::Data(50000, 'u'));
    int64_t blockBytes = 0;
    // The first argument is what was sent since the last call and the second is the size of the
    // whole body, so only the first is summed.
    r->setBytesSentBlock([&](int64_t size, uint64_t total) {
        blockBytes += size;
        EXPECT_EQ(total, 50000u);
    });
    runToEnd(r);
    // The counters are read once the network has settled, not merely when the request has ended.
    settleNetwork(*r);
    EXPECT_EQ(upload->sent, 50000);
    EXPECT_EQ(blockBytes, 50000);
    EXPECT_FLOAT_EQ(upload->progress, 1.0f);
    // The echo answers "POST 50000", so the two sides should agree on 10 bytes.
    EXPECT_EQ(download->received, static_cast<int64_t>(r->contentLength()));
    EXPECT_FLOAT_EQ(download->progress, 1.0f);
}

TEST_F(SendingTest, ActivityIndicatorHidesHalfASecondAfterTheLastStream) {
    // An earlier test's last stream left a hide pending on the real clock; the virtual one
    // starts up to a second ahead of it and would find it due in the middle of this test.
    ASSERT_TRUE(runMainUntil([] { return !dev::NetworkActivityIndicator::isVisible(); }));
    // From here on time moves only when the test advances it, so the half second can be approached
    // from both sides: 0.45 is too early, 0.55 is late enough.
    VirtualClockScope clock(1000);
    auto r = request("/echo");
    runToEnd(r);
    settleNetwork(*r); // the request to hide reaches the main loop
    EXPECT_TRUE(dev::NetworkActivityIndicator::isVisible());
    clock.advance(0.45);
    // Gives the main loop a chance to run whatever is due; otherwise the indicator would still be
    // visible merely because nothing had run.
    flushMain();
    EXPECT_TRUE(dev::NetworkActivityIndicator::isVisible()) << "not before half a second";
    clock.advance(0.1);
    EXPECT_TRUE(runMainUntil([] { return !dev::NetworkActivityIndicator::isVisible(); }));
}

TEST_F(SendingTest, ActivityIndicatorShowsWhileAStreamIsScheduled) {
    // The history is shared by the process. Once it is cleared, its first entry must be this
    // request switching the indicator on.
    dev::NetworkActivityIndicator::clearHistory();
    auto r = request("/echo");
    runToEnd(r);
    EXPECT_FALSE(dev::NetworkActivityIndicator::history().empty());
    EXPECT_TRUE(dev::NetworkActivityIndicator::history().front());
    // Waits for the delayed hide, so that the last check is made after the network has gone quiet.
    runMainUntil([] { return !dev::NetworkActivityIndicator::isVisible(); });
    EXPECT_FALSE(HcHTTPRequest::isNetworkInUse());
}

} // namespace
