#pragma once

#include "tests/core_road/RoadServer.h"
#include "tests/ui_views/UiFixture.h"

#include "core/AppDelegate.h"
#include "core/KQDataStorage.h"
#include "core/KQHttpRequest.h"
#include "core/KQServerInterface.h"
#include "net/HcHTTPRequest.h"
#include "platform/foundation/NotificationCenter.h"
#include "core/KQobjectProgress.h"

#include <nlohmann/json.hpp>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fwtest {

inline constexpr const char* kPhone = "13800138000"; // a demo account of the server
inline constexpr const char* kPassword = "demo1234";
inline constexpr const char* kOtherPhone = "13012345678";

// Records the notifications of the given names with their objects while it lives.
class Listener {
public:
    struct Heard {
        std::string name;
        std::any object;
    };

    explicit Listener(std::vector<std::string> names);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    size_t count(const std::string& name) const;
    size_t total() const { return m_heard.size(); }
    // The object of the last notification of that name, when it is a JSON value.
    std::optional<nlohmann::json> lastJson(const std::string& name) const;
    // Whether the last notification of that name came without an object.
    bool lastHadNoObject(const std::string& name) const;
    std::vector<std::string> names() const;

private:
    std::vector<fnd::NotificationCenter::Token> m_tokens;
    std::vector<Heard> m_heard;
};

// An operation of the server interface that sends a request.
struct ServerOperation {
    const char* name;
    std::function<void()> send;
    std::string code;      // the request code it sends
    nlohmann::json params; // what it sends besides "code", called as login() leaves the demo account
    bool sealed;           // whether the request travels in the envelope
};
// Every operation of the server interface that sends a request (the profile change names
// the avatar address stored when this is called).
std::vector<ServerOperation> serverOperations();

// The application side against the stand-in server's protocol on port 0: a key window on
// the virtual clock (alerts, the toast and the overlay need one), the session of a fresh
// application, the shared transport with no session key, a clean settings store that
// points at the server, and the shared overlay registered and hidden.
class RoadFixture : public uitest::UiFixture {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual appsrv::AppServerConfig serverConfig() { return RoadServer::defaultConfig(); }

    // Runs the main loop until the condition holds; the watchdog (real seconds) counts only
    // the time in which no request has reached the server.
    bool waitFor(const std::function<bool()>& condition, double seconds = fwtest::kWatchdogSeconds);
    // Until no request is running and no re-login is under way.
    void waitIdle();
    // Asks for a session key and waits for it.
    void fetchKey();
    // Stores the credentials, takes a key and logs in with the encrypted channel.
    void login(const std::string& phone = kPhone, const std::string& password = kPassword);
    // Presses away every alert on screen.
    void dismissAlerts();

    bool overlayShown() const { return overlay->backView()->superview() != nullptr; }
    // The opened JSON of the last request of that code the server got (null when none).
    nlohmann::json lastRequest(const std::string& code) const;

    std::unique_ptr<RoadServer> server;
    std::shared_ptr<KQHttpRequest> http;
    std::shared_ptr<AppDelegate> session;
    std::shared_ptr<KQobjectProgress> overlay;

private:
    std::pair<double, double> m_savedTimeOuts; // of the requests and the pictures, put back after the test
};

} // namespace fwtest
