#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/ClientIdentity.h"
#include "platform/network/HttpMessage.h"
#include "platform/network/InputStream.h"
#include "platform/network/ServerTrust.h"

namespace pnet {

// Events a stream reports to its client, with the bit values of the event mask.
enum class StreamEvent : unsigned { HasBytesAvailable = 2, ErrorOccurred = 8, EndEncountered = 16 };

inline constexpr const char* kHttpStreamErrorDomain = "pnet.HttpStream";

// Why a transfer failed, in the terms a client decides on.
struct StreamError {
    enum class Kind {
        HostNotFound,
        ConnectionRefused,
        NotConnected,    // the socket was not (or no longer) connected
        BrokenPipe,      // the peer closed while the request was being written
        ConnectionLost,  // the peer closed or reset before the whole response came
        Tls,             // handshake or certificate failure
        BadResponse,     // what came back is not an HTTP/1.x response
        ShortBody,       // the body ended before its declared length
        HeadersTooLarge, // the response head exceeded kMaxResponseHeadBytes
        RequestBody,     // the request body could not be read
        Other,
        ProxyRefused, // the proxy answered the tunnel's CONNECT with a status other than 2xx
    };
    Kind kind { Kind::Other };
    int osErrno { 0 };
    std::string message;
    bool responseBegan { false }; // some of the response had arrived when it failed

    // A kept-alive connection that the server had already given up on.
    bool isStaleConnection() const {
        return kind == Kind::NotConnected || kind == Kind::BrokenPipe || kind == Kind::ConnectionLost;
    }
    bool isTlsFailure() const { return kind == Kind::Tls; }
    // Domain kHttpStreamErrorDomain, code the Kind's value, the OS error as underlying.
    fnd::Error toError() const;
};

// GET, HEAD, OPTIONS, TRACE, PUT and DELETE: sending one twice has the effect of once.
bool isIdempotentMethod(const std::string& method);

enum class ProxyType { Http, Https, Socks };

struct ProxySettings {
    ProxyType type { ProxyType::Http };
    std::string host;
    int port { 0 };
};

// One HTTP exchange over one connection, carried by a shared transfer thread.
//
// Design notes:
//  1. Configure, set the client, schedule in a run loop and mode, then open(). Events
//     reach the client on that loop and mode only while the stream is scheduled; an
//     unscheduled stream keeps what arrived and reports it once scheduled again.
//  2. HasBytesAvailable is reported whenever body bytes wait to be read (the head is
//     complete by then), and once for a response without body before its end;
//     EndEncountered only after every body byte was read; ErrorOccurred once, instead
//     of the end. A few due events are handed over per turn of the client's loop.
//  3. Memory is bounded: at most kMaxBufferedBodyBytes wait unread; beyond that the
//     transfer pauses until the client reads. A response head larger than
//     kMaxResponseHeadBytes fails the stream.
//  4. A stream given a connection id shares a kept-alive connection with every other
//     open stream of that id; the connection closes when the last of them closes.
//     Without an id the connection is fresh and closed after the exchange.
//  5. Every method is thread-safe; the client callback runs without internal locks.
//  6. A request is written once. A kept-alive connection that is found closed before the
//     request goes out is replaced by a fresh one unseen. A connection that dies after the
//     request was written may have delivered it: only a method that is safe to repeat
//     (isIdempotentMethod) is then sent again, once, and only while nothing of the
//     response has arrived; any other request fails with ConnectionLost.
//  7. A "Proxy-Authorization" field of the message goes to an HTTP proxy only: with a
//     request the proxy forwards (an http URL) and with the CONNECT that opens a tunnel
//     (an https URL), never inside the tunnel, directly or through a SOCKS proxy.
class HttpStream : public std::enable_shared_from_this<HttpStream> {
public:
    using Client = std::function<void(StreamEvent)>;
    static constexpr size_t kMaxBufferedBodyBytes = 1024 * 1024;
    static constexpr size_t kMaxResponseHeadBytes = 256 * 1024;

    // A request without a body; null when the message is not usable (no method or URL).
    static std::shared_ptr<HttpStream> make(HttpRequestMessage message);
    // A request whose body is read from `body` (length from the "Content-Length" header
    // of the message, else sent chunked).
    static std::shared_ptr<HttpStream> makeStreamed(HttpRequestMessage message, std::shared_ptr<InputStream> body);

    // Before open(): TLS certificate and host checks (on by default), an explicit proxy,
    // and the kept-alive connection to use.
    void setValidatesCertificates(bool validate);
    void setProxy(ProxySettings proxy);
    void setPersistentConnectionId(int64_t id);
    // Before open(): judges the server's certificate chain in place of the built-in checks
    // (and of setValidatesCertificates). It runs on the transfer thread during the TLS
    // handshake, so it must answer promptly; false refuses the server. A stream judged
    // this way has a connection of its own, closed after the exchange.
    void setTrustEvaluator(TrustEvaluator evaluator);
    // Before open(): the certificate and key shown when a TLS server asks the client who it
    // is, with `extraCertificates` (DER or PEM) sent after the identity's own. Such a
    // stream has a connection of its own, closed after the exchange, and resumes no TLS
    // session, so no exchange without the identity can ride on its handshake or it on
    // theirs.
    void setClientIdentity(std::shared_ptr<const ClientIdentity> identity,
                           std::vector<fnd::Data> extraCertificates = {});
    // Before open(): the transfer runs on `loop`'s thread while that loop runs (it sleeps in
    // the transfer's poll), instead of on the shared transfer thread, so its events need no
    // hand-over between threads. For a stream scheduled on that same loop.
    void setTransferLoop(std::shared_ptr<fnd::RunLoop> loop);

    void setClient(Client client);
    void schedule(const std::shared_ptr<fnd::RunLoop>& loop, const std::string& mode);
    void unschedule();
    bool isScheduled() const;

    // Starts the exchange; false when it cannot start (already opened or closed, or a URL
    // the transfer layer refuses).
    bool open();
    // Ends the exchange and releases the connection; no event follows.
    void close();

    // Reads body bytes already received: the count, 0 when none wait, -1 after a failure.
    ssize_t read(uint8_t* buffer, size_t maxLength);
    bool hasBytesAvailable() const;
    // Body bytes received and not yet read.
    size_t bufferedBytes() const;
    // The head of the final response, once it is complete.
    std::optional<HttpResponseHead> responseHead() const;
    // Request bytes handed to the connection so far (upload progress).
    uint64_t requestBytesWritten() const;
    std::optional<StreamError> error() const;
    bool atEnd() const;

    const HttpRequestMessage& message() const { return m_message; }

    ~HttpStream();
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    struct Shared;

private:
    HttpStream(HttpRequestMessage message, std::shared_ptr<InputStream> body);

    const HttpRequestMessage m_message;
    std::shared_ptr<InputStream> m_body;
    std::shared_ptr<Shared> m_shared;
};

// Number of transfers the transfer thread is carrying and of kept-alive connection
// groups it holds (tests and diagnostics).
struct TransferStats {
    size_t activeTransfers { 0 };
    size_t connectionGroups { 0 };
    uint64_t connectionsOpened { 0 };
};
TransferStats transferStats();

} // namespace pnet
