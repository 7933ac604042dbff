#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/network/CookieStorage.h"
#include "platform/network/HttpStream.h"
#include "platform/network/UrlCache.h"
#include "platform/network/UrlCredential.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlResponse.h"

namespace pnet {

namespace detail {
class UrlLoad;
}

class UrlSession;
class UrlSessionTask;

// The settings every task of a session shares.
struct UrlSessionConfiguration {
    // The shared cookie storage, URL cache and credential storage.
    static UrlSessionConfiguration defaultConfiguration();
    // Cookies, cache and credentials of its own, in memory, gone with the session.
    static UrlSessionConfiguration ephemeralConfiguration();
    // As the default one, named; this platform runs no transfer outside the process, so
    // its tasks run like any others.
    static UrlSessionConfiguration backgroundConfiguration(std::string identifier);

    std::string identifier;
    // Idle seconds before a task fails as timed out; a request's own time-out wins.
    double timeoutIntervalForRequest { UrlRequest::kDefaultTimeoutSeconds };
    // Seconds a task may take in all.
    double timeoutIntervalForResource { 7 * 24 * 3600 };
    // Sent with every request that does not set them itself.
    std::vector<std::pair<std::string, std::string>> httpAdditionalHeaders;
    // Used for requests that keep the default policy.
    UrlRequestCachePolicy requestCachePolicy { UrlRequestCachePolicy::UseProtocolCachePolicy };
    std::shared_ptr<UrlCache> urlCache;               // none: nothing cached
    std::shared_ptr<CookieStorage> httpCookieStorage; // none: no cookies
    bool httpShouldSetCookies { true };
    std::shared_ptr<UrlCredentialStorage> urlCredentialStorage; // none: no stored passwords
    // The connection proxies for http and https URLs.
    std::optional<ProxySettings> httpProxy;
    std::optional<ProxySettings> httpsProxy;
};

enum class UrlSessionTaskState { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };
enum class UrlSessionResponseDisposition { Cancel = 0, Allow = 1 };

// What a session tells its delegate, on the session's delegate queue; the calls of one
// task come one at a time and in order. Every method is optional: the defaults behave
// as if the delegate did not have it. Answer each continuation once, from any thread.
class UrlSessionDelegate {
public:
    virtual ~UrlSessionDelegate() = default;
    virtual void didBecomeInvalid(UrlSession&, const std::optional<fnd::Error>& error) { (void)error; }
    // Server trust (for the whole session). The TLS handshake waits for the answer, at
    // most the task's idle time-out, so answer it promptly.
    virtual void didReceiveChallenge(UrlSession&, const UrlAuthenticationChallenge&, ChallengeCompletion answer) {
        answer(AuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
    }
    // Every other challenge (a server's request for a password).
    virtual void taskDidReceiveChallenge(UrlSession&, UrlSessionTask&, const UrlAuthenticationChallenge&,
                                         ChallengeCompletion answer) {
        answer(AuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
    }
    virtual void willPerformHttpRedirection(UrlSession&, UrlSessionTask&, const UrlResponse& response,
                                            const UrlRequest& newRequest,
                                            std::function<void(std::optional<UrlRequest>)> proceed) {
        (void)response;
        proceed(newRequest);
    }
    virtual void didSendBodyData(UrlSession&, UrlSessionTask&, int64_t bytesSent, int64_t totalBytesSent,
                                 int64_t totalBytesExpectedToSend) {
        (void)bytesSent, (void)totalBytesSent, (void)totalBytesExpectedToSend;
    }
    virtual void didReceiveResponse(UrlSession&, UrlSessionTask&, const UrlResponse&,
                                    std::function<void(UrlSessionResponseDisposition)> proceed) {
        proceed(UrlSessionResponseDisposition::Allow);
    }
    virtual void didReceiveData(UrlSession&, UrlSessionTask&, const fnd::Data&) {}
    virtual void willCacheResponse(UrlSession&, UrlSessionTask&, const CachedUrlResponse& proposed,
                                   std::function<void(std::optional<CachedUrlResponse>)> proceed) {
        proceed(proposed);
    }
    virtual void didCompleteWithError(UrlSession&, UrlSessionTask&, const std::optional<fnd::Error>& error) {
        (void)error;
    }
};

// The answer of a task made with a completion handler: the body (none after an error),
// the response when one came, and the error.
using DataTaskCompletion =
    std::function<void(std::optional<fnd::Data>, std::optional<UrlResponse>, std::optional<fnd::Error>)>;

// One load of a session: a data task, or an upload task whose body comes from a file or
// from bytes. Made suspended; resume() starts it.
class UrlSessionTask : public std::enable_shared_from_this<UrlSessionTask> {
public:
    enum class Kind { Data, Upload };

    uint64_t taskIdentifier() const { return m_identifier; }
    Kind kind() const { return m_kind; }
    const UrlRequest& originalRequest() const { return m_original; }
    UrlRequest currentRequest() const;
    std::optional<UrlResponse> response() const;
    std::optional<fnd::Error> error() const;
    UrlSessionTaskState state() const;
    std::string taskDescription() const;
    void setTaskDescription(std::string description);

    int64_t countOfBytesReceived() const;
    int64_t countOfBytesSent() const;
    int64_t countOfBytesExpectedToSend() const;
    int64_t countOfBytesExpectedToReceive() const; // -1 until known

    // Starts a suspended task; does nothing otherwise.
    void resume();
    // Starts a suspended task like resume(), for a worker thread that has nothing left to
    // do but let it run. While the network thread sleeps idle, this thread runs the network
    // loop until the load has something to tell the delegate (a small exchange: all of it),
    // then delivers it here, as an operation of the delegate queue, when the queue has
    // room. The network thread and the delegate queue's workers carry on with the rest, or
    // with all of it when the network thread is busy, so the calls, their order and their
    // queue stay those of resume(); only two wake-ups of sleeping threads are saved.
    void resumeOnThisThread();
    // Ends the task with the -999 error (delivered like any completion); a completed task
    // stays as it is.
    void cancel();

    class Client;

private:
    friend class UrlSession;
    UrlSessionTask(std::shared_ptr<UrlSession> session, uint64_t identifier, Kind kind, UrlRequest request,
                   std::optional<std::string> uploadFile, DataTaskCompletion completion);
    // After a call of this kind the rest of the queue waits for answerResponse().
    enum class Gate { None, AwaitResponseAnswer };
    struct Pending {
        std::function<void()> call;
        Gate gate { Gate::None };
    };
    // Queues a delegate call behind this task's earlier ones.
    void deliver(std::function<void()> call, Gate gate = Gate::None);
    // The queue to start a drain on, when one is due and none runs (marks it running).
    std::shared_ptr<fnd::OperationQueue> queueForDrainLocked();
    void startDrain(const std::shared_ptr<fnd::OperationQueue>& queue, bool here = false);
    void drain();
    void answerResponse(UrlSessionResponseDisposition disposition);
    bool responseRefused() const;
    void complete(const std::optional<fnd::Error>& error, std::optional<fnd::Data> body);

    const uint64_t m_identifier;
    const Kind m_kind;
    const UrlRequest m_original;
    const std::optional<std::string> m_uploadFile;
    std::shared_ptr<UrlSession> m_session; // while not completed
    mutable std::mutex m_mutex;            // guards the fields below
    DataTaskCompletion m_completion;
    UrlRequest m_current; // after redirects
    std::shared_ptr<detail::UrlLoad> m_load;
    UrlSessionTaskState m_state { UrlSessionTaskState::Suspended };
    std::optional<UrlResponse> m_response;
    std::optional<fnd::Error> m_error;
    std::string m_description;
    int64_t m_bytesReceived { 0 };
    std::deque<Pending> m_calls;
    bool m_draining { false };
    bool m_carried { false };        // resumeOnThisThread() delivers what is queued once the load reported
    bool m_awaitingAnswer { false }; // the delegate has not yet answered the response
    bool m_responseRefused { false };
};

// A set of tasks that share a configuration, a delegate and a delegate queue.
//
// Design notes:
//  1. Loads run on the platform's network thread; the delegate hears of them on the
//     delegate queue (a serial operation queue unless one is given), one task's calls in
//     order. Tasks with a completion handler report through it instead of the delegate's
//     response, data, cache and completion calls (challenges and redirects still reach
//     the delegate).
//  2. The session keeps its delegate, and each running task keeps the session, until the
//     session is invalidated and its last task has completed; then the delegate hears
//     didBecomeInvalid and is let go. An invalidated session makes no new tasks.
//  3. Tasks of one session share kept-alive connections.
//  4. A load does not wait for the delegate's answer to a response: it reads on, and the
//     calls it reports queue up behind the response call until the answer comes (at once
//     when the delegate answers inside the call, with no further hop between threads). A
//     refused response cancels the task: what was queued is dropped, and the delegate
//     hears the cancelled error.
class UrlSession : public std::enable_shared_from_this<UrlSession> {
public:
    // The shared session: default configuration, no delegate.
    static std::shared_ptr<UrlSession> shared();
    static std::shared_ptr<UrlSession> make(UrlSessionConfiguration configuration,
                                            std::shared_ptr<UrlSessionDelegate> delegate = nullptr,
                                            std::shared_ptr<fnd::OperationQueue> delegateQueue = nullptr);

    // Tasks are made suspended; none once the session is invalidated.
    std::shared_ptr<UrlSessionTask> dataTask(const UrlRequest& request, DataTaskCompletion completion = nullptr);
    std::shared_ptr<UrlSessionTask> uploadTask(const UrlRequest& request, const std::string& fromFile,
                                               DataTaskCompletion completion = nullptr);
    std::shared_ptr<UrlSessionTask> uploadTask(const UrlRequest& request, fnd::Data body,
                                               DataTaskCompletion completion = nullptr);

    // Lets running tasks finish, then invalidates.
    void finishTasksAndInvalidate();
    // Cancels every task, then invalidates.
    void invalidateAndCancel();

    // Tasks made and not yet completed.
    std::vector<std::shared_ptr<UrlSessionTask>> tasks() const;
    const UrlSessionConfiguration& configuration() const { return m_configuration; }
    std::shared_ptr<UrlSessionDelegate> delegate() const;
    const std::shared_ptr<fnd::OperationQueue>& delegateQueue() const { return m_delegateQueue; }

    // Bodies a task with a completion handler collects: a longer one fails with
    // UrlErrorCode::DataLengthExceedsMaximum.
    static constexpr size_t kMaxCollectedBodyBytes = 64 * 1024 * 1024;

    ~UrlSession();
    UrlSession(const UrlSession&) = delete;
    UrlSession& operator=(const UrlSession&) = delete;

private:
    friend class UrlSessionTask;
    UrlSession(UrlSessionConfiguration configuration, std::shared_ptr<UrlSessionDelegate> delegate,
               std::shared_ptr<fnd::OperationQueue> delegateQueue);
    std::shared_ptr<UrlSessionTask> makeTask(UrlSessionTask::Kind kind, UrlRequest request,
                                             std::optional<std::string> uploadFile, DataTaskCompletion completion);
    void taskCompleted(const UrlSessionTask& task);
    void becomeInvalidIfDone();

    const UrlSessionConfiguration m_configuration;
    const std::shared_ptr<fnd::OperationQueue> m_delegateQueue;
    const int64_t m_connectionId;
    mutable std::mutex m_mutex; // guards the fields below
    std::shared_ptr<UrlSessionDelegate> m_delegate;
    std::map<uint64_t, std::shared_ptr<UrlSessionTask>> m_tasks;
    uint64_t m_nextIdentifier { 1 };
    bool m_invalidating { false };
    bool m_invalidated { false };
};

} // namespace pnet
