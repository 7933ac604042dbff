#include "tools/common/HttpFront.h"

#include "tools/common/WorkerPool.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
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
//    deadline from its first byte, the head caps, the body's pace) and refused ones that
//    are being drained before they close. A slow or idle client therefore holds a socket,
//    never a thread. It accepts a bounded burst of connections a pass, so a crowd that
//    reconnects as fast as it is closed cannot keep it from reading the clients it has
//    accepted. At the connection cap one makes room: a draining one, else the one that has
//    gone longest without progress (accepted, a head or 64 KiB of body taken, a request
//    answered); but one whose request waits unread is read instead.
// 3. A complete head is checked (lengths, the service's head check) and its whole body
//    collected on the same thread (a chunked one decoded): in memory up to a share of the
//    request and a total of all, the rest in an unlinked temporary file. Body bytes count
//    against a total of bodies in hand and a share of one peer address as they arrive,
//    never as a head announces them, so heads that announce large bodies and send none
//    hold nothing; after a wave of large bodies the allocator is asked to give their
//    memory back. Then the request goes to a WorkerPool with a bounded queue, and a
//    request that finds it full is answered 503.
// 4. The front alone reads what arrives. A worker hands the library a Stream that gives
//    it a head rebuilt from the front's reading (one line a header, "\r\n" line ends, a
//    length for the body, escapes that the library would decode kept as sent) and the
//    collected body as it was sent (its Content-Encoding is kept out of the library's
//    sight, or it would inflate the body beyond every cap; handlers find it with
//    sentContentEncoding()), and gathers the response so that a small one leaves in one send
//    (with TCP_NODELAY, nothing waits for a delayed ACK); a large one leaves in pieces of
//    kFlushBytes. Afterwards the connection goes back to the reading thread, or is
//    drained and closed.
// 5. Waits on a worker poll in short slices, so a stop is seen within one slice.

namespace tools {

namespace {

constexpr int kSliceMs = 50;
constexpr int kAcceptBurst = 64;   // connections accepted in one pass of the reading loop
constexpr int kMaxReadInstead = 8; // connections read, rather than closed, to make room for one
constexpr double kLingerSeconds = 0.5;
constexpr size_t kFlushBytes = 256 * 1024;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxChunkLine = 1024;
constexpr size_t kMaxTrailerBytes = 4096;
constexpr size_t kMaxFramingBytes = 64 * 1024; // of a chunked body, beyond twice the largest body
constexpr size_t kKeptBufferBytes = 64 * 1024; // a connection's buffers beyond this are given back after a request
constexpr size_t kTrimBytes = 8 * 1024 * 1024; // body memory released before the allocator is asked to return it
// The field that carries a request's Content-Encoding past the library to its handler: not
// a token, so no request can send it.
constexpr const char* kSentCodingField = "(sent) Content-Encoding";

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
    case 415:
        reason = "Unsupported Media Type";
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
    case 505:
        reason = "HTTP Version Not Supported";
        break;
    default:
        break;
    }
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

// A complete response that closes the connection, for answers written without the library.
// An answer to a HEAD request has the head a GET would get and no body.
std::string closingResponse(const HttpReply& reply, bool toHead = false) {
    std::string text = statusLine(reply.status);
    for (const auto& [name, value] : reply.headers) {
        text += name + ": " + value + "\r\n";
    }
    if (!reply.body.empty()) {
        text += "Content-Type: " + (reply.contentType.empty() ? std::string("text/plain") : reply.contentType) + "\r\n";
    }
    text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    return toHead ? text : text + reply.body;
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

// The HTTP library decodes "%XX" and "%uXXXX" escapes in header values; "%25" gives the "%"
// back, so a handler sees every value as it was sent (and signed).
void appendHeader(std::string& head, std::string_view name, std::string_view value) {
    head.append(name);
    head += ": ";
    for (char c : value) {
        if (c == '%') {
            head += "%25";
        } else {
            head += c;
        }
    }
    head += "\r\n";
}

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// What parseHead reads beside the head itself.
struct HeadReading {
    std::string_view version; // the request line's third part: "HTTP/" digit "." digit
    size_t hostFields { 0 };
};

// A head of lines ending in "\n" (or "\r\n"): the request line, then "name: value" lines,
// then an empty line. Nothing when it is not one: a request line of other than three
// parts or whose version is not "HTTP/" digit "." digit, a header without a name or with a
// bad one, a folded line, a line of blanks, a control character, a carriage return
// anywhere but before a line feed, lengths that cannot be read or that contradict each
// other, a transfer coding other than chunked, chunked twice, or chunked in HTTP/1.0
// (which has no chunks: a reader of it would take them for the next request). A target in
// absolute form ("http://host/path?query") is taken as its path and query, and its host
// stands for the Host field's value, as a proxy before us would have read it.
std::optional<HttpHead> parseHead(std::string_view text, HeadReading* reading = nullptr) {
    HttpHead head;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f) {
            return std::nullopt;
        }
        // A carriage return alone would end a line for one reader and belong to a value
        // for another.
        if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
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
    std::string_view protocol = requestLine.substr(secondSpace + 1);
    if (head.method.empty() || !std::all_of(head.method.begin(), head.method.end(), isTokenChar) ||
        head.target.empty() || protocol.size() != 8 || protocol.substr(0, 5) != "HTTP/" || !isDigit(protocol[5]) ||
        protocol[6] != '.' || !isDigit(protocol[7])) {
        return std::nullopt;
    }
    std::string_view authority; // of a target in absolute form
    if (size_t schemeEnd = head.target.find("://");
        schemeEnd != std::string_view::npos && (equalsIgnoringCase(head.target.substr(0, schemeEnd), "http") ||
                                                equalsIgnoringCase(head.target.substr(0, schemeEnd), "https"))) {
        std::string_view rest = head.target.substr(schemeEnd + 3);
        size_t pathStart = rest.find_first_of("/?");
        authority = rest.substr(0, pathStart);
        if (authority.empty() || authority.find('@') != std::string_view::npos ||
            (pathStart != std::string_view::npos && rest[pathStart] == '?')) {
            return std::nullopt; // no host, credentials in it, or a query without a path
        }
        head.target = pathStart == std::string_view::npos ? std::string_view("/") : rest.substr(pathStart);
    }
    HeadReading read;
    read.version = protocol;
    size_t question = head.target.find('?');
    head.path = head.target.substr(0, question);
    head.query = question == std::string_view::npos ? std::string_view() : head.target.substr(question + 1);
    bool otherCoding = false;
    while (lineEnd != std::string_view::npos) {
        size_t start = lineEnd + 1;
        lineEnd = text.find('\n', start);
        std::string_view line = text.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
        if (line.empty() || line == "\r") {
            break; // the empty line that ends the head
        }
        // A folded line, or one of blanks only: the HTTP library would take the next lines
        // for headers where another reader sees the head's end.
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
        if (equalsIgnoringCase(name, "Host")) {
            ++read.hostFields;
            if (!authority.empty()) {
                value = authority;
            }
        }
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
            if (equalsIgnoringCase(value, "chunked") && !head.chunked) {
                head.chunked = true;
            } else {
                otherCoding = true;
            }
        }
    }
    // A body framed two ways could be read one way here and another way behind us.
    if (otherCoding || (head.chunked && (head.contentLength || protocol == "HTTP/1.0"))) {
        return std::nullopt;
    }
    if (reading) {
        *reading = read;
    }
    return head;
}

// A trailer line (without its line end): a field, "name: value", as in a head.
bool isFieldLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), isTokenChar)) {
        return false;
    }
    return std::none_of(line.begin() + static_cast<std::ptrdiff_t>(colon), line.end(),
                        [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; });
}

// Decodes a chunked body as its bytes arrive: the data goes to a sink, the framing is
// checked and dropped, and so are trailers. What follows the last chunk must be trailer
// fields and an empty line: anything else (a request, say, that a reader ending the body
// at the last chunk would take for the next one) is Bad.
class ChunkDecoder {
public:
    enum class State { SizeLine, Data, DataEnd, Trailer, Done, Bad, TooLarge, Stopped };
    using Sink = std::function<bool(const char* data, size_t size)>;

    void reset() { *this = ChunkDecoder(); }
    // Takes bytes up to the body's end (what follows belongs to the next request) and
    // answers how many. Data beyond maxData makes it TooLarge; a sink that answers false
    // makes it Stopped.
    size_t feed(const char* data, size_t size, size_t maxData, const Sink& sink) {
        size_t at = 0;
        while (at < size && (m_state == State::SizeLine || m_state == State::Data || m_state == State::DataEnd ||
                             m_state == State::Trailer)) {
            if (m_state == State::Data) {
                size_t take = std::min(m_remaining, size - at);
                if (!sink(data + at, take)) {
                    m_state = State::Stopped;
                    break;
                }
                at += take;
                m_remaining -= take;
                if (m_remaining == 0) {
                    m_state = State::DataEnd;
                }
                continue;
            }
            if (m_state == State::DataEnd) {
                // "\r\n" after the data, or a bare "\n".
                char c = data[at++];
                if (c == '\r' && !m_sawReturn) {
                    m_sawReturn = true;
                } else if (c == '\n') {
                    m_sawReturn = false;
                    m_state = State::SizeLine;
                } else {
                    m_state = State::Bad;
                }
                continue;
            }
            const char* newline = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
            size_t end = newline ? static_cast<size_t>(newline - data) : size;
            m_line.append(data + at, end - at);
            at = newline ? end + 1 : end;
            size_t cap = m_state == State::SizeLine ? kMaxChunkLine : kMaxTrailerBytes - m_trailerBytes;
            if (m_line.size() > cap) {
                m_state = State::Bad;
                break;
            }
            if (newline) {
                takeLine(maxData);
                m_line.clear();
            }
        }
        return at;
    }
    State state() const { return m_state; }

private:
    void takeLine(size_t maxData) {
        std::string_view line = trimmed(m_line);
        if (m_state == State::Trailer) {
            m_trailerBytes += m_line.size() + 1;
            if (m_line.empty() || m_line == "\r") {
                m_state = State::Done;
            } else if (m_trailerBytes > kMaxTrailerBytes || !isFieldLine(m_line)) {
                m_state = State::Bad;
            }
            return;
        }
        size_t size = 0;
        size_t digits = 0;
        for (char c : line.substr(0, line.find(';'))) {
            int value = std::isxdigit(static_cast<unsigned char>(c))
                            ? (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10)
                            : -1;
            if (value < 0 || ++digits > 15) {
                m_state = State::Bad;
                return;
            }
            size = size * 16 + static_cast<size_t>(value);
        }
        if (digits == 0) {
            m_state = State::Bad;
            return;
        }
        m_data += size;
        if (m_data > maxData) {
            m_state = State::TooLarge;
            return;
        }
        m_remaining = size;
        m_state = size == 0 ? State::Trailer : State::Data;
    }

    State m_state { State::SizeLine };
    std::string m_line; // of the size line or trailer line being read
    size_t m_remaining { 0 };
    size_t m_data { 0 };
    size_t m_trailerBytes { 0 };
    bool m_sawReturn { false };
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
    class Body;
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
    // Body bytes held in memory by all connections. The reading thread adds; whoever lets
    // a body go subtracts.
    std::atomic<size_t> bufferedBytes { 0 };
    // Body bytes taken on, in memory and files, by all connections and by those of each
    // peer address (an address holding none has no entry).
    std::mutex pendingMutex; // guards the two below
    size_t pendingBodyBytes { 0 };
    std::unordered_map<std::string, size_t> peerBodyBytes;

    // Owned by the reading thread while serving.
    std::unique_ptr<WorkerPool> pool;
    std::unordered_map<int, std::shared_ptr<Connection>> watched;
    uint64_t progressCount { 0 }; // events of progress so far, which order connections by their last
    // The watched connections in the order they give way at the connection cap: draining
    // ones first, then by their last progress.
    using EvictionKey = std::tuple<bool, uint64_t, Connection*>;
    std::set<EvictionKey> evictionOrder;
    size_t bufferedPeak { 0 }; // of bufferedBytes since memory was last given back

    // What a worker does with a connection when its request is done.
    enum class After { Reuse, Drain };
    std::mutex returnMutex; // guards `returned`
    std::vector<std::pair<std::shared_ptr<Connection>, After>> returned;

    // Takes on `bytes` more body bytes for the peer; false when that would pass the total
    // of all or the peer's share.
    bool takePending(const std::string& peer, size_t bytes) {
        std::lock_guard lock(pendingMutex);
        auto held = peerBodyBytes.find(peer);
        size_t mine = held == peerBodyBytes.end() ? 0 : held->second;
        if (bytes > limits.maxPendingBodyBytes - pendingBodyBytes || bytes > limits.maxPeerBodyBytes - mine) {
            return false;
        }
        pendingBodyBytes += bytes;
        peerBodyBytes[peer] = mine + bytes;
        return true;
    }
    void givePending(const std::string& peer, size_t bytes) {
        if (bytes == 0) {
            return;
        }
        std::lock_guard lock(pendingMutex);
        pendingBodyBytes -= bytes;
        auto held = peerBodyBytes.find(peer);
        if (held != peerBodyBytes.end() && (held->second -= bytes) == 0) {
            peerBodyBytes.erase(held);
        }
    }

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
    void takeBody(const std::shared_ptr<Connection>& connection, const char* data, size_t size);
    void refuse(const std::shared_ptr<Connection>& connection, const HttpReply& reply);
    void drain(const std::shared_ptr<Connection>& connection);
    void dispatch(const std::shared_ptr<Connection>& connection);
    void watch(const std::shared_ptr<Connection>& connection);
    void forget(const std::shared_ptr<Connection>& connection);
    void madeProgress(Connection& connection);
    void reorder(Connection& connection);
    void adoptReturned();
    void sweep(double now);
    void giveMemoryBack();

    // Workers.
    void work(const std::shared_ptr<Connection>& connection);
    void giveBack(const std::shared_ptr<Connection>& connection, After after);
    void wake() const {
        uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof(one));
    }
};

// A request's body as the reading thread collects it: its first bytes in memory, as far
// as the request's share and the total of all allow, the rest in an unlinked temporary
// file. A worker reads it back from the start. It counts against the front's totals (and
// its peer's share) until cleared.
class HttpFront::Impl::Body {
public:
    Body(Impl& impl, const std::string& peer) : m_impl(impl), m_peer(peer) {}
    ~Body() { clear(); }
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    // Takes on `bytes` more of the totals of bodies in hand; false when that would pass
    // one of them.
    bool reserve(size_t bytes) {
        if (!m_impl.takePending(m_peer, bytes)) {
            return false;
        }
        m_reserved += bytes;
        return true;
    }
    // False (and logged) when the file cannot be made or written.
    bool append(const char* data, size_t size) {
        if (m_file < 0) {
            size_t share = m_impl.limits.bufferedBodyBytes;
            size_t total = m_impl.limits.maxBufferedBytes;
            size_t held = m_impl.bufferedBytes.load();
            size_t room =
                std::min(share > m_memory.size() ? share - m_memory.size() : 0, total > held ? total - held : 0);
            size_t take = std::min(room, size);
            if (m_memory.size() + take > m_memory.capacity()) {
                // Grown by the string alone, the buffer could hold twice the share.
                m_memory.reserve(std::min(share, std::max(2 * m_memory.capacity(), m_memory.size() + take)));
            }
            m_memory.append(data, take);
            m_impl.bufferedBytes += take;
            data += take;
            size -= take;
            if (size == 0) {
                return true;
            }
            m_file = openTemporary(m_impl.limits.spoolDirectory);
            if (m_file < 0) {
                fnd::log(std::string("http: no temporary file for a body: ") + std::strerror(errno));
                return false;
            }
        }
        while (size > 0) {
            ssize_t written = ::write(m_file, data, size);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                fnd::log(std::string("http: a body's temporary file cannot be written: ") + std::strerror(errno));
                return false;
            }
            data += written;
            size -= static_cast<size_t>(written);
            m_fileBytes += static_cast<size_t>(written);
        }
        return true;
    }
    size_t size() const { return m_memory.size() + m_fileBytes; }
    // Worker: the next bytes; -1 when the file cannot be read.
    ssize_t read(char* buffer, size_t size) {
        if (m_readAt < m_memory.size()) {
            size_t count = std::min(size, m_memory.size() - m_readAt);
            std::memcpy(buffer, m_memory.data() + m_readAt, count);
            m_readAt += count;
            return static_cast<ssize_t>(count);
        }
        size_t offset = m_readAt - m_memory.size();
        ssize_t count = 0;
        do {
            count = ::pread(m_file, buffer, std::min(size, m_fileBytes - offset), static_cast<off_t>(offset));
        } while (count < 0 && errno == EINTR);
        if (count <= 0) {
            return -1;
        }
        m_readAt += static_cast<size_t>(count);
        return count;
    }
    // Gives the memory, the file and the share of the totals back.
    void clear() {
        m_impl.bufferedBytes -= m_memory.size();
        m_impl.givePending(m_peer, m_reserved);
        std::string().swap(m_memory);
        if (m_file >= 0) {
            ::close(m_file);
        }
        m_file = -1;
        m_fileBytes = m_reserved = m_readAt = 0;
    }

private:
    // A file of the owner only that no name leads to: it goes when it is closed, even after
    // a crash.
    static int openTemporary(const std::string& directory) {
        int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) { // a file system without unnamed files
            std::string path = directory + "/body-XXXXXX";
            fd = ::mkostemp(path.data(), O_CLOEXEC);
            if (fd >= 0) {
                ::unlink(path.c_str());
            }
        }
        return fd;
    }

    Impl& m_impl;
    const std::string& m_peer; // the connection's
    std::string m_memory;
    int m_file { -1 };
    size_t m_fileBytes { 0 };
    size_t m_reserved { 0 }; // of the total of bodies in hand
    size_t m_readAt { 0 };   // the worker's position
};

// One accepted connection: its socket, what was read of it and not yet taken, the body of
// its request and the response being gathered. The reading thread and a worker take turns
// with it, never at the same time.
class HttpFront::Impl::Connection {
public:
    enum class Phase { Waiting, Reading, Draining, Working };

    Connection(int socket, Impl& impl) : fd(socket), body(impl, peer), m_impl(impl) {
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

    // Starts the next request: the last one's head and body are dropped, and buffers that
    // grew for it are given back.
    void resetForNextRequest() {
        in.erase(0, headEnd);
        if (in.capacity() > kKeptBufferBytes && in.size() <= kKeptBufferBytes) {
            in.shrink_to_fit();
        }
        scanned = lines = headEnd = skipped = 0;
        forwardHead.clear();
        sentCoding.clear();
        headSent = 0;
        chunked = toHead = closeAsked = false;
        bodyLeft = bodyArrived = bodyBudget = 0;
        decoder.reset();
        body.clear();
        failed = false;
    }

    // Worker side, used by RequestStream while the library handles one request.
    ssize_t read(char* buffer, size_t size);
    ssize_t write(const char* data, size_t size);
    bool flush();

    const int fd;
    std::string peer;
    int peerPort { 0 };

    Phase phase { Phase::Waiting };
    double deadline { 0 };              // of the phase (monotonic seconds)
    double requestStart { 0 };          // first byte of the current request
    uint64_t progress { 0 };            // when it last made progress, in the front's count of such events
    std::optional<EvictionKey> ordered; // its place in evictionOrder while watched
    size_t served { 0 };                // requests answered on this connection

    std::string in;          // bytes read and not yet taken: the current head from 0, then what followed its body
    size_t scanned { 0 };    // head bytes scanned for its end
    size_t lines { 0 };      // head lines seen
    size_t headEnd { 0 };    // end of the current head within `in`; 0: not complete
    size_t skipped { 0 };    // bytes of empty lines before the request line
    std::string forwardHead; // the head the library reads: the front's reading of the one sent
    std::string sentCoding;  // the request's Content-Encoding, which the library does not see
    size_t headSent { 0 };   // of forwardHead, to the library
    bool chunked { false };
    bool toHead { false };     // the current request is a HEAD: its answer carries no body
    bool closeAsked { false }; // the current request names "close" among its connection options
    size_t bodyLeft { 0 };     // of a body of known length, still to arrive
    size_t bodyArrived { 0 };  // body bytes received, framing included
    ChunkDecoder decoder;
    Body body;
    size_t bodyBudget { 0 }; // body bytes the library may still read
    size_t drained { 0 };    // bytes dropped while draining
    std::string out;         // response bytes not yet sent
    bool failed { false };   // the socket failed or timed out: close after this request

private:
    // Sends in pieces of kFlushBytes, each within the write time-out.
    bool sendAll(const char* data, size_t size);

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
    bool handleRequest(httplib::Stream& stream, bool closeAfter, bool& closed,
                       const std::function<void(httplib::Request&)>& setup) {
        return process_request(stream, closeAfter, closed, setup);
    }
    // The library stops writing a reply from a content provider once its own listening
    // socket is gone: it is told of ours, and of the stop.
    void setListening(bool listening) { svr_sock_ = listening ? 0 : INVALID_SOCKET; }
};

ssize_t HttpFront::Impl::Connection::read(char* buffer, size_t size) {
    // The head as the front read it, then the body it collected; nothing from the socket.
    if (headSent < forwardHead.size()) {
        size_t count = std::min(size, forwardHead.size() - headSent);
        std::memcpy(buffer, forwardHead.data() + headSent, count);
        headSent += count;
        return static_cast<ssize_t>(count);
    }
    if (bodyBudget == 0) {
        return -1;
    }
    ssize_t count = body.read(buffer, std::min(size, bodyBudget));
    if (count <= 0) {
        fnd::log("http: a body's temporary file cannot be read");
        failed = true;
        return -1;
    }
    bodyBudget -= static_cast<size_t>(count);
    return count;
}

ssize_t HttpFront::Impl::Connection::write(const char* data, size_t size) {
    if (out.size() + size < kFlushBytes) {
        out.append(data, size);
        return static_cast<ssize_t>(size);
    }
    if (!flush()) {
        return -1;
    }
    // A large piece leaves from where it is rather than through `out`.
    if (size >= kFlushBytes) {
        return sendAll(data, size) ? static_cast<ssize_t>(size) : -1;
    }
    out.append(data, size);
    return static_cast<ssize_t>(size);
}

bool HttpFront::Impl::Connection::flush() {
    bool sent = sendAll(out.data(), out.size());
    out.clear();
    return sent;
}

bool HttpFront::Impl::Connection::sendAll(const char* data, size_t size) {
    for (size_t start = 0; start < size; start += kFlushBytes) {
        size_t end = std::min(size, start + kFlushBytes);
        double until = fnd::monotonicNow() + m_impl.limits.writeTimeoutSeconds;
        size_t sent = start;
        while (sent < end) {
            ssize_t count = ::send(fd, data + sent, end - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (count > 0) {
                sent += static_cast<size_t>(count);
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
                waitFor(fd, POLLOUT, until, m_impl.stopping)) {
                continue;
            }
            failed = true;
            return false;
        }
    }
    return true;
}

void HttpFront::Impl::watch(const std::shared_ptr<Connection>& connection) {
    epoll_event event {};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = connection->fd;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, connection->fd, &event);
    watched[connection->fd] = connection;
    reorder(*connection);
}

void HttpFront::Impl::forget(const std::shared_ptr<Connection>& connection) {
    epoll_ctl(epollFd, EPOLL_CTL_DEL, connection->fd, nullptr);
    if (connection->ordered) {
        evictionOrder.erase(*connection->ordered);
        connection->ordered.reset();
    }
    watched.erase(connection->fd);
}

void HttpFront::Impl::madeProgress(Connection& connection) {
    connection.progress = ++progressCount;
    if (connection.ordered) {
        reorder(connection);
    }
}

void HttpFront::Impl::reorder(Connection& connection) {
    if (connection.ordered) {
        evictionOrder.erase(*connection.ordered);
    }
    connection.ordered = EvictionKey(connection.phase != Connection::Phase::Draining, connection.progress, &connection);
    evictionOrder.insert(*connection.ordered);
}

void HttpFront::Impl::makeRoom() {
    // A draining connection goes first (it has had its answer); else the one that has gone
    // longest without progress. A newcomer has just made progress by being accepted, so a
    // crowd of heads that never end cannot push out the real clients arriving meanwhile.
    // But a client accepted and not yet read, whose request is waiting, is read instead of
    // closed: a crowd that connects and sends nothing, accepted since, would otherwise
    // make it the oldest before its turn to be read came.
    for (int reads = 0; openConnections >= limits.maxConnections && !evictionOrder.empty(); ++reads) {
        std::shared_ptr<Connection> first = watched.at(std::get<Connection*>(*evictionOrder.begin())->fd);
        int waiting = 0;
        if (reads < kMaxReadInstead && first->phase == Connection::Phase::Waiting &&
            ::ioctl(first->fd, FIONREAD, &waiting) == 0 && waiting > 0) {
            onReadable(first); // now reading, working, refused or gone: no longer waiting
            continue;
        }
        forget(first);
        return;
    }
}

void HttpFront::Impl::acceptAll() {
    // A burst at most: with a crowd that connects again as soon as it is closed, accept
    // never runs dry, and the clients accepted must be read meanwhile.
    for (int accepted = 0; accepted < kAcceptBurst && !stopping; ++accepted) {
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
        connection->deadline = fnd::monotonicNow() + limits.keepAliveTimeoutSeconds;
        madeProgress(*connection);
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
    if (count <= 0) {
        return;
    }
    if (connection->headEnd != 0) {
        takeBody(connection, chunk, static_cast<size_t>(count));
        return;
    }
    connection->in.append(chunk, static_cast<size_t>(count));
    advance(connection);
}

void HttpFront::Impl::advance(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    if (c.headEnd != 0) {
        return;
    }
    if (c.lines == 0 && c.scanned == 0) {
        // Empty lines before a request line are skipped (a client may end a body with
        // one more line end than its length holds); they start no request, but count
        // against the head's size.
        size_t skip = 0;
        while (skip < c.in.size() &&
               (c.in[skip] == '\n' || (c.in[skip] == '\r' && skip + 1 < c.in.size() && c.in[skip + 1] == '\n'))) {
            skip += c.in[skip] == '\r' ? 2 : 1;
        }
        c.in.erase(0, skip);
        c.skipped += skip;
    }
    if (!c.in.empty() && c.phase == Connection::Phase::Waiting) {
        c.phase = Connection::Phase::Reading;
        c.requestStart = fnd::monotonicNow();
        c.deadline = c.requestStart + limits.readTimeoutSeconds;
    }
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
    if ((c.headEnd == 0 ? c.in.size() : c.headEnd) + c.skipped > limits.maxHeadBytes) {
        refuse(connection, refusalFor(431, nullptr));
        return;
    }
    if (c.headEnd == 0) {
        return;
    }
    HeadReading reading;
    auto head = parseHead(std::string_view(c.in).substr(0, c.headEnd), &reading);
    if (!head) {
        refuse(connection, refusalFor(400, nullptr));
        return;
    }
    c.toHead = head->method == "HEAD";
    // The library ends the connection only for a first Connection field that is exactly
    // "close": an option is a token of any case, in any field and list, and a client that
    // names it sends nothing more this connection may be read for.
    for (const auto& [name, value] : head->headers) {
        if (!equalsIgnoringCase(name, "Connection")) {
            continue;
        }
        for (size_t start = 0; start <= value.size();) {
            size_t comma = std::min(value.find(',', start), value.size());
            c.closeAsked = c.closeAsked || equalsIgnoringCase(trimmed(value.substr(start, comma - start)), "close");
            start = comma + 1;
        }
    }
    std::string_view version = reading.version;
    if (!raw && version != "HTTP/1.1" && version != "HTTP/1.0") {
        refuse(connection, refusalFor(505, nullptr));
        return;
    }
    // A server may serve several names, so a request must say which one it is for, once:
    // with none or two, one reader would pick a name where another picks none or the
    // other one.
    if (!raw && (reading.hostFields > 1 || (reading.hostFields == 0 && version == "HTTP/1.1"))) {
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
    madeProgress(c);
    // The library reads the head the front read, line by line, and nothing else: any
    // difference between two readings of one head is a request one of them does not see.
    // Its body comes framed by a length (a chunked one once it has arrived whole).
    c.forwardHead.clear();
    c.forwardHead.append(head->method).append(" ").append(head->target).append(" ").append(version).append("\r\n");
    bool continueWanted = false;
    for (const auto& [name, value] : head->headers) {
        if (equalsIgnoringCase(name, "Expect")) {
            continueWanted = continueWanted || (equalsIgnoringCase(value, "100-continue") && head->hasBody());
            continue; // answered here
        }
        if (equalsIgnoringCase(name, "Range") &&
            static_cast<size_t>(std::count(value.begin(), value.end(), ',')) >= limits.maxRanges) {
            continue;
        }
        if (head->chunked && equalsIgnoringCase(name, "Transfer-Encoding")) {
            continue;
        }
        if (equalsIgnoringCase(name, "Content-Encoding")) {
            c.sentCoding.append(c.sentCoding.empty() ? "" : ", ").append(value);
            continue; // the library would inflate the body, unbounded; handlers see it as sent
        }
        appendHeader(c.forwardHead, name, value);
    }
    c.chunked = head->chunked;
    c.bodyLeft = head->contentLength.value_or(0);
    // Nothing is set aside for the body yet: its bytes count as they come.
    if (continueWanted) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        (void)::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // What came with the head is the body's start, or the next request.
    std::string rest = c.in.substr(c.headEnd);
    c.in.resize(c.headEnd);
    if (c.in.capacity() > std::max<size_t>(4096, 2 * c.in.size())) {
        c.in.shrink_to_fit(); // it held a read of up to kReadChunk, while the body may take long
    }
    takeBody(connection, rest.data(), rest.size());
}

void HttpFront::Impl::takeBody(const std::shared_ptr<Connection>& connection, const char* data, size_t size) {
    Connection& c = *connection;
    size_t before = c.bodyArrived;
    size_t taken = 0;
    bool complete = false;
    if (c.chunked) {
        int status = 0;
        taken = c.decoder.feed(data, size, limits.maxBodyBytes, [&](const char* piece, size_t length) {
            if (!c.body.reserve(length) || !c.body.append(piece, length)) {
                status = 503;
                return false;
            }
            return true;
        });
        c.bodyArrived += taken;
        switch (c.decoder.state()) {
        case ChunkDecoder::State::Done:
            complete = true;
            break;
        case ChunkDecoder::State::Bad:
            status = 400;
            break;
        case ChunkDecoder::State::TooLarge:
            status = 413;
            break;
        default:
            // Framing may outweigh the data of tiny chunks several times, within reason.
            if (c.bodyArrived > 2 * limits.maxBodyBytes + kMaxFramingBytes) {
                status = status ? status : 413;
            }
            break;
        }
        if (status) {
            refuse(connection, refusalFor(status, nullptr));
            return;
        }
    } else {
        taken = std::min(size, c.bodyLeft);
        if (taken > 0 && (!c.body.reserve(taken) || !c.body.append(data, taken))) {
            refuse(connection, refusalFor(503, nullptr));
            return;
        }
        c.bodyLeft -= taken;
        c.bodyArrived += taken;
        complete = c.bodyLeft == 0;
    }
    if (complete) {
        c.in.append(data + taken, size - taken);
        if (c.chunked) {
            c.forwardHead += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
        }
        c.forwardHead += "\r\n";
        c.bodyBudget = c.body.size();
        dispatch(connection);
        return;
    }
    if (before / kReadChunk != c.bodyArrived / kReadChunk) {
        madeProgress(c);
    }
    // Each byte buys time at the least pace, but silence is allowed only for the read
    // time-out: a body that came fast and then stopped is not waited for all that it bought.
    double paced = c.requestStart + limits.readTimeoutSeconds +
                   static_cast<double>(c.bodyArrived) / static_cast<double>(limits.minBodyBytesPerSecond);
    c.deadline = std::min(paced, fnd::monotonicNow() + limits.readTimeoutSeconds);
}

void HttpFront::Impl::refuse(const std::shared_ptr<Connection>& connection, const HttpReply& reply) {
    // A head refused before it could be read (unreadable, too large, too slow) is a HEAD's
    // all the same when its request line says so, and its answer has no body either.
    bool toHead = connection->toHead || std::string_view(connection->in).substr(0, 5) == "HEAD ";
    std::string text = closingResponse(reply, toHead);
    (void)::send(connection->fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    drain(connection);
}

void HttpFront::Impl::drain(const std::shared_ptr<Connection>& connection) {
    // Closing with unread bytes would reset the connection and could destroy the answer
    // before the client reads it: say we are done, then drop what still comes for a moment.
    ::shutdown(connection->fd, SHUT_WR);
    connection->phase = Connection::Phase::Draining;
    if (connection->ordered) {
        reorder(*connection);
    }
    connection->deadline = fnd::monotonicNow() + kLingerSeconds;
    connection->drained = 0;
    connection->body.clear();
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
        auto head = parseHead(std::string_view(connection->in).substr(0, connection->headEnd));
        refuse(connection, refusalFor(503, head ? &*head : nullptr));
    }
}

void HttpFront::Impl::work(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    if (raw) {
        std::string head = c.in.substr(0, c.headEnd);
        c.out = raw(head, c.peer);
        if (c.flush()) {
            giveBack(connection, After::Drain);
        }
        return;
    }
    bool last = c.served + 1 >= limits.keepAliveMaxRequests || stopping || c.closeAsked;
    bool closed = false;
    RequestStream stream(c);
    bool handled = router->handleRequest(stream, last, closed, [&c](httplib::Request& request) {
        if (!c.sentCoding.empty()) {
            request.headers.emplace(kSentCodingField, c.sentCoding);
        }
    });
    bool sent = c.flush();
    ++c.served;
    c.body.clear();
    if (c.out.capacity() > kKeptBufferBytes) {
        std::string().swap(c.out);
    }
    if (c.failed || !sent) {
        return; // closed by the last owner
    }
    // The body was taken whole before the request began, read or not: the next request
    // starts after it.
    giveBack(connection, handled && !closed && !last ? After::Reuse : After::Drain);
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
        madeProgress(*connection);
        connection->deadline = fnd::monotonicNow() + limits.keepAliveTimeoutSeconds;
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

void HttpFront::Impl::giveMemoryBack() {
    // Body buffers are freed when their requests end, but the allocator keeps what it once
    // had for the next ones: after a wave of large bodies the process would hold their
    // memory for good.
    size_t held = bufferedBytes.load();
    bufferedPeak = std::max(bufferedPeak, held);
    if (bufferedPeak - held >= kTrimBytes) {
        malloc_trim(0);
        bufferedPeak = held;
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
    if (limits.bufferedBodyBytes == 0) {
        limits.bufferedBodyBytes = 256 * 1024;
    }
    if (limits.maxPendingBodyBytes == 0) {
        size_t four = limits.maxBodyBytes > SIZE_MAX / 4 ? SIZE_MAX : 4 * limits.maxBodyBytes;
        limits.maxPendingBodyBytes = std::max<size_t>(four, 256 * 1024 * 1024);
    }
    if (limits.maxPeerBodyBytes == 0) {
        limits.maxPeerBodyBytes = std::max(limits.maxBodyBytes, limits.maxPendingBodyBytes / 4);
    }
    limits.maxPeerBodyBytes = std::min(limits.maxPeerBodyBytes, limits.maxPendingBodyBytes);
    if (limits.spoolDirectory.empty()) {
        std::error_code error;
        std::filesystem::path directory = std::filesystem::temp_directory_path(error);
        limits.spoolDirectory = error ? "/tmp" : directory.string();
    }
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
            impl.giveMemoryBack();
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
        connection->ordered.reset();
    }
    impl.watched.clear();
    impl.evictionOrder.clear();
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

std::string sentContentEncoding(const httplib::Request& request) {
    return request.get_header_value(kSentCodingField);
}

void raiseOpenFileLimit() {
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

bool setReadTimeout(HttpLimits& limits, const std::string& seconds) {
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(seconds.c_str(), &end);
    // strtod also takes hexadecimal, "inf" and "nan": only plain decimals are a number of seconds.
    bool decimal = !seconds.empty() && seconds.find_first_not_of("0123456789.") == std::string::npos;
    if (!decimal || *end != '\0' || errno != 0 || !(value > 0 && value <= 86400)) {
        return false;
    }
    limits.readTimeoutSeconds = value;
    limits.keepAliveTimeoutSeconds = value;
    return true;
}

} // namespace tools
