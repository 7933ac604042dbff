#include "tools/common/HttpFront.h"

#include "tools/common/WorkerPool.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

// Design notes
// ------------
// The HTTP library parses requests, routes them and writes responses; this file owns
// everything around that, because the library's own connection handling cannot be bounded
// (it reads any number of headers, trusts a slow client for as long as each byte comes
// within its read time-out, keeps its form-body cap of 8,192 bytes, shares a port with
// SO_REUSEPORT, listens with a backlog of 5, holds a thread per connection and waits for
// every open connection when stopped).
//
// 1. The listening socket is ours: bound without SO_REUSEPORT (a port in use is an error,
//    not a second server splitting the traffic), with a backlog of hundreds.
// 2. One reading thread (serve()) watches every connection that is not with a worker:
//    idle ones (the keep-alive time-out), ones whose request is arriving (the read
//    deadline from its first byte, the head caps) and refused ones that are being drained
//    before they close. A slow or idle client therefore holds a socket, never a thread;
//    at the connection cap the longest-waiting of them makes room for a newcomer.
// 3. A complete head is checked (lengths, the service's head check) and its body read on
//    the same thread up to the buffered size; then the request goes to a WorkerPool with a
//    bounded queue, and a request that finds it full is answered 503.
// 4. A worker hands the library a Stream that replays the buffered bytes, reads any
//    streamed rest of the body under a deadline that grows with the bytes received, and
//    gathers the response so that a small one leaves in one send (with TCP_NODELAY,
//    nothing waits for a delayed ACK); a large one leaves in pieces of kFlushBytes.
//    Afterwards the connection goes back to the reading thread, or is drained and closed.
// 5. Waits on a worker poll in short slices, so a stop is seen within one slice.

namespace tools {

namespace {

constexpr int kSliceMs = 50;
constexpr double kLingerSeconds = 0.5;
constexpr size_t kFlushBytes = 256 * 1024;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxChunkLine = 1024;
constexpr size_t kMaxTrailerBytes = 4096;

std::string statusLine(int status) {
    const char* reason = "Error";
    switch (status) {
    case 400:
        reason = "Bad Request";
        break;
    case 401:
        reason = "Unauthorized";
        break;
    case 403:
        reason = "Forbidden";
        break;
    case 404:
        reason = "Not Found";
        break;
    case 405:
        reason = "Method Not Allowed";
        break;
    case 408:
        reason = "Request Timeout";
        break;
    case 409:
        reason = "Conflict";
        break;
    case 411:
        reason = "Length Required";
        break;
    case 413:
        reason = "Payload Too Large";
        break;
    case 431:
        reason = "Request Header Fields Too Large";
        break;
    case 500:
        reason = "Internal Server Error";
        break;
    case 501:
        reason = "Not Implemented";
        break;
    case 503:
        reason = "Service Unavailable";
        break;
    default:
        break;
    }
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

// A complete response that closes the connection, for answers written without the library.
std::string closingResponse(const HttpReply& reply) {
    std::string text = statusLine(reply.status);
    if (!reply.body.empty()) {
        text += "Content-Type: " + (reply.contentType.empty() ? std::string("text/plain") : reply.contentType) + "\r\n";
    }
    text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    return text + reply.body;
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

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A head of lines ending in "\n": the request line, then "name: value" lines. Nothing when
// it is not one: a request line of other than three parts, a header without a name or
// with a bad one, a folded line, a control character, lengths that cannot be read or that
// contradict each other, a transfer coding other than chunked.
std::optional<HttpHead> parseHead(std::string_view text) {
    HttpHead head;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') {
            return std::nullopt;
        }
        if (c == 0x7f) {
            return std::nullopt;
        }
    }
    size_t lineEnd = text.find('\n');
    std::string_view requestLine = trimmed(text.substr(0, lineEnd));
    size_t firstSpace = requestLine.find(' ');
    size_t secondSpace = firstSpace == std::string_view::npos ? firstSpace : requestLine.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos || requestLine.find(' ', secondSpace + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    head.method = requestLine.substr(0, firstSpace);
    head.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    std::string_view version = requestLine.substr(secondSpace + 1);
    if (head.method.empty() || !std::all_of(head.method.begin(), head.method.end(), isTokenChar) ||
        head.target.empty() || version.substr(0, 5) != "HTTP/" || head.target.find('\r') != std::string_view::npos) {
        return std::nullopt;
    }
    size_t question = head.target.find('?');
    head.path = head.target.substr(0, question);
    head.query = question == std::string_view::npos ? std::string_view() : head.target.substr(question + 1);
    bool otherCoding = false;
    while (lineEnd != std::string_view::npos) {
        size_t start = lineEnd + 1;
        lineEnd = text.find('\n', start);
        std::string_view line = text.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
        if (trimmed(line).empty()) {
            break; // the empty line that ends the head
        }
        if (line.front() == ' ' || line.front() == '\t') {
            return std::nullopt;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view name = line.substr(0, colon);
        if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) {
            return std::nullopt;
        }
        std::string_view value = trimmed(line.substr(colon + 1));
        head.headers.emplace_back(name, value);
        if (equalsIgnoringCase(name, "Content-Length")) {
            size_t length = 0;
            bool digits = !value.empty() && value.size() <= 18;
            for (char c : value) {
                digits = digits && c >= '0' && c <= '9';
                length = length * 10 + static_cast<size_t>(c - '0');
            }
            if (!digits || (head.contentLength && *head.contentLength != length)) {
                return std::nullopt;
            }
            head.contentLength = length;
        } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            if (equalsIgnoringCase(value, "chunked")) {
                head.chunked = true;
            } else {
                otherCoding = true;
            }
        }
    }
    // A body framed two ways could be read one way here and another way behind us.
    if (otherCoding || (head.chunked && head.contentLength)) {
        return std::nullopt;
    }
    return head;
}

// Finds where a chunked body ends, over bytes as they arrive, and sums its data bytes.
class ChunkScanner {
public:
    enum class State { SizeLine, Data, DataEnd, Trailer, Done, Bad, TooLarge };

    void reset(size_t start) {
        *this = ChunkScanner();
        m_pos = m_lineStart = start;
    }
    // Scans buffer[m_pos, end); answers the state reached.
    State advance(const std::string& buffer, size_t maxData) {
        while (m_state != State::Done && m_state != State::Bad && m_state != State::TooLarge) {
            if (m_state == State::Data) {
                size_t take = std::min(m_remaining, buffer.size() - m_pos);
                m_pos += take;
                m_remaining -= take;
                if (m_remaining > 0) {
                    break;
                }
                m_state = State::DataEnd;
                continue;
            }
            if (m_state == State::DataEnd) {
                if (m_pos < buffer.size() && buffer[m_pos] == '\r') {
                    if (m_pos + 1 >= buffer.size()) {
                        break;
                    }
                    ++m_pos;
                }
                if (m_pos >= buffer.size()) {
                    break;
                }
                if (buffer[m_pos] != '\n') {
                    m_state = State::Bad;
                    break;
                }
                m_lineStart = ++m_pos;
                m_state = State::SizeLine;
                continue;
            }
            size_t newline = buffer.find('\n', m_pos);
            if (newline == std::string::npos) {
                size_t pending = buffer.size() - m_lineStart;
                if ((m_state == State::SizeLine && pending > kMaxChunkLine) ||
                    (m_state == State::Trailer && m_trailerBytes + pending > kMaxTrailerBytes)) {
                    m_state = State::Bad;
                }
                m_pos = buffer.size();
                break;
            }
            std::string_view line = trimmed(std::string_view(buffer).substr(m_lineStart, newline - m_lineStart));
            m_pos = newline + 1;
            if (m_state == State::Trailer) {
                m_trailerBytes += newline + 1 - m_lineStart;
                m_lineStart = m_pos;
                if (line.empty()) {
                    m_state = State::Done;
                } else if (m_trailerBytes > kMaxTrailerBytes) {
                    m_state = State::Bad;
                }
                continue;
            }
            m_lineStart = m_pos;
            size_t size = 0;
            size_t digits = 0;
            for (char c : line.substr(0, line.find(';'))) {
                int value = std::isxdigit(static_cast<unsigned char>(c))
                                ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10)
                                : -1;
                if (value < 0 || ++digits > 15) {
                    m_state = State::Bad;
                    return m_state;
                }
                size = size * 16 + static_cast<size_t>(value);
            }
            if (digits == 0) {
                m_state = State::Bad;
                break;
            }
            m_data += size;
            if (m_data > maxData) {
                m_state = State::TooLarge;
                break;
            }
            m_remaining = size;
            m_state = size == 0 ? State::Trailer : State::Data;
        }
        return m_state;
    }
    size_t end() const { return m_pos; }

private:
    State m_state { State::SizeLine };
    size_t m_pos { 0 };
    size_t m_lineStart { 0 };
    size_t m_remaining { 0 };
    size_t m_data { 0 };
    size_t m_trailerBytes { 0 };
};

// Waits until the socket is ready for `events`; false at the deadline or when `stopping`.
bool waitFor(int fd, short events, double deadline, const std::atomic<bool>& stopping) {
    while (!stopping) {
        double left = deadline - fnd::monotonicNow();
        if (left <= 0) {
            return false;
        }
        pollfd entry { fd, events, 0 };
        int ready = ::poll(&entry, 1, std::min(kSliceMs, static_cast<int>(left * 1000) + 1));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}

} // namespace

std::optional<std::string_view> HttpHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

bool HttpHead::hasQueryKey(std::string_view key) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        if (pair.substr(0, pair.find('=')) == key) {
            return true;
        }
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return false;
}

struct HttpFront::Impl {
    class Connection;
    class RequestStream;
    class Router;

    HttpLimits limits;
    Refusal refusal;
    HeadCheck headCheck;
    RawHandler raw;
    std::unique_ptr<Router> router;

    int listenFd { -1 };
    int epollFd { -1 };
    int wakeFd { -1 };
    int boundPort { 0 };
    std::atomic<bool> stopping { false };
    std::atomic<bool> serving { false };
    std::atomic<size_t> openConnections { 0 };
    std::thread ownThread; // the thread of start(), if any
    std::atomic<bool> serveEnded { false };

    // Owned by the reading thread while serving.
    std::unique_ptr<WorkerPool> pool;
    std::unordered_map<int, std::shared_ptr<Connection>> watched;

    // What a worker does with a connection when its request is done.
    enum class After { Reuse, Drain };
    std::mutex returnMutex; // guards `returned`
    std::vector<std::pair<std::shared_ptr<Connection>, After>> returned;

    HttpReply refusalFor(int status, const HttpHead* head) const {
        HttpReply reply = refusal ? refusal(status, head) : HttpReply {};
        reply.status = status;
        return reply;
    }

    // Reading thread.
    void acceptAll();
    void makeRoom();
    void onReadable(const std::shared_ptr<Connection>& connection);
    void advance(const std::shared_ptr<Connection>& connection);
    void refuse(const std::shared_ptr<Connection>& connection, const HttpReply& reply);
    void drain(const std::shared_ptr<Connection>& connection);
    void dispatch(const std::shared_ptr<Connection>& connection);
    void watch(const std::shared_ptr<Connection>& connection);
    void forget(const std::shared_ptr<Connection>& connection);
    void adoptReturned();
    void sweep(double now);

    // Workers.
    void work(const std::shared_ptr<Connection>& connection);
    void giveBack(const std::shared_ptr<Connection>& connection, After after);
    void wake() const {
        uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof(one));
    }
};

// One accepted connection: its socket, what was read of it and not yet consumed, and the
// response being gathered. The reading thread and a worker take turns with it, never at
// the same time.
class HttpFront::Impl::Connection {
public:
    enum class Phase { Waiting, Reading, Draining, Working };

    Connection(int socket, Impl& impl) : fd(socket), m_impl(impl) {
        ++m_impl.openConnections;
        int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        sockaddr_storage address {};
        socklen_t length = sizeof(address);
        if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            char text[INET6_ADDRSTRLEN] = {};
            if (address.ss_family == AF_INET) {
                auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
                inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
                peerPort = ntohs(v4->sin_port);
            } else if (address.ss_family == AF_INET6) {
                auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
                inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
                peerPort = ntohs(v6->sin6_port);
            }
            peer = text;
        }
    }
    ~Connection() {
        ::close(fd);
        --m_impl.openConnections;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Starts the next request: what was consumed is dropped.
    void resetForNextRequest() {
        in.erase(0, inPos);
        inPos = scanned = lines = headEnd = 0;
        bodyBudget = bodyReceived = 0;
        exactBody = true;
        failed = false;
    }

    // Worker side, used by RequestStream while the library handles one request.
    ssize_t read(char* buffer, size_t size);
    ssize_t write(const char* data, size_t size) {
        out.append(data, size);
        if (out.size() >= kFlushBytes && !flush()) {
            return -1;
        }
        return static_cast<ssize_t>(size);
    }
    bool flush();

    const int fd;
    std::string peer;
    int peerPort { 0 };

    Phase phase { Phase::Waiting };
    double deadline { 0 };     // of the phase (monotonic seconds)
    double since { 0 };        // when the phase began, for choosing whom to close at the cap
    double requestStart { 0 }; // first byte of the current request
    size_t served { 0 };       // requests answered on this connection

    std::string in;          // bytes read and not yet consumed start at inPos
    size_t inPos { 0 };      // start of the current request, then the library's reading position
    size_t scanned { 0 };    // head bytes scanned for its end
    size_t lines { 0 };      // head lines seen
    size_t headEnd { 0 };    // end of the current head within `in`; 0: not complete
    ChunkScanner chunks;     // over a chunked body being buffered
    size_t bodyBudget { 0 }; // body bytes the library may still read
    size_t bodyReceived { 0 };
    bool exactBody { true }; // the body's end is known: the connection can serve another request
    size_t drained { 0 };    // bytes dropped while draining
    std::string out;         // response bytes not yet sent
    bool failed { false };   // the socket failed or timed out: close after this request

private:
    Impl& m_impl;
};

class HttpFront::Impl::RequestStream : public httplib::Stream {
public:
    explicit RequestStream(Connection& connection) : m_connection(connection) {}

    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override { return m_connection.read(ptr, size); }
    ssize_t write(const char* ptr, size_t size) override { return m_connection.write(ptr, size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = m_connection.peer;
        port = m_connection.peerPort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return m_connection.fd; }

private:
    Connection& m_connection;
};

class HttpFront::Impl::Router : public httplib::Server {
public:
    bool handleRequest(httplib::Stream& stream, bool closeAfter, bool& closed) {
        return process_request(stream, closeAfter, closed, nullptr);
    }
    // The library stops writing a reply from a content provider once its own listening
    // socket is gone: it is told of ours, and of the stop.
    void setListening(bool listening) { svr_sock_ = listening ? 0 : INVALID_SOCKET; }
};

ssize_t HttpFront::Impl::Connection::read(char* buffer, size_t size) {
    // The head comes from our buffer; the body from what is left of it, then the socket.
    if (inPos < headEnd) {
        size_t count = std::min(size, headEnd - inPos);
        std::memcpy(buffer, in.data() + inPos, count);
        inPos += count;
        return static_cast<ssize_t>(count);
    }
    if (bodyBudget == 0) {
        return -1;
    }
    size = std::min(size, bodyBudget);
    if (inPos < in.size()) {
        size_t count = std::min(size, in.size() - inPos);
        std::memcpy(buffer, in.data() + inPos, count);
        inPos += count;
        bodyBudget -= count;
        bodyReceived += count;
        return static_cast<ssize_t>(count);
    }
    if (!out.empty() && !flush()) {
        return -1;
    }
    const HttpLimits& caps = m_impl.limits;
    while (true) {
        ssize_t received = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (received > 0) {
            bodyBudget -= static_cast<size_t>(received);
            bodyReceived += static_cast<size_t>(received);
            return received;
        }
        if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            failed = true;
            return -1;
        }
        // Each byte received buys time: a body that keeps the pace may take as long as it needs.
        double allowed = requestStart + caps.readTimeoutSeconds +
                         static_cast<double>(bodyReceived) / static_cast<double>(caps.minBodyBytesPerSecond);
        if (!waitFor(fd, POLLIN, allowed, m_impl.stopping)) {
            failed = true;
            return -1;
        }
    }
}

bool HttpFront::Impl::Connection::flush() {
    double until = fnd::monotonicNow() + m_impl.limits.writeTimeoutSeconds;
    size_t sent = 0;
    while (sent < out.size()) {
        ssize_t count = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            sent += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
            waitFor(fd, POLLOUT, until, m_impl.stopping)) {
            continue;
        }
        failed = true;
        out.clear();
        return false;
    }
    out.clear();
    return true;
}

void HttpFront::Impl::watch(const std::shared_ptr<Connection>& connection) {
    epoll_event event {};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = connection->fd;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, connection->fd, &event);
    watched[connection->fd] = connection;
}

void HttpFront::Impl::forget(const std::shared_ptr<Connection>& connection) {
    epoll_ctl(epollFd, EPOLL_CTL_DEL, connection->fd, nullptr);
    watched.erase(connection->fd);
}

void HttpFront::Impl::makeRoom() {
    // The connection that has waited longest goes: an idle or draining one first, else
    // the one whose request has been arriving the longest.
    auto rank = [](const Connection& c) { return std::make_pair(c.phase == Connection::Phase::Reading, c.since); };
    std::shared_ptr<Connection> oldest;
    for (const auto& [fd, connection] : watched) {
        if (!oldest || rank(*connection) < rank(*oldest)) {
            oldest = connection;
        }
    }
    if (oldest) {
        forget(oldest);
    }
}

void HttpFront::Impl::acceptAll() {
    while (true) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return; // EAGAIN, or out of descriptors until some close
        }
        if (openConnections >= limits.maxConnections) {
            makeRoom();
        }
        if (openConnections >= limits.maxConnections) {
            std::string text = closingResponse(refusalFor(503, nullptr));
            (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        auto connection = std::make_shared<Connection>(fd, *this);
        double now = fnd::monotonicNow();
        connection->since = now;
        connection->deadline = now + limits.keepAliveTimeoutSeconds;
        watch(connection);
    }
}

void HttpFront::Impl::onReadable(const std::shared_ptr<Connection>& connection) {
    char chunk[kReadChunk];
    if (connection->phase == Connection::Phase::Draining) {
        ssize_t count = ::recv(connection->fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (count > 0) {
            connection->drained += static_cast<size_t>(count);
        }
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR) ||
            connection->drained > 4 * limits.maxBodyBytes) {
            forget(connection);
        }
        return;
    }
    ssize_t count = ::recv(connection->fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        forget(connection); // the peer left; a half-sent request has nobody to answer
        return;
    }
    if (count > 0) {
        connection->in.append(chunk, static_cast<size_t>(count));
        advance(connection);
    }
}

void HttpFront::Impl::advance(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    if (c.in.size() > c.inPos && c.phase == Connection::Phase::Waiting) {
        c.phase = Connection::Phase::Reading;
        c.since = c.requestStart = fnd::monotonicNow();
        c.deadline = c.requestStart + limits.readTimeoutSeconds;
    }
    if (c.headEnd == 0) {
        // Look for the empty line that ends the head ("\r\n", or a bare "\n").
        size_t lineStart = c.scanned;
        for (size_t& at = c.scanned; at < c.in.size(); ++at) {
            if (c.in[at] != '\n') {
                continue;
            }
            size_t length = at - lineStart;
            if (c.lines > 0 && (length == 0 || (length == 1 && c.in[lineStart] == '\r'))) {
                c.headEnd = at + 1;
                break;
            }
            if (++c.lines > limits.maxHeaderCount + 1) { // the request line and the headers
                refuse(connection, refusalFor(431, nullptr));
                return;
            }
            lineStart = at + 1;
        }
        if (c.headEnd == 0) {
            // Resume from the line's start, so a line split across reads is counted once.
            c.scanned = lineStart;
        }
        if ((c.headEnd == 0 ? c.in.size() : c.headEnd) - c.inPos > limits.maxHeadBytes) {
            refuse(connection, refusalFor(431, nullptr));
            return;
        }
        if (c.headEnd == 0) {
            return;
        }
        auto head = parseHead(std::string_view(c.in).substr(c.inPos, c.headEnd - c.inPos));
        if (!head) {
            refuse(connection, refusalFor(400, nullptr));
            return;
        }
        if (head->contentLength && *head->contentLength > limits.maxBodyBytes) {
            refuse(connection, refusalFor(413, &*head));
            return;
        }
        if (headCheck) {
            if (auto reply = headCheck(*head)) {
                refuse(connection, *reply);
                return;
            }
        }
        if (raw) {
            dispatch(connection);
            return;
        }
        bool continueWanted = false;
        std::vector<std::string_view> dropped; // header lines the library must not see
        if (auto expect = head->header("Expect"); expect && equalsIgnoringCase(*expect, "100-continue")) {
            continueWanted = head->hasBody();
            dropped.push_back("Expect");
        }
        if (auto range = head->header("Range");
            range && static_cast<size_t>(std::count(range->begin(), range->end(), ',')) >= limits.maxRanges) {
            dropped.push_back("Range");
        }
        c.bodyBudget = head->contentLength.value_or(0);
        c.exactBody = !head->chunked;
        bool chunked = head->chunked;
        // Dropping lines moves the bytes under `head`'s views: they are not used below.
        for (std::string_view name : dropped) {
            size_t lineStart2 = c.in.find('\n', c.inPos) + 1;
            while (lineStart2 < c.headEnd) {
                size_t lineEnd = c.in.find('\n', lineStart2);
                std::string_view line(c.in.data() + lineStart2, lineEnd - lineStart2);
                size_t colon = line.find(':');
                if (colon != std::string_view::npos && equalsIgnoringCase(line.substr(0, colon), name)) {
                    c.in.erase(lineStart2, lineEnd + 1 - lineStart2);
                    c.headEnd -= lineEnd + 1 - lineStart2;
                    continue;
                }
                lineStart2 = lineEnd + 1;
            }
        }
        c.scanned = c.headEnd;
        if (chunked) {
            c.chunks.reset(c.headEnd);
        }
        if (continueWanted) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            (void)::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    size_t buffered = limits.bufferedBodyBytes == 0 ? limits.maxBodyBytes : limits.bufferedBodyBytes;
    size_t arrived = c.in.size() - c.headEnd;
    if (c.exactBody) {
        if (arrived >= c.bodyBudget || arrived >= buffered) {
            dispatch(connection);
        }
        return;
    }
    switch (c.chunks.advance(c.in, limits.maxBodyBytes)) {
    case ChunkScanner::State::Done:
        c.bodyBudget = c.chunks.end() - c.headEnd;
        c.exactBody = true;
        dispatch(connection);
        return;
    case ChunkScanner::State::Bad:
        refuse(connection, refusalFor(400, nullptr));
        return;
    case ChunkScanner::State::TooLarge:
        refuse(connection, refusalFor(413, nullptr));
        return;
    default:
        break;
    }
    // Framing may double a body made of tiny chunks; beyond that the body streams, or is
    // refused where bodies must arrive whole.
    if (arrived > 2 * buffered + kMaxTrailerBytes) {
        if (buffered >= limits.maxBodyBytes) {
            refuse(connection, refusalFor(413, nullptr));
            return;
        }
        c.bodyBudget = 2 * limits.maxBodyBytes + kMaxTrailerBytes;
        dispatch(connection);
    }
}

void HttpFront::Impl::refuse(const std::shared_ptr<Connection>& connection, const HttpReply& reply) {
    std::string text = closingResponse(reply);
    (void)::send(connection->fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    drain(connection);
}

void HttpFront::Impl::drain(const std::shared_ptr<Connection>& connection) {
    // Closing with unread bytes would reset the connection and could destroy the answer
    // before the client reads it: say we are done, then drop what still comes for a moment.
    ::shutdown(connection->fd, SHUT_WR);
    connection->phase = Connection::Phase::Draining;
    connection->since = fnd::monotonicNow();
    connection->deadline = connection->since + kLingerSeconds;
    connection->drained = 0;
}

void HttpFront::Impl::dispatch(const std::shared_ptr<Connection>& connection) {
    forget(connection);
    connection->phase = Connection::Phase::Working;
    bool queued = pool->trySubmit([this, connection](WorkerPool::JobRun run) {
        if (run == WorkerPool::JobRun::Run) {
            work(connection);
        }
    });
    if (!queued) {
        watch(connection);
        const std::string& in = connection->in;
        auto head = parseHead(std::string_view(in).substr(connection->inPos, connection->headEnd - connection->inPos));
        refuse(connection, refusalFor(503, head ? &*head : nullptr));
    }
}

void HttpFront::Impl::work(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    if (raw) {
        std::string head = c.in.substr(c.inPos, c.headEnd - c.inPos);
        c.out = raw(head, c.peer);
        if (c.flush()) {
            giveBack(connection, After::Drain);
        }
        return;
    }
    bool last = c.served + 1 >= limits.keepAliveMaxRequests || stopping;
    bool closed = false;
    RequestStream stream(c);
    bool handled = router->handleRequest(stream, last, closed);
    bool sent = c.flush();
    ++c.served;
    if (c.failed || !sent) {
        return; // closed by the last owner
    }
    // A body the handler did not read to its end ends the connection: the next request's
    // head would start inside it.
    bool reusable = handled && !closed && !last && c.exactBody && c.bodyBudget == 0;
    giveBack(connection, reusable ? After::Reuse : After::Drain);
}

void HttpFront::Impl::giveBack(const std::shared_ptr<Connection>& connection, After after) {
    if (stopping) {
        return; // closed by the last owner
    }
    std::lock_guard lock(returnMutex);
    returned.emplace_back(connection, after);
    wake();
}

void HttpFront::Impl::adoptReturned() {
    std::vector<std::pair<std::shared_ptr<Connection>, After>> taken;
    {
        std::lock_guard lock(returnMutex);
        taken.swap(returned);
    }
    uint64_t count = 0;
    (void)!::read(wakeFd, &count, sizeof(count));
    for (auto& [connection, after] : taken) {
        if (stopping) {
            continue;
        }
        watch(connection);
        if (after == After::Drain) {
            drain(connection);
            continue;
        }
        connection->resetForNextRequest();
        connection->phase = Connection::Phase::Waiting;
        connection->since = fnd::monotonicNow();
        connection->deadline = connection->since + limits.keepAliveTimeoutSeconds;
        advance(connection); // the next request may have come with the last one
    }
}

void HttpFront::Impl::sweep(double now) {
    std::vector<std::shared_ptr<Connection>> due;
    for (const auto& [fd, connection] : watched) {
        if (now >= connection->deadline) {
            due.push_back(connection);
        }
    }
    for (const auto& connection : due) {
        if (connection->phase == Connection::Phase::Reading) {
            refuse(connection, refusalFor(408, nullptr));
        } else {
            forget(connection);
        }
    }
}

HttpFront::HttpFront(HttpLimits limits) : m_impl(std::make_unique<Impl>()) {
    if (limits.workers == 0) {
        limits.workers = WorkerPool::threadsForCores(8, 32, 512);
    }
    if (limits.queueLength == 0) {
        limits.queueLength = limits.workers * 4;
    }
    if (limits.maxConnections == 0) {
        rlimit files {};
        size_t allowed = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                             ? static_cast<size_t>(files.rlim_cur)
                             : 4096;
        limits.maxConnections = std::clamp<size_t>(allowed > 128 ? allowed - 128 : 16, 16, 4096);
    }
    limits.minBodyBytesPerSecond = std::max<size_t>(limits.minBodyBytesPerSecond, 1);
    m_impl->limits = limits;
    m_impl->epollFd = epoll_create1(EPOLL_CLOEXEC);
    m_impl->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_impl->router = std::make_unique<Impl::Router>();
    Impl::Router& router = *m_impl->router;
    // The keep-alive header the library writes tells clients these two.
    router.set_keep_alive_max_count(limits.keepAliveMaxRequests);
    router.set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(limits.keepAliveTimeoutSeconds)));
    router.set_payload_max_length(limits.maxBodyBytes);
    router.set_exception_handler(
        [](const httplib::Request& request, httplib::Response& response, std::exception_ptr failure) {
            std::string what = "unknown failure";
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            fnd::log("http: " + request.method + " failed inside its handler: " + what);
            response.status = 500;
            response.headers.clear();
            response.set_content("", "text/plain");
        });
}

HttpFront::~HttpFront() {
    stop();
    if (m_impl->listenFd >= 0) {
        ::close(m_impl->listenFd);
    }
    ::close(m_impl->epollFd);
    ::close(m_impl->wakeFd);
}

httplib::Server& HttpFront::routes() {
    return *m_impl->router;
}

void HttpFront::setRefusal(Refusal refusal) {
    m_impl->refusal = std::move(refusal);
}

void HttpFront::setHeadCheck(HeadCheck check) {
    m_impl->headCheck = std::move(check);
}

void HttpFront::setRawHandler(RawHandler handler) {
    m_impl->raw = std::move(handler);
}

const HttpLimits& HttpFront::limits() const {
    return m_impl->limits;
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
        fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      candidate->ai_protocol);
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
    if (m_impl->listenFd >= 0) {
        ::close(m_impl->listenFd);
    }
    m_impl->listenFd = fd;
    m_impl->boundPort = boundPort;
    m_impl->stopping = false;
    return boundPort;
}

void HttpFront::serve() {
    Impl& impl = *m_impl;
    if (impl.listenFd < 0 || impl.stopping) {
        return;
    }
    impl.pool = std::make_unique<WorkerPool>(impl.limits.workers, impl.limits.queueLength);
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = impl.listenFd;
    epoll_ctl(impl.epollFd, EPOLL_CTL_ADD, impl.listenFd, &event);
    event.data.fd = impl.wakeFd;
    epoll_ctl(impl.epollFd, EPOLL_CTL_ADD, impl.wakeFd, &event);
    impl.router->setListening(true);
    impl.serving = true;
    double lastSweep = fnd::monotonicNow();
    epoll_event events[256];
    while (!impl.stopping) {
        int count = epoll_wait(impl.epollFd, events, 256, kSliceMs);
        for (int i = 0; i < count && !impl.stopping; ++i) {
            int fd = events[i].data.fd;
            if (fd == impl.listenFd) {
                impl.acceptAll();
            } else if (fd == impl.wakeFd) {
                impl.adoptReturned();
            } else if (auto found = impl.watched.find(fd); found != impl.watched.end()) {
                impl.onReadable(std::shared_ptr<Impl::Connection>(found->second));
            }
        }
        double now = fnd::monotonicNow();
        if (now - lastSweep >= 0.02) {
            impl.sweep(now);
            lastSweep = now;
        }
    }
    // Nothing new comes in; what waits is closed; requests in hand finish (their waits end
    // at the stop) and their connections close with their last owner.
    epoll_ctl(impl.epollFd, EPOLL_CTL_DEL, impl.listenFd, nullptr);
    epoll_ctl(impl.epollFd, EPOLL_CTL_DEL, impl.wakeFd, nullptr);
    ::close(impl.listenFd);
    impl.listenFd = -1;
    for (auto& [fd, connection] : impl.watched) {
        epoll_ctl(impl.epollFd, EPOLL_CTL_DEL, fd, nullptr);
    }
    impl.watched.clear();
    impl.pool->shutdown();
    impl.pool.reset();
    {
        std::lock_guard lock(impl.returnMutex);
        impl.returned.clear();
    }
    impl.serving = false;
}

std::optional<std::string> HttpFront::start(const std::string& host, int port) {
    auto bound = bind(host, port);
    if (auto* problem = std::get_if<std::string>(&bound)) {
        return *problem;
    }
    Impl& impl = *m_impl;
    impl.serveEnded = false;
    impl.ownThread = std::thread([this] {
        serve();
        m_impl->serveEnded = true;
    });
    // Serving only counts once the thread runs its loop; a stop() before that moment
    // is seen there too.
    while (!impl.serving && !impl.serveEnded) {
        std::this_thread::yield();
    }
    return std::nullopt;
}

void HttpFront::stop() {
    m_impl->stopping = true;
    m_impl->router->setListening(false);
    if (m_impl->wakeFd >= 0) {
        m_impl->wake();
    }
    if (m_impl->ownThread.joinable()) {
        m_impl->ownThread.join();
    }
}

bool HttpFront::isServing() const {
    return m_impl->serving;
}

int HttpFront::port() const {
    return m_impl->boundPort;
}

void raiseOpenFileLimit() {
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

} // namespace tools
