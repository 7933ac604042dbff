#include "platform/network/HttpStream.h"

#include "platform/foundation/Log.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Design notes (the transfer engines):
//  1. An engine owns a curl multi handle and its easy handles; only the thread driving it
//     calls curl on them. Other threads hand it commands (start, close, resume) through a
//     queue and wake it. The process-wide engine has a thread of its own, woken with
//     curl_multi_wakeup.
//  2. curl follows no redirects, answers no authentication challenge, keeps no cookies
//     and decodes no content: the HTTP client above does those itself. It does decode
//     chunked transfer coding. A proxy that asks for credentials (407) before it opens
//     the tunnel of an https URL is answered above too: its answer to the CONNECT is
//     handed up as the response.
//  3. Shared state between a stream and its transfer (the body buffer, the head, the
//     outcome) sits in HttpStream::Shared under its own mutex. The transfer thread fills
//     it; the stream's loop drains it. A full buffer pauses the transfer.
//  4. Kept-alive connections: a connection group per id is a curl share object holding a
//     connection cache; each open stream of the id holds one reference. The last close
//     cleans the share up, which closes its connections. A connection belongs to the
//     engine that opened it.
//  5. A stream given a transfer loop is carried by that loop's engine: the loop sleeps in
//     the engine's poll while it has transfers, so a response is read, and its events
//     posted, on the thread that handles them, with no hand-over in between. Each event
//     the transfer posts there ends the poll without a wake-up call.
//  6. Easy handles are reused, reset, since making one costs about as much as the rest of
//     a small request's setup. A reset handle keeps its TLS session cache, so handles are
//     pooled by whether their transfers validate TLS: a session set up without validation
//     is never resumed by a transfer that validates. A transfer judged by a trust evaluator
//     takes a fresh handle and does not return it.

namespace pnet {

namespace {

constexpr size_t kResumeBelowBytes = HttpStream::kMaxBufferedBodyBytes / 2;
constexpr size_t kInlineBodyBytes = 64 * 1024;

// Open streams per connection id, counted on the callers' side: closing the last one
// must reach the transfer thread at once, since that closes the connection. Never
// destroyed: threads that outlive main() close streams while the process ends (the
// network thread, when a kept connection's idle time runs out), after the static objects
// are gone.
struct GroupUsers {
    std::mutex mutex;
    std::map<int64_t, int> counts; // guarded by mutex
};

GroupUsers& groupUsers() {
    static auto* users = new GroupUsers();
    return *users;
}

} // namespace

bool isIdempotentMethod(const std::string& method) {
    for (const char* safe : { "GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE" }) {
        if (method == safe) {
            return true;
        }
    }
    return false;
}

fnd::Error StreamError::toError() const {
    fnd::Error error = fnd::Error::make(kHttpStreamErrorDomain, static_cast<int64_t>(kind), message);
    if (osErrno != 0) {
        error = error.withUnderlying(fnd::posixError(osErrno));
    }
    return error;
}

namespace {
class Engine;
}

struct HttpStream::Shared {
    std::shared_ptr<Engine> engine;             // set by open(), before any command
    std::shared_ptr<fnd::RunLoop> transferLoop; // the loop to drive the transfer, if any
    std::mutex mutex;                           // guards every field below
    Client client;
    std::weak_ptr<fnd::RunLoop> loop;
    std::string mode;
    bool scheduled { false };
    bool eventPosted { false };

    enum class State { Created, Open, Closed } state { State::Created };
    bool validateTls { true };
    std::optional<ProxySettings> proxy;
    std::optional<int64_t> connectionId;
    TrustEvaluator trustEvaluator;
    std::shared_ptr<const ClientIdentity> clientIdentity;
    std::vector<fnd::Data> extraCertificates;

    std::vector<uint8_t> buffer; // unread body bytes from bufferOffset on
    size_t bufferOffset { 0 };
    bool paused { false };          // the transfer waits for the buffer to drain
    bool resumeRequested { false }; // a resume command is on its way
    std::optional<HttpResponseHead> head;
    bool headAnnounced { false };
    bool transferDone { false };
    std::optional<StreamError> error;
    bool errorReported { false };
    bool endReported { false };
    std::atomic<uint64_t> bytesWritten { 0 };

    size_t unread() const { return buffer.size() - bufferOffset; }

    // Works out the next event, if one is due; called with the mutex held.
    std::optional<StreamEvent> nextEvent() {
        if (state == State::Closed) {
            return std::nullopt;
        }
        if (unread() > 0 || (head && !headAnnounced && transferDone && !error)) {
            headAnnounced = head.has_value();
            return StreamEvent::HasBytesAvailable;
        }
        if (error && !errorReported) {
            errorReported = true;
            return StreamEvent::ErrorOccurred;
        }
        if (transferDone && !error && !endReported) {
            endReported = true;
            return StreamEvent::EndEncountered;
        }
        return std::nullopt;
    }

    // Posts one delivery to the client's loop when an event may be due; with the mutex.
    void signalLocked(const std::shared_ptr<Shared>& self) {
        if (!scheduled || eventPosted || state != State::Open) {
            return;
        }
        auto target = loop.lock();
        if (!target) {
            return;
        }
        eventPosted = true;
        std::weak_ptr<Shared> weak = self;
        target->post(
            [weak] {
                if (auto shared = weak.lock()) {
                    shared->deliver(shared);
                }
            },
            mode);
    }

    // Hands the client the events that are due, a few per turn of its loop.
    void deliver(const std::shared_ptr<Shared>& self) {
        {
            std::lock_guard lock(mutex);
            eventPosted = false;
        }
        for (int turn = 0; turn < 4; ++turn) {
            Client callback;
            std::optional<StreamEvent> event;
            {
                std::lock_guard lock(mutex);
                if (!scheduled || eventPosted) {
                    return;
                }
                event = nextEvent();
                callback = client;
            }
            if (!event || !callback) {
                return;
            }
            callback(*event);
        }
        std::lock_guard lock(mutex);
        signalLocked(self);
    }
};

// ---------------------------------------------------------------------------------------
// The transfer thread.

namespace {

struct Transfer {
    std::shared_ptr<HttpStream::Shared> shared;
    std::shared_ptr<InputStream> body;
    CURL* easy { nullptr };
    curl_slist* headerList { nullptr };
    curl_slist* proxyHeaderList { nullptr }; // the fields meant for an HTTP proxy only
    HttpResponseHead pendingHead;            // the head being read
    bool inHead { false };
    bool headHandedOver { false }; // the final head went to the stream
    size_t headBytes { 0 };
    std::optional<StreamError> abortReason; // set by a callback that stops the transfer
    bool bodyOpened { false };
    std::optional<int64_t> connectionId;
    bool repeatable { false };     // the method may be sent a second time
    int attempts { 0 };            // times the request was about to be written
    bool responseBegan { false };  // a byte of the response arrived
    TrustEvaluator trustEvaluator; // with its host: read by the TLS handshake
    std::string trustHost;
    std::string clientChain;    // the client identity's certificates and key in PEM, copied
    std::string clientKey;      // into the handle as it is set up
    bool validatesTls { true }; // which idle pool the easy handle returns to
    bool pooled { false };      // the handle may serve a later transfer
    std::string httpProxy;      // "host:port" of the HTTP proxy the transfer goes through, if any
    // An https URL through that proxy, whose way a CONNECT opens; the proxy's answer when
    // it refused to.
    bool tunnelled { false };
    std::optional<HttpResponseHead> tunnelRefusal;
};

// Counts over every engine, for transferStats().
std::mutex s_statsMutex;
TransferStats s_stats;

class Engine : public fnd::RunLoopWaiter {
public:
    // The process-wide transfer thread. Never destroyed: it serves the process until it ends.
    static const std::shared_ptr<Engine>& threaded() {
        static auto* engine = new std::shared_ptr<Engine>(new Engine(nullptr));
        return *engine;
    }

    // The engine driven by `loop` while it runs (see design note 5); made on first use.
    static std::shared_ptr<Engine> forLoop(const std::shared_ptr<fnd::RunLoop>& loop) {
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        if (auto existing = std::dynamic_pointer_cast<Engine>(loop->waiter())) {
            return existing;
        }
        auto engine = std::shared_ptr<Engine>(new Engine(loop));
        loop->setWaiter(engine);
        return engine;
    }

    ~Engine() override;

    enum class Wake { Now, Later };

    using Command = std::function<void(Engine&)>;

    // Later: the command waits for the next wake-up (another command, a transfer event, or
    // the poll's one-second tick); order among commands is kept either way.
    void submit(Command command, Wake wake = Wake::Now) {
        {
            std::lock_guard lock(m_commandMutex);
            m_commands.push_back(std::move(command));
        }
        if (!m_driven) {
            if (wake == Wake::Now) {
                curl_multi_wakeup(m_multi);
            }
            return;
        }
        auto loop = m_loop.lock();
        if (!loop) {
            // Nobody drives this engine any more: the caller does, now.
            std::lock_guard drive(m_driveMutex);
            runCommands();
            perform();
            return;
        }
        // The loop's own thread looks for work before it sleeps; another thread wakes it.
        if (wake == Wake::Now && !loop->isCurrent()) {
            loop->wakeUp();
        }
    }

    // fnd::RunLoopWaiter, for a driven engine: called by its loop's thread.
    bool busy() override {
        if (!m_transfers.empty()) {
            return true;
        }
        std::lock_guard lock(m_commandMutex);
        return !m_commands.empty();
    }
    void wait(double seconds) override;
    void wake() override {
        auto loop = m_loop.lock();
        if (loop && loop->isCurrent()) {
            // A delivery posted by the transfer itself: the wait returns instead of polling,
            // and outside a wait the loop sees the task before it sleeps.
            m_interrupted = true;
            return;
        }
        curl_multi_wakeup(m_multi);
    }

    // Commands, run on the thread that drives the engine.
    void start(const std::shared_ptr<HttpStream::Shared>& shared, const HttpRequestMessage& message,
               const std::shared_ptr<InputStream>& body);
    void stop(const std::shared_ptr<HttpStream::Shared>& shared);
    void resume(const std::shared_ptr<HttpStream::Shared>& shared);

private:
    explicit Engine(const std::shared_ptr<fnd::RunLoop>& loop) : m_driven(loop != nullptr), m_loop(loop) {
        static std::once_flag global;
        std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        m_multi = curl_multi_init();
        if (!m_driven) {
            m_thread = std::thread([this] { run(); });
            pthread_setname_np(m_thread.native_handle(), "http-transfer");
            m_thread.detach();
        }
    }

    void run();
    void runCommands();
    // Moves every transfer on and finishes those that are done.
    void perform();
    void finish(CURL* easy, CURLcode code);
    void removeTransfer(std::map<CURL*, std::shared_ptr<Transfer>>::iterator it);
    CURLSH* acquireShare(int64_t id);
    void releaseShare(int64_t id);
    CURL* takeHandle(bool validatesTls);
    void returnHandle(Transfer& transfer);

    const bool m_driven;
    const std::weak_ptr<fnd::RunLoop> m_loop;
    CURLM* m_multi { nullptr };
    std::thread m_thread;
    std::mutex m_driveMutex;      // held while a driven engine works
    bool m_interrupted { false }; // on the driving thread only
    std::mutex m_commandMutex;
    std::deque<Command> m_commands;
    std::map<CURL*, std::shared_ptr<Transfer>> m_transfers;
    std::map<HttpStream::Shared*, CURL*> m_byStream;
    struct Group {
        CURLSH* share { nullptr };
        int references { 0 };
    };
    std::map<int64_t, Group> m_groups;
    std::map<HttpStream::Shared*, int64_t> m_groupOfStream; // streams holding a group reference
    // Easy handles of finished transfers, reset, for later ones (design note 6): one pool
    // for transfers that validate TLS and one for those that do not.
    static constexpr size_t kIdleHandles = 8;
    std::vector<CURL*> m_idleHandles[2];
};

StreamError errorFor(CURLcode code, long osErrno, const char* detail) {
    StreamError error;
    error.osErrno = static_cast<int>(osErrno);
    error.message = (detail && *detail) ? detail : curl_easy_strerror(code);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        error.kind = StreamError::Kind::HostNotFound;
        break;
    case CURLE_COULDNT_CONNECT:
        error.kind = StreamError::Kind::ConnectionRefused;
        break;
    case CURLE_SEND_ERROR:
        error.kind = (osErrno == ENOTCONN) ? StreamError::Kind::NotConnected : StreamError::Kind::BrokenPipe;
        break;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        error.kind = (osErrno == ENOTCONN) ? StreamError::Kind::NotConnected : StreamError::Kind::ConnectionLost;
        break;
    case CURLE_PARTIAL_FILE:
        error.kind = StreamError::Kind::ShortBody;
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        error.kind = StreamError::Kind::Tls;
        break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_RANGE_ERROR:
        error.kind = StreamError::Kind::BadResponse;
        break;
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_SEND_FAIL_REWIND:
        error.kind = StreamError::Kind::RequestBody;
        break;
    default:
        error.kind = StreamError::Kind::Other;
        break;
    }
    return error;
}

// Whether the header line curl hands over belongs to the proxy's answer to a CONNECT:
// curl sets the response code at the server's status line, before handing it over, and
// leaves it at 0 until then.
bool isTunnelLine(const Transfer& transfer) {
    if (!transfer.tunnelled) {
        return false;
    }
    long code = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &code);
    return code == 0;
}

// What the client may act on in a proxy's refusal to open a tunnel: its status and its
// challenges. The rest (cookies above all) is the proxy's word, not the server's, and the
// connection it came on is closed.
HttpResponseHead tunnelChallenge(const HttpResponseHead& refusal) {
    HttpResponseHead challenge;
    challenge.statusCode = refusal.statusCode;
    challenge.statusLine = refusal.statusLine;
    challenge.versionMajor = refusal.versionMajor;
    challenge.versionMinor = refusal.versionMinor;
    for (const auto& [name, value] : refusal.fields) {
        if (equalsIgnoringCase(name, "Proxy-Authenticate")) {
            addHeaderLine(name + ": " + value, challenge);
        }
    }
    addHeaderLine("Connection: close", challenge);
    return challenge;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    const bool tunnelLine = isTunnelLine(*transfer);
    transfer->headBytes += length;
    if (!tunnelLine) {
        transfer->responseBegan = true;
    }
    if (transfer->headBytes > HttpStream::kMaxResponseHeadBytes) {
        transfer->abortReason = StreamError { StreamError::Kind::HeadersTooLarge, 0, "The response head is too large" };
        return 0;
    }
    if (!transfer->inHead) {
        if (line.empty()) {
            return length;
        }
        // curl has read the proxy's answer to a CONNECT already and judges it itself: a
        // line of it this parser cannot read is passed over.
        HttpResponseHead head;
        if (!parseStatusLine(line, head)) {
            if (!tunnelLine) {
                transfer->abortReason = StreamError { StreamError::Kind::BadResponse, 0, "Malformed status line" };
                return 0;
            }
            head = HttpResponseHead();
        }
        transfer->pendingHead = std::move(head);
        transfer->inHead = true;
        return length;
    }
    if (!line.empty()) {
        if (line.front() == ' ' || line.front() == '\t') {
            // An obsolete folded continuation: it belongs to the previous field.
            if (!transfer->pendingHead.fields.empty()) {
                auto& last = transfer->pendingHead.fields.back();
                last.second += " " + trimWhitespace(line);
                transfer->pendingHead.headers[last.first] = last.second;
            }
            return length;
        }
        if (!addHeaderLine(line, transfer->pendingHead) && !tunnelLine) {
            transfer->abortReason = StreamError { StreamError::Kind::BadResponse, 0, "Malformed header line" };
            return 0;
        }
        return length;
    }
    // The blank line ends a head. Interim (1xx) heads are dropped; the final one is
    // handed over. The proxy's answer to a CONNECT is no response of the server's: kept
    // only when it refuses the tunnel.
    transfer->inHead = false;
    if (tunnelLine) {
        if (transfer->pendingHead.statusCode >= 300) {
            transfer->tunnelRefusal = std::move(transfer->pendingHead);
        }
    } else if (transfer->pendingHead.statusCode >= 200 || transfer->pendingHead.statusCode == 101) {
        auto& shared = transfer->shared;
        // Announced with the first body bytes or the end, whichever comes first.
        std::lock_guard lock(shared->mutex);
        shared->head = std::move(transfer->pendingHead);
        transfer->headHandedOver = true;
    }
    transfer->pendingHead = HttpResponseHead();
    transfer->headBytes = 0;
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    size_t length = size * count;
    transfer->responseBegan = true;
    auto& shared = transfer->shared;
    std::lock_guard lock(shared->mutex);
    if (shared->unread() >= HttpStream::kMaxBufferedBodyBytes) {
        shared->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (shared->bufferOffset > 0 && shared->bufferOffset >= shared->buffer.size() / 2) {
        shared->buffer.erase(shared->buffer.begin(),
                             shared->buffer.begin() + static_cast<std::ptrdiff_t>(shared->bufferOffset));
        shared->bufferOffset = 0;
    }
    shared->buffer.insert(shared->buffer.end(), data, data + length);
    shared->signalLocked(shared);
    return length;
}

size_t onReadBody(char* buffer, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    if (!transfer->body) {
        return 0;
    }
    if (!transfer->bodyOpened) {
        if (!transfer->body->open()) {
            transfer->abortReason = StreamError { StreamError::Kind::RequestBody, 0, "Cannot open the request body" };
            return CURL_READFUNC_ABORT;
        }
        transfer->bodyOpened = true;
    }
    ssize_t n = transfer->body->read(reinterpret_cast<uint8_t*>(buffer), size * count);
    if (n < 0) {
        transfer->abortReason = StreamError { StreamError::Kind::RequestBody, 0, "Cannot read the request body" };
        return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(n);
}

int onSeekBody(void* context, curl_off_t offset, int origin) {
    auto* transfer = static_cast<Transfer*>(context);
    if (offset != 0 || origin != SEEK_SET || !transfer->body) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    return transfer->body->rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// Runs each time the transport is about to write the request: once, unless a reused
// connection died after taking the request and before any answer, when the transport
// sends it again on a fresh one. That second sending is allowed only for a method safe
// to repeat, and only once.
int onBeforeRequest(void* context, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(context);
    ++transfer->attempts;
    if (transfer->attempts == 1 || (transfer->repeatable && transfer->attempts == 2)) {
        return CURL_PREREQFUNC_OK;
    }
    transfer->abortReason = StreamError { StreamError::Kind::ConnectionLost, 0,
                                          "The connection closed before any answer; the request may have reached "
                                          "the server and is not sent again" };
    return CURL_PREREQFUNC_ABORT;
}

CURLcode onTlsContext(CURL*, void* tlsContext, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    detail::installTrustEvaluator(tlsContext, &transfer->trustEvaluator, &transfer->trustHost);
    return CURLE_OK;
}

int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(context);
    if (uploaded > 0) {
        transfer->shared->bytesWritten.store(static_cast<uint64_t>(uploaded));
    }
    return 0;
}

// Reads a body of `length` bytes whole; none when the stream fails or holds another
// length (the transfer then reads it piece by piece and fails as it must).
std::optional<std::string> readWholeBody(Transfer& transfer, size_t length) {
    if (!transfer.body || !transfer.body->open()) {
        return std::nullopt;
    }
    transfer.bodyOpened = true;
    std::string bytes(length, '\0');
    size_t filled = 0;
    while (filled < length) {
        ssize_t n = transfer.body->read(reinterpret_cast<uint8_t*>(bytes.data()) + filled, length - filled);
        if (n <= 0) {
            break;
        }
        filled += static_cast<size_t>(n);
    }
    uint8_t probe;
    if (filled != length || transfer.body->read(&probe, 1) != 0) {
        transfer.body->rewind();
        return std::nullopt;
    }
    return bytes;
}

void Engine::run() {
    while (true) {
        runCommands();
        perform();
        curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
}

void Engine::runCommands() {
    std::deque<Command> commands;
    {
        std::lock_guard lock(m_commandMutex);
        commands.swap(m_commands);
    }
    for (auto& command : commands) {
        command(*this);
    }
}

void Engine::perform() {
    int running = 0;
    curl_multi_perform(m_multi, &running);
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &pending)) {
        if (message->msg == CURLMSG_DONE) {
            finish(message->easy_handle, message->data.result);
        }
    }
}

void Engine::wait(double seconds) {
    std::lock_guard drive(m_driveMutex);
    m_interrupted = false;
    runCommands();
    perform();
    if (!m_interrupted && !m_transfers.empty()) {
        int milliseconds = static_cast<int>(std::min(std::ceil(seconds * 1000.0), 3600.0 * 1000.0));
        curl_multi_poll(m_multi, nullptr, 0, milliseconds, nullptr);
        runCommands();
        perform();
    }
}

Engine::~Engine() {
    // Only a driven engine ends, once its loop and every stream of it are gone.
    while (!m_transfers.empty()) {
        removeTransfer(m_transfers.begin());
    }
    for (auto& pool : m_idleHandles) {
        for (CURL* easy : pool) {
            curl_easy_cleanup(easy);
        }
    }
    for (auto& [id, group] : m_groups) {
        curl_share_cleanup(group.share);
    }
    {
        std::lock_guard lock(s_statsMutex);
        s_stats.connectionGroups -= m_groups.size();
    }
    curl_multi_cleanup(m_multi);
}

CURLSH* Engine::acquireShare(int64_t id) {
    Group& group = m_groups[id];
    if (!group.share) {
        group.share = curl_share_init();
        curl_share_setopt(group.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        std::lock_guard lock(s_statsMutex);
        ++s_stats.connectionGroups;
    }
    ++group.references;
    return group.share;
}

void Engine::releaseShare(int64_t id) {
    auto it = m_groups.find(id);
    if (it == m_groups.end()) {
        return;
    }
    if (--it->second.references <= 0) {
        curl_share_cleanup(it->second.share);
        m_groups.erase(it);
        std::lock_guard lock(s_statsMutex);
        --s_stats.connectionGroups;
    }
}

CURL* Engine::takeHandle(bool validatesTls) {
    auto& pool = m_idleHandles[validatesTls ? 1 : 0];
    if (pool.empty()) {
        return curl_easy_init();
    }
    CURL* easy = pool.back();
    pool.pop_back();
    return easy;
}

void Engine::returnHandle(Transfer& transfer) {
    CURL* easy = std::exchange(transfer.easy, nullptr);
    auto& pool = m_idleHandles[transfer.validatesTls ? 1 : 0];
    if (!transfer.pooled || pool.size() >= kIdleHandles) {
        curl_easy_cleanup(easy);
        return;
    }
    // Leaves the connection group first: its share is cleaned up when its last stream
    // closes, which it refuses while a handle still uses it.
    curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
    curl_easy_reset(easy);
    pool.push_back(easy);
}

void Engine::start(const std::shared_ptr<HttpStream::Shared>& shared, const HttpRequestMessage& message,
                   const std::shared_ptr<InputStream>& body) {
    auto transfer = std::make_shared<Transfer>();
    transfer->shared = shared;
    transfer->body = body;
    bool validateTls;
    std::optional<ProxySettings> proxy;
    std::optional<int64_t> connectionId;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->state == HttpStream::Shared::State::Closed) {
            return;
        }
        validateTls = shared->validateTls;
        proxy = shared->proxy;
        connectionId = shared->connectionId;
        transfer->trustEvaluator = shared->trustEvaluator;
        if (shared->clientIdentity) {
            transfer->clientChain = shared->clientIdentity->chainPem(shared->extraCertificates);
            transfer->clientKey = shared->clientIdentity->privateKeyPem();
        }
    }
    if (transfer->trustEvaluator) {
        auto parts = UrlComponents::parse(message.url);
        transfer->trustHost = parts ? parts->host : std::string();
        connectionId.reset(); // a connection judged by the evaluator is never handed to another stream
    }
    const bool withIdentity = !transfer->clientChain.empty();
    if (withIdentity) {
        connectionId.reset(); // nor is one that proved who the client is
    }
    transfer->validatesTls = validateTls;
    transfer->pooled = !transfer->trustEvaluator && !withIdentity;
    CURL* easy = transfer->pooled ? takeHandle(validateTls) : curl_easy_init();
    transfer->easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, message.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     message.version == HttpVersion::Http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onBeforeRequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get());
    transfer->repeatable = isIdempotentMethod(message.method);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, validateTls ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, validateTls ? 2L : 0L);
    if (transfer->trustEvaluator) {
        // The evaluator checks chain and names itself; no earlier session may be resumed,
        // since a resumed session skips the check.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onTlsContext);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, transfer.get());
    }
    if (withIdentity) {
        curl_blob certificate { transfer->clientChain.data(), transfer->clientChain.size(), CURL_BLOB_COPY };
        curl_blob key { transfer->clientKey.data(), transfer->clientKey.size(), CURL_BLOB_COPY };
        curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &certificate);
        curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
        curl_easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &key);
        curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
        curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        transfer->clientKey.assign(transfer->clientKey.size(), '\0');
        transfer->clientKey.clear();
    }
    if (proxy && !proxy->host.empty() && proxy->port != 0) {
        std::string host = proxy->host.find(':') != std::string::npos ? "[" + proxy->host + "]" : proxy->host;
        std::string address = host + ":" + std::to_string(proxy->port);
        curl_easy_setopt(easy, CURLOPT_PROXY, address.c_str());
        if (proxy->type != ProxyType::Socks) {
            transfer->httpProxy = address;
            auto parts = UrlComponents::parse(message.url);
            transfer->tunnelled = parts && equalsIgnoringCase(parts->scheme, "https");
        }
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE,
                         proxy->type == ProxyType::Socks ? static_cast<long>(CURLPROXY_SOCKS5)
                                                         : static_cast<long>(CURLPROXY_HTTP));
    } else {
        // No proxy unless one is given: the environment's proxy variables do not apply.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
    if (connectionId) {
        curl_easy_setopt(easy, CURLOPT_SHARE, acquireShare(*connectionId));
        m_groupOfStream[shared.get()] = *connectionId;
    } else {
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }

    bool hasBody = body != nullptr;
    if (message.method == "HEAD" && !hasBody) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (hasBody) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_off_t length = -1;
        if (auto declared = message.header("Content-Length")) {
            char* end = nullptr;
            errno = 0;
            unsigned long long value = std::strtoull(declared->c_str(), &end, 10);
            if (errno == 0 && end && *end == '\0' && !declared->empty()) {
                length = static_cast<curl_off_t>(value);
            }
        }
        std::optional<std::string> small;
        if (length >= 0 && length <= static_cast<curl_off_t>(kInlineBodyBytes)) {
            small = readWholeBody(*transfer, static_cast<size_t>(length));
        }
        if (small) {
            // A small body goes out in the same write as the head.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, small->data());
        } else {
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, onReadBody);
            curl_easy_setopt(easy, CURLOPT_READDATA, transfer.get());
            curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, onSeekBody);
            curl_easy_setopt(easy, CURLOPT_SEEKDATA, transfer.get());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
        }
        if (message.method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, message.method.c_str());
        }
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        if (message.method != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, message.method.c_str());
        }
    }
    // A method that defines a body states an empty one, so the server does not wait for it.
    bool sayEmpty = !hasBody && (message.method == "POST" || message.method == "PUT") &&
                    !message.header("Content-Length") && !message.header("Transfer-Encoding");

    curl_slist* list = nullptr;
    curl_slist* proxyList = nullptr;
    for (const auto& [name, value] : message.headers) {
        if (equalsIgnoringCase(name, "Content-Length") && hasBody) {
            continue; // curl writes it from the body size
        }
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        if (equalsIgnoringCase(name, "Proxy-Authorization")) {
            // A proxy's credentials are for that proxy alone. Kept apart, curl sends them
            // on a request the proxy forwards and on the CONNECT that opens a tunnel, but
            // not on the request inside the tunnel, nor on one that goes direct or
            // through a SOCKS proxy: all of those reach the server.
            proxyList = curl_slist_append(proxyList, line.c_str());
            continue;
        }
        list = curl_slist_append(list, line.c_str());
    }
    if (hasBody && !message.header("Content-Type")) {
        list = curl_slist_append(list, "Content-Type:"); // no form type of curl's own
    }
    if (sayEmpty) {
        list = curl_slist_append(list, "Content-Length: 0");
    }
    if (!message.header("Expect")) {
        list = curl_slist_append(list, "Expect:");
    }
    transfer->headerList = list;
    transfer->proxyHeaderList = proxyList;
    curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_PROXYHEADER, proxyList);
    transfer->connectionId = connectionId;

    m_transfers[easy] = transfer;
    m_byStream[shared.get()] = easy;
    curl_multi_add_handle(m_multi, easy);
    std::lock_guard lock(s_statsMutex);
    ++s_stats.activeTransfers;
}

void Engine::removeTransfer(std::map<CURL*, std::shared_ptr<Transfer>>::iterator it) {
    auto transfer = it->second;
    curl_multi_remove_handle(m_multi, transfer->easy);
    long connects = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_NUM_CONNECTS, &connects);
    returnHandle(*transfer);
    curl_slist_free_all(transfer->headerList);
    curl_slist_free_all(transfer->proxyHeaderList);
    if (transfer->body && transfer->bodyOpened) {
        transfer->body->close();
    }
    m_byStream.erase(transfer->shared.get());
    m_transfers.erase(it);
    std::lock_guard lock(s_statsMutex);
    s_stats.connectionsOpened += static_cast<uint64_t>(std::max(0L, connects));
    --s_stats.activeTransfers;
}

void Engine::finish(CURL* easy, CURLcode code) {
    auto it = m_transfers.find(easy);
    if (it == m_transfers.end()) {
        return;
    }
    auto transfer = it->second;
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    curl_off_t uploaded = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    std::optional<StreamError> failure;
    std::optional<HttpResponseHead> proxyChallenge;
    if (transfer->abortReason) {
        failure = transfer->abortReason;
    } else if (code != CURLE_OK) {
        failure = errorFor(code, osErrno, nullptr);
        if (code == CURLE_OUT_OF_MEMORY && !transfer->headHandedOver) {
            // curl's code for a head line past its own cap, which it reads whole before
            // handing it over: no call here saw it grow.
            *failure = StreamError { StreamError::Kind::HeadersTooLarge, 0, "The response head is too large" };
        }
        long tunnelStatus = 0;
        if (!transfer->httpProxy.empty() &&
            curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus) == CURLE_OK && tunnelStatus >= 300) {
            auto& refusal = transfer->tunnelRefusal;
            if (tunnelStatus == 407 && refusal && refusal->statusCode == 407 && refusal->header("Proxy-Authenticate")) {
                // The proxy wants credentials before it opens the tunnel: its answer is the
                // response, a proxy challenge for the client to answer as any other.
                proxyChallenge = tunnelChallenge(*refusal);
                failure.reset();
            } else {
                // The proxy would not open a tunnel to the server (an https URL): say so,
                // and which proxy, rather than leave a bare receive error.
                failure->kind = StreamError::Kind::ProxyRefused;
                failure->message = fnd::stringFormat("the proxy %s refused the connection with status %ld%s",
                                                     transfer->httpProxy.c_str(), tunnelStatus,
                                                     tunnelStatus == 407 ? " (Proxy Authentication Required)" : "");
            }
        }
    } else if (transfer->inHead) {
        failure = StreamError { StreamError::Kind::ConnectionLost, 0, "The response head was cut short" };
    }
    if (failure) {
        long headerBytes = 0;
        curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerBytes);
        failure->responseBegan = transfer->responseBegan || headerBytes > 0;
    }
    removeTransfer(it);
    auto& shared = transfer->shared;
    {
        std::lock_guard lock(shared->mutex);
        if (uploaded > 0) {
            shared->bytesWritten.store(static_cast<uint64_t>(uploaded));
        }
        shared->transferDone = true;
        if (proxyChallenge) {
            shared->head = std::move(proxyChallenge);
        }
        if (failure) {
            shared->error = failure;
        } else if (!shared->head) {
            shared->error = StreamError { StreamError::Kind::ConnectionLost, 0, "No response" };
        }
        shared->signalLocked(shared);
    }
}

void Engine::stop(const std::shared_ptr<HttpStream::Shared>& shared) {
    auto byStream = m_byStream.find(shared.get());
    if (byStream != m_byStream.end()) {
        auto it = m_transfers.find(byStream->second);
        if (it != m_transfers.end()) {
            removeTransfer(it);
        }
    }
    auto group = m_groupOfStream.find(shared.get());
    if (group != m_groupOfStream.end()) {
        int64_t id = group->second;
        m_groupOfStream.erase(group);
        releaseShare(id);
    }
}

void Engine::resume(const std::shared_ptr<HttpStream::Shared>& shared) {
    {
        std::lock_guard lock(shared->mutex);
        shared->resumeRequested = false;
        if (!shared->paused) {
            return;
        }
        shared->paused = false;
    }
    auto byStream = m_byStream.find(shared.get());
    if (byStream != m_byStream.end()) {
        curl_easy_pause(byStream->second, CURLPAUSE_CONT);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------

HttpStream::HttpStream(HttpRequestMessage message, std::shared_ptr<InputStream> body)
    : m_message(std::move(message)), m_body(std::move(body)), m_shared(std::make_shared<Shared>()) {}

HttpStream::~HttpStream() {
    close();
}

std::shared_ptr<HttpStream> HttpStream::make(HttpRequestMessage message) {
    if (message.method.empty() || message.url.empty()) {
        return nullptr;
    }
    return std::shared_ptr<HttpStream>(new HttpStream(std::move(message), nullptr));
}

std::shared_ptr<HttpStream> HttpStream::makeStreamed(HttpRequestMessage message, std::shared_ptr<InputStream> body) {
    if (message.method.empty() || message.url.empty() || !body) {
        return nullptr;
    }
    return std::shared_ptr<HttpStream>(new HttpStream(std::move(message), std::move(body)));
}

void HttpStream::setValidatesCertificates(bool validate) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->validateTls = validate;
}

void HttpStream::setProxy(ProxySettings proxy) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->proxy = std::move(proxy);
}

void HttpStream::setPersistentConnectionId(int64_t id) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->connectionId = id;
}

void HttpStream::setTransferLoop(std::shared_ptr<fnd::RunLoop> loop) {
    m_shared->transferLoop = std::move(loop);
}

void HttpStream::setTrustEvaluator(TrustEvaluator evaluator) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->trustEvaluator = std::move(evaluator);
}

void HttpStream::setClientIdentity(std::shared_ptr<const ClientIdentity> identity,
                                   std::vector<fnd::Data> extraCertificates) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->clientIdentity = std::move(identity);
    m_shared->extraCertificates = std::move(extraCertificates);
}

void HttpStream::setClient(Client client) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->client = std::move(client);
}

void HttpStream::schedule(const std::shared_ptr<fnd::RunLoop>& loop, const std::string& mode) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->loop = loop;
    m_shared->mode = mode;
    m_shared->scheduled = true;
    m_shared->eventPosted = false;
    m_shared->signalLocked(m_shared);
}

void HttpStream::unschedule() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->scheduled = false;
}

bool HttpStream::isScheduled() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->scheduled;
}

namespace {

// Whether the transfer engine takes the address, for http and https. The same address is
// asked for again and again, and parsing it costs more than the rest of opening a stream,
// so the last one that passed is remembered (per thread: opens run on several loops).
bool isUsableUrl(const std::string& url) {
    thread_local std::string lastUsable;
    if (!url.empty() && url == lastUsable) {
        return true;
    }
    CURLU* parsed = curl_url();
    CURLUcode status = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    char* scheme = nullptr;
    if (status == CURLUE_OK) {
        status = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    }
    bool usable =
        status == CURLUE_OK && scheme && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
    curl_free(scheme);
    curl_url_cleanup(parsed);
    if (usable) {
        lastUsable = url;
    }
    return usable;
}

} // namespace

bool HttpStream::open() {
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->state != Shared::State::Created) {
            return false;
        }
        if (!isUsableUrl(m_message.url)) {
            return false;
        }
        m_shared->state = Shared::State::Open;
        m_shared->signalLocked(m_shared);
        if (m_shared->connectionId) {
            auto& users = groupUsers();
            std::lock_guard usersLock(users.mutex);
            ++users.counts[*m_shared->connectionId];
        }
    }
    auto shared = m_shared;
    auto message = m_message;
    auto body = m_body;
    auto& engine = m_shared->engine;
    engine = m_shared->transferLoop ? Engine::forLoop(m_shared->transferLoop) : Engine::threaded();
    engine->submit([shared, message = std::move(message), body](Engine& on) { on.start(shared, message, body); });
    return true;
}

void HttpStream::close() {
    bool wasOpen;
    bool transferDone;
    bool lastOfItsConnection = false;
    {
        std::lock_guard lock(m_shared->mutex);
        wasOpen = m_shared->state == Shared::State::Open;
        transferDone = m_shared->transferDone;
        if (wasOpen && m_shared->connectionId) {
            auto& users = groupUsers();
            std::lock_guard usersLock(users.mutex);
            auto count = users.counts.find(*m_shared->connectionId);
            if (count != users.counts.end() && --count->second <= 0) {
                users.counts.erase(count);
                lastOfItsConnection = true;
            }
        }
        m_shared->state = Shared::State::Closed;
        m_shared->scheduled = false;
        m_shared->client = nullptr;
        m_shared->buffer.clear();
        m_shared->buffer.shrink_to_fit();
        m_shared->bufferOffset = 0;
    }
    if (wasOpen) {
        // After a finished transfer whose connection stays with other streams, only a
        // reference is left to drop, which need not wake the transfer thread.
        auto shared = m_shared;
        bool urgent = !transferDone || lastOfItsConnection;
        m_shared->engine->submit([shared](Engine& on) { on.stop(shared); },
                                 urgent ? Engine::Wake::Now : Engine::Wake::Later);
    }
}

ssize_t HttpStream::read(uint8_t* buffer, size_t maxLength) {
    bool resume = false;
    size_t n = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        size_t available = m_shared->unread();
        if (available == 0) {
            return m_shared->error ? -1 : 0;
        }
        n = std::min(available, maxLength);
        std::memcpy(buffer, m_shared->buffer.data() + m_shared->bufferOffset, n);
        m_shared->bufferOffset += n;
        if (m_shared->bufferOffset == m_shared->buffer.size()) {
            m_shared->buffer.clear();
            m_shared->bufferOffset = 0;
        }
        if (m_shared->paused && !m_shared->resumeRequested && m_shared->unread() < kResumeBelowBytes) {
            m_shared->resumeRequested = true;
            resume = true;
        }
    }
    if (resume) {
        auto shared = m_shared;
        m_shared->engine->submit([shared](Engine& on) { on.resume(shared); });
    }
    return static_cast<ssize_t>(n);
}

bool HttpStream::hasBytesAvailable() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->unread() > 0;
}

size_t HttpStream::bufferedBytes() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->unread();
}

std::optional<HttpResponseHead> HttpStream::responseHead() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->head;
}

uint64_t HttpStream::requestBytesWritten() const {
    return m_shared->bytesWritten.load();
}

std::optional<StreamError> HttpStream::error() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->error;
}

bool HttpStream::atEnd() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->transferDone && m_shared->unread() == 0;
}

TransferStats transferStats() {
    std::lock_guard lock(s_statsMutex);
    return s_stats;
}

} // namespace pnet
