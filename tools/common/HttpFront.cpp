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
// SO_REUSEPORT, listens with a backlog of 5, holds a thread per connection, writes to a
// client that does not read from that thread, and waits for every open connection when
// stopped).
//
// 1. The listening socket is ours: bound without SO_REUSEPORT (a port in use is an error,
//    not a second server splitting the traffic), with a backlog of hundreds.
// 2. One reading thread (serve()) does all the work with sockets, for every connection that
//    is not with a worker: it accepts, reads heads and bodies (the read deadline from a
//    request's first byte, the head caps, the body's pace), sends answers as fast as each
//    client takes them, and drains refused connections before they close. A worker never
//    touches a socket: it runs one complete request and hands the answer back. A client
//    that is slow, idle or does not read therefore holds a socket and one answer, never a
//    thread: the next request of a connection is not read before its answer has left.
//    The thread accepts a bounded burst of connections a pass, so a crowd that reconnects
//    as fast as it is closed cannot keep it from reading the clients it has accepted.
// 3. What is scarce is shared between clients, told apart by their addresses, rather than
//    given first come, first served:
//    - workers: complete requests wait in a WorkerPool keyed by address, whose threads take
//      the addresses in turn; when its queue is full, the address with the most waiting
//      gives one up (answered 503) to an address with fewer, or the newcomer is refused;
//    - the pool of bodies in hand: bytes count as they arrive (never as a head announces
//      them) against the pool and a share of one address; when the pool is short, the
//      body of the address holding the most, the one of them longest without a byte, is
//      refused (503) to make room for an address holding less, or the newcomer is refused;
//    - connections: at the cap a draining one gives way, else an idle one (nothing of a
//      request sent: the longest idle; but one whose request waits unread is read
//      instead). One receiving a request or taking its answer gives way only to a newcomer
//      from an address holding fewer connections, and then it is the one of the address
//      holding the most that has gone longest without a byte; else the newcomer is
//      refused. Every byte of a request or answer is progress; the head deadline, the
//      body's pace and the write time-out bound the slow ones.
// 4. A complete head is checked (lengths, the service's head check) and its whole body
//    collected on the reading thread (a chunked one decoded): in memory up to a share of
//    the request and a total of all, the rest in an unlinked temporary file. A body must
//    keep a least pace; bytes that came early buy at most the read time-out ahead of it, so
//    a body sent at once and then trickled is cut after that time, not after its whole
//    length's worth. After a wave of large bodies the allocator is asked to give their
//    memory back. Then the request goes to the worker pool.
// 5. The front alone reads what arrives. A worker hands the library a Stream that gives
//    it a head rebuilt from the front's reading (one line a header, "\r\n" line ends, a
//    length for the body, escapes that the library would decode kept as sent) and the
//    collected body as it was sent (its Content-Encoding is kept out of the library's
//    sight, or it would inflate the body beyond every cap, and so is a multipart/form-data
//    Content-Type, or it would split the body into parts; handlers find them with
//    sentContentEncoding() and sentContentType()), and gathers the answer's head and a body
//    held in memory. A body of known length from a content provider (a file's) is not
//    gathered: the reading thread asks the provider for a piece at a time as the client
//    takes the last one (the first with the head, and a bounded number of pieces a pass of
//    its loop), so it must be quick (a read of a file is). A single range of bytes of a
//    GET is answered here (the library's answers are wrong at the edges of the body, and
//    would be coded by it): 206 with the bytes asked for, 416 when none of them exists, a
//    HEAD the same head; another Range, or one on another method, is ignored. A small
//    answer leaves in one send (with TCP_NODELAY, nothing waits for a delayed ACK).
// 6. Nothing a request makes happen ends the server: whatever throws while an answer is
//    made (a handler, the library, a provider, the range step, a head check, a raw
//    handler) is answered 500 and the connection closed after it; a provider that fails
//    once its answer's head has left ends the connection.
// 7. stop() closes every connection on the reading thread at once; a worker has nothing to
//    wait for but its handler.

namespace tools {

namespace {

constexpr int kSliceMs = 50;       // the reading loop's longest wait, in which it sees a stop
constexpr int kAcceptBurst = 64;   // connections accepted in one pass of the reading loop
constexpr int kMaxReadInstead = 8; // connections read, rather than closed, to make room for one
constexpr double kLingerSeconds = 0.5;
constexpr size_t kFlushBytes = 256 * 1024; // a piece of an answer: drawn at once, and sent within the write time-out
// Pieces drawn in one pass of the reading loop, all connections together: clients taking
// large answers as fast as they come hold up the others' requests by that much at most.
constexpr int kDrawsPerPass = 16;
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxChunkLine = 1024;
constexpr size_t kMaxTrailerBytes = 4096;
constexpr size_t kMaxFramingBytes = 64 * 1024; // of a chunked body, beyond twice the largest body
constexpr size_t kKeptBufferBytes = 64 * 1024; // a connection's buffers beyond this are given back after a request
constexpr size_t kTrimBytes = 8 * 1024 * 1024; // body memory released before the allocator is asked to return it
// The field that carries a request's Content-Encoding past the library to its handler: not
// a token, so no request can send it.
constexpr const char* kSentCodingField = "(sent) Content-Encoding";
// The same for a Content-Type under which the library would read the body its own way.
constexpr const char* kSentTypeField = "(sent) Content-Type";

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
        if (m_state == State::Trailer) {
            m_trailerBytes += m_line.size() + 1;
            if (m_line.empty() || m_line == "\r") {
                m_state = State::Done;
            } else if (m_trailerBytes > kMaxTrailerBytes || !isFieldLine(m_line)) {
                m_state = State::Bad;
            }
            return;
        }
        // A size line is held to a head's rules: no control character, and a carriage
        // return only before the line feed.
        std::string_view line = m_line;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (std::any_of(line.begin(), line.end(),
                        [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; })) {
            m_state = State::Bad;
            return;
        }
        line = trimmed(line);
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

// One span of a "Range" field in bytes: first-last, first- (to the end) or -last (the
// last so many bytes, with no first).
struct ByteRange {
    std::optional<uint64_t> first;
    std::optional<uint64_t> last;
};

// A whole decimal number, or nothing.
std::optional<uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), isDigit)) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// The span of a Range field's value, or nothing when the value is not one span of bytes
// (another unit, several spans, no numbers, a last before the first): such a field is
// ignored and the whole body sent.
std::optional<ByteRange> parseByteRange(std::string_view value) {
    value = trimmed(value);
    size_t equals = value.find('=');
    if (equals == std::string_view::npos || !equalsIgnoringCase(trimmed(value.substr(0, equals)), "bytes")) {
        return std::nullopt;
    }
    std::string_view bounds = trimmed(value.substr(equals + 1));
    size_t dash = bounds.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view first = bounds.substr(0, dash);
    std::string_view last = bounds.substr(dash + 1);
    ByteRange range { decimal(first), decimal(last) };
    if ((!first.empty() && !range.first) || (!last.empty() && !range.last) || (!range.first && !range.last) ||
        (range.first && range.last && *range.last < *range.first)) {
        return std::nullopt;
    }
    return range;
}

// The bytes [begin, end) of a body of `size` bytes that the span asks for, or nothing
// when none of them exists (416).
std::optional<std::pair<size_t, size_t>> spanWithin(const ByteRange& range, size_t size) {
    if (!range.first) {
        if (*range.last == 0 || size == 0) {
            return std::nullopt;
        }
        return std::make_pair(size - static_cast<size_t>(std::min<uint64_t>(*range.last, size)), size);
    }
    if (*range.first >= size) {
        return std::nullopt;
    }
    size_t end = range.last ? static_cast<size_t>(std::min<uint64_t>(*range.last, size - 1)) + 1 : size;
    return std::make_pair(static_cast<size_t>(*range.first), end);
}

// Replaces every field of the name (the library's headers may hold several).
void setField(httplib::Headers& headers, const std::string& name, const std::string& value) {
    headers.erase(name);
    headers.emplace(name, value);
}

// The text of an address (and its port).
std::string addressText(const sockaddr_storage& address, int* port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
        *port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
        *port = ntohs(v6->sin6_port);
    }
    return text;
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
    struct Peer;
    struct Draw;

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
    // Body bytes taken on, in memory and files, by all connections (and by those of each
    // peer, in its Peer).
    std::mutex pendingMutex; // guards this and every Peer's bodyBytes
    size_t pendingBodyBytes { 0 };

    // Owned by the reading thread while serving.
    std::unique_ptr<WorkerPool> pool;
    std::unordered_map<int, std::shared_ptr<Connection>> watched;
    std::unordered_map<std::string, std::shared_ptr<Peer>> peers; // of the open connections
    uint64_t progressCount { 0 }; // events of progress so far, which order connections by their last
    int drawsLeft { 0 };          // pieces of answers that may still be drawn in this pass
    // The watched connections that may give way at the connection cap, each ordered by its
    // last progress: draining ones, idle ones, and (in their Peer) busy ones.
    using Ordered = std::set<std::pair<uint64_t, Connection*>>;
    Ordered draining;
    Ordered idle;
    std::set<std::pair<size_t, Peer*>> peersByCount; // the peers with busy connections, by their open connections
    std::set<Peer*> peersWithBodies;                 // the peers with bodies arriving that hold bytes
    size_t bufferedPeak { 0 };                       // of bufferedBytes since memory was last given back

    // What the reading thread does with a connection once its answer has left.
    enum class After { Reuse, Drain };
    enum class Phase { Waiting, Reading, Working, Sending, Draining };
    enum class Slot { None, Draining, Idle, Busy }; // where a connection waits to give way at the cap
    // The connection whose request the calling worker runs, for the front's look at the
    // library's answer before it is written.
    static thread_local Connection* answering;
    std::mutex returnMutex; // guards `returned`
    std::vector<std::pair<std::shared_ptr<Connection>, After>> returned;

    HttpReply refusalFor(int status, const HttpHead* head) const {
        HttpReply reply;
        try {
            reply = refusal ? refusal(status, head) : HttpReply {};
        } catch (const std::exception& e) {
            fnd::log(std::string("http: a refusal failed to be made: ") + e.what());
            reply = HttpReply {};
        } catch (...) {
            fnd::log("http: a refusal failed to be made");
            reply = HttpReply {};
        }
        reply.status = status;
        return reply;
    }

    // Takes on `bytes` more body bytes for the peer, making room if others hold more
    // (reading thread); false when nobody gives way. Gives them back (any thread).
    bool takePending(Peer& peer, size_t bytes);
    void givePending(Peer& peer, size_t bytes);

    // Reading thread.
    void acceptAll();
    bool makeRoom(const Peer& newcomer);
    bool makeBodyRoom(const Peer& requester, size_t bytes);
    void onReadable(const std::shared_ptr<Connection>& connection);
    void onWritable(const std::shared_ptr<Connection>& connection);
    void advance(const std::shared_ptr<Connection>& connection);
    void takeBody(const std::shared_ptr<Connection>& connection, const char* data, size_t size);
    void refuse(const std::shared_ptr<Connection>& connection, const HttpReply& reply);
    void refuseBusy(const std::shared_ptr<Connection>& connection);
    void answer(const std::shared_ptr<Connection>& connection, After after);
    void pump(const std::shared_ptr<Connection>& connection);
    bool drawPiece(Connection& connection);
    void answered(const std::shared_ptr<Connection>& connection);
    void drain(const std::shared_ptr<Connection>& connection);
    void dispatch(const std::shared_ptr<Connection>& connection);
    void watch(const std::shared_ptr<Connection>& connection);
    void unwatch(Connection& connection);
    void close(const std::shared_ptr<Connection>& connection);
    void setPhase(Connection& connection, Phase phase);
    // What the reading thread waits for on a connection in the phase: room to send its
    // answer, or bytes (and the end of the stream).
    static uint32_t eventsFor(Phase phase);
    void listenFor(Connection& connection);
    void touch(Connection& connection);
    // Puts a watched connection where its phase and last progress have it (leaving where
    // it was), or takes it out of every slot; each keeps its peer's indexes right.
    void place(Connection& connection);
    void unplace(Connection& connection);
    void leaveSlot(Connection& connection);
    void reindex(Peer& peer);
    void adoptReturned();
    void sweep(double now);
    void giveMemoryBack();

    // Workers.
    void work(const std::shared_ptr<Connection>& connection);
    void prepareAnswer(const httplib::Request& request, httplib::Response& response);
    void giveBack(const std::shared_ptr<Connection>& connection, After after);
    void wake() const {
        uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof(one));
    }
};

// The connections of one peer address, and the body bytes their requests hold.
struct HttpFront::Impl::Peer {
    explicit Peer(std::string text) : address(std::move(text)) {}

    const std::string address;
    size_t bodyBytes { 0 }; // guarded by pendingMutex
    // Reading thread.
    size_t connections { 0 };       // open
    Ordered busy;                   // watched ones receiving a request or sending its answer
    Ordered bodies;                 // those of them whose bodies are arriving and hold bytes
    std::optional<size_t> countKey; // its place in peersByCount
};

bool HttpFront::Impl::takePending(Peer& peer, size_t bytes) {
    while (true) {
        {
            std::lock_guard lock(pendingMutex);
            if (bytes > limits.maxPeerBodyBytes - peer.bodyBytes) {
                return false; // its address holds its share: nobody else need give way
            }
            if (bytes <= limits.maxPendingBodyBytes - pendingBodyBytes) {
                pendingBodyBytes += bytes;
                peer.bodyBytes += bytes;
                return true;
            }
        }
        if (!makeBodyRoom(peer, bytes)) {
            return false;
        }
    }
}

void HttpFront::Impl::givePending(Peer& peer, size_t bytes) {
    std::lock_guard lock(pendingMutex);
    pendingBodyBytes -= bytes;
    peer.bodyBytes -= bytes;
}

// A request's body as the reading thread collects it: its first bytes in memory, as far
// as the request's share and the total of all allow, the rest in an unlinked temporary
// file. A worker reads it back from the start. It counts against the front's totals (and
// its peer's share) until cleared.
class HttpFront::Impl::Body {
public:
    Body(Impl& impl, Peer& peer) : m_impl(impl), m_peer(peer) {}
    ~Body() { clear(); }
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    // Takes on `bytes` more of the totals of bodies in hand; false when that would pass
    // one of them and nobody gives way.
    bool reserve(size_t bytes) {
        if (!m_impl.takePending(m_peer, bytes)) {
            return false;
        }
        m_reserved += bytes;
        return true;
    }
    size_t reserved() const { return m_reserved; }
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
        if (m_reserved > 0) {
            m_impl.givePending(m_peer, m_reserved);
        }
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
    Peer& m_peer; // the connection's, which outlives it
    std::string m_memory;
    int m_file { -1 };
    size_t m_fileBytes { 0 };
    size_t m_reserved { 0 }; // of the total of bodies in hand
    size_t m_readAt { 0 };   // the worker's position
};

// The body of an answer that a content provider makes as the client takes it: the bytes
// [offset, end) of what the provider makes.
struct HttpFront::Impl::Draw {
    Draw(httplib::ContentProvider provider_, httplib::ContentProviderResourceReleaser releaser_, size_t offset_,
         size_t end_)
        : provider(std::move(provider_)), releaser(std::move(releaser_)), offset(offset_), end(end_) {}
    ~Draw() {
        if (releaser) {
            releaser(offset >= end);
        }
    }
    Draw(const Draw&) = delete;
    Draw& operator=(const Draw&) = delete;

    httplib::ContentProvider provider;
    httplib::ContentProviderResourceReleaser releaser;
    size_t offset;
    size_t end;
};

// One accepted connection: its socket, what was read of it and not yet taken, the body of
// its request and its answer. The reading thread and a worker take turns with it, never at
// the same time.
class HttpFront::Impl::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(int socket, Impl& impl, std::shared_ptr<Peer> from, int port)
        : fd(socket), peer(std::move(from)), peerPort(port), body(impl, *peer), m_impl(impl) {
        ++m_impl.openConnections;
        int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        // The system grows a socket's send buffer to megabytes for a client that does not
        // read: a piece of an answer (which the system doubles) is what it may hold there.
        int sendBuffer = static_cast<int>(kFlushBytes);
        setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    }
    ~Connection() {
        draw.reset(); // its provider may hold what the answer came from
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
        sentTypes.clear();
        range.reset();
        headSent = 0;
        chunked = toHead = closeAsked = false;
        bodyLeft = bodyArrived = bodyBudget = 0;
        decoder.reset();
        body.clear();
        failed = false;
    }

    // Worker side, used by RequestStream while the library handles one request.
    ssize_t read(char* buffer, size_t size);

    const int fd;
    const std::shared_ptr<Peer> peer;
    const int peerPort;

    Phase phase { Phase::Waiting };
    double deadline { 0 };     // of the phase (monotonic seconds)
    double requestStart { 0 }; // first byte of the current request
    uint64_t progress { 0 };   // when it last made progress, in the front's count of such events
    bool isWatched { false };
    uint32_t listening { 0 }; // the events it is watched for
    Slot slot { Slot::None };
    uint64_t slotKey { 0 };
    bool inBodies { false };
    size_t served { 0 }; // requests answered on this connection

    std::string in;          // bytes read and not yet taken: the current head from 0, then what followed its body
    size_t scanned { 0 };    // head bytes scanned for its end
    size_t lines { 0 };      // head lines seen
    size_t headEnd { 0 };    // end of the current head within `in`; 0: not complete
    size_t skipped { 0 };    // bytes of empty lines before the request line
    std::string forwardHead; // the head the library reads: the front's reading of the one sent
    std::string sentCoding;  // the request's Content-Encoding, which the library does not see
    std::vector<std::string> sentTypes; // its Content-Type fields, when the library must not see them
    std::optional<ByteRange> range;     // the request's Range, answered by the front
    size_t headSent { 0 };              // of forwardHead, to the library
    bool chunked { false };
    bool toHead { false };     // the current request is a HEAD: its answer carries no body
    bool closeAsked { false }; // the current request names "close" among its connection options
    size_t bodyLeft { 0 };     // of a body of known length, still to arrive
    size_t bodyArrived { 0 };  // body bytes received, framing included
    ChunkDecoder decoder;
    Body body;
    size_t bodyBudget { 0 }; // body bytes the library may still read
    size_t drained { 0 };    // bytes dropped while draining
    bool failed { false };   // the body could not be read back: close after this request

    // The answer: bytes not yet sent (from `sent` on), and a body still to be drawn.
    std::string out;
    size_t sent { 0 };
    size_t answerSent { 0 }; // bytes of the current answer sent so far
    std::optional<Draw> draw;
    After after { After::Reuse };

private:
    Impl& m_impl;
};

class HttpFront::Impl::RequestStream : public httplib::Stream {
public:
    explicit RequestStream(Connection& connection) : m_connection(connection) {}

    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override { return m_connection.read(ptr, size); }
    // The answer is gathered; the reading thread sends it.
    ssize_t write(const char* ptr, size_t size) override {
        m_connection.out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = m_connection.peer->address;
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

thread_local HttpFront::Impl::Connection* HttpFront::Impl::answering = nullptr;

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

uint32_t HttpFront::Impl::eventsFor(Phase phase) {
    return phase == Phase::Sending ? EPOLLOUT : EPOLLIN | EPOLLRDHUP;
}

void HttpFront::Impl::listenFor(Connection& connection) {
    uint32_t events = eventsFor(connection.phase);
    if (connection.isWatched && connection.listening != events) {
        epoll_event event {};
        event.events = events;
        event.data.fd = connection.fd;
        epoll_ctl(epollFd, EPOLL_CTL_MOD, connection.fd, &event);
        connection.listening = events;
    }
}

void HttpFront::Impl::watch(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    c.listening = eventsFor(c.phase);
    epoll_event event {};
    event.events = c.listening;
    event.data.fd = c.fd;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, c.fd, &event);
    watched[c.fd] = connection;
    c.isWatched = true;
    place(c);
}

void HttpFront::Impl::unwatch(Connection& connection) {
    if (!connection.isWatched) {
        return;
    }
    unplace(connection);
    epoll_ctl(epollFd, EPOLL_CTL_DEL, connection.fd, nullptr);
    connection.isWatched = false;
    watched.erase(connection.fd); // may drop the last reference but the caller's
}

void HttpFront::Impl::close(const std::shared_ptr<Connection>& connection) {
    unwatch(*connection);
    Peer& peer = *connection->peer;
    if (peer.connections > 0 && --peer.connections == 0) {
        peers.erase(peer.address);
    }
    reindex(peer);
}

void HttpFront::Impl::setPhase(Connection& connection, Phase phase) {
    connection.phase = phase;
    listenFor(connection);
    place(connection);
}

void HttpFront::Impl::touch(Connection& connection) {
    connection.progress = ++progressCount;
    place(connection);
}

void HttpFront::Impl::unplace(Connection& connection) {
    leaveSlot(connection);
    reindex(*connection.peer);
}

// Out of its slot, the peer's indexes left for the caller to bring up to date.
void HttpFront::Impl::leaveSlot(Connection& connection) {
    Peer& peer = *connection.peer;
    std::pair<uint64_t, Connection*> key(connection.slotKey, &connection);
    switch (connection.slot) {
    case Slot::Draining:
        draining.erase(key);
        break;
    case Slot::Idle:
        idle.erase(key);
        break;
    case Slot::Busy:
        peer.busy.erase(key);
        break;
    case Slot::None:
        break;
    }
    if (connection.inBodies) {
        peer.bodies.erase(key);
    }
    connection.slot = Slot::None;
    connection.inBodies = false;
}

void HttpFront::Impl::place(Connection& connection) {
    leaveSlot(connection);
    Peer& peer = *connection.peer;
    if (!connection.isWatched) {
        reindex(peer);
        return;
    }
    std::pair<uint64_t, Connection*> key(connection.progress, &connection);
    connection.slotKey = connection.progress;
    switch (connection.phase) {
    case Phase::Draining:
        draining.insert(key);
        connection.slot = Slot::Draining;
        break;
    case Phase::Waiting:
        idle.insert(key);
        connection.slot = Slot::Idle;
        break;
    case Phase::Reading:
    case Phase::Sending:
        peer.busy.insert(key);
        connection.slot = Slot::Busy;
        if (connection.phase == Phase::Reading && connection.body.reserved() > 0) {
            peer.bodies.insert(key);
            connection.inBodies = true;
        }
        break;
    case Phase::Working:
        break;
    }
    reindex(peer);
}

void HttpFront::Impl::reindex(Peer& peer) {
    bool busy = !peer.busy.empty() && peer.connections > 0;
    if (peer.countKey && (!busy || *peer.countKey != peer.connections)) {
        peersByCount.erase({ *peer.countKey, &peer });
        peer.countKey.reset();
    }
    if (busy && !peer.countKey) {
        peersByCount.insert({ peer.connections, &peer });
        peer.countKey = peer.connections;
    }
    if (peer.bodies.empty()) {
        peersWithBodies.erase(&peer);
    } else {
        peersWithBodies.insert(&peer);
    }
}

bool HttpFront::Impl::makeRoom(const Peer& newcomer) {
    // A draining connection goes first (it has had its answer); else an idle one, the
    // longest idle: a crowd that connects and sends nothing makes room for itself, never
    // at the cost of a request arriving. But a client accepted and not yet read, whose
    // request is waiting, is read instead of closed: a crowd accepted since would otherwise
    // make it the oldest before its turn to be read came.
    for (int reads = 0;;) {
        if (!draining.empty()) {
            close(draining.begin()->second->shared_from_this());
            return true;
        }
        if (!idle.empty()) {
            std::shared_ptr<Connection> first = idle.begin()->second->shared_from_this();
            int waiting = 0;
            if (reads < kMaxReadInstead && ::ioctl(first->fd, FIONREAD, &waiting) == 0 && waiting > 0) {
                ++reads;
                onReadable(first); // now reading, working, refused or gone: no longer idle
                continue;
            }
            close(first);
            return true;
        }
        // Only connections receiving a request or taking an answer are left. One gives way
        // only to a newcomer from an address that holds fewer: the one of the address
        // holding the most that has gone longest without a byte.
        if (peersByCount.empty()) {
            return false;
        }
        Peer& most = *peersByCount.rbegin()->second;
        if (&most == &newcomer || most.connections <= newcomer.connections + 1) {
            return false;
        }
        close(most.busy.begin()->second->shared_from_this());
        return true;
    }
}

bool HttpFront::Impl::makeBodyRoom(const Peer& requester, size_t bytes) {
    // The address holding the most (counting its bodies with workers too) gives up the
    // arriving body of its that has gone longest without a byte, if it holds more than the
    // requester will.
    Peer* most = nullptr;
    {
        std::lock_guard lock(pendingMutex);
        size_t held = 0;
        for (Peer* peer : peersWithBodies) {
            if (peer->bodyBytes > held) {
                held = peer->bodyBytes;
                most = peer;
            }
        }
        if (!most || most == &requester || held <= requester.bodyBytes + bytes) {
            return false;
        }
    }
    refuse(most->bodies.begin()->second->shared_from_this(), refusalFor(503, nullptr));
    return true;
}

void HttpFront::Impl::acceptAll() {
    // A burst at most: with a crowd that connects again as soon as it is closed, accept
    // never runs dry, and the clients accepted must be read meanwhile.
    for (int accepted = 0; accepted < kAcceptBurst && !stopping; ++accepted) {
        sockaddr_storage address {};
        socklen_t length = sizeof(address);
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return; // EAGAIN, or out of descriptors until some close
        }
        int port = 0;
        std::string text = addressText(address, &port);
        std::shared_ptr<Peer>& peer = peers[text];
        if (!peer) {
            peer = std::make_shared<Peer>(text);
        }
        std::shared_ptr<Peer> from = peer; // makeRoom may erase the map's entry for another
        if (openConnections >= limits.maxConnections) {
            makeRoom(*from);
        }
        if (openConnections >= limits.maxConnections) {
            std::string refused = closingResponse(refusalFor(503, nullptr));
            (void)::send(fd, refused.data(), refused.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            if (from->connections == 0) {
                peers.erase(text);
            }
            continue;
        }
        peers[text] = from;
        ++from->connections;
        reindex(*from);
        auto connection = std::make_shared<Connection>(fd, *this, from, port);
        connection->deadline = fnd::monotonicNow() + limits.keepAliveTimeoutSeconds;
        connection->progress = ++progressCount;
        watch(connection);
    }
}

void HttpFront::Impl::onReadable(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    char chunk[kReadChunk];
    if (c.phase == Phase::Draining) {
        ssize_t count = ::recv(c.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (count > 0) {
            c.drained += static_cast<size_t>(count);
        }
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR) || c.drained > 4 * limits.maxBodyBytes) {
            close(connection);
        }
        return;
    }
    ssize_t count = ::recv(c.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close(connection); // the peer left; a half-sent request has nobody to answer
        return;
    }
    if (count <= 0) {
        return;
    }
    if (c.headEnd != 0) {
        takeBody(connection, chunk, static_cast<size_t>(count));
    } else {
        c.in.append(chunk, static_cast<size_t>(count));
        advance(connection);
    }
    if (c.phase == Phase::Reading) {
        touch(c); // every byte of a request is progress
    }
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
    if (!c.in.empty() && c.phase == Phase::Waiting) {
        c.requestStart = fnd::monotonicNow();
        c.deadline = c.requestStart + limits.readTimeoutSeconds;
        c.progress = ++progressCount;
        setPhase(c, Phase::Reading);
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
        std::optional<HttpReply> reply;
        try {
            reply = headCheck(*head);
        } catch (const std::exception& e) {
            fnd::log(std::string("http: a head check failed: ") + e.what());
            reply = HttpReply { 500, {}, {} };
        } catch (...) {
            fnd::log("http: a head check failed");
            reply = HttpReply { 500, {}, {} };
        }
        if (reply) {
            refuse(connection, *reply);
            return;
        }
    }
    if (raw) {
        dispatch(connection);
        return;
    }
    // The library reads the head the front read, line by line, and nothing else: any
    // difference between two readings of one head is a request one of them does not see.
    // Its body comes framed by a length (a chunked one once it has arrived whole). A Range
    // is answered by the front, and an answer to one is never coded by the library.
    // A Range asks for part of what a GET would get; any other method's is ignored.
    const bool rangeApplies = head->method == "GET" || head->method == "HEAD";
    size_t ranges = 0;
    bool formData = false;
    for (const auto& [name, value] : head->headers) {
        if (equalsIgnoringCase(name, "Range")) {
            c.range = ++ranges == 1 && rangeApplies ? parseByteRange(value) : std::nullopt;
        } else if (equalsIgnoringCase(name, "Content-Type")) {
            formData = formData || equalsIgnoringCase(value.substr(0, 19), "multipart/form-data");
        }
    }
    c.forwardHead.clear();
    c.forwardHead.append(head->method).append(" ").append(head->target).append(" ").append(version).append("\r\n");
    bool continueWanted = false;
    for (const auto& [name, value] : head->headers) {
        if (equalsIgnoringCase(name, "Expect")) {
            continueWanted = continueWanted || (equalsIgnoringCase(value, "100-continue") && head->hasBody());
            continue; // answered here
        }
        if (equalsIgnoringCase(name, "Range") || (c.range && equalsIgnoringCase(name, "Accept-Encoding"))) {
            continue;
        }
        if (head->chunked && equalsIgnoringCase(name, "Transfer-Encoding")) {
            continue;
        }
        if (equalsIgnoringCase(name, "Content-Encoding")) {
            c.sentCoding.append(c.sentCoding.empty() ? "" : ", ").append(value);
            continue; // the library would inflate the body, unbounded; handlers see it as sent
        }
        if (formData && equalsIgnoringCase(name, "Content-Type")) {
            c.sentTypes.emplace_back(value);
            continue; // the library would split the body into parts, and fail a handler that streams it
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
    // Each byte buys time at the least pace, but never more than the read time-out ahead:
    // a body that came fast and then slowed is not waited for all its early bytes bought,
    // and one that falls silent for the read time-out is cut.
    c.deadline = std::min(c.deadline + static_cast<double>(taken) / static_cast<double>(limits.minBodyBytesPerSecond),
                          fnd::monotonicNow() + limits.readTimeoutSeconds);
}

void HttpFront::Impl::refuse(const std::shared_ptr<Connection>& connection, const HttpReply& reply) {
    Connection& c = *connection;
    c.body.clear(); // its share of the pool is free at once
    c.draw.reset();
    // A head refused before it could be read (unreadable, too large, too slow) is a HEAD's
    // all the same when its request line says so, and its answer has no body either.
    const bool toHead = c.toHead || std::string_view(c.in).substr(0, 5) == "HEAD ";
    c.out = closingResponse(reply, toHead);
    c.sent = 0;
    answer(connection, After::Drain);
}

void HttpFront::Impl::refuseBusy(const std::shared_ptr<Connection>& connection) {
    watch(connection);
    auto head = parseHead(std::string_view(connection->in).substr(0, connection->headEnd));
    refuse(connection, refusalFor(503, head ? &*head : nullptr));
}

void HttpFront::Impl::answer(const std::shared_ptr<Connection>& connection, After after) {
    Connection& c = *connection;
    c.after = after;
    c.answerSent = 0;
    c.deadline = fnd::monotonicNow() + limits.writeTimeoutSeconds;
    c.progress = ++progressCount;
    setPhase(c, Phase::Sending);
    // The body's first piece goes with the head, so that a provider that fails at once is
    // answered 500 rather than with a head whose body never comes.
    if (c.draw && c.sent == 0) {
        --drawsLeft;
        if (!drawPiece(c)) {
            c.draw.reset();
            c.out = closingResponse(HttpReply { 500, {}, {} }, c.toHead);
            c.after = After::Drain;
        }
    }
    pump(connection);
}

void HttpFront::Impl::onWritable(const std::shared_ptr<Connection>& connection) {
    pump(connection);
}

void HttpFront::Impl::pump(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    // One piece of a drawn body a turn, and so many a pass of the loop: the other answers
    // get theirs between, and requests are read meanwhile.
    for (bool drawn = false;;) {
        if (c.sent < c.out.size()) {
            ssize_t count = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (count > 0) {
                // Each piece of kFlushBytes must leave within the write time-out.
                if ((c.answerSent + static_cast<size_t>(count)) / kFlushBytes != c.answerSent / kFlushBytes) {
                    c.deadline = fnd::monotonicNow() + limits.writeTimeoutSeconds;
                }
                c.sent += static_cast<size_t>(count);
                c.answerSent += static_cast<size_t>(count);
                touch(c);
                continue;
            }
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return; // on when the client has taken some
            }
            close(connection);
            return;
        }
        c.out.clear();
        c.sent = 0;
        if (!c.draw) {
            break;
        }
        if (c.draw->offset >= c.draw->end) {
            c.draw.reset();
            break;
        }
        if (drawn || drawsLeft <= 0) {
            return; // on at the next turn: the socket has room
        }
        drawn = true;
        --drawsLeft;
        if (!drawPiece(c)) {
            // The client has the head and what was drawn, and no more comes: the
            // connection ends, as it would had a socket failed.
            c.draw.reset();
            c.after = After::Drain;
        }
    }
    answered(connection);
}

bool HttpFront::Impl::drawPiece(Connection& connection) {
    Draw& draw = *connection.draw;
    size_t before = draw.offset;
    httplib::DataSink sink;
    sink.write = [&](const char* data, size_t size) {
        connection.out.append(data, size);
        draw.offset += size;
        return true;
    };
    sink.is_writable = [] { return true; };
    sink.done = [] {};
    bool ok = false;
    try {
        ok = draw.provider(draw.offset, std::min(draw.end - draw.offset, kFlushBytes), sink);
    } catch (const std::exception& e) {
        fnd::log(std::string("http: an answer's body failed: ") + e.what());
    } catch (...) {
        fnd::log("http: an answer's body failed");
    }
    // A provider that makes nothing would be asked again at once, for ever.
    return ok && draw.offset > before;
}

void HttpFront::Impl::answered(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    if (c.out.capacity() > kKeptBufferBytes) {
        std::string().swap(c.out);
    }
    if (c.after == After::Drain || stopping) {
        drain(connection);
        return;
    }
    c.resetForNextRequest();
    c.deadline = fnd::monotonicNow() + limits.keepAliveTimeoutSeconds;
    c.progress = ++progressCount;
    setPhase(c, Phase::Waiting);
    advance(connection); // the next request may have come with the last one
    if (c.phase == Phase::Reading) {
        touch(c);
    }
}

void HttpFront::Impl::drain(const std::shared_ptr<Connection>& connection) {
    // Closing with unread bytes would reset the connection and could destroy the answer
    // before the client reads it: say we are done, then drop what still comes for a moment.
    Connection& c = *connection;
    ::shutdown(c.fd, SHUT_WR);
    c.deadline = fnd::monotonicNow() + kLingerSeconds;
    c.drained = 0;
    c.body.clear();
    setPhase(c, Phase::Draining);
}

void HttpFront::Impl::dispatch(const std::shared_ptr<Connection>& connection) {
    unwatch(*connection);
    connection->phase = Phase::Working;
    bool queued = pool->trySubmit(connection->peer->address, [this, connection](WorkerPool::JobRun run) {
        if (run == WorkerPool::JobRun::Run) {
            work(connection);
        } else if (!stopping) {
            refuseBusy(connection); // given up for an address with fewer waiting: on the reading thread
        }
    });
    if (!queued) {
        refuseBusy(connection);
    }
}

void HttpFront::Impl::work(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    c.out.clear();
    c.sent = 0;
    // Whatever fails while the answer is made (the handler, the library, a provider the
    // library draws, the front's own look at the answer) ends this request with a 500, and
    // the connection with it; never the process.
    std::optional<std::string> failure;
    bool handled = false;
    bool closed = false;
    bool last = c.served + 1 >= limits.keepAliveMaxRequests || stopping || c.closeAsked;
    try {
        if (raw) {
            std::string head = c.in.substr(0, c.headEnd);
            c.out = raw(head, c.peer->address);
        } else {
            RequestStream stream(c);
            answering = &c;
            handled = router->handleRequest(stream, last, closed, [&c](httplib::Request& request) {
                if (!c.sentCoding.empty()) {
                    request.headers.emplace(kSentCodingField, c.sentCoding);
                }
                for (const std::string& type : c.sentTypes) {
                    request.headers.emplace(kSentTypeField, type);
                }
            });
        }
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure";
    }
    answering = nullptr;
    ++c.served;
    c.body.clear();
    if (failure) {
        fnd::log("http: a request failed while its answer was made: " + *failure);
        c.draw.reset();
        c.out = closingResponse(HttpReply { 500, {}, {} }, c.toHead);
        giveBack(connection, After::Drain);
        return;
    }
    // The body was taken whole before the request began, read or not: the next request
    // starts after it.
    giveBack(connection, !raw && handled && !closed && !last && !c.failed ? After::Reuse : After::Drain);
}

void HttpFront::Impl::prepareAnswer(const httplib::Request& request, httplib::Response& response) {
    Connection* c = answering;
    if (!c) {
        return;
    }
    if (c->failed) {
        // The handler failed, or its body could not be read back: this is the last answer.
        setField(response.headers, "Connection", "close");
        response.headers.erase("Keep-Alive");
    }
    // A body of known length from a provider, which the reading thread draws as the
    // client takes it; an answer to a HEAD has none.
    bool sized =
        !response.content_provider_ || (!response.is_chunked_content_provider_ && response.content_length_ > 0);
    bool provided = response.content_provider_ && sized && request.method != "HEAD";
    size_t size = response.content_provider_ ? response.content_length_ : response.body.size();
    size_t begin = 0;
    size_t end = size;
    if (c->range && response.status == 200 && sized) {
        auto span = spanWithin(*c->range, size);
        if (!span) {
            // Nothing of it exists: the answer says how much there is, and carries none.
            response.status = 416;
            response.body.clear();
            response.content_provider_ = nullptr;
            response.content_length_ = 0;
            setField(response.headers, "Content-Range", "bytes */" + std::to_string(size));
            setField(response.headers, "Content-Length", "0");
            return;
        }
        std::tie(begin, end) = *span;
        response.status = 206;
        setField(response.headers, "Content-Range",
                 "bytes " + std::to_string(begin) + "-" + std::to_string(end - 1) + "/" + std::to_string(size));
        setField(response.headers, "Content-Length", std::to_string(end - begin));
        if (!response.content_provider_) {
            response.body = response.body.substr(begin, end - begin);
        }
    }
    if (provided) {
        c->draw.emplace(std::move(response.content_provider_), std::move(response.content_provider_resource_releaser_),
                        begin, end);
        response.content_provider_ = nullptr;
        response.content_provider_resource_releaser_ = nullptr;
    }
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
    // The wake is taken before what it announces: a worker that hands a connection back
    // meanwhile wakes the loop again, rather than leaving it until some other worker does.
    uint64_t count = 0;
    (void)!::read(wakeFd, &count, sizeof(count));
    std::vector<std::pair<std::shared_ptr<Connection>, After>> taken;
    {
        std::lock_guard lock(returnMutex);
        taken.swap(returned);
    }
    for (auto& [connection, after] : taken) {
        if (stopping) {
            continue;
        }
        connection->phase = Phase::Sending;
        watch(connection);
        answer(connection, after);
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
        if (!connection->isWatched) {
            continue; // closed meanwhile to make room for a body
        }
        if (connection->phase == Phase::Reading) {
            refuse(connection, refusalFor(408, nullptr));
        } else {
            close(connection);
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
            if (Impl::answering) {
                Impl::answering->failed = true;
            }
            response.status = 500;
            response.headers.clear();
            response.set_content("", "text/plain");
        });
    Impl* impl = m_impl.get();
    router.set_post_routing_handler([impl](const httplib::Request& request, httplib::Response& response) {
        impl->prepareAnswer(request, response);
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
        impl.drawsLeft = kDrawsPerPass;
        for (int i = 0; i < count && !impl.stopping; ++i) {
            int fd = events[i].data.fd;
            if (fd == impl.listenFd) {
                impl.acceptAll();
            } else if (fd == impl.wakeFd) {
                impl.adoptReturned();
            } else if (auto found = impl.watched.find(fd); found != impl.watched.end()) {
                std::shared_ptr<Impl::Connection> connection = found->second;
                if (connection->phase == Impl::Phase::Sending) {
                    impl.onWritable(connection);
                } else {
                    impl.onReadable(connection);
                }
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
        connection->isWatched = false;
        connection->slot = Impl::Slot::None;
        connection->inBodies = false;
    }
    impl.watched.clear();
    impl.draining.clear();
    impl.idle.clear();
    impl.peersByCount.clear();
    impl.peersWithBodies.clear();
    for (auto& [address, peer] : impl.peers) {
        peer->busy.clear();
        peer->bodies.clear();
        peer->countKey.reset();
    }
    impl.peers.clear();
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

std::string sentContentType(const httplib::Request& request) {
    return request.get_header_value(request.has_header(kSentTypeField) ? kSentTypeField : "Content-Type");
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
