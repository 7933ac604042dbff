#include "tools/carrierpeer/CarrierPeer.h"

#include "tests/support/ChildProgram.h"
#include "tests/support/RawClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using fwtest::RawClient;

namespace {

// The stand-ins themselves, faced with clients that misbehave; their log lines kept.
class CarrierPeerServerTest : public testing::Test {
protected:
    carrierpeer::LogSink sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(m_logMutex);
            m_log.push_back(line);
        };
    }
    std::vector<std::string> log() {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }

private:
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

const std::string kProbe = "GET http://portal.test/ HTTP/1.1\r\nUser-Agent: MToken1/123\r\n\r\n";

} // namespace

TEST_F(CarrierPeerServerTest, TheProxyBoundsTheWholeHeadAndLogsNothingFromIt) {
    carrierpeer::ForwardProxyOptions options;
    options.log = sink();
    options.http.readTimeoutSeconds = 2;
    carrierpeer::ForwardProxy proxy(options);
    ASSERT_TRUE(proxy.start());

    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        { "a probe", kProbe, 200 },
        { "a line feed in the method", "GE\nT forged line http://a/ HTTP/1.1\r\n\r\n", 400 },
        { "a control character in the target", "GET http://a/\x1b[2J HTTP/1.1\r\n\r\n", 400 },
        { "a token in the path and the query",
          "GET http://portal.test/t/SECRET1?k=SECRET2 HTTP/1.1\r\nUser-Agent: MToken1/123\r\n\r\n", 200 },
        { "a head over 16 KiB", "GET http://a/ HTTP/1.1\r\nX-Long: " + std::string(17000, 'a') + "\r\n\r\n", 431 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RawClient client(proxy.port());
        client.send(test.request);
        EXPECT_EQ(client.readResponse().status, test.status);
        EXPECT_TRUE(client.closedWithin());
    }
    // One byte every 50 ms, each well within the time since its predecessor, is cut at the
    // head's time: the whole head would take half a minute however fast the machine.
    const std::string padded = kProbe.substr(0, kProbe.size() - 2) + "X-Pad: " + std::string(600, 'a') + "\r\n\r\n";
    RawClient slow(proxy.port());
    RawClient::Response late;
    for (size_t sent = 0; sent < padded.size() && late.status == 0; ++sent) {
        slow.send(padded.substr(sent, 1));
        late = slow.readResponse(0.05);
    }
    EXPECT_EQ(late.status, 408);

    std::vector<std::string> lines = log();
    EXPECT_EQ(proxy.stats().requests, 2);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("forged"), std::string::npos) << line;
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "carrierpeer proxy: GET http://portal.test/ 200"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "carrierpeer proxy: GET http://portal.test/... 200"), lines.end());

    // A HEAD, in any case, is refused as a GET of another method is, with the head alone.
    RawClient head(proxy.port());
    head.send("HeAd http://portal.test/ HTTP/1.1\r\nUser-Agent: MToken1/123\r\n\r\n");
    ASSERT_TRUE(head.closedWithin());
    EXPECT_EQ(head.unread().substr(0, 12), "HTTP/1.1 405");
    EXPECT_EQ(head.unread().find("\r\n\r\n"), head.unread().size() - 4) << head.unread();
}

// A proxy that wants a login asks every proxy request for credentials, whatever its
// method or card; what is no proxy request is still refused.
TEST_F(CarrierPeerServerTest, TheProxyAskingForCredentialsAsksEveryProxyRequest) {
    carrierpeer::ForwardProxyOptions options;
    options.mode = carrierpeer::ProxyMode::CredentialsNeeded;
    carrierpeer::ForwardProxy proxy(options);
    ASSERT_TRUE(proxy.start());
    const std::pair<std::string, int> cases[] = {
        { kProbe, 407 },
        { "POST http://127.0.0.1:9099/app HTTP/1.1\r\nUser-Agent: flowwallet\r\nContent-Length: 0\r\n\r\n", 407 },
        { "GET /app HTTP/1.1\r\n\r\n", 400 },
    };
    for (const auto& [request, status] : cases) {
        RawClient client(proxy.port());
        client.send(request);
        auto response = client.readResponse();
        EXPECT_EQ(response.status, status) << request;
        EXPECT_EQ(response.header("Proxy-Authenticate"), status == 407 ? "Basic realm=\"carrier\"" : "") << request;
    }
}

TEST_F(CarrierPeerServerTest, TheTokenServiceReadsFormsUpToItsOwnCap) {
    carrierpeer::TokenServiceOptions options;
    options.secret = "s";
    options.log = sink();
    carrierpeer::TokenService service(options);
    ASSERT_TRUE(service.start());
    auto post = [&](size_t size) {
        RawClient client(service.port());
        client.send(fwtest::httpRequest("POST", "/api/server/getToken.do", "appId=" + std::string(size - 6, 'a'),
                                        "Content-Type: application/x-www-form-urlencoded\r\n"));
        return client.readResponse();
    };
    // Beyond the HTTP library's own form cap of 8,192 bytes, below the service's 16 KiB.
    RawClient::Response checked = post(12000);
    EXPECT_EQ(checked.status, 200);
    EXPECT_NE(checked.body.find("\"result\":1001"), std::string::npos) << checked.body;
    EXPECT_EQ(post(17000).status, 413);
    EXPECT_EQ(service.stats().refused, 1);
    // A body is read as sent whatever its type: a form in parts is one the service cannot use.
    RawClient parts(service.port());
    parts.send(fwtest::httpRequest("POST", "/api/server/getToken.do", "--x\r\n\r\nappId=a\r\n--x--\r\n",
                                   "Content-Type: multipart/form-data; boundary=x\r\n"));
    RawClient::Response unusable = parts.readResponse();
    EXPECT_EQ(unusable.status, 200);
    EXPECT_NE(unusable.body.find("\"result\":1001"), std::string::npos) << unusable.body;

    RawClient elsewhere(service.port());
    elsewhere.send(fwtest::httpRequest("POST", "/secret/path", std::string(100, 'x')));
    EXPECT_EQ(elsewhere.readResponse().status, 404);
    for (const std::string& line : log()) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    }
}

// The program logs a line for every request: whoever started it may read none of them (the
// pipe of its output full), and it goes on answering all the same.
TEST_F(CarrierPeerServerTest, TheProgramAnswersWhenNobodyReadsItsOutput) {
    fwtest::ChildProgram program(FW_CARRIERPEER_BINARY, {}, { "FW_CARRIERPEER_SECRET=s" });
    std::smatch ports;
    std::string line = program.readLine();
    ASSERT_TRUE(std::regex_search(line, ports, std::regex(R"(token service on 127\.0\.0\.1:(\d+))"))) << line;
    const int tokenPort = std::stoi(ports[1]);
    // Each refusal is a line of some 40 bytes, far more than a pipe holds between them.
    for (int i = 0; i < 3000; ++i) {
        RawClient client(tokenPort);
        client.send(fwtest::httpRequest("GET", "/elsewhere"));
        ASSERT_EQ(client.readResponse().status, 404) << "request " << i;
    }
    EXPECT_EQ(program.signalAndWait(SIGTERM), 0);
}

TEST_F(CarrierPeerServerTest, TheProgramStopsPromptlyAndRefusesAPortInUse) {
    fwtest::ChildProgram program(FW_CARRIERPEER_BINARY, { "--read-timeout", fwtest::kStopTestReadTimeout },
                                 { "FW_CARRIERPEER_SECRET=s" });
    std::string line = program.readLine();
    std::smatch ports;
    ASSERT_TRUE(std::regex_search(
        line, ports, std::regex(R"(token service on 127\.0\.0\.1:(\d+), forward proxy on 127\.0\.0\.1:(\d+))")))
        << line;
    int tokenPort = std::stoi(ports[1]);
    int proxyPort = std::stoi(ports[2]);
    // Bounded by the watchdog, should it share the port and serve on.
    auto second = fwtest::runCommand("timeout " + std::to_string(static_cast<int>(fwtest::kWatchdogSeconds)) + " " +
                                     std::string(FW_CARRIERPEER_BINARY) + " --token-port " + std::to_string(tokenPort) +
                                     " 2>&1 </dev/null");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("already in use"), std::string::npos) << second.output;
    std::vector<int> sockets;
    for (int port : { tokenPort, proxyPort }) {
        for (int i = 0; i < 40; ++i) {
            sockets.push_back(fwtest::connectLoopback(port));
        }
        ASSERT_GT(::send(sockets.back(), "POST /api/server/getToken.do HTTP/1.1\r\n", 39, MSG_NOSIGNAL), 0);
    }
    // The peer still answers while 80 connections wait.
    RawClient probe(proxyPort);
    probe.send(kProbe);
    EXPECT_EQ(probe.readResponse().status, 200);
    EXPECT_EQ(program.signalAndWait(SIGTERM), 0);
    for (int fd : sockets) {
        close(fd);
    }
}
