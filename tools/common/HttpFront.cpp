#include "tools/common/HttpFrontInternal.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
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
// 2. A few loops (one per two cores; the first runs on serve()'s thread) do all the work
//    with sockets. Each owns the connections it watches: it reads their heads and bodies
//    (the read deadline from a request's first byte, the head caps, the body's pace),
//    sends their answers as fast as each client takes them, and drains refused ones
//    before they close; no other thread touches them. The first loop also accepts, and
//    hands the new connections round the loops. A worker never touches a socket: it runs
//    one complete request and hands the answer to a loop (its own, or, for an answer with
//    a body to send, the loop with the fewest such under way). So a connection is always
//    one loop's or one worker's. A client that is slow, idle or does not read holds a
//    socket and one answer, never a thread: the next request of a connection is not read
//    before its answer has left. The first loop accepts a bounded burst of connections a
//    pass, so a crowd that reconnects as fast as it is closed cannot keep it from reading
//    the clients it has accepted.
// 3. What is scarce is shared between clients, told apart by their addresses (an IPv6
//    one by its /64, see peerKey()), rather than given first come, first served, for the
//    whole server whichever loops their connections are on (the counts and the indexes
//    that order connections by their last progress are under one mutex; a loop that
//    chooses another loop's connection to give way marks it, takes it out of every index
//    and out of what it counts against at once, and hands it to its loop, which closes or
//    refuses it; a marked connection is never handed to a worker):
//    - workers: complete requests wait in a WorkerPool keyed by address, whose threads take
//      the addresses in turn; when its queue is full, the address with the most waiting
//      gives one up (answered 503) to an address with fewer, or the newcomer is refused;
//    - the pool of bodies in hand: bytes count as they arrive (never as a head announces
//      them) against the pool and a share of one address; when the pool is short, the
//      body of the address holding the most, the one of them longest without a byte, is
//      refused (503) to make room for an address holding less; inside an address (its
//      share full, or none other holding more), of its bodies holding more than the
//      newcomer's will, the one longest without a byte; else the newcomer is refused;
//    - connections: at the cap a draining one gives way, else one of the address holding the
//      most connections: an idle one (nothing of a request sent: of its few longest idle,
//      one of the accepting loop's, which closes it at once, else the longest idle), to a
//      newcomer of that address or of one holding fewer; where it holds none idle, the one
//      receiving a request or taking its answer that has gone longest without a byte, to a
//      newcomer of an address holding fewer by two or more; else the newcomer is refused. So
//      a crowd from one address makes room only for itself. One whose request waits unread
//      is never closed: it is read instead, or left to its own loop to read; and one whose
//      request comes before its loop closes it is told 503. A socket counts against the cap
//      until it is closed (chosen to give way, refused or draining): beyond a few of those
//      still to be closed (a 16th of the cap, 64 at most), the newcomer one gives way to waits
//      for its loop to close it, and no other is accepted meanwhile.
//      Every byte of a request or answer is progress; the head deadline, the body's pace and
//      the write time-out bound the slow ones. A deadline judges a connection only after its
//      loop has taken what came on it (and sent what its client made room for): a loop that
//      comes late closes no request that arrived in time.
// 4. A complete head is checked (lengths, the service's head check) and its whole body
//    collected by its loop (a chunked one decoded): in memory up to a share of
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
//    held in memory. A body of known length from a content provider is not gathered: the
//    loop asks the provider for a piece at a time as the client takes the last one (the
//    first with the head, and a bounded number of pieces a pass), so it must be quick. A
//    file's body (setFileContent()) never passes through the front's memory: the loop
//    sends it from the file with sendfile(2), a piece a turn. A socket holds few bytes
//    of an answer that have not left (TCP_NOTSENT_LOWAT), so a client that does not read
//    costs a socket, a small buffer of the system's and an open file. What a client
//    pipelines beyond its request stays in its socket while the answer leaves (heads are
//    read a few kilobytes at a time, bodies no further than their end). A single range of
//    bytes of a GET is answered here (the library's answers are wrong at the edges of the
//    body, and would be coded by it): 206 with the bytes asked for, 416 when none of them
//    exists, a HEAD the same head; another Range, or one on another method, is ignored, and
//    so is one whose If-Range is a date the handler did not mark strong (setLastModified()):
//    only the handler can know that no other version had that second. The conditions of a
//    GET or a HEAD are read from the head as the front read it (the library drops a field
//    without a value, and an empty If-Match must fail). A small answer leaves in one send (with TCP_NODELAY, nothing
//    waits for a delayed ACK).
// 6. Nothing a request makes happen ends the server: whatever throws while an answer is
//    made (a handler, the library, a provider, the range step, a head check, a raw
//    handler) is answered 500 and the connection closed after it (a provider's first
//    piece leaves with the head, so that one that throws at once can be); a provider that
//    throws once the head has left, or answers false, ends the connection there.
// 7. Room is kept under the descriptor limit for a file beside every connection's socket
//    (a body's, or an answer's), so that a connection taken on is never refused a file.
// 8. stop() turns newcomers away and closes every connection but those whose answers are
//    under way; the loops go on sending those, and the answers the workers finish
//    meanwhile (a request a worker has not begun is dropped), until nothing is left to send
//    or the stop's bound (HttpLimits::stopSendSeconds) has passed, and then close what is
//    left. A worker has nothing to wait for but its handler.
//
// The front's files: this one (the loop, the workers' side, serving and stopping),
// HttpFrontReading.cpp (heads, bodies, chunks, ranges), HttpFrontSharing.cpp (what is
// shared between addresses, and who gives way) and HttpFrontSending.cpp (answers and
// refusals as their clients take them).

namespace tools {

using namespace httpfront;

thread_local HttpFront::Impl::Connection* HttpFront::Impl::answering = nullptr;
thread_local HttpFront::Impl::Loop* HttpFront::Impl::current = nullptr;

HttpFront::Impl::Loop::Loop(Impl& front, size_t number) : impl(front), index(number) {
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = wakeFd;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event);
}

HttpFront::Impl::Loop::~Loop() {
    ::close(epollFd);
    ::close(wakeFd);
}

void HttpFront::Impl::Loop::hand(Handed given) {
    {
        std::lock_guard lock(handedMutex);
        handed.push_back(std::move(given));
    }
    wake();
}

void HttpFront::Impl::Loop::wake() const {
    uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof(one));
}

void HttpFront::Impl::run(Loop& loop) {
    current = &loop;
    double lastSweep = fnd::monotonicNow();
    bool stopSeen = false;
    epoll_event events[256];
    while (true) {
        if (stopping && !stopSeen) {
            stopSeen = true;
            beginStop(loop);
        }
        if (stopSeen && (stopDone(loop) || fnd::monotonicNow() >= stopDeadline)) {
            break;
        }
        int count = epoll_wait(loop.epollFd, events, 256, kSliceMs);
        loop.drawsLeft = kDrawsPerPass;
        // Requests, small answers and what was handed over first; then the pieces of large
        // answers, which would otherwise hold them up by a pass's worth.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < count; ++i) {
                int fd = events[i].data.fd;
                if (fd == loop.wakeFd) {
                    if (round == 0) {
                        takeHanded(loop);
                    }
                } else if (loop.index == 0 && fd == listenFd) {
                    if (round == 0) {
                        acceptAll(loop);
                    }
                } else if (auto found = loop.watched.find(fd); found != loop.watched.end()) {
                    std::shared_ptr<Connection> connection = found->second;
                    bool large = connection->phase == Phase::Sending && connection->draw && connection->outSent == 0 &&
                                 connection->out.empty();
                    if (large != (round == 1)) {
                        continue;
                    }
                    if (connection->phase == Phase::Sending) {
                        onWritable(connection);
                    } else {
                        onReadable(connection);
                    }
                }
            }
        }
        if (loop.index == 0 && waitingForRoom && !stopSeen) {
            acceptAll(loop); // the room may have been made meanwhile
        }
        double now = fnd::monotonicNow();
        if (now - lastSweep >= 0.02) {
            sweep(loop, now);
            if (loop.index == 0) {
                giveMemoryBack();
            }
            lastSweep = now;
        }
    }
    current = nullptr;
}

void HttpFront::Impl::beginStop(Loop& loop) {
    if (loop.index == 0 && listenFd >= 0) {
        // Refused from now on rather than left waiting in the backlog for a second.
        epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
        ::close(listenFd);
        listenFd = -1;
    }
    if (loop.index == 0 && waitingForRoom) {
        ::close(waitingForRoom->fd); // nothing of it was read: it goes as the waiting ones do
        waitingForRoom.reset();
    }
    std::vector<std::shared_ptr<Connection>> waiting;
    for (const auto& [fd, connection] : loop.watched) {
        if (connection->phase != Phase::Sending && connection->phase != Phase::Draining) {
            waiting.push_back(connection);
        }
    }
    for (const auto& connection : waiting) {
        close(connection);
    }
}

bool HttpFront::Impl::stopDone(Loop& loop) {
    std::lock_guard lock(loop.handedMutex);
    return loop.watched.empty() && loop.handed.empty() && withWorkers == 0;
}

void HttpFront::Impl::takeHanded(Loop& loop) {
    // The wake is taken before what it announces: whoever hands a connection over
    // meanwhile wakes the loop again, rather than leaving it until someone else does.
    uint64_t count = 0;
    (void)!::read(loop.wakeFd, &count, sizeof(count));
    std::vector<Loop::Handed> taken;
    {
        std::lock_guard lock(loop.handedMutex);
        taken.swap(loop.handed);
    }
    for (Loop::Handed& given : taken) {
        const std::shared_ptr<Connection>& connection = given.connection;
        switch (given.hand) {
        case Loop::Hand::Adopt:
            watch(loop, connection);
            if (stopping) {
                close(connection); // nothing of it was read: it goes as the waiting ones did
            }
            break;
        case Loop::Hand::Answer:
            --withWorkers;
            connection->phase = Phase::Sending;
            watch(loop, connection);
            answer(connection, given.after);
            break;
        case Loop::Hand::GiveUp: {
            // It may have moved on since it was asked (to a worker, or closed): only its
            // owner may look at it, and the owner is known under the lock.
            bool mine = false;
            {
                std::lock_guard lock(shareMutex);
                mine = connection->owner == &loop;
            }
            if (mine) {
                actOnGiveUp(connection);
            }
            break;
        }
        case Loop::Hand::Pass:
            given.passed();
            break;
        }
    }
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
        epoll_ctl(connection.home->epollFd, EPOLL_CTL_MOD, connection.fd, &event);
        connection.listening = events;
    }
}

void HttpFront::Impl::watch(Loop& loop, const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    c.home = &loop;
    c.listening = eventsFor(c.phase);
    epoll_event event {};
    event.events = c.listening;
    event.data.fd = c.fd;
    epoll_ctl(loop.epollFd, EPOLL_CTL_ADD, c.fd, &event);
    loop.watched[c.fd] = connection;
    c.isWatched = true;
    std::lock_guard lock(shareMutex);
    c.owner = &loop;
    c.arriving = false;
    placeLocked(c);
}

void HttpFront::Impl::unwatch(Connection& connection) {
    if (!connection.isWatched) {
        return;
    }
    {
        std::lock_guard lock(shareMutex);
        leaveSlotLocked(connection);
        reindexLocked(*connection.peer);
        connection.owner = nullptr;
    }
    Loop& loop = *connection.home;
    epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, connection.fd, nullptr);
    connection.isWatched = false;
    loop.watched.erase(connection.fd); // may drop the last reference but the caller's
}

void HttpFront::Impl::close(const std::shared_ptr<Connection>& connection) {
    endDraw(*connection);
    unwatch(*connection);
    bool wake = false;
    {
        std::lock_guard lock(shareMutex);
        wake = releaseLocked(*connection);
    }
    if (wake) { // the first loop waits for this room
        loops.front()->wake();
    }
}

void HttpFront::Impl::dispatch(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    bool givenUp = false;
    {
        // Out of every index at once, unless another loop has just asked it to give way: a
        // connection with a worker is nobody's to close.
        std::lock_guard lock(shareMutex);
        givenUp = c.givenUp != GiveUp::None;
        if (!givenUp) {
            leaveSlotLocked(c);
            reindexLocked(*c.peer);
        }
    }
    if (givenUp) {
        actOnGiveUp(connection);
        return;
    }
    unwatch(c);
    c.phase = Phase::Working;
    ++withWorkers;
    bool queued = pool->trySubmit(c.peer->key, [this, connection](WorkerPool::JobRun run) {
        if (run == WorkerPool::JobRun::Run && !stopping) {
            work(connection);
        } else if (!stopping) {
            --withWorkers;
            refuseBusy(connection); // given up for an address with fewer waiting: on the submitting loop
        } else {
            --withWorkers; // not begun before the stop: closed with its last reference
        }
    });
    if (!queued) {
        --withWorkers;
        refuseBusy(connection);
    }
}

void HttpFront::Impl::work(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    c.out.clear();
    c.outSent = 0;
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
    if (loopsEnded) {
        --withWorkers;
        return; // past the stop's deadline: closed with its last reference
    }
    // An answer with a large body to send goes to the loop with the fewest under way, so
    // that large answers spread over the loops; any other back to the loop it came from.
    Loop* target = connection->home;
    if (connection->draw && connection->draw->end - connection->draw->offset > kFlushBytes) {
        for (const auto& loop : loops) {
            if (loop->drawing < target->drawing) {
                target = loop.get();
            }
        }
    }
    target->hand({ connection, Loop::Hand::Answer, after });
}

bool HttpFront::Impl::owns(const Loop& loop, const std::shared_ptr<Connection>& connection) {
    // Asked of the loop's own map: a connection it handed to a worker may meanwhile be
    // another thread's, and its fields are not this loop's to read.
    auto found = loop.watched.find(connection->fd);
    return found != loop.watched.end() && found->second == connection;
}

void HttpFront::Impl::catchUp(Loop& loop, const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    if (c.phase == Phase::Sending) {
        pump(connection); // a piece that leaves now renews the deadline
        return;
    }
    // No further than what had come: a client that sends as fast as it is read holds the
    // loop no longer than a pass would.
    int waiting = 0;
    if (ioctl(c.fd, FIONREAD, &waiting) != 0) {
        return;
    }
    for (size_t taken = 0; taken < static_cast<size_t>(waiting) && owns(loop, connection) &&
                           (c.phase == Phase::Waiting || c.phase == Phase::Reading || c.phase == Phase::Draining);) {
        size_t count = onReadable(connection);
        if (count == 0) {
            break;
        }
        taken += count;
    }
}

void HttpFront::Impl::sweep(Loop& loop, double now) {
    std::vector<std::shared_ptr<Connection>> due;
    for (const auto& [fd, connection] : loop.watched) {
        if (now >= connection->deadline) {
            due.push_back(connection);
        }
    }
    for (const auto& connection : due) {
        if (!owns(loop, connection)) {
            continue; // closed meanwhile to make room for a body
        }
        // The loop may come late, held up by the machine or by its own work: what the client
        // sent before the deadline ran out, or took of an answer, has been waiting for it, and
        // a request that came in time is answered rather than closed unread. The deadline
        // then judges what is left (a head's time counts from its first byte as read).
        catchUp(loop, connection);
        if (!owns(loop, connection) || now < connection->deadline) {
            continue;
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
    if (limits.loops == 0) {
        limits.loops = WorkerPool::threadsForCores(1, 2, 64) / 2;
    }
    if (limits.maxConnections == 0) {
        rlimit files {};
        size_t allowed = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                             ? static_cast<size_t>(files.rlim_cur)
                             : 4096;
        // Beside its socket, a connection may hold a file: its body's while it arrives or
        // waits for a worker, or the one its answer is sent from. Room is kept for that,
        // and for a file of each worker's handler and the front's own.
        size_t kept = 128 + limits.workers + 2 * limits.loops;
        limits.maxConnections = std::clamp<size_t>(allowed > kept ? (allowed - kept) / 2 : 16, 16, 4096);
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
    for (size_t i = 0; i < limits.loops; ++i) {
        m_impl->loops.push_back(std::make_unique<Impl::Loop>(*m_impl, i));
    }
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
    m_impl->loopsEnded = false;
    m_impl->withWorkers = 0;
    return boundPort;
}

void HttpFront::serve() {
    Impl& impl = *m_impl;
    if (impl.listenFd < 0 || impl.stopping) {
        return;
    }
    impl.pool = std::make_unique<WorkerPool>(impl.limits.workers, impl.limits.queueLength);
    Impl::Loop& first = *impl.loops.front();
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = impl.listenFd;
    epoll_ctl(first.epollFd, EPOLL_CTL_ADD, impl.listenFd, &event);
    impl.router->setListening(true);
    for (size_t i = 1; i < impl.loops.size(); ++i) {
        Impl::Loop& loop = *impl.loops[i];
        loop.thread = std::thread([&impl, &loop] { impl.run(loop); });
    }
    impl.serving = true;
    impl.run(first);
    for (size_t i = 1; i < impl.loops.size(); ++i) {
        impl.loops[i]->thread.join();
    }
    // The loops have sent what they could by the stop's deadline: what is still open
    // closes, and a request still in a worker's hands closes with its last owner.
    impl.loopsEnded = true;
    if (impl.listenFd >= 0) {
        epoll_ctl(first.epollFd, EPOLL_CTL_DEL, impl.listenFd, nullptr);
        ::close(impl.listenFd);
        impl.listenFd = -1;
    }
    {
        std::lock_guard lock(impl.shareMutex);
        impl.draining.clear();
        impl.peersByCount.clear();
        impl.peersByIdle.clear();
        impl.peersWithBodies.clear();
        for (auto& [key, peer] : impl.peers) {
            peer->idle.clear();
            peer->busy.clear();
            peer->bodies.clear();
            peer->countKey.reset();
            peer->idleKey.reset();
        }
        for (auto& loop : impl.loops) {
            for (auto& [fd, connection] : loop->watched) {
                connection->slot = Impl::Slot::None;
                connection->inBodies = false;
                connection->owner = nullptr;
            }
        }
    }
    // The connections go outside the lock: a body gives its bytes back under it.
    for (auto& loop : impl.loops) {
        for (auto& [fd, connection] : loop->watched) {
            epoll_ctl(loop->epollFd, EPOLL_CTL_DEL, fd, nullptr);
            connection->isWatched = false;
        }
        loop->watched.clear();
    }
    impl.pool->shutdown();
    impl.pool.reset();
    // No worker is left to hand anything over: what was handed too late goes now.
    for (auto& loop : impl.loops) {
        std::vector<Impl::Loop::Handed> handed;
        {
            std::lock_guard lock(loop->handedMutex);
            handed.swap(loop->handed);
        }
        loop->drawing = 0;
    }
    {
        std::lock_guard lock(impl.shareMutex);
        impl.peers.clear();
        impl.openConnections = 0;
        impl.leavingConnections = 0;
        impl.roomAwaited = false;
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
    if (!m_impl->stopping) {
        m_impl->stopDeadline = fnd::monotonicNow() + m_impl->limits.stopSendSeconds;
    }
    m_impl->stopping = true;
    m_impl->router->setListening(false);
    for (const auto& loop : m_impl->loops) {
        loop->wake();
    }
    if (m_impl->ownThread.joinable()) {
        m_impl->ownThread.join();
    }
}

bool HttpFront::isServing() const {
    return m_impl->serving;
}

void HttpFront::waitForLoops() {
    // A pass's events are all seen to before the loop takes what was handed to it after
    // they came, so each loop's coming round to a Pass handed now ends the pass it was in.
    auto left = std::make_shared<std::atomic<size_t>>(m_impl->loops.size());
    for (const auto& loop : m_impl->loops) {
        loop->hand({ nullptr, Impl::Loop::Hand::Pass, Impl::After::Reuse, [left] { --*left; } });
    }
    while (*left > 0 && m_impl->serving && !m_impl->stopping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
