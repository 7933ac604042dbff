#pragma once

#include "tools/appserver/AppServerConfig.h"
#include "tools/appserver/SessionKey.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace appcli {

// The client side of the application server's protocol, as the application speaks it,
// for trying a server by hand (the appclient program), loading it (the load benchmark)
// and testing it. Requests are pretty-printed JSON with "code"; sealed ones are
// percent-escaped, DES-encrypted under the session key and Base64-encoded; all go as the
// form field "param", itself form-escaped. The session cookie of the key answer is kept
// and sent back, and so is the device cookie of a login, as the application's HTTP client
// keeps every cookie of the server. One connection, kept alive.
// Not thread-safe: one client per thread.
//
//     appcli::SealedClient client({ .port = 9099 });
//     client.login("13800138000", "demo1234");
//     nlohmann::json balances = client.sealed("200081");
class SealedClient {
public:
    struct Options {
        std::string host { "127.0.0.1" };
        int port { 9099 };
        std::string bootstrapKey { appsrv::kDefaultBootstrapKey };
        bool sendCookies { true };    // off: the server must find the session by its key
        bool keepAlive { true };      // off: a new connection for every request
        double timeoutSeconds { 10 }; // to connect, and to read a reply
        std::string localAddress {};  // the address the connection comes from; empty: the system's choice
    };
    struct Response {
        int status { 0 };
        std::string body;
    };

    explicit SealedClient(Options options);
    explicit SealedClient(int port, std::string bootstrapKey = appsrv::kDefaultBootstrapKey);
    ~SealedClient();
    SealedClient(SealedClient&&) noexcept;
    SealedClient& operator=(SealedClient&&) noexcept;

    // The request codes whose request travels in clear.
    static bool isPlainCode(const std::string& code);
    // The form body with one field, every byte but letters and digits escaped.
    static std::string formBody(const std::string& name, const std::string& value);

    // Posts a form body to /rezuvuDovirozuv/APP/<code> (or to `path`). Nothing when no
    // reply came (see transportError()).
    std::optional<Response> post(const std::string& code, const std::string& body, const std::string& path = {});

    // A plain-channel request; the reply parsed as JSON (null when it is not JSON).
    nlohmann::json plain(const std::string& code, nlohmann::json params = nlohmann::json::object());
    // The key request; holds the new session key. False when no key could be read.
    bool fetchKey();
    // A sealed request under the held key. The reply is opened under the same key; a
    // reply in clear is parsed as it is (lastReplyWasSealed() tells which).
    nlohmann::json sealed(const std::string& code, nlohmann::json params = nlohmann::json::object());
    // plain() or sealed(), as the code asks.
    nlohmann::json send(const std::string& code, nlohmann::json params = nlohmann::json::object());
    // Key request and login; answers the login reply.
    nlohmann::json login(const std::string& phone, const std::string& password);

    const std::string& key() const { return m_key; }
    void setKey(std::string key);
    // The value of a cookie held, or empty; an empty value drops it.
    std::string cookie(const std::string& name) const;
    void setCookie(const std::string& name, const std::string& value);
    bool lastReplyWasSealed() const { return m_lastSealed; }
    const std::string& transportError() const { return m_transportError; }

private:
    struct Http;

    Options m_options;
    std::unique_ptr<Http> m_http;
    std::string m_key;
    std::shared_ptr<const appsrv::SessionKey> m_sessionKey; // m_key, prepared
    std::map<std::string, std::string> m_cookies;           // by name
    bool m_lastSealed { false };
    std::string m_transportError;
};

} // namespace appcli
