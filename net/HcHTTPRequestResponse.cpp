/*
 * Turns the events of a response stream into a finished, failed or restarted request. Each event
 * enters through handleNetworkEvent, which holds the request's lock while a handler reads bytes,
 * ends the load or reports an error. The head is read once, before the first body byte or at the
 * end of an empty response, because it decides whether the body is inflated, counted against a
 * length or belongs to a redirect. The end handler then checks the body for completeness, moves a
 * download into place, fills the cache and reports the result. A redirect or an answer to a
 * challenge is only noted as a flag meanwhile and normally starts after the stream has ended.
 */
#include "net/HcHTTPRequest.h"

#include "net/HcDataDecompressor.h"
#include "net/HcHTTPRequestInternal.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>

// Response handling: stream events, the head (status, cookies, charset, whether the
// connection may be kept), redirects, the body (kept, handed over in pieces or written to
// a file), gzip, the end of the stream and stream errors. Runs on the request's loop.

namespace {

// "Content-Length" as a decimal number; none for anything else (a sign, a base prefix,
// trailing garbage, a value beyond 64 bits). Repeated fields arrive joined by ", " and
// count when they all agree.
std::optional<uint64_t> parseOneLength(const std::string& text);

// Cuts the text at its commas and has parseOneLength judge each piece. "42, 42" gives 42; "42, 43"
// gives none because the pieces disagree, and "42," gives none because the piece after the comma
// is empty.
std::optional<uint64_t> parseContentLength(const std::string& text) {
    std::optional<uint64_t> agreed;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        auto value = parseOneLength(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!value || (agreed && *agreed != *value)) {
            return std::nullopt;
        }
        agreed = value;
        if (comma == std::string::npos) {
            return agreed;
        }
        start = comma + 1;
    }
}

std::optional<uint64_t> parseOneLength(const std::string& text) {
    std::string value = pnet::trimWhitespace(text);
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so anything longer is refused
    // unread, even if it is only padded with leading zeros.
    if (value.empty() || value.size() > 20) {
        return std::nullopt;
    }
    uint64_t result = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 passes, as (max - 5) / 10 is that same
        // number, while a 6 lowers the bound by one and is refused.
        if (result > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        result = result * 10 + digit;
    }
    return result;
}

// The integer after `key` in `text` (case ignored), read the way a number scanner does:
// leading digits after optional blanks; 0 when absent or negative.
long integerAfter(const std::string& text, const std::string& key) {
    // Only the text is lowered, so `key` has to be given in lower case. In "timeout=5, Max=100"
    // the key "max=" yields 100.
    std::string lower = pnet::toLower(text);
    size_t at = lower.find(key);
    if (at == std::string::npos) {
        return 0;
    }
    size_t i = at + key.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    long value = 0;
    // No further digit is taken once the value has reached 100000000, so the result is at most
    // 999999999 and fits a 32-bit long however many digits the server sends.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 100000000) {
        value = value * 10 + (text[i] - '0');
        ++i;
    }
    return value;
}

// Tries a plain rename first, which replaces an existing destination, and copies only when the two
// paths lie on different file systems. Returns nothing on success, else an error carrying the
// system's code.
std::optional<fnd::Error> moveFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) {
        return std::nullopt;
    }
    if (ec == std::errc::cross_device_link) {
        // Another file system: copy beside the destination, then replace it in one step.
        std::string staging = to + ".partial-" + hcUniqueString();
        std::filesystem::copy_file(from, staging, std::filesystem::copy_options::overwrite_existing, ec);
        if (!ec) {
            std::filesystem::rename(staging, to, ec);
        }
        if (!ec) {
            // The destination is complete by now, so a source that can't be deleted doesn't turn
            // the move into a failure.
            std::filesystem::remove(from, ec);
            return std::nullopt;
        }
        // A separate code keeps `ec` as the cause of the failed copy or rename, which the returned
        // error reports below.
        std::error_code ignored;
        std::filesystem::remove(staging, ignored);
    }
    return fnd::Error::make(HcHTTPRequestErrorDomain, hcerror::kFileHandling,
                            fnd::stringFormat("Failed to move file from '%s' to '%s'", from.c_str(), to.c_str()))
        .withUnderlying(fnd::posixError(ec.value(), from));
}

// These statuses carry no body even when a Content-Length comes with them, as it may with a 304.
// handleStreamComplete therefore doesn't take their missing bytes for a truncated body.
bool isBodylessStatus(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Event dispatch

void HcHTTPRequest::handleNetworkEvent(pnet::StreamEvent event) {
    // Taken before the lock so that it is released after it: a handler may finish the request and
    // make its owners let go, and the lock is a member of this object.
    auto keep = self();
    bool downloadDone;
    bool redirect;
    int authentication;
    {
        // The handlers run under this lock and call methods such as isResponseCompressed() that
        // take it again on the same thread, so it has to be a recursive one.
        std::lock_guard lock(m_cancelledLock);
        // An event that arrives after completion or cancellation is dropped. performRedirect
        // relies on this too: it sets m_complete so that the old stream's late events go nowhere.
        if (m_complete || isCancelled()) {
            return;
        }
        switch (event) {
        case pnet::StreamEvent::HasBytesAvailable:
            handleBytesAvailable();
            break;
        case pnet::StreamEvent::EndEncountered:
            handleStreamComplete();
            break;
        case pnet::StreamEvent::ErrorOccurred:
            handleStreamError();
            break;
        }
        performThrottling();
        // Copied under the lock and acted on after it is released, because performRedirect
        // restarts the whole request through main(). m_downloadComplete is set at the end of the
        // stream, so nothing restarts in the middle of a body.
        downloadDone = m_downloadComplete;
        redirect = m_needsRedirect;
        authentication = m_authenticationNeeded;
    }
    if (downloadDone) {
        // A redirect goes before a challenge. If the delegate or the queue is asked about it,
        // nothing more happens here and the request waits for the answer.
        if (redirect) {
            if (!willAskDelegateToConfirmRedirect()) {
                performRedirect();
            }
        } else if (authentication) {
            attemptToApplyCredentialsAndResume();
        }
    }
}

// ---------------------------------------------------------------------------------------
// The head

void HcHTTPRequest::parseMimeType(const std::string& contentType, std::string& mimeType,
                                  std::optional<HcTextEncoding>& encoding) {
    // Without a semicolon the position is npos, and substr then takes the whole text, so a bare
    // "text/html" still gives its type and leaves the encoding unset.
    size_t semicolon = contentType.find(';');
    mimeType = pnet::trimWhitespace(contentType.substr(0, semicolon));
    encoding.reset();
    if (semicolon == std::string::npos) {
        return;
    }
    std::string lower = pnet::toLower(contentType);
    size_t charset = lower.find("charset=", semicolon);
    if (charset == std::string::npos) {
        return;
    }
    // Skips the eight characters of "charset=". The position was found in the lowered copy but the
    // name is cut from the original text: "text/html; Charset=UTF-8; x=1" gives "UTF-8".
    size_t start = charset + 8;
    size_t end = contentType.find(';', start);
    std::string name = contentType.substr(start, end == std::string::npos ? std::string::npos : end - start);
    encoding = HcTextEncoding::fromIanaCharsetName(name);
}

// Starts from the default encoding and replaces it only when the Content-Type names a charset that
// is recognised, so a missing or unknown charset leaves the default in force.
void HcHTTPRequest::parseStringEncodingFromHeaders() {
    m_responseEncoding = m_defaultResponseEncoding;
    if (!m_responseHeaders) {
        return;
    }
    auto it = m_responseHeaders->find("Content-Type");
    if (it == m_responseHeaders->end()) {
        return;
    }
    std::string mimeType;
    std::optional<HcTextEncoding> encoding;
    parseMimeType(it->second, mimeType, encoding);
    if (encoding) {
        m_responseEncoding = *encoding;
    }
}

// Called while m_responseHeaders is unset, and leaves it unset if the stream has no head yet, so
// the caller can try again later. The order matters: the cache may answer first and end
// everything, the redirect check may rewrite the request, and the length is used only if there is
// no redirect. Callers must look at m_complete afterwards.
void HcHTTPRequest::readResponseHeaders() {
    m_authenticationNeeded = 0;
    if (!m_readStream) {
        return;
    }
    auto head = m_readStream->responseHead();
    if (!head) {
        return;
    }
    // Each response decides anew whether its connection may be kept.
    m_connectionCanBeReused = false;
    m_responseHeaders = head->headers;
    m_responseStatusCode = head->statusCode;
    m_responseStatusMessage = head->statusLine;

    // Asked after the status and headers are stored, since the cache judges this very request by
    // them. If it approves but the cached copy can't be found, useDataFromCache() returns false
    // and the server's response is handled as usual.
    if (m_downloadCache && m_downloadCache->canUseCachedDataForRequest(*this)) {
        m_downloadCache->updateExpiryForRequest(*this, m_secondsToCache);
        if (useDataFromCache()) {
            return;
        }
    }
    // 1 stands for a challenge by the server and 2 for one by a proxy; the same number picks the
    // authentication object below.
    if (m_responseStatusCode == 401) {
        m_authenticationNeeded = 1;
    } else if (m_responseStatusCode == 407) {
        m_authenticationNeeded = 2;
    }
    if (m_authenticationNeeded) {
        // A further challenge tells the authentication object whether its answer was refused.
        m_challengeHead = *head;
        if (auto& answered = m_authenticationNeeded == 1 ? m_requestAuthentication : m_proxyAuthentication) {
            answered->updateFromResponse(*head);
        }
    } else {
        // Every status other than 401 and 407 leads here, an error such as 500 included: the
        // response did not challenge the credentials that were sent.
        rememberBasicCredentialsAfterSuccess();
    }
    parseStringEncodingFromHeaders();

    std::string address = m_url ? m_url->absoluteString() : std::string();
    m_responseCookies = HcCookie::cookiesFromResponse(*head, address, fnd::now());
    if (m_useCookiePersistence) {
        auto channel = pnet::cookieChannelOf(address);
        for (const auto& cookie : m_responseCookies) {
            // m_responseCookies lists all the cookies of the response, but only those the shared
            // storage accepts are recorded as session cookies.
            if (pnet::CookieStorage::shared().setCookie(cookie, channel)) {
                addSessionCookie(cookie);
            }
        }
    }

    // This call does more than ask: when it returns true it has already changed the method, body
    // and headers for the next request. The length of a redirect's own body is skipped, as it says
    // nothing about the final download.
    if (!willRedirect()) {
        std::optional<uint64_t> length;
        if (auto field = head->header("Content-Length")) {
            length = parseContentLength(*field);
            if (!length) {
                // A length that is no number cannot be trusted to frame the body.
                m_connectionCanBeReused = false;
                cancelLoad();
                pnet::StreamError cause { pnet::StreamError::Kind::BadResponse, 0,
                                          "Unusable Content-Length: " + *field };
                failWithError(makeError(hcerror::kConnectionFailure, "A connection failure occurred")
                                  .withUnderlying(cause.toError()));
                return;
            }
        }
        auto main = m_mainRequest.lock();
        if (length) {
            // With a main request set, this one only measures on its behalf. In this case the
            // length isn't used as a size: the main request gives up accurate progress and counts
            // as a single unit.
            if (main && *length == 20 && m_allowCompressedResponse && m_showAccurateProgress &&
                m_shouldResetDownloadProgress) {
                std::lock_guard mainLock(main->m_cancelledLock);
                main->m_showAccurateProgress = false;
                main->incrementDownloadSizeBy(1);
            } else {
                // The length goes to the main request if there is one. Only a length that
                // describes this request's own body sets m_declaredContentLength, the flag that
                // lets handleStreamComplete fail a short body.
                HcHTTPRequest& target = main ? *main : *this;
                std::lock_guard targetLock(target.m_cancelledLock);
                target.m_contentLength = *length;
                if (!main) {
                    m_declaredContentLength = true;
                }
                if (m_showAccurateProgress && m_shouldResetDownloadProgress) {
                    // Bytes kept from an earlier attempt belong to the whole. With 1000 bytes on
                    // disk and a Content-Length of 4000 for the rest, the expected size grows by
                    // 5000.
                    target.incrementDownloadSizeBy(
                        static_cast<int64_t>(target.m_contentLength + m_partialDownloadSize));
                }
            }
        } else if (m_showAccurateProgress && m_shouldResetDownloadProgress) {
            // Without a length there is nothing to measure against, so the request counts as one
            // unit of progress.
            m_showAccurateProgress = false;
            incrementDownloadSizeBy(1);
        }
    }

    // The challenge that follows an NTLM negotiate message is answered on its connection.
    if (m_shouldAttemptPersistentConnection || sendsNtlmNegotiate()) {
        std::string connection = pnet::toLower(head->header("Connection").value_or(""));
        // HTTP/1.1 keeps connections open unless told otherwise, while HTTP/1.0 has to say
        // "keep-alive". A "close" rules out reuse in both.
        if ((!head->isHttp10() || connection == "keep-alive") && connection != "close") {
            if (auto keepAlive = head->header("Keep-Alive")) {
                long timeout = integerAfter(*keepAlive, "timeout=");
                long max = integerAfter(*keepAlive, "max=");
                // A Keep-Alive field has to allow at least 6 more requests. "timeout=5, max=100"
                // keeps the connection with a timeout of 5 seconds; a field without max reads as 0
                // and doesn't keep it.
                if (max >= 6) {
                    m_connectionCanBeReused = true;
                    m_persistentConnectionTimeoutSeconds = static_cast<double>(timeout);
                }
            } else {
                m_connectionCanBeReused = true;
            }
        }
    }

    // The headers travel as a copy, so the main thread doesn't read the member while the loop may
    // be replacing it.
    performOnMain([keep = self(), headers = *m_responseHeaders] { keep->deliverHeaders(headers); });
}

// ---------------------------------------------------------------------------------------
// Redirects

bool HcHTTPRequest::willRedirect() {
    // The checks down to the parsed target change nothing; everything after them does. A true
    // result therefore means the request has been prepared for its new location, and a second call
    // for the same response would act on the altered request.
    if (!m_shouldRedirect || !m_responseHeaders || !m_url) {
        return false;
    }
    auto location = m_responseHeaders->find("Location");
    int status = m_responseStatusCode;
    if (location == m_responseHeaders->end() ||
        (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)) {
        return false;
    }
    // Resolved against the current URL, so a relative Location works. m_url itself stays as it is
    // until performRedirect, which needs the old origin for a comparison.
    auto target = HcURL::parse(pnet::trimWhitespace(location->second), *m_url);
    if (!target || !target->isAbsolute()) {
        return false; // a Location that is no URL: the response is kept as it is
    }
    {
        auto keep = self();
        performOnMain([keep] { keep->deliverEvent(Event::Redirected); });
    }
    // 308 keeps method and body as 307 does. A HEAD asks for no body, so it stays a HEAD
    // wherever it is sent (a queue sizes its downloads with one).
    const bool becomesGet = status == 303 || ((status == 301 || status == 302) && !m_shouldUseRFC2616RedirectBehaviour);
    // A POST answered with 302 becomes a GET without a body, unless the RFC 2616 behaviour is
    // chosen; with 303 it becomes one in either case, and with 307 it stays a POST.
    if (becomesGet && m_requestMethod != "HEAD") {
        m_requestMethod = "GET";
        // Only a body file the request wrote itself is deleted. A file supplied by the caller
        // stays on disk and is merely forgotten by this request.
        if (m_didCreateTemporaryPostDataFile && m_postBodyFilePath) {
            std::error_code ec;
            std::filesystem::remove(*m_postBodyFilePath, ec);
            m_didCreateTemporaryPostDataFile = false;
        }
        if (m_compressedPostBodyFilePath) {
            std::error_code ec;
            std::filesystem::remove(*m_compressedPostBodyFilePath, ec);
        }
        m_postBody.reset();
        m_compressedPostBody.reset();
        m_postBodyFilePath.reset();
        m_compressedPostBodyFilePath.reset();
        m_postLength = 0;
        // The headers that described the body go with it.
        std::erase_if(m_requestHeaders, [](const auto& header) {
            // A search that may start only at position 0 is a prefix test: Content-Type and
            // Content-Length match, X-Content-Id doesn't.
            return pnet::toLower(header.first).rfind("content-", 0) == 0 ||
                   pnet::equalsIgnoringCase(header.first, "Transfer-Encoding");
        });
    }
    // m_url still holds the old location here. A redirect that keeps its method keeps its other
    // headers too; performRedirect takes away Authorization in that case.
    if (becomesGet && !hcSameOrigin(m_url, target)) {
        // Another origin gets none of the caller's headers but these two.
        HcHeaders kept;
        for (const char* name : { "User-Agent", "Accept" }) {
            if (auto it = m_requestHeaders.find(name); it != m_requestHeaders.end()) {
                kept.emplace(it->first, it->second);
            }
        }
        m_requestHeaders = std::move(kept);
    }
    // The cookies are worked out again for the new location, so none meant for the old one
    // goes along; so are the validators of a cached copy, which were the old URL's.
    m_requestHeaders.erase("Cookie");
    if (m_downloadCache) {
        m_requestHeaders.erase("If-None-Match");
        m_requestHeaders.erase("If-Modified-Since");
    }
    // From here the redirect is just a wish recorded in flags. The rest of the current response is
    // still read, and performRedirect uses the stored target later.
    m_haveBuiltRequestHeaders = false;
    m_redirectURL = target;
    m_needsRedirect = true;
    m_requestCookies.clear();
    return true;
}

// Returns true when the delegate or the queue implements the question, which is then posted to the
// main thread. The caller must not redirect by itself in that case.
bool HcHTTPRequest::willAskDelegateToConfirmRedirect() {
    std::lock_guard lock(m_cancelledLock);
    bool asks = m_delegate.hold().answersSelector(m_willRedirectSelector) ||
                m_queue.hold().answers(HcMethod::WillRedirectToURL);
    if (!asks || !m_redirectURL) {
        return false;
    }
    HcURL target = *m_redirectURL;
    // With the target taken away, a call to performRedirect while the question is open returns at
    // once instead of going ahead without an answer.
    m_redirectURL.reset();
    auto keep = self();
    performOnMain([keep, target] { keep->deliverWillRedirect(target); });
    return true;
}

// Switches to the stored target and runs the request again. Does nothing when the request was
// cancelled, has failed or has no target.
void HcHTTPRequest::performRedirect() {
    {
        std::lock_guard lock(m_cancelledLock);
        if (isCancelled() || m_error || !m_redirectURL) {
            return;
        }
        // Has to come before setURL(), after which both sides would be the same and credentials
        // would reach the other origin.
        if (!hcSameOrigin(m_url, m_redirectURL)) {
            // Another origin gets no credentials before it asks for them: not an
            // Authorization header kept over a 307, and not the request's own user name
            // and password, which the last challenge's scheme (Basic) would send at once.
            // That scheme was the old origin's; the new one's challenge sets its own.
            m_requestHeaders.erase("Authorization");
            m_authenticationScheme.reset();
        }
        setURL(m_redirectURL);
        m_complete = true;
        m_needsRedirect = false;
        ++m_redirectCount;
        // Counted before the test, so five redirects are followed and the sixth fails. This is
        // what ends a loop of locations pointing at each other.
        if (m_redirectCount >= 6) {
            failWithError(
                makeError(hcerror::kTooManyRedirects, "The request failed because it redirected too many times"));
            m_complete = true;
            return;
        }
    }
    // Called outside the block above, so this function's own hold on the lock is gone before the
    // request starts over.
    main();
}

// ---------------------------------------------------------------------------------------
// The body

void HcHTTPRequest::handleBytesAvailable() {
    // Reading the head may complete the request, from the cache or with a failure, which is why
    // m_complete and the stream are checked again right after it.
    if (!m_responseHeaders) {
        readResponseHeaders();
    }
    if (m_complete || !m_readStream || !m_readStream->hasBytesAvailable()) {
        return;
    }
    // Larger bodies are read in larger pieces to save calls: a declared 100000 bytes gives reads
    // of up to 65536, and one megabyte gives 262144.
    size_t size = 16384;
    if (m_contentLength > 262144) {
        size = 262144;
    } else if (m_contentLength > 65536) {
        size = 65536;
    }
    if (isBandwidthThrottled()) {
        auto& state = shared();
        std::lock_guard lock(state.bandwidthLock);
        // Compared before subtracting, because the unsigned difference would wrap to a huge
        // allowance once the limit is passed.
        unsigned long remaining = state.maxBandwidthPerSecond > state.bandwidthUsedInLastSecond
                                      ? state.maxBandwidthPerSecond - state.bandwidthUsedInLastSecond
                                      : 0;
        // One read takes at most a quarter of what is left for this second, so requests sharing
        // the limit all get a turn. With 40000 allowed and 8000 used that is 8000 bytes. The
        // minimum of 1 avoids a read of zero bytes, which would look like no data.
        size = std::min<size_t>(size, std::max<unsigned long>(remaining / 4, 1));
    }
    // The buffer only grows and is reused between reads. It may be larger than `size`, so the read
    // below is bounded by `size` and not by the buffer.
    if (m_readBufferSize < size) {
        m_readBuffer = std::make_unique_for_overwrite<uint8_t[]>(size);
        m_readBufferSize = size;
    }
    uint8_t* buffer = m_readBuffer.get();
    ssize_t count = m_readStream->read(buffer, size);
    if (count < 0) {
        handleStreamError();
        return;
    }
    if (count == 0) {
        return;
    }
    auto length = static_cast<size_t>(count);
    bool inflateNow = isResponseCompressed() && !m_shouldWaitToInflateCompressedResponses;
    // A receiver of data pieces takes precedence over a destination path: with both set, nothing
    // is written to the file here.
    bool intoFile = !answersDataReceived() && m_downloadDestinationPath;
    std::optional<fnd::Data> inflated;
    // One decompressor serves the whole body, since the gzip state carries over from one read to
    // the next.
    if (inflateNow && !m_dataDecompressor) {
        m_dataDecompressor = HcDataDecompressor::decompressor();
        // Written to a file, the inflated body streams and the disk bounds it.
        m_dataDecompressor->setMaxOutputBytes(intoFile ? 0 : m_maxInflatedResponseSize);
    }
    // For a file the same bytes are inflated in writeDownloadPiece instead. Feeding them to the
    // decompressor twice would break its stream.
    if (inflateNow && !intoFile) {
        std::optional<fnd::Error> failure;
        inflated = m_dataDecompressor->uncompressBytes(buffer, length, &failure);
        if (failure) {
            // What was inflated so far is no body: it goes with the load.
            m_connectionCanBeReused = false;
            cancelLoad();
            failWithError(*failure);
            return;
        }
        // A first read may hold no more than part of the gzip header and give no output. An empty
        // piece keeps the uses of `inflated` below valid.
        if (!inflated) {
            inflated = fnd::Data();
        }
    }
    // Counts bytes as they came over the network, before inflation, because handleStreamComplete
    // compares the sum with Content-Length.
    m_totalBytesRead += length;
    m_lastActivityTime = hcNow();
    incrementBandwidthUsedInLastSecond(static_cast<unsigned long>(length));

    // The body of a redirect is read and counted but dropped, so it doesn't end up in the partial
    // file a resumed download builds on.
    if (m_needsRedirect && m_shouldRedirect && m_allowResumeForFileDownloads) {
        return;
    }
    if (answersDataReceived()) {
        fnd::Data piece = inflateNow ? std::move(*inflated) : fnd::Data(buffer, buffer + length);
        // Pieces wait on the main loop until it takes them: past a limit the stream stops
        // reading until the main thread has caught up, so a slow receiver cannot make
        // the waiting pieces grow without bound.
        m_bytesWaitingForMain += piece.size();
        if (m_bytesWaitingForMain > kMaxBytesWaitingForMain) {
            m_heldForMainThread = true;
            unscheduleReadStream();
        }
        auto keep = self();
        // Noted before the piece is moved into the closure, and used there to take off exactly
        // what was added above.
        size_t pieceSize = piece.size();
        performOnMain([keep, pieceSize, piece = std::move(piece)] {
            keep->deliverData(piece);
            // Locked only after the delivery, so the receiver's code doesn't run under a lock
            // taken by this closure.
            std::lock_guard lock(keep->m_cancelledLock);
            keep->m_bytesWaitingForMain -= pieceSize;
            // Reading resumes at half the limit rather than just below it; otherwise the stream
            // could stop and start again with nearly each piece.
            if (keep->m_heldForMainThread && keep->m_bytesWaitingForMain <= kMaxBytesWaitingForMain / 2) {
                keep->m_heldForMainThread = false;
                keep->performThrottlingSoon();
            }
        });
    } else if (!m_downloadDestinationPath) {
        if (!m_rawResponseData) {
            m_rawResponseData = fnd::Data();
        }
        if (inflateNow) {
            // In this mode m_rawResponseData holds the inflated bytes in spite of its name, and
            // responseData() returns them unchanged.
            m_rawResponseData->insert(m_rawResponseData->end(), inflated->begin(), inflated->end());
        } else {
            m_rawResponseData->insert(m_rawResponseData->end(), buffer, buffer + length);
        }
    } else if (auto failure = writeDownloadPiece(buffer, length, inflateNow)) {
        cancelLoad();
        failWithError(*failure);
    }
}

// Opens its files on the first piece, then writes the received bytes to one temporary file and,
// when inflating, the inflated bytes to a second. The destination isn't touched before
// finishFileDownload. Returns nothing on success.
std::optional<fnd::Error> HcHTTPRequest::writeDownloadPiece(const uint8_t* raw, size_t rawLength, bool inflate) {
    auto writeFailed = [](const std::optional<std::string>& written) {
        std::string path = written.value_or("");
        // Copied before the message is formatted, since library calls made for that may change
        // errno.
        int osError = errno;
        return makeError(hcerror::kFileHandling,
                         fnd::stringFormat("Failed to write to file at path '%s'", path.c_str()))
            .withUnderlying(fnd::posixError(osError, path));
    };
    if (!m_fileDownloadOutputStream) {
        if (!m_temporaryFileDownloadPath) {
            m_temporaryFileDownloadPath = fnd::Paths::temporaryDirectory() + "/" + hcUniqueString() + ".download";
        }
        bool append = false;
        std::error_code ec;
        if (m_allowResumeForFileDownloads && std::filesystem::exists(*m_temporaryFileDownloadPath, ec)) {
            bool sentRange = m_request && m_request->header("Range");
            bool gotRange = m_responseHeaders && m_responseHeaders->find("Content-Range") != m_responseHeaders->end();
            // Appending needs both sides to agree: a Range was asked for and a Content-Range came
            // back. Otherwise the file is opened with "wb" and starts empty, as joining a full
            // body to the old part would corrupt it.
            if (sentRange && gotRange) {
                append = true;
            } else if (!gotRange) {
                // The server sent the whole body, so the kept part no longer counts. With 1000
                // bytes on disk and a full body of 5000, the head added 6000 to the expected size,
                // and this brings it back to 5000.
                incrementDownloadSizeBy(-static_cast<int64_t>(m_partialDownloadSize));
                m_partialDownloadSize = 0;
            }
        }
        m_fileDownloadOutputStream = std::fopen(m_temporaryFileDownloadPath->c_str(), append ? "ab" : "wb");
        if (!m_fileDownloadOutputStream) {
            return writeFailed(m_temporaryFileDownloadPath);
        }
        if (inflate) {
            if (!m_temporaryUncompressedDataDownloadPath) {
                m_temporaryUncompressedDataDownloadPath =
                    fnd::Paths::temporaryDirectory() + "/" + hcUniqueString() + ".inflated";
            }
            m_inflatedFileDownloadOutputStream =
                std::fopen(m_temporaryUncompressedDataDownloadPath->c_str(), append ? "ab" : "wb");
            if (!m_inflatedFileDownloadOutputStream) {
                return writeFailed(m_temporaryUncompressedDataDownloadPath);
            }
        }
    }
    if (std::fwrite(raw, 1, rawLength, m_fileDownloadOutputStream) != rawLength) {
        return writeFailed(m_temporaryFileDownloadPath);
    }
    if (inflate && m_inflatedFileDownloadOutputStream) {
        FILE* file = m_inflatedFileDownloadOutputStream;
        std::optional<fnd::Error> inflateFailure;
        auto write = [file](const uint8_t* bytes, size_t count) { return std::fwrite(bytes, 1, count, file) == count; };
        if (!m_dataDecompressor->uncompressBytes(raw, rawLength, write, &inflateFailure)) {
            // The inflation also stops when `write` returns false. If no inflate error was set,
            // the failure is reported as one of writing the file.
            return inflateFailure ? *inflateFailure : writeFailed(m_temporaryUncompressedDataDownloadPath);
        }
    }
    return std::nullopt;
}

// Closes the temporary files and moves the right one to the destination, which the caller must
// have checked to be set. Returns the failure instead of reporting it, so handleStreamComplete can
// finish its bookkeeping first.
std::optional<fnd::Error> HcHTTPRequest::finishFileDownload() {
    bool writeFailed = false;
    if (m_fileDownloadOutputStream) {
        // Buffered bytes may reach the disk only at the close, so a full disk can show up here
        // although the writes before it succeeded.
        writeFailed = std::fclose(m_fileDownloadOutputStream) != 0;
        m_fileDownloadOutputStream = nullptr;
    }
    if (m_inflatedFileDownloadOutputStream) {
        // fclose stands on the left so that it runs even if the first file has already failed; the
        // other way round, the short circuit would leave this file open.
        writeFailed = std::fclose(m_inflatedFileDownloadOutputStream) != 0 || writeFailed;
        m_inflatedFileDownloadOutputStream = nullptr;
    }
    // The files are closed but the partial download stays where it is, so the request can resume
    // it at the new location.
    if (m_needsRedirect && m_shouldRedirect && m_allowResumeForFileDownloads) {
        return std::nullopt;
    }
    if (!m_temporaryFileDownloadPath) {
        // No body byte came: the destination still becomes what was sent, an empty file.
        m_temporaryFileDownloadPath = fnd::Paths::temporaryDirectory() + "/" + hcUniqueString() + ".download";
        FILE* empty = std::fopen(m_temporaryFileDownloadPath->c_str(), "wb");
        if (empty) {
            std::fclose(empty);
        }
    }
    std::string destination = *m_downloadDestinationPath;
    std::optional<fnd::Error> failure;
    // Tested first, so a file cut short by a write error doesn't replace what is at the
    // destination.
    if (writeFailed) {
        failure = makeError(hcerror::kFileHandling, fnd::stringFormat("Failed to write to file at path '%s'",
                                                                      m_temporaryFileDownloadPath->c_str()));
    } else if (isResponseCompressed()) {
        if (m_shouldWaitToInflateCompressedResponses) {
            // Inflated beside, then moved: a failed inflation leaves the destination as it was.
            std::string inflatedPath = fnd::Paths::temporaryDirectory() + "/" + hcUniqueString() + ".inflated";
            std::optional<fnd::Error> inflateFailure;
            if (HcDataDecompressor::uncompressDataFromFile(*m_temporaryFileDownloadPath, inflatedPath,
                                                           &inflateFailure)) {
                failure = moveFile(inflatedPath, destination);
            } else {
                failure = inflateFailure;
            }
            std::error_code ec;
            std::filesystem::remove(inflatedPath, ec);
        } else if (m_temporaryUncompressedDataDownloadPath) {
            failure = moveFile(*m_temporaryUncompressedDataDownloadPath, destination);
        }
    } else {
        failure = moveFile(*m_temporaryFileDownloadPath, destination);
    }
    // Runs after success and failure alike. A file that was moved away no longer exists, which the
    // removal counts as done; a compressed original or the remains of a failed move are deleted
    // here.
    removeTemporaryDownloadFile();
    removeTemporaryUncompressedDownloadFile();
    return failure;
}

// ---------------------------------------------------------------------------------------
// End of stream and errors

void HcHTTPRequest::handleStreamComplete() {
    if (m_statusTimer) {
        m_statusTimer->invalidate();
        m_statusTimer.reset();
    }
    // The flag that lets handleNetworkEvent go on to a redirect or a challenge once this returns.
    // It is set before the checks below, so performRedirect looks at m_error itself.
    m_downloadComplete = true;
    // A response without a body may end without any bytes event, so its head is read here for the
    // first time.
    if (!m_responseHeaders) {
        readResponseHeaders();
    }
    if (m_complete) {
        return; // answered from the cache while reading the head
    }
    if (!m_responseHeaders) {
        cancelLoad();
        failWithError(makeError(hcerror::kConnectionFailure, "A connection failure occurred"));
        return;
    }
    // With 5000 bytes declared and 3000 received the request fails. A HEAD or a bodyless status
    // may declare a length without sending it, so those are let through.
    if (m_declaredContentLength && m_totalBytesRead < m_contentLength && m_requestMethod != "HEAD" &&
        !isBodylessStatus(m_responseStatusCode)) {
        // The body ended before the length the server declared: a failure, not a result.
        m_connectionCanBeReused = false;
        cancelLoad();
        pnet::StreamError cause { pnet::StreamError::Kind::ShortBody, 0, "The body ended before its declared length" };
        failWithError(
            makeError(hcerror::kConnectionFailure, "A connection failure occurred").withUnderlying(cause.toError()));
        return;
    }
    if (m_dataDecompressor && !m_dataDecompressor->streamEnded() && !m_needsRedirect) {
        // The body was inflated as it came and its gzip member never ended: the result
        // would be cut short without anyone knowing.
        constexpr int kZlibBufferError = -5;
        m_connectionCanBeReused = false;
        cancelLoad();
        failWithError(HcDataDecompressor::inflateErrorWithCode(kZlibBufferError));
        return;
    }
    // Concerns a body kept compressed in memory, whose inflated size has not been limited while it
    // arrived. Found out here, an oversized body is a reported error and not just an empty
    // responseData() later.
    if (auto tooLarge = checkDeferredInflation(); tooLarge && !m_needsRedirect) {
        cancelLoad();
        failWithError(*tooLarge);
        return;
    }
    std::optional<fnd::Error> fileError;
    {
        std::lock_guard progressLock(shared().progressLock);
        m_lastBytesSent = m_totalBytesSent;
        if (m_readStream) {
            // The larger value is kept, so the count of sent bytes doesn't run backwards if the
            // stream reports less than was already recorded.
            m_totalBytesSent = std::max(m_totalBytesSent, m_readStream->requestBytesWritten());
        }
        m_complete = true;
        // With no length known, the bytes received become the total, so that the progress update
        // below sees a complete transfer.
        if (m_contentLength == 0) {
            m_contentLength = m_totalBytesRead;
        }
        updateProgressIndicators();
        closeBodyStream();
        m_dataDecompressor.reset();
        // After a challenge the same body has to be sent again with credentials, so its temporary
        // files must survive this response.
        if (!m_authenticationNeeded) {
            removeTemporaryUploadFile();
            removeTemporaryCompressedUploadFile();
        }
        // Comes before the cache is filled, so the cache is given a request whose downloaded file
        // is already in its final place.
        if (m_downloadDestinationPath) {
            fileError = finishFileDownload();
        }
        if (m_downloadCache && !m_didUseCachedResponse) {
            m_downloadCache->storeResponseForRequest(*this, m_secondsToCache);
        }
    }
    {
        std::lock_guard connectionLock(shared().connectionLock);
        if (!m_connectionCanBeReused) {
            unscheduleReadStream();
        }
        // Detaches this request from the connection and starts its idle time: after "timeout=5" it
        // expires 5 seconds from now.
        if (m_connectionInfo) {
            m_connectionInfo->request.reset();
            m_connectionInfo->expires = hcNow() + m_persistentConnectionTimeoutSeconds;
        }
    }
    // On a challenge the stream is left standing, because handleNetworkEvent calls
    // attemptToApplyCredentialsAndResume() next.
    if (!m_authenticationNeeded) {
        destroyReadStream();
    }
    // Only a final response is reported. A redirect or a challenge continues the request, and an
    // answer from the cache was already reported by useDataFromCache().
    if (!m_needsRedirect && !m_authenticationNeeded && !m_didUseCachedResponse) {
        if (fileError) {
            failWithError(*fileError);
        } else {
            requestFinished();
        }
        markAsFinished();
    }
}

// Reached from an error event and from a failed read in handleBytesAvailable. Either starts the
// request over on a new connection or ends it with the stream's error as the underlying cause.
void HcHTTPRequest::handleStreamError() {
    std::optional<pnet::StreamError> streamError = m_readStream ? m_readStream->error() : std::nullopt;
    // The failure has already been recorded, so the load is stopped without reporting a second
    // one.
    if (m_error) {
        cancelLoad();
        return;
    }
    pnet::StreamError cause = streamError.value_or(pnet::StreamError { pnet::StreamError::Kind::Other, 0, "" });
    // A dropped connection is tried once more only where that cannot repeat what the
    // server did: a method safe to repeat, and nothing of an answer seen yet. A form post
    // that may have reached the server is a recharge or a purchase; it fails instead.
    if (cause.isStaleConnection() && !cause.responseBegan && pnet::isIdempotentMethod(requestMethod()) &&
        retryUsingNewConnection()) {
        return;
    }
    std::string description = "A connection failure occurred";
    if (cause.isTlsFailure()) {
        description = fnd::stringFormat("%s: SSL problem (Possible causes may include a bad/expired/self-signed "
                                        "certificate, clock set to wrong date)",
                                        description.c_str());
    } else if (cause.kind == pnet::StreamError::Kind::ProxyRefused) {
        description += ": " + cause.message;
    }
    m_connectionCanBeReused = false;
    cancelLoad();
    failWithError(makeError(hcerror::kConnectionFailure, description).withUnderlying(cause.toError()));
    checkRequestStatus();
}

// ---------------------------------------------------------------------------------------
// Answers from the cache

bool HcHTTPRequest::useDataFromCache() {
    // Returns true once the cache has taken over, and the caller must then leave the response
    // alone. Nothing is changed until both the headers and the data path are found, so a false
    // result leaves the server's response intact.
    if (!m_downloadCache || !m_url) {
        return false;
    }
    auto headers = m_downloadCache->cachedResponseHeadersForURL(*m_url);
    auto dataPath = m_downloadCache->pathToCachedResponseDataForURL(*m_url);
    if (!headers || !dataPath) {
        return false;
    }
    m_didUseCachedResponse = true;
    m_responseHeaders = *headers;
    m_responseStatusCode = 200;
    // The status of the stored response is kept among its headers under this name; without it the
    // answer counts as a 200.
    if (auto status = headers->find("X-HcHTTPRequest-Response-Status-Code"); status != headers->end()) {
        m_responseStatusCode = std::atoi(status->second.c_str());
    }
    if (m_downloadDestinationPath) {
        // The path now points to the cache's own file and nothing is copied, so code that uses the
        // result must read the path from the request again.
        m_downloadDestinationPath = *dataPath;
    } else {
        m_rawResponseData = m_downloadCache->cachedResponseDataForURL(*m_url);
    }
    uint64_t length = 0;
    if (auto field = headers->find("Content-Length"); field != headers->end()) {
        // A missing or unusable length becomes 0 here and is no error. Both counters get the same
        // value, so the progress shows a finished transfer.
        length = parseContentLength(field->second).value_or(0);
    }
    m_contentLength = length;
    m_totalBytesRead = length;
    parseStringEncodingFromHeaders();
    // The cookie parser wants a response head, so one is put together from the cached headers,
    // both as a map and as a list of fields.
    pnet::HttpResponseHead head;
    head.headers = *headers;
    for (const auto& [name, value] : *headers) {
        head.fields.emplace_back(name, value);
    }
    m_responseCookies = HcCookie::cookiesFromResponse(head, m_url->absoluteString(), fnd::now());
    // Set before anything else is called: the handlers that read the head check m_complete and
    // stop when the cache has answered.
    m_complete = true;
    m_downloadComplete = true;
    // A cached redirect is followed like a fresh one, and the result is then reported by the
    // request to the new location.
    if (willRedirect()) {
        if (!willAskDelegateToConfirmRedirect()) {
            performRedirect();
        }
        return true;
    }
    updateProgressIndicators();
    requestFinished();
    markAsFinished();
    return true;
}

// ---------------------------------------------------------------------------------------
// Results

std::optional<fnd::Data> HcHTTPRequest::rawResponseData() const {
    // Returns a copy made under the lock, so the caller can use it while the loop goes on
    // appending to the original.
    std::lock_guard lock(m_cancelledLock);
    return m_rawResponseData;
}

void HcHTTPRequest::setRawResponseData(std::optional<fnd::Data> data) {
    std::lock_guard lock(m_cancelledLock);
    m_rawResponseData = std::move(data);
}

bool HcHTTPRequest::isResponseCompressed() const {
    std::lock_guard lock(m_cancelledLock);
    if (!m_responseHeaders) {
        return false;
    }
    auto it = m_responseHeaders->find("Content-Encoding");
    // A substring test, so "x-gzip" counts as well. Other encodings such as "deflate" don't, and
    // their bodies are handed on as they came.
    return it != m_responseHeaders->end() && it->second.find("gzip") != std::string::npos;
}

// Inflates anew on each call when inflation was put off, so a caller that needs the data
// repeatedly should keep the result. A body that doesn't inflate gives none, without saying why.
std::optional<fnd::Data> HcHTTPRequest::responseData() const {
    std::lock_guard lock(m_cancelledLock);
    if (isResponseCompressed() && m_shouldWaitToInflateCompressedResponses) {
        if (!m_rawResponseData) {
            return std::nullopt;
        }
        return HcDataDecompressor::uncompressData(*m_rawResponseData, nullptr, m_maxInflatedResponseSize);
    }
    return m_rawResponseData;
}

// Inflates the kept body once just to measure it, passing the output to a counter that stores
// nothing, so memory stays small however far the body would expand.
std::optional<fnd::Error> HcHTTPRequest::checkDeferredInflation() const {
    std::lock_guard lock(m_cancelledLock);
    // One deflated byte stands for at most 1032: a smaller body cannot pass the bound, and
    // the common small reply costs nothing here.
    constexpr uint64_t kMaxDeflateRatio = 1032;
    // With a limit of 1032000 bytes the quotient is 1000: a body of up to 1000 bytes can't exceed
    // the limit and is skipped. A limit of 0 means there is none.
    if (!m_shouldWaitToInflateCompressedResponses || !m_rawResponseData || m_maxInflatedResponseSize == 0 ||
        m_rawResponseData->size() <= m_maxInflatedResponseSize / kMaxDeflateRatio || !isResponseCompressed()) {
        return std::nullopt;
    }
    auto decompressor = HcDataDecompressor::decompressor();
    decompressor->setMaxOutputBytes(0);
    uint64_t inflated = 0;
    auto count = [&](const uint8_t*, size_t length) {
        inflated += length;
        // A false result stops the inflation as soon as the limit is passed. The decompressor's
        // own bound is off, so this is what ends the work on an oversized body.
        return inflated <= m_maxInflatedResponseSize;
    };
    // Only the size is judged here: a body that does not inflate stays the nil
    // responseData() it always was.
    decompressor->uncompressBytes(m_rawResponseData->data(), m_rawResponseData->size(), count);
    if (inflated > m_maxInflatedResponseSize) {
        return HcDataDecompressor::inflateLimitError(m_maxInflatedResponseSize);
    }
    return std::nullopt;
}

// Decodes with the charset found in the headers or the default one. There is no string when
// responseData() has none.
std::optional<std::string> HcHTTPRequest::responseString() const {
    auto data = responseData();
    if (!data) {
        return std::nullopt;
    }
    std::lock_guard lock(m_cancelledLock);
    return m_responseEncoding.decode(*data);
}

// ---------------------------------------------------------------------------------------
// Temporary files

std::optional<fnd::Error> HcHTTPRequest::removeFileAtPath(const std::string& path) {
    std::error_code ec;
    // Looks at the path itself without following a link, so a dangling link counts as existing and
    // is removed. A path with nothing there is a success, which callers rely on after moving a
    // file away.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        return std::nullopt;
    }
    // remove() also returns false without an error when the file vanished after the check above;
    // that counts as deleted.
    if (std::filesystem::remove(path, ec) || !ec) {
        return std::nullopt;
    }
    return fnd::Error::make(HcHTTPRequestErrorDomain, hcerror::kFileHandling,
                            fnd::stringFormat("Failed to delete file at path '%s'", path.c_str()))
        .withUnderlying(fnd::posixError(ec.value(), path));
}

bool HcHTTPRequest::removeTemporaryDownloadFile() {
    if (!m_temporaryFileDownloadPath) {
        return true;
    }
    auto failure = removeFileAtPath(*m_temporaryFileDownloadPath);
    // The path is forgotten before a failure is reported, so another cleanup finds nothing to do
    // and doesn't try the same file again.
    m_temporaryFileDownloadPath.reset();
    if (failure) {
        failWithError(*failure);
        return false;
    }
    return true;
}

// Follows the same order as removeTemporaryDownloadFile. After a successful move to the
// destination the file is already gone, and only the path is cleared.
bool HcHTTPRequest::removeTemporaryUncompressedDownloadFile() {
    if (!m_temporaryUncompressedDataDownloadPath) {
        return true;
    }
    auto failure = removeFileAtPath(*m_temporaryUncompressedDataDownloadPath);
    m_temporaryUncompressedDataDownloadPath.reset();
    if (failure) {
        failWithError(*failure);
        return false;
    }
    return true;
}

// Deletes the body file only if the request created it; a file the caller wants uploaded is left
// alone, and its path stays set.
bool HcHTTPRequest::removeTemporaryUploadFile() {
    if (!m_didCreateTemporaryPostDataFile || !m_postBodyFilePath) {
        return true;
    }
    auto failure = removeFileAtPath(*m_postBodyFilePath);
    m_postBodyFilePath.reset();
    m_didCreateTemporaryPostDataFile = false;
    if (failure) {
        failWithError(*failure);
        return false;
    }
    return true;
}

// Needs no flag for who made the file: a path stored here is treated as the request's own and
// deleted.
bool HcHTTPRequest::removeTemporaryCompressedUploadFile() {
    if (!m_compressedPostBodyFilePath) {
        return true;
    }
    auto failure = removeFileAtPath(*m_compressedPostBodyFilePath);
    m_compressedPostBodyFilePath.reset();
    if (failure) {
        failWithError(*failure);
        return false;
    }
    return true;
}
