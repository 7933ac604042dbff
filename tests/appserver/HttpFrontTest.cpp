#include "tools/appserver/HttpFront.h"

#include "tests/support/Compression.h"
#include "tests/support/RawClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

using appsrv::HttpAnswer;
using appsrv::HttpCall;
using appsrv::HttpFront;
using appsrv::HttpLimits;

namespace {

constexpr double kWatchdogSeconds = fwtest::RawClient::kWatchdogSeconds;

double nowSeconds() {
    return fwtest::steadySeconds();
}

using Raw = fwtest::RawClient;

std::string post(const std::string& code, const std::string& body, const std::string& extraHeaders = {}) {
    return "POST /rezuvuDovirozuv/APP/" + code + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extraHeaders + "\r\n" + body;
}

// A front over a handler that answers "<code> <body size>", optionally held until released.
// `beforeServing` runs once it listens and before it accepts: what it sends waits there.
class Front {
public:
    explicit Front(HttpLimits limits, const std::function<void(int port)>& beforeServing = {})
        : m_front(
              limits,
              [this](const HttpCall& call) {
                  {
                      std::unique_lock lock(m_mutex);
                      ++m_entered;
                      m_changed.notify_all();
                      m_changed.wait(lock, [&] { return !m_holding; });
                  }
                  return HttpAnswer { 200, call.code + " " + std::to_string(call.body.size()), "text/plain", {} };
              },
              [](const std::string& code, int status) {
                  return HttpAnswer { status, R"({"mc":"QRC:0001","code":")" + code + "\"}", "application/json", {} };
              }) {
        auto bound = m_front.bind("127.0.0.1", 0);
        m_port = std::get<int>(bound);
        if (beforeServing) {
            beforeServing(m_port);
        }
        m_thread = std::thread([this] { m_front.serve(); });
        while (!m_front.isServing()) {
            std::this_thread::yield();
        }
    }
    ~Front() {
        release();
        stop();
    }

    int port() const { return m_port; }
    void stop() {
        m_front.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Handlers wait until release() while holding.
    void hold() {
        std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }
    bool waitForEntered(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(kWatchdogSeconds),
                                  [&] { return m_entered >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding { false };
    int m_entered { 0 };
    HttpFront m_front;
    int m_port { 0 };
    std::thread m_thread;
};

// Small caps, and time-outs far beyond the watchdog, so that a test held up on a busy
// machine meets none it does not set itself.
HttpLimits smallLimits() {
    HttpLimits limits;
    limits.maxHeaderCount = 8;
    limits.maxHeadBytes = 1024;
    limits.maxBodyBytes = 1000;
    limits.workers = 4;
    limits.queueLength = 16;
    limits.readTimeoutSeconds = 10 * kWatchdogSeconds;
    limits.keepAliveTimeoutSeconds = 10 * kWatchdogSeconds;
    limits.writeTimeoutSeconds = 10 * kWatchdogSeconds;
    return limits;
}

} // namespace

TEST(HttpFrontTest, HeadsArePassedOrRefusedAtTheirCaps) {
    Front front(smallLimits());
    struct Case {
        const char* name;
        std::string extraHeaders;
        int status;
    };
    auto headers = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += "X-Filler-" + std::to_string(i) + ": 1\r\n";
        }
        return text;
    };
    // The request itself carries three headers: Host, Content-Type, Content-Length.
    const std::vector<Case> cases = {
        { "eight headers in all", headers(5), 200 },
        { "nine headers", headers(6), 431 },
        { "ten thousand headers", headers(10000), 431 },
        { "one header past the byte cap", "X-Long: " + std::string(1024, 'a') + "\r\n", 431 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Raw raw(front.port());
        raw.send(post("200081", "param=1", test.extraHeaders));
        EXPECT_EQ(raw.readResponse().status, test.status);
        if (test.status != 200) {
            EXPECT_TRUE(raw.closedWithin());
        }
    }
}

TEST(HttpFrontTest, BodiesArePassedUpToTheCapAndRefusedWithTheProtocolReplyBeyondIt) {
    Front front(smallLimits());
    Raw exact(front.port());
    exact.send(post("200081", std::string(1000, 'a')));
    Raw::Response accepted = exact.readResponse();
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.body, "200081 1000");

    Raw over(front.port());
    over.send(post("200081", std::string(1001, 'a')));
    Raw::Response refused = over.readResponse();
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.body, R"({"mc":"QRC:0001","code":"200081"})");

    // A coded body counts as what it inflates to.
    Raw coded(front.port());
    coded.send(post("200081", fwtest::compressed(std::string(1000, 'a')), "Content-Encoding: gzip\r\n"));
    EXPECT_EQ(coded.readResponse().body, "200081 1000");
    Raw codedOver(front.port());
    codedOver.send(post("200081", fwtest::compressed(std::string(1001, 'a')), "Content-Encoding: gzip\r\n"));
    EXPECT_EQ(codedOver.readResponse().status, 413);

    Raw unreadable(front.port());
    unreadable.send("POST /rezuvuDovirozuv/APP/200081 HTTP/1.1\r\nHost: x\r\nContent-Length: 12x\r\n\r\n");
    EXPECT_EQ(unreadable.readResponse().status, 400);

    // A declared 50 MB body is refused from the head alone: none of it is sent.
    Raw huge(front.port());
    huge.send("POST /rezuvuDovirozuv/APP/200081 HTTP/1.1\r\nHost: x\r\nContent-Length: 52428800\r\n\r\n");
    EXPECT_EQ(huge.readResponse().status, 413);
    EXPECT_TRUE(huge.closedWithin());
}

TEST(HttpFrontTest, FormBodiesReachTheHandlerWholeWhateverTheirType) {
    Front front(HttpLimits {});
    // Past the library's small form cap, and a form in parts (which the library would
    // split) alike.
    for (std::string type : { "application/x-www-form-urlencoded", "multipart/form-data; boundary=x" }) {
        SCOPED_TRACE(type);
        Raw raw(front.port());
        const std::string body = "param=" + std::string(100000, 'a');
        raw.send("POST /rezuvuDovirozuv/APP/100041 HTTP/1.1\r\nHost: x\r\nContent-Type: " + type +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        Raw::Response response = raw.readResponse();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "100041 100006");
    }
}

TEST(HttpFrontTest, KeptAliveConnectionsServePipelinedRequestsUpToTheirCap) {
    HttpLimits limits = smallLimits();
    limits.keepAliveMaxRequests = 3;
    Front front(limits);
    Raw raw(front.port());
    // Two requests in one write: the second starts in the bytes read with the first.
    raw.send(post("200081", "a=1") + post("200091", "b=22"));
    Raw::Response first = raw.readResponse();
    Raw::Response second = raw.readResponse();
    EXPECT_EQ(first.body, "200081 3");
    EXPECT_EQ(second.body, "200091 4");
    EXPECT_EQ(second.head.find("Connection: close"), std::string::npos);

    raw.send(post("200101", "c=333"));
    Raw::Response third = raw.readResponse();
    EXPECT_EQ(third.body, "200101 5");
    EXPECT_NE(third.head.find("Connection: close"), std::string::npos) << third.head;
    EXPECT_TRUE(raw.closedWithin());
}

TEST(HttpFrontTest, ABodyAwaitingContinueGetsIt) {
    Front front(smallLimits());
    Raw raw(front.port());
    raw.send(
        "POST /rezuvuDovirozuv/APP/200081 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(raw.readResponse().status, 100);
    raw.send("12345");
    EXPECT_EQ(raw.readResponse().body, "200081 5");
}

TEST(HttpFrontTest, IdleAndSlowConnectionsAreClosedAtTheirTimeOuts) {
    HttpLimits limits = smallLimits();
    limits.keepAliveTimeoutSeconds = 0.2;
    limits.readTimeoutSeconds = 0.3;
    // The first bytes of these two are there as the front accepts them: the wait for a first
    // request cannot run out before they come, however long this thread is held up.
    // The slow one's head never ends, so that however late the front reads it, it can only
    // be cut.
    const std::string request = post("200081", "a=1");
    const std::string endless = "POST /rezuvuDovirozuv/APP/200081 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    std::optional<Raw> idle;
    std::optional<Raw> slow;
    Front front(limits, [&](int port) {
        idle.emplace(port);
        idle->send(request);
        slow.emplace(port);
        slow->send(endless.substr(0, 1));
    });

    Raw silent(front.port());
    EXPECT_TRUE(silent.closedWithin());

    EXPECT_EQ(idle->readResponse().status, 200);
    EXPECT_TRUE(idle->closedWithin());

    // A byte every 50 ms until an answer comes: the read time-out counts from the head's
    // first byte whatever the pace, and cuts it long before its bytes reach the head's cap
    // (which would be answered 431).
    Raw::Response cut;
    double start = nowSeconds();
    for (size_t sent = 1; cut.status == 0 && !slow->closed() && nowSeconds() - start < kWatchdogSeconds; ++sent) {
        slow->send(sent < endless.size() ? endless.substr(sent, 1) : "x");
        cut = slow->readResponse(0.05);
    }
    EXPECT_EQ(cut.status, 408);
}

TEST(HttpFrontTest, SlowAndIdleClientsDoNotStopTheService) {
    HttpLimits limits = smallLimits();
    limits.workers = 2;
    limits.readTimeoutSeconds = 0.5;
    limits.keepAliveTimeoutSeconds = 10 * kWatchdogSeconds; // idle sockets must give way
    Front front(limits);

    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<Raw>(front.port()));
    }
    std::vector<std::unique_ptr<Raw>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(std::make_unique<Raw>(front.port()));
        slow.back()->send("POST /rezuvuDovirozuv/APP/200081 HTTP/1.1\r\n");
    }
    Raw client(front.port());
    client.send(post("200081", "a=1"));
    EXPECT_EQ(client.readResponse().body, "200081 3");
}

TEST(HttpFrontTest, AFullQueueIsAnsweredBusy) {
    HttpLimits limits = smallLimits();
    limits.workers = 1;
    limits.queueLength = 1;
    Front front(limits);
    front.hold();
    Raw working(front.port());
    working.send(post("200081", "a=1"));
    ASSERT_TRUE(front.waitForEntered(1));
    // Two more: whichever the front reads first fills the queue and waits its turn; the
    // other finds the queue full and hears so at once.
    Raw first(front.port());
    first.send(post("200091", "a=1"));
    Raw second(front.port());
    second.send(post("200101", "a=1"));
    auto firstAnswer = std::async(std::launch::async, [&] { return first.readResponse(); });
    auto secondAnswer = std::async(std::launch::async, [&] { return second.readResponse(); });
    auto answered = [](const std::future<Raw::Response>& answer) {
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    for (double deadline = nowSeconds() + kWatchdogSeconds;
         !answered(firstAnswer) && !answered(secondAnswer) && nowSeconds() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool firstRefused = answered(firstAnswer);
    ASSERT_TRUE(firstRefused || answered(secondAnswer)) << "neither was refused";

    front.release();
    EXPECT_EQ(working.readResponse().body, "200081 3");
    Raw::Response firstResponse = firstAnswer.get(), secondResponse = secondAnswer.get();
    const Raw::Response& busy = firstRefused ? firstResponse : secondResponse;
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body,
              firstRefused ? R"({"mc":"QRC:0001","code":"200091"})" : R"({"mc":"QRC:0001","code":"200101"})");
    EXPECT_EQ((firstRefused ? secondResponse : firstResponse).body, firstRefused ? "200101 3" : "200091 3");
}

TEST(HttpFrontTest, AcceptedConnectionsSendWithoutDelay) {
    Front front(smallLimits());
    Raw raw(front.port());
    raw.send(post("200081", "a=1"));
    ASSERT_EQ(raw.readResponse().status, 200);
    // The server's end of the connection lives in this process: find it by its port.
    int checked = 0;
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in local {};
        socklen_t length = sizeof(local);
        int listening = 0;
        socklen_t flagLength = sizeof(listening);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
            ntohs(local.sin_port) != front.port() ||
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) != 0 || listening) {
            continue;
        }
        int noDelay = 0;
        socklen_t noDelayLength = sizeof(noDelay);
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &noDelayLength), 0);
        EXPECT_EQ(noDelay, 1);
        ++checked;
    }
    EXPECT_EQ(checked, 1);
}

TEST(HttpFrontTest, StopEndsPromptlyWithConnectionsOpen) {
    HttpLimits limits = smallLimits();
    limits.keepAliveTimeoutSeconds = 10 * kWatchdogSeconds;
    limits.readTimeoutSeconds = 10 * kWatchdogSeconds;
    auto front = std::make_unique<Front>(limits);
    Raw idle(front->port());
    Raw partial(front->port());
    partial.send("POST /rezuvuDovirozuv/APP/200081 HTTP/1.1\r\n");
    Raw kept(front->port());
    kept.send(post("200081", "a=1"));
    ASSERT_EQ(kept.readResponse().status, 200);

    // Far below the time-outs above: the stop must not wait for them.
    auto stopped = std::async(std::launch::async, [&] { front->stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::duration<double>(kWatchdogSeconds)), std::future_status::ready);
    stopped.wait();
    EXPECT_TRUE(idle.closedWithin());
}

TEST(HttpFrontTest, APortInUseIsRefusedNotShared) {
    Front first(smallLimits());
    HttpFront second(smallLimits(), nullptr, nullptr);
    auto bound = second.bind("127.0.0.1", first.port());
    ASSERT_TRUE(std::holds_alternative<std::string>(bound));
    EXPECT_NE(std::get<std::string>(bound).find("already in use"), std::string::npos) << std::get<std::string>(bound);
}
