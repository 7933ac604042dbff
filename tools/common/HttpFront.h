#pragma once

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The HTTP front every stand-in server stands on: its own listening socket, a few loops
// that do all the work with sockets (each reads its connections' heads and bodies and
// sends their answers as their clients take them), and a pool of worker threads that run
// complete requests through the HTTP library's router and response writer. A client that is slow,
// idle or does not read costs a socket, never a thread; workers, the memory for bodies and
// connections are shared between clients (their addresses), not first come, first served.
//
//     tools::HttpFront front(limits);
//     front.routes().Post("/app_logs", handler); // the library's routing
//     auto problem = front.start("127.0.0.1", 0); // nothing, or why it cannot listen
//     ... front.port() ...
//     front.stop();
namespace tools {

// Limits of one front. Time-outs are seconds of real time.
struct HttpLimits {
    double readTimeoutSeconds { 10 };     // from a request's first byte to its head's end; see minBodyBytesPerSecond
    double writeTimeoutSeconds { 10 };    // for each piece of an answer (256 KiB) to leave; else it is closed
    double keepAliveTimeoutSeconds { 5 }; // idle wait for a connection's first or next request
    size_t keepAliveMaxRequests { 1000 }; // requests on one connection before it is closed
    size_t maxHeadBytes { 16 * 1024 };    // request line and headers together
    size_t maxHeaderCount { 64 };
    size_t maxBodyBytes { 2 * 1024 * 1024 }; // the largest body of any request
    // A body arrives whole before a worker takes its request. It must keep up this pace:
    // each byte buys this much more time, but never more than the read time-out ahead (so
    // the body may never be silent for longer than that either).
    size_t minBodyBytesPerSecond { 8 * 1024 };
    // Body bytes of one request held in memory; the rest waits in a temporary file.
    // 0: 256 KiB.
    size_t bufferedBodyBytes { 0 };
    size_t maxBufferedBytes { 64 * 1024 * 1024 }; // held in memory by all requests together
    // Body bytes in the front's hands, in memory and in files, counted as they arrive: of
    // all requests together (0: four of the largest bodies, and at least 256 MiB), and of
    // the requests of one peer address together (0: a quarter of that, and at least the
    // largest body). A request whose bytes would pass the total makes an address holding
    // more give up a body (503) for them; one whose bytes would pass its address's share
    // (or for which no other address holds more) makes a body of its address that holds
    // more than it will give way; it is answered 503 when none does.
    size_t maxPendingBodyBytes { 0 };
    size_t maxPeerBodyBytes { 0 };
    std::string spoolDirectory; // of the temporary files; empty: the system's temporary directory
    size_t workers { 0 };       // threads running requests; 0: eight a core, 32 to 512
    size_t queueLength { 0 };   // complete requests waiting for a thread; 0: four per thread
    // Open at once; 0: 4,096, or as many as the process may open with a file beside each
    // (a body's, or the one an answer is sent from).
    size_t maxConnections { 0 };
    // Threads that do the work with sockets, each with connections of its own; 0: one per
    // two cores.
    size_t loops { 0 };
    int listenBacklog { 512 };
    // After stop(), how long the loops go on sending the answers already made (and those the
    // workers finish meanwhile) before they close every connection.
    double stopSendSeconds { 1 };
};

// A reply the front writes itself (a refusal) or a head check chose.
struct HttpReply {
    int status { 200 };
    std::string body;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers {}; // more header fields to send
};

// What a head check sees of a complete request head.
struct HttpHead {
    std::string_view method;
    std::string_view target; // as sent: path and query
    std::string_view path;   // without the query
    std::string_view query;  // after the "?", or empty
    std::optional<size_t> contentLength;
    bool chunked { false };
    std::vector<std::pair<std::string_view, std::string_view>> headers;

    // The first header of the name (compared without regard to case), or nothing.
    std::optional<std::string_view> header(std::string_view name) const;
    // Whether the query has the key (with or without a value).
    bool hasQueryKey(std::string_view key) const;
    // A body is coming: a Content-Length above 0, or a chunked one.
    bool hasBody() const { return chunked || contentLength.value_or(0) > 0; }
};

class HttpFront {
public:
    // The body of a refusal the front makes itself: 400 (unreadable head or chunk
    // framing), 408 (too slow), 413 (body too large), 431 (head too large), 503 (no
    // thread free, too many connections, or no room for the body, also when a request or a
    // body gives way to one of an address holding less) or 505 (an HTTP version other than
    // HTTP/1: a later minor one is served as 1.1). `head` is null when no head was read,
    // and for a refusal while a body arrives.
    using Refusal = std::function<HttpReply(int status, const HttpHead* head)>;
    // Called on a loop's thread for every complete head, before any body is read (or
    // counted against the totals): a reply refuses the request (and closes the
    // connection). Must be quick, and safe on several threads at once (as a refusal
    // must be). A server that serves only those who sign their
    // requests checks them here, so that a stranger's body never reaches the memory or the
    // disk.
    using HeadCheck = std::function<std::optional<HttpReply>(const HttpHead& head)>;
    // For servers that speak something HTTP-like the library would not parse: gets the
    // raw head (every line, up to the empty line) and the peer's address, answers the
    // whole response; the connection closes after it.
    using RawHandler = std::function<std::string(std::string_view head, const std::string& peer)>;

    explicit HttpFront(HttpLimits limits);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Routes are registered here before serving. A handler that throws (or anything else
    // that fails while the answer is made) is answered 500 without any detail, and the
    // connection is closed; the message goes to the log. A body from a content provider of
    // known length is drawn on a loop's thread, a piece at a time as the client takes the
    // answer, so the provider must be quick and never wait (a file's body is better sent
    // with setFileContent()); one of unknown length is gathered whole before it is sent. A
    // Range of one span of bytes on a GET or a HEAD is answered by the front (206 or 416),
    // whatever the handler; any other Range, and a Range on another method, is ignored.
    // The library's post-routing handler is the front's.
    httplib::Server& routes();
    void setRefusal(Refusal refusal);
    void setHeadCheck(HeadCheck check);
    void setRawHandler(RawHandler handler);
    const HttpLimits& limits() const;

    // Binds and listens on host:port (0 picks a free port). Answers the port, or the text
    // of the failure: an address already in use is refused, never shared.
    std::variant<int, std::string> bind(const std::string& host, int port);
    // Serves on the calling thread until stop().
    void serve();
    // Binds and serves on a thread of its own; nothing, or why it cannot.
    std::optional<std::string> start(const std::string& host, int port);
    // Ends serving: stops accepting, closes connections that wait, lets requests in hand
    // finish (a wait inside one sees the stop within a fraction of a second) and joins
    // the threads. Any thread; harmless when not serving.
    void stop();
    bool isServing() const;
    int port() const;
    // Returns once every loop has finished the pass it was in (what it had taken from its
    // sockets by then is counted and shared), or serving has ended: for tests, which see
    // bytes leave a socket before the loop that took them has acted on them.
    void waitForLoops();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Makes the answer's body the first `size` bytes of an open file. The front sends them
// from the file itself (sendfile(2)) as the client takes them, never through its memory,
// and cuts a Range out of them. `keepOpen` keeps `fd` open until the answer has left or
// failed (whatever owns the descriptor).
void setFileContent(httplib::Response& response, int fd, size_t size, const std::string& contentType,
                    std::shared_ptr<const void> keepOpen);

// Sets the answer's Last-Modified. `strong` when the handler knows that what it answers did
// not change twice within that second (no other version of it ever had this date): only then
// may a date in If-Range ask for part of it. Without that knowledge (and for a Last-Modified
// set any other way) a Range whose If-Range is a date is answered whole (200), since the
// client may hold part of another version of the same second.
void setLastModified(httplib::Response& response, const std::string& date, bool strong);

// For a handler that weighs the conditions of a write itself (the front weighs those of a
// GET or a HEAD, once the answer is made): whether an If-Match or If-None-Match list names
// the current version's ETag (empty: there is no current version). "*" names any current
// version; tags are compared strongly, or weakly where `weakly` (If-None-Match); a list that
// cannot be read names nothing, and so does an empty one (which reaches the handler as ",":
// the library drops a field without a value).
bool listNamesTag(std::string_view list, std::string_view etag, bool weakly);

// The Content-Encoding of the request as it was sent (several fields joined by ", "), or
// empty. Handlers get the body as sent: the front hides the field from the HTTP library,
// which would otherwise inflate the body beyond every cap, and keeps its value here.
std::string sentContentEncoding(const httplib::Request& request);

// The Content-Type of the request as it was sent (its first field), or empty. The library
// reads a multipart/form-data body its own way (and fails a handler that streams it), so
// the front hides such a field from it: every body reaches its handler as sent, whatever
// its type, and a handler that needs the type reads it here.
std::string sentContentType(const httplib::Request& request);

// What a client's address counts as where the front shares between clients (workers,
// bodies, connections): an IPv4 address as it is; an IPv6 address by its first 64 bits,
// the block one host or one home is usually given, so that such a host counts as one
// client rather than as 2^64 of them ("2001:db8:1:2::/64"); an IPv4 address mapped into
// IPv6 as that IPv4 address. Text that is no address is its own key.
std::string peerKey(std::string_view address);

// "host:port" as a client would write it: an IPv6 address in brackets ("[::1]:8080").
std::string addressWithPort(std::string_view host, int port);

// Lets the process open as many files (sockets) as its hard limit allows.
void raiseOpenFileLimit();

// The servers' --read-timeout option: `seconds` (a decimal number above 0, at most a day)
// for a request's head to arrive, a body to stay silent and a connection to wait for its
// next request. False, with `limits` untouched, for any other text.
bool setReadTimeout(HttpLimits& limits, const std::string& seconds);

} // namespace tools
