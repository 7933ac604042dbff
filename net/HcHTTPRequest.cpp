/*
 * Takes an HTTP request from creation to its last event. start() and startSynchronous() both lead
 * to main(), which builds the body and headers, tries the cache, and only then calls
 * startRequest(). Failures pass through failWithError(), which records the error, posts the event
 * and lets markAsFinished() drop the request's hold on itself. The deliver methods copy the
 * receivers and blocks under the request's lock at the moment of delivery, so clearing them
 * earlier silences events that are still queued. A HEAD request made by HEADRequest() runs the
 * same path but hands its errors to the main request it was made for.
 */
#include "net/HcHTTPRequest.h"

#include "net/HcDataDecompressor.h"
#include "net/HcHTTPRequestInternal.h"
#include "platform/device/Device.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

#include <atomic>
#include <cxxabi.h>
#include <random>
#include <typeinfo>

// Design notes (the request core):
//  1. Threads. The caller configures and starts a request; the shared queue's worker
//     only calls start(); everything else of an asynchronous request (main, stream
//     events, the status timer, redirects, retries, cancel) runs on the one network
//     thread. A synchronous request does that work on the calling thread's loop, in the
//     mode "HcHTTPRequestRunLoopMode". Every event for delegates, blocks and the queue
//     runs on the main thread; delivery never makes a non-main thread wait.
//  2. m_cancelledLock (recursive) guards the request's fields. Class locks (connection,
//     progress, bandwidth) are taken inside it for short steps, never the other way
//     round; receivers are called without any lock held.
//  3. States: created -> queued -> in progress (start) -> complete (finished or failed
//     event) -> finished (markAsFinished; the queue lets go). A redirect or retry runs
//     main() or startRequest() again with `complete` cleared. The first error wins:
//     a second failure reports nothing.
//  4. A running request keeps itself alive (m_selfWhileRunning) from start() until it
//     is marked finished; work queued on loops holds a strong or weak reference, never
//     a raw pointer.

// ---------------------------------------------------------------------------------------
// Class-wide state

namespace {
// Seconds added to the monotonic clock by hcNow(); stays 0 unless hcShiftClockForTesting() is
// called. Atomic because hcNow() takes no lock.
std::atomic<double> s_clockShift { 0 };
}

// Based on the monotonic clock, so a change of the system's wall time does not move it. Use the
// result for intervals and deadlines, not as a calendar date.
double hcNow() {
    return fnd::monotonicNow() + s_clockShift.load();
}

// Shifts add up: a call with 5 followed by one with 10 leaves hcNow() 15 seconds ahead. A shift is
// undone by passing its negative.
void hcShiftClockForTesting(double seconds) {
    s_clockShift = s_clockShift.load() + seconds;
}

// Draws 128 random bits as two 64-bit halves and prints them in the 8-4-4-4-12 form of a UUID. The
// generator is shared by the whole process and is not thread-safe itself, hence the mutex.
std::string hcUniqueString() {
    static std::mutex mutex;
    static std::mt19937_64 generator { std::random_device {}() };
    std::lock_guard lock(mutex);
    uint64_t a = generator();
    uint64_t b = generator();
    // Version 4 UUID layout.
    a = (a & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
    // Forces the top two bits of b to binary 10, so the fourth group starts with 8, 9, A or B. For
    // example a group F123 becomes 3123 after the mask and B123 after the OR. The line above
    // likewise makes the third group start with 4.
    b = (b & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    return fnd::stringFormat("%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                             static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                             static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
}

HcHTTPRequest::Shared& HcHTTPRequest::shared() {
    // Created once, in the order the locks, the pool, the bandwidth list and the queue
    // need; never destroyed (the network thread serves the whole process).
    static Shared* state = [] {
        auto* created = new Shared();
        created->bandwidthUsageTracker.reserve(6);
        created->queue = fnd::OperationQueue::make("HcHTTPRequest shared queue");
        created->queue->setMaxConcurrentOperationCount(4);
        return created;
    }();
    return *state;
}

fnd::Error HcHTTPRequest::makeError(int code, const std::string& text) {
    return fnd::Error::make(HcHTTPRequestErrorDomain, code, text);
}

double HcHTTPRequest::defaultTimeOutSeconds() {
    std::lock_guard lock(shared().classLock);
    return shared().defaultTimeOutSeconds;
}

// Affects only requests created afterwards, since the constructor copies the value into each
// request.
void HcHTTPRequest::setDefaultTimeOutSeconds(double seconds) {
    std::lock_guard lock(shared().classLock);
    shared().defaultTimeOutSeconds = seconds;
}

std::shared_ptr<fnd::OperationQueue> HcHTTPRequest::sharedQueue() {
    return shared().queue;
}

// Starts the network thread on first use. The class lock covers both the test and the start, so
// two first callers cannot start two threads. The request argument plays no part in the choice:
// requests share one thread.
std::shared_ptr<fnd::RunLoopThread> HcHTTPRequest::threadForRequest(const HcHTTPRequest&) {
    std::lock_guard lock(shared().classLock);
    if (!shared().networkThread) {
        shared().networkThread = fnd::RunLoopThread::start("HcHTTPRequest");
    }
    return shared().networkThread;
}

bool HcHTTPRequest::isMultitaskingSupported() {
    return dev::deviceInfo().multitaskingSupported;
}

// ---------------------------------------------------------------------------------------
// Making

HcHTTPRequest::HcHTTPRequest(std::optional<HcURL> url) : m_url(std::move(url)) {
    // The class defaults are read once, here. Changing them later leaves this request as it is.
    m_timeOutSeconds = defaultTimeOutSeconds();
    m_downloadCache = defaultCache();
}

// Requests have to be owned by a shared_ptr, because starting, cancelling and event delivery take
// a shared reference to the request through self().
std::shared_ptr<HcHTTPRequest> HcHTTPRequest::requestWithURL(std::optional<HcURL> url) {
    return std::shared_ptr<HcHTTPRequest>(new HcHTTPRequest(std::move(url)));
}

std::shared_ptr<HcHTTPRequest> HcHTTPRequest::requestWithURL(std::optional<HcURL> url,
                                                             const std::shared_ptr<HcCacheDelegate>& cache,
                                                             int cachePolicy) {
    auto request = requestWithURL(std::move(url));
    request->setDownloadCache(cache);
    request->setCachePolicy(cachePolicy);
    return request;
}

// self() must not be used from here on, since no shared_ptr owns the object any more. That is why
// the teardown acts on the members directly instead of posting tasks to the request loop.
HcHTTPRequest::~HcHTTPRequest() {
    // Nothing can run on this request any more: tear down what it still holds.
    m_authenticationNeeded = 0;
    m_request.reset();
    if (m_statusTimer) {
        m_statusTimer->invalidate();
    }
    cancelLoad();
    if (m_postBodyWriteStream) {
        std::fclose(m_postBodyWriteStream);
    }
    // The last reference may be dropped on another thread, but what the blocks captured may belong
    // to the main thread. This call moves the blocks into an object of their own, so it needs no
    // reference to the dying request.
    releaseBlocksOnMainThread();
}

std::shared_ptr<HcHTTPRequest> HcHTTPRequest::makeEmptyCopy() const {
    return requestWithURL(m_url);
}

// makeEmptyCopy() and copyConfigurationTo() are virtual, so copying through a base pointer still
// gives an object of the subclass with the subclass's settings. A subclass with fields of its own
// has to override both.
std::shared_ptr<HcHTTPRequest> HcHTTPRequest::copy() const {
    std::lock_guard lock(m_cancelledLock);
    auto other = makeEmptyCopy();
    copyConfigurationTo(*other);
    return other;
}

// Copies settings, not run state: the error, the completion flag, the queue slot and the blocks
// stay behind. A new setting has to be added here by hand, and to HEADRequest() as well if it
// should apply there, or copies silently fall back to its default.
void HcHTTPRequest::copyConfigurationTo(HcHTTPRequest& other) const {
    std::scoped_lock locks(m_cancelledLock, other.m_cancelledLock);
    other.m_delegate = m_delegate;
    other.m_requestMethod = m_requestMethod;
    // The body bytes are duplicated, so later changes to one request's body do not show up in the
    // other. A null body stays null.
    other.m_postBody = m_postBody ? std::make_shared<fnd::Data>(*m_postBody) : nullptr;
    other.m_postBodyFilePath = m_postBodyFilePath;
    other.m_shouldStreamPostDataFromDisk = m_shouldStreamPostDataFromDisk;
    other.m_postLength = m_postLength;
    // Travels together with the body fields above, so that the copy's flag matches the body it
    // received.
    other.m_haveBuiltPostBody = m_haveBuiltPostBody;
    other.m_requestHeaders = m_requestHeaders;
    other.m_requestCookies = m_requestCookies;
    other.m_useCookiePersistence = m_useCookiePersistence;
    other.m_useKeychainPersistence = m_useKeychainPersistence;
    other.m_useSessionPersistence = m_useSessionPersistence;
    other.m_allowCompressedResponse = m_allowCompressedResponse;
    other.m_shouldWaitToInflateCompressedResponses = m_shouldWaitToInflateCompressedResponses;
    other.m_maxInflatedResponseSize = m_maxInflatedResponseSize;
    other.m_shouldCompressRequestBody = m_shouldCompressRequestBody;
    other.m_downloadDestinationPath = m_downloadDestinationPath;
    other.m_temporaryFileDownloadPath = m_temporaryFileDownloadPath;
    other.m_username = m_username;
    other.m_password = m_password;
    other.m_domain = m_domain;
    other.m_ownCredentialsURL = ownCredentialsURL();
    other.m_userAgentString = m_userAgentString;
    other.m_authenticationScheme = m_authenticationScheme;
    other.m_proxyUsername = m_proxyUsername;
    other.m_proxyPassword = m_proxyPassword;
    other.m_proxyDomain = m_proxyDomain;
    other.m_proxyHost = m_proxyHost;
    other.m_proxyPort = m_proxyPort;
    other.m_proxyType = m_proxyType;
    other.m_uploadProgressDelegate = m_uploadProgressDelegate;
    other.m_downloadProgressDelegate = m_downloadProgressDelegate;
    other.m_showAccurateProgress = m_showAccurateProgress;
    other.m_shouldResetDownloadProgress = m_shouldResetDownloadProgress;
    other.m_shouldResetUploadProgress = m_shouldResetUploadProgress;
    other.m_shouldPresentAuthenticationDialog = m_shouldPresentAuthenticationDialog;
    other.m_shouldPresentProxyAuthenticationDialog = m_shouldPresentProxyAuthenticationDialog;
    other.m_shouldPresentCredentialsBeforeChallenge = m_shouldPresentCredentialsBeforeChallenge;
    other.m_didStartSelector = m_didStartSelector;
    other.m_didFinishSelector = m_didFinishSelector;
    other.m_didFailSelector = m_didFailSelector;
    other.m_timeOutSeconds = m_timeOutSeconds;
    other.m_defaultResponseEncoding = m_defaultResponseEncoding;
    other.m_allowResumeForFileDownloads = m_allowResumeForFileDownloads;
    other.m_userInfo = m_userInfo;
    other.m_tag = m_tag;
    other.m_useHTTPVersionOne = m_useHTTPVersionOne;
    other.m_shouldRedirect = m_shouldRedirect;
    other.m_shouldUseRFC2616RedirectBehaviour = m_shouldUseRFC2616RedirectBehaviour;
    other.m_validatesSecureCertificate = m_validatesSecureCertificate;
    other.m_clientCertificateIdentity = m_clientCertificateIdentity;
    other.m_clientCertificates = m_clientCertificates;
    other.m_PACurl = m_PACurl;
    other.m_numberOfTimesToRetryOnTimeout = m_numberOfTimesToRetryOnTimeout;
    other.m_shouldAttemptPersistentConnection = m_shouldAttemptPersistentConnection;
    other.m_persistentConnectionTimeoutSeconds = m_persistentConnectionTimeoutSeconds;
    other.m_downloadCache = m_downloadCache;
    other.m_cachePolicy = m_cachePolicy;
    other.m_cacheStoragePolicy = m_cacheStoragePolicy;
    other.m_secondsToCache = m_secondsToCache;
}

// Unlike copy(), this takes over only what is needed to reach and authenticate with the same
// server; delegates, blocks, body, download paths and cache settings are left out. The link set in
// m_mainRequest is what makes the rest of the code treat the new request as a helper: it builds no
// body, its start and finish events are suppressed, and its errors are passed on.
std::shared_ptr<HcHTTPRequest> HcHTTPRequest::HEADRequest() const {
    auto head = makeEmptyCopy();
    std::scoped_lock locks(m_cancelledLock, head->m_cancelledLock);
    head->m_requestHeaders = m_requestHeaders;
    head->m_requestCookies = m_requestCookies;
    head->m_useCookiePersistence = m_useCookiePersistence;
    head->m_useKeychainPersistence = m_useKeychainPersistence;
    head->m_useSessionPersistence = m_useSessionPersistence;
    head->m_allowCompressedResponse = m_allowCompressedResponse;
    head->m_shouldPresentAuthenticationDialog = m_shouldPresentAuthenticationDialog;
    head->m_shouldPresentProxyAuthenticationDialog = m_shouldPresentProxyAuthenticationDialog;
    head->m_shouldPresentCredentialsBeforeChallenge = m_shouldPresentCredentialsBeforeChallenge;
    head->m_username = m_username;
    head->m_password = m_password;
    head->m_domain = m_domain;
    head->m_ownCredentialsURL = ownCredentialsURL();
    head->m_proxyUsername = m_proxyUsername;
    head->m_proxyPassword = m_proxyPassword;
    head->m_proxyDomain = m_proxyDomain;
    head->m_proxyHost = m_proxyHost;
    head->m_proxyPort = m_proxyPort;
    head->m_proxyType = m_proxyType;
    head->m_timeOutSeconds = m_timeOutSeconds;
    head->m_useHTTPVersionOne = m_useHTTPVersionOne;
    head->m_validatesSecureCertificate = m_validatesSecureCertificate;
    head->m_clientCertificateIdentity = m_clientCertificateIdentity;
    head->m_clientCertificates = m_clientCertificates;
    head->m_PACurl = m_PACurl;
    head->m_numberOfTimesToRetryOnTimeout = m_numberOfTimesToRetryOnTimeout;
    head->m_shouldUseRFC2616RedirectBehaviour = m_shouldUseRFC2616RedirectBehaviour;
    head->m_shouldAttemptPersistentConnection = m_shouldAttemptPersistentConnection;
    head->m_persistentConnectionTimeoutSeconds = m_persistentConnectionTimeoutSeconds;
    // Only a weak link, so the HEAD request does not keep the main one alive. Once the main
    // request is gone, expired() is true and the HEAD request behaves like an ordinary one.
    // shared_from_this() requires that a shared_ptr already owns this request.
    head->m_mainRequest =
        std::static_pointer_cast<HcHTTPRequest>(std::const_pointer_cast<fnd::Operation>(shared_from_this()));
    head->m_requestMethod = "HEAD";
    return head;
}

// Returns null both for a request that never had a main request and for one whose main request has
// been destroyed.
std::shared_ptr<HcHTTPRequest> HcHTTPRequest::mainRequest() const {
    std::lock_guard lock(m_cancelledLock);
    return m_mainRequest.lock();
}

// ---------------------------------------------------------------------------------------
// Starting, running, cancelling

std::shared_ptr<fnd::RunLoop> HcHTTPRequest::requestLoop() const {
    // Before a start there is no loop of its own yet, so the network thread's loop is used, the
    // same one that start() would pick.
    std::lock_guard lock(m_cancelledLock);
    if (m_requestLoop) {
        return m_requestLoop;
    }
    return threadForRequest(*this)->runLoop();
}

// The task is posted in the request's own mode. For a synchronous request that is the private mode
// its loop runs while startSynchronous() waits, so a task posted after that wait may not run at
// all.
void HcHTTPRequest::performOnRequestLoop(std::function<void()> task) {
    std::string mode;
    {
        std::lock_guard lock(m_cancelledLock);
        mode = m_runLoopMode;
    }
    requestLoop()->post(std::move(task), mode);
}

// On the main thread the task has run by the time this returns; from other threads it is only
// queued. Callers must be ready for both, including a receiver that calls back into the request
// before the caller has gone on.
void HcHTTPRequest::performOnMain(std::function<void()> task) {
    if (fnd::isMainThread()) {
        task();
        return;
    }
    fnd::RunLoop::main().post(std::move(task), fnd::kCommonModes);
}

void HcHTTPRequest::startAsynchronous() {
    sharedQueue()->addOperation(self());
}

// Only prepares the request and posts main(), so the calling worker is not blocked by the
// transfer. The self reference is taken before posting and lasts until markAsFinished().
void HcHTTPRequest::start() {
    {
        std::lock_guard lock(m_cancelledLock);
        markExecuting(true);
        m_selfWhileRunning = self();
        if (!m_requestLoop) {
            m_requestLoop = threadForRequest(*this)->runLoop();
        }
    }
    auto keep = self();
    performOnRequestLoop([keep] { keep->main(); });
}

// Blocks the calling thread by running its loop until the request is complete. The loop and mode
// are stored before main() runs, because whatever main() posts through performOnRequestLoop() must
// land on the loop that is run here.
void HcHTTPRequest::startSynchronous() {
    std::shared_ptr<fnd::RunLoop> loop = fnd::RunLoop::currentShared();
    std::string mode = HcHTTPRequestRunLoopMode;
    {
        std::lock_guard lock(m_cancelledLock);
        m_isSynchronous = true;
        m_runLoopMode = mode;
        m_requestLoop = loop;
        markExecuting(true);
        m_selfWhileRunning = self();
    }
    auto keep = self();
    // A request cancelled or completed before this call sends nothing and does not enter the loop.
    if (!isCancelled() && !complete()) {
        main();
        // The limit of 1.0e10 is so large that in practice only complete() ends the wait.
        loop->runUntil([&] { return complete(); }, 1.0e10, mode);
    }
    std::lock_guard lock(m_cancelledLock);
    markExecuting(false);
}

// May be called from other threads: the work itself is posted to the request's loop. The state can
// change before that task runs, so cancelOnRequestThread() tests it again.
void HcHTTPRequest::cancel() {
    {
        // A finished request has nothing to cancel; and the loop of a finished synchronous
        // request may never run its mode again, so a task queued there would keep the
        // request alive for good.
        std::lock_guard lock(m_cancelledLock);
        if (isCancelled() || m_complete) {
            return;
        }
    }
    auto keep = self();
    performOnRequestLoop([keep] { keep->cancelOnRequestThread(); });
}

void HcHTTPRequest::cancelOnRequestThread() {
    std::lock_guard lock(m_cancelledLock);
    if (isCancelled() || m_complete) {
        return;
    }
    // Must come before Operation::cancel() below. failWithError() returns without recording or
    // reporting an error once isCancelled() is true, so in the reverse order the caller would
    // never hear of the cancellation.
    failWithError(makeError(hcerror::kCancelled, "The request was cancelled"));
    m_complete = true;
    cancelLoad();
    fnd::Operation::cancel();
}

// The receivers are emptied first, so the failure event that cancel() causes finds nobody to tell.
// Events already queued on the main thread look up the receivers on delivery and also find none. A
// delivery that has already taken its copies still completes.
void HcHTTPRequest::clearDelegatesAndCancel() {
    {
        std::lock_guard lock(m_cancelledLock);
        m_delegate = {};
        m_queue = {};
        m_queueProgress.reset();
        m_uploadProgressDelegate = {};
        m_downloadProgressDelegate = {};
    }
    releaseBlocksOnMainThread();
    cancel();
}

void HcHTTPRequest::releaseBlocksOnMainThread() {
    auto blocks = std::make_shared<Blocks>();
    {
        std::lock_guard lock(m_cancelledLock);
        // Swapping under the lock leaves the request with no blocks at once, while the old ones
        // are released later.
        std::swap(*blocks, m_blocks);
    }
    // Has to name each block in Blocks. If a new one is missing here and is the only one set, the
    // early return destroys it on the current thread instead of the main one.
    bool any = blocks->started || blocks->completion || blocks->failure || blocks->authenticationNeeded ||
               blocks->proxyAuthenticationNeeded || blocks->redirected || blocks->headersReceived ||
               blocks->bytesReceived || blocks->bytesSent || blocks->downloadSizeIncremented ||
               blocks->uploadSizeIncremented || blocks->dataReceived;
    if (!any) {
        return;
    }
    // The blocks may hold objects of the main thread: they are released there.
    fnd::releaseOnMainThread(std::move(blocks));
}

// Turns a C++ exception thrown while the request is set up into an ordinary failure, so the caller
// gets a failed event and the loop's thread survives. The lock is held for the whole of
// mainUnlocked(); it is recursive, so the methods called from there may take it again.
void HcHTTPRequest::main() {
    std::lock_guard lock(m_cancelledLock);
    try {
        mainUnlocked();
    } catch (const std::exception& exception) {
        int status = 0;
        const char* rawName = typeid(exception).name();
        // The demangled name comes from malloc and must go back through free(), which accepts the
        // null returned on failure. In that case the raw type name is used.
        char* demangled = abi::__cxa_demangle(rawName, nullptr, nullptr, &status);
        std::string name = (status == 0 && demangled) ? demangled : rawName;
        std::free(demangled);
        fnd::Error underlying = makeError(hcerror::kUnhandledException, name);
        fnd::Error error = makeError(hcerror::kUnhandledException, name)
                               .withInfo(fnd::kLocalizedFailureReasonKey, exception.what())
                               .withUnderlying(underlying);
        failWithError(error);
    }
}

// Runs again for a redirect or retry, so each step must cope with values left by an earlier pass.
// Failures inside the helpers are reported through m_error, which is why it is tested after
// building the body and the headers.
void HcHTTPRequest::mainUnlocked() {
    // The test for 0 keeps a second pass through main() from opening another background task while
    // the first is still open.
    if (isMultitaskingSupported() && m_shouldContinueWhenAppEntersBackground && m_backgroundTask == 0) {
        // Weak, so the system's expiry handler does not keep a finished request alive.
        std::weak_ptr<HcHTTPRequest> weak = self();
        m_backgroundTask = dev::BackgroundTasks::begin([weak] {
            fnd::DispatchQueue::main()->async([weak] {
                auto request = weak.lock();
                if (!request) {
                    return;
                }
                uint64_t task;
                {
                    std::lock_guard lock(request->m_cancelledLock);
                    task = request->m_backgroundTask;
                    // Whoever takes the number also sets it to 0, here and in markAsFinished(), so
                    // the task is ended once. If the request finished first, the handler reads 0
                    // and neither ends a task nor cancels.
                    request->m_backgroundTask = 0;
                }
                if (task != 0) {
                    dev::BackgroundTasks::end(task);
                    request->cancel();
                }
            });
        });
    }
    // The request already failed, for example because it was cancelled while main() was still
    // waiting in the loop. It is finished here without building or sending anything.
    if (m_error) {
        m_complete = true;
        markAsFinished();
        return;
    }
    m_complete = false;
    m_didUseCachedResponse = false;
    if (!m_url) {
        failWithError(makeError(hcerror::kCannotCreateRequest, "Unable to create request (bad url?)"));
        return;
    }
    // True for an ordinary request, whose weak link was never set. A HEAD request with a living
    // main request skips this, as it carries no body.
    if (m_mainRequest.expired()) {
        buildPostBody();
        if (m_error) {
            return;
        }
    }
    // Only GET responses are looked up in the cache. The reset lasts: the request has no cache for
    // the rest of its life, so the fallback in failWithError() is off as well.
    if (m_requestMethod != "GET") {
        m_downloadCache.reset();
    }

    m_request.reset();
    // Lower-cased because URL schemes ignore case: "HTTPS" is accepted just like "https".
    std::string scheme = pnet::toLower(m_url->scheme());
    if ((scheme != "http" && scheme != "https") || !m_url->host() || m_url->host()->empty()) {
        failWithError(makeError(hcerror::kCannotCreateRequest, "Unable to create request (bad url?)"));
        return;
    }
    pnet::HttpRequestMessage message;
    message.method = m_requestMethod;
    HcURL target = *m_url;
    message.url = target.absoluteString();
    if (size_t hash = message.url.find('#'); hash != std::string::npos) {
        message.url.erase(hash); // the fragment never goes on the wire
    }
    message.version = m_useHTTPVersionOne ? pnet::HttpVersion::Http10 : pnet::HttpVersion::Http11;
    m_request = std::move(message);

    // The main request's headers are built first, then the HEAD request's own. The main lock is
    // taken here while the HEAD request's lock is held, as in failWithError(); code that needs
    // both must keep this order or use std::scoped_lock, or the two threads can deadlock.
    if (auto main = m_mainRequest.lock()) {
        std::lock_guard mainLock(main->m_cancelledLock);
        main->buildRequestHeaders();
    }
    buildRequestHeaders();
    if (m_error) {
        return;
    }

    if (m_downloadCache) {
        if (m_cachePolicy == hccache::kUseDefault) {
            // The cache's default replaces the placeholder for good, so the bit tests below and in
            // failWithError() see a real policy.
            m_cachePolicy = m_downloadCache->defaultCachePolicy();
        }
        if (m_downloadCache->canUseCachedDataForRequest(*this)) {
            if (!useDataFromCache()) {
                // A policy that forbids loading, with nothing stored to answer from.
                failWithError(makeError(hcerror::kConnectionFailure, "No cached response for the request"));
            }
            return;
        }
        // The policy is a set of bits, and either of these two asks for a check with the server.
        // The stored validators turn the GET into a conditional one, which the server can answer
        // with 304 and no body if nothing changed.
        if (m_cachePolicy & (hccache::kRevalidateWhenStale | hccache::kRevalidateAlways)) {
            if (auto cached = m_downloadCache->cachedResponseHeadersForURL(*m_url)) {
                if (auto etag = cached->find("Etag"); etag != cached->end()) {
                    addRequestHeader("If-None-Match", etag->second);
                }
                if (auto modified = cached->find("Last-Modified"); modified != cached->end()) {
                    addRequestHeader("If-Modified-Since", modified->second);
                }
            }
        }
    }

    // Has to precede the loop, which copies the collected headers into the message; a header added
    // to m_requestHeaders later would not be in it.
    applyAuthorizationHeader();
    for (const auto& [name, value] : m_requestHeaders) {
        m_request->setHeader(name, value);
    }
    // When this returns false, nothing is started here.
    if (configureProxies()) {
        startRequest();
    }
}

// Ends the operation and gives up the reference that start() took. That may have been the last
// one, so keep holds the request until this method is done.
void HcHTTPRequest::markAsFinished() {
    auto keep = self();
    std::shared_ptr<HcHTTPRequest> running;
    uint64_t task = 0;
    bool wasFinished;
    {
        std::lock_guard lock(m_cancelledLock);
        m_request.reset();
        m_requestAuthentication.reset();
        m_proxyAuthentication.reset();
        // Read before the state changes, so that a second call does not mark the operation
        // finished again.
        wasFinished = isFinished();
        markExecuting(false);
        if (m_statusTimer) {
            m_statusTimer->invalidate();
            m_statusTimer.reset();
        }
        task = m_backgroundTask;
        m_backgroundTask = 0;
        // Moved to a local declared outside the block, so the reference is dropped after this
        // method's lock guard is gone, not while the guard still needs the mutex.
        running = std::move(m_selfWhileRunning);
    }
    if (!wasFinished) {
        markFinished();
    }
    if (task != 0) {
        fnd::DispatchQueue::main()->async([task] { dev::BackgroundTasks::end(task); });
    }
}

// The common way to fail. Completion and connection teardown happen on each call, but only the
// first error is recorded and reported.
void HcHTTPRequest::failWithError(const fnd::Error& error) {
    std::lock_guard lock(m_cancelledLock);
    m_complete = true;
    // With these two codes the connection and its stream are left as they are.
    if (error.code != hcerror::kAuthenticationNeeded && error.code != hcerror::kTooManyRedirects) {
        dropConnectionRecord();
        // A connection that saw a failure is not kept for another request.
        m_connectionCanBeReused = false;
        destroyReadStream();
    }
    // Placed after the teardown, so a late second failure still closes the stream although it
    // reports nothing.
    if (isCancelled() || m_error) {
        return;
    }
    // When the policy allows it and the cache can answer, the stored response is used in place of
    // the failure: m_error stays empty and no failed event is sent.
    if (m_downloadCache && (m_cachePolicy & hccache::kFallBackOnFailure) &&
        m_downloadCache->canUseCachedDataForRequest(*this) && useDataFromCache()) {
        return;
    }
    m_error = error;
    // A failed HEAD request fails its main request too. Both get the error, but the event goes to
    // the main one, which is the request the caller knows.
    auto main = m_mainRequest.lock();
    if (main) {
        std::lock_guard mainLock(main->m_cancelledLock);
        main->m_error = error;
    }
    auto target = main ? main : self();
    performOnMain([target] { target->deliverEvent(Event::Failed); });
    // A request that is not yet running is not marked finished here; main() does that when it
    // finds m_error set.
    if (inProgress()) {
        markAsFinished();
    }
}

// Only posts the event. The error is tested here and again on delivery, because the request can
// still fail while the event waits for the main thread.
void HcHTTPRequest::requestFinished() {
    std::lock_guard lock(m_cancelledLock);
    if (m_error || !m_mainRequest.expired()) {
        return;
    }
    auto keep = self();
    performOnMain([keep] { keep->deliverEvent(Event::Finished); });
}

// ---------------------------------------------------------------------------------------
// Receivers and event delivery (main thread)

void HcHTTPRequest::setDelegateSlot(const std::shared_ptr<HcHTTPRequestDelegate>& delegate, uint32_t implemented) {
    std::lock_guard lock(m_cancelledLock);
    m_delegate = {};
    m_delegate.weak = delegate;
    m_delegate.implemented = implemented;
}

std::shared_ptr<HcHTTPRequestDelegate> HcHTTPRequest::delegate() const {
    std::lock_guard lock(m_cancelledLock);
    return m_delegate.get();
}

// Unlike a delegate, the queue is held strongly and stays alive until the slot is replaced or
// cleared, as clearDelegatesAndCancel() does.
void HcHTTPRequest::setQueueSlot(const std::shared_ptr<HcHTTPRequestDelegate>& queue,
                                 const std::shared_ptr<HcProgressDelegate>& progress, uint32_t implemented) {
    std::lock_guard lock(m_cancelledLock);
    m_queue = {};
    m_queue.strong = queue;
    m_queue.implemented = implemented;
    m_queueProgress = progress;
}

std::shared_ptr<HcHTTPRequestDelegate> HcHTTPRequest::queue() const {
    std::lock_guard lock(m_cancelledLock);
    return m_queue.get();
}

// slot must be one of this request's own two progress fields, because the lock taken here guards
// only those.
void HcHTTPRequest::setProgressSlot(HcReceiver<HcProgressDelegate>& slot,
                                    const std::shared_ptr<HcProgressDelegate>& receiver, uint32_t implemented) {
    std::lock_guard lock(m_cancelledLock);
    slot = {};
    slot.weak = receiver;
    slot.implemented = implemented;
}

std::shared_ptr<HcProgressDelegate> HcHTTPRequest::uploadProgressDelegate() const {
    std::lock_guard lock(m_cancelledLock);
    return m_uploadProgressDelegate.get();
}

std::shared_ptr<HcProgressDelegate> HcHTTPRequest::downloadProgressDelegate() const {
    std::lock_guard lock(m_cancelledLock);
    return m_downloadProgressDelegate.get();
}

// Calls the delegate, then the block, then the queue, on copies taken under the lock. The copies
// keep the receivers alive and unchanged during the calls, even if one of them replaces the
// delegate.
void HcHTTPRequest::deliverEvent(Event event) {
    HcReceiver<HcHTTPRequestDelegate>::Held delegate;
    HcReceiver<HcHTTPRequestDelegate>::Held queue;
    HcRequestSelector selector;
    BasicBlock block;
    HcMethod queueMethod = HcMethod::RequestStarted;
    {
        std::lock_guard lock(m_cancelledLock);
        // Once an error is set only Failed gets through. If a request fails while its Started
        // event is still queued, that event is dropped, so a receiver can see a failure without a
        // start.
        if (event != Event::Failed && (m_error || !m_mainRequest.expired())) {
            return;
        }
        delegate = m_delegate.hold();
        queue = m_queue.hold();
        switch (event) {
        case Event::Started:
            selector = m_didStartSelector;
            block = m_blocks.started;
            queueMethod = HcMethod::RequestStarted;
            break;
        case Event::Finished:
            selector = m_didFinishSelector;
            block = m_blocks.completion;
            queueMethod = HcMethod::RequestFinished;
            break;
        case Event::Failed:
            selector = m_didFailSelector;
            block = m_blocks.failure;
            queueMethod = HcMethod::RequestFailed;
            break;
        case Event::Redirected:
            selector = HcRequestSelector(&HcHTTPRequestDelegate::requestRedirected);
            block = m_blocks.redirected;
            // queueMethod still holds its initial RequestStarted here, so without an empty slot
            // the queue would be sent a false start event.
            queue = {}; // the queue is not told of redirects
            break;
        case Event::HeadersReceived:
            return; // delivered by deliverHeaders
        }
    }
    auto request = self();
    if (delegate.answersSelector(selector)) {
        selector.invoke(*delegate.object, request);
    }
    if (block) {
        block();
    }
    if (queue.answers(queueMethod)) {
        switch (queueMethod) {
        case HcMethod::RequestStarted:
            queue.object->requestStarted(request);
            break;
        case HcMethod::RequestFinished:
            queue.object->requestFinished(request);
            break;
        case HcMethod::RequestFailed:
            queue.object->requestFailed(request);
            break;
        default:
            break;
        }
    }
}

void HcHTTPRequest::deliverHeaders(const HcHeaders& headers) {
    HcReceiver<HcHTTPRequestDelegate>::Held delegate;
    HcReceiver<HcHTTPRequestDelegate>::Held queue;
    HcHeadersSelector selector;
    HeadersBlock block;
    {
        std::lock_guard lock(m_cancelledLock);
        if (m_error || !m_mainRequest.expired()) {
            return;
        }
        delegate = m_delegate.hold();
        queue = m_queue.hold();
        selector = m_didReceiveResponseHeadersSelector;
        block = m_blocks.headersReceived;
    }
    auto request = self();
    if (delegate.answersSelector(selector)) {
        // An exception from the delegate is logged and swallowed, so the block and the queue still
        // get the headers. Exceptions from those two are not caught here.
        try {
            selector.invoke(*delegate.object, request, headers);
        } catch (const std::exception& exception) {
            fnd::logf("exception is %s", exception.what());
        }
    }
    if (block) {
        block(headers);
    }
    if (queue.answers(HcMethod::DidReceiveResponseHeaders)) {
        queue.object->request_didReceiveResponseHeaders(request, headers);
    }
}

// Announces the target URL to the delegate and then the queue. No block is called here; the
// redirected block belongs to Event::Redirected.
void HcHTTPRequest::deliverWillRedirect(const HcURL& url) {
    HcReceiver<HcHTTPRequestDelegate>::Held delegate;
    HcReceiver<HcHTTPRequestDelegate>::Held queue;
    HcRedirectSelector selector;
    {
        std::lock_guard lock(m_cancelledLock);
        if (m_error || !m_mainRequest.expired()) {
            return;
        }
        delegate = m_delegate.hold();
        queue = m_queue.hold();
        selector = m_willRedirectSelector;
    }
    auto request = self();
    if (delegate.answersSelector(selector)) {
        selector.invoke(*delegate.object, request, url);
    }
    if (queue.answers(HcMethod::WillRedirectToURL)) {
        queue.object->request_willRedirectToURL(request, url);
    }
}

// True if deliverData() would have a receiver, either the block or a delegate that answers the
// data selector. A delegate that has died does not count.
bool HcHTTPRequest::answersDataReceived() const {
    std::lock_guard lock(m_cancelledLock);
    if (m_blocks.dataReceived) {
        return true;
    }
    return m_delegate.hold().answersSelector(m_didReceiveDataSelector);
}

// Goes to the delegate and the block only; the queue is not told of data.
void HcHTTPRequest::deliverData(const fnd::Data& data) {
    HcReceiver<HcHTTPRequestDelegate>::Held delegate;
    HcDataSelector selector;
    DataBlock block;
    {
        std::lock_guard lock(m_cancelledLock);
        delegate = m_delegate.hold();
        selector = m_didReceiveDataSelector;
        block = m_blocks.dataReceived;
    }
    auto request = self();
    if (delegate.answersSelector(selector)) {
        selector.invoke(*delegate.object, request, data);
    }
    if (block) {
        block(data);
    }
}

// Can be called from the main thread, for instance by a delegate. The URL is copied into the task,
// and it is stored on the request's loop just before performRedirect() runs there, so the redirect
// does not race with stream events.
void HcHTTPRequest::redirectToURL(const HcURL& newURL) {
    auto keep = self();
    performOnRequestLoop([keep, newURL] {
        {
            std::lock_guard lock(keep->m_cancelledLock);
            keep->m_redirectURL = newURL;
        }
        keep->performRedirect();
    });
}
