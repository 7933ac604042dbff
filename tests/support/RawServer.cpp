/*
 * Loopback server that runs a test's script against each connection. One thread accepts, and every
 * connection gets a thread that owns its Connection and closes it when the script returns. Waits
 * for input wake every 50 ms to look at m_stopping, while pauses are woken through m_stopped.
 * m_mutex guards the lists shared by these threads, and the destructor relies on a strict order:
 * flag, wake, join the accepting thread, shut the sockets, join the rest.
 */
#include "tests/support/RawServer.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace fwtest {

namespace {

// Sends all of `bytes`; false when the peer went away first.
bool sendAll(int fd, std::string_view bytes) {
    // send may take only part of the bytes, so what it took is cut off the front and the rest is
    // sent again.
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

RawServer::RawServer(Script script) : m_script(std::move(script)) {
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listenFd, 64) != 0) {
        throw std::runtime_error("RawServer: cannot listen on 127.0.0.1");
    }
    // Binding to port 0 let the system choose, so the real port has to be read back.
    socklen_t length = sizeof address;
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, when the listening socket is ready and all members are built; the mutex is
    // declared after the thread, so starting it in the initializer list would be too early.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

RawServer::~RawServer() {
    {
        // Set under the lock a pause waits with: a pause that has just seen the server
        // running and not yet gone to sleep would otherwise miss the wake-up, and sleep
        // its whole time with the stop waiting on it.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    // Joined before the lists are emptied, so no connection can be added behind the destructor's
    // back.
    m_acceptThread.join();
    ::close(m_listenFd);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_openFds) {
            // Shutdown wakes a thread blocked on the socket but leaves the descriptor open, since
            // closing it belongs to Connection::close().
            shutdown(fd, SHUT_RDWR);
        }
        // Taken out so that the joins run without the lock: a finishing connection needs it in
        // close(), and would deadlock with a join that held it.
        threads.swap(m_connectionThreads);
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

std::string RawServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> RawServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requestTexts;
}

void RawServer::acceptLoop() {
    while (!stopping()) {
        pollfd pending { m_listenFd, POLLIN, 0 };
        if (poll(&pending, 1, 50) <= 0) {
            continue;
        }
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // fetch_add gives the count before this connection, so the first gets index 0.
        int index = m_connections.fetch_add(1);
        std::lock_guard lock(m_mutex);
        // Listed before its thread starts, so close() finds it there to erase.
        m_openFds.push_back(fd);
        m_connectionThreads.emplace_back([this, fd, index] {
            Connection connection(*this, fd, index);
            m_script(connection);
            connection.close();
        });
    }
}

std::optional<std::string> RawServer::Connection::read(Part part) {
    char buffer[8192];
    while (true) {
        // Looks at the bytes already held before touching the socket, so requests sent back to
        // back are handed out one per call.
        size_t headEnd = m_pending.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            size_t bodyLength = 0;
            std::string head = m_pending.substr(0, headEnd);
            std::string lower;
            for (char c : head) {
                lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
            }
            size_t field = lower.find("\r\ncontent-length:");
            // For a head alone the length stays 0, and the body's bytes remain in m_pending, where
            // tunnelTo or the next read meets them.
            if (field != std::string::npos && part == Part::HeadAndBody) {
                // 17 is the line break's 2 characters plus the 15 of "content-length:"; strtoul
                // skips the spaces after it.
                bodyLength = std::strtoul(head.c_str() + field + 17, nullptr, 10);
            }
            // A head of 40 bytes with a length of 5 needs 40 + 4 + 5 = 49 bytes, the 4 being the
            // blank line that ends the head.
            if (m_pending.size() >= headEnd + 4 + bodyLength) {
                std::string request = m_pending.substr(0, headEnd + 4 + bodyLength);
                m_pending.erase(0, request.size());
                m_server.m_requests.fetch_add(1);
                std::lock_guard lock(m_server.m_mutex);
                m_server.m_requestTexts.push_back(request);
                return request;
            }
        }
        if (m_fd < 0) {
            return std::nullopt;
        }
        pollfd pending { m_fd, POLLIN, 0 };
        int ready = poll(&pending, 1, 50);
        if (m_server.stopping()) {
            return std::nullopt;
        }
        if (ready <= 0) {
            continue;
        }
        ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return std::nullopt;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

bool RawServer::Connection::write(std::string_view bytes) {
    return m_fd >= 0 && sendAll(m_fd, bytes);
}

bool RawServer::Connection::tunnelTo(int port) {
    int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (upstream < 0 || connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (upstream >= 0) {
            ::close(upstream);
        }
        return false;
    }
    // Bytes read past the last request go first, or the upstream would get the stream out of
    // order.
    bool open = sendAll(upstream, m_pending);
    m_pending.clear();
    char buffer[16384];
    while (open && m_fd >= 0 && !m_server.stopping()) {
        pollfd ends[2] = { { m_fd, POLLIN, 0 }, { upstream, POLLIN, 0 } };
        if (poll(ends, 2, 50) <= 0) {
            continue;
        }
        for (int i = 0; i < 2 && open; ++i) {
            if (ends[i].revents == 0) {
                continue;
            }
            ssize_t n = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
            // ends[1 - i] is the opposite side. The end of either stream, or a failed send, ends
            // the whole tunnel, not just one direction.
            open = n > 0 && sendAll(ends[1 - i].fd, { buffer, static_cast<size_t>(n) });
        }
    }
    ::close(upstream);
    // True means the port was reached, however the relay ended.
    return true;
}

bool RawServer::Connection::pause(double seconds) {
    std::unique_lock lock(m_server.m_mutex);
    // wait_for returns the predicate's value, true when stopping, hence the negation; an early
    // wake-up without a stop goes on waiting.
    return !m_server.m_stopped.wait_for(lock, std::chrono::duration<double>(seconds),
                                        [&] { return m_server.stopping(); });
}

void RawServer::Connection::close() {
    if (m_fd < 0) {
        return;
    }
    // Erased and closed under one lock, so the destructor cannot shut down a number already given
    // to another file.
    std::lock_guard lock(m_server.m_mutex);
    std::erase(m_server.m_openFds, m_fd);
    ::close(m_fd);
    m_fd = -1;
}

} // namespace fwtest
