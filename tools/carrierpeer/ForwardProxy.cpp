#include "tools/carrierpeer/CarrierPeer.h"

#include "tools/common/Text.h"
#include "tools/common/WorkerPool.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

// Design notes:
//  1. The tools' common front in its raw mode, because the request line's method token
//     must reach the proxy as sent ("Get" in mixed case), which general HTTP servers refuse
//     or normalise. The front bounds the head (16 KiB, 5 s from its first byte, answered
//     431 or 408 beyond), refuses one that is not a request line and headers (400), and
//     runs the answer on a worker thread; a slow or idle client holds no thread.
//  2. One request per connection: the answer says "Connection: close" and the connection
//     closes after it. Nothing is fetched from anywhere: the portal page is our own.
//  3. The log line holds the method and the target's scheme and host, each made printable:
//     nothing from the request can start a line of its own, and no path or query (where
//     a token may travel) is written.
namespace carrierpeer {

namespace {

constexpr const char* kPortalPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>门户首页</title></head>"
    "<body><h1>门户首页</h1><p>stand-in portal page</p></body></html>\n";
constexpr const char* kBadGatewayPage = "<html><head><title>502 Bad Gateway</title></head><body>"
                                        "<center><h1>502 Bad Gateway</h1></center></body></html>\n";

struct Head {
    std::string method;
    std::string target;
    std::optional<std::string> userAgent;
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t\r");
    return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

// The front has checked the head's form: a request line of three parts, then headers.
Head parseHead(std::string_view text) {
    std::string all(text);
    size_t lineEnd = all.find('\n');
    std::string line = trim(all.substr(0, lineEnd));
    size_t first = line.find(' ');
    size_t second = line.find(' ', first + 1);
    Head head { line.substr(0, first), line.substr(first + 1, second - first - 1), {} };
    for (size_t at = lineEnd + 1; at < all.size();) {
        size_t end = all.find('\n', at);
        std::string field = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t colon = field.find(':');
        if (colon != std::string::npos && lower(trim(field.substr(0, colon))) == "user-agent" && !head.userAgent) {
            head.userAgent = trim(field.substr(colon + 1));
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return head;
}

// What of a target the log may show: the scheme and host of an absolute URL, "/..." for
// anything after them.
std::string loggableTarget(const std::string& target) {
    size_t scheme = target.find("://");
    if (scheme == std::string::npos) {
        return "(no absolute URL)";
    }
    size_t pathStart = target.find_first_of("/?#", scheme + 3);
    std::string origin = target.substr(0, pathStart);
    bool more = pathStart != std::string::npos && target.size() > pathStart + 1;
    return tools::printable(origin.substr(0, 256)) + (pathStart == std::string::npos ? "" : more ? "/..." : "/");
}

// `fields`: further header lines, each ending in CRLF.
std::string answer(int status, const char* reason, const std::string& body, const std::string& fields = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           fields + "Connection: close\r\n\r\n" + body;
}

} // namespace

tools::HttpLimits forwardProxyHttpLimits() {
    tools::HttpLimits limits;
    limits.maxHeadBytes = 16 * 1024;
    limits.maxHeaderCount = 64;
    limits.readTimeoutSeconds = 5;
    limits.keepAliveTimeoutSeconds = 5;
    limits.keepAliveMaxRequests = 1;
    limits.maxBodyBytes = 64 * 1024;
    limits.workers = tools::WorkerPool::threadsForCores(1, 4, 32);
    return limits;
}

struct ForwardProxy::Impl {
    ForwardProxyOptions options;
    std::unique_ptr<tools::HttpFront> front;
    int port { 0 };

    mutable std::mutex mutex; // guards the fields below
    ForwardProxyStats stats;
    ProxyMode mode;

    explicit Impl(ForwardProxyOptions o) : options(std::move(o)), mode(options.mode) {}

    void log(const std::string& line) const {
        if (options.log) {
            options.log("carrierpeer proxy: " + line);
        }
    }

    std::string serve(std::string_view text) {
        Head head = parseHead(text);
        ProxyMode current;
        {
            std::lock_guard lock(mutex);
            ++stats.requests;
            current = mode;
            stats.lastMethod = head.method;
            stats.lastTarget = head.target;
            stats.lastUserAgent = head.userAgent.value_or("");
        }
        int status = 0;
        std::string reply;
        const std::string agentPrefix = "MToken1/";
        if (head.target.rfind("http://", 0) != 0) {
            status = 400;
            reply = answer(400, "Bad Request", "<html><body>400 Bad Request</body></html>\n");
        } else if (current == ProxyMode::CredentialsNeeded) {
            status = 407;
            reply = answer(407, "Proxy Authentication Required",
                           "<html><body>407 Proxy Authentication Required</body></html>\n",
                           "Proxy-Authenticate: Basic realm=\"carrier\"\r\n");
        } else if (lower(head.method) != "get") {
            status = 405;
            reply = answer(405, "Method Not Allowed", "<html><body>405 Method Not Allowed</body></html>\n");
        } else if (!head.userAgent || head.userAgent->rfind(agentPrefix, 0) != 0 ||
                   !(options.card.empty() ? isDigits(head.userAgent->substr(agentPrefix.size()))
                                          : head.userAgent->substr(agentPrefix.size()) == options.card)) {
            status = 403;
            reply = answer(403, "Forbidden", "<html><body>403 Forbidden: unknown card</body></html>\n");
        } else if (current == ProxyMode::BadGateway) {
            status = 502;
            reply = answer(502, "Bad Gateway", kBadGatewayPage);
        } else if (current == ProxyMode::Forbidden) {
            status = 403;
            reply = answer(403, "Forbidden", "<html><body>403 Forbidden</body></html>\n");
        } else {
            status = 200;
            reply = answer(200, "OK", kPortalPage);
        }
        log(tools::printable(head.method.substr(0, 32)) + " " + loggableTarget(head.target) + " " +
            std::to_string(status));
        if (lower(head.method) == "head") {
            reply.erase(reply.find("\r\n\r\n") + 4); // the head a GET would get, and no body
        }
        return reply;
    }
};

ForwardProxy::ForwardProxy(ForwardProxyOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

ForwardProxy::~ForwardProxy() {
    stop();
}

bool ForwardProxy::start(std::string* problem) {
    Impl& impl = *m_impl;
    if (impl.front) {
        return true;
    }
    auto front = std::make_unique<tools::HttpFront>(impl.options.http);
    front->setRawHandler([&impl](std::string_view head, const std::string&) { return impl.serve(head); });
    front->setRefusal([&impl](int status, const tools::HttpHead*) {
        impl.log("- (refused before a request was read) " + std::to_string(status));
        return tools::HttpReply { status, "<html><body>" + std::to_string(status) + "</body></html>\n",
                                  "text/html; charset=utf-8" };
    });
    if (auto failed = front->start("127.0.0.1", impl.options.port)) {
        if (problem) {
            *problem = *failed;
        }
        return false;
    }
    impl.port = front->port();
    impl.front = std::move(front);
    return true;
}

void ForwardProxy::stop() {
    if (m_impl->front) {
        m_impl->front->stop();
        m_impl->front.reset();
    }
}

int ForwardProxy::port() const {
    return m_impl->port;
}

ForwardProxyStats ForwardProxy::stats() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->stats;
}

void ForwardProxy::setMode(ProxyMode mode) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->mode = mode;
}

} // namespace carrierpeer
