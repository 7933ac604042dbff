#pragma once

#include "tools/appserver/AppServerConfig.h"

#include "platform/foundation/Error.h"

#include <memory>
#include <optional>
#include <thread>

namespace appsrv {

class AppService;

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
    // Stops listening and waits for the listener thread; harmless when not running.
    void stop();

    int port() const { return m_port; }
    bool isRunning() const { return m_port != 0; }

private:
    struct Listener;

    AppServerConfig m_config;
    std::unique_ptr<AppService> m_service;
    std::unique_ptr<Listener> m_listener;
    std::thread m_thread;
    int m_port { 0 };
};

} // namespace appsrv
