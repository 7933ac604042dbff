/*
 * Runs HcHTTPRequest through whole exchanges with servers inside the test process and checks the
 * status, body, headers, errors and files that result. The ResponseTest fixture registers routes
 * on an HttpTestServer; its tests set options on a request, run it to its end, then compare what
 * the request holds with what the server recorded. Where an answer must be exact to the byte, or
 * broken on purpose, a RawServer handler writes it by hand. Time-out tests use handlers that fall
 * silent partway. Cookies and the bandwidth limit are shared by the whole process, so the tests
 * that change them have them cleared afterwards.
 */
#include "tests/support/http/HttpTestServer.h"
#include "tests/net/integration/NetTestSupport.h"
#include "tests/support/RawServer.h"

#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/Compression.h"

using namespace fwtest;

namespace {

// A body long enough that it is not the same after compression.
std::string sampleText() {
    // The text comes out the same on each call, so the routes that compress it and the tests that
    // compare against it can build it separately.
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "line " + std::to_string(i) + " of a compressible body\n";
    }
    return text;
}

// Gives each test a fresh server with the routes below already running. GoogleTest builds a new
// fixture object per test, so the requests recorded by the server belong to the current test
// alone; the cookie store does not live in the fixture and has to be emptied in TearDown.
class ResponseTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.on("GET", "/hello", [](const ServedRequest&, ServedResponse& r) { r.body = "hello"; });
        server.on("POST", "/hello", [](const ServedRequest&, ServedResponse& r) { r.body = "hello"; });
        // Echoes the method and the body, so the response alone tells what survived a redirect:
        // "POST payload" when both were kept, "GET " with its trailing space when the body was
        // dropped.
        server.on("GET", "/target", [](const ServedRequest& q, ServedResponse& r) { r.body = "GET " + q.body; });
        server.on("POST", "/target", [](const ServedRequest& q, ServedResponse& r) { r.body = "POST " + q.body; });
        // Both redirecting routes are needed for POST as well as GET, as the redirect tests send
        // both. HEAD has no route of its own here, though the tests send it to these paths too.
        for (const char* method : { "GET", "POST" }) {
            server.on(method, R"(/redirect/(\d+))", [](const ServedRequest& q, ServedResponse& r) {
                // "/redirect/" has ten characters, so "/redirect/302" leaves "302". The route
                // pattern admits digits alone, which is what keeps stoi from throwing on other
                // text; a renamed route needs a new offset.
                r.status = std::stoi(q.path.substr(10));
                auto to = q.params.find("to");
                // Without a "to" parameter the Location is a relative path, which the client must
                // resolve against the URL it asked for; with one, the test picks the target, for
                // instance on another host name.
                r.headers.emplace_back("Location", to == q.params.end() ? "/target" : to->second);
                r.body = "moved";
            });
            server.on(method, R"(/chain/(\d+))", [this](const ServedRequest& q, ServedResponse& r) {
                int left = std::stoi(q.path.substr(7));
                r.status = 302;
                // The number in the path is the count of redirects still to come: /chain/3 leads
                // to /chain/2, /chain/1 and then /target, which makes three. The steps between
                // chain paths use absolute URLs and the last step a relative one.
                r.headers.emplace_back("Location", left > 1 ? server.url("/chain/" + std::to_string(left - 1))
                                                            : std::string("/target"));
            });
        }
        server.on("GET", "/gzip", [](const ServedRequest&, ServedResponse& r) {
            r.body = fwtest::compressed(sampleText());
            r.headers.emplace_back("Content-Encoding", "gzip");
        });
        server.on("GET", "/cut-gzip", [](const ServedRequest&, ServedResponse& r) {
            std::string whole = fwtest::compressed(sampleText());
            // Half of the compressed bytes: the stream begins properly and then stops before its
            // end, so a decoder meets no wrong byte, just a missing rest. That sets it apart from
            // /not-gzip, which is wrong from its first byte.
            r.body = whole.substr(0, whole.size() / 2);
            r.headers.emplace_back("Content-Encoding", "gzip");
        });
        server.on("GET", "/not-gzip", [](const ServedRequest&, ServedResponse& r) {
            r.body = "this is not gzip at all";
            r.headers.emplace_back("Content-Encoding", "gzip");
        });
        server.on("GET", "/chunked", [](const ServedRequest&, ServedResponse& r) {
            // The pieces add up to 6 + 7 + 70000 + 5 = 70018 bytes, very short ones around a long
            // one. The spaces at their edges make a lost or swapped piece visible in the joined
            // text.
            r.chunks = { "first ", "second ", std::string(70000, 'x'), " last" };
        });
        server.on("GET", "/charset", [](const ServedRequest& q, ServedResponse& r) {
            auto type = q.params.find("type");
            // The test chooses the whole Content-Type, or none, while the body bytes stay the
            // same; a difference in the resulting text can then come from the charset alone.
            r.contentType = type == q.params.end() ? "" : type->second;
            r.body = "caf\xC3\xA9"; // "café" in UTF-8
        });
        server.on("GET", "/set-cookie", [](const ServedRequest&, ServedResponse& r) {
            // Neither cookie has an expiry, which makes both of them session cookies;
            // CookiesAreStoredAndSentBack looks for them under that heading. They go out as two
            // headers because Set-Cookie values are not to be joined into one.
            r.headers.emplace_back("Set-Cookie", "token=t1; Path=/");
            r.headers.emplace_back("Set-Cookie", "other=o2; Path=/");
        });
        server.on("GET", "/echo-cookie", [](const ServedRequest& q, ServedResponse& r) {
            auto cookie = q.headers.find("Cookie");
            // An empty body stands for a request that carried no Cookie header.
            r.body = cookie == q.headers.end() ? "" : cookie->second;
        });
        server.on("GET", "/private", [](const ServedRequest&, ServedResponse& r) {
            // Answers 401 whatever the request carries, so the outcome depends on how the client
            // deals with the challenge.
            r.status = 401;
            r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"wallet\"");
        });
        server.on("GET", "/big", [](const ServedRequest&, ServedResponse& r) { r.body = std::string(300000, 'b'); });
        server.on("GET", "/bomb", [](const ServedRequest&, ServedResponse& r) {
            r.body = fwtest::compressed(std::string(3 << 20, '\0')); // about 3 kilobytes
            r.headers.emplace_back("Content-Encoding", "gzip");
        });
        server.start();
    }
    // The cookie store outlives the fixture, and cookies are matched by host and not by port.
    // Without this, a cookie set in one test would go along with later requests to the same host,
    // even to a new server, and spoil the tests that compare the Cookie header.
    void TearDown() override { pnet::CookieStorage::shared().deleteAll(); }

    // The path may carry a query, as in "/redirect/302?to=...", since it is appended to the
    // server's address as it stands.
    HcRequestPtr request(const std::string& path) { return HcHTTPRequest::requestWithURL(urlOf(server.url(path))); }

    HttpTestServer server;
};

// ---------------------------------------------------------------------------------------
// Redirects

// 303, and 301 and 302 unless the old rule is asked for, turn a request with a body into
// a GET without it; a HEAD stays a HEAD. Within one origin the caller's headers go along
// but those that describe a dropped body; to another origin (here by host name) a GET
// takes only User-Agent and Accept, and no redirect takes the Authorization header.
TEST_F(ResponseTest, RedirectsChangeTheMethodByKind) {
    // One row is one request and what /target must then have received. The last column decides
    // more than the body: Content-Type is expected exactly when the body is kept, and a caller's
    // own header is lost when the origin changes and the body is dropped.
    struct Case {
        int status;
        const char* method;
        bool rfc2616;
        bool otherOrigin;
        const char* seen; // the method /target saw
        bool bodyKept;
    };
    const Case cases[] = {
        { 301, "POST", false, false, "GET", false },  { 302, "POST", false, false, "GET", false },
        { 303, "POST", false, false, "GET", false },  { 307, "POST", false, false, "POST", true },
        { 308, "POST", false, false, "POST", true },  { 301, "POST", true, false, "POST", true },
        { 302, "POST", true, false, "POST", true },   { 303, "POST", true, false, "GET", false },
        { 301, "HEAD", false, false, "HEAD", false }, { 302, "HEAD", false, false, "HEAD", false },
        { 303, "HEAD", false, false, "HEAD", false }, { 308, "HEAD", false, false, "HEAD", false },
        { 302, "POST", false, true, "GET", false },   { 302, "HEAD", false, true, "HEAD", false },
        { 307, "POST", false, true, "POST", true },   { 308, "POST", false, true, "POST", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " " << c.status << (c.rfc2616 ? " (RFC 2616)" : "")
                                        << (c.otherOrigin ? " to another origin" : ""));
        // Both spellings lead to the same server and port, so its record shows the second request
        // in either case; the differing host name alone makes it another origin.
        const std::string target =
            c.otherOrigin ? "http://localhost:" + std::to_string(server.port()) + "/target" : server.url("/target");
        const std::string path = "/redirect/" + std::to_string(c.status);
        auto r = request(c.otherOrigin ? path + "?to=" + target : path);
        r->setRequestMethod(c.method);
        if (std::string(c.method) == "POST") {
            r->appendPostData(fnd::dataFromString("payload"));
            r->addRequestHeader("Content-Type", "text/plain");
        }
        r->addRequestHeader("X-Custom", "the caller's");
        r->addRequestHeader("Authorization", "Bearer t0ken");
        r->setShouldUseRFC2616RedirectBehaviour(c.rfc2616);
        auto delegate = runToEnd(r);
        ASSERT_EQ(delegate->finished, 1);
        EXPECT_EQ(r->redirectCount(), 1);
        EXPECT_EQ(r->url(), urlOf(target));
        // originalURL keeps the address the request was made with, while url above has moved on to
        // the target. Comparing just the path leaves out the "to" query that some rows add.
        EXPECT_EQ(r->originalURL()->path(), path);
        // The last recorded request is the one sent after the redirect; the one before it went to
        // /redirect and says nothing about what was changed.
        auto seen = server.received().back();
        EXPECT_EQ(seen.path, "/target");
        EXPECT_EQ(seen.method, c.seen);
        // An answer to HEAD has no body, so the echo cannot be read there; the method and headers
        // are still checked from the server's record.
        if (seen.method != "HEAD") {
            EXPECT_EQ(text(r->responseData()), std::string(c.seen) + " " + (c.bodyKept ? "payload" : ""));
        }
        EXPECT_EQ(seen.headers.count("Content-Type"), c.bodyKept ? 1u : 0u);
        // A POST sent on by 307 to the other host keeps its body and with it X-Custom, but loses
        // Authorization. A 302 to the same place becomes a GET and loses both.
        const bool dropsCallersHeaders = c.otherOrigin && !c.bodyKept;
        EXPECT_EQ(seen.headers.count("X-Custom"), dropsCallersHeaders ? 0u : 1u);
        EXPECT_EQ(seen.headers.count("Authorization"), c.otherOrigin ? 0u : 1u);
        EXPECT_NE(std::find(delegate->events.begin(), delegate->events.end(), "redirected"), delegate->events.end());
    }
}

// A redirect that is not followed is an ordinary result: its own status and body reach the caller.
// With following switched off, the 302 therefore yields "moved" and not the text of /target.
TEST_F(ResponseTest, OtherRedirectsAndDisabledRedirectsAreKept) {
    auto noFollow = request("/redirect/302");
    noFollow->setShouldRedirect(false);
    runToEnd(noFollow);
    EXPECT_EQ(noFollow->responseStatusCode(), 302);
    EXPECT_EQ(text(noFollow->responseData()), "moved");

    // The route sends a Location with 305 as with the other codes, and redirects are left enabled
    // here, so it is the status that keeps the client where it is.
    auto useProxy = request("/redirect/305");
    runToEnd(useProxy);
    EXPECT_EQ(useProxy->responseStatusCode(), 305);
    EXPECT_EQ(useProxy->redirectCount(), 0);
}

// Pins both sides of the limit. /chain/5 passes through 4, 3, 2 and 1 to /target and has made five
// redirects, which still succeeds; /chain/6 needs one more and fails.
TEST_F(ResponseTest, FiveRedirectsAreFollowedAndTheSixthFails) {
    auto five = request("/chain/5");
    runToEnd(five);
    EXPECT_FALSE(five->error());
    EXPECT_EQ(five->redirectCount(), 5);
    EXPECT_EQ(text(five->responseData()), "GET ");

    auto six = request("/chain/6");
    auto delegate = runToEnd(six);
    EXPECT_EQ(delegate->failed, 1);
    EXPECT_ERROR(six->error(), HcHTTPRequestErrorDomain, hcerror::kTooManyRedirects);
    EXPECT_EQ(six->error()->localizedDescription, "The request failed because it redirected too many times");
    // After a failure partway through the chain the request still names the address it started
    // from.
    EXPECT_EQ(six->originalURL(), urlOf(server.url("/chain/6")));
}

// Answers a redirect itself: it notes the URL offered and sends the request on to a changed one.
// Appending "?confirmed=1" yields a proper URL because the offered target, /target, has no query
// of its own.
class ConfirmingDelegate : public RecordingDelegate {
public:
    void request_willRedirectToURL(const HcRequestPtr& request, const HcURL& url) override {
        asked = url;
        request->redirectToURL(*HcURL::parse(url.absoluteString() + "?confirmed=1"));
    }
    std::optional<HcURL> asked;
};

TEST_F(ResponseTest, ADelegateThatConfirmsRedirectsChoosesTheTarget) {
    auto r = request("/redirect/302");
    auto delegate = std::make_shared<ConfirmingDelegate>();
    r->setDelegate(delegate);
    r->startAsynchronous();
    runMainUntil([&] { return delegate->ended() > 0; });
    ASSERT_TRUE(delegate->asked);
    // The URL offered to the delegate is already absolute, although the route sent the bare path
    // "/target".
    EXPECT_EQ(*delegate->asked, urlOf(server.url("/target")));
    EXPECT_EQ(server.received().back().params.count("confirmed"), 1u);
    EXPECT_EQ(delegate->finished, 1);
}

// Follows one 307 from the fixture's server to a second one reached under another host name, with
// a cookie stored for the first host. RawServer keeps the request text as received, so the absence
// of the header can be checked directly.
TEST_F(ResponseTest, CookiesAreNotCarriedToTheNextLocationOn307) {
    RawServer other([](RawServer::Connection& c) {
        if (c.readRequest()) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
    });
    server.on("GET", "/to-other", [&](const ServedRequest&, ServedResponse& r) {
        r.status = 307;
        r.headers.emplace_back("Location", "http://localhost:" + std::to_string(other.port()) + "/");
    });
    auto jar = pnet::Cookie::parseSetCookie("mine=1", *pnet::UrlComponents::parse(server.url("/")), 0);
    pnet::CookieStorage::shared().setCookie(*jar);
    auto r = request("/to-other");
    runToEnd(r);
    ASSERT_FALSE(r->error());
    // Shows that the cookie was really sent to the first server; without this the missing header
    // at the second one would prove nothing.
    EXPECT_NE(server.received().back().headers.count("Cookie"), 0u);
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].find("Cookie:"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Bodies

TEST_F(ResponseTest, GzipIsInflatedWhenAskedForOrWhileReceiving) {
    auto deferred = request("/gzip");
    runToEnd(deferred);
    EXPECT_TRUE(deferred->isResponseCompressed());
    EXPECT_EQ(text(deferred->responseData()), sampleText());
    // The raw data stays compressed even after responseData has been read. The comparison relies
    // on the compressor giving the same bytes for the same text each time.
    EXPECT_EQ(text(deferred->rawResponseData()), fwtest::compressed(sampleText()));

    auto immediate = request("/gzip");
    immediate->setShouldWaitToInflateCompressedResponses(false);
    runToEnd(immediate);
    EXPECT_EQ(text(immediate->responseData()), sampleText());
    // When inflating happens during receipt the compressed bytes are not kept, so the raw data and
    // the response data are the same text.
    EXPECT_EQ(text(immediate->rawResponseData()), sampleText());
}

// The moment of inflating decides how bad data shows. If it is put off, the transfer itself
// succeeds and the reader later gets no data; if it happens during receipt, it is part of the
// transfer and fails the request. Callers in the deferred mode must therefore check the data as
// well as the error.
TEST_F(ResponseTest, BrokenGzipGivesNoDataOrAnError) {
    auto deferred = request("/not-gzip");
    runToEnd(deferred);
    EXPECT_FALSE(deferred->error());
    EXPECT_FALSE(deferred->responseData());
    EXPECT_FALSE(deferred->responseString());

    auto immediate = request("/not-gzip");
    immediate->setShouldWaitToInflateCompressedResponses(false);
    runToEnd(immediate);
    EXPECT_ERROR(immediate->error(), HcHTTPRequestErrorDomain, hcerror::kCompression);
}

TEST_F(ResponseTest, AGzipBodyInflatesWithinItsBoundOrFails) {
    // The bound of 1 << 20 bytes applies to bodies kept in memory, in both modes; the rows that
    // write to a file expect the full 3 << 20 bytes despite the same setting.
    struct Case {
        const char* name;
        bool deferred;
        bool toFile;
        bool fails;
    };
    const Case cases[] = {
        { "in memory, inflated when read", true, false, true },
        { "in memory, inflated while received", false, false, true },
        { "to a file, inflated at the end", true, true, false },
        { "to a file, inflated while received", false, true, false },
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request("/bomb");
        r->setMaxInflatedResponseSize(1 << 20);
        r->setShouldWaitToInflateCompressedResponses(c.deferred);
        if (c.toFile) {
            r->setDownloadDestinationPath(dir.file("bomb.bin"));
        }
        auto delegate = runToEnd(r);
        if (c.fails) {
            // This holds for the deferred row too: the body is found too large before the request
            // reports success. Broken gzip differs, as in that mode it leaves the request without
            // an error.
            EXPECT_EQ(delegate->finished, 0);
            EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kCompression);
            EXPECT_EQ(r->error()->localizedDescription,
                      "Decompression of data failed: it inflates to more than 1048576 bytes");
            EXPECT_FALSE(r->responseData());
        } else {
            ASSERT_FALSE(r->error()) << r->error()->debugDescription();
            EXPECT_EQ(std::filesystem::file_size(dir.file("bomb.bin")), 3u << 20);
        }
    }
}

// A cut stream may well inflate to some good text first. That part must not be handed out as if it
// were the body: the deferred request gives no data, the immediate one fails.
TEST_F(ResponseTest, AGzipBodyCutShortIsNoResult) {
    auto deferred = request("/cut-gzip");
    runToEnd(deferred);
    EXPECT_FALSE(deferred->error());
    EXPECT_FALSE(deferred->responseData());

    auto immediate = request("/cut-gzip");
    immediate->setShouldWaitToInflateCompressedResponses(false);
    auto delegate = runToEnd(immediate);
    EXPECT_EQ(delegate->finished, 0);
    EXPECT_ERROR(immediate->error(), HcHTTPRequestErrorDomain, hcerror::kCompression);
}

TEST_F(ResponseTest, ChunkedBodyArrivesWhole) {
    auto r = request("/chunked");
    runToEnd(r);
    EXPECT_EQ(text(r->responseData()), "first second " + std::string(70000, 'x') + " last");
    // A chunked answer carries no Content-Length, so there is no announced size to hold on to.
    EXPECT_EQ(r->contentLength(), r->totalBytesRead()) << "without a length the bytes read count";
}

TEST_F(ResponseTest, CharsetDecidesTheText) {
    // The body is the same five bytes in each row. Read as UTF-8 they stay as they are; read as
    // ISO Latin-1, C3 and A9 become two characters of their own, which in UTF-8 are C3 83 and C2
    // A9.
    struct Case {
        const char* type;
        const char* text;
    };
    const Case cases[] = {
        { "text/plain; charset=utf-8", "caf\xC3\xA9" },
        { "text/html;charset=UTF-8", "caf\xC3\xA9" },
        { "text/plain", "caf\xC3\x83\xC2\xA9" },                  // read as ISO Latin-1
        { "text/plain; charset=klingon", "caf\xC3\x83\xC2\xA9" }, // unknown: ISO Latin-1
        { "", "caf\xC3\x83\xC2\xA9" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::string query;
        // Encodes everything but letters and digits, so "text/plain; charset=utf-8" travels as
        // "text%2Fplain%3B%20charset%3Dutf%2D8" and its "=" and ";" cannot be taken for query
        // syntax. The loop variable is unsigned because isalnum is undefined for negative values.
        for (unsigned char ch : std::string(c.type)) {
            query += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : fnd::stringFormat("%%%02X", ch);
        }
        auto r = HcHTTPRequest::requestWithURL(urlOf(server.url("/charset?type=" + query)));
        r->setAllowCompressedResponse(false);
        runToEnd(r);
        EXPECT_EQ(r->responseString(), std::string(c.text));
    }
}

// "http:/..//other.example/x" has a single slash after the scheme and so names no host. Resolved
// against /a/b it is a path on the same server, and removing the ".." at the root leaves
// "//other.example/x". Were that text parsed again as a reference, its two slashes would turn
// other.example into a host.
TEST(ResponseRedirect, ALocationRepeatingTheSchemeStaysOnTheHost) {
    RawServer server([](RawServer::Connection& c) {
        // The loop serves a second request on the same connection; if the client opens a new one
        // instead, the handler runs again and answers just as well.
        while (auto request = c.readRequest()) {
            // rfind with position 0 tests for a prefix. The space after the path keeps longer
            // paths from matching.
            if (request->rfind("GET /a/b ", 0) == 0) {
                c.write("HTTP/1.1 302 Found\r\nLocation: http:/..//other.example/x\r\nContent-Length: 0\r\n\r\n");
            } else {
                c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            }
        }
    });
    auto r = HcHTTPRequest::requestWithURL(urlOf(server.url("/a/b")));
    runToEnd(r);
    ASSERT_FALSE(r->error()) << r->error()->debugDescription();
    EXPECT_EQ(text(r->responseData()), "ok");
    ASSERT_EQ(server.requests().size(), 2u);
    // The request line has to carry both leading slashes, which shows that the path was not
    // shortened on its way out.
    EXPECT_EQ(server.requests()[1].rfind("GET //other.example/x HTTP/1.1\r\n", 0), 0u);
}

// Each FF byte is U+00FF in ISO Latin-1 and becomes C3 BF in UTF-8, while 7F stays one byte: five
// bytes in, nine out. A decoder that took one of these names for a wide or other Unicode encoding
// would give different text.
TEST(ResponseCharset, ACharsetNoListHoldsFallsBackToLatin1AndTheTextStaysUtf8) {
    for (const char* charset : { "ucs-4", "ucs4", "iso-10646", "wchar_t", "u+tf8" }) {
        SCOPED_TRACE(charset);
        RawServer server([charset](RawServer::Connection& c) {
            if (c.readRequest()) {
                c.write(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=") + charset +
                        "\r\nContent-Length: 5\r\n\r\n\xFF\x7F\xFF\xFF\xFF");
            }
        });
        auto r = HcHTTPRequest::requestWithURL(urlOf(server.url("/")));
        runToEnd(r);
        EXPECT_EQ(r->responseString(), "\xC3\xBF\x7F\xC3\xBF\xC3\xBF\xC3\xBF");
    }
}

TEST_F(ResponseTest, CookiesAreStoredAndSentBack) {
    auto set = request("/set-cookie");
    runToEnd(set);
    ASSERT_EQ(set->responseCookies().size(), 2u);
    // The session cookies are kept by the class and not by one request, so a later request can
    // send them.
    auto sessionNames = HcHTTPRequest::sessionCookies();
    EXPECT_TRUE(
        std::any_of(sessionNames.begin(), sessionNames.end(), [](const HcCookie& c) { return c.name == "token"; }));

    auto echo = request("/echo-cookie");
    runToEnd(echo);
    // Name and value alone are sent back, in the order in which they were set; the Path attribute
    // stays with the client.
    EXPECT_EQ(text(echo->responseData()), "token=t1; other=o2");

    HcHTTPRequest::setSessionCookies({});
    auto after = request("/echo-cookie");
    runToEnd(after);
    EXPECT_EQ(text(after->responseData()), "") << "replacing the session cookies deletes the old ones";
}

// Neither the request nor its delegate offers credentials. The request then fails, yet the 401
// stays readable, so a caller can tell a refused login from a broken connection.
TEST_F(ResponseTest, AChallengeNobodyAnswersFailsWithCodeThree) {
    auto r = request("/private");
    auto delegate = runToEnd(r);
    EXPECT_EQ(delegate->failed, 1);
    EXPECT_EQ(r->responseStatusCode(), 401);
    EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kAuthenticationNeeded);
    EXPECT_EQ(r->error()->localizedDescription, "Authentication needed");
}

// Counts the pieces and their bytes and drops the contents, so a test can tell delivery in parts
// from one delivery at the end.
class PieceCollector : public RecordingDelegate {
public:
    void request_didReceiveData(const HcRequestPtr&, const fnd::Data& data) override {
        ++pieces;
        bytes += data.size();
    }
    int pieces { 0 };
    size_t bytes { 0 };
};

TEST_F(ResponseTest, ADataDelegateGetsPiecesAndNothingIsKept) {
    auto r = request("/big");
    auto delegate = std::make_shared<PieceCollector>();
    r->setDelegate(delegate);
    r->startAsynchronous();
    runMainUntil([&] { return delegate->ended() > 0; });
    EXPECT_EQ(delegate->bytes, 300000u);
    EXPECT_GT(delegate->pieces, 1);
    // The raw data exists but is empty here, unlike a download to a file, where there is none at
    // all.
    EXPECT_TRUE(r->rawResponseData() && r->rawResponseData()->empty());

    auto blockRequest = request("/big");
    size_t blockBytes = 0;
    // The block writes to a local variable by reference, which works because runToEnd returns
    // after the request has ended.
    blockRequest->setDataReceivedBlock([&](const fnd::Data& data) { blockBytes += data.size(); });
    runToEnd(blockRequest);
    EXPECT_EQ(blockBytes, 300000u);
}

// ---------------------------------------------------------------------------------------
// Downloads to a file

TEST_F(ResponseTest, DownloadGoesThroughATemporaryFile) {
    TempDir dir;
    std::string destination = dir.file("big.bin");
    // A file is already in place, so the test also shows that a finished download replaces it and
    // does not append to it or refuse.
    writeFile(destination, "old contents");
    auto r = request("/big");
    r->setDownloadDestinationPath(destination);
    runToEnd(r);
    ASSERT_FALSE(r->error());
    EXPECT_EQ(readFile(destination), std::string(300000, 'b'));
    EXPECT_FALSE(r->rawResponseData());
    // Once the contents have been moved to the destination, the request no longer names a
    // temporary file.
    EXPECT_FALSE(r->temporaryFileDownloadPath());
}

TEST_F(ResponseTest, CompressedDownloadIsInflatedEitherWay) {
    TempDir dir;
    for (bool wait : { true, false }) {
        // A file name per mode keeps the second pass from succeeding on what the first one wrote.
        std::string destination = dir.file(wait ? "deferred.txt" : "immediate.txt");
        auto r = request("/gzip");
        r->setShouldWaitToInflateCompressedResponses(wait);
        r->setDownloadDestinationPath(destination);
        runToEnd(r);
        ASSERT_FALSE(r->error()) << r->error()->debugDescription();
        EXPECT_EQ(readFile(destination), sampleText());
    }
}

// The transfer itself works; the failure comes at the end, when the file is to go into a directory
// that does not exist. The temporary path in the message is not set by the test, so just the text
// around it is compared.
TEST_F(ResponseTest, ADownloadThatCannotBeMovedFailsWithCodeEight) {
    auto r = request("/big");
    r->setDownloadDestinationPath(std::string("/nonexistent-dir/file.bin"));
    runToEnd(r);
    EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kFileHandling);
    EXPECT_EQ(r->error()->localizedDescription.rfind("Failed to move file from '", 0), 0u);
    EXPECT_NE(r->error()->localizedDescription.find("' to '/nonexistent-dir/file.bin'"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Servers that misbehave

std::shared_ptr<RawServer> replying(std::string reply) {
    // The reply is captured by copy because the handler runs after this function has returned. The
    // handler writes once and returns, and the tests with a short or unmeasured body count on the
    // connection ending then.
    return std::make_shared<RawServer>([reply](RawServer::Connection& c) {
        if (c.readRequest()) {
            c.write(reply);
        }
    });
}

TEST(MisbehavingServer, BadAnswersEndInAConnectionFailure) {
    struct Case {
        const char* name;
        std::string reply;
    };
    // The lengths test the number reader from several sides: -1 has no meaning as a size, the row
    // of nines does not fit in 64 bits, and 18446744073709551615 is the largest value that does.
    // In the chunked row, "zz" is no hexadecimal size.
    const Case cases[] = {
        { "garbage status line", "GARBAGE\r\n\r\nbody" },
        { "body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nten bytes!" },
        { "negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nx" },
        { "huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nx" },
        { "length beyond the body, then close", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\nx" },
        { "connection closed at once", "" },
        { "broken chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = replying(c.reply);
        auto r = HcHTTPRequest::requestWithURL(urlOf(server->url("/")));
        auto delegate = runToEnd(r);
        EXPECT_EQ(delegate->failed, 1);
        EXPECT_EQ(delegate->finished, 0);
        EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kConnectionFailure);
    }
}

TEST(MisbehavingServer, EndlessHeadEndsInAConnectionFailure) {
    RawServer server([](RawServer::Connection& c) {
        if (!c.readRequest()) {
            return;
        }
        c.write("HTTP/1.1 200 OK\r\n");
        // The work is done in the condition, so the body is empty. Each header takes 8 + 200 + 2 =
        // 210 bytes, about 21 MB in all, and the blank line that would end the head is never sent.
        // A failed write, as when the client hangs up, ends the loop early.
        for (int i = 0; i < 100000 && c.write("X-More: " + std::string(200, 'm') + "\r\n"); ++i) {
        }
    });
    auto r = HcHTTPRequest::requestWithURL(urlOf(server.url("/")));
    runToEnd(r);
    EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kConnectionFailure);
}

TEST(MisbehavingServer, LengthIsReadAsADecimalNumber) {
    // Read as octal, 010 would be 8 and the body would lose its last two digits; read as decimal
    // it matches the ten bytes sent.
    auto server = replying("HTTP/1.1 200 OK\r\nContent-Length: 010\r\n\r\n0123456789");
    auto r = HcHTTPRequest::requestWithURL(urlOf(server->url("/")));
    runToEnd(r);
    ASSERT_FALSE(r->error()) << r->error()->debugDescription();
    EXPECT_EQ(r->contentLength(), 10u);
    EXPECT_EQ(text(r->responseData()), "0123456789");
}

TEST(MisbehavingServer, BodyEndingWithTheConnection) {
    // With neither a length nor chunks, the end of the connection is the end of the body, and the
    // content length is then the 13 bytes that came. The close that counts as a failure for a body
    // shorter than its length is a proper end here.
    auto server = replying("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end");
    auto r = HcHTTPRequest::requestWithURL(urlOf(server->url("/")));
    runToEnd(r);
    ASSERT_FALSE(r->error());
    EXPECT_EQ(text(r->responseData()), "until the end");
    EXPECT_EQ(r->contentLength(), 13u);
}

} // namespace

namespace {

// Two requests share one partial file. The first gets ten of twenty bytes and times out, leaving
// them on disk; the second finds them, asks for the rest from byte 10 and ends with the joined
// file.
TEST(ResumedDownload, ContinuesFromThePartialFile) {
    RawServer server([](RawServer::Connection& c) {
        auto request = c.readRequest();
        if (!request) {
            return;
        }
        // The offset is the size of the partial file. A client that ignored it would get the first
        // answer again and time out, so the test cannot pass by downloading afresh.
        if (request->find("Range: bytes=10-") != std::string::npos) {
            c.write("HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\nContent-Range: bytes 10-19/20\r\n\r\n"
                    "klmnopqrst");
        } else {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nabcdefghij");
            // The silence is ten times the watchdog's time, so the missing bytes cannot turn up
            // while the test waits.
            c.pause(10 * kWatchdogSeconds);
        }
    });
    TempDir dir;
    // Both requests need the same paths and settings: the temporary path is how the second finds
    // what the first left, and allowing resumption is what keeps that file after the time-out, as
    // FailedDownload shows by leaving it out.
    auto configure = [&](const HcRequestPtr& r) {
        r->setDownloadDestinationPath(dir.file("final.txt"));
        r->setTemporaryFileDownloadPath(dir.file("partial.txt"));
        r->setAllowResumeForFileDownloads(true);
        r->setAllowCompressedResponse(false);
    };
    auto first = HcHTTPRequest::requestWithURL(urlOf(server.url("/file")));
    configure(first);
    runToTimeOutAfter(first, 10);
    EXPECT_ERROR(first->error(), HcHTTPRequestErrorDomain, hcerror::kTimedOut);
    EXPECT_EQ(readFile(dir.file("partial.txt")), "abcdefghij");

    auto second = HcHTTPRequest::requestWithURL(urlOf(server.url("/file")));
    configure(second);
    runToEnd(second);
    ASSERT_FALSE(second->error()) << second->error()->debugDescription();
    EXPECT_EQ(second->partialDownloadSize(), 10u);
    EXPECT_EQ(readFile(dir.file("final.txt")), "abcdefghijklmnopqrst");
    // The partial file is gone after success, so a later request would not take it for an
    // unfinished download.
    EXPECT_FALSE(std::filesystem::exists(dir.file("partial.txt")));
}

// The same half answer as in ResumedDownload, but without allowing resumption: the partial file is
// then removed on failure, and nothing appears at the destination.
TEST(FailedDownload, LeavesNoPartialFileBehind) {
    RawServer server([](RawServer::Connection& c) {
        if (c.readRequest()) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nabcdefghij");
            c.pause(10 * kWatchdogSeconds);
        }
    });
    TempDir dir;
    auto r = HcHTTPRequest::requestWithURL(urlOf(server.url("/file")));
    r->setDownloadDestinationPath(dir.file("final.txt"));
    r->setTemporaryFileDownloadPath(dir.file("partial.txt"));
    runToTimeOutAfter(r, 10);
    EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kTimedOut);
    EXPECT_FALSE(std::filesystem::exists(dir.file("partial.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("final.txt")));
}

// Under a limit the client reads at most that many bytes in each second it measures, so
// four and a half seconds' worth takes five of them: more than three seconds, however the
// first fell (it may have begun before this download, with what the process read
// earlier). The rate is measured over the whole download, from before it starts to its
// end: a stall of the process only slows it, so neither a burst that catches up after
// one nor the client's running average (which counts what earlier requests of the
// process read) can make it look faster than it was.
TEST(Throttling, ADownloadIsHeldNearTheLimit) {
    constexpr unsigned long kLimit = 100000;
    constexpr size_t kBytes = kLimit * 9 / 2;
    HttpTestServer server;
    server.on("GET", "/big", [](const ServedRequest&, ServedResponse& r) { r.body = std::string(kBytes, 'b'); });
    server.start();
    HcHTTPRequest::setMaxBandwidthPerSecond(kLimit);
    auto r = HcHTTPRequest::requestWithURL(urlOf(server.url("/big")));
    bool slept = false;
    // Looks at the limiter whenever bytes arrive and remembers if it was ever holding the stream
    // back; asking once at the end could miss it. The request pointer is captured by reference,
    // since a copy stored in the request's own block would keep the request alive.
    r->setBytesReceivedBlock([&](int64_t, uint64_t) {
        slept = slept || HcHTTPRequest::throttleWakeUpDelay() > 0 || !r->readStreamIsScheduled();
    });
    const double start = fnd::monotonicNow();
    runToEnd(r);
    const double took = fnd::monotonicNow() - start;
    // The limit applies to the whole process. It is lifted before the first check because a failed
    // ASSERT leaves the test at once and would leave later tests throttled.
    HcHTTPRequest::setMaxBandwidthPerSecond(0);
    ASSERT_FALSE(r->error());
    EXPECT_EQ(r->responseData()->size(), kBytes);
    EXPECT_TRUE(slept);
    // The bound of 150000 bytes a second means that 450000 bytes must have taken at least three
    // seconds.
    EXPECT_LE(kBytes / took, kLimit * 1.5) << "the download took " << took << " s";
}

// The main request is never started, so its content length can come from nowhere but the HEAD
// request made from it. The route answers GET, and the server serves the HEAD from it with the
// length of the body it would have sent.
TEST(HeadRequest, ReportsTheLengthToItsMainRequest) {
    HttpTestServer server;
    server.on("GET", "/big", [](const ServedRequest&, ServedResponse& r) { r.body = std::string(250000, 'b'); });
    server.start();
    auto main = HcHTTPRequest::requestWithURL(urlOf(server.url("/big")));
    // Set before HEADRequest is called, so that the new request can take the header over from its
    // main request.
    main->addRequestHeader("X-From-Main", "1");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto head = main->HEADRequest();
    head->setDelegate(delegate);
    EXPECT_EQ(head->requestMethod(), "HEAD");
    EXPECT_EQ(head->mainRequest(), main);
    head->startSynchronous();
    EXPECT_FALSE(head->error());
    EXPECT_EQ(main->contentLength(), 250000u);
    EXPECT_TRUE(delegate->events.empty()) << "a request made for another reports nothing itself";
    EXPECT_EQ(server.received().back().method, "HEAD");
    EXPECT_EQ(server.received().back().headers.count("X-From-Main"), 1u);
}

} // namespace

namespace {

TEST(SlowReceiver, PiecesForABusyMainThreadStayBounded) {
    constexpr size_t kBytes = 24 * 1024 * 1024;
    HttpTestServer server;
    server.on("GET", "/huge", [](const ServedRequest&, ServedResponse& r) { r.body = std::string(kBytes, 'h'); });
    server.start();
    auto r = HcHTTPRequest::requestWithURL(urlOf(server.url("/huge")));
    r->setAllowCompressedResponse(false);
    size_t received = 0;
    // This total grows while the main thread runs its loop and stands still during the busy phase
    // below; progress there has to be read from totalBytesRead.
    r->setDataReceivedBlock([&](const fnd::Data& data) { received += data.size(); });
    auto delegate = std::make_shared<RecordingDelegate>();
    r->setDelegate(delegate);
    r->startAsynchronous();
    // The test server copies the 24 MB body a few times before its first byte goes out;
    // under load that alone can take several seconds, so the request waits for it as long
    // as this watchdog does (the program's default time-out), which only catches hangs.
    runMainUntil([&] { return received > 0; });
    // The main thread is busy (it does not run its loop here): the request stops reading
    // once enough waits for it, or, were it not bounded, reads the whole body. However
    // slowly a busy machine reads, each is waited for as long as bytes still come; the
    // watchdog runs out only when none have for its time.
    uint64_t read = r->totalBytesRead();
    double stalled = fnd::monotonicNow() + kWatchdogSeconds;
    // Ends in one of two ways: the stream was taken off its schedule because enough is waiting, or
    // the whole body was read. The checks after the loop tell these apart.
    while (r->readStreamIsScheduled() && r->totalBytesRead() < kBytes) {
        // Any new byte moves the deadline on, so a slow transfer does not run into it and a stuck
        // one does.
        if (const uint64_t now = r->totalBytesRead(); now != read) {
            read = now;
            stalled = fnd::monotonicNow() + kWatchdogSeconds;
        }
        ASSERT_LT(fnd::monotonicNow(), stalled) << "watchdog: the stream read nothing more and went on reading";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(r->readStreamIsScheduled()) << "the stream read on";
    // A stream that has read everything may also be unscheduled, so the check above is not enough:
    // the reading must have stopped short of the full size.
    EXPECT_LT(r->totalBytesRead(), kBytes);
    // The rest comes as the main thread takes the pieces: waited for while they come.
    while (delegate->ended() == 0) {
        // Taken anew in each round, which gives every wait its own full watchdog time, counted
        // from the last piece that came.
        const size_t before = received;
        ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return delegate->ended() > 0 || received != before; },
                                                  kWatchdogSeconds))
            << "watchdog: nothing more came for " << kWatchdogSeconds << " s";
    }
    EXPECT_EQ(delegate->finished, 1);
    // Pausing and resuming the stream must neither lose nor repeat a piece: the total is the exact
    // size of the body.
    EXPECT_EQ(received, kBytes);
}

} // namespace

namespace {

// One request, two answers: the first stops after ten bytes, the second is complete. Had the retry
// gone on writing after the leftover, the file would hold thirty letters and not twenty.
TEST(RetriedDownload, StartsTheFileAfreshAfterATimeOut) {
    RawServer server([](RawServer::Connection& c) {
        if (!c.readRequest()) {
            return;
        }
        // The answer is chosen by connection, so the retry has to arrive on a new one to get the
        // full body.
        if (c.index() == 0) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nabcdefghij");
            c.pause(10 * kWatchdogSeconds);
        } else {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nabcdefghijklmnopqrst");
        }
    });
    TempDir dir;
    auto r = HcHTTPRequest::requestWithURL(urlOf(server.url("/file")));
    r->setDownloadDestinationPath(dir.file("final.txt"));
    // The first answer stops halfway and times out; the retry then has the whole time-out
    // of real time to finish, however slowly a busy machine serves it.
    r->setNumberOfTimesToRetryOnTimeout(1);
    auto delegate = runToTimeOutAfter(r, 10);
    // The delegate hears of one end, the final one; the time-out that led to the retry is seen in
    // retryCount and not as a failure.
    ASSERT_EQ(delegate->ended(), 1);
    ASSERT_FALSE(r->error()) << r->error()->debugDescription();
    EXPECT_EQ(r->retryCount(), 1);
    EXPECT_EQ(readFile(dir.file("final.txt")), "abcdefghijklmnopqrst");
}

} // namespace
