/*
 * Turns a configured request into a running transfer: buildPostBody fixes what is sent and its
 * length, buildRequestHeaders adds the headers, and startRequest resets the per-attempt state,
 * claims a connection record and opens the stream. A repeating timer then drives
 * checkRequestStatus, which updates the upload counters, reports progress, or gives up a silent
 * attempt and calls startRequest again. Both retry paths go through cancelLoad, whose cleanup
 * depends on flags set just before it. The connection pool is shared between requests under
 * connectionLock, taken after m_cancelledLock; both locks are re-entered on one thread, so they
 * must be recursive.
 */
#include "net/HcHTTPRequest.h"

#include "net/HcDataCompressor.h"
#include "net/HcDataDecompressor.h"
#include "net/HcHTTPRequestInternal.h"
#include "platform/foundation/Paths.h"
#include "net/HcInputStream.h"
#include "platform/device/Device.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

// Sending: the body, the request headers, opening the stream on a kept-alive or fresh
// connection, the status timer that drives the idle time-out and upload progress, and
// tearing a load down. Runs on the request's loop under m_cancelledLock.

namespace {

// Piece size for copying a file into the body, so a body kept on disk never needs the whole source
// file in memory.
constexpr size_t kFileChunkBytes = 262144;

// Writes osError only on failure, and copies errno at once because a later library call may
// overwrite it.
std::optional<uint64_t> fileSize(const std::string& path, int& osError) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        osError = errno;
        return std::nullopt;
    }
    return static_cast<uint64_t>(info.st_size);
}

// The file-handling error is what callers match on; the system's reason travels inside it as the
// underlying error.
fnd::Error fileAttributesError(const std::string& path, int osError) {
    return fnd::Error::make(HcHTTPRequestErrorDomain, hcerror::kFileHandling,
                            fnd::stringFormat("Failed to get attributes for file at path '%s'", path.c_str()))
        .withUnderlying(fnd::posixError(osError, path));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Method and body

void HcHTTPRequest::setRequestMethod(const std::string& method) {
    std::lock_guard lock(m_cancelledLock);
    // Setting the same method again returns before the flag below is touched, so the current
    // choice about kept-alive connections survives.
    if (m_requestMethod == method) {
        return;
    }
    m_requestMethod = method;
    // A POST, a PUT or a request with a body takes no idle connection from the pool. Nothing here
    // sets the flag back, so going from POST to GET leaves it off.
    bool hasBody = (m_postBody && !m_postBody->empty()) || m_postBodyFilePath;
    if (method == "POST" || method == "PUT" || hasBody) {
        m_shouldAttemptPersistentConnection = false;
    }
}

std::string HcHTTPRequest::requestMethod() const {
    std::lock_guard lock(m_cancelledLock);
    return m_requestMethod;
}

// Prepares whichever store the body uses, a file or memory, and creates only what is missing, so
// each append can call it first. Appending has to be finished before buildPostBody, which closes
// the write stream: opening the file again with "wb" would start it from empty.
void HcHTTPRequest::setupPostBody() {
    std::lock_guard lock(m_cancelledLock);
    if (m_shouldStreamPostDataFromDisk) {
        if (!m_postBodyFilePath) {
            m_postBodyFilePath = fnd::Paths::temporaryDirectory() + "/" + hcUniqueString();
            // Marks the file as the request's own. cancelLoad deletes the body file only when this
            // is set, so a file named by the caller stays.
            m_didCreateTemporaryPostDataFile = true;
        }
        if (!m_postBodyWriteStream) {
            m_postBodyWriteStream = std::fopen(m_postBodyFilePath->c_str(), "wb");
        }
    } else if (!m_postBody) {
        m_postBody = std::make_shared<fnd::Data>();
    }
}

void HcHTTPRequest::appendPostData(const fnd::Data& data) {
    std::lock_guard lock(m_cancelledLock);
    // Runs before the empty check, so even an empty append leaves a body store in place.
    setupPostBody();
    if (data.empty()) {
        return;
    }
    if (m_shouldStreamPostDataFromDisk) {
        if (m_postBodyWriteStream) {
            std::fwrite(data.data(), 1, data.size(), m_postBodyWriteStream);
        }
    } else {
        m_postBody->insert(m_postBody->end(), data.begin(), data.end());
    }
}

void HcHTTPRequest::appendPostDataFromFile(const std::string& path) {
    std::lock_guard lock(m_cancelledLock);
    setupPostBody();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return; // a file that cannot be opened contributes no bytes
    }
    fnd::Data piece(kFileChunkBytes);
    size_t n;
    // The last piece is usually short, so only n bytes are taken; the rest of the buffer still
    // holds older data. A file of 300000 bytes comes as 262144, then 37856, then 0, which ends the
    // loop.
    while ((n = std::fread(piece.data(), 1, piece.size(), file)) > 0) {
        if (m_shouldStreamPostDataFromDisk) {
            if (m_postBodyWriteStream) {
                std::fwrite(piece.data(), 1, n, m_postBodyWriteStream);
            }
        } else {
            m_postBody->insert(m_postBody->end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    std::fclose(file);
}

// Settles the bytes to send and their length, once. The flag is set only at the end, so a call
// that failed on the way can be made again.
void HcHTTPRequest::buildPostBody() {
    std::lock_guard lock(m_cancelledLock);
    if (m_haveBuiltPostBody) {
        return;
    }
    if (m_postBodyFilePath) {
        // Closing flushes what is still buffered; without it the compressor and the size check
        // below could miss the end of the body.
        if (m_postBodyWriteStream) {
            std::fclose(m_postBodyWriteStream);
            m_postBodyWriteStream = nullptr;
        }
        std::string path = *m_postBodyFilePath;
        if (m_shouldCompressRequestBody) {
            // A compressed file left by an earlier call is used again instead of being made twice.
            if (!m_compressedPostBodyFilePath) {
                std::string compressedPath = fnd::Paths::temporaryDirectory() + "/" + hcUniqueString();
                std::optional<fnd::Error> failure;
                if (!HcDataCompressor::compressDataFromFile(path, compressedPath, &failure)) {
                    std::error_code ec;
                    // Removes whatever the failed compression wrote. The error_code form does not
                    // throw when there is no such file.
                    std::filesystem::remove(compressedPath, ec);
                    failWithError(failure.value_or(makeError(hcerror::kCompression, "Compression failed")));
                    return;
                }
                m_compressedPostBodyFilePath = compressedPath;
            }
            path = *m_compressedPostBodyFilePath;
        }
        int osError = 0;
        auto size = fileSize(path, osError);
        if (!size) {
            failWithError(fileAttributesError(path, osError));
            return;
        }
        // Taken from the file that will be sent, so with compression on it is the compressed size,
        // as Content-Length needs.
        m_postLength = *size;
    } else {
        if (m_shouldCompressRequestBody && m_postBody && !m_postBody->empty()) {
            std::optional<fnd::Error> failure;
            auto compressed = HcDataCompressor::compressData(*m_postBody, &failure);
            if (failure) {
                failWithError(*failure);
                return;
            }
            // Kept beside m_postBody, which stays uncompressed; startRequest picks this copy when
            // compression is on.
            m_compressedPostBody = std::make_shared<fnd::Data>(compressed.value_or(fnd::Data()));
            m_postLength = m_compressedPostBody->size();
        } else {
            m_postLength = m_postBody ? m_postBody->size() : 0;
        }
    }
    if (m_postLength > 0) {
        // A body turns these three methods into POST, and through setRequestMethod also gives up
        // idle connections. A GET with 5 bytes goes out as a POST with Content-Length 5, while one
        // with an empty body stays a GET without that header.
        if (m_requestMethod == "GET" || m_requestMethod == "DELETE" || m_requestMethod == "HEAD") {
            setRequestMethod("POST");
        }
        addRequestHeader("Content-Length", fnd::stringFormat("%llu", static_cast<unsigned long long>(m_postLength)));
    }
    m_haveBuiltPostBody = true;
}

// ---------------------------------------------------------------------------------------
// Headers

void HcHTTPRequest::addRequestHeader(const std::string& name, const std::string& value) {
    std::lock_guard lock(m_cancelledLock);
    // A second value for a name replaces the first, so a header is never sent as two joined
    // values.
    auto it = m_requestHeaders.find(name);
    if (it != m_requestHeaders.end()) {
        it->second = value;
    } else {
        m_requestHeaders.emplace(name, value);
    }
}

void HcHTTPRequest::buildRequestHeaders() {
    std::lock_guard lock(m_cancelledLock);
    if (m_haveBuiltRequestHeaders) {
        return;
    }
    // Set before the work, unlike the body's flag: a failure further down does not lead to a
    // second build.
    m_haveBuiltRequestHeaders = true;
    // With a living main request, its headers are copied and none of the steps below run, so
    // cookies and Range come only from what it already holds. Once the main request is gone, this
    // request builds its own.
    if (auto main = m_mainRequest.lock()) {
        // The main request's Authorization is meant for its own origin, not for another
        // this request was redirected to.
        const bool sameOrigin = hcSameOrigin(main->url(), m_url);
        for (const auto& [name, value] : main->requestHeaders()) {
            if (sameOrigin || !pnet::equalsIgnoringCase(name, "Authorization")) {
                addRequestHeader(name, value);
            }
        }
        return;
    }
    applyCookieHeader();
    // A User-Agent header already set wins, then m_userAgentString, then the default; with none of
    // them the header is left out.
    if (m_requestHeaders.find("User-Agent") == m_requestHeaders.end()) {
        std::optional<std::string> agent = m_userAgentString ? m_userAgentString : defaultUserAgentString();
        if (agent) {
            addRequestHeader("User-Agent", *agent);
        }
    }
    if (m_allowCompressedResponse) {
        addRequestHeader("Accept-Encoding", "gzip");
    }
    if (m_shouldCompressRequestBody) {
        addRequestHeader("Content-Encoding", "gzip");
    }
    // Has to run before the Range check, which relies on the size it finds. With 1000 bytes on
    // disk the header is "bytes=1000-": offsets count from 0, so 1000 is the first byte still
    // needed.
    updatePartialDownloadSize();
    if (m_partialDownloadSize > 0) {
        addRequestHeader("Range",
                         fnd::stringFormat("bytes=%llu-", static_cast<unsigned long long>(m_partialDownloadSize)));
    }
}

void HcHTTPRequest::applyCookieHeader() {
    std::lock_guard lock(m_cancelledLock);
    if (m_useCookiePersistence && m_url) {
        // Stored cookies join the request's own list after the ones already there, so they come
        // last in the header.
        auto stored = pnet::CookieStorage::shared().cookiesForUrl(m_url->absoluteString());
        m_requestCookies.insert(m_requestCookies.end(), stored.begin(), stored.end());
    }
    auto main = m_mainRequest.lock();
    std::vector<HcCookie> cookies = main ? main->requestCookies() : m_requestCookies;
    if (cookies.empty()) {
        return;
    }
    std::string header;
    for (const auto& cookie : cookies) {
        // The first pair goes in without a separator and later ones after "; ", giving for example
        // "a=1; b=2".
        if (header.empty()) {
            header = cookie.name + "=" + cookie.value;
        } else {
            header += "; " + cookie.name + "=" + cookie.value;
        }
    }
    addRequestHeader("Cookie", header);
}

void HcHTTPRequest::applyAuthorizationHeader() {
    std::lock_guard lock(m_cancelledLock);
    if (!m_shouldPresentCredentialsBeforeChallenge) {
        return;
    }
    // The request's own credentials go out unasked only when no Authorization header is set, both
    // parts are present, the scheme is already Basic and they belong to the origin being
    // contacted. Any other case leaves the header alone here.
    if (m_requestHeaders.find("Authorization") == m_requestHeaders.end() && m_username && m_password &&
        m_authenticationScheme == std::string(HcAuthenticationSchemeBasic) && ownCredentialsAreForThisOrigin()) {
        addBasicAuthenticationHeaderWithUsername(*m_username, *m_password);
    }
    applySessionCredentialsBeforeChallenge();
}

void HcHTTPRequest::addBasicAuthenticationHeaderWithUsername(const std::string& username, const std::string& password) {
    std::lock_guard lock(m_cancelledLock);
    std::string pair = username + ":" + password;
    addRequestHeader("Authorization", "Basic " + base64forData(fnd::Data(pair.begin(), pair.end())));
    // Records the scheme too, so the test in applyAuthorizationHeader sees Basic from now on.
    m_authenticationScheme = HcAuthenticationSchemeBasic;
}

// Measures the temporary file a download can resume from. When resuming is off, a path is unset or
// the file does not exist, m_partialDownloadSize keeps its value; only a file that exists but
// cannot be measured fails the request.
void HcHTTPRequest::updatePartialDownloadSize() {
    std::lock_guard lock(m_cancelledLock);
    if (!m_allowResumeForFileDownloads || !m_downloadDestinationPath || !m_temporaryFileDownloadPath) {
        return;
    }
    std::error_code ec;
    if (!std::filesystem::exists(*m_temporaryFileDownloadPath, ec)) {
        return;
    }
    int osError = 0;
    auto size = fileSize(*m_temporaryFileDownloadPath, osError);
    if (!size) {
        failWithError(fileAttributesError(*m_temporaryFileDownloadPath, osError));
        return;
    }
    m_partialDownloadSize = *size;
}

// ---------------------------------------------------------------------------------------
// Opening the exchange

void HcHTTPRequest::startRequest() {
    // Entry point for the first attempt and for retries alike. Per-attempt counters and response
    // state are reset here, while m_retryCount, m_redirectCount and the built body carry over.
    // m_request has to be set beforehand, or no stream can be made.
    std::lock_guard lock(m_cancelledLock);
    if (isCancelled()) {
        return;
    }
    {
        // The strong reference keeps the request alive until the main thread has delivered the
        // event.
        auto keep = self();
        performOnMain([keep] { keep->deliverEvent(Event::Started); });
    }
    m_downloadComplete = false;
    m_complete = false;
    m_totalBytesRead = 0;
    m_lastBytesRead = 0;
    // Only an attempt before any redirect records the URL, so m_originalURL keeps the address
    // first asked for.
    if (m_redirectCount == 0) {
        m_originalURL = m_url;
    }
    // Takes back upload progress reported by the previous attempt. It must come before
    // m_lastBytesSent is cleared, since that value tells whether there was any.
    if (m_lastBytesSent > 0) {
        removeUploadProgressSoFar();
    }
    m_lastBytesSent = 0;
    m_contentLength = 0;
    m_declaredContentLength = false;
    m_responseHeaders.reset();
    if (!m_downloadDestinationPath) {
        m_rawResponseData = fnd::Data();
    }
    m_readStreamIsScheduled = false;

    std::shared_ptr<HcInputStream> body;
    std::error_code ec;
    // A body file wins over a body in memory, and its compressed version wins over the plain one
    // when it exists.
    if (m_postBodyFilePath && std::filesystem::exists(*m_postBodyFilePath, ec)) {
        std::string path = (m_compressedPostBodyFilePath && std::filesystem::exists(*m_compressedPostBodyFilePath, ec))
                               ? *m_compressedPostBodyFilePath
                               : *m_postBodyFilePath;
        body = HcInputStream::inputStreamWithFileAtPath(path, self());
    } else if (m_postBody && !m_postBody->empty()) {
        // Gives the stream its own copy of the bytes, so the transfer can read them without
        // sharing m_postBody with this request.
        std::shared_ptr<const fnd::Data> bytes = (m_shouldCompressRequestBody && m_compressedPostBody)
                                                     ? std::make_shared<const fnd::Data>(*m_compressedPostBody)
                                                     : std::make_shared<const fnd::Data>(*m_postBody);
        body = HcInputStream::inputStreamWithData(std::move(bytes), self());
    }
    m_postBodyReadStream = body;
    std::shared_ptr<pnet::HttpStream> stream;
    if (m_request) {
        stream = body ? pnet::HttpStream::makeStreamed(*m_request, body) : pnet::HttpStream::make(*m_request);
    }
    if (!stream) {
        failWithError(makeError(hcerror::kInternal, "Unable to create read stream"));
        return;
    }
    m_readStream = stream;

    std::string scheme = m_url ? pnet::toLower(m_url->scheme()) : std::string();
    // Certificate options and the proxy have to be set on the stream before it is opened further
    // down.
    if (scheme == "https" && !m_validatesSecureCertificate) {
        stream->setValidatesCertificates(false);
    }
    if (scheme == "https" && m_clientCertificateIdentity) {
        stream->setClientIdentity(m_clientCertificateIdentity, m_clientCertificates);
    }
    // A proxy needs both a host and a port other than 0. With no type given it counts as HTTP.
    // SOCKS applies whatever the scheme; otherwise the scheme decides between the Https and Http
    // kinds.
    if (m_proxyHost && !m_proxyHost->empty() && m_proxyPort != 0) {
        if (!m_proxyType) {
            m_proxyType = HcProxyTypeHTTP;
        }
        pnet::ProxySettings proxy;
        proxy.host = *m_proxyHost;
        proxy.port = m_proxyPort;
        proxy.type = *m_proxyType == HcProxyTypeSOCKS ? pnet::ProxyType::Socks
                     : scheme == "https"              ? pnet::ProxyType::Https
                                                      : pnet::ProxyType::Http;
        stream->setProxy(proxy);
    }

    // The loop for a fresh connection, replaced below by the record's loop when a connection is
    // reused. Null stands for the shared transfer thread.
    std::shared_ptr<fnd::RunLoop> transferLoop = loopThatCanCarryTransfers();
    std::shared_ptr<pnet::HttpStream> oldStream;
    const bool ntlmPass = sendsNtlmMessage();
    {
        auto& state = shared();
        // Held from the expiry pass until the record is marked busy, so two requests cannot claim
        // the same idle connection.
        std::lock_guard connectionLock(state.connectionLock);
        expirePersistentConnections();
        // The host is lower-cased so that spelling does not prevent a match. A missing port
        // becomes 0 and matches only records that were also stored with 0.
        std::string host = m_url && m_url->host() ? pnet::toLower(*m_url->host()) : std::string();
        int port = m_url ? m_url->port().value_or(0) : 0;
        if (host.empty() || scheme.empty()) {
            m_connectionInfo.reset();
            m_shouldAttemptPersistentConnection = false;
        }
        // NTLM authenticates the connection, not the request: a server or proxy expects the
        // authenticate message on the connection that carried the negotiate message. So a
        // pass that carries either keeps a connection for the handshake even when the
        // request takes no kept-alive connection otherwise (a form post); it still takes
        // none left idle by another request.
        const bool handshake = ntlmPass && !host.empty() && !scheme.empty();
        if (m_shouldAttemptPersistentConnection || handshake) {
            auto matches = [&](const ConnectionRecord& record) {
                return record.host == host && record.scheme == scheme && record.port == port;
            };
            // A record from an earlier pass is kept only if it matches, has not expired and is not
            // marked busy. Expiry is inclusive: a record that expires at 100 is already too old
            // when the clock reads 100.
            if (m_connectionInfo) {
                bool same = matches(*m_connectionInfo);
                bool expired = m_connectionInfo->expires && *m_connectionInfo->expires <= hcNow();
                if (!same || expired || m_connectionInfo->request) {
                    if (same && expired) {
                        std::erase(state.pool, m_connectionInfo);
                    }
                    m_connectionInfo.reset();
                }
            }
            if (!m_connectionInfo && m_shouldAttemptPersistentConnection) {
                for (const auto& record : state.pool) {
                    if (!record->request && matches(*record)) {
                        m_connectionInfo = record; // the last match in pool order
                    }
                }
            }
            if (m_connectionInfo) {
                // Remembers the stream that last used this connection, because the record's field
                // is overwritten below. It is closed only after the new stream has been opened.
                oldStream = m_connectionInfo->stream;
                transferLoop = m_connectionInfo->transferLoop; // where its connection lives
            } else {
                m_connectionInfo = std::make_shared<ConnectionRecord>();
                m_connectionInfo->transferLoop = transferLoop;
                m_connectionInfo->id = ++state.nextConnectionNumber;
                m_connectionInfo->host = host;
                m_connectionInfo->port = port;
                m_connectionInfo->scheme = scheme;
                // The new record is visible in the pool at once, but it is marked busy below
                // before the lock is released, so no other request takes it.
                state.pool.push_back(m_connectionInfo);
            }
            // 0 means no number yet. The number is given once and kept across retries.
            if (m_requestID == 0) {
                m_requestID = ++state.nextRequestID;
            }
            m_connectionInfo->request = m_requestID;
            m_connectionInfo->stream = stream;
            // Ties the stream to its record: streams with the same id belong to the same
            // kept-alive connection.
            stream->setPersistentConnectionId(m_connectionInfo->id);
        }
    }

    stream->setTransferLoop(transferLoop);

    // The request owns the stream, so a strong reference inside the stream's callback would keep
    // both alive for good.
    std::weak_ptr<HcHTTPRequest> weak = self();
    stream->setClient([weak](pnet::StreamEvent event) {
        if (auto request = weak.lock()) {
            request->handleNetworkEvent(event);
        }
    });
    // A request that has to wait for bandwidth is opened but not scheduled. shouldTimeOut ignores
    // unscheduled streams, so the wait does not count as idle time.
    bool held = isBandwidthThrottled() && throttleWakeUpDelay() > 0;
    if (!m_readStreamIsScheduled && !held) {
        scheduleReadStream();
    }
    bool opened = stream->open();
    if (oldStream && oldStream != stream) {
        oldStream->close();
    }
    if (!opened) {
        // Must be cleared first: destroyReadStream closes only a stream whose connection cannot be
        // reused.
        m_connectionCanBeReused = false;
        destroyReadStream();
        failWithError(makeError(hcerror::kInternal, "Unable to start HTTP connection"));
        return;
    }
    // A request that serves a living main request leaves progress alone, so the same work is not
    // counted twice.
    if (m_mainRequest.expired()) {
        if (m_shouldResetUploadProgress) {
            // Accurate progress counts bytes, otherwise the whole upload counts as one unit: a
            // body of 5000 bytes adds 5000 or 1.
            incrementUploadSizeBy(m_showAccurateProgress ? static_cast<int64_t>(m_postLength) : 1);
            setIndicator(ProgressKind::Upload, 0, 1);
        }
        // A resumed download keeps its indicator where it was instead of jumping back to 0.
        if (m_shouldResetDownloadProgress && m_partialDownloadSize == 0) {
            setIndicator(ProgressKind::Download, 0, 1);
        }
    }
    // Starts the idle clock again after open(), so time spent opening is not held against the peer
    // when the timer begins to tick.
    m_lastActivityTime = hcNow();
    startStatusTimer();
}

std::shared_ptr<fnd::RunLoop> HcHTTPRequest::loopThatCanCarryTransfers() const {
    // The request's events come to its loop, so its transfer runs there too, without a
    // hand-over between threads, when that loop runs for good: the main loop or the
    // network thread's. A kept-alive connection stays with the loop that opened it, and
    // the thread of another loop (a synchronous request on a worker) may stop running it,
    // so those transfers stay on the shared transfer thread.
    auto loop = m_requestLoop ? m_requestLoop : fnd::RunLoop::currentShared();
    if (loop->isMain()) {
        return loop;
    }
    std::lock_guard lock(shared().classLock);
    if (shared().networkThread && shared().networkThread->runLoop() == loop) {
        return loop;
    }
    return nullptr;
}

// Drops idle records whose time is up; a record marked busy or without an expiry stays. Streams
// are collected first and closed after the pool has been changed, so nothing that closing sets off
// can meet the pool in the middle of the erase.
void HcHTTPRequest::expirePersistentConnections() {
    auto& state = shared();
    std::lock_guard lock(state.connectionLock);
    double now = hcNow();
    std::vector<std::shared_ptr<ConnectionRecord>> expired;
    std::erase_if(state.pool, [&](const std::shared_ptr<ConnectionRecord>& record) {
        if (!record->request && record->expires && *record->expires <= now) {
            expired.push_back(record);
            return true;
        }
        return false;
    });
    for (const auto& record : expired) {
        if (record->stream) {
            record->stream->close();
        }
    }
}

// Clears the busy mark and takes the record out of the pool. m_connectionInfo still points to it
// afterwards, so callers that want a fresh connection reset it themselves.
void HcHTTPRequest::dropConnectionRecord() {
    std::lock_guard lock(m_cancelledLock);
    if (!m_connectionInfo) {
        return;
    }
    auto& state = shared();
    // The pool lock comes second here as in the other methods that take both. Reversing the order
    // in one place could deadlock two threads.
    std::lock_guard connectionLock(state.connectionLock);
    m_connectionInfo->request.reset();
    std::erase(state.pool, m_connectionInfo);
}

// Allows one new attempt, and only while m_retryCount is 0. The count is shared with time-outs, so
// after a time-out retry this returns false and the caller has to deal with the failure.
bool HcHTTPRequest::retryUsingNewConnection() {
    std::lock_guard lock(m_cancelledLock);
    if (m_retryCount != 0) {
        return false;
    }
    // Set around cancelLoad so that it spares the temporary body files, which the next attempt
    // sends again. The cleared reuse flag makes it close the old stream.
    m_willRetryRequest = true;
    m_connectionCanBeReused = false;
    cancelLoad();
    m_willRetryRequest = false;
    dropConnectionRecord();
    m_connectionInfo.reset();
    ++m_retryCount;
    startRequest();
    return true;
}

// ---------------------------------------------------------------------------------------
// Scheduling and tearing down

void HcHTTPRequest::scheduleReadStream() {
    std::lock_guard lock(m_cancelledLock);
    // The guards here and in unscheduleReadStream let each scheduled stream count once in
    // runningStreams. Without them the activity indicator could stay on or go off too early.
    if (!m_readStream || m_readStreamIsScheduled) {
        return;
    }
    {
        auto& state = shared();
        std::lock_guard connectionLock(state.connectionLock);
        ++state.runningStreams;
        if (state.shouldUpdateNetworkActivityIndicator) {
            dev::NetworkActivityIndicator::setVisible(true);
        }
    }
    m_lastActivityTime = hcNow();
    m_readStream->schedule(m_requestLoop ? m_requestLoop : fnd::RunLoop::currentShared(), m_runLoopMode);
    m_readStreamIsScheduled = true;
}

void HcHTTPRequest::unscheduleReadStream() {
    std::lock_guard lock(m_cancelledLock);
    if (!m_readStream || !m_readStreamIsScheduled) {
        return;
    }
    {
        auto& state = shared();
        std::lock_guard connectionLock(state.connectionLock);
        if (state.runningStreams > 0) {
            --state.runningStreams;
        }
        // Only the last stream to stop hides the indicator: going from 2 to 1 leaves it visible,
        // going from 1 to 0 asks the main thread to hide it after a delay.
        if (state.runningStreams == 0 && state.shouldUpdateNetworkActivityIndicator) {
            performOnMain([] { hideNetworkActivityIndicatorAfterDelay(); });
        }
    }
    m_readStream->unschedule();
    m_readStreamIsScheduled = false;
}

// Lets go of the stream but closes it only if the connection cannot be reused. Otherwise the
// connection record still holds it open, and the next request to take that record closes it.
void HcHTTPRequest::destroyReadStream() {
    std::lock_guard lock(m_cancelledLock);
    if (!m_readStream) {
        return;
    }
    unscheduleReadStream();
    if (!m_connectionCanBeReused) {
        m_readStream->close();
    }
    m_readStream.reset();
}

void HcHTTPRequest::closeBodyStream() {
    // The transfer thread closes the stream it reads from; the request only lets go.
    m_postBodyReadStream.reset();
}

// Releases what the attempt holds: streams, open files and temporary files. It reads m_complete,
// m_downloadComplete, m_authenticationNeeded and m_willRetryRequest to decide what to keep, so
// callers must set those first.
void HcHTTPRequest::cancelLoad() {
    std::lock_guard lock(m_cancelledLock);
    stopPACFetch();
    destroyReadStream();
    closeBodyStream();
    // An unfinished response in memory is thrown away; a complete one stays for the caller to
    // read.
    if (!m_complete && !m_downloadDestinationPath) {
        m_rawResponseData.reset();
    }
    if (m_downloadDestinationPath) {
        if (m_fileDownloadOutputStream) {
            std::fclose(m_fileDownloadOutputStream);
            m_fileDownloadOutputStream = nullptr;
        }
        if (m_inflatedFileDownloadOutputStream) {
            std::fclose(m_inflatedFileDownloadOutputStream);
            m_inflatedFileDownloadOutputStream = nullptr;
        }
        // Whatever temporary file is still here holds a partial body (a finished one was
        // moved into place): it goes, unless a later attempt may resume from it.
        if (!m_downloadComplete) {
            if (!m_allowResumeForFileDownloads && m_temporaryFileDownloadPath) {
                std::error_code ec;
                std::filesystem::remove(*m_temporaryFileDownloadPath, ec);
                m_temporaryFileDownloadPath.reset();
            }
            // The inflated file goes even when resuming is allowed, since a resume continues from
            // the size of m_temporaryFileDownloadPath alone.
            if (m_temporaryUncompressedDataDownloadPath) {
                std::error_code ec;
                std::filesystem::remove(*m_temporaryUncompressedDataDownloadPath, ec);
                m_temporaryUncompressedDataDownloadPath.reset();
            }
        }
    }
    // An attempt that will be repeated, for credentials or as a retry, still needs the body files.
    // Otherwise the request deletes the ones it made, and the compressed file is always one of
    // these.
    if (!m_authenticationNeeded && !m_willRetryRequest) {
        if (m_didCreateTemporaryPostDataFile && m_postBodyFilePath) {
            std::error_code ec;
            std::filesystem::remove(*m_postBodyFilePath, ec);
            m_postBodyFilePath.reset();
            m_didCreateTemporaryPostDataFile = false;
        }
        if (m_compressedPostBodyFilePath) {
            std::error_code ec;
            std::filesystem::remove(*m_compressedPostBodyFilePath, ec);
            m_compressedPostBodyFilePath.reset();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Status timer, time-out and retries

void HcHTTPRequest::startStatusTimer() {
    std::lock_guard lock(m_cancelledLock);
    // A retry comes through here again; stopping the old timer keeps two from ticking for one
    // request.
    if (m_statusTimer) {
        m_statusTimer->invalidate();
    }
    std::weak_ptr<HcHTTPRequest> weak = self();
    // Ticks four times a second. The weak reference lets the request be freed while the timer is
    // scheduled, and the next tick then stops the timer.
    m_statusTimer = fnd::Timer::make(0.25, true, [weak](fnd::Timer& timer) {
        auto request = weak.lock();
        if (!request) {
            timer.invalidate();
            return;
        }
        request->updateStatus();
    });
    m_statusTimer->schedule(m_requestLoop ? *m_requestLoop : fnd::RunLoop::current(), m_runLoopMode);
}

void HcHTTPRequest::updateStatus() {
    // Called before the lock is taken, because checkRequestStatus releases it to start a retry.
    // With a recursive lock, an outer hold here would keep it locked all through that.
    checkRequestStatus();
    std::lock_guard lock(m_cancelledLock);
    if (!inProgress() && m_statusTimer) {
        m_statusTimer->invalidate();
        m_statusTimer.reset();
    }
}

// Takes no lock, so the caller must hold m_cancelledLock. A limit of 0 or less turns the time-out
// off, and so does a stream that is not scheduled.
bool HcHTTPRequest::shouldTimeOut() const {
    if (!m_readStream || !m_readStreamIsScheduled || !m_lastActivityTime || m_timeOutSeconds <= 0) {
        return false;
    }
    double idle = hcNow() - *m_lastActivityTime;
    if (idle <= m_timeOutSeconds) {
        return false;
    }
    // With a limit of 10 seconds, a request without a body times out once it is idle for more than
    // 10. With a body it gets until 15, unless the bytes sent have passed the first buffer, for
    // example 40000 sent with a buffer of 32768.
    if (m_postLength == 0 || (m_uploadBufferSize > 0 && m_totalBytesSent > m_uploadBufferSize)) {
        return true;
    }
    // A body still inside the first upload buffer may be waiting for a slow peer to read.
    return idle > 1.5 * m_timeOutSeconds;
}

void HcHTTPRequest::checkRequestStatus() {
    // A unique_lock, because the retry path has to release it before the end of the method.
    std::unique_lock lock(m_cancelledLock);
    if (isCancelled() || m_complete) {
        return;
    }
    performThrottling();
    if (shouldTimeOut()) {
        if (m_retryCount < m_numberOfTimesToRetryOnTimeout) {
            ++m_retryCount;
            // The silent connection is given up: its record leaves the pool, so the retry
            // opens a fresh one and no idle record stays marked as busy. The load is torn
            // down as for any retry: a partial download file is closed, and kept only when
            // the retry may resume from it.
            m_willRetryRequest = true;
            // Makes cancelLoad close the silent stream instead of leaving it open for reuse.
            m_connectionCanBeReused = false;
            dropConnectionRecord();
            m_connectionInfo.reset();
            cancelLoad();
            m_willRetryRequest = false;
            // Measured after cancelLoad has closed the file, since closing writes out buffered
            // bytes. The Range header then starts at the real end of the file.
            updatePartialDownloadSize();
            if (m_partialDownloadSize > 0 && m_request) {
                // Set directly on m_request, because startRequest sends that message as it stands
                // and does not build the headers again.
                m_request->setHeader(
                    "Range", fnd::stringFormat("bytes=%llu-", static_cast<unsigned long long>(m_partialDownloadSize)));
            }
            lock.unlock();
            startRequest();
            return;
        }
        failWithError(makeError(hcerror::kTimedOut, "The request timed out"));
        cancelLoad();
        m_complete = true;
        return;
    }
    if (m_readStream) {
        if (m_postLength > 0) {
            // The old reading is saved before the new one, so their difference is what this tick
            // sent: from 4000 to 9000 is 5000 bytes. Any growth restarts the idle clock and counts
            // towards the bandwidth used; updateUploadProgress relies on the same pair.
            m_lastBytesSent = m_totalBytesSent;
            m_totalBytesSent = m_readStream->requestBytesWritten();
            if (m_totalBytesSent > m_lastBytesSent) {
                m_lastActivityTime = hcNow();
                incrementBandwidthUsedInLastSecond(static_cast<unsigned long>(m_totalBytesSent - m_lastBytesSent));
            }
        }
        updateProgressIndicators();
    }
}

// ---------------------------------------------------------------------------------------
// Progress

void HcHTTPRequest::sendProgress(ProgressKind kind, HcMethod method, int64_t amount) {
    // Tells both the queue's delegate and the request's own, each only if it implements the
    // method. They are picked up under the lock on the main thread and called after its release,
    // so delegate code does not run while this block holds it.
    auto keep = self();
    performOnMain([keep, kind, method, amount] {
        HcReceiver<HcProgressDelegate>::Held queue;
        HcReceiver<HcProgressDelegate>::Held receiver;
        {
            std::lock_guard lock(keep->m_cancelledLock);
            queue = { keep->m_queueProgress, keep->m_queue.implemented };
            const auto& slot =
                kind == ProgressKind::Upload ? keep->m_uploadProgressDelegate : keep->m_downloadProgressDelegate;
            receiver = slot.hold();
        }
        auto call = [&](HcProgressDelegate& target) {
            switch (method) {
            case HcMethod::DidSendBytes:
                target.request_didSendBytes(keep, amount);
                break;
            case HcMethod::DidReceiveBytes:
                target.request_didReceiveBytes(keep, amount);
                break;
            case HcMethod::IncrementUploadSizeBy:
                target.request_incrementUploadSizeBy(keep, amount);
                break;
            case HcMethod::IncrementDownloadSizeBy:
                target.request_incrementDownloadSizeBy(keep, amount);
                break;
            default:
                break;
            }
        };
        if (queue.answers(method)) {
            call(*queue.object);
        }
        if (receiver.answers(method)) {
            call(*receiver.object);
        }
    });
}

void HcHTTPRequest::setIndicator(ProgressKind kind, double progress, double total) {
    auto keep = self();
    performOnMain([keep, kind, progress, total] {
        HcReceiver<HcProgressDelegate>::Held receiver;
        {
            std::lock_guard lock(keep->m_cancelledLock);
            const auto& slot =
                kind == ProgressKind::Upload ? keep->m_uploadProgressDelegate : keep->m_downloadProgressDelegate;
            receiver = slot.hold();
        }
        // Only the request's own delegate gets a position, not the queue's. A total of 0 gives 0
        // instead of a division by zero; 250 of 1000 gives 0.25.
        if (receiver.answers(HcMethod::SetProgress)) {
            receiver.object->setProgress(total > 0 ? static_cast<float>(progress / total) : 0.0f);
        }
    });
}

void HcHTTPRequest::updateProgressIndicators() {
    std::lock_guard lock(m_cancelledLock);
    if (!m_mainRequest.expired()) {
        return;
    }
    // Without accurate progress there is a single report, made once the request is complete. The
    // flag is tested once for both calls, so an upload report that sets it does not suppress the
    // download report after it.
    if (m_showAccurateProgress || (m_complete && !m_updatedProgress)) {
        updateUploadProgress();
        updateDownloadProgress();
    }
}

void HcHTTPRequest::updateUploadProgress() {
    if (isCancelled() || m_totalBytesSent == 0) {
        return;
    }
    // A first reading below the full length is taken as bytes that only filled the send buffer,
    // and the expected size shrinks by it. With 100000 to send and 32768 read first, the size
    // drops to 67232 and accurate mode reports nothing yet. A reading of 65536 then reports 32768
    // bytes and a position of 32768 / 67232, about 0.49.
    if (m_uploadBufferSize == 0 && m_totalBytesSent < m_postLength) {
        m_uploadBufferSize = m_totalBytesSent;
        incrementUploadSizeBy(-static_cast<int64_t>(m_uploadBufferSize));
    }
    int64_t amount;
    if (m_showAccurateProgress) {
        if (m_lastBytesSent == 0 && m_totalBytesSent < m_postLength) {
            return;
        }
        amount = static_cast<int64_t>(m_totalBytesSent) - static_cast<int64_t>(m_lastBytesSent);
        if (amount == 0) {
            return;
        }
    } else {
        amount = 1;
        m_updatedProgress = true;
    }
    sendProgress(ProgressKind::Upload, HcMethod::DidSendBytes, amount);
    setIndicator(ProgressKind::Upload, static_cast<double>(m_totalBytesSent - m_uploadBufferSize),
                 static_cast<double>(m_postLength - m_uploadBufferSize));
    auto keep = self();
    uint64_t total = m_postLength;
    performOnMain([keep, amount, total] {
        if (auto block = keep->blockCopy(&Blocks::bytesSent)) {
            block(amount, total);
        }
    });
}

// The amount may be negative: updateUploadProgress uses that to take the buffered bytes out of the
// expected size.
void HcHTTPRequest::incrementUploadSizeBy(int64_t amount) {
    sendProgress(ProgressKind::Upload, HcMethod::IncrementUploadSizeBy, amount);
    auto keep = self();
    performOnMain([keep, amount] {
        if (auto block = keep->blockCopy(&Blocks::uploadSizeIncremented)) {
            block(amount);
        }
    });
}

void HcHTTPRequest::incrementDownloadSizeBy(int64_t amount) {
    sendProgress(ProgressKind::Download, HcMethod::IncrementDownloadSizeBy, amount);
    auto keep = self();
    performOnMain([keep, amount] {
        if (auto block = keep->blockCopy(&Blocks::downloadSizeIncremented)) {
            block(amount);
        }
    });
}

void HcHTTPRequest::removeUploadProgressSoFar() {
    // Cancels earlier reports with a negative amount, so after 4000 bytes sent the delegates get
    // -4000. It needs the previous attempt's m_totalBytesSent to be still in place.
    int64_t amount = -static_cast<int64_t>(m_totalBytesSent);
    sendProgress(ProgressKind::Upload, HcMethod::DidSendBytes, amount);
    setIndicator(ProgressKind::Upload, 0, static_cast<double>(m_postLength));
    auto keep = self();
    uint64_t total = m_postLength;
    performOnMain([keep, amount, total] {
        if (auto block = keep->blockCopy(&Blocks::bytesSent)) {
            block(amount, total);
        }
    });
}

void HcHTTPRequest::updateDownloadProgress() {
    // Nothing is reported before the response headers arrive, nor for the body of a redirect,
    // which is not the download itself.
    if (!m_responseHeaders || m_needsRedirect) {
        return;
    }
    // With no length known there is nothing to measure against, so the report waits for completion
    // and then counts as one unit.
    if (m_contentLength == 0 && !m_complete) {
        return;
    }
    // Bytes from an earlier attempt count on both sides: 1000 on disk, 500 read now and 4000 still
    // announced give 1500 of 5000, or 0.3. As m_lastBytesRead starts at 0, the first accurate
    // report includes the resumed 1000 and later ones only new bytes.
    uint64_t bytesSoFar = m_totalBytesRead + m_partialDownloadSize;
    int64_t amount;
    if (m_showAccurateProgress && m_contentLength > 0) {
        amount = static_cast<int64_t>(bytesSoFar) - static_cast<int64_t>(m_lastBytesRead);
        if (amount == 0) {
            return;
        }
    } else {
        amount = 1;
        m_updatedProgress = true;
    }
    uint64_t total = m_contentLength + m_partialDownloadSize;
    sendProgress(ProgressKind::Download, HcMethod::DidReceiveBytes, amount);
    setIndicator(ProgressKind::Download, static_cast<double>(bytesSoFar), static_cast<double>(total));
    auto keep = self();
    performOnMain([keep, amount, total] {
        if (auto block = keep->blockCopy(&Blocks::bytesReceived)) {
            block(amount, total);
        }
    });
    // Stored with the resumed bytes included, to match bytesSoFar in the next call's subtraction.
    m_lastBytesRead = bytesSoFar;
}
