#pragma once

#include "tools/appserver/AppServerConfig.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fwtest {

// The stand-in application server's protocol (appsrv::AppService, the same code as the
// appserver program) behind a loopback listener on port 0 that also records what the
// application sent and can answer a request with a reply of the test's making.
//
// It learns every session key it hands out (it opens its own key answers with the
// bootstrap key), so a test can open any sealed request the way the server does.
class RoadServer {
public:
    struct Received {
        std::string code;  // request code of the URL ("lookup", "advert", "picture", "page" beside the protocol)
        std::string param; // the form field "param" as it arrived (form escapes removed)
        std::optional<nlohmann::json> json; // the request opened: plain JSON, or the envelope opened;
                                            // beside the protocol, the query decoded (first values)
        bool sealed { false };              // it came in the envelope
    };
    // Makes the reply body for a request instead of the server; gets the request and the
    // session key that opens it (empty for plain requests or when none does).
    using Injector = std::function<std::string(const Received& request, const std::string& key)>;

    explicit RoadServer(appsrv::AppServerConfig config = defaultConfig());
    ~RoadServer();
    RoadServer(const RoadServer&) = delete;
    RoadServer& operator=(const RoadServer&) = delete;

    static appsrv::AppServerConfig defaultConfig(); // demo data, an object store named
    int port() const { return m_port; }
    // Its address then refuses every connection for as long as this object lives: no
    // other server is given its port meanwhile.
    void stop();

    // The next request with this code is answered by the injector (once).
    void injectOnce(const std::string& code, Injector injector);
    // The next request with this code is answered by the server as ever, once wait()
    // has returned (on the server's thread): a reply held back while the test acts.
    void holdOnce(const std::string& code, std::function<void()> wait);
    // A success reply of the test's making, sealed under the request's key.
    static Injector sealedReply(nlohmann::json reply);
    // A reply body sent exactly as given.
    static Injector rawReply(std::string body);

    std::vector<Received> received() const;
    // How many requests with this code arrived.
    size_t count(const std::string& code) const;
    // The requests of this code, in order.
    std::vector<Received> requests(const std::string& code) const;
    std::vector<std::string> issuedKeys() const;
    // The last verification code the server sent to the number.
    std::string smsCode(const std::string& phone) const;

    // Seals a text the way the server does (percent escape, DES, Base64).
    static std::optional<std::string> seal(const std::string& text, const std::string& key);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port { 0 };
};

} // namespace fwtest
