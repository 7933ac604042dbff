// Abuse of the stand-in servers over loopback, as a stranger could do it, with what real
// requests meet meanwhile:
//
//   1. idle: connections that send nothing;
//   2. slow: connections that send a request head one byte every two seconds;
//   3. bodies (none by default): connections that announce a body of 2,000,000 bytes, send
//      1 MiB of it and then one byte every two seconds (not to the proxy, which takes none);
//   4. crowd (none by default): connections that send nothing and connect again as soon as
//      the server closes them, so that whatever the server closes to make room comes back
//      at once and keeps its backlog full;
//   5. while all are held, real requests, each on a new connection (as curl makes them)
//      and then on one kept alive, with their median, 99th-percentile and worst latency
//      and their failures; the share of the new-connection ones served and their median
//      against that of the same requests before any abuse began; with bodies, the server's
//      resident memory before, while they are held and after they have closed;
//   6. SIGTERM: the time the server takes to end with all of that open;
//   7. a second instance on the same port: its exit status (it must refuse, not share).
//
//     build/bench/fw_server_attack [--server appserver|objectstore|collector|token|proxy|all]
//                                  [--idle N] [--slow N] [--bodies N] [--crowd N] [--requests N]
//                                  [--seconds S] [--build DIR]
//
// --build takes the servers from another build directory (DIR/tools/<name>/<name>), to
// compare with an older version.
// Defaults: every server, 500 idle, 200 slow, 200 requests, the slow ones held 6 s before
// the requests start. The abuse comes from 127.0.0.2 and the real requests from 127.0.0.1,
// as strangers and clients come from addresses of their own. A crowd of 10,000 with 1,500
// slow heads is the measure of a server under a crowd: `--crowd 10000 --slow 1500 --idle 0
// --requests 100`. Each server is started from the build (port 0, data in a temporary
// directory) and stopped at the end. A load generator with its own report rather than a
// Google Benchmark program: the measure is what clients meet under abuse.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

constexpr uint32_t kClientAddress = INADDR_LOOPBACK;       // 127.0.0.1
constexpr uint32_t kStrangerAddress = INADDR_LOOPBACK + 1; // 127.0.0.2

// A socket bound to `from` and connected (or, with SOCK_NONBLOCK in `flags`, connecting)
// to the server; -1 when that fails at once.
int connectTo(int port, uint32_t from = kClientAddress, int flags = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in source {};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(from);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Connections from a stranger that send nothing and connect again as soon as the server
// closes them (or refuses them), on a thread of their own until destroyed.
class Crowd {
public:
    Crowd(int port, int size) : m_port(port), m_size(size) {
        if (size > 0) {
            m_thread = std::thread([this] { run(); });
        }
    }
    ~Crowd() {
        m_running = false;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    long reconnects() const { return m_reconnects; }

private:
    void run() {
        int poller = epoll_create1(EPOLL_CLOEXEC);
        int missing = m_size;
        std::unordered_set<int> open;
        std::vector<epoll_event> events(1024);
        while (m_running) {
            for (; missing > 0; --missing) {
                int fd = connectTo(m_port, kStrangerAddress, SOCK_NONBLOCK);
                if (fd < 0) {
                    break; // no port or descriptor free now: again after the next wait
                }
                epoll_event event {};
                event.events = EPOLLIN | EPOLLRDHUP;
                event.data.fd = fd;
                epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
                open.insert(fd);
            }
            int count = epoll_wait(poller, events.data(), static_cast<int>(events.size()), 10);
            for (int i = 0; i < count; ++i) {
                int fd = events[i].data.fd;
                char sink[4096];
                ssize_t got = 0;
                while ((got = recv(fd, sink, sizeof(sink), MSG_DONTWAIT)) > 0) {
                }
                bool gone = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR) ||
                            (events[i].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP));
                if (gone) {
                    close(fd); // leaves the poll set with its last descriptor
                    open.erase(fd);
                    ++missing;
                    ++m_reconnects;
                }
            }
        }
        for (int fd : open) {
            close(fd);
        }
        close(poller);
    }

    int m_port;
    int m_size;
    std::atomic<bool> m_running { true };
    std::atomic<long> m_reconnects { 0 };
    std::thread m_thread;
};

// Sends the request and reads one response (head and Content-Length body) within 30 s;
// the status, or 0.
// The answer's status, or 0 when none came whole; `closes` (if given) tells whether the
// answer ends the connection (Connection: close).
int exchange(int fd, const std::string& request, bool* closes = nullptr) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return 0;
    }
    std::string in;
    auto start = Clock::now();
    size_t headEnd = std::string::npos;
    size_t need = std::string::npos;
    while (seconds(start) < 30) {
        pollfd entry { fd, POLLIN, 0 };
        if (poll(&entry, 1, 1000) <= 0) {
            continue;
        }
        char chunk[65536];
        ssize_t count = recv(fd, chunk, sizeof(chunk), 0);
        if (count <= 0) {
            return 0;
        }
        in.append(chunk, static_cast<size_t>(count));
        if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
            std::smatch match;
            std::string head = in.substr(0, headEnd);
            std::regex length(R"(\r\n[Cc]ontent-[Ll]ength:\s*(\d+))");
            need = headEnd + 4 + (std::regex_search(head, match, length) ? std::stoul(match[1]) : 0);
            if (closes) {
                *closes = std::regex_search(head, std::regex(R"(\r\n[Cc]onnection:\s*[Cc]lose)"));
            }
        }
        if (need != std::string::npos && in.size() >= need) {
            return std::atoi(in.substr(9, 3).c_str());
        }
    }
    return 0;
}

struct Server {
    std::string name;
    std::string binary;
    std::vector<std::string> arguments; // before "--port N"
    std::vector<std::string> environment;
    std::regex listening; // the port in the first output line, as group 1
    std::string request;  // one real request
    std::string slowHead; // what the slow connections trickle
};

struct Child {
    pid_t pid { -1 };
    int output { -1 };
};

Child launch(const Server& server, const std::string& port, bool quiet) {
    std::vector<std::string> arguments = server.arguments;
    arguments.push_back(server.name == "token" ? "--token-port" : server.name == "proxy" ? "--proxy-port" : "--port");
    arguments.push_back(port);
    std::vector<char*> argv { const_cast<char*>(server.binary.c_str()) };
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = server.environment;
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        if (quiet) {
            int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDERR_FILENO);
        }
        close(fds[0]);
        close(fds[1]);
        for (auto& variable : environment) {
            putenv(variable.data());
        }
        execv(server.binary.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    child.output = fds[0];
    return child;
}

std::string readLine(int fd) {
    std::string line;
    char c = 0;
    pollfd entry { fd, POLLIN, 0 };
    while (poll(&entry, 1, 10000) > 0 && read(fd, &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    return line;
}

int waitExit(pid_t pid, double timeoutSeconds) {
    auto start = Clock::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (seconds(start) > timeoutSeconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The process's resident memory in MiB, or -1.
long residentMiB(pid_t pid) {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    long kib = -1;
    char line[256];
    while (status && std::fgets(line, sizeof(line), status)) {
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) {
            break;
        }
    }
    if (status) {
        std::fclose(status);
    }
    return kib < 0 ? -1 : kib / 1024;
}

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[std::min(values.size() - 1, size_t(q * values.size()))];
}

void report(const char* what, const std::vector<double>& latencies, int failures) {
    std::printf("    %-22s p50 %8.1f ms   p99 %8.1f ms   max %8.1f ms   failures %d\n", what,
                quantile(latencies, 0.5) * 1000, quantile(latencies, 0.99) * 1000, quantile(latencies, 1.0) * 1000,
                failures);
}

// Real requests, each on a new connection: their latencies, and how many failed (no
// answer, or a 5xx).
std::vector<double> freshRequests(const Server& server, int port, int requests, int& failures) {
    std::vector<double> latencies;
    failures = 0;
    for (int i = 0; i < requests; ++i) {
        auto start = Clock::now();
        int fd = connectTo(port);
        int status = fd >= 0 ? exchange(fd, server.request) : 0;
        latencies.push_back(seconds(start));
        failures += status == 0 || status >= 500;
        if (fd >= 0) {
            close(fd);
        }
    }
    return latencies;
}

void attack(const Server& server, int idle, int slow, int bodies, int crowdSize, int requests, double holdSeconds) {
    std::printf("%s\n", server.name.c_str());
    Child child = launch(server, "0", true);
    std::smatch match;
    std::string line = readLine(child.output);
    if (!std::regex_search(line, match, server.listening)) {
        std::printf("    did not start: %s\n", line.c_str());
        waitExit(child.pid, 1);
        return;
    }
    int port = std::stoi(match[1]);
    long idleMiB = residentMiB(child.pid);
    int unloadedFailures = 0;
    double unloaded = quantile(freshRequests(server, port, 20, unloadedFailures), 0.5);
    std::vector<int> held;
    for (int i = 0; i < idle; ++i) {
        held.push_back(connectTo(port, kStrangerAddress));
    }
    std::atomic<bool> trickling { true };
    std::vector<int> slowFds;
    for (int i = 0; i < slow; ++i) {
        slowFds.push_back(connectTo(port, kStrangerAddress));
    }
    std::mutex bodyMutex; // guards bodyFds, which close before the trickle ends
    std::vector<int> bodyFds;
    const std::string bodyStart = server.slowHead.substr(0, server.slowHead.find("X-Slow")) +
                                  "Content-Length: 2000000\r\n\r\n" + std::string(1 << 20, 'x');
    for (int i = 0; i < bodies && server.name != "proxy"; ++i) {
        int fd = connectTo(port, kStrangerAddress);
        timeval patience { 5, 0 }; // a server that stops reading does not hold the attack
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
        for (size_t sent = 0; fd >= 0 && sent < bodyStart.size();) {
            ssize_t count = send(fd, bodyStart.data() + sent, bodyStart.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) {
                break;
            }
            sent += static_cast<size_t>(count);
        }
        bodyFds.push_back(fd);
    }
    std::thread trickle([&] {
        for (size_t sent = 0; trickling; ++sent) {
            for (int fd : slowFds) {
                if (fd >= 0) {
                    (void)send(fd, &server.slowHead[sent % server.slowHead.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
            {
                std::lock_guard lock(bodyMutex);
                for (int fd : bodyFds) {
                    if (fd >= 0) {
                        (void)send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    }
                }
            }
            for (int i = 0; i < 20 && trickling; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    });
    auto crowd = std::make_unique<Crowd>(port, crowdSize);
    std::this_thread::sleep_for(std::chrono::duration<double>(holdSeconds));

    int freshFailures = 0;
    std::vector<double> fresh = freshRequests(server, port, requests, freshFailures);
    report("new connection each", fresh, freshFailures);
    std::printf("    served %d of %d (%.0f %%), median %.1f ms against %.1f ms unloaded (x%.1f)%s\n",
                requests - freshFailures, requests, 100.0 * (requests - freshFailures) / std::max(requests, 1),
                quantile(fresh, 0.5) * 1000, unloaded * 1000, unloaded > 0 ? quantile(fresh, 0.5) / unloaded : 0.0,
                crowdSize > 0 ? (", the crowd reconnected " + std::to_string(crowd->reconnects()) + " times").c_str()
                              : "");
    std::vector<double> kept;
    int keptFailures = 0;
    int fd = connectTo(port);
    for (int i = 0; i < requests && server.name != "proxy"; ++i) {
        auto start = Clock::now();
        bool closes = false;
        int status = exchange(fd, server.request, &closes);
        kept.push_back(seconds(start));
        const bool failed = status == 0 || status >= 500;
        keptFailures += failed ? 1 : 0;
        // A server may end a kept-alive connection after so many requests: the next one
        // goes on a new connection, as a client's would.
        if (failed || closes) {
            close(fd);
            fd = connectTo(port);
        }
    }
    close(fd);
    if (server.name != "proxy") {
        report("one kept-alive", kept, keptFailures);
    }
    if (!bodyFds.empty()) {
        long holdingMiB = residentMiB(child.pid);
        std::unique_lock lock(bodyMutex);
        for (int& bodyFd : bodyFds) {
            close(bodyFd);
            bodyFd = -1;
        }
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::printf(
            "    resident memory        %ld MiB before, %ld MiB holding %zu bodies, %ld MiB after they closed\n",
            idleMiB, holdingMiB, bodyFds.size(), residentMiB(child.pid));
    }

    Child second = launch(server, std::to_string(port), true);
    int secondStatus = waitExit(second.pid, 10);
    std::printf("    a second instance on the port exits with %d%s\n", secondStatus,
                secondStatus == 1    ? " (refused)"
                : secondStatus == -1 ? " (still running: it shares the port)"
                                     : "");
    close(second.output);

    auto stopStart = Clock::now();
    kill(child.pid, SIGTERM);
    int status = waitExit(child.pid, 60);
    std::printf("    SIGTERM with %d idle and %d slow connections open: exit %d after %.2f s\n", idle, slow, status,
                seconds(stopStart));
    crowd.reset();
    trickling = false;
    trickle.join();
    for (int heldFd : held) {
        close(heldFd);
    }
    for (int slowFd : slowFds) {
        close(slowFd);
    }
    close(child.output);
}

std::string envelopeUpload() {
    // Not an envelope: refused at once, after the whole request was read.
    std::string body(200, 'x');
    return "POST /app_logs HTTP/1.1\r\nHost: x\r\nMsg-Type: envelope\r\nContent-Type: envelope\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace

int main(int argc, char** argv) {
    std::string which = "all";
    int idle = 500;
    int slow = 200;
    int bodies = 0;
    int crowd = 0;
    int requests = 200;
    double hold = 6;
    std::string build;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--server") {
            which = argv[i + 1];
        } else if (option == "--idle") {
            idle = std::atoi(argv[i + 1]);
        } else if (option == "--slow") {
            slow = std::atoi(argv[i + 1]);
        } else if (option == "--bodies") {
            bodies = std::atoi(argv[i + 1]);
        } else if (option == "--crowd") {
            crowd = std::atoi(argv[i + 1]);
        } else if (option == "--requests") {
            requests = std::atoi(argv[i + 1]);
        } else if (option == "--seconds") {
            hold = std::atof(argv[i + 1]);
        } else if (option == "--build") {
            build = argv[i + 1];
        } else {
            std::fprintf(stderr,
                         "usage: fw_server_attack [--server NAME] [--idle N] [--slow N] [--bodies N] [--crowd N] "
                         "[--requests N] [--seconds S] [--build DIR]\n");
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    signal(SIGPIPE, SIG_IGN);

    char dirTemplate[] = "/tmp/fw_server_attack.XXXXXX";
    std::string dir = mkdtemp(dirTemplate);
    std::regex listening(R"(listening on [0-9.]+:(\d+))");
    auto binary = [&](const char* name, const char* built) {
        return build.empty() ? std::string(built) : build + "/tools/" + name + "/" + name;
    };
    const std::vector<Server> servers = {
        { "appserver",
          binary("appserver", FW_APPSERVER_BINARY),
          {},
          {},
          listening,
          "POST /rezuvuDovirozuv/APP/100001 HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
          "Content-Length: 37\r\n\r\nparam=%7B%22code%22%3A%22100001%22%7D",
          "POST /rezuvuDovirozuv/APP/100001 HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(4000, 'a') },
        { "objectstore",
          binary("objectstore", FW_OBJECTSTORE_BINARY),
          { "--data", dir + "/store" },
          { "FW_OBJECTSTORE_KEYS=a:b" },
          listening,
          "GET /d?host=cs.flowcloud.cn HTTP/1.1\r\nHost: x\r\n\r\n",
          "PUT /k HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(4000, 'a') },
        { "collector",
          binary("collector", FW_COLLECTOR_BINARY),
          {},
          {},
          listening,
          envelopeUpload(),
          "POST /app_logs HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(4000, 'a') },
        { "token",
          binary("carrierpeer", FW_CARRIERPEER_BINARY),
          { "--proxy-port", "0" },
          { "FW_CARRIERPEER_SECRET=s" },
          std::regex(R"(token service on 127\.0\.0\.1:(\d+))"),
          "POST /api/server/getToken.do HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\nappId=K",
          "POST /api/server/getToken.do HTTP/1.1\r\nX-Slow: " + std::string(4000, 'a') },
        { "proxy",
          binary("carrierpeer", FW_CARRIERPEER_BINARY),
          { "--token-port", "0" },
          { "FW_CARRIERPEER_SECRET=s" },
          std::regex(R"(forward proxy on 127\.0\.0\.1:(\d+))"),
          "GET http://portal.test/ HTTP/1.1\r\nUser-Agent: MToken1/123\r\n\r\n",
          "GET http://portal.test/ HTTP/1.1\r\nX-Slow: " + std::string(4000, 'a') },
    };
    for (const Server& server : servers) {
        if (which == "all" || which == server.name) {
            attack(server, idle, slow, bodies, crowd, requests, hold);
        }
    }
    std::string cleanup = "rm -rf '" + dir + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
