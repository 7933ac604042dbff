/*
 * Runs an httplib server on a thread of its own and keeps a record of what reaches it. Each
 * route's handler is wrapped in an adapter that copies the library's request into a ServedRequest,
 * records it, calls the handler and copies the reply back. Adapters run on the library's worker
 * threads while the test reads the record from its own, so the record is guarded by a mutex and
 * the counters are atomic. Routes and keep-alive settings come first, then start(); the destructor
 * stops the server and joins its thread.
 */
#include "tests/support/http/HttpTestServer.h"

#include "tests/support/ServerSockets.h"
#include "tests/support/TestSupport.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fwtest {

// The adapters hold a plain pointer to this, so it must stay in place until the server's thread
// has ended. The mutex guards `received` alone.
struct HttpTestServer::State {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port { 0 };
    bool https { false };
    mutable std::mutex mutex;
    std::vector<ServedRequest> received;
    std::atomic<int> running { 0 };
    std::atomic<int> maxRunning { 0 };
};

HttpTestServer::HttpTestServer() : m_state(std::make_unique<State>()) {
    m_state->server = std::make_unique<httplib::Server>();
}

HttpTestServer::HttpTestServer(const std::string& certificatePath, const std::string& keyPath)
    : m_state(std::make_unique<State>()) {
    m_state->server = std::make_unique<httplib::SSLServer>(certificatePath.c_str(), keyPath.c_str());
    m_state->https = true;
}

HttpTestServer::~HttpTestServer() {
    // The order matters: stop() ends the accepting, and the open connections are dealt with before
    // the join, which could otherwise wait on a worker still reading from one. A server that was
    // never started has no thread to join.
    m_state->server->stop();
    endConnectionsAcceptedOn(m_state->port);
    if (m_state->thread.joinable()) {
        m_state->thread.join();
    }
}

HttpTestServer::HttpTestServer(const std::string& certificatePath, const std::string& keyPath,
                               const std::string& clientAuthorityPath)
    : m_state(std::make_unique<State>()) {
    m_state->server =
        std::make_unique<httplib::SSLServer>(certificatePath.c_str(), keyPath.c_str(), clientAuthorityPath.c_str());
    m_state->https = true;
}

void HttpTestServer::on(const std::string& method, const std::string& pattern, Handler handler) {
    State* state = m_state.get();
    // The handler is captured by value and may run on several workers at once, so whatever it
    // shares with the test needs its own locking.
    auto adapter = [state, handler](const httplib::Request& request, httplib::Response& response) {
        int now = ++state->running;
        int seen = state->maxRunning.load();
        // Raises the maximum without losing a higher one. With now = 3 and seen = 2, if another
        // worker stores 4 first, the exchange fails, loads 4 into seen, and the loop ends.
        while (now > seen && !state->maxRunning.compare_exchange_weak(seen, now)) {
        }
        ServedRequest served;
        served.method = request.method;
        served.path = request.path;
        served.version = request.version;
        served.body = request.body;
        served.remotePort = request.remote_port;
        if (request.ssl) {
            // This call hands over a reference of our own, hence the X509_free below. It gives
            // null when the client showed no certificate, and the name then stays empty.
            if (X509* certificate = SSL_get1_peer_certificate(request.ssl)) {
                char name[256] = {};
                X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
                served.clientCertificateName = name;
                X509_free(certificate);
            }
        }
        for (const auto& [name, value] : request.headers) {
            served.headers.emplace(name, value);
        }
        // Repeated names are all kept, as params is a multimap: a=1&a=2 leaves two entries.
        for (const auto& [name, value] : request.params) {
            served.params.emplace(name, value);
        }
        for (const auto& [name, file] : request.files) {
            served.files.push_back({ file.name, file.filename, file.content_type, file.content });
        }
        {
            // Recorded before the handler runs, so a test can see a request whose handler is still
            // busy. The lock is released first, so a slow handler holds up neither the other
            // workers nor received().
            std::lock_guard lock(state->mutex);
            state->received.push_back(served);
        }
        ServedResponse reply;
        handler(served, reply);
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            response.set_header(name.c_str(), value.c_str());
        }
        // Chunks take precedence: when there are any, `body` is not sent.
        if (!reply.chunks.empty()) {
            // The library calls the provider after this adapter has returned and `reply` is gone,
            // so the chunks and the position live in shared pointers that the provider keeps
            // alive.
            auto chunks = std::make_shared<std::vector<std::string>>(reply.chunks);
            auto next = std::make_shared<size_t>(0);
            response.set_chunked_content_provider(reply.contentType.c_str(),
                                                  [chunks, next](size_t, httplib::DataSink& sink) {
                                                      // One chunk goes out per call: with two chunks, the
                                                      // first two calls write and the third ends the
                                                      // response.
                                                      if (*next < chunks->size()) {
                                                          const auto& chunk = (*chunks)[(*next)++];
                                                          sink.write(chunk.data(), chunk.size());
                                                      } else {
                                                          sink.done();
                                                      }
                                                      return true;
                                                  });
        } else {
            response.set_content(reply.body, reply.contentType.c_str());
        }
        // Counts handlers, not transfers: a chunked body is sent after this point.
        --state->running;
    };
    if (method == "GET") {
        m_state->server->Get(pattern.c_str(), adapter);
    } else if (method == "POST") {
        m_state->server->Post(pattern.c_str(), adapter);
    } else if (method == "PUT") {
        m_state->server->Put(pattern.c_str(), adapter);
    } else if (method == "DELETE") {
        m_state->server->Delete(pattern.c_str(), adapter);
    } else if (method == "OPTIONS") {
        m_state->server->Options(pattern.c_str(), adapter);
    } else if (method == "PATCH") {
        m_state->server->Patch(pattern.c_str(), adapter);
    }
}

void HttpTestServer::setKeepAlive(size_t maxCount, long timeoutSeconds) {
    m_state->server->set_keep_alive_max_count(maxCount);
    m_state->server->set_keep_alive_timeout(timeoutSeconds);
}

void HttpTestServer::start() {
    // A client on a loaded machine (or under the sanitizers) can take longer than the
    // library's five seconds between its handshake and its request, or between the pieces
    // of it; the server would then close the connection under it.
    const auto watchdog = static_cast<time_t>(kWatchdogSeconds);
    m_state->server->set_read_timeout(watchdog);
    m_state->server->set_write_timeout(watchdog);
    // Bound on the calling thread, so the port the system picked is known before the server's
    // thread begins.
    m_state->port = m_state->server->bind_to_any_port("127.0.0.1");
    // Unbound, its thread would end at once, and the wait below would never end.
    if (m_state->port < 0) {
        throw std::runtime_error("HttpTestServer: cannot listen on 127.0.0.1");
    }
    httplib::Server* server = m_state->server.get();
    m_state->thread = std::thread([server] { server->listen_after_bind(); });
    // Stopping a server that has not begun to accept would leave its thread accepting.
    while (!server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int HttpTestServer::port() const {
    return m_state->port;
}

std::string HttpTestServer::url(const std::string& path) const {
    return std::string(m_state->https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_state->port) + path;
}

std::vector<ServedRequest> HttpTestServer::received() const {
    std::lock_guard lock(m_state->mutex);
    // A copy made under the lock, which the caller can walk through while more requests arrive.
    return m_state->received;
}

size_t HttpTestServer::receivedCount() const {
    // Copies no requests, so it is cheap enough to ask again and again, as a sign of progress for
    // waitWhileMoving.
    std::lock_guard lock(m_state->mutex);
    return m_state->received.size();
}

int HttpTestServer::maxConcurrent() const {
    return m_state->maxRunning.load();
}

bool makeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath) {
    // -nodes leaves the key without a passphrase, so the server can load it unattended. The
    // certificate lasts two days, so it is to be made afresh rather than kept as a fixture.
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '" + keyPath +
                          "' -out '" + certificatePath + "' >/dev/null 2>&1";
    return runCommand(command).status == 0;
}

} // namespace fwtest
