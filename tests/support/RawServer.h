#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fwtest {

// A loopback TCP server (127.0.0.1, port 0) that answers every connection with a script,
// for peers that misbehave: garbage status lines, short bodies, stalls, endless heads.
// Each connection runs on a thread of its own; stopping the server (its destructor)
// wakes every pause and closes every socket.
class RawServer {
public:
    class Connection {
    public:
        // One request head plus its body (by Content-Length); none when the peer closed
        // or the server stops.
        std::optional<std::string> readRequest() { return read(Part::HeadAndBody); }
        // Only the head of the next request (its body, if any, stays unread); it counts
        // as a request received.
        std::optional<std::string> readHead() { return read(Part::Head); }
        bool write(std::string_view bytes);
        // Joins the peer to 127.0.0.1:`port` (a proxy's tunnel): relays bytes both ways,
        // what was read beyond the last request first, until either side closes or the
        // server stops. False when that port cannot be reached.
        bool tunnelTo(int port);
        // Waits `seconds` or until the server stops; false when it stopped.
        bool pause(double seconds);
        void close();
        int index() const { return m_index; } // 0 for the first connection

    private:
        friend class RawServer;
        enum class Part { Head, HeadAndBody };
        std::optional<std::string> read(Part part);
        Connection(RawServer& server, int fd, int index) : m_server(server), m_fd(fd), m_index(index) {}
        RawServer& m_server;
        int m_fd;
        int m_index;
        std::string m_pending; // bytes read beyond the last request
    };
    using Script = std::function<void(Connection&)>;

    explicit RawServer(Script script);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path = "/") const;
    int connectionCount() const { return m_connections.load(); }
    int requestCount() const { return m_requests.load(); }
    std::vector<std::string> requests() const;

private:
    void acceptLoop();
    bool stopping() const { return m_stopping.load(); }

    Script m_script;
    int m_listenFd { -1 };
    int m_port { 0 };
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_connections { 0 };
    std::atomic<int> m_requests { 0 };
    std::thread m_acceptThread;
    mutable std::mutex m_mutex; // guards the fields below
    std::condition_variable m_stopped;
    std::vector<std::thread> m_connectionThreads;
    std::vector<int> m_openFds;
    std::vector<std::string> m_requestTexts;
};

} // namespace fwtest
