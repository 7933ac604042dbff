#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/HcHTTPRequestDelegate.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "net/HcHTTPRequestErrors.h"
#include "platform/foundation/Thread.h"
#include "platform/network/CookieStorage.h"
#include "platform/network/HttpAuthentication.h"
#include "platform/network/ProxyDiscovery.h"
#include "platform/network/UrlCredential.h"
#include "platform/network/HttpStream.h"
#include "platform/network/TextEncoding.h"

class HcDataDecompressor;

using HcCookie = pnet::Cookie;
using HcTextEncoding = pnet::TextEncoding;

inline constexpr const char* HcHTTPRequestRunLoopMode = "HcHTTPRequestRunLoopMode";

// The proxy types a request may name.
inline constexpr const char* HcProxyTypeHTTP = "HTTP";
inline constexpr const char* HcProxyTypeHTTPS = "HTTPS";
inline constexpr const char* HcProxyTypeSOCKS = "SOCKS";
inline constexpr const char* HcAuthenticationSchemeBasic = "Basic";
inline constexpr const char* HcAuthenticationSchemeDigest = "Digest";
inline constexpr const char* HcAuthenticationSchemeNTLM = "NTLM";

// Credentials as applied to a message: user name, password and, for NTLM, the account
// domain (the pnet::kHttpAuthentication... keys). Stores compare them by identity.
using HcCredentials = pnet::HttpCredentials;
using HcCredentialsPtr = std::shared_ptr<const HcCredentials>;

// One remembered answer to a challenge. Server entries name the URL, realm and scheme;
// proxy entries the proxy's host and port. An entry without an authentication object
// holds Basic credentials that worked without a challenge.
struct HcAuthenticationEntry {
    std::shared_ptr<pnet::HttpAuthentication> authentication;
    HcCredentialsPtr credentials;
    std::optional<HcURL> url;
    std::string authenticationScheme;
    std::optional<std::string> authenticationRealm;
    std::string host; // proxy entries
    int port { 0 };   // proxy entries
};

// One HTTP exchange as an object: create it for a URL, configure it, start it; it runs on
// the client's network thread and reports on the main thread. See HcHTTPRequest.cpp for
// the design notes.
class HcHTTPRequest : public fnd::Operation {
public:
    using BasicBlock = std::function<void()>;
    using HeadersBlock = std::function<void(const HcHeaders& responseHeaders)>;
    using SizeBlock = std::function<void(int64_t size)>;
    using ProgressBlock = std::function<void(int64_t size, uint64_t total)>;
    using DataBlock = std::function<void(const fnd::Data& data)>;

    // ---- Making and starting ------------------------------------------------------------
    static std::shared_ptr<HcHTTPRequest> requestWithURL(std::optional<HcURL> url);
    static std::shared_ptr<HcHTTPRequest> requestWithURL(std::optional<HcURL> url,
                                                         const std::shared_ptr<HcCacheDelegate>& cache,
                                                         int cachePolicy = hccache::kUseDefault);
    ~HcHTTPRequest() override;

    // A new request for the same URL with this one's configuration (no results, no state).
    virtual std::shared_ptr<HcHTTPRequest> copy() const;

    void startAsynchronous();
    void startSynchronous();
    void start() override;
    void cancel() override;
    void clearDelegatesAndCancel();
    // For a delegate that was asked to confirm a redirect.
    void redirectToURL(const HcURL& newURL);

    // ---- Configuration ------------------------------------------------------------------
    std::optional<HcURL> url() const;
    void setURL(std::optional<HcURL> url);
    std::optional<HcURL> originalURL() const;
    void setOriginalURL(std::optional<HcURL> url);
    std::optional<HcURL> redirectURL() const;
    std::string requestMethod() const;
    void setRequestMethod(const std::string& method);
    std::string runLoopMode() const;
    void setRunLoopMode(const std::string& mode);

    double timeOutSeconds() const;
    void setTimeOutSeconds(double seconds);
    int numberOfTimesToRetryOnTimeout() const;
    void setNumberOfTimesToRetryOnTimeout(int count);
    bool shouldAttemptPersistentConnection() const;
    void setShouldAttemptPersistentConnection(bool value);
    double persistentConnectionTimeoutSeconds() const;
    void setPersistentConnectionTimeoutSeconds(double seconds);
    bool shouldRedirect() const;
    void setShouldRedirect(bool value);
    bool shouldUseRFC2616RedirectBehaviour() const;
    void setShouldUseRFC2616RedirectBehaviour(bool value);
    bool allowCompressedResponse() const;
    void setAllowCompressedResponse(bool value);
    bool shouldWaitToInflateCompressedResponses() const;
    void setShouldWaitToInflateCompressedResponses(bool value);
    // The most bytes a gzip response body kept in memory or handed to the delegate may
    // inflate to (64 MiB unless set); beyond it the request fails with a code-11 error and
    // responseData() answers none. A download to a file is bounded by the disk only.
    static constexpr uint64_t kDefaultMaxInflatedResponseSize = 64ULL * 1024 * 1024;
    uint64_t maxInflatedResponseSize() const;
    void setMaxInflatedResponseSize(uint64_t bytes);
    bool shouldCompressRequestBody() const;
    void setShouldCompressRequestBody(bool value);
    HcTextEncoding defaultResponseEncoding() const;
    void setDefaultResponseEncoding(const HcTextEncoding& encoding);
    bool showAccurateProgress() const;
    void setShowAccurateProgress(bool value);
    bool shouldResetDownloadProgress() const;
    void setShouldResetDownloadProgress(bool value);
    bool shouldResetUploadProgress() const;
    void setShouldResetUploadProgress(bool value);
    bool useHTTPVersionOne() const;
    void setUseHTTPVersionOne(bool value);
    bool validatesSecureCertificate() const;
    void setValidatesSecureCertificate(bool value);
    // The certificate and key shown to an "https" server that asks who the client is
    // (pnet::ClientIdentity::makeFromFiles), and further certificates sent after it.
    std::shared_ptr<const pnet::ClientIdentity> clientCertificateIdentity() const;
    void setClientCertificateIdentity(std::shared_ptr<const pnet::ClientIdentity> identity);
    std::vector<fnd::Data> clientCertificates() const;
    void setClientCertificates(std::vector<fnd::Data> certificates);
    bool useCookiePersistence() const;
    void setUseCookiePersistence(bool value);
    bool useSessionPersistence() const;
    void setUseSessionPersistence(bool value);
    bool useKeychainPersistence() const;
    void setUseKeychainPersistence(bool value);
    bool shouldPresentCredentialsBeforeChallenge() const;
    void setShouldPresentCredentialsBeforeChallenge(bool value);
    bool shouldPresentAuthenticationDialog() const;
    void setShouldPresentAuthenticationDialog(bool value);
    bool shouldPresentProxyAuthenticationDialog() const;
    void setShouldPresentProxyAuthenticationDialog(bool value);
    bool shouldContinueWhenAppEntersBackground() const;
    void setShouldContinueWhenAppEntersBackground(bool value);

    HcHeaders requestHeaders() const;
    void setRequestHeaders(const HcHeaders& headers);
    void addRequestHeader(const std::string& name, const std::string& value);
    std::vector<HcCookie> requestCookies() const;
    void setRequestCookies(const std::vector<HcCookie>& cookies);

    std::optional<std::string> userAgentString() const;
    void setUserAgentString(std::optional<std::string> agent);
    // The request's own credentials are for one origin: that of the URL it starts with
    // when they are set before the start, else that of the URL it has when they are set
    // (the delegate or the sheet answering a challenge). A challenge from any other origin
    // a redirect leads to is never answered with them.
    std::optional<std::string> username() const;
    void setUsername(std::optional<std::string> value);
    std::optional<std::string> password() const;
    void setPassword(std::optional<std::string> value);
    std::optional<std::string> domain() const;
    void setDomain(std::optional<std::string> value);
    std::optional<std::string> authenticationScheme() const;
    void setAuthenticationScheme(std::optional<std::string> value);
    std::optional<std::string> authenticationRealm() const;

    std::optional<std::string> proxyHost() const;
    void setProxyHost(std::optional<std::string> host);
    int proxyPort() const;
    void setProxyPort(int port);
    std::optional<std::string> proxyType() const;
    void setProxyType(std::optional<std::string> type);
    std::optional<std::string> proxyUsername() const;
    void setProxyUsername(std::optional<std::string> value);
    std::optional<std::string> proxyPassword() const;
    void setProxyPassword(std::optional<std::string> value);
    std::optional<std::string> proxyDomain() const;
    void setProxyDomain(std::optional<std::string> value);
    std::optional<HcURL> PACurl() const;
    void setPACurl(std::optional<HcURL> url);
    bool isPACFileRequest() const;

    // Body: in memory, or in a file when streamed from disk.
    void appendPostData(const fnd::Data& data);
    void appendPostDataFromFile(const std::string& path);
    std::optional<fnd::Data> postBody() const;
    void setPostBody(std::optional<fnd::Data> body);
    bool shouldStreamPostDataFromDisk() const;
    void setShouldStreamPostDataFromDisk(bool value);
    std::optional<std::string> postBodyFilePath() const;
    void setPostBodyFilePath(std::optional<std::string> path);
    uint64_t postLength() const;

    // Downloads to a file.
    std::optional<std::string> downloadDestinationPath() const;
    void setDownloadDestinationPath(std::optional<std::string> path);
    std::optional<std::string> temporaryFileDownloadPath() const;
    void setTemporaryFileDownloadPath(std::optional<std::string> path);
    std::optional<std::string> temporaryUncompressedDataDownloadPath() const;
    bool allowResumeForFileDownloads() const;
    void setAllowResumeForFileDownloads(bool value);

    // Cache.
    std::shared_ptr<HcCacheDelegate> downloadCache() const;
    void setDownloadCache(const std::shared_ptr<HcCacheDelegate>& cache);
    int cachePolicy() const;
    void setCachePolicy(int policy);
    int cacheStoragePolicy() const;
    void setCacheStoragePolicy(int policy);
    double secondsToCache() const;
    void setSecondsToCache(double seconds);

    std::map<std::string, std::any> userInfo() const;
    void setUserInfo(std::map<std::string, std::any> info);
    int tag() const;
    void setTag(int tag);

    // ---- Receivers ------------------------------------------------------------------------
    template <class D>
    void setDelegate(const std::shared_ptr<D>& delegate) {
        setDelegateSlot(delegate, hcImplementedMethods<D>());
    }
    void setDelegate(std::nullptr_t) { setDelegateSlot(nullptr, 0); }
    std::shared_ptr<HcHTTPRequestDelegate> delegate() const;

    // The queue is retained; it receives the events through the protocols' own methods.
    template <class Q>
    void setQueue(const std::shared_ptr<Q>& queue) {
        setQueueSlot(queue, std::dynamic_pointer_cast<HcProgressDelegate>(queue), hcImplementedMethods<Q>());
    }
    void setQueue(std::nullptr_t) { setQueueSlot(nullptr, nullptr, 0); }
    std::shared_ptr<HcHTTPRequestDelegate> queue() const;

    template <class D>
    void setUploadProgressDelegate(const std::shared_ptr<D>& receiver) {
        setProgressSlot(m_uploadProgressDelegate, receiver, hcImplementedMethods<D>());
    }
    void setUploadProgressDelegate(std::nullptr_t) { setProgressSlot(m_uploadProgressDelegate, nullptr, 0); }
    template <class D>
    void setDownloadProgressDelegate(const std::shared_ptr<D>& receiver) {
        setProgressSlot(m_downloadProgressDelegate, receiver, hcImplementedMethods<D>());
    }
    void setDownloadProgressDelegate(std::nullptr_t) { setProgressSlot(m_downloadProgressDelegate, nullptr, 0); }
    std::shared_ptr<HcProgressDelegate> uploadProgressDelegate() const;
    std::shared_ptr<HcProgressDelegate> downloadProgressDelegate() const;

    void setDidStartSelector(HcRequestSelector selector);
    void setDidReceiveResponseHeadersSelector(HcHeadersSelector selector);
    void setWillRedirectSelector(HcRedirectSelector selector);
    void setDidFinishSelector(HcRequestSelector selector);
    void setDidFailSelector(HcRequestSelector selector);
    void setDidReceiveDataSelector(HcDataSelector selector);

    void setStartedBlock(BasicBlock block);
    void setHeadersReceivedBlock(HeadersBlock block);
    void setCompletionBlock(BasicBlock block);
    void setFailedBlock(BasicBlock block);
    void setBytesReceivedBlock(ProgressBlock block);
    void setBytesSentBlock(ProgressBlock block);
    void setDownloadSizeIncrementedBlock(SizeBlock block);
    void setUploadSizeIncrementedBlock(SizeBlock block);
    void setDataReceivedBlock(DataBlock block);
    void setAuthenticationNeededBlock(BasicBlock block);
    void setProxyAuthenticationNeededBlock(BasicBlock block);
    void setRequestRedirectedBlock(BasicBlock block);

    // ---- Results --------------------------------------------------------------------------
    std::optional<HcHeaders> responseHeaders() const;
    void setResponseHeaders(std::optional<HcHeaders> headers);
    int responseStatusCode() const;
    std::optional<std::string> responseStatusMessage() const;
    std::vector<HcCookie> responseCookies() const;
    HcTextEncoding responseEncoding() const;
    // The body as received (compressed when the server compressed it).
    std::optional<fnd::Data> rawResponseData() const;
    void setRawResponseData(std::optional<fnd::Data> data);
    // The body, inflated when the response is gzip-compressed and inflation was deferred;
    // none when there is no body or it cannot be inflated.
    std::optional<fnd::Data> responseData() const;
    // The body decoded with the response's charset; none when it is not valid in it.
    std::optional<std::string> responseString() const;
    bool isResponseCompressed() const;
    uint64_t contentLength() const;
    uint64_t partialDownloadSize() const;
    uint64_t totalBytesRead() const;
    uint64_t totalBytesSent() const;
    std::optional<fnd::Error> error() const;
    // The id of the kept-alive connection record in use, if any.
    std::optional<int> connectionID() const;

    // ---- State ----------------------------------------------------------------------------
    bool inProgress() const { return isExecuting(); }
    bool complete() const;
    bool downloadComplete() const;
    bool needsRedirect() const;
    int redirectCount() const;
    int retryCount() const;
    bool willRetryRequest() const;
    int authenticationNeeded() const;
    bool readStreamIsScheduled() const;
    bool connectionCanBeReused() const;
    bool didUseCachedResponse() const;
    bool haveBuiltRequestHeaders() const;
    bool haveBuiltPostBody() const;
    bool updatedProgress() const;
    bool isSynchronous() const;
    bool didCreateTemporaryPostDataFile() const;
    bool isConcurrent() const override { return true; }

    // ---- Class-wide ------------------------------------------------------------------------
    static double defaultTimeOutSeconds();
    static void setDefaultTimeOutSeconds(double seconds);
    static std::shared_ptr<fnd::OperationQueue> sharedQueue();
    static std::shared_ptr<fnd::RunLoopThread> threadForRequest(const HcHTTPRequest& request);
    static bool isMultitaskingSupported();

    static std::shared_ptr<HcCacheDelegate> defaultCache();
    static void setDefaultCache(const std::shared_ptr<HcCacheDelegate>& cache);

    // Bandwidth measurement and throttling (bytes per second; 0 = no limit).
    static unsigned long maxBandwidthPerSecond();
    static void setMaxBandwidthPerSecond(unsigned long bytes);
    static unsigned long averageBandwidthUsedPerSecond();
    static bool isBandwidthThrottled();
    static void incrementBandwidthUsedInLastSecond(unsigned long bytes);
    static void measureBandwidthUsage();
    static unsigned long maxUploadReadLength();
    static void setShouldThrottleBandwidthForWWAN(bool throttle);
    static void throttleBandwidthForWWANUsingLimit(unsigned long limit);
    static bool isNetworkReachableViaWWAN();
    static constexpr unsigned long kWWANBandwidthLimit = 14800;
    // Seconds the throttled streams sleep from now (0 when none); for tests.
    static double throttleWakeUpDelay();

    // Network activity indicator.
    static void setShouldUpdateNetworkActivityIndicator(bool update);
    static bool isNetworkInUse();
    // On the main thread: hides the indicator 0.5 s later unless a stream was scheduled.
    static void hideNetworkActivityIndicatorAfterDelay();
    static void hideNetworkActivityIndicatorIfNeeeded();

    static std::optional<std::string> defaultUserAgentString();
    static void setDefaultUserAgentString(std::optional<std::string> agent);

    static std::vector<HcCookie> sessionCookies();
    static void setSessionCookies(const std::vector<HcCookie>& cookies);
    static void addSessionCookie(const HcCookie& cookie);

    static std::string base64forData(const fnd::Data& data);
    // Seconds since 1970, or none.
    static std::optional<double> dateFromRFC1123String(const std::string& text);
    static std::optional<double> expiryDateForRequest(const HcHTTPRequest& request, double maxAge);
    static std::optional<std::string> mimeTypeForFileAtPath(const std::string& path);
    // A missing file counts as removed; a failure gives a file-handling error.
    static std::optional<fnd::Error> removeFileAtPath(const std::string& path);
    // The MIME type and, when the value names a known one, the charset of a Content-Type.
    static void parseMimeType(const std::string& contentType, std::string& mimeType,
                              std::optional<HcTextEncoding>& encoding);

    // ---- Authentication and proxy credentials ---------------------------------------------
    HcCredentialsPtr requestCredentials() const;
    HcCredentialsPtr proxyCredentials() const;
    int authenticationRetryCount() const;
    int proxyAuthenticationRetryCount() const;
    std::optional<std::string> proxyAuthenticationScheme() const;
    void setProxyAuthenticationScheme(std::optional<std::string> value);
    std::optional<std::string> proxyAuthenticationRealm() const;
    // The first source that gives a user name and a password, with the NTLM domain.
    HcCredentialsPtr findCredentials();
    HcCredentialsPtr findProxyCredentials();
    // Applies to the message through the current authentication object; false when there
    // is none or the credentials cannot be applied.
    bool applyCredentials(const HcCredentialsPtr& credentials);
    bool applyProxyCredentials(const HcCredentialsPtr& credentials);
    std::optional<HcAuthenticationEntry> findSessionAuthenticationCredentials();
    std::optional<HcAuthenticationEntry> findSessionProxyAuthenticationCredentials();
    // Answers to a question put to the delegate or the dialog: the credentials were put
    // into the request, or the question was turned down.
    void retryUsingSuppliedCredentials();
    void cancelAuthentication();

    // Credentials kept beyond the process, in the credential store.
    static void saveCredentials(const pnet::UrlCredential& credential, const std::string& host, int port,
                                const std::string& protocol, const std::optional<std::string>& realm);
    static std::optional<pnet::UrlCredential> savedCredentialsForHost(const std::string& host, int port,
                                                                      const std::string& protocol,
                                                                      const std::optional<std::string>& realm);
    static void removeCredentialsForHost(const std::string& host, int port, const std::string& protocol,
                                         const std::optional<std::string>& realm);
    static void saveCredentialsForProxy(const pnet::UrlCredential& credential, const std::string& host, int port,
                                        const std::optional<std::string>& realm);
    static std::optional<pnet::UrlCredential> savedCredentialsForProxy(const std::string& host, int port,
                                                                       const std::optional<std::string>& realm);
    static void removeCredentialsForProxy(const std::string& host, int port, const std::optional<std::string>& realm);
    // Credentials remembered for the process.
    static std::vector<HcAuthenticationEntry> sessionCredentialsStore();
    static void storeAuthenticationCredentialsInSessionStore(const HcAuthenticationEntry& entry);
    static void removeAuthenticationCredentialsFromSessionStore(const HcCredentialsPtr& credentials);
    static std::vector<HcAuthenticationEntry> sessionProxyCredentialsStore();
    static void storeProxyAuthenticationCredentialsInSessionStore(const HcAuthenticationEntry& entry);
    static void removeProxyAuthenticationCredentialsFromSessionStore(const HcCredentialsPtr& credentials);
    // Forgets the server credentials and session cookies of the process and the default
    // cache's session entries.
    static void clearSession();
    // Who shows the credentials dialog on the main thread; without one no dialog is shown.
    static void setAuthenticationDialogPresenter(std::function<void(const HcRequestPtr&)> presenter);

    // Builds the value of a "Basic" Authorization header and sets it.
    void addBasicAuthenticationHeaderWithUsername(const std::string& username, const std::string& password);
    // A request for the same URL with the HEAD method, made on behalf of this one.
    std::shared_ptr<HcHTTPRequest> HEADRequest() const;
    std::shared_ptr<HcHTTPRequest> mainRequest() const;

    // Throttling step of one request (scheduling or unscheduling its stream); runs on the
    // request's own run loop.
    void performThrottling();
    // Asks for performThrottling() on the request's run loop (from a body stream).
    void performThrottlingSoon();

protected:
    explicit HcHTTPRequest(std::optional<HcURL> url);

    // Steps a subclass extends.
    virtual void buildPostBody();
    void setupPostBody();
    void buildRequestHeaders();
    void applyCookieHeader();
    void applyAuthorizationHeader();
    virtual void copyConfigurationTo(HcHTTPRequest& other) const;
    virtual std::shared_ptr<HcHTTPRequest> makeEmptyCopy() const;

    void failWithError(const fnd::Error& error);
    static fnd::Error makeError(int code, const std::string& text);

    // Per-request lock that guards the request's state (recursive: steps call each other).
    mutable std::recursive_mutex m_cancelledLock;

public:
    // The network queue builds a request's body ahead of time to size its progress.
    friend class HcNetworkQueue;

    // Class-wide state, defined in HcHTTPRequestInternal.h (implementation only).
    struct ConnectionRecord;
    struct Shared;

private:
    static Shared& shared();
    static void reachabilityChanged();

    void setDelegateSlot(const std::shared_ptr<HcHTTPRequestDelegate>& delegate, uint32_t implemented);
    void setQueueSlot(const std::shared_ptr<HcHTTPRequestDelegate>& queue,
                      const std::shared_ptr<HcProgressDelegate>& progress, uint32_t implemented);
    void setProgressSlot(HcReceiver<HcProgressDelegate>& slot, const std::shared_ptr<HcProgressDelegate>& receiver,
                         uint32_t implemented);

    // Core.
    void main() override;
    void mainUnlocked();
    void cancelOnRequestThread();
    void markAsFinished();
    void requestFinished();
    void releaseBlocksOnMainThread();
    std::shared_ptr<fnd::RunLoop> requestLoop() const;
    void performOnRequestLoop(std::function<void()> task);
    void performOnMain(std::function<void()> task);
    HcRequestPtr self() { return std::static_pointer_cast<HcHTTPRequest>(shared_from_this()); }
    std::shared_ptr<const HcHTTPRequest> self() const {
        return std::static_pointer_cast<const HcHTTPRequest>(shared_from_this());
    }

    // Event delivery (main thread).
    enum class Event { Started, HeadersReceived, Redirected, Finished, Failed };
    void deliverEvent(Event event);
    void deliverHeaders(const HcHeaders& headers);
    void deliverWillRedirect(const HcURL& url);
    void deliverData(const fnd::Data& data);
    bool answersDataReceived() const;

    // Proxies.
    bool configureProxies();
    void takeProxyEntry(const pnet::ProxyEntry& entry);
    void fetchPACFile();
    void finishedDownloadingPACFile(const HcRequestPtr& fetch);
    void stopPACFetch();
    void runPACScript(const std::optional<std::string>& script);

    // Sending.
    void startRequest();
    bool createAndOpenStream();
    void updatePartialDownloadSize();
    void scheduleReadStream();
    void unscheduleReadStream();
    void destroyReadStream();
    void cancelLoad();
    static void expirePersistentConnections();
    // The loop whose thread may carry this request's transfer; none for the transfer thread.
    std::shared_ptr<fnd::RunLoop> loopThatCanCarryTransfers() const;
    bool retryUsingNewConnection();
    void dropConnectionRecord();
    void startStatusTimer();
    void updateStatus();
    void checkRequestStatus();
    bool shouldTimeOut() const;
    void closeBodyStream();

    // Progress.
    void updateProgressIndicators();
    void updateUploadProgress();
    void updateDownloadProgress();
    void incrementUploadSizeBy(int64_t amount);
    void incrementDownloadSizeBy(int64_t amount);
    void removeUploadProgressSoFar();
    enum class ProgressKind { Upload, Download };
    void sendProgress(ProgressKind kind, HcMethod method, int64_t amount);
    void setIndicator(ProgressKind kind, double progress, double total);

    // Response.
    void handleNetworkEvent(pnet::StreamEvent event);
    void readResponseHeaders();
    void parseStringEncodingFromHeaders();
    bool willRedirect();
    bool willAskDelegateToConfirmRedirect();
    void performRedirect();
    void handleBytesAvailable();
    void handleStreamComplete();
    void handleStreamError();
    // Answers the server's (401) or the proxy's (407) challenge, whichever came last.
    void attemptToApplyCredentialsAndResume();
    bool willAskDelegateForCredentials(bool proxy);
    void askDelegateForCredentials(bool proxy);
    bool showAuthenticationDialog(bool proxy);
    void failAuthentication();
    void saveCredentialsToKeychain(const HcCredentials& credentials, bool proxy);
    void applySessionCredentialsBeforeChallenge();
    void rememberBasicCredentialsAfterSuccess();
    // Whether the request's own user name, password and domain (or its main request's)
    // were given for the origin of the current URL.
    bool ownCredentialsAreForThisOrigin() const;
    std::optional<HcURL> ownCredentialsURL() const;
    // Called by their setters: the request's own credentials were given now.
    void noteOwnCredentialsGiven();
    std::shared_ptr<pnet::HttpAuthentication> authenticationFromChallenge(bool proxy);
    // Whether this pass sends an NTLM negotiate message, to the server or the proxy: the
    // challenge that answers it must be answered on the same connection.
    bool sendsNtlmNegotiate() const;
    // Whether this pass sends an NTLM message at all: it goes on the handshake's connection.
    bool sendsNtlmMessage() const;
    bool useDataFromCache();
    // Appends a piece of the body to the download file (and, inflating now, its inflated
    // form to the inflated file); the error when either fails.
    std::optional<fnd::Error> writeDownloadPiece(const uint8_t* raw, size_t rawLength, bool inflate);
    // A deferred gzip body in memory that would inflate past maxInflatedResponseSize.
    std::optional<fnd::Error> checkDeferredInflation() const;
    std::optional<fnd::Error> finishFileDownload();
    bool removeTemporaryDownloadFile();
    bool removeTemporaryUncompressedDownloadFile();
    bool removeTemporaryUploadFile();
    bool removeTemporaryCompressedUploadFile();

    // ---- Configuration fields (guarded by m_cancelledLock) ----
    std::optional<HcURL> m_url;
    std::optional<HcURL> m_originalURL;
    std::optional<HcURL> m_redirectURL;
    std::string m_requestMethod { "GET" };
    std::string m_runLoopMode { fnd::kDefaultRunLoopMode };
    double m_timeOutSeconds { 10.0 };
    int m_numberOfTimesToRetryOnTimeout { 0 };
    bool m_shouldAttemptPersistentConnection { true };
    double m_persistentConnectionTimeoutSeconds { 60.0 };
    bool m_shouldRedirect { true };
    bool m_shouldUseRFC2616RedirectBehaviour { false };
    bool m_allowCompressedResponse { true };
    bool m_shouldWaitToInflateCompressedResponses { true };
    uint64_t m_maxInflatedResponseSize { kDefaultMaxInflatedResponseSize };
    bool m_shouldCompressRequestBody { false };
    HcTextEncoding m_defaultResponseEncoding { HcTextEncoding::isoLatin1() };
    bool m_showAccurateProgress { true };
    bool m_shouldResetDownloadProgress { true };
    bool m_shouldResetUploadProgress { true };
    bool m_useHTTPVersionOne { false };
    bool m_validatesSecureCertificate { true };
    std::shared_ptr<const pnet::ClientIdentity> m_clientCertificateIdentity;
    std::vector<fnd::Data> m_clientCertificates;
    bool m_useCookiePersistence { true };
    bool m_useSessionPersistence { true };
    bool m_useKeychainPersistence { false };
    bool m_shouldPresentCredentialsBeforeChallenge { true };
    bool m_shouldPresentAuthenticationDialog { false };
    bool m_shouldPresentProxyAuthenticationDialog { true };
    bool m_shouldContinueWhenAppEntersBackground { false };
    HcHeaders m_requestHeaders;
    std::vector<HcCookie> m_requestCookies;
    std::optional<std::string> m_userAgentString;
    std::optional<std::string> m_username;
    std::optional<std::string> m_password;
    std::optional<std::string> m_domain;
    std::optional<HcURL> m_ownCredentialsURL; // where the three above were given while running; none: the start URL
    std::optional<std::string> m_authenticationScheme;
    std::optional<std::string> m_authenticationRealm;
    std::shared_ptr<pnet::HttpAuthentication> m_requestAuthentication;
    std::shared_ptr<pnet::HttpAuthentication> m_proxyAuthentication;
    HcCredentialsPtr m_requestCredentials;
    HcCredentialsPtr m_proxyCredentials;
    int m_authenticationRetryCount { 0 };
    int m_proxyAuthenticationRetryCount { 0 };
    std::optional<std::string> m_proxyAuthenticationScheme;
    std::optional<std::string> m_proxyAuthenticationRealm;
    std::optional<pnet::HttpResponseHead> m_challengeHead; // the last 401 or 407
    std::optional<std::string> m_proxyHost;
    int m_proxyPort { 0 };
    std::optional<std::string> m_proxyType;
    std::optional<std::string> m_proxyUsername;
    std::optional<std::string> m_proxyPassword;
    std::optional<std::string> m_proxyDomain;
    std::optional<HcURL> m_PACurl;
    bool m_isPACFileRequest { false };
    std::shared_ptr<HcHTTPRequest> m_PACFileRequest; // the script download in progress
    bool m_PACFileReading { false };                 // a script file is being read
    std::optional<std::string> m_downloadDestinationPath;
    std::optional<std::string> m_temporaryFileDownloadPath;
    std::optional<std::string> m_temporaryUncompressedDataDownloadPath;
    bool m_allowResumeForFileDownloads { false };
    std::shared_ptr<HcCacheDelegate> m_downloadCache;
    int m_cachePolicy { hccache::kUseDefault };
    int m_cacheStoragePolicy { 0 };
    double m_secondsToCache { 0 };
    std::map<std::string, std::any> m_userInfo;
    int m_tag { 0 };
    std::weak_ptr<HcHTTPRequest> m_mainRequest; // set on a HEAD request made for another

    // Receivers.
    HcReceiver<HcHTTPRequestDelegate> m_delegate;
    HcReceiver<HcHTTPRequestDelegate> m_queue;
    std::shared_ptr<HcProgressDelegate> m_queueProgress; // the queue as a progress receiver
    HcReceiver<HcProgressDelegate> m_uploadProgressDelegate;
    HcReceiver<HcProgressDelegate> m_downloadProgressDelegate;
    HcRequestSelector m_didStartSelector { &HcHTTPRequestDelegate::requestStarted };
    HcHeadersSelector m_didReceiveResponseHeadersSelector { &HcHTTPRequestDelegate::request_didReceiveResponseHeaders };
    HcRedirectSelector m_willRedirectSelector { &HcHTTPRequestDelegate::request_willRedirectToURL };
    HcRequestSelector m_didFinishSelector { &HcHTTPRequestDelegate::requestFinished };
    HcRequestSelector m_didFailSelector { &HcHTTPRequestDelegate::requestFailed };
    HcDataSelector m_didReceiveDataSelector { &HcHTTPRequestDelegate::request_didReceiveData };
    struct Blocks {
        BasicBlock started, completion, failure, authenticationNeeded, proxyAuthenticationNeeded, redirected;
        HeadersBlock headersReceived;
        ProgressBlock bytesReceived, bytesSent;
        SizeBlock downloadSizeIncremented, uploadSizeIncremented;
        DataBlock dataReceived;
    } m_blocks;
    template <class B>
    B blockCopy(B Blocks::*member) const {
        std::lock_guard lock(m_cancelledLock);
        return m_blocks.*member;
    }

    // ---- Body ----
    std::shared_ptr<fnd::Data> m_postBody; // none until the first body byte
    std::optional<std::string> m_postBodyFilePath;
    FILE* m_postBodyWriteStream { nullptr };
    bool m_shouldStreamPostDataFromDisk { false };
    bool m_didCreateTemporaryPostDataFile { false };
    std::shared_ptr<fnd::Data> m_compressedPostBody;
    std::optional<std::string> m_compressedPostBodyFilePath;
    uint64_t m_postLength { 0 };
    bool m_haveBuiltPostBody { false };
    std::shared_ptr<pnet::InputStream> m_postBodyReadStream;

    // ---- Sending ----
    std::optional<pnet::HttpRequestMessage> m_request; // the message of the current pass
    std::shared_ptr<pnet::HttpStream> m_readStream;
    bool m_readStreamIsScheduled { false };
    std::shared_ptr<ConnectionRecord> m_connectionInfo;
    uint64_t m_requestID { 0 };
    bool m_connectionCanBeReused { false };
    std::shared_ptr<fnd::Timer> m_statusTimer;
    std::optional<double> m_lastActivityTime; // monotonic seconds
    uint64_t m_totalBytesSent { 0 };
    uint64_t m_lastBytesSent { 0 };
    uint64_t m_uploadBufferSize { 0 };
    int m_retryCount { 0 };
    bool m_willRetryRequest { false };
    uint64_t m_partialDownloadSize { 0 };
    bool m_haveBuiltRequestHeaders { false };
    std::shared_ptr<fnd::RunLoop> m_requestLoop; // where main, events and timers run
    bool m_isSynchronous { false };
    std::shared_ptr<HcHTTPRequest> m_selfWhileRunning; // alive from start to finish

    // ---- Response ----
    std::optional<HcHeaders> m_responseHeaders;
    int m_responseStatusCode { 0 };
    std::optional<std::string> m_responseStatusMessage;
    std::vector<HcCookie> m_responseCookies;
    HcTextEncoding m_responseEncoding { HcTextEncoding::isoLatin1() };
    std::optional<fnd::Data> m_rawResponseData;
    uint64_t m_contentLength { 0 };
    bool m_declaredContentLength { false }; // the response named its length
    uint64_t m_totalBytesRead { 0 };
    uint64_t m_lastBytesRead { 0 };
    bool m_needsRedirect { false };
    int m_redirectCount { 0 };
    int m_authenticationNeeded { 0 };
    bool m_downloadComplete { false };
    bool m_complete { false };
    bool m_didUseCachedResponse { false };
    bool m_updatedProgress { false };
    std::shared_ptr<HcDataDecompressor> m_dataDecompressor;
    FILE* m_fileDownloadOutputStream { nullptr };
    FILE* m_inflatedFileDownloadOutputStream { nullptr };
    std::optional<fnd::Error> m_error;
    // Filled by each read before it is looked at, so never cleared: zeroing it cost more
    // than a small request's whole body.
    std::unique_ptr<uint8_t[]> m_readBuffer;
    size_t m_readBufferSize { 0 };
    static constexpr size_t kMaxBytesWaitingForMain = 4 * 1024 * 1024;
    size_t m_bytesWaitingForMain { 0 }; // data pieces posted to the main thread, not yet handed over
    bool m_heldForMainThread { false }; // the stream waits for the main thread to take them

    // ---- Other state ----
    uint64_t m_backgroundTask { 0 };
};
