#include "tools/common/HttpFrontInternal.h"

#include "platform/foundation/Clock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <iterator>

// How the HTTP front shares what is scarce between clients told apart by their addresses:
// the pool of bodies in hand, and the connections at the cap (which of them gives way to a
// newcomer), with the indexes that order them by their last progress.

namespace tools::httpfront {

// The text of an address (and its port).
std::string addressText(const sockaddr_storage& address, int* port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
        *port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
        *port = ntohs(v6->sin6_port);
    }
    return text;
}

} // namespace tools::httpfront

namespace tools {

using namespace httpfront;

std::string peerKey(std::string_view address) {
    std::string text(address);
    in6_addr v6 {};
    if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
        return text;
    }
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        char v4[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &v6.s6_addr[12], v4, sizeof(v4));
        return v4;
    }
    std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), 0);
    char prefix[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &v6, prefix, sizeof(prefix));
    return std::string(prefix) + "/64";
}

bool HttpFront::Impl::takePending(Connection& connection, size_t bytes) {
    Peer& peer = *connection.peer;
    while (true) {
        std::shared_ptr<Connection> givesWay;
        {
            // Who gives way is chosen on the look that found no room: room another loop
            // makes after a look it has left is never paid for with somebody's body.
            std::lock_guard lock(shareMutex);
            if (connection.givenUp != GiveUp::None) {
                return false; // asked to give way already
            }
            const bool sameAddress = bytes > limits.maxPeerBodyBytes - peer.bodyBytes;
            if (!sameAddress && bytes <= limits.maxPendingBodyBytes - pendingBodyBytes) {
                pendingBodyBytes += bytes;
                peer.bodyBytes += bytes;
                connection.body.reserved += bytes;
                connection.body.mayHold = true;
                return true;
            }
            givesWay = bodyGivingWayLocked(connection, bytes, sameAddress);
        }
        if (!givesWay) {
            return false;
        }
        carryOut(givesWay);
    }
}

void HttpFront::Impl::givePending(Body& body) {
    std::lock_guard lock(shareMutex);
    givePendingLocked(body);
}

void HttpFront::Impl::givePendingLocked(Body& body) {
    pendingBodyBytes -= body.reserved;
    body.peer().bodyBytes -= body.reserved;
    body.reserved = 0;
}

bool HttpFront::Impl::releaseLocked(Connection& connection) {
    if (!connection.counted) {
        return false;
    }
    connection.counted = false;
    --openConnections;
    stayLocked(connection);
    Peer& peer = *connection.peer;
    if (peer.connections > 0 && --peer.connections == 0) {
        if (auto found = peers.find(peer.key); found != peers.end() && found->second.get() == &peer) {
            peers.erase(found);
        }
    }
    reindexLocked(peer);
    return roomAwaited;
}

bool HttpFront::Impl::stayLocked(Connection& connection) {
    if (!connection.leaving) {
        return false;
    }
    connection.leaving = false;
    --leavingConnections;
    return roomAwaited;
}

void HttpFront::Impl::giveUpLocked(Connection& connection, GiveUp why) {
    connection.givenUp = why;
    leaveSlotLocked(connection);
    reindexLocked(*connection.peer);
    if (why == GiveUp::Close || why == GiveUp::CloseIdle) {
        // Its socket stays open until its loop closes it, and counts until then: the newcomer
        // it gives way to is taken on meanwhile only while few such stand beyond the cap.
        connection.leaving = true;
        ++leavingConnections;
    } else {
        // Its body's bytes are free for the one it gives way to at once; the body goes with
        // the refusal its loop sends.
        givePendingLocked(connection.body);
    }
}

void HttpFront::Impl::carryOut(const std::shared_ptr<Connection>& connection) {
    Loop* owner = nullptr;
    {
        std::lock_guard lock(shareMutex);
        owner = connection->owner;
    }
    if (!owner) {
        return; // closed meanwhile
    }
    if (owner == current) {
        actOnGiveUp(connection);
    } else {
        owner->hand({ connection, Loop::Hand::GiveUp });
    }
}

void HttpFront::Impl::actOnGiveUp(const std::shared_ptr<Connection>& connection) {
    Connection& c = *connection;
    GiveUp why = GiveUp::None;
    {
        std::lock_guard lock(shareMutex);
        why = c.givenUp;
        if (why == GiveUp::Refuse) {
            c.givenUp = GiveUp::None; // a connection like any other again, once refused
        } else if (why == GiveUp::CloseIdle) {
            c.givenUp = GiveUp::Told; // seen to: whatever comes of it below, it is not seen to again
        }
    }
    // Chosen while nothing of a request had come, it may have been sent one since, or read
    // some: a client whose request has come is told (503), never closed in silence.
    int waiting = 0;
    const bool requestCame =
        why == GiveUp::CloseIdle &&
        (c.phase == Phase::Reading ||
         (c.phase == Phase::Waiting && (!c.in.empty() || (::ioctl(c.fd, FIONREAD, &waiting) == 0 && waiting > 0))));
    if (why == GiveUp::Close || (why == GiveUp::CloseIdle && !requestCame && c.phase == Phase::Waiting)) {
        close(connection);
        return;
    }
    if (why == GiveUp::CloseIdle) {
        // It stays (to be told, or it has moved on): the room it was to make is made again.
        bool wake = false;
        {
            std::lock_guard lock(shareMutex);
            wake = stayLocked(c);
        }
        if (wake) {
            loops.front()->wake();
        }
    }
    if (requestCame) {
        refuse(connection, refusalFor(503, nullptr));
    } else if (why == GiveUp::Refuse && c.phase == Phase::Reading) {
        refuse(connection, refusalFor(503, nullptr));
    } else if (why == GiveUp::Refuse) {
        place(c); // it has moved on meanwhile (refused for something else): back where it belongs
    }
}

void HttpFront::Impl::setPhase(Connection& connection, Phase phase) {
    connection.phase = phase;
    listenFor(connection);
    place(connection);
}

void HttpFront::Impl::touch(Connection& connection) {
    connection.progress = ++progressCount;
    place(connection);
}

void HttpFront::Impl::place(Connection& connection) {
    std::lock_guard lock(shareMutex);
    placeLocked(connection);
}

// Out of its slot, the peer's indexes left for the caller to bring up to date.
void HttpFront::Impl::leaveSlotLocked(Connection& connection) {
    Peer& peer = *connection.peer;
    std::pair<uint64_t, Connection*> key(connection.slotKey, &connection);
    switch (connection.slot) {
    case Slot::Draining:
        draining.erase(key);
        break;
    case Slot::Idle:
        peer.idle.erase(key);
        break;
    case Slot::Busy:
        peer.busy.erase(key);
        break;
    case Slot::None:
        break;
    }
    if (connection.inBodies) {
        peer.bodies.erase(key);
    }
    connection.slot = Slot::None;
    connection.inBodies = false;
}

void HttpFront::Impl::placeLocked(Connection& connection) {
    leaveSlotLocked(connection);
    Peer& peer = *connection.peer;
    // One asked to give way stays out of every slot until its loop has seen to it.
    if ((!connection.isWatched && !connection.arriving) || connection.givenUp != GiveUp::None) {
        reindexLocked(peer);
        return;
    }
    std::pair<uint64_t, Connection*> key(connection.progress, &connection);
    connection.slotKey = connection.progress;
    switch (connection.phase) {
    case Phase::Draining:
        draining.insert(key);
        connection.slot = Slot::Draining;
        break;
    case Phase::Waiting:
        peer.idle.insert(key);
        connection.slot = Slot::Idle;
        break;
    case Phase::Reading:
    case Phase::Sending:
        peer.busy.insert(key);
        connection.slot = Slot::Busy;
        if (connection.phase == Phase::Reading && connection.body.reserved > 0) {
            peer.bodies.insert(key);
            connection.inBodies = true;
        }
        break;
    case Phase::Working:
        break;
    }
    reindexLocked(peer);
}

void HttpFront::Impl::reindexLocked(Peer& peer) {
    // Its place among the peers holding busy (or idle) connections, by its open connections.
    auto index = [&](std::set<std::pair<size_t, Peer*>>& byCount, std::optional<size_t>& key, const Ordered& held) {
        bool holds = !held.empty() && peer.connections > 0;
        if (key && (!holds || *key != peer.connections)) {
            byCount.erase({ *key, &peer });
            key.reset();
        }
        if (holds && !key) {
            byCount.insert({ peer.connections, &peer });
            key = peer.connections;
        }
    };
    index(peersByCount, peer.countKey, peer.busy);
    index(peersByIdle, peer.idleKey, peer.idle);
    if (peer.bodies.empty()) {
        peersWithBodies.erase(&peer);
    } else {
        peersWithBodies.insert(&peer);
    }
}

bool HttpFront::Impl::atCapLocked() const {
    return openConnections - leavingConnections >= limits.maxConnections;
}

bool HttpFront::Impl::makeRoom(Loop& loop, const Peer& newcomer) {
    // A draining connection goes first (it has had its answer). Else the address holding the
    // most connections gives way: an idle one of it (of its few longest idle, one of this
    // loop's own, which it closes at once, else the longest idle), to a newcomer of its
    // own or of an address holding fewer, so that a crowd that connects and sends nothing
    // makes room for itself, never at the cost of another address's kept-alive clients or of
    // a request arriving; or, where it holds no idle one, the one of its connections
    // receiving a request or taking an answer that has gone longest without a byte, to a
    // newcomer of an address holding fewer by two or more (else the two would only trade
    // places). Where the address holding the most gives none to this newcomer, the next may.
    // But one whose request is waiting unread is never closed (a crowd accepted since would
    // otherwise make it the oldest before its turn to be read came): this loop reads its own
    // at once, another loop's reads its own when it comes to it.
    // Each pass looks afresh: room may have been made since the caller's look or the last
    // pass (another loop closed one while this loop read), and then nobody gives way.
    for (int reads = 0;;) {
        std::shared_ptr<Connection> toRead;
        std::shared_ptr<Connection> givesWay;
        {
            std::lock_guard lock(shareMutex);
            if (!atCapLocked()) {
                return true;
            }
            Connection* chosen = nullptr;
            GiveUp why = GiveUp::Close;
            if (!draining.empty()) {
                chosen = draining.begin()->second;
            }
            Peer* busiest = peersByCount.empty() ? nullptr : peersByCount.rbegin()->second;
            const bool busyGivesWay =
                busiest && busiest != &newcomer && busiest->connections > newcomer.connections + 1;
            int looked = 0;
            for (auto held = peersByIdle.rbegin();
                 !chosen && !toRead && held != peersByIdle.rend() && looked < kMaxIdleLookedAt; ++held) {
                Peer& peer = *held->second;
                if (peer.connections < newcomer.connections ||
                    (busyGivesWay && busiest->connections > peer.connections)) {
                    break;
                }
                if (&peer != &newcomer && peer.connections == newcomer.connections) {
                    ++looked;
                    continue;
                }
                Connection* elsewhere = nullptr; // the longest idle, of another loop
                int candidates = 0;
                for (auto entry = peer.idle.begin(); entry != peer.idle.end() && looked < kMaxIdleLookedAt;
                     ++entry, ++looked) {
                    Connection* candidate = entry->second;
                    int waiting = 0;
                    if (::ioctl(candidate->fd, FIONREAD, &waiting) == 0 && waiting > 0) {
                        if (candidate->owner == &loop && reads < kMaxReadInstead) {
                            ++reads;
                            toRead = candidate->shared_from_this();
                            break;
                        }
                        continue;
                    }
                    if (candidate->owner == &loop) {
                        chosen = candidate;
                        break;
                    }
                    elsewhere = elsewhere ? elsewhere : candidate;
                    if (++candidates == kIdleLookedAtForOwn) {
                        break;
                    }
                }
                if (!chosen && !toRead) {
                    chosen = elsewhere;
                }
                if (chosen) {
                    why = GiveUp::CloseIdle;
                }
            }
            if (!chosen && !toRead && busyGivesWay) {
                chosen = busiest->busy.begin()->second;
            }
            if (chosen) {
                givesWay = chosen->shared_from_this();
                giveUpLocked(*chosen, why);
            }
        }
        if (toRead) {
            onReadable(toRead); // now reading, working, refused or gone: no longer idle
            continue;
        }
        if (!givesWay) {
            return false;
        }
        carryOut(givesWay);
        return true;
    }
}

std::shared_ptr<HttpFront::Impl::Connection> HttpFront::Impl::bodyGivingWayLocked(Connection& requester, size_t bytes,
                                                                                  bool sameAddress) {
    Peer& own = *requester.peer;
    Connection* chosen = nullptr;
    if (!sameAddress) {
        // The address holding the most (counting its bodies with workers too) gives up
        // the arriving body of its that has gone longest without a byte, if it holds more
        // than the requester's will.
        Peer* most = nullptr;
        size_t held = 0;
        for (Peer* peer : peersWithBodies) {
            if (peer->bodyBytes > held) {
                held = peer->bodyBytes;
                most = peer;
            }
        }
        if (most && most != &own && held > own.bodyBytes + bytes) {
            chosen = most->bodies.begin()->second;
        }
    }
    if (!chosen) {
        // Inside the requester's address (clients behind one NAT or proxy share it), as
        // between addresses: of its bodies that hold more than the requester's will, so
        // that the two do not merely trade places, the one longest without a byte.
        for (const auto& [progress, connection] : own.bodies) {
            if (connection != &requester && connection->body.reserved > requester.body.reserved + bytes) {
                chosen = connection;
                break;
            }
        }
    }
    if (!chosen) {
        return nullptr;
    }
    giveUpLocked(*chosen, GiveUp::Refuse);
    return chosen->shared_from_this();
}

void HttpFront::Impl::acceptAll(Loop& loop) {
    if (waitingForRoom) {
        if (!settle(loop)) {
            return;
        }
        epoll_event event {};
        event.events = EPOLLIN;
        event.data.fd = listenFd;
        epoll_ctl(loop.epollFd, EPOLL_CTL_ADD, listenFd, &event);
    }
    // A burst at most: with a crowd that connects again as soon as it is closed, accept
    // never runs dry, and the clients accepted must be read meanwhile.
    for (int accepted = 0; accepted < kAcceptBurst && !stopping; ++accepted) {
        sockaddr_storage address {};
        socklen_t length = sizeof(address);
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return; // EAGAIN, or out of descriptors until some close
        }
        Newcomer newcomer;
        newcomer.fd = fd;
        newcomer.address = addressText(address, &newcomer.port);
        std::string key = peerKey(newcomer.address);
        {
            std::lock_guard lock(shareMutex);
            std::shared_ptr<Peer>& peer = peers[key];
            if (!peer) {
                peer = std::make_shared<Peer>(key);
            }
            newcomer.from = peer; // makeRoom may erase the map's entry for it
        }
        waitingForRoom = std::move(newcomer);
        if (!settle(loop)) {
            // The backlog keeps the others until the room is there.
            epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
            return;
        }
    }
}

bool HttpFront::Impl::settle(Loop& loop) {
    Newcomer& newcomer = *waitingForRoom;
    Peer& from = *newcomer.from;
    const size_t closingAtMost = std::min(kClosingBeyondCap, limits.maxConnections / 16);
    for (bool counted = false; !counted;) {
        {
            std::lock_guard lock(shareMutex);
            roomAwaited = false;
            if (!atCapLocked()) {
                if (openConnections >= limits.maxConnections + closingAtMost) {
                    roomAwaited = true; // whoever closes one wakes this loop
                    return false;
                }
                peers[from.key] = newcomer.from;
                ++openConnections;
                ++from.connections;
                reindexLocked(from);
                counted = true;
                continue;
            }
        }
        if (!makeRoom(loop, from)) {
            {
                std::lock_guard lock(shareMutex);
                if (auto found = peers.find(from.key);
                    from.connections == 0 && found != peers.end() && found->second == newcomer.from) {
                    peers.erase(found);
                }
            }
            std::string busy = closingResponse(refusalFor(503, nullptr));
            (void)::send(newcomer.fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(newcomer.fd);
            waitingForRoom.reset();
            return true;
        }
    }
    auto connection =
        std::make_shared<Connection>(newcomer.fd, *this, newcomer.from, std::move(newcomer.address), newcomer.port);
    waitingForRoom.reset();
    connection->deadline = fnd::monotonicNow() + limits.keepAliveTimeoutSeconds;
    connection->progress = ++progressCount;
    // The connections go round the loops; each reads and answers its own.
    Loop& target = *loops[nextLoop++ % loops.size()];
    if (&target == &loop) {
        watch(loop, connection);
    } else {
        // Handed under the lock, so that a give-up of it can only follow the hand.
        std::lock_guard lock(shareMutex);
        connection->owner = &target;
        connection->arriving = true;
        placeLocked(*connection);
        target.hand({ connection, Loop::Hand::Adopt });
    }
    return true;
}

} // namespace tools
