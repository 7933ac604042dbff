/*
 * Joins the protocol service to an HTTP front that runs on a thread of its own. Starting makes the
 * service if there is none yet, binds the front, then launches the thread and waits until it
 * serves; stopping takes the front and its thread down again. The service stays, so a later start
 * goes on with the same one.
 */
#include "tools/appserver/AppServer.h"

#include "tools/appserver/AppService.h"
#include "tools/appserver/HttpFront.h"

#include "platform/foundation/Clock.h"

#include <variant>

namespace appsrv {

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
    // The front's handlers hold this plain pointer, so the service must outlive the front; stop()
    // drops only the front.
    AppService* service = m_service.get();
    auto front = std::make_unique<HttpFront>(
        m_config.http, [service](const HttpCall& call) { return service->handle(call, fnd::now()); },
        [service](const std::string& code, int status) { return service->refusal(code, status); });
    // The front stays local until it is bound, so a failed bind destroys it and the server still
    // counts as not running.
    auto bound = front->bind(m_config.host, port);
    if (auto* message = std::get_if<std::string>(&bound)) {
        if (error) {
            *error = fnd::Error::make("AppServer", 1, *message);
        }
        return std::nullopt;
    }
    m_front = std::move(front);
    m_port = std::get<int>(bound);
    HttpFront* serving = m_front.get();
    // Cleared before the thread exists: left true by an earlier run, it would end the wait below
    // at once.
    m_serveEnded = false;
    m_thread = std::thread([this, serving] {
        serving->serve();
        m_serveEnded = true;
    });
    // The front only counts as serving once its thread has entered the accept loop; a
    // stop() before that moment would be lost and leave the thread serving for good.
    while (!m_front->isServing() && !m_serveEnded) {
        std::this_thread::yield();
    }
    return m_port;
}

void AppServer::replaceNextReply(const std::string& code, nlohmann::json reply) {
    if (m_service) {
        m_service->replaceNextReply(code, std::move(reply));
    }
}

void AppServer::stop() {
    if (!m_front) {
        return;
    }
    // The thread uses the front through a plain pointer, so the front is told to stop, the thread
    // joined, and only then is the front destroyed. Port 0 marks the server as not running.
    m_front->stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_front.reset();
    m_port = 0;
}

} // namespace appsrv
