#include "tools/appserver/AppServer.h"

#include "tools/appserver/AppService.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

#include <httplib.h>

#include <atomic>

namespace appsrv {

namespace {

// Requests larger than this cannot be a valid envelope (the client's codec stops at
// 512,000 bytes of cipher text, about 683,000 in Base64 and more once form-escaped).
constexpr size_t kMaxBodyBytes = 2 * 1024 * 1024;

} // namespace

struct AppServer::Listener {
    httplib::Server server;
    std::atomic<bool> finished { false }; // the accept loop has returned
};

AppServer::AppServer(AppServerConfig config) : m_config(std::move(config)) {}

AppServer::~AppServer() {
    stop();
}

std::optional<int> AppServer::start(int port, std::optional<fnd::Error>* error) {
    if (isRunning()) {
        return m_port;
    }
    if (!m_service) {
        m_service = AppService::make(m_config, error);
        if (!m_service) {
            return std::nullopt;
        }
    }
    auto listener = std::make_unique<Listener>();
    listener->server.set_payload_max_length(kMaxBodyBytes);
    AppService* service = m_service.get();
    listener->server.Post(R"(/rezuvuDovirozuv/APP/(\d{6}))",
                          [service](const httplib::Request& request, httplib::Response& response) {
                              auto reply = service->handle(request.matches[1], request.body, fnd::now());
                              response.set_content(reply.body, reply.contentType.c_str());
                          });
    int bound = port == 0 ? listener->server.bind_to_any_port(m_config.host)
                          : (listener->server.bind_to_port(m_config.host, port) ? port : -1);
    if (bound <= 0) {
        if (error) {
            *error = fnd::Error::make("AppServer", 1,
                                      fnd::stringFormat("cannot listen on %s:%d", m_config.host.c_str(), port));
        }
        return std::nullopt;
    }
    m_listener = std::move(listener);
    m_port = bound;
    m_thread = std::thread([this] {
        m_listener->server.listen_after_bind();
        m_listener->finished = true;
    });
    // The listener only counts as running once its thread has entered the accept loop; a
    // stop() before that moment would be lost and leave the thread listening for good.
    while (!m_listener->server.is_running() && !m_listener->finished) {
        std::this_thread::yield();
    }
    return m_port;
}

void AppServer::stop() {
    if (!m_listener) {
        return;
    }
    m_listener->server.stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_listener.reset();
    m_port = 0;
}

} // namespace appsrv
