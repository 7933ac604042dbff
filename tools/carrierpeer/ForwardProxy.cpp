#include "tools/carrierpeer/CarrierPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

// Design notes:
//  1. Plain sockets, because the request line's method token must reach the proxy as sent
//     ("Get" in mixed case), which general HTTP servers refuse or normalise.
//  2. One thread accepts; each connection gets a thread of its own, at most
//     kMaxConnections at once (more are closed at once). Every read waits at most
//     kReadTimeoutMs and a head may hold at most kMaxHeadBytes, so a stranger can neither
//     hold a thread for long nor fill memory.
//  3. One request per connection: the answer says "Connection: close" and the socket is
//     closed after it. Nothing is fetched from anywhere: the portal page is our own.
//  4. stop() shuts every socket down, which wakes every poll, then joins every thread.
namespace carrierpeer {

namespace {

constexpr size_t kMaxHeadBytes = 16 * 1024;
constexpr int kReadTimeoutMs = 5000;
constexpr size_t kMaxConnections = 32;

constexpr const char* kPortalPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>门户首页</title></head>"
    "<body><h1>门户首页</h1><p>stand-in portal page</p></body></html>\n";
constexpr const char* kBadGatewayPage = "<html><head><title>502 Bad Gateway</title></head><body>"
                                        "<center><h1>502 Bad Gateway</h1></center></body></html>\n";

struct Head {
    std::string method;
    std::string target;
    std::string version;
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

std::optional<Head> parseHead(const std::string& text) {
    size_t lineEnd = text.find("\r\n");
    std::string line = text.substr(0, lineEnd);
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    if (second == std::string::npos) {
        return std::nullopt;
    }
    Head head { line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1), {} };
    size_t at = lineEnd + 2;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos || end == at) {
            break;
        }
        std::string field = text.substr(at, end - at);
        size_t colon = field.find(':');
        if (colon != std::string::npos && lower(trim(field.substr(0, colon))) == "user-agent") {
            head.userAgent = trim(field.substr(colon + 1));
        }
        at = end + 2;
    }
    return head;
}

std::string answer(int status, const char* reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

struct ForwardProxy::Impl {
    ForwardProxyOptions options;
    int listenFd { -1 };
    int port { 0 };
    std::thread acceptThread;

    mutable std::mutex mutex; // guards the fields below
    ForwardProxyStats stats;
    ProxyMode mode;
    bool stopping { false };
    struct Connection {
        int fd;
        std::thread thread;
        std::atomic<bool> done { false };
    };
    std::list<Connection> connections;

    explicit Impl(ForwardProxyOptions o) : options(std::move(o)), mode(options.mode) {}

    void log(const std::string& line) const {
        if (options.log) {
            options.log("carrierpeer proxy: " + line);
        }
    }

    // The request head, or nothing when the peer is slow, closes or sends too much.
    static std::optional<std::string> readHead(int fd) {
        std::string head;
        char buffer[2048];
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (head.size() > kMaxHeadBytes) {
                return std::nullopt;
            }
            pollfd waiting { fd, POLLIN, 0 };
            if (poll(&waiting, 1, kReadTimeoutMs) <= 0) {
                return std::nullopt;
            }
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return std::nullopt;
            }
            head.append(buffer, static_cast<size_t>(got));
        }
        return head;
    }

    static void writeAll(int fd, const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<size_t>(n);
        }
    }

    void serve(int fd) {
        auto text = readHead(fd);
        if (!text) {
            return;
        }
        auto head = parseHead(*text);
        ProxyMode current;
        {
            std::lock_guard lock(mutex);
            ++stats.requests;
            current = mode;
            if (head) {
                stats.lastMethod = head->method;
                stats.lastTarget = head->target;
                stats.lastUserAgent = head->userAgent.value_or("");
            }
        }
        int status = 0;
        std::string reply;
        const std::string agentPrefix = "MToken1/";
        if (!head || head->target.rfind("http://", 0) != 0) {
            status = 400;
            reply = answer(400, "Bad Request", "<html><body>400 Bad Request</body></html>\n");
        } else if (lower(head->method) != "get") {
            status = 405;
            reply = answer(405, "Method Not Allowed", "<html><body>405 Method Not Allowed</body></html>\n");
        } else if (!head->userAgent || head->userAgent->rfind(agentPrefix, 0) != 0 ||
                   !(options.card.empty() ? isDigits(head->userAgent->substr(agentPrefix.size()))
                                          : head->userAgent->substr(agentPrefix.size()) == options.card)) {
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
        writeAll(fd, reply);
        // The target is logged without its query; the method as it came.
        std::string target = head ? head->target.substr(0, head->target.find('?')) : std::string("-");
        log((head ? head->method : std::string("-")) + " " + target + " " + std::to_string(status));
    }

    void acceptLoop() {
        while (true) {
            int fd = accept(listenFd, nullptr, nullptr);
            if (fd < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return; // shut down
            }
            std::lock_guard lock(mutex);
            reapLocked();
            if (stopping || connections.size() >= kMaxConnections) {
                close(fd);
                continue;
            }
            Connection& connection = connections.emplace_back();
            connection.fd = fd;
            connection.thread = std::thread([this, &connection] {
                serve(connection.fd);
                shutdown(connection.fd, SHUT_RDWR);
                connection.done = true;
            });
        }
    }

    // Joins and forgets the connections that ended. Under `mutex`.
    void reapLocked() {
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done) {
                it->thread.join();
                close(it->fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
};

ForwardProxy::ForwardProxy(ForwardProxyOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

ForwardProxy::~ForwardProxy() {
    stop();
}

bool ForwardProxy::start() {
    Impl& impl = *m_impl;
    impl.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl.listenFd < 0) {
        return false;
    }
    int yes = 1;
    setsockopt(impl.listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(impl.options.port));
    socklen_t length = sizeof address;
    if (bind(impl.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(impl.listenFd, 16) != 0 ||
        getsockname(impl.listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(impl.listenFd);
        impl.listenFd = -1;
        return false;
    }
    impl.port = ntohs(address.sin_port);
    impl.acceptThread = std::thread([&impl] { impl.acceptLoop(); });
    return true;
}

void ForwardProxy::stop() {
    Impl& impl = *m_impl;
    if (impl.listenFd < 0) {
        return;
    }
    {
        std::lock_guard lock(impl.mutex);
        impl.stopping = true;
        for (auto& connection : impl.connections) {
            shutdown(connection.fd, SHUT_RDWR);
        }
    }
    shutdown(impl.listenFd, SHUT_RDWR);
    impl.acceptThread.join();
    close(impl.listenFd);
    impl.listenFd = -1;
    // Joined without the lock: a connection still serving takes it to count.
    std::list<Impl::Connection> ending;
    {
        std::lock_guard lock(impl.mutex);
        ending.splice(ending.end(), impl.connections);
    }
    for (auto& connection : ending) {
        connection.thread.join();
        close(connection.fd);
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
