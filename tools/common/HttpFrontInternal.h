#pragma once

// What the files of the HTTP front share (HttpFront.cpp holds its design notes): its
// constants, the reading of heads, chunks and ranges, and the front's inner parts (the
// connections, their peers and bodies). Only the front's own files and its tests include it.

#include "tools/common/HttpFront.h"

#include "tools/common/WorkerPool.h"

#include "platform/foundation/Log.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tools::httpfront {

inline constexpr int kSliceMs = 50;       // a loop's longest wait, in which it sees a stop
inline constexpr int kAcceptBurst = 64;   // connections accepted in one pass of the first loop
inline constexpr int kMaxReadInstead = 8; // connections read, rather than closed, to make room for one
// Idle connections looked at to make room for one (each asked whether its request waits,
// under the lock): beyond them none gives way, and only a busy one may.
inline constexpr int kMaxIdleLookedAt = 64;
// Of the idle connections of the address that gives way, the longest idle so many are looked
// at for one of the accepting loop's own: that one is closed at once, and the newcomer need
// not wait for another loop to close one.
inline constexpr int kIdleLookedAtForOwn = 8;
// Sockets chosen to give way and not yet closed by their loops that may stand beyond the cap
// at once (a 16th of the cap at most): the newcomers they make room for are taken on
// meanwhile rather than each waiting for another loop, and the room kept for the front's own
// files holds them.
inline constexpr size_t kClosingBeyondCap = 64;
inline constexpr double kLingerSeconds = 0.5;
// A piece of an answer: drawn from a provider at once, or sent from a file in one turn, and
// sent within the write time-out.
inline constexpr size_t kFlushBytes = 256 * 1024;
// Pieces drawn from providers in one pass of a loop, all its connections together: clients
// taking large answers as fast as they come hold up the others' requests by that much at
// most.
inline constexpr int kDrawsPerPass = 16;
// Bytes of an answer a socket holds that have not left yet: a client that stops reading
// holds that much of the system's memory, not a whole send buffer.
inline constexpr size_t kUnsentBytes = 16 * 1024;
inline constexpr size_t kReadChunk = 64 * 1024;
// Read at a time while a head arrives: what a client pipelines beyond its request waits in
// the socket, not in the front's memory, while its answer leaves.
inline constexpr size_t kHeadReadBytes = 4 * 1024;
inline constexpr size_t kMaxChunkLine = 1024;
inline constexpr size_t kMaxTrailerBytes = 4096;
inline constexpr size_t kMaxFramingBytes = 64 * 1024; // of a chunked body, beyond twice the largest body
inline constexpr size_t kKeptBufferBytes =
    64 * 1024; // a connection's buffers beyond this are given back after a request
inline constexpr size_t kTrimBytes = 8 * 1024 * 1024; // body memory released before the allocator is asked to return it
// The field that carries a request's Content-Encoding past the library to its handler: not
// a token, so no request can send it.
inline constexpr const char* kSentCodingField = "(sent) Content-Encoding";
// The same for a Content-Type under which the library would read the body its own way.
inline constexpr const char* kSentTypeField = "(sent) Content-Type";
// The answer's mark that its Last-Modified is a strong validator (setLastModified()), taken
// off before the answer is written: not a token, so no handler sets it by chance.
inline constexpr const char* kStrongDateField = "(strong) Last-Modified";

// A complete response that closes the connection, for answers written without the library.
// An answer to a HEAD request has the head a GET would get and no body.
std::string closingResponse(const HttpReply& reply, bool toHead = false);

bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Without the blanks around it (and a line end's carriage returns).
std::string_view trimmed(std::string_view text);

// What parseHead reads beside the head itself.
struct HeadReading {
    std::string_view version; // as served: the request line's third part, "HTTP/1.1" for a later HTTP/1
    size_t hostFields { 0 };
};

// Takes up to `wanted` of what `held` (a std::atomic<size_t>, or what acts as one) leaves
// below `limit`, for threads that take and give back at once (the memory all bodies hold):
// they never hold more than the limit together. Answers what was taken; the taker gives it
// back by subtracting it.
template <typename Counter>
size_t takeWithin(Counter& held, size_t limit, size_t wanted) {
    // The room is taken in the step that finds it: the loops fill their bodies at once, and
    // each finding the same room would hold it several times over.
    size_t now = held.load();
    size_t take = 0;
    do {
        take = std::min(wanted, limit > now ? limit - now : 0);
    } while (take > 0 && !held.compare_exchange_weak(now, now + take));
    return take;
}

// The mutex of what the loops share (HttpFront::Impl::shareMutex): a std::mutex that calls a
// test's hook, where one is set, as a thread comes to take it, so that a test can hold a
// thread there (between two holds of it, say) while another takes it. Set by a test alone,
// while no front runs.
class ShareMutex {
public:
    static inline std::atomic<void (*)()> takingHook { nullptr };

    void lock() {
        if (void (*hook)() = takingHook.load(std::memory_order_acquire)) {
            hook();
        }
        m_mutex.lock();
    }
    void unlock() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// A head of lines ending in "\n" (or "\r\n"), or nothing when it is not one (see
// HttpFrontReading.cpp).
std::optional<HttpHead> parseHead(std::string_view text, HeadReading* reading = nullptr);

// The HTTP library decodes "%XX" and "%uXXXX" escapes in header values; this appends the
// field so that its decoding gives back the value as it was sent.
void appendHeader(std::string& head, std::string_view name, std::string_view value);

// Decodes a chunked body as its bytes arrive: the data goes to a sink, the framing is
// checked and dropped, and so are trailers. What follows the last chunk must be trailer
// fields and an empty line: anything else (a request, say, that a reader ending the body
// at the last chunk would take for the next one) is Bad.
class ChunkDecoder {
public:
    enum class State { SizeLine, Data, DataEnd, Trailer, Done, Bad, TooLarge, Stopped };
    using Sink = std::function<bool(const char* data, size_t size)>;

    void reset() { *this = ChunkDecoder(); }
    // Takes bytes up to the body's end (what follows belongs to the next request) and
    // answers how many. Data beyond maxData makes it TooLarge; a sink that answers false
    // makes it Stopped.
    size_t feed(const char* data, size_t size, size_t maxData, const Sink& sink);
    State state() const { return m_state; }

private:
    void takeLine(size_t maxData);

    State m_state { State::SizeLine };
    std::string m_line; // of the size line or trailer line being read
    size_t m_remaining { 0 };
    size_t m_data { 0 };
    size_t m_trailerBytes { 0 };
    bool m_sawReturn { false };
};

// One span of a "Range" field in bytes: first-last, first- (to the end) or -last (the
// last so many bytes, with no first).
struct ByteRange {
    std::optional<uint64_t> first;
    std::optional<uint64_t> last;
};

// The span of a Range field's value, or nothing when the value is not one span of bytes
// (another unit, several spans, no numbers, a last before the first): such a field is
// ignored and the whole body sent.
std::optional<ByteRange> parseByteRange(std::string_view value);

// Seconds since 1970 of an HTTP date in any of its three forms ("Sun, 06 Nov 1994 08:49:37
// GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"), or nothing when the
// text is none of them. `now` places a two-digit year in its century.
std::optional<int64_t> parseHttpDate(std::string_view text, int64_t now);

// An entity tag: "xyz" (strong) or W/"xyz" (weak).
struct EntityTag {
    bool weak { false };
    std::string_view opaque; // between the quotes
};

// The entity tags of a list such as an If-Match field's: nothing when it is not one ("*"
// included, which the caller tells apart).
std::optional<std::vector<EntityTag>> parseEntityTags(std::string_view list);

// The text of an address (and its port).
std::string addressText(const sockaddr_storage& address, int* port);

// The provider setFileContent() gives an answer: the front finds the file in it and sends
// the file itself; anyone else who draws the body reads it from the file.
struct FileContent {
    std::shared_ptr<const void> keepOpen;
    int fd { -1 };
    bool operator()(size_t offset, size_t length, httplib::DataSink& sink) const;
};

} // namespace tools::httpfront

namespace tools {

struct HttpFront::Impl {
    class Body;
    class Connection;
    class Loop;
    class RequestStream;
    class Router;
    struct Peer;
    struct Draw;

    HttpLimits limits;
    Refusal refusal;
    HeadCheck headCheck;
    RawHandler raw;
    std::unique_ptr<Router> router;

    int listenFd { -1 };
    int boundPort { 0 };
    std::atomic<bool> stopping { false };
    std::atomic<double> stopDeadline { 0 }; // monotonic seconds: the loops send what is made until then
    std::atomic<size_t> withWorkers { 0 };  // connections queued for a worker or in a worker's hands
    std::atomic<bool> loopsEnded { false }; // an answer a worker finishes now has nobody to send it
    std::atomic<bool> serving { false };
    std::thread ownThread; // the thread of start(), if any
    std::atomic<bool> serveEnded { false };
    // Body bytes held in memory by all connections. The loops add; whoever lets a body go
    // subtracts.
    std::atomic<size_t> bufferedBytes { 0 };
    std::atomic<uint64_t> progressCount { 0 }; // events of progress so far, which order connections by their last
    std::unique_ptr<WorkerPool> pool;
    std::vector<std::unique_ptr<Loop>> loops; // the first accepts, and hands the connections round
    size_t nextLoop { 0 };                    // the first loop's: where its next connection goes
    size_t bufferedPeak { 0 };                // the first loop's: of bufferedBytes since memory was last given back

    // What is shared between clients, for the whole server, whichever loop their
    // connections are on: guarded by shareMutex, as are each Peer's counts and indexes and
    // each connection's slot, owner and give-up. Nothing waits or calls out while holding it.
    httpfront::ShareMutex shareMutex;
    // Connections whose sockets are open, counted against the cap until they are closed: those
    // chosen to give way, and those refused or draining, too.
    size_t openConnections { 0 };
    size_t leavingConnections { 0 }; // of them, chosen to give way and not yet closed by their loops
    size_t pendingBodyBytes { 0 };   // body bytes taken on, in memory and files, by all connections
    std::unordered_map<std::string, std::shared_ptr<Peer>> peers; // of the open connections
    // The watched connections that may give way at the connection cap, each ordered by its
    // last progress: draining ones, and (in their Peer) idle and busy ones.
    using Ordered = std::set<std::pair<uint64_t, Connection*>>;
    Ordered draining;
    std::set<std::pair<size_t, Peer*>> peersByCount; // the peers with busy connections, by their open connections
    std::set<std::pair<size_t, Peer*>> peersByIdle;  // the peers with idle connections, by their open connections
    std::set<Peer*> peersWithBodies;                 // the peers with bodies arriving that hold bytes
    // The first loop's: a newcomer accepted at the cap, waiting while the connections chosen
    // to give way that stand beyond the cap (kClosingBeyondCap) are still to be closed by their
    // loops. No other is accepted meanwhile, so the sockets open pass the cap by those and this
    // one at most.
    struct Newcomer {
        int fd { -1 };
        std::shared_ptr<Peer> from;
        std::string address;
        int port { 0 };
    };
    std::optional<Newcomer> waitingForRoom;
    bool roomAwaited { false }; // guarded by shareMutex: a closing wakes the first loop

    // What a loop does with a connection once its answer has left.
    enum class After { Reuse, Drain };
    enum class Phase { Waiting, Reading, Working, Sending, Draining };
    enum class Slot { None, Draining, Idle, Busy }; // where a connection waits to give way at the cap
    // What another loop (or this one) asked of a connection to make room: to close (one
    // that was idle then: unless its request has come since, which is told 503), or to
    // refuse its arriving body (503). Its own loop carries it out; Told once an idle one's
    // refusal is under way (it closes after it, and counts against the cap until then).
    enum class GiveUp { None, Close, CloseIdle, Refuse, Told };
    // The connection whose request the calling worker runs, for the front's look at the
    // library's answer before it is written.
    static thread_local Connection* answering;
    static thread_local Loop* current; // the calling thread's loop, if it runs one

    HttpReply refusalFor(int status, const HttpHead* head) const {
        HttpReply reply;
        try {
            reply = refusal ? refusal(status, head) : HttpReply {};
        } catch (const std::exception& e) {
            fnd::log(std::string("http: a refusal failed to be made: ") + e.what());
            reply = HttpReply {};
        } catch (...) {
            fnd::log("http: a refusal failed to be made");
            reply = HttpReply {};
        }
        reply.status = status;
        return reply;
    }

    // Sharing: any loop's thread. Takes on `bytes` more body bytes for the connection's
    // request, making room if others hold more; false when nobody gives way (or the
    // connection was itself asked to give way). Gives a body's bytes back (any thread).
    bool takePending(Connection& connection, size_t bytes);
    void givePending(Body& body);
    void givePendingLocked(Body& body);
    // Holding shareMutex: every place under the cap is held by a connection that stays.
    bool atCapLocked() const;
    // The first loop, at the cap: makes a connection give way to the newcomer's; true too
    // when room was made meanwhile and nobody need give way.
    bool makeRoom(Loop& loop, const Peer& newcomer);
    // Holding shareMutex, on the same look that found no room: marks the body that gives way
    // to the requester's bytes (none: null); `sameAddress` when its address holds its share,
    // so that only one of its own bodies may.
    std::shared_ptr<Connection> bodyGivingWayLocked(Connection& requester, size_t bytes, bool sameAddress);
    // Holding shareMutex: marks the connection, takes it out of every index and gives back
    // what it counts against (its place under the cap, or its body's bytes).
    void giveUpLocked(Connection& connection, GiveUp why);
    // Has the connection's loop carry out its give-up: at once when it is the caller's.
    void carryOut(const std::shared_ptr<Connection>& connection);
    void actOnGiveUp(const std::shared_ptr<Connection>& connection);
    // Holding shareMutex: the connection no longer counts as open (its socket is closed);
    // true when the first loop waits for that room.
    bool releaseLocked(Connection& connection);
    // Holding shareMutex: a connection chosen to give way stays open after all (it is told
    // 503): true when the first loop waits for the room it was to make.
    bool stayLocked(Connection& connection);
    // Puts a watched connection where its phase and last progress have it (leaving where
    // it was), keeping its peer's indexes right.
    void place(Connection& connection);
    void placeLocked(Connection& connection);
    void leaveSlotLocked(Connection& connection);
    void reindexLocked(Peer& peer);
    void touch(Connection& connection);
    void setPhase(Connection& connection, Phase phase);

    // The connection's loop.
    void run(Loop& loop);
    // At the stop: the loop stops accepting, and closes every connection but those whose
    // answers are under way. It ends once it has nothing left to send and no worker holds a
    // connection, or at the stop's deadline.
    void beginStop(Loop& loop);
    bool stopDone(Loop& loop);
    void acceptAll(Loop& loop);
    // The first loop: takes the newcomer waiting for room on (false while the room made for it
    // is still held by a connection its loop has not closed), or refuses it when none gives way.
    bool settle(Loop& loop);
    void takeHanded(Loop& loop);
    // Reads what has come (a piece of it), and answers how many bytes that was: 0 when none
    // had come, or the connection ended.
    size_t onReadable(const std::shared_ptr<Connection>& connection);
    void onWritable(const std::shared_ptr<Connection>& connection);
    void advance(const std::shared_ptr<Connection>& connection);
    void takeBody(const std::shared_ptr<Connection>& connection, const char* data, size_t size);
    void refuse(const std::shared_ptr<Connection>& connection, const HttpReply& reply);
    void refuseBusy(const std::shared_ptr<Connection>& connection);
    void answer(const std::shared_ptr<Connection>& connection, After after);
    void pump(const std::shared_ptr<Connection>& connection);
    // What asking a provider for a piece came to: a piece, nothing more (it answered
    // false, or made nothing), or a failure (it threw).
    enum class Piece { Drawn, Ended, Failed };
    Piece drawPiece(Connection& connection);
    void sent(Connection& connection, size_t bytes);
    void endDraw(Connection& connection);
    void answered(const std::shared_ptr<Connection>& connection);
    void drain(const std::shared_ptr<Connection>& connection);
    void dispatch(const std::shared_ptr<Connection>& connection);
    void watch(Loop& loop, const std::shared_ptr<Connection>& connection);
    void unwatch(Connection& connection);
    void close(const std::shared_ptr<Connection>& connection);
    // What a loop waits for on a connection in the phase: room to send its answer, or
    // bytes (and the end of the stream).
    static uint32_t eventsFor(Phase phase);
    void listenFor(Connection& connection);
    // Whether the connection is the loop's, watched by it (not handed to a worker or closed).
    static bool owns(const Loop& loop, const std::shared_ptr<Connection>& connection);
    // Before a time-out judges a connection of the loop: what its client sent meanwhile is
    // read (as much as had come when it looked), and an answer it has room for is sent on.
    void catchUp(Loop& loop, const std::shared_ptr<Connection>& connection);
    void sweep(Loop& loop, double now);
    void giveMemoryBack();

    // Workers.
    void work(const std::shared_ptr<Connection>& connection);
    void prepareAnswer(const httplib::Request& request, httplib::Response& response);
    void giveBack(const std::shared_ptr<Connection>& connection, After after);
};

// One of the loops that do the work with sockets. Each watches its own connections (reads
// their requests, sends their answers), and takes those handed to it: new ones from the
// first loop, which accepts; answers from workers; connections it is asked to give up.
class HttpFront::Impl::Loop {
public:
    enum class Hand { Adopt, Answer, GiveUp, Pass };
    struct Handed {
        std::shared_ptr<Connection> connection;
        Hand hand;
        After after { After::Reuse };
        std::function<void()> passed {}; // Pass: called once the loop has come round to it
    };

    Loop(Impl& impl, size_t index);
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Any thread.
    void hand(Handed handed);
    void wake() const;

    Impl& impl;
    const size_t index;
    int epollFd { -1 };
    int wakeFd { -1 };
    std::thread thread; // of every loop but the first, which runs on serve()'s
    // The loop's own.
    std::unordered_map<int, std::shared_ptr<Connection>> watched;
    int drawsLeft { 0 }; // pieces of answers that may still be drawn from providers in this pass
    // Its connections whose answers' bodies are under way, read by workers choosing where
    // to hand a large answer.
    std::atomic<size_t> drawing { 0 };
    std::mutex handedMutex; // guards `handed`
    std::vector<Handed> handed;
};

// The connections of one client (an address, see peerKey()), and the body bytes their
// requests hold. Guarded by shareMutex.
struct HttpFront::Impl::Peer {
    explicit Peer(std::string peerKey) : key(std::move(peerKey)) {}

    const std::string key;
    size_t bodyBytes { 0 };
    size_t connections { 0 };       // open
    Ordered idle;                   // watched ones waiting for a request, nothing of it sent
    Ordered busy;                   // watched ones receiving a request or sending its answer
    Ordered bodies;                 // those of them whose bodies are arriving and hold bytes
    std::optional<size_t> countKey; // its place in peersByCount
    std::optional<size_t> idleKey;  // its place in peersByIdle
};

// A request's body as its loop collects it: its first bytes in memory, as far as the
// request's share and the total of all allow, the rest in an unlinked temporary file. A
// worker reads it back from the start. It counts against the front's totals (and its
// peer's share) until cleared.
class HttpFront::Impl::Body {
public:
    Body(Impl& impl, Peer& peer) : m_impl(impl), m_peer(peer) {}
    ~Body() { clear(); }
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;

    Peer& peer() const { return m_peer; }
    // False (and logged) when the file cannot be made or written.
    bool append(const char* data, size_t size);
    size_t size() const { return m_memory.size() + m_fileBytes; }
    // Worker: the next bytes; -1 when the file cannot be read.
    ssize_t read(char* buffer, size_t size);
    // Gives the memory, the file and the share of the totals back.
    void clear();

    size_t reserved { 0 };  // of the totals of bodies in hand; guarded by shareMutex
    bool mayHold { false }; // has taken some of them since it was last cleared (its connection's thread)

private:
    // A file of the owner only that no name leads to: it goes when it is closed, even after
    // a crash.
    static int openTemporary(const std::string& directory);

    Impl& m_impl;
    Peer& m_peer; // the connection's, which outlives it
    std::string m_memory;
    int m_file { -1 };
    size_t m_fileBytes { 0 };
    size_t m_readAt { 0 }; // the worker's position
};

// The body of an answer, sent as the client takes it: the bytes [offset, end) of what a
// content provider makes, or of a file.
struct HttpFront::Impl::Draw {
    Draw(httplib::ContentProvider provider_, httplib::ContentProviderResourceReleaser releaser_, size_t offset_,
         size_t end_)
        : provider(std::move(provider_)), releaser(std::move(releaser_)), offset(offset_), end(end_) {}
    Draw(const httpfront::FileContent& content, size_t offset_, size_t end_)
        : keepOpen(content.keepOpen), file(content.fd), offset(offset_), end(end_) {}
    ~Draw() {
        if (releaser) {
            releaser(offset >= end);
        }
    }
    Draw(const Draw&) = delete;
    Draw& operator=(const Draw&) = delete;

    httplib::ContentProvider provider;
    httplib::ContentProviderResourceReleaser releaser;
    std::shared_ptr<const void> keepOpen;
    int file { -1 }; // sent from the file itself when set
    size_t offset;
    size_t end;
};

// One accepted connection: its socket, what was read of it and not yet taken, the body of
// its request and its answer. Its loop and a worker take turns with it, never at the same
// time.
class HttpFront::Impl::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(int socket, Impl& impl, std::shared_ptr<Peer> from, std::string fromAddress, int port)
        : fd(socket), peer(std::move(from)), peerAddress(std::move(fromAddress)), peerPort(port), body(impl, *peer) {
        int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        // The system grows a socket's send buffer to megabytes for a client that does not
        // read: a piece of an answer (which the system doubles) is what it may hold there.
        int sendBuffer = static_cast<int>(httpfront::kFlushBytes);
        setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
        int unsent = static_cast<int>(httpfront::kUnsentBytes);
        setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof(unsent));
    }
    ~Connection() {
        draw.reset(); // its provider may hold what the answer came from
        ::close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Starts the next request: the last one's head and body are dropped, and buffers that
    // grew for it are given back.
    void resetForNextRequest() {
        in.erase(0, headEnd);
        if (in.capacity() > httpfront::kKeptBufferBytes && in.size() <= httpfront::kKeptBufferBytes) {
            in.shrink_to_fit();
        }
        scanned = lines = headEnd = skipped = 0;
        forwardHead.clear();
        sentCoding.clear();
        sentTypes.clear();
        conditions.clear();
        range.reset();
        headSent = 0;
        chunked = toHead = closeAsked = false;
        bodyLeft = bodyArrived = bodyBudget = 0;
        decoder.reset();
        body.clear();
        failed = false;
    }

    // Worker side, used by RequestStream while the library handles one request.
    ssize_t read(char* buffer, size_t size);

    const int fd;
    const std::shared_ptr<Peer> peer;
    const std::string peerAddress; // of the client, as text
    const int peerPort;

    Phase phase { Phase::Waiting };
    double deadline { 0 };     // of the phase (monotonic seconds)
    double requestStart { 0 }; // first byte of the current request
    uint64_t progress { 0 };   // when it last made progress, in the front's count of such events
    bool isWatched { false };
    uint32_t listening { 0 }; // the events it is watched for
    Loop* home { nullptr };   // the loop that watched it last
    bool drawing { false };   // counted in its loop's `drawing`
    size_t served { 0 };      // requests answered on this connection
    // Guarded by shareMutex.
    Loop* owner { nullptr }; // the loop that watches it; none while a worker has it
    // Accepted and handed to its loop, which has not watched it yet: idle meanwhile, so that
    // a newcomer at the cap finds it as it would an idle one its loop had seen.
    bool arriving { false };
    Slot slot { Slot::None };
    uint64_t slotKey { 0 };
    bool inBodies { false };
    bool counted { true };  // counts against the cap (and in its peer's connections)
    bool leaving { false }; // chosen to give way, to be closed by its loop
    GiveUp givenUp { GiveUp::None };

    std::string in;          // bytes read and not yet taken: the current head from 0, then what followed its body
    size_t scanned { 0 };    // head bytes scanned for its end
    size_t lines { 0 };      // head lines seen
    size_t headEnd { 0 };    // end of the current head within `in`; 0: not complete
    size_t skipped { 0 };    // bytes of empty lines before the request line
    std::string forwardHead; // the head the library reads: the front's reading of the one sent
    std::string sentCoding;  // the request's Content-Encoding, which the library does not see
    std::vector<std::string> sentTypes;        // its Content-Type fields, when the library must not see them
    std::optional<httpfront::ByteRange> range; // the request's Range, answered by the front
    // Its If-* fields as sent, for the front's weighing of a GET's or a HEAD's conditions:
    // empty ones too, which the library drops (an empty If-Match must fail).
    std::vector<std::pair<std::string, std::string>> conditions;
    size_t headSent { 0 }; // of forwardHead, to the library
    bool chunked { false };
    bool toHead { false };     // the current request is a HEAD: its answer carries no body
    bool closeAsked { false }; // the current request names "close" among its connection options
    size_t bodyLeft { 0 };     // of a body of known length, still to arrive
    size_t bodyArrived { 0 };  // body bytes received, framing included
    httpfront::ChunkDecoder decoder;
    Body body;
    size_t bodyBudget { 0 }; // body bytes the library may still read
    size_t drained { 0 };    // bytes dropped while draining
    bool failed { false };   // the body could not be read back, or the handler failed: close after this request

    // The answer: bytes not yet sent (from `sent` on), and a body still to be sent.
    std::string out;
    size_t outSent { 0 };
    size_t answerSent { 0 }; // bytes of the current answer sent so far
    std::optional<Draw> draw;
    After after { After::Reuse };
};

class HttpFront::Impl::RequestStream : public httplib::Stream {
public:
    explicit RequestStream(Connection& connection) : m_connection(connection) {}

    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override { return m_connection.read(ptr, size); }
    // The answer is gathered; the connection's loop sends it.
    ssize_t write(const char* ptr, size_t size) override {
        m_connection.out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = m_connection.peerAddress;
        port = m_connection.peerPort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return m_connection.fd; }

private:
    Connection& m_connection;
};

class HttpFront::Impl::Router : public httplib::Server {
public:
    bool handleRequest(httplib::Stream& stream, bool closeAfter, bool& closed,
                       const std::function<void(httplib::Request&)>& setup) {
        return process_request(stream, closeAfter, closed, setup);
    }
    // The library stops writing a reply from a content provider once its own listening
    // socket is gone: it is told of ours, and of the stop.
    void setListening(bool listening) { svr_sock_ = listening ? 0 : INVALID_SOCKET; }
};

} // namespace tools
