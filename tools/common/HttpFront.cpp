#include "tools/common/HttpFrontInternal.h"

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
#include <unordered_map>

// Design notes
// ------------
// The HTTP library parses requests, routes them and writes responses; the front owns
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
// 3. What is scarce is shared between clients, told apart by their addresses (an IPv6
//    one by its /64, see peerKey()), rather than given first come, first served:
//    - workers: complete requests wait in a WorkerPool keyed by address, whose threads take
//      the addresses in turn; when its queue is full, the address with the most waiting
//      gives one up (answered 503) to an address with fewer, or the newcomer is refused;
//    - the pool of bodies in hand: bytes count as they arrive (never as a head announces
//      them) against the pool and a share of one address; when the pool is short, the
//      body of the address holding the most, the one of them longest without a byte, is
//      refused (503) to make room for an address holding less; inside an address (its
//      share full, or none other holding more), of its bodies holding more than the
//      newcomer's will, the one longest without a byte; else the newcomer is refused;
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
//
// The front's files: this one (the loop, the workers' side, serving and stopping),
// HttpFrontReading.cpp (heads, bodies, chunks, ranges), HttpFrontSharing.cpp (what is
// shared between addresses, and who gives way) and HttpFrontSending.cpp (answers and
// refusals as their clients take them).

namespace tools {

using namespace httpfront;

thread_local HttpFront::Impl::Connection* HttpFront::Impl::answering = nullptr;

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
        peers.erase(peer.key);
    }
    reindex(peer);
}

void HttpFront::Impl::dispatch(const std::shared_ptr<Connection>& connection) {
    unwatch(*connection);
    connection->phase = Phase::Working;
    bool queued = pool->trySubmit(connection->peer->key, [this, connection](WorkerPool::JobRun run) {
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
            c.out = raw(head, c.peerAddress);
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
    std::string where = addressWithPort(host, port);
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

std::string addressWithPort(std::string_view host, int port) {
    std::string text = host.find(':') == std::string_view::npos ? std::string(host) : "[" + std::string(host) + "]";
    return text + ":" + std::to_string(port);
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
