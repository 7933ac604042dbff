#pragma once

#include "tests/support/Watchdog.h"

#include <string>

namespace fwtest {

// A plain TCP connection to a loopback server that writes and reads exactly what a test
// says: for servers faced with clients that misbehave (slow, idle, oversized, odd).
class RawClient {
public:
    static constexpr double kWatchdogSeconds = fwtest::kWatchdogSeconds;

    explicit RawClient(int port);
    // From a loopback address of its own ("127.0.0.2"), as a client of another machine
    // would come; empty: the system's choice. With a receive buffer of so many bytes (0:
    // the system's), for a client that reads slowly or not at all.
    RawClient(int port, const std::string& from, int receiveBufferBytes = 0);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_connected; }
    // False once the server has closed or reset the connection.
    bool send(const std::string& bytes);
    // Ends the sending direction (the server sees the end of the stream).
    void finishSending();
    // Closes the connection with a reset, as a client that crashed would, not an orderly end.
    void reset();

    struct Response {
        int status { 0 };
        std::string head;
        std::string body;
        // The value of the first header of that name (compared without regard to case).
        std::string header(const std::string& name) const;
    };
    // The next response (head and Content-Length body); status 0 when nothing more of it
    // came for the time (a large body takes as long as it takes, while it keeps coming) or
    // the connection closed first.
    Response readResponse(double timeoutSeconds = kWatchdogSeconds);
    // The next answer to a HEAD request: its head, and no body whatever its length says.
    Response readHeadAnswer(double timeoutSeconds = kWatchdogSeconds);
    // True when the server closes the connection before it has sent nothing for the time
    // (what it still sends is kept in unread()).
    bool closedWithin(double timeoutSeconds = kWatchdogSeconds);
    // What arrived and no response read has taken.
    const std::string& unread() const { return m_buffer; }
    // Reads and drops up to `bytes` of what arrives within the time, as a client that
    // takes an answer slowly would: how many.
    size_t drop(size_t bytes, double timeoutSeconds);
    // The server has closed or reset the connection (as a read found).
    bool closed() const { return m_closed; }
    // The server reset the connection (closing it with bytes of this client's unread) rather
    // than ending it in order, as far as the socket has been told; it tells so once.
    bool wasReset() const;
    // The server's end of this connection lives in this process: its descriptor, or -1.
    int serverSideDescriptor() const;

private:
    Response read(double timeoutSeconds, bool withBody);
    // Reads what arrives; false at the end of the stream (m_closed) or the deadline.
    bool fill(double deadline);

    int m_fd { -1 };
    bool m_connected { false };
    bool m_closed { false };
    std::string m_buffer;
};

// One HTTP/1.1 request with a Content-Length body (none when the body is empty and the
// method is GET or HEAD).
std::string httpRequest(const std::string& method, const std::string& target, const std::string& body = {},
                        const std::string& extraHeaders = {});

// Seconds on a steady clock.
double steadySeconds();

} // namespace fwtest
