/*
 * Blocking loopback TCP client for tests. Reads gather in m_buffer through fill(), and read() cuts
 * one response at a time off its front, so bytes of a following response wait there for the next
 * call. drop() alone takes bytes straight from the socket and throws them away. m_closed records
 * that a read met the end of the stream or an error, which tells a closed connection from a time
 * that ran out.
 */
#include "tests/support/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace fwtest {

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

RawClient::RawClient(int port) : RawClient(port, std::string()) {}

// A failure throws nothing: m_connected stays false, and the destructor still closes the
// descriptor.
RawClient::RawClient(int port, const std::string& from, int receiveBufferBytes) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, because TCP agrees its window scaling in the handshake and a later
    // change could not fully shape the window.
    if (receiveBufferBytes > 0) {
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof(receiveBufferBytes));
    }
    if (!from.empty()) {
        // The source port stays 0, so the system picks one and only the address is fixed.
        sockaddr_in source {};
        source.sin_family = AF_INET;
        if (inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
            bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
            return;
        }
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

RawClient::~RawClient() {
    close(m_fd);
}

// True only when the kernel took every byte in one call. MSG_NOSIGNAL turns a write to a broken
// connection into an error instead of a SIGPIPE that would end the test program.
bool RawClient::send(const std::string& bytes) {
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void RawClient::finishSending() {
    shutdown(m_fd, SHUT_WR);
}

void RawClient::reset() {
    // Lingering switched on with a time of zero makes close drop unsent data and send a reset.
    linger abort { 1, 0 };
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    close(m_fd);
    // Keeps the destructor from closing a number that may by then belong to another file.
    m_fd = -1;
    m_closed = true;
}

std::string RawClient::Response::header(const std::string& name) const {
    std::string lower = lowerCase(head);
    // The leading line break ties the match to the start of a line: "Length" is not found inside
    // "Content-Length". Lowering keeps every byte's place, so offsets found in the lowered copy
    // hold in head.
    std::string needle = "\r\n" + lowerCase(name) + ":";
    size_t at = lower.find(needle);
    if (at == std::string::npos) {
        return {};
    }
    size_t start = at + needle.size();
    size_t end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    size_t first = value.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : value.substr(first);
}

RawClient::Response RawClient::readResponse(double timeoutSeconds) {
    return read(timeoutSeconds, true);
}

RawClient::Response RawClient::readHeadAnswer(double timeoutSeconds) {
    return read(timeoutSeconds, false);
}

RawClient::Response RawClient::read(double timeoutSeconds, bool withBody) {
    Response response;
    size_t headEnd;
    while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
        // Each fill gets a fresh deadline, so the timeout limits the silence between arrivals, not
        // the whole response.
        if (!fill(steadySeconds() + timeoutSeconds)) {
            return response;
        }
    }
    response.head = m_buffer.substr(0, headEnd + 4);
    size_t length = 0;
    // Without the header, or for a HEAD answer, the length stays 0 and whatever follows the head
    // is left in m_buffer.
    if (std::string value = response.header("Content-Length"); !value.empty() && withBody) {
        length = std::stoul(value);
    }
    while (m_buffer.size() < headEnd + 4 + length) {
        if (!fill(steadySeconds() + timeoutSeconds)) {
            // The head is filled in but status stays 0, and m_buffer keeps everything, so a later
            // call starts again from the same head.
            return response;
        }
    }
    response.body = m_buffer.substr(headEnd + 4, length);
    m_buffer.erase(0, headEnd + 4 + length);
    // "HTTP/1.1 " is nine characters, so "HTTP/1.1 200 OK" gives 200.
    response.status = std::stoi(response.head.substr(9, 3));
    return response;
}

bool RawClient::closedWithin(double timeoutSeconds) {
    while (fill(steadySeconds() + timeoutSeconds)) {
    }
    return m_closed;
}

size_t RawClient::drop(size_t bytes, double timeoutSeconds) {
    // One deadline for the whole call, unlike read(): bytes that keep coming do not extend it.
    double deadline = steadySeconds() + timeoutSeconds;
    size_t dropped = 0;
    while (dropped < bytes && !m_closed) {
        double left = deadline - steadySeconds();
        pollfd entry { m_fd, POLLIN, 0 };
        // The added millisecond rounds up: 0.4 ms left would become 0, and poll would return at
        // once.
        if (left <= 0 || poll(&entry, 1, static_cast<int>(left * 1000) + 1) <= 0) {
            break;
        }
        char chunk[65536];
        // Never asks for more than is still to be dropped, so the rest stays in the socket for
        // later reads.
        ssize_t count = recv(m_fd, chunk, std::min(sizeof(chunk), bytes - dropped), 0);
        if (count <= 0) {
            m_closed = true;
            break;
        }
        dropped += static_cast<size_t>(count);
    }
    return dropped;
}

bool RawClient::wasReset() const {
    // A reset after the server's end of stream leaves no error for reads, which see the end
    // first: the socket keeps it as its pending error.
    int error = 0;
    socklen_t length = sizeof(error);
    getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
    // On Linux a reset after the peer's end of stream is reported as EPIPE, one on a fully open
    // connection as ECONNRESET.
    return error == ECONNRESET || error == EPIPE;
}

// The server's accepted socket has this client's own address and port as its peer, so every
// descriptor above the standard streams is asked for its peer; unused numbers and other files
// simply fail the call.
int RawClient::serverSideDescriptor() const {
    sockaddr_in mine {};
    socklen_t length = sizeof(mine);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&mine), &length);
    for (int fd = 3; fd < 65536; ++fd) {
        sockaddr_in peer {};
        socklen_t peerLength = sizeof(peer);
        if (fd != m_fd && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == mine.sin_port &&
            peer.sin_addr.s_addr == mine.sin_addr.s_addr) {
            return fd;
        }
    }
    return -1;
}

bool RawClient::fill(double deadline) {
    double left = deadline - steadySeconds();
    pollfd entry { m_fd, POLLIN, 0 };
    if (left <= 0 || poll(&entry, 1, static_cast<int>(left * 1000) + 1) <= 0) {
        return false;
    }
    char chunk[65536];
    ssize_t count = recv(m_fd, chunk, sizeof(chunk), 0);
    if (count <= 0) {
        m_closed = true;
        return false;
    }
    m_buffer.append(chunk, static_cast<size_t>(count));
    return true;
}

std::string httpRequest(const std::string& method, const std::string& target, const std::string& body,
                        const std::string& extraHeaders) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
    // A POST with an empty body still says "Content-Length: 0". Each line in extraHeaders must
    // bring its own line break.
    if (!body.empty() || (method != "GET" && method != "HEAD")) {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + body;
}

} // namespace fwtest
