#include "net/HcNetworkQueue.h"
#include "platform/crypto/Crypto.h"
#include "platform/network/HttpAuthentication.h"
#include "platform/network/Ntlm.h"
#include "tests/net/integration/NetTestSupport.h"
#include "tests/support/http/HttpTestServer.h"

using namespace fwtest;

namespace {

// Checks an Authorization header the way a server does: Basic by comparison, Digest
// (qop "auth") by recomputing the response from the password it knows.
bool authorized(const ServedRequest& request, const std::string& method, const std::string& realm) {
    auto header = request.headers.find("Authorization");
    if (header == request.headers.end()) {
        return false;
    }
    if (method == "Basic") {
        return header->second == "Basic YWxpY2U6czNjcmV0"; // alice:s3cret
    }
    return isDigestAnswer(header->second, request.method, request.path, realm);
}

// An NTLM server (or proxy) that knows one account: it answers a negotiate message with its
// challenge, then checks the authenticate message's NTLMv2 proof the way a domain
// controller does, from the password hash. It notes which connection each step came on.
class NtlmServer {
public:
    NtlmServer(bool proxy, std::string user, std::string domain, std::string password)
        : m_proxy(proxy), m_user(std::move(user)), m_domain(std::move(domain)), m_password(std::move(password)) {
        m_challenge.serverChallenge = { 1, 2, 3, 4, 5, 6, 7, 8 };
        m_challenge.targetInfo = { 2, 0, 4, 0, 'C', 0, 'O', 0, 0, 0, 0, 0 }; // domain "CO", end of list
    }

    void operator()(const ServedRequest& request, ServedResponse& r) {
        const char* in = m_proxy ? "Proxy-Authorization" : "Authorization";
        auto header = request.headers.find(in);
        std::optional<fnd::Data> token;
        if (header != request.headers.end() && header->second.rfind("NTLM ", 0) == 0) {
            token = fnd::base64Decode(header->second.substr(5));
        }
        std::string challenge;
        if (token && token->size() >= 12 && (*token)[8] == 1) {
            negotiatedOn = request.remotePort;
            challenge = " " + fnd::base64Encode(challengeMessage());
        } else if (token && token->size() >= 12 && (*token)[8] == 3) {
            authenticatedOn = request.remotePort;
            r.headers.push_back({ "Connection", "close" });
            if (accepts(*token)) {
                r.body = "welcome";
                return;
            }
        }
        r.status = m_proxy ? 407 : 401;
        r.headers.push_back({ m_proxy ? "Proxy-Authenticate" : "WWW-Authenticate", "NTLM" + challenge });
    }

    // The AV pairs the challenge carries.
    void setTargetInfo(fnd::Data info) { m_challenge.targetInfo = std::move(info); }

    int negotiatedOn { -1 };
    int authenticatedOn { -1 };

private:
    fnd::Data challengeMessage() const {
        fnd::Data message { 'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0 };
        message.resize(48, 0);
        message[20] = 0x05; // unicode, request target
        message[22] = 0x80; // target information
        std::copy(m_challenge.serverChallenge.begin(), m_challenge.serverChallenge.end(), message.begin() + 24);
        message[40] = message[42] = static_cast<uint8_t>(m_challenge.targetInfo.size());
        message[41] = message[43] = static_cast<uint8_t>(m_challenge.targetInfo.size() >> 8);
        message[44] = 48;
        message.insert(message.end(), m_challenge.targetInfo.begin(), m_challenge.targetInfo.end());
        return message;
    }

    static fnd::Data field(const fnd::Data& message, size_t at) {
        size_t length = message[at] | message[at + 1] << 8;
        size_t offset = message[at + 4] | message[at + 5] << 8;
        if (offset + length > message.size()) {
            return {};
        }
        return fnd::Data(message.begin() + static_cast<std::ptrdiff_t>(offset),
                         message.begin() + static_cast<std::ptrdiff_t>(offset + length));
    }

    bool accepts(const fnd::Data& message) const {
        if (message.size() < 64 || field(message, 36) != pnet::ntlm::utf16le(m_user) ||
            field(message, 28) != pnet::ntlm::utf16le(m_domain)) {
            return false;
        }
        fnd::Data response = field(message, 20);
        if (response.size() < 16 + 28 + m_challenge.targetInfo.size()) {
            return false;
        }
        fnd::Data blob(response.begin() + 16, response.end());
        if (!std::equal(m_challenge.targetInfo.begin(), m_challenge.targetInfo.end(), blob.begin() + 28)) {
            return false; // the answer must cover the target information this server sent
        }
        auto key = pnet::ntlm::ntowfv2(m_user, m_domain, m_password);
        auto proof = pnet::ntlm::ntProof(key, m_challenge.serverChallenge, blob);
        return std::equal(proof.begin(), proof.end(), response.begin());
    }

    bool m_proxy;
    std::string m_user, m_domain, m_password;
    pnet::ntlm::ChallengeMessage m_challenge;
};

// An NTLM handshake binds one connection: its server keeps it, and says so with a
// Keep-Alive of max=100, which the client needs to keep it too. For as long as the
// watchdog: on a busy machine the client's next step can come later than the server's
// own five seconds (and the time-out it announces, which the client keeps to), and a
// connection closed meanwhile ends the handshake.
void keepConnectionsForTheHandshake(HttpTestServer& server) {
    server.setKeepAlive(100, static_cast<long>(kWatchdogSeconds));
}

// A proxy in front of an NTLM check for alice of CORP that keeps its connections, as the
// NTLM server does.
struct NtlmProxy {
    NtlmProxy() {
        keepConnectionsForTheHandshake(server);
        for (const char* method : { "GET", "POST" }) {
            server.on(method, ".*", [this](const ServedRequest& request, ServedResponse& r) { check(request, r); });
        }
        server.start();
    }
    NtlmServer check { true, "alice", "CORP", "s3cret" };
    HttpTestServer server;
};

class AuthenticationTest : public ::testing::Test {
protected:
    void SetUp() override {
        HcHTTPRequest::clearSession();
        auto guarded = [](const char* method, const char* realm, const char* challenge) {
            return [=](const ServedRequest& request, ServedResponse& r) {
                if (authorized(request, method, realm)) {
                    r.body = "welcome";
                    return;
                }
                r.status = 401;
                r.headers.push_back({ "WWW-Authenticate", challenge });
            };
        };
        server.on("GET", "/basic.*", guarded("Basic", "r1", "Basic realm=\"r1\""));
        server.on("GET", "/digest",
                  guarded("Digest", "d1",
                          "Digest realm=\"d1\", qop=\"auth,auth-int\", "
                          "nonce=\"n0nce\", opaque=\"0paque\""));
        server.on("GET", "/offers-both",
                  guarded("Digest", "d1",
                          "Basic realm=\"d1\", Digest realm=\"d1\", "
                          "nonce=\"n0nce\", qop=auth, opaque=\"0paque\""));
        auto challengeOnly = [](const char* challenge) {
            return [=](const ServedRequest&, ServedResponse& r) {
                r.status = 401;
                r.headers.push_back({ "WWW-Authenticate", challenge });
            };
        };
        // A nonce said to be stale is renewed once: the answer with the new one is let in.
        server.on("GET", "/digest-stale-once", [](const ServedRequest& request, ServedResponse& r) {
            if (authorized(request, "Digest", "d1")) {
                r.body = "welcome";
                return;
            }
            const bool answered = request.headers.contains("Authorization");
            r.status = 401;
            r.headers.push_back(
                { "WWW-Authenticate", std::string("Digest realm=\"d1\", qop=auth, opaque=\"0paque\", ") +
                                          (answered ? "nonce=\"n0nce\", stale=true" : "nonce=\"0ld\"") });
        });
        server.on("GET", "/digest-always-stale",
                  challengeOnly("Digest realm=\"d1\", qop=auth, nonce=\"n0nce\", opaque=\"0paque\", stale=true"));
        server.on("GET", "/negotiate", challengeOnly("Negotiate"));
        server.on("GET", "/bearer", challengeOnly("Bearer realm=\"api\""));
        server.start();
        // The final answer closes the connection.
        keepConnectionsForTheHandshake(ntlmServer);
        for (const char* method : { "GET", "POST" }) {
            ntlmServer.on(method, "/ntlm",
                          [this](const ServedRequest& request, ServedResponse& r) { ntlm(request, r); });
        }
        ntlmServer.start();
    }
    void TearDown() override { HcHTTPRequest::clearSession(); }
    HcRequestPtr get(const std::string& path, std::optional<std::string> user = std::nullopt,
                     std::optional<std::string> password = std::nullopt) {
        auto r = HcHTTPRequest::requestWithURL(urlOf(server.url(path)));
        r->setUsername(user);
        r->setPassword(password);
        return r;
    }

    HcRequestPtr getNtlm(std::optional<std::string> user = std::nullopt,
                         std::optional<std::string> password = std::nullopt) {
        auto r = HcHTTPRequest::requestWithURL(urlOf(ntlmServer.url("/ntlm")));
        r->setUsername(user);
        r->setPassword(password);
        return r;
    }

    HttpTestServer server;
    NtlmServer ntlm { false, "alice", "CORP", "s3cret" };
    HttpTestServer ntlmServer;
};

TEST_F(AuthenticationTest, ChallengesEndAsTheirSchemeAndCredentialsAllow) {
    struct Case {
        const char* path;
        std::optional<std::string> user;
        std::optional<std::string> password;
        int64_t errorCode; // 0: finished with "welcome"
    } cases[] = {
        { "/basic", "alice", "s3cret", 0 },
        { "/basic", "alice", "wrong", hcerror::kAuthenticationNeeded },
        { "/basic", std::nullopt, std::nullopt, hcerror::kAuthenticationNeeded },
        { "/digest", "alice", "s3cret", 0 },
        { "/digest", "alice", "wrong", hcerror::kAuthenticationNeeded },
        { "/offers-both", "alice", "s3cret", 0 }, // Digest is chosen over Basic
        { "/digest-stale-once", "alice", "s3cret", 0 },
        { "/digest-always-stale", "alice", "s3cret", hcerror::kAuthenticationNeeded }, // not answered for ever
        { "/negotiate", "alice", "s3cret", hcerror::kAuthenticationNeeded },           // needs no password: no hang
        { "/bearer", "alice", "s3cret", hcerror::kCredentialsNotApplicable },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " " << c.password.value_or("-"));
        HcHTTPRequest::clearSession();
        auto r = get(c.path, c.user, c.password);
        auto delegate = runToEnd(r);
        ASSERT_EQ(delegate->ended(), 1);
        if (c.errorCode == 0) {
            EXPECT_EQ(delegate->finished, 1);
            EXPECT_EQ(r->responseString(), "welcome");
            EXPECT_EQ(r->responseStatusCode(), 200);
        } else {
            EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, c.errorCode);
        }
    }
}

TEST_F(AuthenticationTest, NtlmShakesHandsOnOneConnectionAndGivesUpAtTheThirdChallenge) {
    struct Case {
        const char* user;
        std::optional<std::string> domain;
        const char* password;
        bool welcome;
    } cases[] = {
        { "CORP\\alice", std::nullopt, "s3cret", true },
        { "alice", "CORP", "s3cret", true },
        { "alice", std::nullopt, "s3cret", false }, // no domain: another account
        { "CORP\\alice", std::nullopt, "wrong", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.user << " " << c.password);
        HcHTTPRequest::clearSession();
        size_t before = ntlmServer.receivedCount();
        auto r = getNtlm(c.user, c.password);
        r->setDomain(c.domain);
        runToEnd(r);
        EXPECT_EQ(ntlmServer.receivedCount() - before, 3u) << "challenge, negotiate, authenticate";
        EXPECT_EQ(r->authenticationRetryCount(), 2);
        EXPECT_EQ(r->authenticationScheme(), "NTLM");
        EXPECT_EQ(ntlm.negotiatedOn, ntlm.authenticatedOn) << "the handshake binds one connection";
        if (c.welcome) {
            EXPECT_EQ(r->responseString(), "welcome");
            EXPECT_FALSE(r->authenticationRealm()) << "NTLM has a domain, not a realm";
        } else {
            EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kAuthenticationNeeded);
        }
    }

    // A later request sends the remembered credentials at once: negotiate, then authenticate.
    HcHTTPRequest::clearSession();
    runToEnd(getNtlm("CORP\\alice", "s3cret"));
    size_t before = ntlmServer.receivedCount();
    auto again = getNtlm();
    runToEnd(again);
    EXPECT_EQ(again->responseString(), "welcome");
    EXPECT_EQ(ntlmServer.receivedCount() - before, 2u);
}

// A proxy's challenge is answered with proxy credentials only: the server's user name and
// password, which an NTLM answer would let the proxy guess at, never go to it.
TEST_F(AuthenticationTest, AnNtlmProxyGetsTheSameHandshake) {
    NtlmProxy ntlmProxy;
    NtlmServer& proxyCheck = ntlmProxy.check;
    HttpTestServer& proxy = ntlmProxy.server;
    struct Case {
        const char* user;
        std::optional<std::string> requestDomain; // the proxy's last source of a domain
        const char* password;
        bool forTheServer; // given as the server's credentials, none for the proxy
        bool welcome;
    } cases[] = {
        { "CORP\\alice", std::nullopt, "s3cret", false, true },
        { "alice", "CORP", "s3cret", false, true },
        { "CORP\\alice", std::nullopt, "wrong", false, false },
        { "CORP\\alice", std::nullopt, "s3cret", true, false },
        { "alice", "CORP", "s3cret", true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.user << " " << c.password << (c.forTheServer ? " for the server" : ""));
        for (const auto& entry : HcHTTPRequest::sessionProxyCredentialsStore()) {
            HcHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(entry.credentials);
        }
        size_t before = proxy.receivedCount();
        auto r = HcHTTPRequest::requestWithURL(urlOf("http://example.invalid/page"));
        r->setProxyHost("127.0.0.1");
        r->setProxyPort(proxy.port());
        r->setShouldPresentProxyAuthenticationDialog(false);
        if (c.forTheServer) {
            r->setUsername(c.user);
            r->setPassword(c.password);
        } else {
            r->setProxyUsername(c.user);
            r->setProxyPassword(c.password);
        }
        r->setDomain(c.requestDomain);
        runToEnd(r);
        EXPECT_EQ(r->proxyAuthenticationScheme(), "NTLM");
        if (c.forTheServer) {
            EXPECT_EQ(proxy.receivedCount() - before, 1u) << "the challenge is not answered";
        } else {
            EXPECT_EQ(proxy.receivedCount() - before, 3u) << "a third 407 is not answered";
            EXPECT_EQ(proxyCheck.negotiatedOn, proxyCheck.authenticatedOn);
        }
        if (c.welcome) {
            EXPECT_EQ(r->responseString(), "welcome");
        } else {
            EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kAuthenticationNeeded);
        }
    }
}

// The application's own requests are form posts, which take no kept-alive connection.
// NTLM authenticates a connection, so the handshake must still run on one, to the server
// and to a proxy alike.
TEST_F(AuthenticationTest, AFormPostKeepsOneConnectionForTheNtlmHandshake) {
    NtlmProxy ntlmProxy;
    NtlmServer& proxyCheck = ntlmProxy.check;
    HttpTestServer& proxy = ntlmProxy.server;
    for (bool throughProxy : { false, true }) {
        SCOPED_TRACE(throughProxy ? "proxy" : "server");
        HcHTTPRequest::clearSession();
        for (const auto& entry : HcHTTPRequest::sessionProxyCredentialsStore()) {
            HcHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(entry.credentials);
        }
        NtlmServer& check = throughProxy ? proxyCheck : ntlm;
        HttpTestServer& peer = throughProxy ? proxy : ntlmServer;
        auto r = HcFormDataRequest::requestWithURL(
            urlOf(throughProxy ? "http://example.invalid/ntlm" : ntlmServer.url("/ntlm")));
        r->setShouldAttemptPersistentConnection(false);
        r->setRequestMethod("POST");
        r->setPostValue("1", std::string("param"));
        if (throughProxy) {
            r->setProxyHost("127.0.0.1");
            r->setProxyPort(proxy.port());
            r->setProxyUsername("CORP\\alice");
            r->setProxyPassword("s3cret");
        } else {
            r->setUsername("CORP\\alice");
            r->setPassword("s3cret");
        }
        size_t before = peer.receivedCount();
        auto delegate = runToEnd(r, 60);
        EXPECT_EQ(delegate->finished, 1);
        EXPECT_EQ(r->responseString(), "welcome");
        EXPECT_EQ(peer.receivedCount() - before, 3u) << "challenge, negotiate, authenticate";
        EXPECT_NE(check.negotiatedOn, -1);
        EXPECT_EQ(check.negotiatedOn, check.authenticatedOn) << "the handshake binds one connection";
        EXPECT_EQ(peer.received().back().body, "param=1") << "the answer carries the post";
    }
}

// A challenge whose target information could not be carried back in the answer is refused
// as unreadable, not answered with a length that wraps.
TEST_F(AuthenticationTest, AnNtlmChallengeTooLargeToAnswerIsRefused) {
    const size_t size = pnet::ntlm::kMaxTargetInfoBytes + 1;
    fnd::Data info(size, 0); // one domain-name pair filling the field, then the end of the list
    info[0] = 2;
    info[2] = static_cast<uint8_t>(size - 8);
    info[3] = static_cast<uint8_t>((size - 8) >> 8);
    ntlm.setTargetInfo(info);
    size_t before = ntlmServer.receivedCount();
    auto r = getNtlm("CORP\\alice", "s3cret");
    runToEnd(r, 60);
    EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kCredentialsNotApplicable);
    ASSERT_TRUE(r->error());
    EXPECT_EQ(r->error()->localizedDescription, "Failed to get authentication object from response headers");
    EXPECT_EQ(ntlmServer.receivedCount() - before, 2u) << "challenge, negotiate: no answer goes out";
}

TEST_F(AuthenticationTest, TheRealmAndSchemeOfTheChallengeAreKept) {
    auto r = get("/digest", "alice", "s3cret");
    runToEnd(r);
    EXPECT_EQ(r->authenticationScheme(), "Digest");
    EXPECT_EQ(r->authenticationRealm(), "d1");
    ASSERT_TRUE(r->requestCredentials());
    EXPECT_EQ(r->requestCredentials()->at(pnet::kHttpAuthenticationUsername), "alice");
    EXPECT_EQ(r->authenticationRetryCount(), 1);
}

TEST_F(AuthenticationTest, CredentialsInTheUrlWinOverTheRequestsOwn) {
    std::string address = server.url("/basic");
    address.insert(address.find("//") + 2, "alice:s3cret@");
    auto r = HcHTTPRequest::requestWithURL(urlOf(address));
    r->setUsername("mallory");
    r->setPassword("guess");
    runToEnd(r);
    EXPECT_EQ(r->responseString(), "welcome");
}

TEST_F(AuthenticationTest, TheSessionStoreAnswersLaterRequestsAtOnce) {
    auto first = get("/basic", "alice", "s3cret");
    runToEnd(first);
    ASSERT_EQ(first->responseString(), "welcome");
    EXPECT_EQ(server.receivedCount(), 2u) << "challenge, then the answer";

    // Another path of the same server: the entry is a close match and goes out at once.
    auto second = get("/basic-other");
    runToEnd(second);
    EXPECT_EQ(second->responseString(), "welcome");
    EXPECT_EQ(server.receivedCount(), 3u);

    // A request with a password of its own never takes an entry with another one.
    auto third = get("/basic-other", "alice", "wrong");
    runToEnd(third);
    EXPECT_ERROR(third->error(), HcHTTPRequestErrorDomain, hcerror::kAuthenticationNeeded);

    HcHTTPRequest::clearSession();
    auto fourth = get("/basic-other");
    runToEnd(fourth);
    EXPECT_ERROR(fourth->error(), HcHTTPRequestErrorDomain, hcerror::kAuthenticationNeeded);
}

// Two servers whose "/page" wants alice's Basic credentials; the first's "/moved-<status>"
// wants them (or bob's) too, then redirects to `location`; the second's "/moved" wants
// alice's, then redirects to its own "/page".
struct RedirectingServers {
    RedirectingServers() {
        second.on("GET", "/page", guardedPage);
        second.on("GET", "/moved", [this](const ServedRequest& request, ServedResponse& r) {
            if (!authorized(request, "Basic", "r1")) {
                guardedPage(request, r);
                return;
            }
            r.status = 302;
            r.headers.push_back({ "Location", second.url("/page") });
        });
        second.start();
        first.on("GET", "/page", guardedPage);
        // Bob may follow the first's redirects, but only alice may read a page.
        first.on("GET", "/moved-([0-9]+)", [this](const ServedRequest& request, ServedResponse& r) {
            auto header = request.headers.find("Authorization");
            const bool bob = header != request.headers.end() && header->second == kBob;
            if (!bob && !authorized(request, "Basic", "r1")) {
                guardedPage(request, r);
                return;
            }
            r.status = std::stoi(request.path.substr(7));
            r.headers.push_back({ "Location", location });
        });
        first.start();
    }
    static void guardedPage(const ServedRequest& request, ServedResponse& r) {
        if (authorized(request, "Basic", "r1")) {
            r.body = "welcome";
            return;
        }
        r.status = 401;
        r.headers.push_back({ "WWW-Authenticate", "Basic realm=\"r1\"" });
    }
    // What `peer` got for "/page" from its `from`th request on.
    static std::vector<ServedRequest> pages(const HttpTestServer& peer, size_t from) {
        auto received = peer.received();
        std::vector<ServedRequest> found;
        std::copy_if(received.begin() + static_cast<std::ptrdiff_t>(from), received.end(), std::back_inserter(found),
                     [](const ServedRequest& r) { return r.path == "/page"; });
        return found;
    }

    static constexpr const char* kBob = "Basic Ym9iOmIwYg=="; // bob:b0b
    std::string location;
    HttpTestServer second;
    HttpTestServer first;
};

// Answers the question with the credentials it holds, or turns it down.
class AnsweringDelegate : public RecordingDelegate {
public:
    void authenticationNeededForRequest(const HcRequestPtr& request) override {
        ++asked;
        if (!fnd::isMainThread()) {
            allOnMainThread = false;
        }
        if (password) {
            request->setUsername(user);
            request->setPassword(*password);
            request->retryUsingSuppliedCredentials();
        } else {
            request->cancelAuthentication();
        }
    }
    std::string user { "alice" };
    std::optional<std::string> password;
    int asked { 0 };
};

// Credentials a caller gives a request are for the origin of its URL. A redirect to
// another origin (scheme, host or port) takes none along: that origin gets none before it
// asks, neither those remembered for the first server or written in its URL, nor the
// request's own user name and password, nor an Authorization header the caller set. When
// it asks, it is answered only with what was given for it: the credentials remembered
// for it, else those the delegate or the credentials sheet gives; with neither, the
// request ends with its authentication error. Within one origin a redirect sends at once
// what it sent before.
TEST_F(AuthenticationTest, ARedirectToAnotherOriginGetsOnlyCredentialsGivenForIt) {
    RedirectingServers servers;
    HttpTestServer& first = servers.first;
    HttpTestServer& second = servers.second;
    enum class Source {
        RememberedBeforeChallenge,
        RememberedOnChallenge,
        Url,
        Own,
        OwnBeforeChallenge,
        Header,
        RememberedForTheSecond, // the request's own (bob's) for the first, alice's remembered for the second
        Delegate,
        Sheet,
    };
    enum class Target { OtherPort, OtherHost, SameOrigin };
    struct Case {
        const char* what;
        Source source;
        int status;
        Target target;
        bool welcomed; // the page let the request in (after a challenge, from another origin)
    } cases[] = {
        { "remembered, sent before any challenge", Source::RememberedBeforeChallenge, 307, Target::OtherPort, false },
        { "remembered, sent on the challenge", Source::RememberedOnChallenge, 302, Target::OtherPort, false },
        { "in the first server's URL", Source::Url, 302, Target::OtherPort, false },
        { "the request's own", Source::Own, 307, Target::OtherPort, false },
        { "the request's own, to another host", Source::Own, 302, Target::OtherHost, false },
        { "the request's own, sent before any challenge", Source::OwnBeforeChallenge, 307, Target::OtherPort, false },
        { "a header the caller set", Source::Header, 307, Target::OtherPort, false },
        { "remembered for the second server", Source::RememberedForTheSecond, 302, Target::OtherPort, true },
        { "the delegate's, for the second server", Source::Delegate, 307, Target::OtherPort, true },
        { "the sheet's, for the second server", Source::Sheet, 302, Target::OtherHost, true },
        { "the request's own, same origin", Source::Own, 307, Target::SameOrigin, true },
        { "a header the caller set, same origin", Source::Header, 307, Target::SameOrigin, true },
    };
    // One case at a time: a failed assertion ends its case only.
    auto check = [&](const Case& c) {
        HcHTTPRequest::clearSession();
        switch (c.target) {
        case Target::OtherPort:
            servers.location = second.url("/page");
            break;
        case Target::OtherHost:
            servers.location = "http://localhost:" + std::to_string(first.port()) + "/page";
            break;
        case Target::SameOrigin:
            servers.location = first.url("/page");
            break;
        }
        std::string address = first.url("/moved-" + std::to_string(c.status));
        if (c.source == Source::RememberedBeforeChallenge || c.source == Source::RememberedOnChallenge ||
            c.source == Source::RememberedForTheSecond) {
            // Basic credentials that worked before any challenge are remembered without
            // the challenge's answer, those that answered one with it.
            const bool forTheSecond = c.source == Source::RememberedForTheSecond;
            auto earlier =
                HcHTTPRequest::requestWithURL(urlOf(forTheSecond ? second.url("/page") : first.url("/moved-200")));
            earlier->setUsername("alice");
            earlier->setPassword("s3cret");
            if (c.source == Source::RememberedBeforeChallenge) {
                earlier->setAuthenticationScheme(HcAuthenticationSchemeBasic);
            }
            runToEnd(earlier);
            ASSERT_EQ(earlier->responseStatusCode(), 200);
        }
        if (c.source == Source::Url) {
            address.insert(address.find("//") + 2, "alice:s3cret@");
        }
        auto r = HcHTTPRequest::requestWithURL(urlOf(address));
        if (c.source == Source::RememberedOnChallenge || c.source == Source::RememberedForTheSecond) {
            r->setShouldPresentCredentialsBeforeChallenge(false);
        }
        if (c.source == Source::Own || c.source == Source::OwnBeforeChallenge || c.source == Source::Delegate ||
            c.source == Source::Sheet) {
            r->setUsername("alice");
            r->setPassword("s3cret");
        }
        if (c.source == Source::RememberedForTheSecond) {
            r->setUsername("bob");
            r->setPassword("b0b");
        }
        if (c.source == Source::OwnBeforeChallenge) {
            r->setAuthenticationScheme(HcAuthenticationSchemeBasic);
        }
        if (c.source == Source::Header) {
            r->addRequestHeader("Authorization", "Basic YWxpY2U6czNjcmV0"); // alice:s3cret
        }
        int sheets = 0;
        if (c.source == Source::Sheet) {
            r->setShouldPresentAuthenticationDialog(true);
            HcHTTPRequest::setAuthenticationDialogPresenter([&sheets](const HcRequestPtr& request) {
                ++sheets;
                request->setUsername("alice");
                request->setPassword("s3cret");
                request->retryUsingSuppliedCredentials();
            });
        }
        const HttpTestServer& target = c.target == Target::OtherPort ? second : first;
        size_t before = target.receivedCount();
        auto answering = std::make_shared<AnsweringDelegate>();
        answering->password = "s3cret";
        auto delegate = runToEndAnswering(r, answering, c.source == Source::Delegate);
        HcHTTPRequest::setAuthenticationDialogPresenter(nullptr);
        ASSERT_EQ(delegate->ended(), 1);
        auto pages = RedirectingServers::pages(target, before);
        ASSERT_FALSE(pages.empty()) << "the redirect was followed";
        const bool sameOrigin = c.target == Target::SameOrigin;
        EXPECT_EQ(pages[0].headers.contains("Authorization"), sameOrigin) << "credentials before the page asked";
        EXPECT_EQ(answering->asked, c.source == Source::Delegate ? 1 : 0);
        EXPECT_EQ(sheets, c.source == Source::Sheet ? 1 : 0);
        if (c.welcomed) {
            EXPECT_EQ(r->responseString(), "welcome");
            EXPECT_EQ(pages.size(), sameOrigin ? 1u : 2u) << "another origin: asked, then answered";
        } else {
            EXPECT_EQ(pages.size(), 1u) << "the page's challenge is not answered";
            EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kAuthenticationNeeded);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        check(c);
    }
}

// An NTLM server that lets alice of CORP in, then sends her on to another NTLM server,
// which knows only bob of LAB. Each origin has a handshake of its own, answered with the
// credentials given for it (here the delegate's): the first's count of answers does not
// end the second's, and the second never gets an answer built from alice's password.
TEST_F(AuthenticationTest, EachOriginGetsItsOwnNtlmHandshake) {
    NtlmServer otherCheck { false, "bob", "LAB", "b0b" };
    HttpTestServer other;
    keepConnectionsForTheHandshake(other);
    other.on("GET", "/ntlm", [&](const ServedRequest& request, ServedResponse& r) { otherCheck(request, r); });
    other.start();
    NtlmServer firstCheck { false, "alice", "CORP", "s3cret" };
    HttpTestServer first;
    keepConnectionsForTheHandshake(first);
    first.on("GET", "/ntlm-moved", [&](const ServedRequest& request, ServedResponse& r) {
        firstCheck(request, r);
        if (r.status == 200) {
            r.status = 302;
            r.headers.push_back({ "Location", other.url("/ntlm") });
        }
    });
    first.start();

    auto r = HcHTTPRequest::requestWithURL(urlOf(first.url("/ntlm-moved")));
    r->setUsername("CORP\\alice");
    r->setPassword("s3cret");
    auto delegate = std::make_shared<AnsweringDelegate>();
    delegate->user = "LAB\\bob";
    delegate->password = "b0b";
    r->setDelegate(delegate);
    r->startAsynchronous();
    ASSERT_TRUE(runMainUntil([&] { return delegate->ended() > 0; }));
    EXPECT_EQ(first.receivedCount(), 3u) << "challenge, negotiate, authenticate";
    EXPECT_EQ(delegate->asked, 1);
    EXPECT_EQ(r->responseString(), "welcome") << (r->error() ? r->error()->localizedDescription : "");
    EXPECT_EQ(other.receivedCount(), 3u) << "challenge, negotiate, authenticate: bob's answer only";
    EXPECT_EQ(otherCheck.negotiatedOn, otherCheck.authenticatedOn);
    EXPECT_EQ(r->authenticationRetryCount(), 2);
}

// The first origin's credentials stay its own past a redirect to another: when that one
// asks and is answered with its own remembered ones, a later redirect within it sends those
// at once, not the first's (which the scheme it answered, Basic, would otherwise send), and
// nothing of the first's is remembered for it.
TEST_F(AuthenticationTest, TheFirstOriginsCredentialsAreNotSentOnWithinAnother) {
    RedirectingServers servers;
    servers.location = servers.second.url("/moved");
    auto earlier = HcHTTPRequest::requestWithURL(urlOf(servers.second.url("/page")));
    earlier->setUsername("alice");
    earlier->setPassword("s3cret");
    runToEnd(earlier);
    ASSERT_EQ(earlier->responseString(), "welcome");

    size_t before = servers.second.receivedCount();
    auto r = HcHTTPRequest::requestWithURL(urlOf(servers.first.url("/moved-302")));
    r->setUsername("bob");
    r->setPassword("b0b");
    r->setAuthenticationScheme(HcAuthenticationSchemeBasic);
    runToEnd(r);
    EXPECT_EQ(r->responseString(), "welcome");
    auto received = servers.second.received();
    ASSERT_GT(received.size(), before);
    for (auto it = received.begin() + static_cast<std::ptrdiff_t>(before); it != received.end(); ++it) {
        auto header = it->headers.find("Authorization");
        EXPECT_TRUE(header == it->headers.end() || header->second != RedirectingServers::kBob) << it->path;
    }
    for (const auto& entry : HcHTTPRequest::sessionCredentialsStore()) {
        ASSERT_TRUE(entry.credentials && entry.url);
        if (entry.url->port() == servers.second.port()) {
            EXPECT_EQ(entry.credentials->at(pnet::kHttpAuthenticationUsername), "alice") << entry.url->absoluteString();
        }
    }
}

// A queue that sizes its downloads first sends a HEAD request with the main request's
// headers. Redirected to another origin, it leaves their Authorization behind.
TEST_F(AuthenticationTest, AQueuesHeadRequestTakesTheCallersAuthorizationToItsOriginOnly) {
    RedirectingServers servers;
    for (bool sameOrigin : { false, true }) {
        SCOPED_TRACE(sameOrigin ? "same origin" : "another origin");
        HttpTestServer& target = sameOrigin ? servers.first : servers.second;
        servers.location = target.url("/page");
        size_t before = target.receivedCount();
        auto queue = HcNetworkQueue::queue();
        queue->setShowAccurateProgress(true);
        auto r = HcHTTPRequest::requestWithURL(urlOf(servers.first.url("/moved-307")));
        r->addRequestHeader("Authorization", "Basic YWxpY2U6czNjcmV0"); // alice:s3cret
        queue->addOperation(r);
        queue->go();
        ASSERT_TRUE(runMainUntil([&] { return r->isFinished(); }));
        auto pages = RedirectingServers::pages(target, before);
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(pages[0].method, "HEAD");
        EXPECT_EQ(pages[0].headers.contains("Authorization"), sameOrigin);
    }
}

TEST_F(AuthenticationTest, TheDelegateIsAskedUntilItAnswersOrGivesUp) {
    auto answering = std::make_shared<AnsweringDelegate>();
    answering->password = "s3cret";
    auto r = get("/basic");
    r->setDelegate(answering);
    r->startAsynchronous();
    ASSERT_TRUE(runMainUntil([&] { return answering->ended() > 0; }));
    EXPECT_EQ(answering->asked, 1);
    EXPECT_EQ(r->responseString(), "welcome");
    EXPECT_TRUE(answering->allOnMainThread);

    HcHTTPRequest::clearSession();
    auto refusing = std::make_shared<AnsweringDelegate>();
    auto other = get("/basic", "alice", "wrong");
    other->setDelegate(refusing);
    other->startAsynchronous();
    ASSERT_TRUE(runMainUntil([&] { return refusing->ended() > 0; }));
    EXPECT_EQ(refusing->asked, 1) << "refused credentials lead to a question";
    EXPECT_ERROR(other->error(), HcHTTPRequestErrorDomain, hcerror::kAuthenticationNeeded);
}

TEST_F(AuthenticationTest, KeptCredentialsGoToTheCredentialStoreOnlyWhenAsked) {
    auto url = urlOf(server.url("/basic"));
    HcHTTPRequest::removeCredentialsForHost("127.0.0.1", server.port(), "http", "r1");
    auto plain = get("/basic", "alice", "s3cret");
    runToEnd(plain);
    EXPECT_FALSE(HcHTTPRequest::savedCredentialsForHost("127.0.0.1", server.port(), "http", "r1"));

    HcHTTPRequest::clearSession();
    auto kept = get("/basic", "alice", "s3cret");
    kept->setUseKeychainPersistence(true);
    runToEnd(kept);
    auto saved = HcHTTPRequest::savedCredentialsForHost("127.0.0.1", server.port(), "http", "r1");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->user(), "alice");
    EXPECT_EQ(saved->password(), "s3cret");

    // A later run of the program: nothing in the session, the store answers.
    HcHTTPRequest::clearSession();
    auto later = get("/basic");
    later->setUseKeychainPersistence(true);
    runToEnd(later);
    EXPECT_EQ(later->responseString(), "welcome");
    HcHTTPRequest::clearSession();
    auto notAsked = get("/basic");
    runToEnd(notAsked);
    EXPECT_TRUE(notAsked->error()) << "the store is read only with keychain persistence";

    HcHTTPRequest::removeCredentialsForHost("127.0.0.1", server.port(), "http", "r1");
    EXPECT_FALSE(HcHTTPRequest::savedCredentialsForHost("127.0.0.1", server.port(), "http", "r1"));
}

TEST(HttpAuthenticationObject, ReadsChallengesAndNoticesRefusals) {
    auto challenges = pnet::HttpAuthentication::parseChallenges(
        "Negotiate abc==, Basic realm=\"a, b\", Digest realm=\"x\\\"y\", nonce=n, stale=TRUE");
    ASSERT_EQ(challenges.size(), 3u);
    EXPECT_EQ(challenges[0].params["token68"], "abc==");
    EXPECT_EQ(challenges[1].params["realm"], "a, b");
    EXPECT_EQ(challenges[2].params["realm"], "x\"y");
    EXPECT_EQ(challenges[2].params["stale"], "TRUE");

    pnet::HttpResponseHead head;
    head.fields.push_back({ "WWW-Authenticate", "Digest realm=\"x\", nonce=\"1\"" });
    auto authentication = pnet::HttpAuthentication::createFromResponse(head, false);
    ASSERT_TRUE(authentication);
    pnet::HttpRequestMessage message;
    message.url = "http://h/p?q";
    pnet::HttpCredentials credentials { { pnet::kHttpAuthenticationUsername, "u" },
                                        { pnet::kHttpAuthenticationPassword, "p" } };
    ASSERT_TRUE(authentication->applyCredentials(message, credentials));
    EXPECT_NE(message.header("Authorization")->find("uri=\"/p?q\""), std::string::npos);

    pnet::HttpResponseHead stale;
    stale.fields.push_back({ "WWW-Authenticate", "Digest realm=\"x\", nonce=\"2\", stale=true" });
    authentication->updateFromResponse(stale);
    EXPECT_TRUE(authentication->isValid()) << "a stale nonce is no refusal";
    ASSERT_TRUE(authentication->applyCredentials(message, credentials));
    EXPECT_NE(message.header("Authorization")->find("nonce=\"2\""), std::string::npos);

    authentication->updateFromResponse(head);
    int reason = 0;
    EXPECT_FALSE(authentication->isValid(&reason));
    EXPECT_EQ(reason, pnet::kHttpAuthenticationBadPassword);

    // The nonce a stale challenge gave was just made: it being stale again is a refusal.
    auto renewed = pnet::HttpAuthentication::createFromResponse(head, false);
    ASSERT_TRUE(renewed && renewed->applyCredentials(message, credentials));
    renewed->updateFromResponse(stale);
    ASSERT_TRUE(renewed->isValid());
    ASSERT_TRUE(renewed->applyCredentials(message, credentials));
    renewed->updateFromResponse(stale);
    EXPECT_FALSE(renewed->isValid(&reason));
    EXPECT_EQ(reason, pnet::kHttpAuthenticationBadPassword);
}

} // namespace
