#pragma once

#include "tools/appserver/AppServerConfig.h"

#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace appsrv {

class AppService;
class HttpFront;

// The stand-in application server: the protocol of AppService behind an HTTP listener on
// its own thread. POST /rezuvuDovirozuv/APP/<six-digit code> with the form field "param".
//
//     appsrv::AppServerConfig config;
//     config.seedDemo = true;
//     appsrv::AppServer server(config);
//     auto port = server.start(0);   // 0 picks a free port
//     ...
//     server.stop();
class AppServer {
public:
    explicit AppServer(AppServerConfig config);
    ~AppServer();
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    // Opens the database and starts listening on config.host; answers the port in use.
    // Calling start() on a running server answers its port.
    std::optional<int> start(int port, std::optional<fnd::Error>* error = nullptr);
    // Stops listening, closes idle connections, lets the requests in hand finish and
    // waits for the threads; harmless when not running.
    void stop();

    // For tests and demos: the next request with this code is answered with `reply`
    // exactly as given. Call after start().
    void replaceNextReply(const std::string& code, nlohmann::json reply);

    int port() const { return m_port; }
    bool isRunning() const { return m_port != 0; }

private:
    AppServerConfig m_config;
    std::unique_ptr<AppService> m_service;
    std::unique_ptr<HttpFront> m_front;
    std::thread m_thread;
    std::atomic<bool> m_serveEnded { false }; // the front's thread has left serve()
    int m_port { 0 };
};

} // namespace appsrv
