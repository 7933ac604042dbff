/*
 * Runs an application service behind a loopback HTTP listener and keeps a record of what arrives.
 * A protocol request is opened and recorded under the mutex; then either a queued injector answers
 * it, or the service does, after a queued hold if there is one. Session keys are learnt from the
 * service's own answers to code 100001, and later sealed requests are opened with them. The
 * listener's threads fill the records while test threads queue injectors and holds and read
 * copies, so both sides meet at one mutex.
 */
#include "tests/core_road/RoadServer.h"

#include "tests/support/ServerSockets.h"
#include "tools/appserver/AppService.h"
#include "tools/appserver/WireCodec.h"

#include "platform/foundation/Clock.h"

#include <httplib.h>

#include <set>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace fwtest {

namespace {

// Codes whose param is read as plain JSON; any other code counts as sealed and is tried against
// the issued keys. 100001 belongs here because its answer is what supplies a key in the first
// place.
const std::set<std::string> kPlainCodes = { "100001", "300011", "300031", "500011", "500021" };

} // namespace

// Shared by the listener's threads and the test's thread. The config and the service are set
// before the listener starts and are read without the lock. The thread has to be joined before
// this is destroyed, since destroying a joinable std::thread ends the program.
struct RoadServer::Impl {
    appsrv::AppServerConfig config;
    std::unique_ptr<appsrv::AppService> service;
    httplib::Server server;
    std::thread thread;
    // A descriptor, not a port number: the destructor closes it. -1 means that nothing is held.
    int heldPort { -1 }; // once stopped: the port, bound and not listening

    mutable std::mutex mutex; // guards what follows
    std::vector<Received> received;
    std::vector<std::string> keys;
    // One queue per code, here and in holds: the front entry goes to the next request with that
    // code, so entries are used up in the order they were added.
    std::map<std::string, std::vector<Injector>> injectors;
    std::map<std::string, std::vector<std::function<void()>>> holds;
    std::map<std::string, std::string> smsCodes;

    // The key that opens the envelope to a JSON object, as the server would find it.
    std::string keyFor(const std::string& param, std::optional<nlohmann::json>& opened) const {
        // Newest key first. With A and then B issued, B is tried before A, so a request sealed
        // before the key changed can still be opened.
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            auto text = appsrv::wire::open(param, *it);
            if (!text) {
                continue;
            }
            // With exceptions turned off, text that is not JSON gives a discarded value, which
            // fails the object test, and the search goes on with the next key.
            auto json = nlohmann::json::parse(*text, nullptr, false);
            if (json.is_object()) {
                opened = std::move(json);
                return *it;
            }
        }
        // No key fits: the request is still recorded, without its JSON, and an injector gets an
        // empty key.
        return {};
    }

    // Runs on a listener thread. The mutex must be free on entry, as it is locked here and is not
    // recursive.
    void handle(const std::string& code, const std::string& body, const std::string& host,
                httplib::Response& response) {
        Received request;
        request.code = code;
        auto fields = appsrv::wire::parseFormBody(body);
        if (fields && fields->count("param")) {
            request.param = fields->at("param");
        }
        std::string key;
        Injector injector;
        std::function<void()> hold;
        {
            // Recording and taking the queue entries share one lock, so two simultaneous requests
            // cannot take the same entry. The lock ends before the hold or the injector runs;
            // otherwise a held reply would block the test's own calls to received() or count().
            std::lock_guard lock(mutex);
            request.sealed = !kPlainCodes.count(code);
            if (request.sealed) {
                key = keyFor(request.param, request.json);
            } else {
                auto json = nlohmann::json::parse(request.param, nullptr, false);
                // Any valid JSON is kept here, while the sealed branch accepts an object alone.
                if (!json.is_discarded()) {
                    request.json = std::move(json);
                }
            }
            received.push_back(request);
            auto it = injectors.find(code);
            if (it != injectors.end() && !it->second.empty()) {
                injector = std::move(it->second.front());
                it->second.erase(it->second.begin());
            }
            auto held = holds.find(code);
            // An injector goes first. With one injector and one hold queued for a code, the first
            // request takes the injector and the second one the hold.
            if (!injector && held != holds.end() && !held->second.empty()) {
                hold = std::move(held->second.front());
                held->second.erase(held->second.begin());
            }
        }
        if (hold) {
            hold();
        }
        if (injector) {
            // The service does not see an injected request, so its state stays as it was, and an
            // injected answer to 100001 adds no key.
            response.set_content(injector(request, key), "text/plain; charset=utf-8");
            return;
        }
        appsrv::HttpCall call;
        call.code = code;
        call.body = body;
        call.host = host;
        auto reply = service->handle(call, fnd::now());
        // The key is stored before the response is filled in, so it is known here by the time the
        // application can seal a request with it.
        if (code == "100001") {
            auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
            if (parsed.is_object() && parsed.contains("k") && parsed["k"].is_string()) {
                if (auto issued = appsrv::wire::open(parsed["k"].get<std::string>(), config.bootstrapKey)) {
                    std::lock_guard lock(mutex);
                    keys.push_back(*issued);
                }
            }
        }
        response.set_content(reply.body, reply.contentType.c_str());
    }
};

appsrv::AppServerConfig RoadServer::defaultConfig() {
    appsrv::AppServerConfig config;
    config.seedDemo = true;
    config.objectStore.bucketName = "flowwallet-avatars";
    config.objectStore.endPoint = "objects.example.test";
    config.objectStore.accessKey = "access-key-id";
    config.objectStore.secretKey = "object-store-secret-key";
    config.objectStore.headImgDirectory = "headimg";
    return config;
}

// The order matters: the sink goes into the config before the service is made from it, and the
// routes are in place before the thread listens. Both throws come before the thread starts, so a
// failed construction leaves nothing to join.
RoadServer::RoadServer(appsrv::AppServerConfig config) : m_impl(std::make_unique<Impl>()) {
    Impl* impl = m_impl.get();
    // The sink locks the mutex, so the service has to be called with it free, as handle() does.
    config.smsSink = [impl](const std::string& phone, const std::string& code) {
        std::lock_guard lock(impl->mutex);
        impl->smsCodes[phone] = code;
    };
    impl->config = config;
    std::optional<fnd::Error> error;
    impl->service = appsrv::AppService::make(config, &error);
    if (!impl->service) {
        throw std::runtime_error("the application service does not start");
    }
    impl->server.Post(R"(/rezuvuDovirozuv/APP/(\d{6}))",
                      [impl](const httplib::Request& request, httplib::Response& response) {
                          impl->handle(request.matches[1], request.body, request.get_header_value("Host"), response);
                      });
    // The store's version lookup and the advert picture, as the appserver serves them.
    auto resource = [impl](const char* kind, const httplib::Request& request, httplib::Response& response) {
        appsrv::HttpCall call;
        call.resource = kind;
        call.lookupId = request.get_param_value("id");
        call.host = request.get_header_value("Host");
        // Match 0 is the whole path, so just the pic and page route, with its two groups, has a
        // match 2. The name stays unset for the lookup and the advert.
        if (request.matches.size() > 2) {
            call.resourceName = request.matches[2];
        }
        nlohmann::json query = nlohmann::json::object();
        for (const auto& [key, value] : request.params) {
            call.query.emplace_back(key, value);
            // A repeated parameter keeps its first value in the record, while the service gets
            // them all: a=1&a=2 is recorded as {"a":"1"}.
            query.emplace(key, value);
        }
        {
            std::lock_guard lock(impl->mutex);
            impl->received.push_back(Received { kind, {}, std::move(query), false });
        }
        auto answer = impl->service->handle(call, fnd::now());
        response.status = answer.status;
        response.set_content(answer.body, answer.contentType.c_str());
    };
    impl->server.Post("/lookup", [resource](const httplib::Request& request, httplib::Response& response) {
        resource("lookup", request, response);
    });
    impl->server.Get(R"(/rezuvuDovirozuv/advert/.*)",
                     [resource](const httplib::Request& request, httplib::Response& response) {
                         resource("advert", request, response);
                     });
    // The demo's pictures and pages.
    impl->server.Get(R"(/rezuvuDovirozuv/(pic|page)/([A-Za-z0-9_.-]{1,64}))",
                     [resource](const httplib::Request& request, httplib::Response& response) {
                         resource(request.matches[1] == "pic" ? "picture" : "page", request, response);
                     });
    m_port = impl->server.bind_to_any_port("127.0.0.1");
    // Unbound, its thread would end at once, and the wait below would never end.
    if (m_port < 0) {
        throw std::runtime_error("RoadServer: cannot listen on 127.0.0.1");
    }
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    while (!impl->server.is_running()) {
        std::this_thread::yield();
    }
}

RoadServer::~RoadServer() {
    stop();
    if (m_impl->heldPort >= 0) {
        close(m_impl->heldPort);
    }
}

// A second call does nothing, because the thread is no longer joinable; the destructor relies on
// this after an explicit stop. The join waits for handlers still running, so a hold must be able
// to return.
void RoadServer::stop() {
    if (m_impl->thread.joinable()) {
        m_impl->server.stop();
        // What a test means by a stopped server is an address where none answers.
        m_impl->heldPort = fwtest::holdPort(port());
        // Comes before the join, which would otherwise wait for workers still serving accepted
        // connections.
        fwtest::endConnectionsAcceptedOn(port());
        m_impl->thread.join();
    }
}

void RoadServer::holdOnce(const std::string& code, std::function<void()> wait) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->holds[code].push_back(std::move(wait));
}

void RoadServer::injectOnce(const std::string& code, Injector injector) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->injectors[code].push_back(std::move(injector));
}

RoadServer::Injector RoadServer::sealedReply(nlohmann::json reply) {
    // The reply is captured by value because the injector runs later, on a listener thread. If
    // sealing fails, the plain text "cannot seal" is sent instead.
    return [reply](const Received&, const std::string& key) { return seal(reply.dump(), key).value_or("cannot seal"); };
}

RoadServer::Injector RoadServer::rawReply(std::string body) {
    return [body](const Received&, const std::string&) { return body; };
}

// A copy, so the caller can walk through it without the lock while further requests arrive.
std::vector<RoadServer::Received> RoadServer::received() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->received;
}

size_t RoadServer::count(const std::string& code) const {
    return requests(code).size();
}

std::vector<RoadServer::Received> RoadServer::requests(const std::string& code) const {
    std::vector<Received> matching;
    for (auto& request : received()) {
        if (request.code == code) {
            matching.push_back(request);
        }
    }
    return matching;
}

std::vector<std::string> RoadServer::issuedKeys() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->keys;
}

std::string RoadServer::smsCode(const std::string& phone) const {
    std::lock_guard lock(m_impl->mutex);
    auto it = m_impl->smsCodes.find(phone);
    // Empty when no code has gone to this number.
    return it == m_impl->smsCodes.end() ? std::string() : it->second;
}

std::optional<std::string> RoadServer::seal(const std::string& text, const std::string& key) {
    return appsrv::wire::seal(text, key);
}

} // namespace fwtest
