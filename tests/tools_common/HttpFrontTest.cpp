#include "tools/common/HttpFront.h"

#include "tests/support/RawClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using fwtest::httpRequest;
using fwtest::RawClient;
using fwtest::steadySeconds;
using tools::HttpFront;
using tools::HttpHead;
using tools::HttpLimits;
using tools::HttpReply;

namespace {

HttpLimits smallLimits() {
    HttpLimits limits;
    limits.maxHeaderCount = 8;
    limits.maxHeadBytes = 1024;
    limits.maxBodyBytes = 1000;
    limits.workers = 2;
    limits.queueLength = 8;
    return limits;
}

// A front whose POST /echo answers the body it read ("<size> <body>", or "short" when the
// body did not arrive whole), and whose GET /text answers a fixed text.
class EchoFront {
public:
    explicit EchoFront(HttpLimits limits) : m_front(limits) {
        m_front.routes().Post("/echo", [this](const httplib::Request&, httplib::Response& response,
                                              const httplib::ContentReader& reader) {
            std::string body;
            bool whole = reader([&](const char* data, size_t length) {
                body.append(data, length);
                return true;
            });
            ++m_handled;
            response.set_content(whole ? std::to_string(body.size()) + " " + body : std::string("short"), "text/plain");
        });
        m_front.routes().Get("/text", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("0123456789", "text/plain");
        });
        m_front.routes().Get("/big", [](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(3 << 20, "application/octet-stream",
                                          [](size_t offset, size_t length, httplib::DataSink& sink) {
                                              std::string piece(std::min<size_t>(length, 100000), 'a');
                                              piece[0] = static_cast<char>('a' + offset % 26);
                                              return sink.write(piece.data(), piece.size());
                                          });
        });
        m_front.routes().Get("/throw", [](const httplib::Request&, httplib::Response&) {
            throw std::runtime_error("/secret/path/of/the/server");
        });
    }
    ~EchoFront() { m_front.stop(); }

    HttpFront& front() { return m_front; }
    void start() { ASSERT_FALSE(m_front.start("127.0.0.1", 0)); }
    int port() const { return m_front.port(); }
    int handled() const { return m_handled; }

private:
    HttpFront m_front;
    std::atomic<int> m_handled { 0 };
};

std::string chunked(const std::string& framing) {
    return "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + framing;
}

} // namespace

TEST(HttpFrontTest, SlowHeadsHoldNoWorkerThread) {
    HttpLimits limits = smallLimits();
    limits.readTimeoutSeconds = 60; // far beyond the watchdog: nothing may wait for it
    limits.keepAliveTimeoutSeconds = 60;
    EchoFront echo(limits);
    echo.start();
    // Far more half-sent heads and idle connections than threads, trickling on.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<RawClient>(echo.port()));
        if (i % 2 == 0) {
            slow.back()->send("POST /echo HTTP/1.1\r\nHost: x\r\n");
        }
    }
    for (size_t i = 0; i < slow.size(); i += 2) {
        slow[i]->send("X");
    }
    double start = steadySeconds();
    for (int i = 0; i < 5; ++i) {
        RawClient client(echo.port());
        client.send(httpRequest("POST", "/echo", "ab"));
        EXPECT_EQ(client.readResponse().body, "2 ab");
    }
    EXPECT_LT(steadySeconds() - start, 5.0);
}

TEST(HttpFrontTest, ChunkedBodiesAreReadWholeOrRefused) {
    EchoFront echo(smallLimits());
    echo.start();
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string body;
    };
    const std::string tiny = [] {
        std::string framing;
        for (int i = 0; i < 600; ++i) {
            framing += "1\r\na\r\n";
        }
        return framing + "0\r\n\r\n";
    }();
    const std::vector<Case> cases = {
        { "two chunks", chunked("3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n"), 200, "5 abcde" },
        { "data at the cap in tiny chunks", chunked(tiny), 200, "600 " + std::string(600, 'a') },
        { "data past the cap", chunked("3e9\r\n" + std::string(1001, 'a') + "\r\n0\r\n\r\n"), 413, "" },
        { "a size that is no number", chunked("zz\r\nabc\r\n0\r\n\r\n"), 400, "" },
        { "a length beside the chunks",
          "POST /echo HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400,
          "" },
        { "another coding", "POST /echo HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400, "" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RawClient client(echo.port());
        client.send(test.request);
        RawClient::Response response = client.readResponse();
        EXPECT_EQ(response.status, test.status);
        if (test.status == 200) {
            EXPECT_EQ(response.body, test.body);
        } else {
            EXPECT_TRUE(client.closedWithin());
        }
    }
}

TEST(HttpFrontTest, AStreamedBodyMustKeepItsPace) {
    HttpLimits limits = smallLimits();
    limits.maxBodyBytes = 1 << 20;
    limits.bufferedBodyBytes = 1024;
    limits.readTimeoutSeconds = 0.2;
    limits.minBodyBytesPerSecond = 100 * 1024;
    EchoFront echo(limits);
    echo.start();

    // Longer than the read time-out, but every piece buys more than the wait for the next.
    RawClient steady(echo.port());
    steady.send("POST /echo HTTP/1.1\r\nContent-Length: 163840\r\n\r\n");
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        steady.send(std::string(32768, 'x'));
    }
    RawClient::Response whole = steady.readResponse();
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.substr(0, 7), "163840 ");

    // A body that stops coming ends at the read time-out; the handler hears it is short.
    RawClient stalled(echo.port());
    stalled.send("POST /echo HTTP/1.1\r\nContent-Length: 163840\r\n\r\n" + std::string(4096, 'x'));
    double start = steadySeconds();
    RawClient::Response cut = stalled.readResponse();
    EXPECT_EQ(cut.body, "short");
    EXPECT_LT(steadySeconds() - start, 2.0);
}

TEST(HttpFrontTest, AHeadCheckRefusesBeforeAnyBodyIsRead) {
    EchoFront echo(smallLimits());
    std::vector<std::string> seen;
    std::mutex seenMutex;
    echo.front().setHeadCheck([&](const HttpHead& head) -> std::optional<HttpReply> {
        std::lock_guard lock(seenMutex);
        seen.push_back(std::string(head.method) + " " + std::string(head.path) + " " +
                       (head.hasQueryKey("big") ? "big" : "-") + " " + std::string(head.header("x-note").value_or("")));
        if (head.hasQueryKey("big") && head.hasBody()) {
            return HttpReply { 413, "no", "text/plain" };
        }
        return std::nullopt;
    });
    echo.start();
    RawClient refused(echo.port());
    refused.send("POST /echo?a=1&big HTTP/1.1\r\nX-Note: n1\r\nContent-Length: 900\r\n\r\n");
    RawClient::Response answer = refused.readResponse();
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(answer.body, "no");
    EXPECT_TRUE(refused.closedWithin());

    RawClient passed(echo.port());
    passed.send(httpRequest("POST", "/echo?bigger", "ok"));
    EXPECT_EQ(passed.readResponse().body, "2 ok");
    EXPECT_EQ(echo.handled(), 1);
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen, (std::vector<std::string> { "POST /echo big n1", "POST /echo - " }));
}

TEST(HttpFrontTest, ARawHandlerGetsTheHeadAsSentAndEveryConnectionCarriesOne) {
    HttpLimits limits = smallLimits();
    HttpFront front(limits);
    std::string lastHead;
    std::mutex headMutex;
    front.setRawHandler([&](std::string_view head, const std::string& peer) {
        std::lock_guard lock(headMutex);
        lastHead = std::string(head);
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(peer.size()) + "\r\n\r\n" + peer;
    });
    ASSERT_FALSE(front.start("127.0.0.1", 0));
    RawClient client(front.port());
    client.send("Get http://portal.test/a HTTP/1.1\r\nUser-Agent: x\r\n\r\nGET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.readResponse().body, "127.0.0.1");
    EXPECT_TRUE(client.closedWithin());
    {
        std::lock_guard lock(headMutex);
        EXPECT_EQ(lastHead, "Get http://portal.test/a HTTP/1.1\r\nUser-Agent: x\r\n\r\n");
    }
    // A line feed inside the request line, or a control character, is no head at all.
    for (std::string bad : { "GE\nT http://a/ HTTP/1.1\r\n\r\n", "GET http://a/\x01 HTTP/1.1\r\n\r\n" }) {
        RawClient odd(front.port());
        odd.send(bad);
        EXPECT_EQ(odd.readResponse().status, 400);
    }
    front.stop();
}

TEST(HttpFrontTest, AtTheConnectionCapTheLongestWaitingMakesRoom) {
    HttpLimits limits = smallLimits();
    limits.maxConnections = 4;
    limits.keepAliveTimeoutSeconds = 60;
    EchoFront echo(limits);
    echo.start();
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<RawClient>(echo.port()));
    }
    for (int i = 0; i < 3; ++i) {
        RawClient client(echo.port());
        client.send(httpRequest("POST", "/echo", "x"));
        EXPECT_EQ(client.readResponse().body, "1 x");
    }
    EXPECT_TRUE(idle[0]->closedWithin());
}

TEST(HttpFrontTest, RangesBeyondTheCapAreIgnored) {
    EchoFront echo(smallLimits());
    echo.start();
    RawClient client(echo.port());
    client.send(httpRequest("GET", "/text", "", "Range: bytes=2-3\r\n"));
    RawClient::Response one = client.readResponse();
    EXPECT_EQ(one.status, 206);
    EXPECT_EQ(one.body, "23");
    client.send(httpRequest("GET", "/text", "", "Range: bytes=0-9,0-9,0-9\r\n"));
    RawClient::Response many = client.readResponse();
    EXPECT_EQ(many.status, 200);
    EXPECT_EQ(many.body, "0123456789");
}

TEST(HttpFrontTest, AReplyFromAProviderLeavesWholeInPieces) {
    EchoFront echo(smallLimits());
    echo.start();
    RawClient client(echo.port());
    client.send(httpRequest("GET", "/big"));
    RawClient::Response response = client.readResponse();
    ASSERT_EQ(response.body.size(), size_t(3) << 20);
    EXPECT_EQ(response.body[100000], static_cast<char>('a' + 100000 % 26));
    client.send(httpRequest("GET", "/text"));
    EXPECT_EQ(client.readResponse().body, "0123456789");
}

TEST(HttpFrontTest, AHandlerThatThrowsIsAnswered500WithoutItsMessage) {
    EchoFront echo(smallLimits());
    echo.start();
    RawClient client(echo.port());
    client.send(httpRequest("GET", "/throw"));
    RawClient::Response response = client.readResponse();
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.head.find("secret"), std::string::npos) << response.head;
    EXPECT_EQ(response.body.find("secret"), std::string::npos);
}

TEST(HttpFrontTest, StopEndsAStreamedBodyAndIdleConnectionsPromptly) {
    HttpLimits limits = smallLimits();
    limits.maxBodyBytes = 1 << 20;
    limits.bufferedBodyBytes = 1024;
    limits.readTimeoutSeconds = 60;
    limits.keepAliveTimeoutSeconds = 60;
    auto echo = std::make_unique<EchoFront>(limits);
    echo->start();
    RawClient idle(echo->port());
    RawClient streaming(echo->port());
    streaming.send("POST /echo HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(2048, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a worker reads the body by now
    double start = steadySeconds();
    echo.reset();
    EXPECT_LT(steadySeconds() - start, 2.0);
    EXPECT_TRUE(idle.closedWithin());
    EXPECT_TRUE(streaming.closedWithin());
}
