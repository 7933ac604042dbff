/*
 * Carries out one URL load on a run loop, from a file, a cache or HTTP, and reports to a client.
 * begin picks the source; sendHop opens one HTTP exchange, whose events pass through onStreamEvent
 * to handleHead, then readBody and endOfBody. A redirect or a password leads back to sendHop.
 * While the client decides about a redirect, password or response, the stream is off the loop; the
 * answer returns through onLoop and counts only while the state is Running. finish ends the load
 * and tells the client at most once. Finished connections can be kept for a later load of the same
 * id.
 */
#include "platform/network/UrlLoad.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UrlEscape.h"
#include "platform/network/HttpAuthentication.h"
#include "platform/network/MimeTypes.h"
#include "platform/network/UrlError.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace pnet::detail {

namespace {

// The most that one read takes, from a file or a stream, and so the largest piece of those handed
// to the client at once: 65536 bytes.
constexpr size_t kChunkBytes = 64 * 1024;
// Upload progress is polled 20 times a second rather than reported for each write.
constexpr double kBodyProgressSeconds = 0.05;

// Any scheme other than https counts as port 80.
int defaultPort(const std::string& scheme) {
    return scheme == "https" ? 443 : 80;
}

std::string lowerScheme(const fnd::Url& url) {
    return toLower(url.scheme());
}

bool sameOrigin(const fnd::Url& a, const fnd::Url& b) {
    return lowerScheme(a) == lowerScheme(b) && toLower(a.host().value_or("")) == toLower(b.host().value_or("")) &&
           a.port().value_or(defaultPort(lowerScheme(a))) == b.port().value_or(defaultPort(lowerScheme(b)));
}

// The URL as sent: without its fragment.
std::string wireUrl(const fnd::Url& url) {
    // Without a '#', find gives npos and substr returns the whole text.
    std::string text = url.absoluteString();
    return text.substr(0, text.find('#'));
}

// A directive of a Cache-Control value, such as "max-age" (value) or "no-store" (empty).
std::optional<std::string> cacheDirective(const std::optional<std::string>& header, std::string_view name) {
    if (!header) {
        return std::nullopt;
    }
    // Walks the comma-separated items until one matches. For private, max-age="60" the first item
    // has no '=' and is compared whole; the second splits at '=' into the name max-age and the
    // value "60", whose quotes are then removed, giving 60.
    std::string_view rest = *header;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string item = trimWhitespace(rest.substr(0, comma));
        size_t equals = item.find('=');
        if (equalsIgnoringCase(trimWhitespace(item.substr(0, equals)), name)) {
            if (equals == std::string::npos) {
                // An empty string means present without a value, which callers must tell apart
                // from nullopt, meaning absent. That is why they test has_value and not the text.
                return std::string();
            }
            std::string value = trimWhitespace(item.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

bool forbidsStore(const std::optional<std::string>& cacheControl) {
    return cacheDirective(cacheControl, "no-store").has_value();
}

// How long a stored response may be served without asking the server.
double freshnessLifetime(const UrlResponse& response) {
    auto control = response.valueForHttpHeaderField("Cache-Control");
    if (cacheDirective(control, "no-cache")) {
        return 0;
    }
    if (auto maxAge = cacheDirective(control, "max-age")) {
        char* end = nullptr;
        double seconds = std::strtod(maxAge->c_str(), &end);
        // The whole value must be a number: 60 gives 60 seconds, while 60x stops before the end of
        // the text and gives 0, as do negative values and an empty one.
        return (end && *end == '\0' && seconds > 0) ? seconds : 0;
    }
    auto date = response.valueForHttpHeaderField("Date");
    // The dates below are measured against the server's own Date, so a wrong local clock doesn't
    // distort the lifetime. Without a readable Date there is nothing to measure from and the
    // response counts as stale.
    double served = date ? parseCookieDate(*date).value_or(-1) : -1;
    if (served < 0) {
        return 0;
    }
    if (auto expires = response.valueForHttpHeaderField("Expires")) {
        // An unreadable Expires, such as 0, becomes time 0, which lies before served; the negative
        // difference is raised to 0 and the response is stale.
        return std::max(0.0, parseCookieDate(*expires).value_or(0) - served);
    }
    if (auto modified = response.valueForHttpHeaderField("Last-Modified")) {
        double when = parseCookieDate(*modified).value_or(served);
        // A tenth of the age that the document had when it was served: one last changed 100000
        // seconds before its Date stays fresh for 10000 seconds. A missing or future change time
        // gives 0.
        return served > when ? (served - when) / 10 : 0;
    }
    return 0;
}

bool requestAsksForValidation(const UrlRequest& request) {
    auto pragma = request.valueForHttpHeaderField("Pragma");
    return cacheDirective(request.valueForHttpHeaderField("Cache-Control"), "no-cache").has_value() ||
           (pragma && toLower(*pragma).find("no-cache") != std::string::npos);
}

// The realm of the first Basic challenge among a 401's WWW-Authenticate fields.
std::optional<std::string> basicRealm(const HttpResponseHead& head) {
    for (const auto& value : head.values("WWW-Authenticate")) {
        std::string text = trimWhitespace(value);
        // The scheme name must be the whole first word: Basic alone or followed by a space passes,
        // Basicx doesn't.
        if (text.size() < 5 || !equalsIgnoringCase(std::string_view(text).substr(0, 5), "basic") ||
            (text.size() > 5 && text[5] != ' ')) {
            continue;
        }
        // Lowering the text is only for the search; it keeps the length, so the position also
        // holds in the original text and the realm keeps its case.
        size_t realm = toLower(text).find("realm=");
        if (realm == std::string::npos) {
            // A Basic challenge without a realm still counts as one. The empty string says so,
            // while nullopt at the end says that no Basic challenge was found.
            return std::string();
        }
        std::string rest = text.substr(realm + 6);
        if (!rest.empty() && rest.front() == '"') {
            size_t close = rest.find('"', 1);
            return rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        }
        return rest.substr(0, rest.find(','));
    }
    return std::nullopt;
}

// A kept-alive connection lives only while a stream of its id is open, so between two
// loads it would close. For loads that keep their connection, the stream of the last
// finished exchange of each id is kept open here until the next load of that id has opened
// its own stream, until it has been idle for kIdleConnectionSeconds, or until its owner
// releases it (a session when it becomes invalid).
class ConnectionKeeper {
public:
    static constexpr double kIdleConnectionSeconds = 30;

    static ConnectionKeeper& shared() {
        static auto* keeper = new ConnectionKeeper(); // never destroyed: loops may outlive main()
        return *keeper;
    }

    void keep(int64_t id, std::shared_ptr<HttpStream> stream, fnd::RunLoop& loop, const std::string& mode) {
        // The load that used the stream is done with it, so its event handler is taken off before
        // the stream is stored.
        stream->setClient(nullptr);
        auto timer =
            fnd::Timer::make(kIdleConnectionSeconds, false, [this, id, weak = std::weak_ptr(stream)](fnd::Timer&) {
                if (auto expired = weak.lock()) {
                    release(id, expired);
                }
            });
        std::shared_ptr<HttpStream> previous;
        {
            std::lock_guard lock(m_mutex);
            auto& kept = m_kept[id];
            // At most one stream is kept for an id. The one it replaces is carried out of the
            // locked block and closed below, so no stream is closed while m_mutex is held.
            previous = std::exchange(kept.stream, std::move(stream));
            if (kept.timer) {
                kept.timer->invalidate();
            }
            kept.timer = timer;
        }
        timer->schedule(loop, mode);
        if (previous) {
            previous->close();
        }
    }

    // Closes the kept stream of `id` (only when it is `only`, if given).
    void release(int64_t id, const std::shared_ptr<HttpStream>& only = nullptr) {
        Kept kept;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_kept.find(id);
            // A missing entry is normal here, for example on the first load of an id or after the
            // idle time has passed, and is ignored.
            if (it == m_kept.end() || (only && it->second.stream != only)) {
                return;
            }
            // Taking the entry out of the map under the lock gives this call sole charge of it, so
            // two threads releasing the same id can't both close the stream.
            kept = std::move(it->second);
            m_kept.erase(it);
        }
        if (kept.timer) {
            kept.timer->invalidate();
        }
        kept.stream->close();
    }

private:
    struct Kept {
        std::shared_ptr<HttpStream> stream;
        std::shared_ptr<fnd::Timer> timer;
    };

    std::mutex m_mutex; // guards m_kept
    std::map<int64_t, Kept> m_kept;
};

} // namespace

void releaseKeptConnection(int64_t connectionId) {
    ConnectionKeeper::shared().release(connectionId);
}

// Carries one yes or no from the loop, where the client answers, to the transfer thread, which
// waits for it in the trust evaluator. It is shared by pointer because the answer may arrive after
// the wait has timed out and the evaluator has returned.
struct UrlLoad::TrustAnswer {
    std::mutex mutex;
    std::condition_variable answered;
    bool done { false };
    bool accepted { false };

    void set(bool accept) {
        std::lock_guard lock(mutex);
        // Only the first answer counts; later calls change nothing.
        if (!done) {
            done = true;
            accepted = accept;
        }
        answered.notify_all();
    }
};

std::shared_ptr<UrlLoad> UrlLoad::make(UrlRequest request, UrlLoadSettings settings,
                                       std::shared_ptr<UrlLoadClient> client, std::shared_ptr<fnd::RunLoop> loop,
                                       std::string mode) {
    return std::shared_ptr<UrlLoad>(
        new UrlLoad(std::move(request), std::move(settings), std::move(client), std::move(loop), std::move(mode)));
}

UrlLoad::UrlLoad(UrlRequest request, UrlLoadSettings settings, std::shared_ptr<UrlLoadClient> client,
                 std::shared_ptr<fnd::RunLoop> loop, std::string mode)
    : m_original(request), m_current(std::move(request)), m_settings(std::move(settings)), m_client(std::move(client)),
      m_loop(std::move(loop)), m_mode(std::move(mode)) {}

// A load that went through finish comes here with both already released. The stream is closed
// directly and not offered to ConnectionKeeper, whose keep would need a finished exchange.
UrlLoad::~UrlLoad() {
    if (m_stream) {
        m_stream->close();
    }
    if (m_fileDescriptor >= 0) {
        ::close(m_fileDescriptor);
    }
}

// Brings a client's answer onto the loop, where the load's state is read and changed. On the loop
// already, step runs before this returns, which lets an immediate answer continue the load in the
// same turn; onStreamEvent depends on that after handleHead.
void UrlLoad::onLoop(std::function<void()> step) {
    if (m_loop->isCurrent()) {
        step();
        return;
    }
    std::weak_ptr<UrlLoad> weak = weak_from_this();
    m_loop->post(
        [weak, step = std::move(step)] {
            if (auto self = weak.lock()) {
                step();
            }
        },
        m_mode);
}

// Always posts, even from the loop itself, so the caller gets control back before the client hears
// anything. The captured pointer keeps the load alive until begin sets m_self.
void UrlLoad::start() {
    auto self = shared_from_this();
    m_loop->post([self] { self->begin(); }, m_mode);
}

// On the loop the load is finished when this returns; from another thread it ends in a later turn.
// Cancelling before begin has run also works: the state goes straight to Finished and begin then
// does nothing.
void UrlLoad::cancel() {
    auto self = shared_from_this();
    auto stop = [self] {
        if (self->m_state == State::Finished) {
            return;
        }
        bool report = self->m_settings.reportCancel;
        self->finish(makeUrlError(UrlErrorCode::Cancelled, self->m_current.urlString()), report);
    };
    if (m_loop->isCurrent()) {
        stop();
    } else {
        m_loop->post(stop, m_mode);
    }
}

void UrlLoad::begin() {
    if (m_state != State::Created) {
        return;
    }
    m_state = State::Running;
    // The load owns itself while it runs, so the caller may drop its pointer. finish gives this
    // reference up; without that the load would never be destroyed.
    m_self = shared_from_this();
    // This limit covers the whole load, with all its redirects, authentication rounds and waits
    // for the client. The idle timer, in contrast, starts again with each sign of activity.
    if (m_settings.resourceTimeout > 0) {
        std::weak_ptr<UrlLoad> weak = m_self;
        m_resourceTimer = fnd::Timer::make(m_settings.resourceTimeout, false, [weak](fnd::Timer&) {
            if (auto self = weak.lock()) {
                self->finish(makeUrlError(UrlErrorCode::TimedOut, self->m_current.urlString()));
            }
        });
        m_resourceTimer->schedule(*m_loop, m_mode);
    }
    if (!m_current.url() || !m_current.url()->isAbsolute()) {
        finish(makeUrlError(UrlErrorCode::BadUrl));
        return;
    }
    std::string scheme = lowerScheme(*m_current.url());
    if (scheme == "file") {
        loadFile();
        return;
    }
    if (scheme != "http" && scheme != "https") {
        finish(makeUrlError(UrlErrorCode::UnsupportedUrl, m_current.urlString()));
        return;
    }
    auto policy = m_current.cachePolicy();
    // Only GET requests look in the cache. With ReloadIgnoringLocalCacheData, cached stays empty
    // and the load goes to the network without validators.
    bool mayUseCache = m_settings.cache && m_current.httpMethod() == "GET" &&
                       policy != UrlRequestCachePolicy::ReloadIgnoringLocalCacheData;
    auto cached = mayUseCache ? m_settings.cache->cachedResponse(m_current) : std::nullopt;
    // This policy never reaches the network: an entry is served however old it is, and a missing
    // one is an error.
    if (policy == UrlRequestCachePolicy::ReturnCacheDataDontLoad) {
        if (cached) {
            serveCached(*cached);
        } else {
            finish(makeUrlError(UrlErrorCode::ResourceUnavailable, m_current.urlString()));
        }
        return;
    }
    if (cached) {
        // With max-age=60, an entry stored 20 seconds ago is served at once. After 120 seconds it
        // is stale, and is served only under ReturnCacheDataElseLoad.
        double age = fnd::now() - cached->storedAt;
        bool fresh = age < freshnessLifetime(cached->response) && !requestAsksForValidation(m_current);
        if (policy == UrlRequestCachePolicy::ReturnCacheDataElseLoad || fresh) {
            serveCached(*cached);
            return;
        }
        // A stale entry with a validator is kept aside, so that sendHop can ask whether it has
        // changed and a 304 can bring it back. Without a validator the server has nothing to
        // compare, and the request goes out plain.
        if (cached->response.valueForHttpHeaderField("ETag") ||
            cached->response.valueForHttpHeaderField("Last-Modified")) {
            m_revalidating = cached;
        }
    }
    sendHop();
}

void UrlLoad::loadFile() {
    const fnd::Url& url = *m_current.url();
    // The file system needs the plain name, so a%20b becomes a b. A path that can't be unescaped
    // is used as it stands.
    std::string path = fnd::percentUnescape(url.path()).value_or(url.path());
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        finish(makeUrlError(errno == EACCES ? UrlErrorCode::NoPermissionsToReadFile : UrlErrorCode::FileDoesNotExist,
                            m_current.urlString(), fnd::posixError(errno, path)));
        return;
    }
    // Tested before open, because opening a directory for reading succeeds on POSIX systems and
    // only the later read would fail.
    if (S_ISDIR(info.st_mode)) {
        finish(makeUrlError(UrlErrorCode::FileIsDirectory, m_current.urlString()));
        return;
    }
    m_fileDescriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fileDescriptor < 0) {
        finish(
            makeUrlError(UrlErrorCode::NoPermissionsToReadFile, m_current.urlString(), fnd::posixError(errno, path)));
        return;
    }
    // Searching for either character finds the dot only when it lies in the last path component:
    // /x/a.tar.gz gives gz, while /x.d/readme stops at the slash and has no extension.
    size_t dot = path.find_last_of("./");
    std::string extension = (dot != std::string::npos && path[dot] == '.') ? path.substr(dot + 1) : std::string();
    UrlResponse response = UrlResponse::forFile(
        url, mimeTypeForExtension(extension).value_or("application/octet-stream"), static_cast<int64_t>(info.st_size));
    // Reading starts only once the client has allowed the response. The descriptor stays open
    // meanwhile, and finish closes it if the client refuses.
    deliverResponse(response, [this] { readFileChunk(); });
}

void UrlLoad::readFileChunk() {
    if (m_state != State::Running) {
        return;
    }
    fnd::Data chunk(kChunkBytes);
    ssize_t n;
    // A read interrupted by a signal has taken nothing and is simply repeated.
    do {
        n = ::read(m_fileDescriptor, chunk.data(), chunk.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        finish(makeUrlError(UrlErrorCode::NoPermissionsToReadFile, m_current.urlString(), fnd::posixError(errno)));
        return;
    }
    // Zero bytes mean the end of the file, which also covers an empty file: the client gets the
    // response and the end without any data between them.
    if (n == 0) {
        finish(std::nullopt);
        return;
    }
    chunk.resize(static_cast<size_t>(n));
    m_bytesReceived += n;
    m_client->loadDidReceiveData(chunk);
    // The client may have cancelled inside the callback, which closes the descriptor, so the state
    // is checked again before another read is planned.
    if (m_state != State::Running) {
        return;
    }
    std::weak_ptr<UrlLoad> weak = weak_from_this();
    // One chunk is read per turn, so a large file doesn't hold up the loop's other work and a
    // cancel from another thread gets its chance between chunks.
    m_loop->post(
        [weak] {
            if (auto self = weak.lock()) {
                self->readFileChunk();
            }
        },
        m_mode);
}

void UrlLoad::sendHop() {
    // Each hop starts clean: the previous exchange is closed or kept, and the flags and buffers
    // that belong to its response are reset. m_redirects, m_authFailures and the credential are
    // left alone because they span hops.
    closeStream();
    m_headHandled = false;
    m_streaming = false;
    m_response.reset();
    m_cacheBody.reset();
    const fnd::Url& url = *m_current.url();
    const std::string urlText = wireUrl(url);

    HttpRequestMessage message;
    message.method = m_current.httpMethod();
    message.url = urlText;
    // The request's own fields go in first. The later sources fill gaps only, so a Cookie,
    // Authorization or validator set by the caller wins over the ones added here.
    for (const auto& [name, value] : m_current.allHttpHeaderFields()) {
        message.setHeader(name, value);
    }
    for (const auto& [name, value] : m_settings.additionalHeaders) {
        if (!message.header(name)) {
            message.setHeader(name, value);
        }
    }
    if (m_current.httpShouldHandleCookies() && m_settings.cookies && !message.header("Cookie")) {
        std::string line;
        for (const auto& cookie : m_settings.cookies->cookiesForUrl(urlText)) {
            line += (line.empty() ? "" : "; ") + cookie.name + "=" + cookie.value;
        }
        if (!line.empty()) {
            message.setHeader("Cookie", line);
        }
    }
    if (m_authCredential && !message.header("Authorization")) {
        message.setHeader("Authorization", basicAuthorization(m_authCredential->user(), m_authCredential->password()));
    }
    if (m_revalidating) {
        if (auto tag = m_revalidating->response.valueForHttpHeaderField("ETag");
            tag && !message.header("If-None-Match")) {
            message.setHeader("If-None-Match", *tag);
        }
        if (auto modified = m_revalidating->response.valueForHttpHeaderField("Last-Modified");
            modified && !message.header("If-Modified-Since")) {
            message.setHeader("If-Modified-Since", *modified);
        }
    }

    std::shared_ptr<InputStream> body;
    m_bodyLength = -1;
    m_bytesSent = 0;
    // One body source is used, in this order: upload file, data, stream. A file or data can be
    // opened afresh on each hop.
    if (m_settings.uploadFile) {
        auto size = fnd::FileManager::fileSize(*m_settings.uploadFile);
        if (!size || fnd::FileManager::isDirectory(*m_settings.uploadFile)) {
            finish(makeUrlError(UrlErrorCode::FileDoesNotExist, urlText));
            return;
        }
        body = InputStream::withFile(*m_settings.uploadFile);
        m_bodyLength = static_cast<int64_t>(*size);
    } else if (m_current.httpBody()) {
        body = InputStream::withData(m_current.httpBody());
        m_bodyLength = static_cast<int64_t>(m_current.httpBody()->size());
    } else if (m_current.httpBodyStream()) {
        body = m_current.httpBodyStream();
        // An earlier hop may have consumed the stream, so sending it again needs a rewind. A
        // stream that can't do that ends the load, as the server would otherwise get a truncated
        // body.
        if ((m_redirects > 0 || m_authFailures > 0) && !body->rewind()) {
            finish(makeUrlError(UrlErrorCode::RequestBodyStreamExhausted, urlText));
            return;
        }
        // A stream doesn't tell its length, so only a length declared by the caller is known.
        // Otherwise m_bodyLength stays -1, no Content-Length is set below, and progress is
        // reported with a total of -1.
        if (auto declared = message.header("Content-Length")) {
            m_bodyLength = std::strtoll(declared->c_str(), nullptr, 10);
        }
    }
    if (body && m_bodyLength >= 0) {
        message.setHeader("Content-Length", std::to_string(m_bodyLength));
    }

    m_stream = body ? HttpStream::makeStreamed(message, body) : HttpStream::make(message);
    if (!m_stream) {
        finish(makeUrlError(UrlErrorCode::BadUrl, urlText));
        return;
    }
    bool secure = lowerScheme(url) == "https";
    if (auto proxy = secure ? m_settings.httpsProxy : m_settings.httpProxy) {
        m_stream->setProxy(*proxy);
    }
    if (m_settings.connectionId) {
        m_stream->setPersistentConnectionId(*m_settings.connectionId);
    }
    std::weak_ptr<UrlLoad> weak = weak_from_this();
    if (secure && m_settings.askAboutServerTrust) {
        auto loop = m_loop;
        std::string mode = m_mode;
        // The wait needs an end even when requests have no timeout, because it blocks a thread; 60
        // seconds serve then.
        double waitSeconds = m_settings.requestTimeout > 0 ? m_settings.requestTimeout : 60;
        m_stream->setTrustEvaluator([weak, loop, mode, waitSeconds](const std::shared_ptr<ServerTrust>& trust) {
            auto answer = std::make_shared<TrustAnswer>();
            loop->post(
                [weak, trust, answer] {
                    auto self = weak.lock();
                    // The waiting thread must get an answer even when the load has ended, or it
                    // would sit out the full wait.
                    if (!self || self->m_state != State::Running) {
                        answer->set(false);
                        return;
                    }
                    self->askAboutTrust(trust, answer);
                },
                mode);
            std::unique_lock lock(answer->mutex);
            // The predicate covers an answer given before the wait began. If time runs out, done
            // is still false and the certificate is refused.
            answer->answered.wait_for(lock, std::chrono::duration<double>(waitSeconds), [&] { return answer->done; });
            return answer->done && answer->accepted;
        });
    } else {
        // The transfer runs on the loop that handles its events: no hand-over between
        // threads. (A trust evaluator waits on the transfer thread for an answer given on
        // the loop, so it needs a transfer thread of its own.)
        m_stream->setTransferLoop(m_loop);
    }
    m_stream->setClient([weak](StreamEvent event) {
        if (auto self = weak.lock()) {
            self->onStreamEvent(event);
        }
    });
    // The client and loop are set before open, so that the first events already have somewhere to
    // go.
    m_stream->schedule(m_loop, m_mode);
    if (!m_stream->open()) {
        finish(makeUrlError(UrlErrorCode::UnsupportedUrl, urlText));
        return;
    }
    if (m_settings.connectionId && m_settings.keepsConnection) {
        // The new stream holds the connection now.
        ConnectionKeeper::shared().release(*m_settings.connectionId);
    }
    restartIdleTimer();
    if (body) {
        m_progressTimer = fnd::Timer::make(kBodyProgressSeconds, true, [weak](fnd::Timer&) {
            if (auto self = weak.lock()) {
                self->reportBodyProgress();
            }
        });
        m_progressTimer->schedule(*m_loop, m_mode);
    }
}

// Puts the server's certificate before the client, on the loop. The client's choice ends up in two
// places: the answer that the transfer thread waits for, and m_trustOutcome, which later tells
// onStreamEvent why the TLS handshake failed.
void UrlLoad::askAboutTrust(const std::shared_ptr<ServerTrust>& trust, const std::shared_ptr<TrustAnswer>& answer) {
    const fnd::Url& url = *m_current.url();
    UrlAuthenticationChallenge challenge;
    challenge.protectionSpace.host = url.host().value_or("");
    challenge.protectionSpace.port = url.port().value_or(443);
    challenge.protectionSpace.protocol = "https";
    challenge.protectionSpace.authenticationMethod = kAuthenticationMethodServerTrust;
    challenge.protectionSpace.serverTrust = trust;
    std::weak_ptr<UrlLoad> weak = weak_from_this();
    m_client->loadDidReceiveChallenge(challenge, [weak, trust, answer](AuthChallengeDisposition disposition,
                                                                       std::optional<UrlCredential> credential) {
        bool accepted = false;
        TrustOutcome outcome = TrustOutcome::Refused;
        if (disposition == AuthChallengeDisposition::CancelAuthenticationChallenge) {
            // UseCredential with a credential that carries a server trust accepts the certificate
            // as it is. Every other choice but cancelling, including UseCredential with a
            // password, falls back to the normal SSL evaluation.
            outcome = TrustOutcome::Cancelled;
        } else if (disposition == AuthChallengeDisposition::UseCredential && credential && credential->serverTrust()) {
            accepted = true;
        } else {
            trust->setPolicy(TrustPolicy::Ssl);
            accepted = trustResultProceeds(trust->evaluate());
        }
        // The outcome must be stored before answer->set wakes the transfer thread. In the other
        // order the TLS error could reach onStreamEvent first and be reported under the wrong
        // code.
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->m_trustMutex);
            self->m_trustOutcome = accepted ? TrustOutcome::None : outcome;
        }
        answer->set(accepted);
    });
}

void UrlLoad::onStreamEvent(StreamEvent event) {
    // An event can arrive after the load has ended or between two streams; it is dropped.
    if (m_state != State::Running || !m_stream) {
        return;
    }
    // The client callbacks below may finish the load and release the last other owner; this
    // reference keeps the object alive until the function returns.
    auto keep = shared_from_this();
    restartIdleTimer();
    if (event == StreamEvent::ErrorOccurred) {
        auto failure = m_stream->error();
        // A refused certificate reaches the stream as a plain TLS failure. The stored outcome
        // tells a refusal, reported as ServerCertificateUntrusted, from a client's cancel,
        // reported as Cancelled; with None the failure lies elsewhere in TLS and keeps the
        // stream's general mapping.
        TrustOutcome outcome;
        {
            std::lock_guard lock(m_trustMutex);
            outcome = m_trustOutcome;
        }
        std::string urlText = m_current.urlString();
        if (failure && failure->isTlsFailure() && outcome == TrustOutcome::Refused) {
            finish(makeUrlError(UrlErrorCode::ServerCertificateUntrusted, urlText, failure->toError()));
        } else if (failure && failure->isTlsFailure() && outcome == TrustOutcome::Cancelled) {
            finish(makeUrlError(UrlErrorCode::Cancelled, urlText));
        } else if (failure) {
            finish(urlErrorForStream(*failure, urlText));
        } else {
            finish(makeUrlError(UrlErrorCode::NetworkConnectionLost, urlText));
        }
        return;
    }
    if (!m_headHandled) {
        auto head = m_stream->responseHead();
        if (!head) {
            return;
        }
        // Set before handleHead, which can call sendHop at once and so clear it again for the next
        // stream. Setting it afterwards would make the next response's head go unnoticed.
        m_headHandled = true;
        // One last report before the timer stops, so the client has the final count of sent bytes
        // before it sees the response.
        reportBodyProgress();
        if (m_progressTimer) {
            m_progressTimer->invalidate();
            m_progressTimer.reset();
        }
        handleHead(*head);
        // A response the client allowed at once reads on in the same turn: the body that
        // came with the head, and the end, are reported right behind the response.
        if (!m_streaming) {
            return;
        }
    }
    if (!m_streaming) {
        return;
    }
    readBody();
    // All the conditions are checked again because the client may have cancelled during readBody.
    // An error at the end is left to its own event and isn't taken for a complete body.
    if (m_state == State::Running && m_stream && m_stream->atEnd() && !m_stream->error()) {
        endOfBody();
    }
}

void UrlLoad::handleHead(const HttpResponseHead& head) {
    const fnd::Url url = *m_current.url();
    // Cookies are taken before the status is looked at, so one set by a redirect or a 401 is
    // already stored when sendHop builds the next request.
    if (m_current.httpShouldHandleCookies() && m_settings.cookies) {
        std::string address = wireUrl(url);
        m_settings.cookies->setCookies(Cookie::cookiesFromResponse(head, address, fnd::now()),
                                       cookieChannelOf(address));
    }
    int status = head.statusCode;
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        if (auto location = head.header("Location")) {
            auto target = fnd::Url::parse(fnd::escapeUrlString(trimWhitespace(*location)), url);
            std::string scheme = target ? lowerScheme(*target) : std::string();
            if (scheme == "http" || scheme == "https") {
                followRedirect(head, *target);
                return;
            }
        }
    }
    // Only a load that holds a stale entry answers a 304 from the cache. When the caller set its
    // own validators and nothing was cached, the 304 goes to the client as it is.
    if (status == 304 && m_revalidating) {
        CachedUrlResponse cached = *m_revalidating;
        m_revalidating.reset();
        closeStream();
        serveCached(cached);
        return;
    }
    // A 401 that offers no Basic scheme can't be answered here and falls through as a normal
    // response.
    if (status == 401) {
        if (auto realm = basicRealm(head)) {
            answerAuthentication(head, *realm);
            return;
        }
    }
    UrlResponse response = UrlResponse::fromHead(url, head);
    uint64_t capacity = m_settings.cache ? m_settings.cache->memoryCapacity() : 0;
    // One entry may take at most a twentieth of the memory capacity: with 4000000 bytes, a body of
    // up to 200000. A negative length means that it isn't known yet, so such a body passes here
    // and readBody checks the limit as it grows.
    bool storable =
        capacity > 0 && status == 200 && m_current.httpMethod() == "GET" &&
        !forbidsStore(m_current.valueForHttpHeaderField("Cache-Control")) &&
        !forbidsStore(response.valueForHttpHeaderField("Cache-Control")) &&
        (response.expectedContentLength < 0 || static_cast<uint64_t>(response.expectedContentLength) <= capacity / 20);
    if (storable) {
        // An engaged but empty buffer is the sign to collect; readBody and endOfBody take a
        // missing one to mean that nothing is to be stored.
        m_cacheBody.emplace();
    }
    // deliverResponse takes the stream off the loop while the client decides, so the stream has to
    // be scheduled again or no further events would come.
    deliverResponse(response, [this] {
        m_streaming = true;
        if (m_stream) {
            m_stream->schedule(m_loop, m_mode);
        }
    });
}

void UrlLoad::followRedirect(const HttpResponseHead& head, const fnd::Url& location) {
    UrlResponse response = UrlResponse::fromHead(*m_current.url(), head);
    // m_redirects counts those already followed. With a maximum of 2, the first two are followed
    // at counts 0 and 1, and the third fails at count 2.
    if (m_redirects >= m_settings.maxRedirects) {
        finish(makeUrlError(UrlErrorCode::HttpTooManyRedirects, m_current.urlString()));
        return;
    }
    UrlRequest next = m_current;
    next.setUrl(location);
    int status = head.statusCode;
    // A 303 turns every method but HEAD into GET; 301 and 302 do so only for POST. A 307 or 308
    // keeps the method and body, and so does a 301 for PUT.
    bool toGet = (status == 303 && next.httpMethod() != "HEAD") ||
                 ((status == 301 || status == 302) && next.httpMethod() == "POST");
    if (toGet) {
        next.setHttpMethod("GET");
        next.setHttpBody(std::nullopt);
        next.setHttpBodyStream(nullptr);
        next.setValue(std::nullopt, "Content-Type");
        next.setValue(std::nullopt, "Content-Length");
    }
    // An Authorization field set by the caller was meant for the old server and isn't proposed for
    // another one.
    if (!sameOrigin(*m_current.url(), location)) {
        next.setValue(std::nullopt, "Authorization");
    }
    // Nothing of the redirect's body is read while the client decides, and the idle timer is
    // stopped so that its thinking time doesn't count. The resource timer runs on.
    if (m_stream) {
        m_stream->unschedule();
    }
    stopTimers();
    std::weak_ptr<UrlLoad> weak = weak_from_this();
    m_client->loadWillRedirect(next, response, [weak, toGet, response](std::optional<UrlRequest> chosen) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->onLoop([self, toGet, response, chosen = std::move(chosen)] {
            if (self->m_state != State::Running) {
                return;
            }
            if (!chosen) {
                // The redirect itself is the answer.
                self->deliverResponse(response, [raw = self.get()] {
                    raw->m_streaming = true;
                    if (raw->m_stream) {
                        raw->m_stream->schedule(raw->m_loop, raw->m_mode);
                    }
                });
                return;
            }
            // Worked out again from the client's choice, which may differ from the proposed URL,
            // and before m_current is replaced, since the old URL is needed for the comparison.
            bool crossOrigin = !chosen->url() || !sameOrigin(*self->m_current.url(), *chosen->url());
            ++self->m_redirects;
            self->m_current = *chosen;
            // The validators belong to the entry of the old URL. If they were kept, a 304 from the
            // new one would bring back the wrong document.
            self->m_revalidating.reset();
            if (toGet) {
                // sendHop prefers the upload file to the request's body, so the file has to go
                // too, or the new GET would carry it.
                self->m_settings.uploadFile.reset();
            }
            if (crossOrigin) {
                self->m_authCredential.reset();
                self->m_authSpace.reset();
            }
            if (!self->m_current.url()) {
                self->finish(makeUrlError(UrlErrorCode::BadUrl));
                return;
            }
            self->sendHop();
        });
    });
}

// Asks the client how to answer a Basic challenge. A credential leads to another hop, a cancel
// ends the load, and anything else delivers the 401 with its body.
void UrlLoad::answerAuthentication(const HttpResponseHead& head, const std::string& realm) {
    const fnd::Url& url = *m_current.url();
    UrlResponse response = UrlResponse::fromHead(url, head);
    UrlProtectionSpace space;
    space.host = toLower(url.host().value_or(""));
    space.protocol = lowerScheme(url);
    space.port = url.port().value_or(defaultPort(space.protocol));
    space.realm = realm;
    space.authenticationMethod = kAuthenticationMethodHttpBasic;
    // The store is used only when there is one and the client agrees; the same flag later decides
    // whether a new credential is saved.
    bool useStorage = m_settings.credentials && m_client->loadShouldUseCredentialStorage();
    std::optional<UrlCredential> stored = useStorage ? m_settings.credentials->defaultCredential(space) : std::nullopt;

    UrlAuthenticationChallenge challenge;
    challenge.protectionSpace = space;
    challenge.previousFailureCount = m_authFailures;
    challenge.failureResponse = response;
    // After a failed attempt the client is shown the credential that was just refused; at first it
    // is the stored one, if any.
    challenge.proposedCredential = m_authCredential ? m_authCredential : stored;

    if (m_stream) {
        m_stream->unschedule();
    }
    stopTimers();
    std::weak_ptr<UrlLoad> weak = weak_from_this();
    m_client->loadDidReceiveChallenge(
        challenge, [weak, response, space, stored, useStorage](AuthChallengeDisposition disposition,
                                                               std::optional<UrlCredential> credential) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            self->onLoop([self, response, space, stored, useStorage, disposition, credential] {
                if (self->m_state != State::Running) {
                    return;
                }
                auto resend = [&](const UrlCredential& with) {
                    // Counted before sendHop, which takes a non-zero count as the sign that a body
                    // stream has been used and must be rewound.
                    ++self->m_authFailures;
                    self->m_authCredential = with;
                    self->m_authSpace = space;
                    if (useStorage && with.persistence() != UrlCredentialPersistence::None) {
                        self->m_settings.credentials->setCredential(with, space);
                    }
                    self->sendHop();
                };
                if (disposition == AuthChallengeDisposition::CancelAuthenticationChallenge) {
                    self->finish(makeUrlError(UrlErrorCode::Cancelled, self->m_current.urlString()));
                } else if (disposition == AuthChallengeDisposition::UseCredential && credential &&
                           !credential->serverTrust()) {
                    resend(*credential);
                } else if (disposition == AuthChallengeDisposition::PerformDefaultHandling && stored &&
                           self->m_authFailures == 0) {
                    resend(*stored);
                } else {
                    // Answered without a credential: the 401 is the response.
                    self->deliverResponse(response, [raw = self.get()] {
                        raw->m_streaming = true;
                        if (raw->m_stream) {
                            raw->m_stream->schedule(raw->m_loop, raw->m_mode);
                        }
                    });
                }
            });
        });
}

// Every response passes through here, whether from the network, the cache or a file. The source
// waits until the client allows it; then is what carries on, and it runs on the loop only if the
// load is still Running. A refusal ends the load as Cancelled.
void UrlLoad::deliverResponse(const UrlResponse& response, std::function<void()> then) {
    m_response = response;
    if (m_stream) {
        m_stream->unschedule();
    }
    stopTimers();
    std::weak_ptr<UrlLoad> weak = weak_from_this();
    m_client->loadDidReceiveResponse(response, [weak, then = std::move(then)](bool allow) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->onLoop([self, allow, then] {
            if (self->m_state != State::Running) {
                return;
            }
            if (!allow) {
                self->finish(makeUrlError(UrlErrorCode::Cancelled, self->m_current.urlString()));
                return;
            }
            // The idle time starts afresh, so the client's delay isn't held against the server.
            self->restartIdleTimer();
            then();
        });
    });
}

void UrlLoad::readBody() {
    uint8_t buffer[kChunkBytes];
    // The client can finish the load during a callback, which resets m_stream, so both are tested
    // before every read.
    while (m_state == State::Running && m_stream) {
        ssize_t n = m_stream->read(buffer, sizeof buffer);
        // No more bytes for now, the end or an error all stop the loop; onStreamEvent then tells
        // the end from the rest.
        if (n <= 0) {
            return;
        }
        m_bytesReceived += n;
        // Checked before delivery, so the chunk that crosses the limit isn't passed on: with a
        // limit of 100000, a first chunk of 65536 is delivered and a second of the same size makes
        // 131072 and ends the load. Zero means no limit.
        if (m_settings.maxCollectedBytes > 0 && static_cast<uint64_t>(m_bytesReceived) > m_settings.maxCollectedBytes) {
            finish(makeUrlError(UrlErrorCode::DataLengthExceedsMaximum, m_current.urlString()));
            return;
        }
        fnd::Data chunk(buffer, buffer + n);
        if (m_cacheBody) {
            uint64_t limit = m_settings.cache->memoryCapacity() / 20;
            if (m_cacheBody->size() + chunk.size() > limit) {
                // Outgrowing the cache only gives up the copy; the client still gets the whole
                // body.
                m_cacheBody.reset();
            } else {
                m_cacheBody->insert(m_cacheBody->end(), chunk.begin(), chunk.end());
            }
        }
        m_client->loadDidReceiveData(chunk);
    }
}

void UrlLoad::endOfBody() {
    // Done while the stream is at its end, which lets closeStream keep the connection before the
    // client is asked about caching.
    closeStream();
    stopTimers();
    if (!m_cacheBody || !m_response) {
        finish(std::nullopt);
        return;
    }
    CachedUrlResponse proposed;
    proposed.response = *m_response;
    proposed.data = std::make_shared<const fnd::Data>(std::move(*m_cacheBody));
    proposed.storedAt = fnd::now();
    m_cacheBody.reset();
    std::weak_ptr<UrlLoad> weak = weak_from_this();
    m_client->loadWillCacheResponse(proposed, [weak](std::optional<CachedUrlResponse> chosen) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->onLoop([self, chosen = std::move(chosen)] {
            if (self->m_state != State::Running) {
                return;
            }
            // The client may have changed the entry or declined it with nullopt. It is stored
            // under m_current, the request of the last hop, so after a redirect the entry belongs
            // to the final URL.
            if (chosen && self->m_settings.cache) {
                self->m_settings.cache->storeCachedResponse(*chosen, self->m_current);
            }
            self->finish(std::nullopt);
        });
    });
}

void UrlLoad::serveCached(const CachedUrlResponse& cached) {
    // The captured data pointer keeps the bytes alive even if the cache drops the entry while the
    // client decides. They arrive as a single chunk, unlike a body from the network.
    deliverResponse(cached.response, [this, data = cached.data] {
        if (data && !data->empty()) {
            m_bytesReceived += static_cast<int64_t>(data->size());
            m_client->loadDidReceiveData(*data);
        }
        finish(std::nullopt);
    });
}

void UrlLoad::finish(std::optional<fnd::Error> error, bool report) {
    // The first outcome wins: a timeout, a cancel or an error that comes later has no effect.
    if (m_state == State::Finished) {
        return;
    }
    // Set before the clean-up, because stopTimers ends the resource timer only in the Finished
    // state, and before the client is told, so a cancel from within loadDidFinish does nothing.
    m_state = State::Finished;
    stopTimers();
    closeStream();
    if (m_fileDescriptor >= 0) {
        ::close(m_fileDescriptor);
        m_fileDescriptor = -1;
    }
    // m_client is empty from here on, which is why code that may run late tests for Running before
    // it calls the client.
    auto client = std::move(m_client);
    if (client && report) {
        client->loadDidFinish(error);
    }
    // Released on the next turn: the client may be the caller up the stack.
    m_loop->post([client = std::move(client), keep = std::move(m_self)] {}, m_mode);
}

void UrlLoad::closeStream() {
    if (m_stream) {
        m_stream->setClient(nullptr);
        // Only an exchange read to its end without an error leaves the connection ready for
        // another request. After a redirect whose body wasn't read, for example, it is closed
        // instead.
        if (m_settings.connectionId && m_settings.keepsConnection && m_stream->atEnd() && !m_stream->error()) {
            ConnectionKeeper::shared().keep(*m_settings.connectionId, std::move(m_stream), *m_loop, m_mode);
        } else {
            m_stream->close();
        }
        m_stream.reset();
    }
    // The progress timer belongs to one stream, and the next hop makes its own if it has a body.
    if (m_progressTimer) {
        m_progressTimer->invalidate();
        m_progressTimer.reset();
    }
}

void UrlLoad::restartIdleTimer() {
    double seconds = m_settings.requestTimeout;
    if (seconds <= 0 || m_state != State::Running) {
        return;
    }
    if (m_idleTimer && m_idleTimer->isValid()) {
        // Events can be frequent, so a running timer is just moved forward instead of being
        // replaced.
        m_idleTimer->setFireAfter(seconds);
        return;
    }
    std::weak_ptr<UrlLoad> weak = weak_from_this();
    m_idleTimer = fnd::Timer::make(seconds, false, [weak](fnd::Timer&) {
        if (auto self = weak.lock()) {
            self->finish(makeUrlError(UrlErrorCode::TimedOut, self->m_current.urlString()));
        }
    });
    m_idleTimer->schedule(*m_loop, m_mode);
}

void UrlLoad::stopTimers() {
    if (m_idleTimer) {
        m_idleTimer->invalidate();
        m_idleTimer.reset();
    }
    // Other callers only pause the idle time between steps; the overall limit must survive them,
    // so it ends with the load.
    if (m_state == State::Finished && m_resourceTimer) {
        m_resourceTimer->invalidate();
        m_resourceTimer.reset();
    }
}

void UrlLoad::reportBodyProgress() {
    if (!m_stream || m_state != State::Running) {
        return;
    }
    auto written = static_cast<int64_t>(m_stream->requestBytesWritten());
    // Only growth is reported. If 30000 bytes were known and 65536 are written now, the client
    // gets a delta of 35536 and a total of 65536. sendHop sets the count back to 0, so a body sent
    // again is counted from the start.
    if (written > m_bytesSent) {
        int64_t delta = written - m_bytesSent;
        m_bytesSent = written;
        m_client->loadDidSendBodyData(delta, written, m_bodyLength);
    }
}

} // namespace pnet::detail
