// Abuse of the stand-in servers over loopback, as a stranger could do it, with what real
// requests meet meanwhile:
//
//   1. readers (none by default): connections with a receive buffer of 1 KiB that pipeline
//      requests (a picture of the application server, a signed GET of a 20 MB object of
//      the store, an upload to the collector) and read nothing, a new wave every 10 s;
//      meanwhile real requests (a page, a signed GET of a 100-byte object, an upload) on
//      new connections: their latency, the share answered within 1 s, and their median
//      against the unloaded one;
//   2. bulk (none by default, the store only): clients that take its 20 MB object as fast
//      as it comes, again and again on a kept-alive connection each, from four addresses,
//      eight to a thread; meanwhile real small requests (a signed GET of a 100-byte
//      object) on new connections: the bytes a second all the large answers took, and the
//      small ones' latency against the unloaded one. stalled (none by default, the store
//      only): connections that ask for the 20 MB object with a 1 KiB receive buffer and
//      read nothing, held 3 s: what each costs the server's memory, and the sockets'
//      buffers of the whole system;
//   3. fill (none by default): connections from four addresses (--fill-from N: from N; 0:
//      from the real uploads' own address, as clients behind one NAT) that each send a
//      body at once less its last 60 bytes (fewer, if all of them would leave room for
//      8,000 bytes) and then a byte every 5 s, connecting again when they are closed:
//      together as much as the server's pool of bodies in hand (four of its largest
//      bodies, at least 256 MiB); meanwhile real uploads of 10,000 bytes from 127.0.0.1,
//      one a second: the share stored;
//   4. idle: connections that send nothing;
//   5. slow: connections that send a request head one byte every two seconds;
//   6. bodies (none by default): connections that announce a body of 2,000,000 bytes, send
//      1 MiB of it and then one byte every two seconds (not to the proxy, which takes none);
//   7. crowd (none by default): connections that send nothing and connect again as soon as
//      the server closes them, so that whatever the server closes to make room comes back
//      at once and keeps its backlog full, from one address or (--crowd-from) many;
//   8. while 4-7 are held, real requests, each on a new connection (as curl makes them)
//      and then on one kept alive, with their median, 99th-percentile and worst latency
//      and their failures (--pause MS: each sent from 0 to MS ms, in steps of a sixth,
//      after its connection was made or the answer before it came); the share of the
//      new-connection ones served and their median
//      against that of the same requests before any abuse began; with --objects N (the
//      store only), N rounds of a signed PUT, GET, DELETE and GET of an object of their own
//      on a connection kept alive: how many existing objects were answered 404, and how many
//      DELETEs were answered 204 while the object stayed; with bodies, the server's
//      resident memory before, while they are held and after they have closed; with
//      --slow-clients N, at the same time N honest clients that are not instant of each
//      kind: a head sent in two halves 0.5 s apart, and a body of 300 KB at 100 KB/s (to
//      the store: a signed PUT, as the application uploads an avatar), and the share of
//      them served;
//   9. SIGTERM: the time the server takes to end with all of that open;
//  10. a second instance on the same port: its exit status (it must refuse, not share).
//
//     build/bench/fw_server_attack [--server appserver|objectstore|collector|token|proxy|all]
//                                  [--readers N] [--pipeline N] [--bulk N] [--stalled N]
//                                  [--fill N] [--fill-from N] [--samples N]
//                                  [--idle N] [--slow N] [--bodies N] [--crowd N] [--crowd-from N]
//                                  [--slow-clients N] [--requests N] [--pause MS] [--objects N]
//                                  [--server-files N] [--seconds S] [--build DIR]
//
// --build takes the servers from another build directory (DIR/tools/<name>/<name>), to
// compare with an older version. --server-files N starts the server with a limit of N open
// files (as `ulimit -n N` would, for it alone: the bench's own clients need more).
// Defaults: every server, no readers (400 requests pipelined each), no bulk, none stalled,
// no fill (from four addresses), 500 idle, 200 slow, no bodies, no crowd (from one
// address), no slow clients, 200 requests while 4-7 are held, kept 6 s before the requests
// start. --samples N: the real requests measured under readers and beside the bulk (200 by
// default), and the uploads under a fill (30), whatever --requests says. The abuse comes from
// 127.0.0.2 (the fill from 127.0.0.2-5, a crowd from many addresses from 127.0.1.x) and
// the real requests from 127.0.0.1, as strangers and clients come from addresses of their
// own. The measures:
//   a server under a crowd:     --crowd 10000 --slow 1500 --idle 0 --requests 100
//   ... at its descriptor limit: --server-files 300 --crowd 400 --slow 0 --idle 0 --requests 100
//                               --pause 300 (the store also --objects 1000; at the default cap
//                               --crowd 4800 without --server-files)
//   slow clients under it:      --crowd 10000 --crowd-from 64 --slow 0 --idle 0 --requests 100
//                               --slow-clients 20
//   clients that do not read:   --readers 70 --idle 0 --slow 0 --requests 0
//   a full pool of bodies:      --fill 128 --idle 0 --slow 0 --requests 0 (the collector: --fill 512)
//   ... from the uploads' own address: --fill 33 --fill-from 0 --idle 0 --slow 0 --requests 0
//                               (the collector: --fill 130)
//   large answers at full speed: --server objectstore --bulk 32 --idle 0 --slow 0 --requests 0
//   clients that stop reading:  --server objectstore --stalled 1000 --idle 0 --slow 0 --requests 0
// Each server is started from the build (port 0, data in a temporary directory of the
// system's, TMPDIR) and stopped at the end; the directory goes however the program ends. A load
// generator with its own report rather than a Google Benchmark program: the measure is
// what clients meet under abuse.

#include "platform/crypto/Crypto.h"
#include "tools/common/Text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

constexpr uint32_t kClientAddress = INADDR_LOOPBACK;             // 127.0.0.1
constexpr uint32_t kStrangerAddress = INADDR_LOOPBACK + 1;       // 127.0.0.2, and the three after it
constexpr uint32_t kCrowdAddresses = INADDR_LOOPBACK + (1 << 8); // 127.0.1.0: a crowd from many
constexpr const char* kStoreKey = "a";                           // the store's key for the bench, and
constexpr const char* kStoreSecret = "b";                        // its secret
constexpr const char* kStoreBucket = "bench";

// A socket bound to `from` and connected (or, with SOCK_NONBLOCK in `flags`, connecting)
// to the server, with a receive buffer of `receiveBuffer` bytes if given; -1 when that
// fails at once.
int connectTo(int port, uint32_t from = kClientAddress, int flags = 0, int receiveBuffer = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd < 0) {
        return -1;
    }
    if (receiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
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

// Sends all of it on a blocking socket; false when the connection fails or stalls for the
// socket's send time-out.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t count = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(count));
    }
    return true;
}

// Connections from a stranger that send nothing and connect again as soon as the server
// closes them (or refuses them), on a thread of their own until destroyed, from
// `addresses` addresses (one: 127.0.0.2).
class Crowd {
public:
    Crowd(int port, int size, int addresses) : m_port(port), m_size(size), m_addresses(std::max(addresses, 1)) {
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
    uint32_t address(long serial) const {
        return m_addresses == 1 ? kStrangerAddress : kCrowdAddresses + 1 + static_cast<uint32_t>(serial % m_addresses);
    }
    void run() {
        int poller = epoll_create1(EPOLL_CLOEXEC);
        int missing = m_size;
        long serial = 0;
        std::unordered_set<int> open;
        std::vector<epoll_event> events(1024);
        while (m_running) {
            for (; missing > 0; --missing) {
                int fd = connectTo(m_port, address(serial++), SOCK_NONBLOCK);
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
    int m_addresses;
    std::atomic<bool> m_running { true };
    std::atomic<long> m_reconnects { 0 };
    std::thread m_thread;
};

// The Content-Length of an answer's head (without its blank line), or 0.
size_t contentLength(const std::string& head) {
    static const std::regex length(R"(\r\n[Cc]ontent-[Ll]ength:\s*(\d+))");
    std::smatch match;
    return std::regex_search(head, match, length) ? std::stoul(match[1]) : 0;
}

// Reads one response (head and Content-Length body) within 30 s: the answer's status, or 0
// when none came whole; `closes` (if given) tells whether the answer ends the connection
// (Connection: close).
int readAnswer(int fd, bool* closes = nullptr) {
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
            std::string head = in.substr(0, headEnd);
            need = headEnd + 4 + contentLength(head);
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

// Sends the request and reads one response: its status, or 0.
int exchange(int fd, const std::string& request, bool* closes = nullptr) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return 0;
    }
    return readAnswer(fd, closes);
}

// An answer that counts as served: one came, and not a failure of the server (5xx) nor a
// time-out (408).
bool served(int status) {
    return status != 0 && status != 408 && status < 500;
}

// A request to the store under the bench's key, "Host" the bare address (the bench's bucket).
std::string signedRequest(const std::string& method, const std::string& key, size_t bodyLength) {
    std::time_t now = std::time(nullptr);
    std::tm parts {};
    gmtime_r(&now, &parts);
    char date[64];
    std::strftime(date, sizeof(date), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    std::string toSign = method + "\n\n\n" + date + "\n/" + kStoreBucket + "/" + key;
    auto digest = pcrypto::hmacSha1(pcrypto::bytesOf(kStoreSecret), pcrypto::bytesOf(toSign));
    std::string signature =
        tools::base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    std::string text = method + " /" + key + " HTTP/1.1\r\nHost: 127.0.0.1\r\nDate: " + date +
                       "\r\nAuthorization: CS " + kStoreKey + ":" + signature + "\r\n";
    if (method == "PUT" || method == "POST") {
        text += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    }
    return text + "\r\n";
}

struct Server {
    std::string name;
    std::string binary;
    std::vector<std::string> arguments; // before "--port N"
    std::vector<std::string> environment;
    std::regex listening; // the port in the first output line, as group 1
    std::string request;  // one real request
    std::string slowHead; // what the slow connections trickle
    // What a client that does not read pipelines, and the real request measured
    // meanwhile; null: no such attack.
    std::function<std::string()> readerRequest;
    std::function<std::string()> readerHonest;
    // A request for a large answer (the store's 20 MB object); null: no bulk attack.
    std::function<std::string()> bulkRequest;
    // The head of an upload with a body of so many bytes (signed for the store); `serial`
    // tells uploads apart. Null: the server takes none.
    std::function<std::string(size_t length, long serial)> uploadHead;
    size_t maxBodyBytes {
        0
    }; // the server's largest body: its pool of bodies in hand is four of these, at least 256 MiB
};

struct Child {
    pid_t pid { -1 };
    int output { -1 };
};

Child launch(const Server& server, const std::string& port, bool quiet, int files = 0) {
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
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    Child child;
    pid_t bench = getpid();
    child.pid = fork();
    if (child.pid == 0) {
        // The server ends with the bench, however the bench ends (if it ended before the
        // signal was asked for, the server is not started).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != bench) {
            _exit(127);
        }
        dup2(fds[1], STDOUT_FILENO);
        if (files > 0) {
            rlimit limit { static_cast<rlim_t>(files), static_cast<rlim_t>(files) };
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (quiet) {
            int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDERR_FILENO);
        }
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

// The number of the first line of the file that `format` reads (one %ld), or -1.
long scanFile(const std::string& path, const char* format) {
    FILE* file = std::fopen(path.c_str(), "r");
    long value = -1;
    char line[256];
    while (file && std::fgets(line, sizeof(line), file)) {
        if (std::sscanf(line, format, &value) == 1) {
            break;
        }
    }
    if (file) {
        std::fclose(file);
    }
    return value;
}

// The process's resident memory in KiB, or -1.
long residentKiB(pid_t pid) {
    return scanFile("/proc/" + std::to_string(pid) + "/status", "VmRSS: %ld kB");
}

// The same in MiB.
long residentMiB(pid_t pid) {
    long kib = residentKiB(pid);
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

std::string percent(int part, int whole) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.0f %%", 100.0 * part / std::max(whole, 1));
    return text;
}

// The wait before the i-th request of a client that pauses up to `most` seconds: 0 to `most`
// in steps of a sixth, round and round.
double pauseBefore(int i, double most) {
    return most * (i % 7) / 6;
}

// Real requests, each on a new connection made by `make`, at least `spacing` seconds apart,
// each sent up to `delay` seconds (see pauseBefore()) after its connection was made: their
// latencies (the pause left out), and how many failed (no answer, or a 5xx).
std::vector<double> freshRequests(int port, int requests, int& failures, const std::function<std::string()>& make,
                                  double spacing = 0, double delay = 0) {
    std::vector<double> latencies;
    failures = 0;
    for (int i = 0; i < requests; ++i) {
        auto start = Clock::now();
        int fd = connectTo(port);
        double paused = fd >= 0 ? pauseBefore(i, delay) : 0;
        pause(paused);
        int status = fd >= 0 ? exchange(fd, make()) : 0;
        latencies.push_back(seconds(start) - paused);
        failures += status == 0 || status >= 500;
        if (fd >= 0) {
            close(fd);
        }
        if (seconds(start) < spacing) {
            pause(spacing - seconds(start));
        }
    }
    return latencies;
}

// Clients that pipeline requests and read nothing, a wave every 10 s, while real requests
// are measured.
void readersAttack(const Server& server, int port, pid_t pid, int count, int pipeline, int requests) {
    if (!server.readerRequest || count <= 0) {
        return;
    }
    int unloadedFailures = 0;
    double unloaded = quantile(freshRequests(port, 20, unloadedFailures, server.readerHonest), 0.5);
    std::atomic<bool> attacking { true };
    std::vector<int> readers;
    std::mutex readersMutex;
    std::thread waves([&] {
        while (attacking) {
            std::string text;
            for (int i = 0; i < pipeline; ++i) {
                text += server.readerRequest();
            }
            for (int i = 0; i < count && attacking; ++i) {
                int fd = connectTo(port, kStrangerAddress + static_cast<uint32_t>(i % 4), 0, 1024);
                if (fd < 0) {
                    continue;
                }
                // As much of the pipeline as the connection takes; the rest is not sent.
                (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                std::lock_guard lock(readersMutex);
                readers.push_back(fd);
            }
            for (int i = 0; i < 100 && attacking; ++i) {
                pause(0.1);
            }
        }
    });
    pause(1);
    int failures = 0;
    std::vector<double> latencies = freshRequests(port, requests, failures, server.readerHonest, 0.1);
    long resident = residentMiB(pid);
    attacking = false;
    waves.join();
    int late = static_cast<int>(std::count_if(latencies.begin(), latencies.end(), [](double t) { return t > 1; }));
    std::printf("    readers: %d connections a wave (a 1 KiB receive buffer, %d requests pipelined, nothing read)\n",
                count, pipeline);
    report("  real requests", latencies, failures);
    std::printf("      %d of %zu over 1 s, median %.1f ms against %.1f ms unloaded (x%.1f), server %ld MiB\n", late,
                latencies.size(), quantile(latencies, 0.5) * 1000, unloaded * 1000,
                unloaded > 0 ? quantile(latencies, 0.5) / unloaded : 0.0, resident);
    for (int fd : readers) {
        close(fd);
    }
}

// Bodies that fill the server's pool, each from one of four addresses, sent at once less
// their last 60 bytes and then a byte every 5 s, connecting again when closed; meanwhile
// real uploads of 10,000 bytes, one a second.
void fillAttack(const Server& server, int port, pid_t pid, int count, int from, int samples) {
    if (!server.uploadHead || count <= 0) {
        return;
    }
    size_t pool = std::max<size_t>(4 * server.maxBodyBytes, size_t(256) << 20);
    size_t length = std::min(server.maxBodyBytes, pool / static_cast<size_t>(count));
    // Each body short of its end by 60 bytes, or less when that would leave room for a
    // real upload in the pool.
    const std::string bulk(length - std::min<size_t>(60, 8000 / static_cast<size_t>(count)), 'f');
    std::atomic<bool> attacking { true };
    std::atomic<long> reconnects { 0 };
    std::atomic<bool> filled { false };
    std::thread attacker([&] {
        std::vector<int> fds(static_cast<size_t>(count), -1);
        std::vector<Clock::time_point> opened(fds.size());
        std::vector<Clock::time_point> lastByte(fds.size());
        long serial = 0;
        auto open = [&](size_t i) {
            uint32_t address =
                from == 0 ? kClientAddress : kStrangerAddress + static_cast<uint32_t>(i % static_cast<size_t>(from));
            int fd = connectTo(port, address);
            timeval patience { 60, 0 }; // as long as a server that writes the bodies to its disk may take
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
            if (fd >= 0) {
                (void)sendAll(fd, server.uploadHead(length, serial++) + bulk); // if refused: again on the next round
            }
            fds[i] = fd;
            opened[i] = lastByte[i] = Clock::now();
        };
        // A byte every 5 s to each body open, from its bulk on.
        auto trickle = [&](size_t i) {
            if (fds[i] >= 0 && seconds(lastByte[i]) >= 5) {
                (void)send(fds[i], "f", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                lastByte[i] = Clock::now();
            }
        };
        for (size_t i = 0; i < fds.size() && attacking; ++i) {
            open(i);
            for (size_t before = 0; before < i; ++before) {
                trickle(before);
            }
        }
        filled = true;
        while (attacking) {
            pause(0.5);
            for (size_t i = 0; i < fds.size() && attacking; ++i) {
                pollfd entry { fds[i], POLLIN, 0 };
                if (fds[i] >= 0 && poll(&entry, 1, 0) <= 0) {
                    trickle(i);
                } else if (seconds(opened[i]) >= 1) { // answered (refused, cut) or closed: again
                    if (fds[i] >= 0) {
                        close(fds[i]);
                        ++reconnects;
                    }
                    open(i);
                }
            }
        }
        for (int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    });
    while (!filled) {
        pause(0.1);
    }
    long resident = residentMiB(pid);
    int stored = 0;
    std::vector<double> latencies;
    const std::string body(10000, 'u');
    for (int i = 0; i < samples; ++i) {
        auto start = Clock::now();
        int fd = connectTo(port);
        int status = fd >= 0 ? exchange(fd, server.uploadHead(body.size(), 1000000 + i) + body) : 0;
        stored += status / 100 == 2 || (server.name != "objectstore" && served(status));
        latencies.push_back(seconds(start));
        if (fd >= 0) {
            close(fd);
        }
        if (seconds(start) < 1) {
            pause(1 - seconds(start));
        }
    }
    attacking = false;
    attacker.join();
    std::printf("    fill: %d bodies of %zu bytes from %s (%zu MiB), a byte every 5 s after the first\n", count, length,
                from == 0 ? "the real uploads' own address" : (std::to_string(from) + " addresses").c_str(),
                count * length >> 20);
    std::printf("      real uploads of 10,000 bytes stored: %d of %d (%s), p50 %.1f ms, max %.1f ms; the bodies "
                "connected again %ld times; server %ld MiB\n",
                stored, samples, percent(stored, samples).c_str(), quantile(latencies, 0.5) * 1000,
                quantile(latencies, 1.0) * 1000, reconnects.load(), resident);
}

// Honest clients that are not instant, `rounds` of each kind on threads of their own: a
// head in two halves 0.5 s apart, and a body of 300 KB at 100 KB/s.
struct SlowClients {
    std::atomic<int> halvesServed { 0 };
    std::atomic<int> bodiesServed { 0 };
    std::vector<std::thread> threads;

    void start(const Server& server, int port, int rounds) {
        if (rounds <= 0) {
            return;
        }
        threads.emplace_back([this, &server, port, rounds] {
            size_t half = server.request.find("\r\n\r\n") / 2;
            for (int i = 0; i < rounds; ++i) {
                int fd = connectTo(port);
                if (fd >= 0 && sendAll(fd, server.request.substr(0, half))) {
                    pause(0.5);
                    halvesServed += sendAll(fd, server.request.substr(half)) && served(readAnswer(fd));
                }
                close(fd);
            }
        });
        if (!server.uploadHead) {
            return;
        }
        threads.emplace_back([this, &server, port, rounds] {
            const size_t length = 300000;
            const std::string piece(10000, 'b');
            for (int i = 0; i < rounds; ++i) {
                int fd = connectTo(port);
                bool sent = fd >= 0 && sendAll(fd, server.uploadHead(length, 2000000 + i));
                auto start = Clock::now();
                for (size_t at = 0; sent && at < length; at += piece.size()) {
                    double due = static_cast<double>(at) / 100000;
                    if (seconds(start) < due) {
                        pause(due - seconds(start));
                    }
                    sent = sendAll(fd, piece);
                }
                bodiesServed += sent && served(readAnswer(fd));
                close(fd);
            }
        });
    }
    void finish(const Server& server, int rounds) {
        for (auto& thread : threads) {
            thread.join();
        }
        if (rounds <= 0) {
            return;
        }
        std::printf("    slow clients: head in halves 0.5 s apart served %d of %d (%s)", halvesServed.load(), rounds,
                    percent(halvesServed, rounds).c_str());
        if (server.uploadHead) {
            std::printf(", %s of 300 KB at 100 KB/s served %d of %d (%s)",
                        server.name == "objectstore" ? "signed PUT" : "body", bodiesServed.load(), rounds,
                        percent(bodiesServed, rounds).c_str());
        }
        std::printf("\n");
    }
};

// The memory of every TCP socket of the system in KiB (their buffers, both ends of a
// loopback connection), or -1.
long socketKiB() {
    long pages = scanFile("/proc/net/sockstat", "TCP: inuse %*d orphan %*d tw %*d alloc %*d mem %ld");
    return pages < 0 ? -1 : pages * (sysconf(_SC_PAGESIZE) / 1024);
}

// One client taking large answers one after the other on a connection kept alive, as fast
// as they come: what it has read of the current answer.
struct BulkClient {
    int fd { -1 };
    std::string head;  // of the current answer, until its end
    size_t left { 0 }; // of its body, once the head is read
};

// Clients that take large answers as fast as they come, each on a connection of its own
// from 127.0.0.2-5, asking again as soon as one has arrived, eight to a thread (as many
// machines' clients would, rather than one thread each starving the rest of this one);
// meanwhile real small requests on new connections, their latency against the unloaded
// one, and the bytes a second all the large answers took together.
void bulkAttack(const Server& server, int port, int count, int samples) {
    if (!server.bulkRequest || count <= 0) {
        return;
    }
    int unloadedFailures = 0;
    std::vector<double> unloadedLatencies = freshRequests(port, samples, unloadedFailures, server.readerHonest, 0.02);
    std::atomic<bool> running { true };
    std::atomic<uint64_t> received { 0 };
    std::atomic<int> answers { 0 };
    std::atomic<int> failures { 0 };
    const std::string request = server.bulkRequest();
    std::vector<std::thread> threads;
    for (int first = 0; first < count; first += 8) {
        threads.emplace_back([&, first] {
            int poller = epoll_create1(EPOLL_CLOEXEC);
            std::vector<BulkClient> clients(static_cast<size_t>(std::min(8, count - first)));
            auto ask = [&](size_t i) {
                BulkClient& client = clients[i];
                if (client.fd < 0) {
                    client.fd = connectTo(port, kStrangerAddress + static_cast<uint32_t>((first + i) % 4));
                    epoll_event event {};
                    event.events = EPOLLIN;
                    event.data.u64 = i;
                    epoll_ctl(poller, EPOLL_CTL_ADD, client.fd, &event);
                }
                client.head.clear();
                client.left = 0;
                if (!sendAll(client.fd, request)) {
                    ++failures;
                    close(client.fd); // leaves the poll set with it
                    client.fd = -1;
                }
            };
            for (size_t i = 0; i < clients.size(); ++i) {
                ask(i);
            }
            std::vector<char> buffer(1 << 20);
            epoll_event events[8];
            while (running) {
                int ready = epoll_wait(poller, events, 8, 100);
                for (int e = 0; e < ready; ++e) {
                    size_t i = events[e].data.u64;
                    BulkClient& client = clients[i];
                    bool inHead = client.left == 0;
                    ssize_t got = recv(client.fd, buffer.data(), inHead ? 4096 : std::min(buffer.size(), client.left),
                                       MSG_DONTWAIT);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                        ++failures;
                        close(client.fd);
                        client.fd = -1;
                        ask(i);
                        continue;
                    }
                    if (got < 0) {
                        continue;
                    }
                    received += static_cast<uint64_t>(got);
                    if (!inHead) {
                        client.left -= static_cast<size_t>(got);
                    } else {
                        client.head.append(buffer.data(), static_cast<size_t>(got));
                        size_t end = client.head.find("\r\n\r\n");
                        if (end == std::string::npos) {
                            continue;
                        }
                        size_t total = contentLength(client.head.substr(0, end));
                        client.left = total - std::min(total, client.head.size() - end - 4);
                    }
                    if (client.left == 0) {
                        ++answers;
                        ask(i);
                    }
                }
            }
            for (BulkClient& client : clients) {
                if (client.fd >= 0) {
                    close(client.fd);
                }
            }
            close(poller);
        });
    }
    pause(1);
    uint64_t before = received;
    auto start = Clock::now();
    int smallFailures = 0;
    std::vector<double> latencies = freshRequests(port, samples, smallFailures, server.readerHonest, 0.02);
    double elapsed = seconds(start);
    uint64_t during = received - before;
    running = false;
    for (auto& thread : threads) {
        thread.join();
    }
    double unloaded = quantile(unloadedLatencies, 0.5);
    std::printf("    bulk: %d clients taking large answers at full speed from 4 addresses, 8 a thread\n", count);
    std::printf("      %.0f MB/s together over %.1f s (%d answers whole, %d cut)\n",
                static_cast<double>(during) / elapsed / 1e6, elapsed, answers.load(), failures.load());
    report("  small requests", latencies, smallFailures);
    std::printf("      median %.2f ms against %.2f ms unloaded (x%.1f)\n", quantile(latencies, 0.5) * 1000,
                unloaded * 1000, unloaded > 0 ? quantile(latencies, 0.5) / unloaded : 0.0);
}

// Clients that each ask for a large answer and read nothing (a 1 KiB receive buffer), held
// open: what each of them costs the server once it has sent what their sockets take.
void stalledAttack(const Server& server, int port, pid_t pid, int count) {
    if (!server.bulkRequest || count <= 0) {
        return;
    }
    pause(1);
    long userBefore = residentKiB(pid);
    long socketsBefore = socketKiB();
    std::vector<int> stalled;
    const std::string request = server.bulkRequest();
    for (int i = 0; i < count; ++i) {
        int fd = connectTo(port, kStrangerAddress + static_cast<uint32_t>(i % 4), 0, 1024);
        if (fd >= 0 && sendAll(fd, request)) {
            stalled.push_back(fd);
        } else if (fd >= 0) {
            close(fd);
        }
    }
    pause(3); // the server sends what their sockets take, and then waits
    long userDuring = residentKiB(pid);
    long socketsDuring = socketKiB();
    for (int fd : stalled) {
        close(fd);
    }
    size_t held = std::max<size_t>(stalled.size(), 1);
    std::printf("    stalled: %zu clients asking for a large answer and reading nothing\n", stalled.size());
    std::printf("      each costs the server %.1f KB of its memory; the sockets of both ends %.1f KB more (the "
                "whole system's)\n",
                static_cast<double>(userDuring - userBefore) * 1.024 / static_cast<double>(held),
                static_cast<double>(socketsDuring - socketsBefore) * 1.024 / static_cast<double>(held));
}

struct Options {
    int readers { 0 };
    int bulk { 0 };
    int stalled { 0 };
    int pipeline { 400 };
    int fill { 0 };
    int fillFrom { 4 };
    int samples { -1 }; // -1: 200 requests under readers and bulk, 30 uploads under a fill
    int idle { 500 };
    int slow { 200 };
    int bodies { 0 };
    int crowd { 0 };
    int crowdFrom { 1 };
    int slowClients { 0 };
    int requests { 200 };
    double pause { 0 }; // seconds, at most, before each real request (see pauseBefore())
    int objects { 0 };
    int serverFiles { 0 }; // the server's limit of open files; 0: as it is
    double hold { 6 };
};

// Rounds of a signed PUT, GET, DELETE and GET of an object of their own on a connection kept
// alive (a new one when the server closes it or answers nothing): what the store answered
// that was not so, an object there answered 404 or a DELETE answered 204 that left it.
void objectRounds(int port, int rounds) {
    int fd = -1;
    int requests = 0;
    int busy = 0;
    int unanswered = 0;
    auto ask = [&](const std::string& request) {
        if (fd < 0) {
            fd = connectTo(port);
        }
        bool closes = false;
        int status = fd >= 0 ? exchange(fd, request, &closes) : 0;
        ++requests;
        busy += status == 503;
        unanswered += status == 0;
        if ((status == 0 || closes) && fd >= 0) {
            close(fd);
            fd = -1;
        }
        return status;
    };
    int stored = 0;
    int missing = 0;
    int deleted = 0;
    int stayed = 0;
    const std::string body(100, 'o');
    for (int i = 0; i < rounds; ++i) {
        const std::string key = "check/" + std::to_string(i);
        if (ask(signedRequest("PUT", key, body.size()) + body) != 200) {
            continue;
        }
        ++stored;
        missing += ask(signedRequest("GET", key, 0)) == 404;
        if (ask(signedRequest("DELETE", key, 0)) != 204) {
            continue;
        }
        ++deleted;
        // A 503 or no answer tells nothing of the object yet: it is asked again.
        int after = 0;
        for (int tries = 0; tries < 20 && (after == 0 || after == 503); ++tries) {
            after = ask(signedRequest("GET", key, 0));
        }
        stayed += after == 200;
    }
    if (fd >= 0) {
        close(fd);
    }
    std::printf("    objects: %d rounds, %d requests: %d stored, %d of them answered 404 while there; %d deleted "
                "(204), %d of them still there; %d answered 503, %d not answered\n",
                rounds, requests, stored, missing, deleted, stayed, busy, unanswered);
}

// What the store must hold for the readers: a 20 MB object they ask for, and a 100-byte one
// the real requests ask for.
bool prepareStore(int port) {
    const std::string big(20'000'000, 'o');
    const std::string small(100, 's');
    int ok = 0;
    for (const auto& [key, body] : { std::pair<std::string, const std::string*>("big", &big), { "small", &small } }) {
        int fd = connectTo(port);
        ok += fd >= 0 && exchange(fd, signedRequest("PUT", key, body->size()) + *body) == 200;
        close(fd);
    }
    return ok == 2;
}

void attack(const Server& server, const Options& options) {
    std::printf("%s\n", server.name.c_str());
    Child child = launch(server, "0", true, options.serverFiles);
    std::smatch match;
    std::string line = readLine(child.output);
    if (!std::regex_search(line, match, server.listening)) {
        std::printf("    did not start: %s\n", line.c_str());
        waitExit(child.pid, 1);
        return;
    }
    int port = std::stoi(match[1]);
    // What the server prints from now on is read and dropped: a pipe nobody reads would fill
    // and stop the server in its next write, which is no attack of ours.
    std::thread drainOutput([fd = child.output] {
        char buffer[4096];
        while (read(fd, buffer, sizeof(buffer)) > 0) {
        }
    });
    long idleMiB = residentMiB(child.pid);
    auto real = [&server] { return server.request; };
    int unloadedFailures = 0;
    double unloaded = quantile(freshRequests(port, 20, unloadedFailures, real), 0.5);
    if (server.name == "objectstore" && (options.readers > 0 || options.bulk > 0 || options.stalled > 0) &&
        !prepareStore(port)) {
        std::printf("    the objects for the readers could not be stored\n");
    }
    // The real requests measured under each attack are its own, not those of the holds.
    int sampled = options.samples >= 0 ? options.samples : 200;
    readersAttack(server, port, child.pid, options.readers, options.pipeline, sampled);
    bulkAttack(server, port, options.bulk, sampled);
    stalledAttack(server, port, child.pid, options.stalled);
    fillAttack(server, port, child.pid, options.fill, options.fillFrom, options.samples >= 0 ? options.samples : 30);

    std::vector<int> held;
    for (int i = 0; i < options.idle; ++i) {
        held.push_back(connectTo(port, kStrangerAddress));
    }
    std::atomic<bool> trickling { true };
    std::vector<int> slowFds;
    for (int i = 0; i < options.slow; ++i) {
        slowFds.push_back(connectTo(port, kStrangerAddress));
    }
    std::mutex bodyMutex; // guards bodyFds, which close before the trickle ends
    std::vector<int> bodyFds;
    const std::string bodyStart = server.slowHead.substr(0, server.slowHead.find("X-Slow")) +
                                  "Content-Length: 2000000\r\n\r\n" + std::string(1 << 20, 'x');
    for (int i = 0; i < options.bodies && server.name != "proxy"; ++i) {
        int fd = connectTo(port, kStrangerAddress);
        timeval patience { 5, 0 }; // a server that stops reading does not hold the attack
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
        if (fd >= 0) {
            sendAll(fd, bodyStart);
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
                pause(0.1);
            }
        }
    });
    auto crowd = std::make_unique<Crowd>(port, options.crowd, options.crowdFrom);
    pause(options.hold);

    SlowClients slowClients;
    slowClients.start(server, port, options.slowClients);
    int freshFailures = 0;
    int requests = options.requests;
    std::vector<double> fresh = freshRequests(port, requests, freshFailures, real, 0, options.pause);
    if (requests > 0) {
        report("new connection each", fresh, freshFailures);
        std::printf("    served %d of %d (%.0f %%), median %.1f ms against %.1f ms unloaded (x%.1f)%s\n",
                    requests - freshFailures, requests, 100.0 * (requests - freshFailures) / std::max(requests, 1),
                    quantile(fresh, 0.5) * 1000, unloaded * 1000, unloaded > 0 ? quantile(fresh, 0.5) / unloaded : 0.0,
                    options.crowd > 0
                        ? (", the crowd reconnected " + std::to_string(crowd->reconnects()) + " times").c_str()
                        : "");
    }
    std::vector<double> kept;
    int keptFailures = 0;
    int fd = requests > 0 ? connectTo(port) : -1;
    for (int i = 0; i < requests && server.name != "proxy"; ++i) {
        pause(i > 0 ? pauseBefore(i, options.pause) : 0);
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
    if (fd >= 0) {
        close(fd);
    }
    if (server.name != "proxy" && requests > 0) {
        report("one kept-alive", kept, keptFailures);
    }
    if (server.name == "objectstore" && options.objects > 0) {
        objectRounds(port, options.objects);
    }
    slowClients.finish(server, options.slowClients);
    if (!bodyFds.empty()) {
        long holdingMiB = residentMiB(child.pid);
        std::unique_lock lock(bodyMutex);
        for (int& bodyFd : bodyFds) {
            close(bodyFd);
            bodyFd = -1;
        }
        lock.unlock();
        pause(2);
        std::printf(
            "    resident memory        %ld MiB before, %ld MiB holding %zu bodies, %ld MiB after they closed\n",
            idleMiB, holdingMiB, bodyFds.size(), residentMiB(child.pid));
    }

    Child second = launch(server, std::to_string(port), true, options.serverFiles);
    int secondStatus = waitExit(second.pid, 10);
    std::printf("    a second instance on the port exits with %d%s\n", secondStatus,
                secondStatus == 1    ? " (refused)"
                : secondStatus == -1 ? " (still running: it shares the port)"
                                     : "");
    close(second.output);

    auto stopStart = Clock::now();
    kill(child.pid, SIGTERM);
    int status = waitExit(child.pid, 60);
    std::printf("    SIGTERM with %d idle and %d slow connections open: exit %d after %.2f s\n", options.idle,
                options.slow, status, seconds(stopStart));
    crowd.reset();
    trickling = false;
    trickle.join();
    for (int heldFd : held) {
        close(heldFd);
    }
    for (int slowFd : slowFds) {
        close(slowFd);
    }
    drainOutput.join(); // the server has ended: its output is at its end
    close(child.output);
}

std::string envelopeUpload() {
    // Not an envelope: refused at once, after the whole request was read.
    std::string body(200, 'x');
    return "POST /app_logs HTTP/1.1\r\nHost: x\r\nMsg-Type: envelope\r\nContent-Type: envelope\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Removes the directory once this process has ended, however it ends (even killed
// outright): a child that waits for the end of a pipe only this process holds open.
void removeWhenDone(const std::string& directory) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    pid_t watcher = fork();
    if (watcher == 0) {
        close(ends[1]);
        signal(SIGINT, SIG_IGN); // a ^C reaches the whole group: the watcher outlives it
        signal(SIGTERM, SIG_IGN);
        char byte = 0;
        while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        std::error_code error;
        for (int attempt = 0; attempt < 5 && std::filesystem::exists(directory, error); ++attempt) {
            std::filesystem::remove_all(directory, error); // a server killed with us may still be writing
            pause(0.2);
        }
        _exit(0);
    }
    close(ends[0]); // the write end stays open, unused, until this process ends
}

const char* kUsage = "usage: fw_server_attack [--server appserver|objectstore|collector|token|proxy|all]\n"
                     "                        [--readers N] [--pipeline N] [--bulk N] [--stalled N]\n"
                     "                        [--fill N] [--fill-from N] [--samples N]\n"
                     "                        [--idle N] [--slow N] [--bodies N] [--crowd N] [--crowd-from N]\n"
                     "                        [--slow-clients N] [--requests N] [--pause MS] [--objects N]\n"
                     "                        [--server-files N] [--seconds S] [--build DIR]\n"
                     "Abuses the stand-in servers over loopback and reports what real requests meet meanwhile\n"
                     "(see the head of bench/ServerAttack.cpp).\n";

} // namespace

int main(int argc, char** argv) {
    std::string which = "all";
    Options options;
    std::string build;
    for (int i = 1; i < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&](int& into) {
            char* end = nullptr;
            long parsed = value ? std::strtol(value, &end, 10) : -1;
            if (!value || *end != '\0' || parsed < 0 || parsed > 1000000) {
                return false;
            }
            into = static_cast<int>(parsed);
            return true;
        };
        bool ok = value != nullptr;
        if (option == "--server" && value) {
            which = value;
            const std::set<std::string> names { "appserver", "objectstore", "collector", "token", "proxy", "all" };
            ok = names.count(which) > 0;
        } else if (option == "--build" && value) {
            build = value;
        } else if (option == "--seconds" && value) {
            char* end = nullptr;
            options.hold = std::strtod(value, &end);
            ok = *end == '\0' && options.hold >= 0;
        } else if (option == "--readers") {
            ok = number(options.readers);
        } else if (option == "--bulk") {
            ok = number(options.bulk);
        } else if (option == "--stalled") {
            ok = number(options.stalled);
        } else if (option == "--pipeline") {
            ok = number(options.pipeline);
        } else if (option == "--fill") {
            ok = number(options.fill);
        } else if (option == "--fill-from") {
            ok = number(options.fillFrom) && options.fillFrom <= 4;
        } else if (option == "--samples") {
            ok = number(options.samples);
        } else if (option == "--idle") {
            ok = number(options.idle);
        } else if (option == "--slow") {
            ok = number(options.slow);
        } else if (option == "--bodies") {
            ok = number(options.bodies);
        } else if (option == "--crowd") {
            ok = number(options.crowd);
        } else if (option == "--crowd-from") {
            ok = number(options.crowdFrom) && options.crowdFrom >= 1 && options.crowdFrom <= 250;
        } else if (option == "--slow-clients") {
            ok = number(options.slowClients);
        } else if (option == "--requests") {
            ok = number(options.requests);
        } else if (option == "--pause") {
            int milliseconds = 0;
            ok = number(milliseconds) && milliseconds <= 60000;
            options.pause = milliseconds / 1000.0;
        } else if (option == "--objects") {
            ok = number(options.objects);
        } else if (option == "--server-files") {
            ok = number(options.serverFiles) && options.serverFiles >= 64;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    signal(SIGPIPE, SIG_IGN);

    std::error_code noTemporary;
    std::string dir = (std::filesystem::temp_directory_path(noTemporary) / "fw_server_attack.XXXXXX").string();
    if (noTemporary || !mkdtemp(dir.data())) {
        std::perror("fw_server_attack: no temporary directory");
        return 1;
    }
    removeWhenDone(dir);
    std::regex listening(R"(listening on [0-9.]+:(\d+))");
    auto binary = [&](const char* name, const char* built) {
        return build.empty() ? std::string(built) : build + "/tools/" + name + "/" + name;
    };
    // The servers' bodies in hand wait in files in the bench's directory.
    const std::string spool = "TMPDIR=" + dir;
    const std::vector<Server> servers = {
        { "appserver",
          binary("appserver", FW_APPSERVER_BINARY),
          {},
          { spool },
          listening,
          "POST /rezuvuDovirozuv/APP/100001 HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
          "Content-Length: 37\r\n\r\nparam=%7B%22code%22%3A%22100001%22%7D",
          "POST /rezuvuDovirozuv/APP/100001 HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(4000, 'a'),
          [] { return std::string("GET /rezuvuDovirozuv/pic/banner1.png HTTP/1.1\r\nHost: x\r\n\r\n"); },
          [] { return std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n"); },
          {},
          [](size_t length, long) {
              return "POST /rezuvuDovirozuv/APP/100001 HTTP/1.1\r\nHost: x\r\nContent-Type: "
                     "application/x-www-form-urlencoded\r\nContent-Length: " +
                     std::to_string(length) + "\r\n\r\n";
          },
          2 << 20 },
        { "objectstore",
          binary("objectstore", FW_OBJECTSTORE_BINARY),
          { "--data", dir + "/store", "--bucket", kStoreBucket },
          { std::string("FW_OBJECTSTORE_KEYS=") + kStoreKey + ":" + kStoreSecret, spool },
          listening,
          "GET /d?host=cs.flowcloud.cn HTTP/1.1\r\nHost: x\r\n\r\n",
          "PUT /k HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(4000, 'a'),
          [] { return signedRequest("GET", "big", 0); },
          [] { return signedRequest("GET", "small", 0); },
          [] { return signedRequest("GET", "big", 0); },
          [](size_t length, long serial) { return signedRequest("PUT", "up/" + std::to_string(serial), length); },
          size_t(1) << 30 },
        { "collector",
          binary("collector", FW_COLLECTOR_BINARY),
          {},
          { spool },
          listening,
          envelopeUpload(),
          "POST /app_logs HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(4000, 'a'),
          [] { return envelopeUpload(); },
          [] { return envelopeUpload(); },
          {},
          [](size_t length, long) {
              return "POST /app_logs HTTP/1.1\r\nHost: x\r\nMsg-Type: envelope\r\nContent-Type: "
                     "envelope\r\nContent-Length: " +
                     std::to_string(length) + "\r\n\r\n";
          },
          512 << 10 },
        { "token",
          binary("carrierpeer", FW_CARRIERPEER_BINARY),
          { "--proxy-port", "0" },
          { "FW_CARRIERPEER_SECRET=s" },
          std::regex(R"(token service on 127\.0\.0\.1:(\d+))"),
          "POST /api/server/getToken.do HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\nappId=K",
          "POST /api/server/getToken.do HTTP/1.1\r\nX-Slow: " + std::string(4000, 'a'),
          {},
          {},
          {},
          {},
          16 << 10 },
        { "proxy",
          binary("carrierpeer", FW_CARRIERPEER_BINARY),
          { "--token-port", "0" },
          { "FW_CARRIERPEER_SECRET=s" },
          std::regex(R"(forward proxy on 127\.0\.0\.1:(\d+))"),
          "GET http://portal.test/ HTTP/1.1\r\nUser-Agent: MToken1/123\r\n\r\n",
          "GET http://portal.test/ HTTP/1.1\r\nX-Slow: " + std::string(4000, 'a'),
          {},
          {},
          {},
          {},
          64 << 10 },
    };
    for (const Server& server : servers) {
        if (which == "all" || which == server.name) {
            attack(server, options);
        }
    }
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    return error ? 1 : 0;
}
