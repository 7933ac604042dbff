#include "platform/foundation/Clock.h"
#include "platform/network/ProxyDiscovery.h"
#include "tests/net/integration/NetTestSupport.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/RawServer.h"
#include "tests/support/http/HttpTestServer.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

using namespace fwtest;

namespace {

constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Whether process `pid` listens on loopback `port`: a socket of its own is the one the
// system lists as listening there. A connect to the port tells neither: it can meet itself
// (its own end given the same port) while nobody listens yet, and another program can have
// taken the port meanwhile.
bool listensOn(pid_t pid, int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    std::string inode;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        unsigned localPort = 0;
        if (state == "0A" && std::sscanf(local.c_str(), "0100007F:%X", &localPort) == 1 &&
            localPort == static_cast<unsigned>(port)) {
            break;
        }
        inode.clear();
    }
    if (inode.empty()) {
        return false;
    }
    const std::string target = "socket:[" + inode + "]";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (std::filesystem::read_symlink(entry.path(), error).string() == target) {
            return true;
        }
    }
    return false;
}

// tinyproxy on a free loopback port, with or without Basic authentication, for the life
// of the object.
class Tinyproxy {
public:
    explicit Tinyproxy(bool withAuthentication) {
        // The port is free when it is picked but let go before tinyproxy binds it, and on a
        // busy machine another socket (the local end of some connection) can take it
        // meanwhile. tinyproxy then ends at once, and is started again on another port.
        constexpr int kStarts = 5;
        for (int starts = 1;; ++starts) {
            start(withAuthentication);
            // Its start may take long on a busy machine: the watchdog counts only the time in
            // which it has not run.
            std::optional<std::string> ended;
            ProcessTree tree(m_pid);
            tree.movedSinceLastLook();
            const ProgressWaitEnd started = waitOnProgress(
                WaitOn::MainLoop, [&] { return (ended = howChildEnded(m_pid)).has_value() || listensOn(m_pid, port); },
                [&] { return tree.movedSinceLastLook(); });
            if (!started.held) {
                ADD_FAILURE() << "watchdog: tinyproxy has neither listened on port " << port << " nor run for "
                              << static_cast<long>(started.stillSeconds) << " s";
                return;
            }
            if (!ended) {
                return;
            }
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            if (starts == kStarts) {
                ADD_FAILURE() << "tinyproxy " << *ended << " without accepting on port " << port << ", in each of "
                              << kStarts << " starts on a newly picked port; it said: " << readFile(m_errors);
                return;
            }
        }
    }
    ~Tinyproxy() {
        // NOTE: not SIGTERM, which tinyproxy now and then takes and goes on running (a few
        // times in a thousand when told to stop a moment after a connection), leaving this
        // wait with no end.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool running() const { return m_pid > 0 && listensOn(m_pid, port); }
    int port { 0 };

private:
    void start(bool withAuthentication) {
        port = freePort();
        std::string config = dir.file("tinyproxy.conf");
        // Its idle time-out is the watchdog's: a request it carries may wait that long.
        writeFile(config, "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout " +
                              std::to_string(static_cast<int>(kWatchdogSeconds)) +
                              "\nMaxClients 20\nAllow 127.0.0.1\nLogLevel Critical\n" +
                              (withAuthentication ? "BasicAuth alice s3cret\n" : ""));
        m_pid = fork();
        if (m_pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            int errors = ::open(m_errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(null, 1);
            ::dup2(errors, 2);
            ::execl(kTinyproxy, kTinyproxy, "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    TempDir dir;
    std::string m_errors { dir.file("tinyproxy.err") }; // its standard error
    pid_t m_pid { -1 };
};

bool cameThroughProxy(const HcRequestPtr& r) {
    auto headers = r->responseHeaders();
    if (!headers) {
        return false;
    }
    auto via = headers->find("Via");
    return via != headers->end() && via->second.find("tinyproxy") != std::string::npos;
}

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kTinyproxy, X_OK) != 0) {
            GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps.sh installs it)";
        }
        HcHTTPRequest::clearSession();
        server.on("GET", "/page", [](const ServedRequest&, ServedResponse& r) { r.body = "page"; });
        server.on("GET", "/proxy.pac",
                  [this](const ServedRequest&, ServedResponse& r) { r.body = pacFor(open->port); });
        server.start();
    }
    static std::string pacFor(int port) {
        return "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" + std::to_string(port) + "\"; }";
    }
    HcRequestPtr page() { return HcHTTPRequest::requestWithURL(urlOf(server.url("/page"))); }
    HcRequestPtr throughProxy(const Tinyproxy& proxy) {
        auto r = page();
        r->setProxyHost("127.0.0.1");
        r->setProxyPort(proxy.port);
        return r;
    }

    HttpTestServer server;
    std::unique_ptr<Tinyproxy> open = std::make_unique<Tinyproxy>(false);
};

TEST_F(ProxyTest, AnExplicitProxyCarriesTheRequest) {
    ASSERT_TRUE(open->running());
    auto r = throughProxy(*open);
    runToEnd(r);
    EXPECT_EQ(r->responseString(), "page");
    EXPECT_TRUE(cameThroughProxy(r));
    EXPECT_EQ(r->proxyType(), HcProxyTypeHTTP) << "a host and port without a type is an HTTP proxy";

    auto direct = page();
    runToEnd(direct);
    EXPECT_FALSE(cameThroughProxy(direct));
}

void forgetProxyCredentials() {
    for (const auto& entry : HcHTTPRequest::sessionProxyCredentialsStore()) {
        HcHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(entry.credentials);
    }
}

TEST_F(ProxyTest, AProxyAskingForCredentials) {
    Tinyproxy guarded(true);
    ASSERT_TRUE(guarded.running());
    forgetProxyCredentials();
    auto request = [&](std::optional<std::string> user, std::optional<std::string> password) {
        auto r = throughProxy(guarded);
        r->setShouldPresentProxyAuthenticationDialog(false);
        r->setProxyUsername(user);
        r->setProxyPassword(password);
        runToEnd(r);
        return r;
    };
    auto none = request(std::nullopt, std::nullopt);
    EXPECT_ERROR(none->error(), HcHTTPRequestErrorDomain, hcerror::kAuthenticationNeeded);
    EXPECT_EQ(none->proxyAuthenticationRealm(), "Tinyproxy");

    // tinyproxy refuses wrong credentials with a 401 that carries no challenge.
    auto wrong = request("alice", "wrong");
    EXPECT_TRUE(wrong->error());
    forgetProxyCredentials();

    auto right = request("alice", "s3cret");
    EXPECT_EQ(right->responseString(), "page");
    EXPECT_EQ(right->proxyAuthenticationScheme(), "Basic");
    EXPECT_EQ(right->proxyAuthenticationRetryCount(), 1);

    // The answer that worked is remembered for that proxy: no question, no credentials.
    auto later = request(std::nullopt, std::nullopt);
    EXPECT_EQ(later->responseString(), "page");
    forgetProxyCredentials();
}

// An https server on loopback, with a certificate of its own making, that answers "/page".
struct SecurePage {
    SecurePage() {
        server.on("GET", "/page", [](const ServedRequest&, ServedResponse& r) { r.body = "secure page"; });
        if (certified) {
            server.start();
        }
    }
    TempDir certificates;
    bool certified { makeSelfSignedCertificate(certificates.file("server.pem"), certificates.file("server.key")) };
    HttpTestServer server { certificates.file("server.pem"), certificates.file("server.key") };
};

// A loopback proxy that keeps the head of every request it gets. One that asks wants
// alice's Basic (or Digest) credentials before it answers a plain-http request (it answers
// it itself) or opens a tunnel (CONNECT); an open one answers everything; one that refuses
// tunnels answers every CONNECT with its refusal.
class ScriptedProxy {
public:
    enum class Kind { Asks, AsksDigest, Open, RefusesTunnels };
    explicit ScriptedProxy(Kind kind, std::string refusal = "")
        : server([kind, refusal](RawServer::Connection& c) {
              while (auto head = c.readRequest()) {
                  const bool tunnel = head->rfind("CONNECT ", 0) == 0;
                  const bool asks = kind == Kind::Asks || kind == Kind::AsksDigest;
                  if (tunnel && kind == Kind::RefusesTunnels) {
                      c.write(refusal);
                  } else if (asks && !carriesCredentials(*head, kind)) {
                      // A cookie in the answer to a CONNECT would be the proxy's, planted
                      // on the server behind the tunnel.
                      c.write(std::string("HTTP/1.1 407 Proxy Authentication Required\r\n") +
                              (tunnel ? "Set-Cookie: planted=1\r\n" : "") + "Proxy-Authenticate: " +
                              (kind == Kind::AsksDigest
                                   ? "Digest realm=\"guard\", qop=\"auth\", nonce=\"n0nce\", opaque=\"0paque\""
                                   : "Basic realm=\"guard\"") +
                              "\r\nContent-Length: 0\r\n\r\n");
                  } else if (tunnel) {
                      size_t colon = head->find(':');
                      c.write("HTTP/1.1 200 Connection established\r\n\r\n");
                      c.tunnelTo(std::atoi(head->c_str() + colon + 1));
                      return;
                  } else {
                      c.write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied");
                  }
              }
          }) {}

    // Whether the head carries alice's answer; a Digest one must sign the request line as
    // the proxy read it (for a tunnel: "CONNECT host:port").
    static bool carriesCredentials(const std::string& head, Kind kind = Kind::Asks) {
        if (kind != Kind::AsksDigest) {
            return head.find("\r\nProxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n") !=
                   std::string::npos; // alice:s3cret
        }
        const std::string field = "\r\nProxy-Authorization: ";
        size_t at = head.find(field);
        size_t space = head.find(' ');
        size_t target = space + 1;
        size_t targetEnd = head.find(' ', target);
        if (at == std::string::npos || space == std::string::npos || targetEnd == std::string::npos) {
            return false;
        }
        at += field.size();
        return isDigestAnswer(head.substr(at, head.find("\r\n", at) - at), head.substr(0, space),
                              head.substr(target, targetEnd - target), "guard");
    }
    // The heads it got that start with `start` ("CONNECT ", "GET ").
    std::vector<std::string> heads(const std::string& start) const {
        std::vector<std::string> found;
        for (const auto& head : server.requests()) {
            if (head.rfind(start, 0) == 0) {
                found.push_back(head);
            }
        }
        return found;
    }

    RawServer server;
};

bool sawProxyCredentials(const HttpTestServer& server) {
    auto received = server.received();
    return std::any_of(received.begin(), received.end(),
                       [](const ServedRequest& r) { return r.headers.contains("Proxy-Authorization"); });
}

// Credentials a proxy asked for belong to that proxy. They go with the plain-http requests
// it carries and with the CONNECT that opens a tunnel through it; never inside the tunnel,
// where the server would read them, nor to another proxy.
TEST_F(ProxyTest, ProxyCredentialsGoOnlyToTheProxyThatAskedForThem) {
    SecurePage securePage;
    ASSERT_TRUE(securePage.certified);
    HttpTestServer& secure = securePage.server;
    ScriptedProxy guard(ScriptedProxy::Kind::Asks);
    ScriptedProxy other(ScriptedProxy::Kind::Open);
    forgetProxyCredentials();
    auto via = [](const ScriptedProxy& proxy, const std::string& url, bool withCredentials) {
        auto r = HcHTTPRequest::requestWithURL(urlOf(url));
        r->setValidatesSecureCertificate(false);
        r->setProxyHost("127.0.0.1");
        r->setProxyPort(proxy.server.port());
        r->setShouldPresentProxyAuthenticationDialog(false);
        if (withCredentials) {
            r->setProxyUsername("alice");
            r->setProxyPassword("s3cret");
        }
        runToEnd(r);
        return r;
    };

    auto plain = via(guard, server.url("/page"), true);
    EXPECT_EQ(plain->responseString(), "proxied");
    ASSERT_EQ(guard.heads("GET ").size(), 2u) << "asked, then answered";
    EXPECT_TRUE(ScriptedProxy::carriesCredentials(guard.heads("GET ")[1]));

    // The answer is remembered for that proxy and sent before it asks: on the CONNECT.
    auto tunnelled = via(guard, secure.url("/page"), false);
    EXPECT_EQ(tunnelled->responseString(), "secure page");
    ASSERT_EQ(secure.receivedCount(), 1u);
    EXPECT_FALSE(sawProxyCredentials(secure));
    ASSERT_EQ(guard.heads("CONNECT ").size(), 1u);
    EXPECT_TRUE(ScriptedProxy::carriesCredentials(guard.heads("CONNECT ")[0]));

    auto elsewhere = via(other, server.url("/page"), false);
    EXPECT_EQ(elsewhere->responseString(), "proxied");
    auto tunnelledElsewhere = via(other, secure.url("/page"), false);
    EXPECT_EQ(tunnelledElsewhere->responseString(), "secure page");
    for (const auto& head : other.server.requests()) {
        EXPECT_EQ(head.find("Proxy-Authorization"), std::string::npos) << head;
    }
    EXPECT_FALSE(sawProxyCredentials(secure));
    forgetProxyCredentials();
}

// A server reached directly that answers 407 is no proxy: the proxy credentials the request
// holds never go to it.
TEST_F(ProxyTest, AServerAskingForProxyCredentialsGetsNone) {
    HttpTestServer pretender;
    pretender.on("GET", "/page", [](const ServedRequest&, ServedResponse& r) {
        r.status = 407;
        r.headers.push_back({ "Proxy-Authenticate", "Basic realm=\"guard\"" });
    });
    pretender.start();
    forgetProxyCredentials();
    auto r = HcHTTPRequest::requestWithURL(urlOf(pretender.url("/page")));
    r->setProxyUsername("alice");
    r->setProxyPassword("s3cret");
    r->setShouldPresentProxyAuthenticationDialog(false);
    runToEnd(r);
    EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kAuthenticationNeeded);
    EXPECT_GE(pretender.receivedCount(), 1u);
    EXPECT_FALSE(sawProxyCredentials(pretender));
    forgetProxyCredentials();
}

class ProxyAnswer : public RecordingDelegate {
public:
    void proxyAuthenticationNeededForRequest(const HcRequestPtr& request) override {
        ++asked;
        request->setProxyUsername("alice");
        request->setProxyPassword("s3cret");
        request->retryUsingSuppliedCredentials();
    }
    int asked { 0 };
};

TEST_F(ProxyTest, TheDelegateIsAskedForProxyCredentials) {
    Tinyproxy guarded(true);
    forgetProxyCredentials();
    auto delegate = std::make_shared<ProxyAnswer>();
    auto r = throughProxy(guarded);
    r->setDelegate(delegate);
    r->startAsynchronous();
    ASSERT_TRUE(runMainUntil([&] { return delegate->ended() > 0; }));
    EXPECT_EQ(delegate->asked, 1);
    EXPECT_EQ(r->responseString(), "page");
    forgetProxyCredentials();
}

// An https request reaches its server through a tunnel the proxy opens (CONNECT). A proxy
// that asks for credentials before it opens one makes a proxy challenge like any other,
// answered on the request's first use from its own proxy credentials, the delegate or
// the credentials sheet; the server inside the tunnel sees none of them. A Digest answer
// signs the CONNECT it goes with. Without any, the request ends as an http one would:
// "Authentication needed".
TEST_F(ProxyTest, AProxyAskingForCredentialsBeforeATunnelIsAnswered) {
    SecurePage securePage;
    ASSERT_TRUE(securePage.certified);
    HttpTestServer& secure = securePage.server;
    ScriptedProxy basicGuard(ScriptedProxy::Kind::Asks);
    ScriptedProxy digestGuard(ScriptedProxy::Kind::AsksDigest);
    Tinyproxy guardedTinyproxy(true);
    ASSERT_TRUE(guardedTinyproxy.running());
    enum class Source { Own, Delegate, Sheet, None };
    struct Case {
        const char* what;
        Source source;
        bool tinyproxy; // a real proxy in place of the scripted one
        bool digest;    // the scripted proxy asks for Digest
    } cases[] = {
        { "the request's proxy credentials", Source::Own, false, false },
        { "the delegate", Source::Delegate, false, false },
        { "the credentials sheet", Source::Sheet, false, false },
        { "none", Source::None, false, false },
        { "the request's proxy credentials, tinyproxy", Source::Own, true, false },
        { "the request's proxy credentials, Digest", Source::Own, false, true },
    };
    auto check = [&](const Case& c) {
        forgetProxyCredentials();
        ScriptedProxy& guard = c.digest ? digestGuard : basicGuard;
        size_t connectsBefore = guard.heads("CONNECT ").size();
        size_t securedBefore = secure.receivedCount();
        auto r = HcHTTPRequest::requestWithURL(urlOf(secure.url("/page")));
        r->setValidatesSecureCertificate(false);
        r->setProxyHost("127.0.0.1");
        r->setProxyPort(c.tinyproxy ? guardedTinyproxy.port : guard.server.port());
        r->setShouldPresentProxyAuthenticationDialog(c.source == Source::Sheet);
        if (c.source == Source::Own) {
            r->setProxyUsername("alice");
            r->setProxyPassword("s3cret");
        }
        int sheets = 0;
        if (c.source == Source::Sheet) {
            HcHTTPRequest::setAuthenticationDialogPresenter([&sheets](const HcRequestPtr& request) {
                ++sheets;
                request->setProxyUsername("alice");
                request->setProxyPassword("s3cret");
                request->retryUsingSuppliedCredentials();
            });
        }
        auto answering = std::make_shared<ProxyAnswer>();
        auto delegate = runToEndAnswering(r, answering, c.source == Source::Delegate);
        HcHTTPRequest::setAuthenticationDialogPresenter(nullptr);
        ASSERT_EQ(delegate->ended(), 1);
        if (c.source == Source::None) {
            EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kAuthenticationNeeded);
            EXPECT_EQ(secure.receivedCount(), securedBefore);
            return;
        }
        EXPECT_EQ(r->responseString(), "secure page");
        EXPECT_EQ(r->proxyAuthenticationScheme(), c.digest ? "Digest" : "Basic");
        EXPECT_EQ(r->proxyAuthenticationRetryCount(), 1);
        if (c.source == Source::Delegate) {
            EXPECT_EQ(answering->asked, 1);
        }
        if (c.source == Source::Sheet) {
            EXPECT_EQ(sheets, 1);
        }
        if (!c.tinyproxy) {
            auto connects = guard.heads("CONNECT ");
            ASSERT_EQ(connects.size() - connectsBefore, 2u) << "asked, then answered";
            const auto kind = c.digest ? ScriptedProxy::Kind::AsksDigest : ScriptedProxy::Kind::Asks;
            EXPECT_FALSE(ScriptedProxy::carriesCredentials(connects[connectsBefore], kind));
            EXPECT_TRUE(ScriptedProxy::carriesCredentials(connects[connectsBefore + 1], kind));
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        check(c);
    }
    auto received = secure.received();
    EXPECT_FALSE(sawProxyCredentials(secure));
    EXPECT_FALSE(std::any_of(received.begin(), received.end(), [](const ServedRequest& r) {
        return r.headers.contains("Cookie");
    })) << "the proxy's cookie stays out of the tunnel";
    forgetProxyCredentials();
}

// An open proxy carries an https request through a tunnel. One that will not open it for
// other reasons (or asks without saying how) is named in the error, with its status, instead of leaving a bare
// connection failure that points at the server.
TEST_F(ProxyTest, AProxyThatRefusesAnHttpsTunnelIsNamed) {
    SecurePage securePage;
    ASSERT_TRUE(securePage.certified);
    ASSERT_TRUE(open->running());
    auto opened = HcHTTPRequest::requestWithURL(urlOf(securePage.server.url("/page")));
    opened->setValidatesSecureCertificate(false);
    opened->setProxyHost("127.0.0.1");
    opened->setProxyPort(open->port);
    runToEnd(opened);
    EXPECT_EQ(opened->responseString(), "secure page") << "an open proxy carries the tunnel";

    struct Case {
        const char* refusal;
        const char* status;
    } cases[] = {
        { "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "403" },
        { "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
          "407 (Proxy Authentication Required)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        ScriptedProxy refuser(ScriptedProxy::Kind::RefusesTunnels, c.refusal);
        auto r = HcHTTPRequest::requestWithURL(urlOf(securePage.server.url("/page")));
        r->setValidatesSecureCertificate(false);
        r->setProxyHost("127.0.0.1");
        r->setProxyPort(refuser.server.port());
        r->setProxyUsername("alice");
        r->setProxyPassword("s3cret");
        runToEnd(r);
        EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kConnectionFailure);
        ASSERT_TRUE(r->error());
        EXPECT_EQ(r->error()->localizedDescription,
                  "A connection failure occurred: the proxy 127.0.0.1:" + std::to_string(refuser.server.port()) +
                      " refused the connection with status " + c.status);
        EXPECT_EQ(refuser.heads("CONNECT ").size(), 1u);
    }
    EXPECT_EQ(securePage.server.receivedCount(), 1u) << "only through the open proxy";
}

TEST_F(ProxyTest, TheEnvironmentsProxySettingsApply) {
    {
        ScopedEnv proxy("http_proxy", "http://127.0.0.1:" + std::to_string(open->port));
        auto r = page();
        runToEnd(r);
        EXPECT_TRUE(cameThroughProxy(r));
        EXPECT_EQ(r->proxyPort(), open->port);

        ScopedEnv bypass("no_proxy", "localhost, 127.0.0.1");
        auto direct = page();
        runToEnd(direct);
        EXPECT_FALSE(cameThroughProxy(direct));
    }
    {
        ScopedEnv broken("http_proxy", "gopher://nowhere");
        auto r = page();
        runToEnd(r);
        EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kInternal);
    }
    {
        ScopedEnv pac("http_proxy", "http://127.0.0.1:1");
        auto r = page();
        r->setProxyPort(open->port);
        r->setProxyHost("127.0.0.1");
        runToEnd(r);
        EXPECT_TRUE(cameThroughProxy(r)) << "an explicit proxy is not looked up";
    }
}

TEST_F(ProxyTest, ProxyScriptsFromFilesAndServers) {
    TempDir dir;
    // Not valid UTF-8 (a Latin-1 e-acute in the comment): read as ISO Latin-1.
    std::string script = "// caf\xE9\n" + pacFor(open->port);
    writeFile(dir.file("proxy.pac"), script);
    auto fromFile = page();
    fromFile->setPACurl(urlOf("file://" + dir.file("proxy.pac")));
    runToEnd(fromFile);
    EXPECT_EQ(fromFile->responseString(), "page");
    EXPECT_TRUE(cameThroughProxy(fromFile));

    auto fromServer = page();
    fromServer->setPACurl(urlOf(server.url("/proxy.pac")));
    runToEnd(fromServer);
    EXPECT_TRUE(cameThroughProxy(fromServer));

    // A script that never ends is given up after the request's time-out: direct. The
    // time-out is short, for the script's sake; the page's own attempts, each held to it
    // too, are tried again until the watchdog's time is up, however slowly a busy machine
    // serves it.
    std::string fifo = dir.file("endless.pac");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    auto endless = page();
    constexpr double kScriptTimeOut = 0.3;
    endless->setTimeOutSeconds(kScriptTimeOut);
    endless->setNumberOfTimesToRetryOnTimeout(static_cast<int>(kWatchdogSeconds / kScriptTimeOut));
    endless->setPACurl(urlOf("file://" + fifo));
    runToEnd(endless);
    ::close(writer);
    EXPECT_EQ(endless->responseString(), "page") << (endless->error() ? endless->error()->debugDescription() : "");
    EXPECT_FALSE(cameThroughProxy(endless));
}

TEST(ProxyAutoConfiguration, AnswersForEachUrl) {
    const std::string script = R"JS(
function FindProxyForURL(url, host) {
  if (dnsDomainIs(host, ".example.com")) return "PROXY p.example.com:8080; DIRECT";
  if (shExpMatch(url, "*/secure/*")) return "HTTPS s.example.org:8443";
  if (isPlainHostName(host)) return "DIRECT";
  if (isInNet(host, "10.0.0.0", "255.0.0.0")) return "SOCKS5 socks.example.org:1081";
  if (localHostOrDomainIs(host, "www.mozilla.org") && dnsDomainLevels(host) == 2) return "PROXY [::1]:3129";
  if (!weekdayRange("SUN", "SAT") || !timeRange(0, 23) || !dateRange(1, 31)) return "PROXY wrong:1";
  return "PROXY fallback.example.org";
})JS";
    struct Case {
        const char* url;
        const char* type;
        const char* host;
        int port;
    } cases[] = {
        { "http://www.example.com/a", pnet::kProxyTypeHTTP, "p.example.com", 8080 },
        { "https://other.org/secure/x", pnet::kProxyTypeHTTPS, "s.example.org", 8443 },
        { "http://intranet/", pnet::kProxyTypeNone, "", 0 },
        { "http://10.1.2.3/", pnet::kProxyTypeSOCKS, "socks.example.org", 1081 },
        { "http://www.mozilla.org/", pnet::kProxyTypeHTTP, "::1", 3129 },
        { "http://other.org/", pnet::kProxyTypeHTTP, "fallback.example.org", 80 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto answer = pnet::proxiesForAutoConfigurationScript(script, c.url, kWatchdogSeconds);
        ASSERT_TRUE(answer.ok()) << answer.error()->debugDescription();
        ASSERT_FALSE(answer->empty());
        EXPECT_EQ(answer->front().type, c.type);
        EXPECT_EQ(answer->front().host, c.host);
        EXPECT_EQ(answer->front().port, c.port);
    }
}

TEST(ProxyAutoConfiguration, AScriptIsConfinedAndTimeLimited) {
    auto confined = pnet::proxiesForAutoConfigurationScript(
        "function FindProxyForURL() { return (typeof require === 'undefined' && typeof process === 'undefined' && "
        "typeof XMLHttpRequest === 'undefined' && typeof print === 'undefined') ? 'DIRECT' : 'PROXY leak:1'; }",
        "http://h/", kWatchdogSeconds);
    ASSERT_TRUE(confined.ok());
    EXPECT_EQ(confined->front().type, pnet::kProxyTypeNone);

    struct Case {
        const char* what;
        const char* script;
    } failures[] = {
        { "endless", "function FindProxyForURL() { for (;;) {} }" },
        { "memory",
          "function FindProxyForURL() { var a = []; for (;;) a.push(new Array(100000).join('x') + a.length); }" },
        { "syntax", "function FindProxyForURL( {" },
        { "missing", "var x = 1;" },
        { "throws", "function FindProxyForURL() { throw new Error('no'); }" },
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.what);
        double started = fnd::monotonicNow();
        auto answer = pnet::proxiesForAutoConfigurationScript(c.script, "http://h/", 1.0);
        EXPECT_FALSE(answer.ok());
        EXPECT_LT(fnd::monotonicNow() - started, kWatchdogSeconds) << "the script was not stopped";
    }
}

// The script runs in a child forked while other threads of the process allocate: the child
// takes no lock they may hold at the fork. Before, its heap came from malloc, and under a
// sanitizer's allocator a child forked while another thread held that allocator's lock
// waited for ever; the script was then given up as too slow and the request went direct.
TEST(ProxyAutoConfiguration, AScriptRunsWhileOtherThreadsAllocate) {
    // Threads that allocate and free blocks of many sizes until the test ends.
    struct Churn {
        std::atomic<bool> stop { false };
        std::vector<std::thread> threads;
        ~Churn() {
            stop = true;
            for (auto& thread : threads) {
                thread.join();
            }
        }
    } churn;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        churn.threads.emplace_back([&churn, seed] {
            std::mt19937 random(seed);
            std::vector<std::unique_ptr<char[]>> held(4096);
            while (!churn.stop) {
                auto& slot = held[random() % held.size()];
                slot.reset(new char[16 + random() % 512]);
                slot[0] = 1;
            }
        });
    }
    const std::string script = "function FindProxyForURL(url, host) { return 'PROXY p.example.org:' + host.length; }";
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        auto answer = pnet::proxiesForAutoConfigurationScript(script, "http://abc/", kWatchdogSeconds);
        ASSERT_TRUE(answer.ok()) << answer.error()->debugDescription();
        ASSERT_EQ(answer->size(), 1u);
        EXPECT_EQ(answer->front().port, 3);
    }
}

TEST(SystemProxySettings, EnvironmentRules) {
    pnet::SystemProxySettings settings;
    settings.variables = { { "http_proxy", "http://user:p%40ss@proxy.test:3128/" },
                           { "https_proxy", "socks5://socks.test" },
                           { "no_proxy", ".internal.test,10.0.0.1:8080" } };
    auto plain = pnet::proxiesForURL("http://a.test/", settings);
    ASSERT_TRUE(plain && plain->size() == 1);
    EXPECT_EQ(plain->front().host, "proxy.test");
    EXPECT_EQ(plain->front().port, 3128);
    EXPECT_EQ(plain->front().username, "user");
    auto secure = pnet::proxiesForURL("https://a.test/", settings);
    EXPECT_EQ(secure->front().type, pnet::kProxyTypeSOCKS);
    EXPECT_EQ(secure->front().port, 1080);
    EXPECT_TRUE(pnet::proxiesForURL("http://db.internal.test/", settings)->empty());
    EXPECT_TRUE(pnet::proxiesForURL("http://internal.test/", settings)->empty());
    EXPECT_FALSE(pnet::proxiesForURL("http://notinternal.test/", settings)->empty());
    EXPECT_TRUE(pnet::proxiesForURL("http://10.0.0.1:8080/", settings)->empty());
    EXPECT_FALSE(pnet::proxiesForURL("http://10.0.0.1/", settings)->empty());
    settings.variables = { { "HTTP_PROXY", "http://proxy.test:1" } };
    EXPECT_TRUE(pnet::proxiesForURL("http://a.test/", settings)->empty()) << "upper-case HTTP_PROXY is not read";
}

} // namespace
