#pragma once

#include "tools/common/HttpFront.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Stand-ins for the carrier's side of the directed-flow set-up, on 127.0.0.1: the China
// Telecom token service and the China Mobile / China Unicom forward proxy. Each logs one
// line per request through `log` and never a token, secret, card or User-Agent.
namespace carrierpeer {

// True for a non-empty text of ASCII digits only.
inline bool isDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

using LogSink = std::function<void(const std::string& line)>;

// The HTTP limits of the two services: small requests, a whole head within 5 s.
tools::HttpLimits tokenServiceHttpLimits();
tools::HttpLimits forwardProxyHttpLimits();

// How the token service answers a request.
enum class TokenMode {
    Grant,       // checks the request; a good one gets a token, a bad one a JSON refusal
    Refuse,      // every request gets a JSON refusal
    ServerError, // HTTP 500 with a page
    NotJson,     // HTTP 200 with a body that is no JSON
    Silent,      // reads the request and answers nothing until the client gives up
};

struct TokenServiceOptions {
    int port { 0 };        // 0: any free port
    std::string appKey;    // the expected appId and clientId; empty: any
    std::string secret;    // decrypts "paras" and checks "sign"
    std::string appSign;   // the expected appSign; empty: any
    std::string proxyPort; // "port" of a granted answer
    TokenMode mode { TokenMode::Grant };
    double silentSeconds { 30 }; // how long a silent answer holds the connection at most
    LogSink log;
    tools::HttpLimits http { tokenServiceHttpLimits() }; // maxBodyBytes: the form's cap, 16 KiB
};

// Counts of what the token service saw (for tests).
struct TokenServiceStats {
    int requests { 0 };
    int granted { 0 };
    int refused { 0 };
    std::string lastRefusal; // why the last request was refused
    std::string lastMobile;  // the number of the last request that decrypted
};

class TokenService {
public:
    explicit TokenService(TokenServiceOptions options);
    ~TokenService();
    TokenService(const TokenService&) = delete;
    TokenService& operator=(const TokenService&) = delete;

    // Binds and serves on threads of its own; false, with the reason in `problem`, when
    // the port cannot be bound.
    bool start(std::string* problem = nullptr);
    void stop();
    int port() const;
    TokenServiceStats stats() const;
    void setMode(TokenMode mode);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// How the forward proxy answers a request it accepts.
enum class ProxyMode {
    Portal,     // 200 with the stand-in portal page
    BadGateway, // 502 with a "502 Bad Gateway" page
    Forbidden,  // 403
    // 407 asking for Basic credentials (realm "carrier") for any proxy request, before it
    // looks at the method or the card: a proxy that wants a login, whose client shows its
    // credentials sheet. No credentials are accepted.
    CredentialsNeeded,
};

struct ForwardProxyOptions {
    int port { 0 };   // 0: any free port
    std::string card; // the card "MToken1/<card>" must name; empty: any run of digits
    ProxyMode mode { ProxyMode::Portal };
    LogSink log;
    tools::HttpLimits http { forwardProxyHttpLimits() };
};

struct ForwardProxyStats {
    int requests { 0 };
    std::string lastMethod; // as sent, case kept
    std::string lastTarget;
    std::string lastUserAgent; // kept in memory for tests, never logged
};

// A forward proxy that fetches nothing: a well-formed proxy request (absolute http URL,
// method GET in any case, the carrier User-Agent) is answered from a stand-in portal page,
// or as the mode says; anything else is refused (400, 403, 405, 431).
class ForwardProxy {
public:
    explicit ForwardProxy(ForwardProxyOptions options);
    ~ForwardProxy();
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    bool start(std::string* problem = nullptr);
    void stop();
    int port() const;
    ForwardProxyStats stats() const;
    void setMode(ProxyMode mode);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace carrierpeer
