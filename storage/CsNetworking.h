#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlResponse.h"
#include "platform/network/UrlSession.h"
#include "storage/CsCredential.h"
#include "storage/CsHttpResponseParser.h"
#include "storage/CsSigner.h"
#include "storage/CsTask.h"

namespace fnd {
class OperationQueue;
}

// The retry decision's answers.
enum class CsNetworkingRetryType {
    Unknown = 0,
    ShouldRetry = 1,
    ShouldNotRetry = 2,
    ShouldCorrectClockSkewAndRetry = 4
};

class CsURLRequestRetryHandler {
public:
    static std::shared_ptr<CsURLRequestRetryHandler> defaultRetryHandler();

    CsNetworkingRetryType shouldRetry(uint32_t currentRetryCount, const std::optional<pnet::UrlResponse>& response,
                                      const fnd::Error& error) const;
    // 2^count x 0.2 s for a plain retry, 0 for a skew repair.
    double timeIntervalForRetry(uint32_t currentRetryCount, CsNetworkingRetryType type) const;

    CS_PROPERTY(uint32_t, maxRetryCount, MaxRetryCount, 3)
};

class CsNetworking;

// Everything about one operation on its way through the network: the message, the
// parser, the body, the progress functions, the interceptors and the attempt state.
class CsNetworkingRequestDelegate : public std::enable_shared_from_this<CsNetworkingRequestDelegate> {
public:
    CsNetworkingRequestDelegate();

    // Before a retry: forgets the attempt's response state and the parser's body.
    void reset();
    // Cancels the transfer in progress; the request then ends with client-error code 5.
    void cancel();
    CsTaskPtr validateRequestParams();
    CsTaskPtr buildInternalHttpRequest();

    std::vector<std::shared_ptr<CsRequestInterceptor>> interceptors;
    std::shared_ptr<CsAllRequestNeededMessage> allNeededMessage;
    pnet::UrlRequest internalRequest;
    int64_t operType { 0 };
    bool isAccessViaProxy { false };
    std::shared_ptr<CsHttpResponseParser> responseParser;
    std::optional<fnd::Data> uploadingData;
    CsText uploadingFileURL; // a file path
    int64_t payloadTotalBytesWritten { 0 };
    bool isBackgroundUploadFileTask { false };
    std::shared_ptr<CsURLRequestRetryHandler> retryHandler;
    uint32_t currentRetryCount { 0 };
    std::optional<fnd::Error> error;
    bool isHttpRequestNotSuccessResponse { false };
    fnd::Data httpRequestNotSuccessResponseBody;
    CsProgressBlock uploadProgress;
    CsProgressBlock downloadProgress;
    std::function<void(std::shared_ptr<CsResult>, std::optional<fnd::Error>)> completionHandler;
    CsReceiveBlock onRecieveData;

    std::shared_ptr<pnet::UrlSessionTask> currentSessionTask() const;
    void setCurrentSessionTask(std::shared_ptr<pnet::UrlSessionTask> task);
    bool isCancelled() const;
    // The host name the request is for (its TLS certificate must name it).
    std::string hostName() const;

private:
    mutable std::mutex m_mutex; // guards the fields below
    std::shared_ptr<pnet::UrlSessionTask> m_currentSessionTask;
    bool m_cancelled { false };
    std::string m_hostName;
    std::weak_ptr<CsNetworking> m_networking;
    friend class CsNetworking;
};

// Session task identifier -> request delegate, safe from any thread.
class CsSyncMutableDictionary {
public:
    std::shared_ptr<CsNetworkingRequestDelegate> objectForKey(uint64_t key) const;
    void setObject(std::shared_ptr<CsNetworkingRequestDelegate> value, uint64_t key);
    void removeObjectForKey(uint64_t key);
    std::vector<uint64_t> allKeys() const;

private:
    mutable std::mutex m_mutex; // guards m_map
    std::map<uint64_t, std::shared_ptr<CsNetworkingRequestDelegate>> m_map;
};

// Runs storage requests over URL sessions: interceptors, request building, the session
// task, the session callbacks, error mapping and the retry decision.
class CsNetworking : public std::enable_shared_from_this<CsNetworking> {
public:
    static std::shared_ptr<CsNetworking> initWithConfiguration(const CsNetworkingConfiguration& configuration);
    ~CsNetworking();

    // A task that ends with the operation's result (a std::shared_ptr<CsResult>) or an error.
    CsTaskPtr sendRequest(const std::shared_ptr<CsNetworkingRequestDelegate>& delegate);
    // Runs one attempt.
    // Queues the attempt on the task executor; answers what a waiter may call to run it
    // itself.
    CsExecutor::RunHere dataTaskWithDelegate(const std::shared_ptr<CsNetworkingRequestDelegate>& delegate);

    // Accepts a server's chain only when it leads to a trusted root and names the host.
    static bool evaluateServerTrust(const std::shared_ptr<pnet::ServerTrust>& trust);

    void setBackgroundSessionCompletionHandler(std::function<void()> handler);
    const CsNetworkingConfiguration& configuration() const { return m_configuration; }
    bool isUsingBackgroundSession() const { return m_isUsingBackgroundSession; }
    CsSyncMutableDictionary& sessionDelagateManager() { return m_sessionDelagateManager; }

    // Session callbacks (through a forwarding delegate that holds this object weakly).
    void didSendBodyData(pnet::UrlSessionTask& task, int64_t sent, int64_t totalSent, int64_t totalExpected);
    void didReceiveResponse(pnet::UrlSessionTask& task, const pnet::UrlResponse& response);
    void didReceiveData(pnet::UrlSessionTask& task, const fnd::Data& data);
    void didCompleteWithError(pnet::UrlSessionTask& task, const std::optional<fnd::Error>& error);
    void didReceiveChallenge(const pnet::UrlAuthenticationChallenge& challenge, pnet::ChallengeCompletion answer);
    void didFinishEventsForBackgroundURLSession();

private:
    explicit CsNetworking(const CsNetworkingConfiguration& configuration);
    void startSessionTask(const std::shared_ptr<CsNetworkingRequestDelegate>& delegate);
    void finish(const std::shared_ptr<CsNetworkingRequestDelegate>& delegate, uint64_t taskIdentifier,
                const std::optional<pnet::UrlResponse>& response, std::optional<fnd::Error> error);
    void scheduleRetry(const std::shared_ptr<CsNetworkingRequestDelegate>& delegate, double delaySeconds);

    CsNetworkingConfiguration m_configuration;
    bool m_isUsingBackgroundSession { false };
    std::shared_ptr<fnd::OperationQueue> m_delegateQueue;
    std::shared_ptr<pnet::UrlSession> m_dataSession;
    std::shared_ptr<pnet::UrlSession> m_uploadFileSession;
    CsSyncMutableDictionary m_sessionDelagateManager;
    std::shared_ptr<fnd::OperationQueue> m_taskQueue;
    std::shared_ptr<CsExecutor> m_taskExecutor;
    std::mutex m_handlerMutex; // guards m_backgroundSessionCompletionHandler
    std::function<void()> m_backgroundSessionCompletionHandler;
};
