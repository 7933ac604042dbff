#include "tools/appserver/HttpFront.h"

#include "tools/appserver/WorkerPool.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

// Design notes
// ------------
// The HTTP library parses requests, routes them and writes responses; this file owns
// everything around that, because the library's own connection handling cannot be bounded
// (it reads any number of headers, trusts a slow client for as long as each byte comes
// within its read time-out, keeps its form-body cap of 8,192 bytes, shares a port with
// SO_REUSEPORT, listens with a backlog of 5 and waits for every open connection when
// stopped).
//
// 1. The listening socket is ours: bound without SO_REUSEPORT (a port in use is an error,
//    not a second server splitting the traffic), with a backlog of hundreds.
// 2. Accepted connections go to a WorkerPool with a bounded queue (the library's task
//    queue hook). A connection that finds the queue full is answered 503 and closed at
//    once; one still queued at shutdown is closed unserved.
// 3. Each connection runs Connection::serve(): wait for a request (idle time-out), read its
//    head into our buffer under the head caps and the read deadline, check the declared
//    body size, then hand the library a Stream that replays the head, reads the body under
//    the same deadline and a byte budget, and gathers the response so that it leaves in
//    one send (with TCP_NODELAY, nothing waits for a delayed ACK).
// 4. Waits poll in short slices, so a stop is seen within one slice everywhere, and a
//    connection that sits idle while others wait for a thread gives its thread up.

namespace appsrv {

namespace {

constexpr int kSliceMs = 50;
constexpr double kLingerSeconds = 0.5;
constexpr const char* kRoute = R"(/rezuvuDovirozuv/APP/(\d{6}))";
constexpr const char* kAdvertRoute = R"(/rezuvuDovirozuv/advert/[A-Za-z0-9_.-]{1,64})";
constexpr const char* kDemoWebRoute = R"(/rezuvuDovirozuv/(pic|page)/([A-Za-z0-9_.-]{1,64}))";

// Set on the thread that runs a connection job only to close it (queue full, or shut down).
thread_local bool t_refuseConnection = false;

std::string statusLine(int status) {
    switch (status) {
    case 408:
        return "HTTP/1.1 408 Request Timeout\r\n";
    case 413:
        return "HTTP/1.1 413 Payload Too Large\r\n";
    case 431:
        return "HTTP/1.1 431 Request Header Fields Too Large\r\n";
    case 503:
        return "HTTP/1.1 503 Service Unavailable\r\n";
    default:
        return "HTTP/1.1 400 Bad Request\r\n";
    }
}

// A complete response that closes the connection, for answers written without the library.
std::string closingResponse(int status, const HttpAnswer& answer) {
    std::string text = statusLine(status);
    if (!answer.body.empty()) {
        text += "Content-Type: " + answer.contentType + "\r\n";
    }
    text += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    return text + answer.body;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// What the front needs to know of a head before the library reads it.
struct HeadFacts {
    std::string_view path;               // of the request line
    std::optional<size_t> contentLength; // none: no Content-Length
    bool badLength { false };            // unreadable, or two that differ
    bool chunked { false };
};

HeadFacts readHeadFacts(std::string_view head) {
    HeadFacts facts;
    size_t lineEnd = head.find('\n');
    std::string_view requestLine = head.substr(0, lineEnd);
    size_t pathStart = requestLine.find(' ');
    if (pathStart != std::string_view::npos) {
        std::string_view rest = requestLine.substr(pathStart + 1);
        facts.path = rest.substr(0, rest.find(' '));
    }
    while (lineEnd != std::string_view::npos) {
        size_t start = lineEnd + 1;
        lineEnd = head.find('\n', start);
        std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string_view name = trimmed(line.substr(0, colon));
        std::string_view value = trimmed(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "Content-Length")) {
            size_t length = 0;
            bool digits = !value.empty() && value.size() <= 18;
            for (char c : value) {
                digits = digits && c >= '0' && c <= '9';
                length = length * 10 + static_cast<size_t>(c - '0');
            }
            if (!digits || (facts.contentLength && *facts.contentLength != length)) {
                facts.badLength = true;
            }
            facts.contentLength = length;
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            facts.chunked = true;
        }
    }
    return facts;
}

// The request code of a path of the route, or empty.
std::string codeOfPath(std::string_view path) {
    constexpr std::string_view kPrefix = "/rezuvuDovirozuv/APP/";
    if (path.size() != kPrefix.size() + 6 || path.substr(0, kPrefix.size()) != kPrefix) {
        return {};
    }
    std::string_view code = path.substr(kPrefix.size());
    bool digits = std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits ? std::string(code) : std::string();
}

} // namespace

struct HttpFront::Impl {
    class Listener;
    class Connection;
    class RequestStream;
    class PoolQueue;

    HttpLimits limits;
    Handler handler;
    Refusal refusal;
    std::unique_ptr<Listener> listener;
    std::atomic<bool> stopping { false };
    std::atomic<WorkerPool*> pool { nullptr }; // the pool of the running serve()

    bool saturated() const {
        WorkerPool* current = pool.load();
        return current && current->saturated();
    }
    void handle(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);
};

// The library's task queue, over a WorkerPool with a bounded queue.
class HttpFront::Impl::PoolQueue : public httplib::TaskQueue {
public:
    explicit PoolQueue(Impl& impl) : m_impl(impl), m_pool(impl.limits.workers, impl.limits.queueLength) {
        m_impl.pool = &m_pool;
    }
    ~PoolQueue() override { m_impl.pool = nullptr; }

    void enqueue(std::function<void()> fn) override {
        bool queued = m_pool.trySubmit([fn](WorkerPool::JobRun run) {
            t_refuseConnection = run == WorkerPool::JobRun::Cancelled;
            fn();
            t_refuseConnection = false;
        });
        if (!queued) {
            t_refuseConnection = true;
            fn();
            t_refuseConnection = false;
        }
    }
    void shutdown() override { m_pool.shutdown(); }

private:
    Impl& m_impl;
    WorkerPool m_pool;
};

// One accepted connection: its socket, what was read of it and not yet consumed, and the
// response being gathered.
class HttpFront::Impl::Connection {
public:
    Connection(int fd, Impl& impl) : m_fd(fd), m_impl(impl) {
        int on = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        sockaddr_storage peer {};
        socklen_t length = sizeof(peer);
        if (getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
            char text[INET6_ADDRSTRLEN] = {};
            if (peer.ss_family == AF_INET) {
                auto* v4 = reinterpret_cast<sockaddr_in*>(&peer);
                inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
                m_peerPort = ntohs(v4->sin_port);
            } else if (peer.ss_family == AF_INET6) {
                auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer);
                inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
                m_peerPort = ntohs(v6->sin6_port);
            }
            m_peerAddress = text;
        }
    }

    void serve(Listener& listener);
    // Answers 503 without reading anything and closes.
    void refuse() {
        std::string text = closingResponse(503, m_impl.refusal("", 503));
        (void)::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    // Stream side, used by RequestStream while the library handles one request.
    ssize_t read(char* buffer, size_t size);
    void write(const char* data, size_t size) { m_out.append(data, size); }
    int fd() const { return m_fd; }
    const std::string& peerAddress() const { return m_peerAddress; }
    int peerPort() const { return m_peerPort; }

private:
    enum class Head { Complete, TooLarge, TimedOut, Closed };

    bool awaitRequest(double idleSeconds);
    Head readHead();
    // Reads more bytes into m_in; false at the end of the stream, an error, the deadline
    // or a stop.
    bool fill(double deadline);
    // Waits until the socket is ready for `events`; false at the deadline or a stop.
    bool waitFor(short events, double deadline, bool idle);
    bool flush();
    void answerAndClose(int status, const HttpAnswer& answer);

    int m_fd;
    Impl& m_impl;
    std::string m_peerAddress;
    int m_peerPort { 0 };
    std::string m_in; // bytes read and not yet consumed start at m_inPos
    size_t m_inPos { 0 };
    size_t m_headEnd { 0 };    // end of the current request's head within m_in
    size_t m_bodyBudget { 0 }; // body bytes the current request may still read
    double m_deadline { 0 };   // of the current request (monotonic seconds)
    std::string m_out;         // response bytes not yet sent
    bool m_failed { false };   // the socket failed or timed out: close after this request
};

class HttpFront::Impl::RequestStream : public httplib::Stream {
public:
    explicit RequestStream(Connection& connection) : m_connection(connection) {}

    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override { return m_connection.read(ptr, size); }
    ssize_t write(const char* ptr, size_t size) override {
        m_connection.write(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = m_connection.peerAddress();
        port = m_connection.peerPort();
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return m_connection.fd(); }

private:
    Connection& m_connection;
};

class HttpFront::Impl::Listener : public httplib::Server {
public:
    explicit Listener(Impl& impl) : m_impl(impl) {
        new_task_queue = [&impl] { return new PoolQueue(impl); };
    }

    void useSocket(int fd) { svr_sock_ = fd; }
    bool handleRequest(httplib::Stream& stream, bool closeAfter, bool& closed) {
        return process_request(stream, closeAfter, closed, nullptr);
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        {
            Connection connection(sock, m_impl);
            if (t_refuseConnection) {
                connection.refuse();
            } else {
                connection.serve(*this);
            }
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }

    Impl& m_impl;
};

void HttpFront::Impl::Connection::serve(Listener& receiver) {
    const HttpLimits& caps = m_impl.limits;
    for (size_t served = 0; served < caps.keepAliveMaxRequests; ++served) {
        if (!awaitRequest(caps.keepAliveTimeoutSeconds)) {
            return;
        }
        m_deadline = fnd::monotonicNow() + caps.readTimeoutSeconds;
        switch (readHead()) {
        case Head::Complete:
            break;
        case Head::TooLarge:
            answerAndClose(431, {});
            return;
        case Head::TimedOut:
            answerAndClose(408, {});
            return;
        case Head::Closed:
            return;
        }
        HeadFacts facts = readHeadFacts(std::string_view(m_in).substr(m_inPos, m_headEnd - m_inPos));
        if (facts.badLength) {
            answerAndClose(400, {});
            return;
        }
        if (facts.contentLength && *facts.contentLength > caps.maxBodyBytes) {
            answerAndClose(413, m_impl.refusal(codeOfPath(facts.path), 413));
            return;
        }
        // A chunked body is capped by the handler; the budget only bounds its framing.
        m_bodyBudget = facts.chunked ? caps.maxBodyBytes * 2 + 4096 : facts.contentLength.value_or(0);
        bool last = served + 1 == caps.keepAliveMaxRequests || m_impl.stopping;
        bool closed = false;
        RequestStream stream(*this);
        bool handled = receiver.handleRequest(stream, last, closed);
        bool sent = flush();
        if (!handled || closed || !sent || m_failed || m_impl.stopping) {
            return;
        }
        // A body the handler did not read to its end ends the connection: the next
        // request's head would start inside it. Chunked bodies leave no count to check.
        if (facts.chunked || m_bodyBudget > 0) {
            return;
        }
    }
}

bool HttpFront::Impl::Connection::awaitRequest(double idleSeconds) {
    m_in.erase(0, m_inPos);
    m_inPos = m_headEnd = 0;
    if (!m_in.empty()) {
        return true; // the next request came with the last one
    }
    double deadline = fnd::monotonicNow() + idleSeconds;
    return waitFor(POLLIN, deadline, true) && fill(deadline);
}

HttpFront::Impl::Connection::Head HttpFront::Impl::Connection::readHead() {
    const HttpLimits& caps = m_impl.limits;
    size_t scanned = m_inPos;
    size_t lineStart = m_inPos;
    size_t lines = 0;
    while (true) {
        for (; scanned < m_in.size(); ++scanned) {
            if (m_in[scanned] != '\n') {
                continue;
            }
            // The head ends with an empty line ("\r\n", or a bare "\n").
            size_t length = scanned - lineStart;
            if (lines > 0 && (length == 0 || (length == 1 && m_in[lineStart] == '\r'))) {
                m_headEnd = scanned + 1;
                return m_headEnd - m_inPos > caps.maxHeadBytes ? Head::TooLarge : Head::Complete;
            }
            if (++lines > caps.maxHeaderCount + 1) { // the request line and the headers
                return Head::TooLarge;
            }
            lineStart = scanned + 1;
        }
        if (scanned - m_inPos > caps.maxHeadBytes) {
            return Head::TooLarge;
        }
        if (!fill(m_deadline)) {
            return m_failed && !m_impl.stopping ? Head::TimedOut : Head::Closed;
        }
    }
}

ssize_t HttpFront::Impl::Connection::read(char* buffer, size_t size) {
    // The head comes from our buffer; the body from what is left of it, then the socket.
    if (m_inPos < m_headEnd) {
        size_t count = std::min(size, m_headEnd - m_inPos);
        std::memcpy(buffer, m_in.data() + m_inPos, count);
        m_inPos += count;
        return static_cast<ssize_t>(count);
    }
    if (m_bodyBudget == 0) {
        return -1;
    }
    size = std::min(size, m_bodyBudget);
    if (m_inPos < m_in.size()) {
        size_t count = std::min(size, m_in.size() - m_inPos);
        std::memcpy(buffer, m_in.data() + m_inPos, count);
        m_inPos += count;
        m_bodyBudget -= count;
        return static_cast<ssize_t>(count);
    }
    // A client waiting for "100 Continue" sends its body only once it has it.
    if (!m_out.empty() && !flush()) {
        return -1;
    }
    while (true) {
        ssize_t received = ::recv(m_fd, buffer, size, MSG_DONTWAIT);
        if (received > 0) {
            m_bodyBudget -= static_cast<size_t>(received);
            return received;
        }
        if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return -1;
        }
        if (!waitFor(POLLIN, m_deadline, false)) {
            m_failed = true;
            return -1;
        }
    }
}

bool HttpFront::Impl::Connection::fill(double deadline) {
    char chunk[4096];
    while (true) {
        ssize_t received = ::recv(m_fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (received > 0) {
            m_in.append(chunk, static_cast<size_t>(received));
            return true;
        }
        if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return false;
        }
        if (!waitFor(POLLIN, deadline, false)) {
            m_failed = true;
            return false;
        }
    }
}

bool HttpFront::Impl::Connection::waitFor(short events, double deadline, bool idle) {
    while (!m_impl.stopping) {
        double left = deadline - fnd::monotonicNow();
        if (left <= 0) {
            return false;
        }
        pollfd entry { m_fd, events, 0 };
        int ready = ::poll(&entry, 1, std::min(kSliceMs, static_cast<int>(left * 1000) + 1));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        // An idle connection gives its thread up to a connection that waits for one.
        if (idle && ready == 0 && m_impl.saturated()) {
            return false;
        }
    }
    return false;
}

bool HttpFront::Impl::Connection::flush() {
    double deadline = fnd::monotonicNow() + m_impl.limits.writeTimeoutSeconds;
    size_t sent = 0;
    while (sent < m_out.size()) {
        ssize_t count = ::send(m_fd, m_out.data() + sent, m_out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            sent += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (waitFor(POLLOUT, deadline, false)) {
                continue;
            }
        }
        m_failed = true;
        m_out.clear();
        return false;
    }
    m_out.clear();
    return true;
}

void HttpFront::Impl::Connection::answerAndClose(int status, const HttpAnswer& answer) {
    m_out = closingResponse(status, answer);
    if (!flush()) {
        return;
    }
    // Closing with unread bytes would reset the connection and could destroy the answer
    // before the client reads it: say we are done, then drop what still comes for a
    // moment (none at all when other connections wait for the thread).
    ::shutdown(m_fd, SHUT_WR);
    double deadline = fnd::monotonicNow() + kLingerSeconds;
    size_t dropped = 0;
    char chunk[16384];
    while (dropped < 4 * m_impl.limits.maxBodyBytes && waitFor(POLLIN, deadline, true)) {
        ssize_t count = ::recv(m_fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
            break;
        }
        dropped += count > 0 ? static_cast<size_t>(count) : 0;
    }
}

void HttpFront::Impl::handle(const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& reader) {
    HttpCall call;
    bool fits = true;
    reader([&](const char* data, size_t length) {
        if (call.body.size() + length > limits.maxBodyBytes) {
            fits = false;
            return false;
        }
        call.body.append(data, length);
        return true;
    });
    if (request.path == "/lookup") {
        call.resource = "lookup";
        call.lookupId = request.get_param_value("id");
    } else {
        call.code = request.matches[1];
    }
    call.host = request.get_header_value("Host");
    HttpAnswer answer;
    if (!fits) {
        answer = refusal(call.code, 413);
        response.set_header("Connection", "close");
    } else {
        call.cookieHeader = request.get_header_value("Cookie");
        call.clientAddress = request.remote_addr;
        answer = handler(call);
    }
    response.status = answer.status;
    if (!answer.setCookie.empty()) {
        response.set_header("Set-Cookie", answer.setCookie);
    }
    response.set_content(answer.body, answer.contentType.c_str());
}

HttpFront::HttpFront(HttpLimits limits, Handler handler, Refusal refusal) : m_impl(std::make_unique<Impl>()) {
    if (limits.workers == 0) {
        limits.workers = WorkerPool::threadsForCores(8, 32, 512);
    }
    if (limits.queueLength == 0) {
        limits.queueLength = limits.workers * 4;
    }
    m_impl->limits = limits;
    m_impl->handler = std::move(handler);
    m_impl->refusal = std::move(refusal);
    m_impl->listener = std::make_unique<Impl::Listener>(*m_impl);
    Impl::Listener& listener = *m_impl->listener;
    // The keep-alive header the library writes tells clients these two.
    listener.set_keep_alive_max_count(limits.keepAliveMaxRequests);
    listener.set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(limits.keepAliveTimeoutSeconds)));
    listener.set_payload_max_length(limits.maxBodyBytes);
    Impl* impl = m_impl.get();
    listener.Post(kRoute, [impl](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) { impl->handle(request, response, reader); });
    listener.Post("/lookup", [impl](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) { impl->handle(request, response, reader); });
    auto get = [impl](HttpCall call, const httplib::Request& request, httplib::Response& response) {
        call.host = request.get_header_value("Host");
        call.clientAddress = request.remote_addr;
        HttpAnswer answer = impl->handler(call);
        response.status = answer.status;
        response.set_content(answer.body, answer.contentType.c_str());
    };
    listener.Get(kAdvertRoute, [get](const httplib::Request& request, httplib::Response& response) {
        HttpCall call;
        call.resource = "advert";
        get(std::move(call), request, response);
    });
    listener.Get("/", [get](const httplib::Request& request, httplib::Response& response) {
        HttpCall call;
        call.resource = "page";
        call.resourceName = "home";
        get(std::move(call), request, response);
    });
    listener.Get(kDemoWebRoute, [get](const httplib::Request& request, httplib::Response& response) {
        HttpCall call;
        call.resource = request.matches[1] == "pic" ? "picture" : "page";
        call.resourceName = request.matches[2];
        for (const auto& [key, value] : request.params) {
            call.query.emplace_back(key, value);
        }
        get(std::move(call), request, response);
    });
}

HttpFront::~HttpFront() {
    stop();
}

std::variant<int, std::string> HttpFront::bind(const std::string& host, int port) {
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string where = host + ":" + std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
        return "cannot listen on " + where + ": " + gai_strerror(rc);
    }
    int fd = -1;
    int lastError = 0;
    for (addrinfo* candidate = found; candidate && fd < 0; candidate = candidate->ai_next) {
        fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        // SO_REUSEADDR only lets a restarted server take its port back from connections in
        // TIME_WAIT; a port that another socket listens on stays refused.
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (::bind(fd, candidate->ai_addr, candidate->ai_addrlen) != 0 ||
            ::listen(fd, m_impl->limits.listenBacklog) != 0) {
            lastError = errno;
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        if (lastError == EADDRINUSE) {
            return "cannot listen on " + where + ": the port is already in use (is another server running?)";
        }
        return "cannot listen on " + where + ": " + std::strerror(lastError);
    }
    sockaddr_storage bound {};
    socklen_t length = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    int boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    m_impl->stopping = false;
    m_impl->listener->useSocket(fd);
    return boundPort;
}

void HttpFront::serve() {
    m_impl->listener->listen_after_bind();
}

void HttpFront::stop() {
    m_impl->stopping = true;
    m_impl->listener->stop();
}

bool HttpFront::isServing() const {
    return m_impl->listener->is_running();
}

} // namespace appsrv
