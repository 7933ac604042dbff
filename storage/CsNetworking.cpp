// Networking of the storage client.
//
// Design notes:
//  1. One attempt: on the task executor, the interceptors edit the message in order (user
//     agent, signature, and after a skew repair a fresh date first), the HTTP request is
//     built from it, and a session task starts; the session's callbacks then find the
//     request delegate by task identifier. Completion maps the outcome: a cancelled task
//     is client code 5, a transport or body-intake failure code 6, a non-success status a
//     server-domain error of minus the status with the XML error document as user info.
//  2. A failed attempt goes to the retry decision. A retry waits on a timer, never by
//     sleeping on a session thread: on the main loop's clock while a virtual clock is
//     installed (tests), else on the global queue's delayed work.
//  3. The request URL keeps the endpoint's port and path. For plain HTTP it carries the
//     HTTP-DNS address of the host when one is cached; an HTTPS URL keeps the host name,
//     so the TLS certificate is checked against the name the request is for.
//  4. No key id, secret, security token or signature reaches the log: the Authorization
//     and token headers are masked, and so are such elements of an error document.
#include "storage/CsNetworking.h"

#include <filesystem>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Url.h"
#include "platform/network/HttpMessage.h"
#include "platform/network/ServerTrust.h"
#include "platform/network/UrlCredential.h"
#include "platform/network/UrlError.h"
#include "storage/CsLog.h"
#include "storage/CsUtil.h"
#include "storage/CsXml.h"

namespace {

// Header names are compared without regard to case, as HTTP treats them, so a differently written
// name is masked too.
bool isSecretHeader(const std::string& name) {
    return pnet::equalsIgnoringCase(name, "Authorization") || pnet::equalsIgnoringCase(name, "x-cs-security-token");
}

// An error document as it may be logged: the service may echo the key id, the signature
// and the string to sign (which holds the security token); their texts are masked.
std::string maskedErrorDocument(std::string text) {
    // The parts are in lower case because the element name is lowered before the search. Matching
    // on a part means that a longer name such as SignatureProvided is also caught.
    static const char* const kSecretNameParts[] = { "accesskeyid", "signature", "token", "stringtosign" };
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) {
        size_t close = text.find('>', at);
        if (close == std::string::npos) {
            break;
        }
        std::string name = pnet::toLower(std::string_view(text).substr(at + 1, close - at - 1));
        at = close + 1;
        bool secret = false;
        for (const char* part : kSecretNameParts) {
            secret |= name.find(part) != std::string::npos;
        }
        // Closing tags are skipped, since the text after them belongs to the enclosing element.
        // Only the text up to the next '<' is replaced, so <Signature>abc</Signature> becomes
        // <Signature>****</Signature> and the markup stays readable.
        if (secret && !name.empty() && name.front() != '/') {
            size_t end = std::min(text.find('<', at), text.size());
            text.replace(at, end - at, "****");
        }
    }
    return text;
}

// Hands the session's calls to the networking while it lives.
class SessionDelegate : public pnet::UrlSessionDelegate {
public:
    // The pointer is weak because the networking owns the sessions and they are given this
    // delegate; a strong one would close the circle and keep all of them alive.
    explicit SessionDelegate(std::weak_ptr<CsNetworking> owner) : m_owner(std::move(owner)) {}

    void didReceiveChallenge(pnet::UrlSession&, const pnet::UrlAuthenticationChallenge& challenge,
                             pnet::ChallengeCompletion answer) override {
        if (auto owner = m_owner.lock()) {
            owner->didReceiveChallenge(challenge, std::move(answer));
        } else {
            // The answer is given even when the networking is gone, so that the connection is
            // refused and not left waiting.
            answer(pnet::AuthChallengeDisposition::CancelAuthenticationChallenge, std::nullopt);
        }
    }
    void taskDidReceiveChallenge(pnet::UrlSession&, pnet::UrlSessionTask&, const pnet::UrlAuthenticationChallenge&,
                                 pnet::ChallengeCompletion answer) override {
        answer(pnet::AuthChallengeDisposition::UseCredential, std::nullopt);
    }
    void willPerformHttpRedirection(pnet::UrlSession&, pnet::UrlSessionTask&, const pnet::UrlResponse&,
                                    const pnet::UrlRequest&,
                                    std::function<void(std::optional<pnet::UrlRequest>)> proceed) override {
        // A signed request is not replayed elsewhere: the redirect response is the answer.
        proceed(std::nullopt);
    }
    void didSendBodyData(pnet::UrlSession&, pnet::UrlSessionTask& task, int64_t sent, int64_t total,
                         int64_t expected) override {
        if (auto owner = m_owner.lock()) {
            owner->didSendBodyData(task, sent, total, expected);
        }
    }
    void didReceiveResponse(pnet::UrlSession&, pnet::UrlSessionTask& task, const pnet::UrlResponse& response,
                            std::function<void(pnet::UrlSessionResponseDisposition)> proceed) override {
        if (auto owner = m_owner.lock()) {
            owner->didReceiveResponse(task, response);
        }
        // The transfer is allowed to go on whatever the status, because the body of an error
        // response is needed to build the error.
        proceed(pnet::UrlSessionResponseDisposition::Allow);
    }
    void didReceiveData(pnet::UrlSession&, pnet::UrlSessionTask& task, const fnd::Data& data) override {
        if (auto owner = m_owner.lock()) {
            owner->didReceiveData(task, data);
        }
    }
    void didCompleteWithError(pnet::UrlSession&, pnet::UrlSessionTask& task,
                              const std::optional<fnd::Error>& error) override {
        if (auto owner = m_owner.lock()) {
            owner->didCompleteWithError(task, error);
        }
    }

private:
    std::weak_ptr<CsNetworking> m_owner;
};

} // namespace

// ---- Retry handler

std::shared_ptr<CsURLRequestRetryHandler> CsURLRequestRetryHandler::defaultRetryHandler() {
    auto handler = std::make_shared<CsURLRequestRetryHandler>();
    handler->setMaxRetryCount(3);
    return handler;
}

// Decides by where the error came from. Client-domain errors are retried unless the task was
// cancelled, and server-domain errors are not, except for a refused clock. It changes nothing
// itself; the caller does the counting and the clock repair.
CsNetworkingRetryType CsURLRequestRetryHandler::shouldRetry(uint32_t currentRetryCount,
                                                            const std::optional<pnet::UrlResponse>& response,
                                                            const fnd::Error& error) const {
    // The count is of retries already made. With a maximum of 3, counts 0, 1 and 2 may retry and
    // count 3 stops, which gives four attempts in all.
    if (m_maxRetryCount <= currentRetryCount) {
        return CsNetworkingRetryType::ShouldNotRetry;
    }
    if (error.domain == kCsClientErrorDomain) {
        return error.code == static_cast<int64_t>(CsClientErrorCode::TaskCancelled)
                   ? CsNetworkingRetryType::ShouldNotRetry
                   : CsNetworkingRetryType::ShouldRetry;
    }
    // "Code" is put in the user info by didCompleteWithError, which copies it from the XML error
    // document. A 403 without this code is a plain refusal, and sending it again would not help.
    auto code = error.userInfo.find("Code");
    if (response && response->statusCode == 403 && code != error.userInfo.end() &&
        code->second == "RequestTimeTooSkewed") {
        return CsNetworkingRetryType::ShouldCorrectClockSkewAndRetry;
    }
    return CsNetworkingRetryType::ShouldNotRetry;
}

// Doubles the wait with each retry: 0.2 seconds for count 0, then 0.4, 0.8 and so on. A retry
// after a clock repair does not wait, since the new date is what makes it succeed.
double CsURLRequestRetryHandler::timeIntervalForRetry(uint32_t currentRetryCount, CsNetworkingRetryType type) const {
    if (type == CsNetworkingRetryType::ShouldCorrectClockSkewAndRetry) {
        return 0;
    }
    // The cap of 30 keeps the shift inside the 64-bit value; shifting by 64 or more would be
    // undefined.
    return static_cast<double>(uint64_t { 1 } << std::min<uint32_t>(currentRetryCount, 30)) * 200 / 1000;
}

// ---- Dictionary

std::shared_ptr<CsNetworkingRequestDelegate> CsSyncMutableDictionary::objectForKey(uint64_t key) const {
    // Returns a shared pointer of its own, so the delegate stays alive for the caller even if
    // another thread removes the entry right afterwards.
    std::lock_guard lock(m_mutex);
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : it->second;
}

void CsSyncMutableDictionary::setObject(std::shared_ptr<CsNetworkingRequestDelegate> value, uint64_t key) {
    std::lock_guard lock(m_mutex);
    m_map[key] = std::move(value);
}

void CsSyncMutableDictionary::removeObjectForKey(uint64_t key) {
    std::lock_guard lock(m_mutex);
    m_map.erase(key);
}

// A snapshot: entries may come and go once the lock is released.
std::vector<uint64_t> CsSyncMutableDictionary::allKeys() const {
    std::lock_guard lock(m_mutex);
    std::vector<uint64_t> keys;
    for (const auto& entry : m_map) {
        keys.push_back(entry.first);
    }
    return keys;
}

// ---- Request delegate

CsNetworkingRequestDelegate::CsNetworkingRequestDelegate()
    : retryHandler(CsURLRequestRetryHandler::defaultRetryHandler()) {}

std::shared_ptr<pnet::UrlSessionTask> CsNetworkingRequestDelegate::currentSessionTask() const {
    std::lock_guard lock(m_mutex);
    return m_currentSessionTask;
}

void CsNetworkingRequestDelegate::setCurrentSessionTask(std::shared_ptr<pnet::UrlSessionTask> task) {
    std::lock_guard lock(m_mutex);
    m_currentSessionTask = std::move(task);
}

bool CsNetworkingRequestDelegate::isCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

// The name is returned by value, since the next build may replace it as soon as the lock is
// released.
std::string CsNetworkingRequestDelegate::hostName() const {
    std::lock_guard lock(m_mutex);
    return m_hostName;
}

// Clears what the last attempt left behind. An old error would make the next completion fail,
// because the first error recorded is the one kept. The cancelled flag and the retry count are
// left alone, so a cancel during the wait still holds and the retries stay limited.
void CsNetworkingRequestDelegate::reset() {
    isHttpRequestNotSuccessResponse = false;
    error.reset();
    payloadTotalBytesWritten = 0;
    if (responseParser) {
        responseParser->reset();
    }
}

void CsNetworkingRequestDelegate::cancel() {
    csLog(CsLogColour::Debug, "this task is cancelled now!");
    std::shared_ptr<pnet::UrlSessionTask> task;
    {
        std::lock_guard lock(m_mutex);
        // Also stops a request whose session task has not started yet.
        m_cancelled = true;
        // The task is copied under the lock and cancelled outside it, so that code run by the
        // cancel can take this mutex again without a deadlock.
        task = m_currentSessionTask;
    }
    if (task) {
        task->cancel();
    }
}

// Checks the upload source first and then leaves the rest to the message's own check for the
// operation type. The result is a finished task that carries an error only when a check fails.
CsTaskPtr CsNetworkingRequestDelegate::validateRequestParams() {
    if (operType == 7 || operType == 8 || operType == 12) {
        if (!uploadingData && !uploadingFileURL) {
            return CsTask::taskWithError(csClientError(CsClientErrorCode::InvalidArgument,
                                                       "This operation need data or file to upload but none is set"));
        }
        if (!uploadingData && uploadingFileURL) {
            // With an error code passed in, a path that can't be examined counts as missing and
            // does not throw. A directory fails this check as well.
            std::error_code ec;
            if (!std::filesystem::is_regular_file(*uploadingFileURL, ec)) {
                return CsTask::taskWithError(csClientError(CsClientErrorCode::InvalidArgument, "File doesn't exist"));
            }
        }
    }
    if (!allNeededMessage) {
        return CsTask::taskWithError(csClientError(CsClientErrorCode::InvalidArgument, "Endpoint should not be nil"));
    }
    return allNeededMessage->validateRequestParamsInOperationType(operType);
}

// Checks the parameters, then turns the message into internalRequest. It runs after the
// interceptors, and again for each retry, so the date and signature they wrote are the ones sent.
CsTaskPtr CsNetworkingRequestDelegate::buildInternalHttpRequest() {
    auto valid = validateRequestParams();
    if (valid->error()) {
        return valid;
    }
    csLog(CsLogColour::Debug, "start to build request");
    const auto& message = *allNeededMessage;
    auto endpoint = fnd::Url::parse(*message.endpoint());
    if (!endpoint || !endpoint->isAbsolute() || !endpoint->host() || endpoint->host()->empty()) {
        return CsTask::taskWithError(csClientError(CsClientErrorCode::InvalidArgument, "Endpoint is not a valid URL"));
    }
    std::string host = *endpoint->host();
    // The bucket goes in front of the host only for the service's own hosts: bucket b on host h
    // becomes b.h. Other hosts are used as given.
    if (CsUtil::isOssOriginBucketHost(host) && message.bucketName()) {
        host = *message.bucketName() + "." + host;
    }
    std::string port = endpoint->port() ? ":" + std::to_string(*endpoint->port()) : std::string();
    std::string address = host;
    // Through a proxy the name is kept, so that the proxy resolves it. Only the address in the URL
    // may change here; host keeps the name for the Host header.
    if (!isAccessViaProxy && endpoint->scheme() == "http") {
        address = CsUtil::getIpByHost(host);
    }
    std::string path = endpoint->path();
    // The trailing slashes go so that the object key is joined to a clean path: "/base//" becomes
    // "/base", and "/" becomes empty.
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    std::string url = endpoint->scheme() + "://" + address + port + path;
    if (message.objectKey()) {
        url = cs_stringByAppendingPathComponentForURL(url, csEncodeURLPath(*message.objectKey()));
    }
    std::string query;
    for (const auto& [key, value] : message.querys) {
        query += query.empty() ? "?" : "&";
        // A key with an empty value is written without "=", as in "?acl". Both sides are encoded,
        // so a "&" or "=" inside a value can't split the query.
        query += value.empty() ? CsUtil::encodeURL(key) : CsUtil::encodeURL(key) + "=" + CsUtil::encodeURL(value);
    }
    url += query;
    csLogf(CsLogColour::Debug, "built full url: %s", url.c_str());

    auto parsed = fnd::Url::parse(url);
    if (!parsed) {
        return CsTask::taskWithError(csClientError(CsClientErrorCode::InvalidArgument, "Can't build the request URL"));
    }
    pnet::UrlRequest request(*parsed);
    // The name must be set explicitly, because the URL may hold an IP address and the service
    // finds the bucket by this header. The port is added only when the endpoint gives one.
    request.setValue(host + port, "Host");
    request.setHttpMethod(message.httpMethod());
    if (message.contentType()) {
        request.setValue(*message.contentType(), "Content-Type");
    }
    if (message.contentMd5()) {
        request.setValue(*message.contentMd5(), "Content-MD5");
    }
    request.setValue(message.date(), "Date");
    if (message.range()) {
        request.setValue(*message.range(), "Range");
    }
    // These come last, after the standard headers above have been set from the message's own
    // fields.
    for (const auto& [name, value] : message.headerParams) {
        request.setValue(value, name);
    }
    request.setHttpShouldHandleCookies(false);
    request.setCachePolicy(pnet::UrlRequestCachePolicy::ReloadIgnoringLocalCacheData);
    {
        // The lock is for hostName(), which other threads may call while a retry builds the
        // request again.
        std::lock_guard lock(m_mutex);
        m_hostName = host;
    }
    internalRequest = std::move(request);
    // The switch is checked here as well, so that the header text is not put together when nobody
    // will read it.
    if (CsLog::isLogEnable()) {
        std::string headerText;
        for (const auto& [name, value] : message.headerParams) {
            headerText += name + ": " + (isSecretHeader(name) ? std::string("****") : value) + "\n";
        }
        csLogf(CsLogColour::Debug, "buidlInternalHttpRequest -\nmethod: %s\nurl: %s\nheader: %s",
               message.httpMethod().c_str(), url.c_str(), headerText.c_str());
    }
    return CsTask::taskWithResult({});
}

// ---- Networking

std::shared_ptr<CsNetworking> CsNetworking::initWithConfiguration(const CsNetworkingConfiguration& configuration) {
    // The object must be held by a shared pointer before the sessions are made, because their
    // delegate needs a weak pointer to it. The sessions are therefore created here and not in the
    // constructor.
    auto networking = std::shared_ptr<CsNetworking>(new CsNetworking(configuration));
    auto delegate = std::make_shared<SessionDelegate>(networking);
    pnet::UrlSessionConfiguration dataConfiguration = pnet::UrlSessionConfiguration::ephemeralConfiguration();
    // Only the session for file uploads can be a background one; data tasks use the ephemeral
    // session in either case.
    pnet::UrlSessionConfiguration uploadConfiguration =
        configuration.enableBackgroundTransmitService()
            ? pnet::UrlSessionConfiguration::backgroundConfiguration(configuration.backgroundSessionIdentifier())
            : pnet::UrlSessionConfiguration::ephemeralConfiguration();
    // Both sessions get the same limits. A timeout of 0 or less leaves the session's default in
    // place, and caches, cookies and stored credentials are removed so that nothing carries over
    // between requests.
    for (auto* session : { &dataConfiguration, &uploadConfiguration }) {
        if (configuration.timeoutIntervalForRequest() > 0) {
            session->timeoutIntervalForRequest = configuration.timeoutIntervalForRequest();
        }
        if (configuration.timeoutIntervalForResource() > 0) {
            session->timeoutIntervalForResource = configuration.timeoutIntervalForResource();
        }
        session->urlCache = nullptr;
        session->httpCookieStorage = nullptr;
        session->urlCredentialStorage = nullptr;
        if (configuration.hasProxy()) {
            // The host and port are read without a check of their own, so hasProxy() must be true
            // only when both are set.
            pnet::ProxySettings proxy { pnet::ProxyType::Http, *configuration.proxyHost(), *configuration.proxyPort() };
            session->httpProxy = proxy;
            session->httpsProxy = proxy;
        }
    }
    networking->m_dataSession = pnet::UrlSession::make(dataConfiguration, delegate, networking->m_delegateQueue);
    networking->m_uploadFileSession =
        pnet::UrlSession::make(uploadConfiguration, delegate, networking->m_delegateQueue);
    return networking;
}

// The executor is built from m_taskQueue. Members are initialized in the order of their
// declaration, so the queue must stay declared before the executor.
CsNetworking::CsNetworking(const CsNetworkingConfiguration& configuration)
    : m_configuration(configuration), m_isUsingBackgroundSession(configuration.enableBackgroundTransmitService()),
      m_delegateQueue(fnd::OperationQueue::make("cn.flowcloud.cs.networking.delegate")),
      m_taskQueue(fnd::OperationQueue::make("cn.flowcloud.cs.networking.tasks")),
      m_taskExecutor(CsExecutor::executorWithOperationQueue(m_taskQueue)) {}

CsNetworking::~CsNetworking() {
    // Each session is checked because the constructor leaves both unset until
    // initWithConfiguration fills them.
    if (m_dataSession) {
        m_dataSession->finishTasksAndInvalidate();
    }
    if (m_uploadFileSession) {
        m_uploadFileSession->finishTasksAndInvalidate();
    }
}

void CsNetworking::setBackgroundSessionCompletionHandler(std::function<void()> handler) {
    std::lock_guard lock(m_handlerMutex);
    m_backgroundSessionCompletionHandler = std::move(handler);
}

// Prepares the delegate and starts the first attempt. The returned task is completed through the
// completion handler, which is kept across retries, so the caller sees one outcome however many
// attempts are made.
CsTaskPtr CsNetworking::sendRequest(const std::shared_ptr<CsNetworkingRequestDelegate>& delegate) {
    csLog(CsLogColour::Debug, "send request --------");
    delegate->isAccessViaProxy = m_configuration.hasProxy();
    // The configured maximum replaces the handler's own, including the 3 of the default handler.
    delegate->retryHandler->setMaxRetryCount(m_configuration.maxRetryCount());
    {
        std::lock_guard lock(delegate->m_mutex);
        delegate->m_networking = weak_from_this();
    }
    auto source = CsTaskCompletionSource::taskCompletionSource();
    // The handler holds the completion source, so the source lives on while a retry is waiting and
    // no attempt is running.
    delegate->completionHandler = [source](std::shared_ptr<CsResult> result, std::optional<fnd::Error> error) {
        if (error) {
            source->trySetError(std::move(*error));
        } else {
            source->trySetResult(std::move(result));
        }
    };
    // This must come after the handler is set, because the attempt may fail early and call it.
    source->setWorkToRunWhileWaiting(dataTaskWithDelegate(delegate));
    return source->task();
}

// Runs one attempt on the task executor and is used for the first try and for retries alike. The
// block holds the networking strongly, so it can't be destroyed while the attempt is queued or
// being started.
CsExecutor::RunHere CsNetworking::dataTaskWithDelegate(const std::shared_ptr<CsNetworkingRequestDelegate>& delegate) {
    auto self = shared_from_this();
    return m_taskExecutor->executeOrOfferToRunHere([self, delegate] {
        std::optional<fnd::Error> failure;
        try {
            csLog(CsLogColour::Debug, "start to intercept request");
            // The first interceptor that fails ends the loop, and the request is then neither
            // built nor sent.
            for (const auto& interceptor : delegate->interceptors) {
                auto outcome = interceptor->interceptRequestMessage(*delegate->allNeededMessage);
                if (auto error = outcome->error()) {
                    failure = *error;
                    break;
                }
            }
            if (!failure) {
                auto built = delegate->buildInternalHttpRequest();
                if (auto error = built->error()) {
                    failure = *error;
                }
            }
            if (!failure) {
                self->startSessionTask(delegate);
            }
        } catch (const CsException& exception) {
            failure =
                csClientError(CsClientErrorCode::ExcpetionCatched, "Catch exception - " + exception.description());
        } catch (const std::exception& exception) {
            failure = csClientError(CsClientErrorCode::ExcpetionCatched,
                                    std::string("Catch exception - ") + exception.what());
        }
        // Failures found before a transfer starts go straight to the caller and not through
        // finish(), so a bad argument is not retried.
        if (failure) {
            delegate->completionHandler(nullptr, failure);
        }
    });
}

// Picks the session, registers the delegate and starts the transfer. The cancel check comes first
// because a cancel may have arrived while the attempt was queued or waiting for its retry.
void CsNetworking::startSessionTask(const std::shared_ptr<CsNetworkingRequestDelegate>& delegate) {
    if (delegate->isCancelled()) {
        fnd::Error cancelled = csClientError(CsClientErrorCode::TaskCancelled, "This task is cancelled!");
        delegate->completionHandler(nullptr, cancelled);
        return;
    }
    // A copy is changed here, so the timeout and body do not end up in internalRequest.
    pnet::UrlRequest request = delegate->internalRequest;
    if (m_configuration.timeoutIntervalForRequest() > 0) {
        request.setTimeoutInterval(m_configuration.timeoutIntervalForRequest());
    }
    std::shared_ptr<pnet::UrlSessionTask> task;
    // Data in memory goes first, then a file, and a request with neither is sent without a body.
    // This is the same order that validateRequestParams() assumes.
    if (delegate->uploadingData) {
        request.setHttpBody(*delegate->uploadingData);
        task = m_dataSession->dataTask(request);
    } else if (delegate->uploadingFileURL) {
        task = m_uploadFileSession->uploadTask(request, *delegate->uploadingFileURL);
        // Remembered because such a task gets its status checked at completion, and its body is
        // held back until then.
        delegate->isBackgroundUploadFileTask = m_isUsingBackgroundSession;
    } else {
        task = m_dataSession->dataTask(request);
    }
    // No task means no callback will follow, so the handler has to be called here.
    if (!task) {
        delegate->completionHandler(nullptr, csClientError(CsClientErrorCode::NetworkError, "The session is closed"));
        return;
    }
    // Stored before the start so that a cancel from now on finds this task and not the one of the
    // attempt before.
    delegate->setCurrentSessionTask(task);
    // reset() does not clear this body. Without this line the text of a failed attempt would be
    // joined to that of the next one.
    delegate->httpRequestNotSuccessResponseBody.clear();
    // The entry must exist before the task starts, because callbacks look the delegate up by this
    // number and ignore tasks they don't find. It also keeps the delegate alive until finish()
    // removes it.
    m_sessionDelagateManager.setObject(delegate, task->taskIdentifier());
    // This worker has nothing left to do for the attempt: it carries the exchange itself
    // while the network thread is idle, and saves waking that thread and a delegate-queue
    // worker.
    task->resumeOnThisThread();
    // A cancel that came while the task was being made.
    if (delegate->isCancelled()) {
        task->cancel();
    }
}

void CsNetworking::didSendBodyData(pnet::UrlSessionTask& task, int64_t sent, int64_t totalSent, int64_t totalExpected) {
    auto delegate = m_sessionDelagateManager.objectForKey(task.taskIdentifier());
    if (delegate && delegate->uploadProgress) {
        delegate->uploadProgress(sent, totalSent, totalExpected);
    }
}

// Sorts the response by status before the body comes. Only a 2xx response reaches the parser;
// redirects, errors and a missing status, read as 0, set the flag that sends the body to the error
// buffer.
void CsNetworking::didReceiveResponse(pnet::UrlSessionTask& task, const pnet::UrlResponse& response) {
    auto delegate = m_sessionDelagateManager.objectForKey(task.taskIdentifier());
    if (!delegate) {
        return;
    }
    csLogf(CsLogColour::Debug, "did receive response: %d", response.statusCode.value_or(0));
    int status = response.statusCode.value_or(0);
    if (status >= 200 && status < 300) {
        delegate->responseParser->consumeHttpResponse(response);
    } else {
        delegate->isHttpRequestNotSuccessResponse = true;
    }
}

// Sends each piece of the body to one of three places: the error buffer, the receive function or
// the parser.
void CsNetworking::didReceiveData(pnet::UrlSessionTask& task, const fnd::Data& data) {
    auto delegate = m_sessionDelagateManager.objectForKey(task.taskIdentifier());
    if (!delegate) {
        return;
    }
    // A background upload is buffered too, since its status is judged only at completion. The
    // buffer's name fits only the failing case.
    if (delegate->isHttpRequestNotSuccessResponse || delegate->isBackgroundUploadFileTask) {
        auto& body = delegate->httpRequestNotSuccessResponseBody;
        // An error document is small; more than this is not kept.
        constexpr size_t kMaxErrorBodyBytes = 1 << 20;
        // The last piece is cut to fit the limit of 1,048,576 bytes: with 1,048,000 held and 2,000
        // arriving, 576 are added.
        if (body.size() < kMaxErrorBodyBytes) {
            body.insert(body.end(), data.begin(),
                        data.begin() + std::min(data.size(), kMaxErrorBodyBytes - body.size()));
        }
    } else if (delegate->onRecieveData) {
        delegate->onRecieveData(data);
    } else {
        auto outcome = delegate->responseParser->consumeHttpResponseBody(data);
        if (auto error = outcome->error()) {
            csLogf(CsLogColour::Error, "consume data error: %s", error->debugDescription().c_str());
            // The cause is stored before the cancel, because the completion that follows will
            // report only a cancelled transfer.
            delegate->error = *error;
            task.cancel();
        }
    }
    // An error document is not counted as downloaded content. The total restarts at 0 on a retry,
    // since reset() clears it.
    if (!delegate->isHttpRequestNotSuccessResponse && delegate->downloadProgress) {
        delegate->payloadTotalBytesWritten += static_cast<int64_t>(data.size());
        int64_t expected = task.countOfBytesExpectedToReceive();
        delegate->downloadProgress(static_cast<int64_t>(data.size()), delegate->payloadTotalBytesWritten, expected);
    }
}

// Works out the one error of the attempt, or none, and hands it to finish(). A transport or intake
// error goes before a bad status, because the response may then be incomplete.
void CsNetworking::didCompleteWithError(pnet::UrlSessionTask& task, const std::optional<fnd::Error>& completionError) {
    auto delegate = m_sessionDelagateManager.objectForKey(task.taskIdentifier());
    if (!delegate) {
        csLog(CsLogColour::Error, "delegate: (null)");
        return;
    }
    auto response = task.response();
    if (delegate->isBackgroundUploadFileTask && response) {
        csLog(CsLogColour::Debug, "backgroud upload task did recieve response");
        int status = response->statusCode.value_or(0);
        if (status >= 200 && status < 300) {
            delegate->responseParser->consumeHttpResponse(*response);
            // The held body goes to the parser only now that the status is known to be a success,
            // and after the response itself, the same order as for other tasks.
            if (!delegate->httpRequestNotSuccessResponseBody.empty()) {
                delegate->responseParser->consumeHttpResponseBody(delegate->httpRequestNotSuccessResponseBody);
            }
        } else {
            delegate->isHttpRequestNotSuccessResponse = true;
        }
    }
    std::optional<fnd::Error> error;
    // An error stored during the transfer is kept, so the cancel it caused does not hide it.
    if (!delegate->error) {
        delegate->error = completionError;
    }
    if (delegate->error) {
        // The text and original code come from the session's error when there is one, while the
        // kind is judged from the stored error. If the target file fails, the stored error is in
        // the client domain, so the result is code 6, which may be retried, and not code 5.
        const fnd::Error& base = completionError ? *completionError : *delegate->error;
        csLogf(CsLogColour::Error, "networking request completed with error: %s", base.debugDescription().c_str());
        if (delegate->error->domain == pnet::kUrlErrorDomain &&
            delegate->error->code == static_cast<int64_t>(pnet::UrlErrorCode::Cancelled)) {
            error = fnd::Error::make(kCsClientErrorDomain, static_cast<int64_t>(CsClientErrorCode::TaskCancelled),
                                     base.localizedDescription);
            error->userInfo = base.userInfo;
        } else {
            error = fnd::Error::make(kCsClientErrorDomain, static_cast<int64_t>(CsClientErrorCode::NetworkError),
                                     base.localizedDescription);
            error->userInfo = base.userInfo;
            error->userInfo["OriginErrorCode"] = std::to_string(base.code);
            if (delegate->error->domain == kCsClientErrorDomain) {
                // Puts the real cause, such as a failed write, where the session's text speaks
                // only of the cancelled transfer.
                error->userInfo[kCsErrorMessageKey] = delegate->error->localizedDescription;
            }
        }
    } else if (delegate->isHttpRequestNotSuccessResponse) {
        int status = response ? response->statusCode.value_or(0) : 0;
        if (status != 0) {
            std::string body = fnd::stringFromData(delegate->httpRequestNotSuccessResponseBody);
            if (CsLog::isLogEnable()) {
                csLogf(CsLogColour::Error, "http error response: %s", maskedErrorDocument(body).c_str());
            }
            // The sign is turned, so status 404 gives code -404.
            error = fnd::Error::make(kCsServerErrorDomain, -status, "The service refused the request");
            // The fields of the error document, "Code" among them, are what shouldRetry() reads
            // later. Values that are not plain text are stored as JSON text. If the body is not
            // readable XML, the error has just its code and message.
            if (auto map = dictionaryWithXMLString(body)) {
                for (const auto& [key, value] : map->items()) {
                    error->userInfo[key] = value.is_string() ? value.get<std::string>() : value.dump();
                }
            }
        } else {
            error =
                csClientError(CsClientErrorCode::NetworkingFailWithResponseCode0, "Request failed, response code 0");
        }
    }
    finish(delegate, task.taskIdentifier(), response, std::move(error));
}

// Ends the request or plans another attempt. Whichever way it goes, the finished task's entry is
// removed, and the caller's handler is called only when no retry follows.
void CsNetworking::finish(const std::shared_ptr<CsNetworkingRequestDelegate>& delegate, uint64_t taskIdentifier,
                          const std::optional<pnet::UrlResponse>& response, std::optional<fnd::Error> error) {
    if (!error) {
        m_sessionDelagateManager.removeObjectForKey(taskIdentifier);
        // The result may be null, for example when a receive function took the body; without an
        // error that is still a success.
        delegate->completionHandler(delegate->responseParser->constructResultObject(), std::nullopt);
        return;
    }
    auto type = delegate->retryHandler->shouldRetry(delegate->currentRetryCount, response, *error);
    csLogf(CsLogColour::Debug, "current retry count: %u, retry type: %d", delegate->currentRetryCount,
           static_cast<int>(type));
    if (type == CsNetworkingRetryType::ShouldCorrectClockSkewAndRetry) {
        // The response's own Date header is the reference for the repair. Without a date that can
        // be read, another try would carry the same wrong time, so the error is passed on.
        auto dateText = response ? response->valueForHttpHeaderField("Date") : std::nullopt;
        auto date = dateText && !dateText->empty() ? cs_dateFromString(*dateText) : std::nullopt;
        if (!date) {
            csLog(CsLogColour::Error, "date header does not exist, unable to fix the time skew");
            m_sessionDelagateManager.removeObjectForKey(taskIdentifier);
            delegate->completionHandler(nullptr, error);
            return;
        }
        // The skew is local time minus server time: a device ten minutes fast gives plus ten
        // minutes. It is set for the whole client and not just for this request.
        cs_setClockSkew(fnd::now() - *date);
        // It goes to the front because the date is part of what gets signed; placed after the
        // signer, it would make the signature wrong.
        delegate->interceptors.insert(delegate->interceptors.begin(),
                                      std::make_shared<CsTimeSkewedFixingInterceptor>());
    } else if (type != CsNetworkingRetryType::ShouldRetry) {
        m_sessionDelagateManager.removeObjectForKey(taskIdentifier);
        delegate->completionHandler(nullptr, error);
        return;
    }
    // The delay is taken before the count goes up, so the first retry waits 0.2 seconds and not
    // 0.4.
    double delay = delegate->retryHandler->timeIntervalForRetry(delegate->currentRetryCount, type);
    m_sessionDelagateManager.removeObjectForKey(taskIdentifier);
    delegate->currentRetryCount += 1;
    scheduleRetry(delegate, delay);
}

void CsNetworking::scheduleRetry(const std::shared_ptr<CsNetworkingRequestDelegate>& delegate, double delaySeconds) {
    // A weak pointer, so a waiting retry does not keep the networking alive. The delegate is held
    // strongly, because its handler must still be called.
    std::weak_ptr<CsNetworking> weak = weak_from_this();
    auto retry = [weak, delegate] {
        auto self = weak.lock();
        if (!self) {
            // The networking went away during the wait. The caller's task is completed as
            // cancelled, as it would otherwise stay open for good.
            delegate->completionHandler(nullptr,
                                        csClientError(CsClientErrorCode::TaskCancelled, "This task is cancelled!"));
            return;
        }
        // The reset must come before the new attempt starts, or it could clear state that the
        // attempt has already written.
        delegate->reset();
        self->dataTaskWithDelegate(delegate);
    };
    if (delaySeconds <= 0) {
        retry();
    } else if (fnd::VirtualClock::isInstalled()) {
        fnd::DispatchQueue::main()->after(delaySeconds, retry);
    } else {
        fnd::DispatchQueue::global()->after(delaySeconds, retry);
    }
}

void CsNetworking::didReceiveChallenge(const pnet::UrlAuthenticationChallenge& challenge,
                                       pnet::ChallengeCompletion answer) {
    const auto& space = challenge.protectionSpace;
    if (space.authenticationMethod != pnet::kAuthenticationMethodServerTrust || !space.serverTrust) {
        // Other kinds of challenge are answered without a credential, as the client has none to
        // offer; requests are identified by their signature header.
        answer(pnet::AuthChallengeDisposition::UseCredential, std::nullopt);
        return;
    }
    // The credential is made only after the trust has passed its check; a failed check cancels the
    // challenge and with it the connection.
    if (evaluateServerTrust(space.serverTrust)) {
        answer(pnet::AuthChallengeDisposition::UseCredential, pnet::UrlCredential::forTrust(space.serverTrust));
    } else {
        answer(pnet::AuthChallengeDisposition::CancelAuthenticationChallenge, std::nullopt);
    }
}

bool CsNetworking::evaluateServerTrust(const std::shared_ptr<pnet::ServerTrust>& trust) {
    if (!trust) {
        return false;
    }
    // The chain must lead to a trusted root and the certificate must name the host the
    // request went to (HTTPS requests always go to the host name, never to an address).
    trust->setPolicy(pnet::TrustPolicy::Ssl);
    return pnet::trustResultProceeds(trust->evaluate());
}

// Calls the stored handler at most once for each time it is set.
void CsNetworking::didFinishEventsForBackgroundURLSession() {
    csLog(CsLogColour::Debug, "didFinishEventsForBackgroundURLSession - ");
    std::function<void()> handler;
    {
        std::lock_guard lock(m_handlerMutex);
        // The handler is taken out under the lock and called after it, so it may set a new handler
        // itself. The member is then cleared because a moved-from function has no defined content.
        handler = std::move(m_backgroundSessionCompletionHandler);
        m_backgroundSessionCompletionHandler = nullptr;
    }
    if (handler) {
        csLog(CsLogColour::Debug, "didFinishEventsForBackgroundURLSession - call the complete handler.");
        handler();
    }
}
