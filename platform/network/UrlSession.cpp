/*
 * Runs URL loads as session tasks and passes what the network thread reports to a delegate or
 * completion handler on the delegate queue. The session makes a task; resume() turns the session's
 * settings into a load, with a Client that receives the load's reports. The Client wraps delegate
 * calls in closures that deliver() appends to the task's queue and drain() runs one by one.
 * complete() queues the final call, which takes the task out of the session and may let an
 * invalidated session finish. Where both locks are needed, the task's mutex is taken before the
 * session's.
 */
#include "platform/network/UrlSession.h"

#include "platform/network/UrlConnection.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlLoad.h"

namespace pnet {

UrlSessionConfiguration UrlSessionConfiguration::defaultConfiguration() {
    UrlSessionConfiguration configuration;
    configuration.urlCache = UrlCache::shared();
    // CookieStorage::shared() gives a reference to an object this pointer does not own, so the
    // deleter does nothing. A plain shared_ptr would delete the shared storage along with the last
    // configuration.
    configuration.httpCookieStorage = std::shared_ptr<CookieStorage>(&CookieStorage::shared(), [](CookieStorage*) {});
    configuration.urlCredentialStorage = UrlCredentialStorage::shared();
    return configuration;
}

// Makes new stores on each call, so two sessions share them only when they are made from copies of
// the same configuration.
UrlSessionConfiguration UrlSessionConfiguration::ephemeralConfiguration() {
    UrlSessionConfiguration configuration;
    configuration.urlCache = UrlCache::make();
    configuration.httpCookieStorage = std::make_shared<CookieStorage>();
    configuration.urlCredentialStorage = UrlCredentialStorage::make();
    return configuration;
}

UrlSessionConfiguration UrlSessionConfiguration::backgroundConfiguration(std::string identifier) {
    UrlSessionConfiguration configuration = defaultConfiguration();
    configuration.identifier = std::move(identifier);
    return configuration;
}

// Carries one task's load reports to the delegate queue.
class UrlSessionTask::Client : public detail::UrlLoadClient {
public:
    // The strong references keep task, session and delegate usable for as long as the client can
    // still report, even if the caller has dropped its own.
    Client(std::shared_ptr<UrlSessionTask> task, std::shared_ptr<UrlSession> session,
           std::shared_ptr<UrlSessionDelegate> delegate, bool collects)
        : m_task(std::move(task)), m_session(std::move(session)), m_delegate(std::move(delegate)),
          m_collects(collects) {}

    void loadWillRedirect(const UrlRequest& next, const UrlResponse& redirect,
                          std::function<void(std::optional<UrlRequest>)> proceed) override {
        // Runs on whichever thread answers the redirect, and holds the task itself because the
        // answer may come late. The chosen request is stored before the load goes on, and the lock
        // ends with the if block, so proceed runs unlocked. An empty choice leaves
        // currentRequest() as it was and is passed on to the load.
        auto record = [owner = m_task, proceed = std::move(proceed)](std::optional<UrlRequest> chosen) {
            if (chosen) {
                std::lock_guard lock(owner->m_mutex);
                owner->m_current = *chosen;
            }
            proceed(std::move(chosen));
        };
        // With no delegate to ask, the proposed request is followed unchanged. Tasks with a
        // completion handler still ask when the session has a delegate.
        if (!m_delegate) {
            record(next);
            return;
        }
        post([next, redirect, record](UrlSessionDelegate& delegate, UrlSession& session, UrlSessionTask& task) {
            delegate.willPerformHttpRedirection(session, task, redirect, next, record);
        });
    }
    void loadDidReceiveChallenge(const UrlAuthenticationChallenge& challenge, ChallengeCompletion answer) override {
        if (!m_delegate) {
            answer(AuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
            return;
        }
        post([challenge, answer](UrlSessionDelegate& delegate, UrlSession& session, UrlSessionTask& task) {
            // Server trust goes to the session-wide method, which gets no task; the other
            // authentication methods go to the task's method.
            if (challenge.protectionSpace.authenticationMethod == kAuthenticationMethodServerTrust) {
                delegate.didReceiveChallenge(session, challenge, answer);
            } else {
                delegate.taskDidReceiveChallenge(session, task, challenge, answer);
            }
        });
    }
    void loadDidReceiveResponse(const UrlResponse& response, std::function<void(bool)> proceed) override {
        {
            std::lock_guard lock(m_task->m_mutex);
            m_task->m_response = response;
        }
        if (m_collects || !m_delegate) {
            // A further response starts the collected body afresh, so bytes gathered for an
            // earlier one do not end up in front of it.
            m_body.clear();
            proceed(true);
            return;
        }
        // The load reads on at once; what it reports next waits in the task's delivery queue
        // behind the delegate's answer (design note 4).
        m_task->deliver(
            [task = m_task, session = m_session, delegate = m_delegate, response] {
                // The delegate may keep the continuation for long, so it holds the task weakly; an
                // answer that comes after the task is gone does nothing.
                std::weak_ptr<UrlSessionTask> weak = task;
                delegate->didReceiveResponse(*session, *task, response,
                                             [weak](UrlSessionResponseDisposition disposition) {
                                                 if (auto answered = weak.lock()) {
                                                     answered->answerResponse(disposition);
                                                 }
                                             });
            },
            Gate::AwaitResponseAnswer);
        proceed(true);
    }
    void loadDidReceiveData(const fnd::Data& chunk) override {
        {
            // The count goes up when bytes arrive, not when the delegate hears of them, so it can
            // run ahead of the didReceiveData calls.
            std::lock_guard lock(m_task->m_mutex);
            m_task->m_bytesReceived += static_cast<int64_t>(chunk.size());
        }
        if (m_collects) {
            m_body.insert(m_body.end(), chunk.begin(), chunk.end());
        } else if (m_delegate) {
            // The chunk is captured by value because the call runs later, after this function has
            // returned.
            post([chunk](UrlSessionDelegate& delegate, UrlSession& session, UrlSessionTask& task) {
                delegate.didReceiveData(session, task, chunk);
            });
        }
    }
    void loadDidSendBodyData(int64_t sent, int64_t totalSent, int64_t totalExpected) override {
        if (m_delegate) {
            post([sent, totalSent, totalExpected](UrlSessionDelegate& delegate, UrlSession& session,
                                                  UrlSessionTask& task) {
                delegate.didSendBodyData(session, task, sent, totalSent, totalExpected);
            });
        }
    }
    void loadWillCacheResponse(const CachedUrlResponse& proposed,
                               std::function<void(std::optional<CachedUrlResponse>)> proceed) override {
        // A task with a completion handler, or without a delegate, accepts the proposed cache
        // entry as it is.
        if (m_collects || !m_delegate) {
            proceed(proposed);
            return;
        }
        post([proposed, proceed](UrlSessionDelegate& delegate, UrlSession& session, UrlSessionTask& task) {
            delegate.willCacheResponse(session, task, proposed, proceed);
        });
    }
    void loadDidFinish(const std::optional<fnd::Error>& error) override {
        // A collecting task that succeeds hands over its body even when it is empty, so the
        // handler can tell an empty body from none. After an error, or for a delegate task, there
        // is no body.
        std::optional<fnd::Data> body;
        if (m_collects && !error) {
            body = std::move(m_body);
        }
        m_task->complete(error, std::move(body));
    }

private:
    using Call = std::function<void(UrlSessionDelegate&, UrlSession&, UrlSessionTask&)>;

    // Queues a delegate call behind the task's earlier ones; the call holds what it needs.
    // After the delegate refused the response nothing more is told but the completion.
    void post(Call call) {
        // The refusal is checked when the call runs, not when it is queued, because data can be
        // queued before the delegate has answered the response. complete() goes to deliver()
        // directly, so its final call is not dropped by this check.
        m_task->deliver([task = m_task, session = m_session, delegate = m_delegate, call = std::move(call)] {
            if (!task->responseRefused()) {
                call(*delegate, *session, *task);
            }
        });
    }

    std::shared_ptr<UrlSessionTask> m_task;
    std::shared_ptr<UrlSession> m_session;
    std::shared_ptr<UrlSessionDelegate> m_delegate;
    const bool m_collects;
    fnd::Data m_body; // touched on the network thread only
};

// m_current is copied from m_original, not from the moved-from request. This relies on m_original
// being declared before m_current in the class.
UrlSessionTask::UrlSessionTask(std::shared_ptr<UrlSession> session, uint64_t identifier, Kind kind, UrlRequest request,
                               std::optional<std::string> uploadFile, DataTaskCompletion completion)
    : m_identifier(identifier), m_kind(kind), m_original(std::move(request)), m_uploadFile(std::move(uploadFile)),
      m_session(std::move(session)), m_completion(std::move(completion)), m_current(m_original) {}

// Returns a copy made under the lock, as a redirect answer may replace the request from another
// thread. The getters for response, error and description do the same.
UrlRequest UrlSessionTask::currentRequest() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

std::optional<UrlResponse> UrlSessionTask::response() const {
    std::lock_guard lock(m_mutex);
    return m_response;
}

std::optional<fnd::Error> UrlSessionTask::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

UrlSessionTaskState UrlSessionTask::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

std::string UrlSessionTask::taskDescription() const {
    std::lock_guard lock(m_mutex);
    return m_description;
}

void UrlSessionTask::setTaskDescription(std::string description) {
    std::lock_guard lock(m_mutex);
    m_description = std::move(description);
}

int64_t UrlSessionTask::countOfBytesReceived() const {
    std::lock_guard lock(m_mutex);
    return m_bytesReceived;
}

int64_t UrlSessionTask::countOfBytesSent() const {
    std::lock_guard lock(m_mutex);
    return m_load ? m_load->bytesSent() : 0;
}

int64_t UrlSessionTask::countOfBytesExpectedToSend() const {
    std::lock_guard lock(m_mutex);
    return m_load ? m_load->bytesExpectedToSend() : 0;
}

int64_t UrlSessionTask::countOfBytesExpectedToReceive() const {
    std::lock_guard lock(m_mutex);
    return m_response ? m_response->expectedContentLength : -1;
}

// A task starts at most once: the state leaves Suspended and m_load is set under one lock, so of
// two simultaneous calls the second returns early. A cancelled task is not started either.
void UrlSessionTask::resume() {
    std::shared_ptr<detail::UrlLoad> load;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != UrlSessionTaskState::Suspended || m_load || !m_session) {
            return;
        }
        m_state = UrlSessionTaskState::Running;
        const UrlSessionConfiguration& configuration = m_session->configuration();
        // The session's cache policy goes into a copy, so originalRequest() and currentRequest()
        // still show what the caller asked for.
        UrlRequest request = m_original;
        if (request.cachePolicy() == UrlRequestCachePolicy::UseProtocolCachePolicy) {
            request.setCachePolicy(configuration.requestCachePolicy);
        }
        detail::UrlLoadSettings settings;
        // Without this setting the load gets no cookie storage at all, even if the configuration
        // has one.
        if (configuration.httpShouldSetCookies) {
            settings.cookies = configuration.httpCookieStorage;
        }
        settings.cache = configuration.urlCache;
        settings.credentials = configuration.urlCredentialStorage;
        settings.httpProxy = configuration.httpProxy;
        settings.httpsProxy = configuration.httpsProxy;
        settings.additionalHeaders = configuration.httpAdditionalHeaders;
        // A time-out set on the request wins whether it is shorter or longer: 10 seconds on the
        // request against 30 in the session gives 10, and a request with none gets 30.
        settings.requestTimeout =
            request.hasExplicitTimeout() ? request.timeoutInterval() : configuration.timeoutIntervalForRequest;
        settings.resourceTimeout = configuration.timeoutIntervalForResource;
        settings.connectionId = m_session->m_connectionId;
        settings.keepsConnection = true;
        settings.uploadFile = m_uploadFile;
        auto delegate = m_session->delegate();
        // Depends on the delegate alone, so a task with a completion handler also asks about
        // server trust when its session has a delegate.
        settings.askAboutServerTrust = delegate != nullptr;
        // cancel() leaves the completion to the load once there is one, so a cancelled load has to
        // report its end through loadDidFinish().
        settings.reportCancel = true;
        bool collects = static_cast<bool>(m_completion);
        // The limit applies to bodies gathered in memory, 64 * 1024 * 1024 = 67,108,864 bytes.
        // Delegate tasks pass their chunks on and get no limit here.
        if (collects) {
            settings.maxCollectedBytes = UrlSession::kMaxCollectedBodyBytes;
        }
        auto client = std::make_shared<Client>(shared_from_this(), m_session, std::move(delegate), collects);
        // The load is stored before the lock is released, so a cancel() from another thread finds
        // it instead of treating the task as not started.
        m_load = detail::UrlLoad::make(std::move(request), std::move(settings), client, detail::networkLoop(),
                                       fnd::kDefaultRunLoopMode);
        load = m_load;
    }
    // Started outside the lock, because the load's reports take m_mutex themselves and the mutex
    // is not recursive.
    load->start();
}

void UrlSessionTask::resumeOnThisThread() {
    auto loop = detail::networkLoop();
    // The main thread and the network thread do not lend themselves to the loop; there this is a
    // plain resume().
    if (fnd::isMainThread() || loop->isCurrent()) {
        resume();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_state != UrlSessionTaskState::Suspended || m_load || !m_session) {
            return;
        }
        // While this is set, queueForDrainLocked() starts no drain, so calls gather in m_calls for
        // this thread instead of waking a worker of the delegate queue.
        m_carried = true;
    }
    // The second function tells the loop when to stop: a call is waiting or the task has
    // completed. complete() sets the state shortly before it queues the final call. If the loop
    // stops in between, the queue is still empty here and the later deliver() starts the drain
    // itself.
    bool lent = loop->runLent([this] { resume(); },
                              [this] {
                                  std::lock_guard lock(m_mutex);
                                  return !m_calls.empty() || m_state == UrlSessionTaskState::Completed;
                              });
    std::shared_ptr<fnd::OperationQueue> queue;
    {
        // Clearing the flag and asking for a drain happen under one lock, so a call queued at the
        // same moment is picked up either here or by its own deliver().
        std::lock_guard lock(m_mutex);
        m_carried = false;
        queue = queueForDrainLocked();
    }
    // Not lent: nothing ran but what a cancel queued meanwhile; the network thread starts it.
    startDrain(queue, lent);
    // If a cancel came in meanwhile, the state is no longer Suspended and this resume() does
    // nothing.
    if (!lent) {
        resume();
    }
}

// Marks the task as Canceling under the lock and acts after releasing it, since complete() locks
// the same mutex. A second cancel returns early.
void UrlSessionTask::cancel() {
    std::shared_ptr<detail::UrlLoad> load;
    bool neverStarted = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == UrlSessionTaskState::Completed || m_state == UrlSessionTaskState::Canceling) {
            return;
        }
        m_state = UrlSessionTaskState::Canceling;
        load = m_load;
        neverStarted = !load;
    }
    if (load) {
        load->cancel();
    } else if (neverStarted) {
        // With no load to report the end, the task completes itself. The error still goes through
        // deliver(), so it arrives on the delegate queue and not inside cancel().
        complete(makeUrlError(UrlErrorCode::Cancelled, m_original.urlString()), std::nullopt);
    }
}

// Can be called from any thread, but not with m_mutex held. For three calls queued in quick
// succession, the first gets the queue and starts a drain; the other two get null and are run by
// that same drain.
void UrlSessionTask::deliver(std::function<void()> call, Gate gate) {
    std::shared_ptr<fnd::OperationQueue> queue;
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({ std::move(call), gate });
        queue = queueForDrainLocked();
    }
    startDrain(queue);
}

// The caller must hold m_mutex and pass the result to startDrain(), because m_draining is already
// set and no other drain starts until drain() clears it. One drain at a time keeps the task's
// calls in order even on a delegate queue that runs operations in parallel.
std::shared_ptr<fnd::OperationQueue> UrlSessionTask::queueForDrainLocked() {
    if (m_draining || m_carried || m_awaitingAnswer || m_calls.empty() || !m_session) {
        return nullptr;
    }
    m_draining = true;
    return m_session->delegateQueue();
}

// Must be called without m_mutex, since drain() may run right here and locks it. A null queue
// means no drain is due. The operation holds the task, which therefore outlives the wait in the
// queue.
void UrlSessionTask::startDrain(const std::shared_ptr<fnd::OperationQueue>& queue, bool here) {
    if (!queue) {
        return;
    }
    auto self = shared_from_this();
    if (here) {
        queue->addOperationAndRunHere([self] { self->drain(); });
    } else {
        queue->addOperation([self] { self->drain(); });
    }
}

void UrlSessionTask::drain() {
    while (true) {
        Pending next;
        {
            std::lock_guard lock(m_mutex);
            if (m_calls.empty() || m_awaitingAnswer) {
                // Cleared under the same lock that found nothing to run. Otherwise a deliver() in
                // between would see a drain still running, and its call would stay in the queue.
                m_draining = false;
                return;
            }
            next = std::move(m_calls.front());
            m_calls.pop_front();
            // Closed before the call, so an answer given during it opens the gate again
            // and the drain goes on without a further hop.
            m_awaitingAnswer = next.gate == Gate::AwaitResponseAnswer;
        }
        // Runs without the lock, so the delegate may use the task from inside the call, for
        // example to read state() or to cancel().
        next.call();
    }
}

// Opens the gate behind the response call. With two data calls waiting, Allow lets the drain run
// both; Cancel makes both return without reaching the delegate, and the final call follows. When
// the answer comes inside the call, m_draining is still set, so no second drain starts and the
// current one goes on.
void UrlSessionTask::answerResponse(UrlSessionResponseDisposition disposition) {
    bool refused = disposition != UrlSessionResponseDisposition::Allow;
    std::shared_ptr<fnd::OperationQueue> queue;
    {
        std::lock_guard lock(m_mutex);
        // No answer is awaited, so a repeated answer is ignored and the first one stands.
        if (!m_awaitingAnswer) {
            return;
        }
        m_awaitingAnswer = false;
        // Set under the lock that opens the gate, so no waiting call can run before it sees the
        // refusal.
        m_responseRefused = refused;
        queue = queueForDrainLocked();
    }
    startDrain(queue);
    if (refused) {
        // Stops a load that is still reading. If the load has already finished, this does nothing,
        // and the final call from complete() reports the cancelled error instead.
        cancel();
    }
}

bool UrlSessionTask::responseRefused() const {
    std::lock_guard lock(m_mutex);
    return m_responseRefused;
}

// Whichever end comes first wins, a finished load or a cancel; later ones return at the state
// check. The state is Completed from here on, although the handler or delegate hears of it when
// the queued call runs.
void UrlSessionTask::complete(const std::optional<fnd::Error>& error, std::optional<fnd::Data> body) {
    std::shared_ptr<UrlSession> session;
    DataTaskCompletion completion;
    std::optional<UrlResponse> response; // for a completion handler only
    {
        std::lock_guard lock(m_mutex);
        if (m_state == UrlSessionTaskState::Completed) {
            return;
        }
        m_state = UrlSessionTaskState::Completed;
        m_error = error;
        session = m_session;
        // Moved out, so the handler and what it captured are let go once the final call is
        // destroyed.
        completion = std::move(m_completion);
        if (completion) {
            response = m_response;
        }
    }
    if (!session) {
        return;
    }
    auto self = shared_from_this();
    auto delegate = session->delegate();
    // Queued like the other calls, so it comes after the task's earlier data and waits for an
    // unanswered response. The lambda is mutable so that the body can be moved to the handler
    // without a copy.
    deliver([self, session, delegate, completion = std::move(completion), response = std::move(response), error,
             body = std::move(body)]() mutable {
        if (completion) {
            completion(std::move(body), response, error);
        } else if (delegate) {
            // A refused response ends the task as cancelled, even when the load had already
            // read the rest.
            std::optional<fnd::Error> reported = error;
            if (self->responseRefused()) {
                // The stored error is replaced as well, so error() agrees with what the delegate
                // is told. The lock comes after responseRefused(), which takes the same mutex.
                reported = makeUrlError(UrlErrorCode::Cancelled, self->m_original.urlString());
                std::lock_guard lock(self->m_mutex);
                self->m_error = reported;
            }
            delegate->didCompleteWithError(*session, *self, reported);
        }
        // Comes after the handler or delegate has returned, so didBecomeInvalid is queued behind
        // the last task's completion. It is called without the task's lock, as it takes the
        // session's.
        session->taskCompleted(*self);
        std::lock_guard lock(self->m_mutex);
        // Session and task hold each other: the session by its task map, the task by this pointer.
        // taskCompleted() removed the one and this removes the other. The closure's own session
        // reference keeps the session from being destroyed under the lock.
        self->m_session.reset();
        self->m_load.reset();
    });
}

// Made on first use; C++ makes sure that simultaneous first calls create just one.
std::shared_ptr<UrlSession> UrlSession::shared() {
    static std::shared_ptr<UrlSession> session = make(UrlSessionConfiguration::defaultConfiguration());
    return session;
}

std::shared_ptr<UrlSession> UrlSession::make(UrlSessionConfiguration configuration,
                                             std::shared_ptr<UrlSessionDelegate> delegate,
                                             std::shared_ptr<fnd::OperationQueue> delegateQueue) {
    if (!delegateQueue) {
        delegateQueue = fnd::OperationQueue::make("url-session delegate");
        // One operation at a time makes the session's own queue serial across its tasks. A queue
        // given by the caller keeps its own limit.
        delegateQueue->setMaxConcurrentOperationCount(1);
    }
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<UrlSession>(
        new UrlSession(std::move(configuration), std::move(delegate), std::move(delegateQueue)));
}

// The connection id is drawn once per session and handed to the load of each task;
// becomeInvalidIfDone() releases the kept connection under the same id.
UrlSession::UrlSession(UrlSessionConfiguration configuration, std::shared_ptr<UrlSessionDelegate> delegate,
                       std::shared_ptr<fnd::OperationQueue> delegateQueue)
    : m_configuration(std::move(configuration)), m_delegateQueue(std::move(delegateQueue)),
      m_connectionId(detail::newConnectionId()), m_delegate(std::move(delegate)) {}

UrlSession::~UrlSession() = default;

// Returns a shared copy, because becomeInvalidIfDone() moves the delegate out; after that the
// result is null.
std::shared_ptr<UrlSessionDelegate> UrlSession::delegate() const {
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

// The check and the insertion share one lock, so no task can slip in after the session has found
// its map empty and become invalid. Callers get null once invalidation has begun. Identifiers
// count up from 1 within the session.
std::shared_ptr<UrlSessionTask> UrlSession::makeTask(UrlSessionTask::Kind kind, UrlRequest request,
                                                     std::optional<std::string> uploadFile,
                                                     DataTaskCompletion completion) {
    std::lock_guard lock(m_mutex);
    if (m_invalidating) {
        return nullptr;
    }
    uint64_t identifier = m_nextIdentifier++;
    auto task = std::shared_ptr<UrlSessionTask>(new UrlSessionTask(
        shared_from_this(), identifier, kind, std::move(request), std::move(uploadFile), std::move(completion)));
    m_tasks.emplace(identifier, task);
    return task;
}

std::shared_ptr<UrlSessionTask> UrlSession::dataTask(const UrlRequest& request, DataTaskCompletion completion) {
    return makeTask(UrlSessionTask::Kind::Data, request, std::nullopt, std::move(completion));
}

std::shared_ptr<UrlSessionTask> UrlSession::uploadTask(const UrlRequest& request, const std::string& fromFile,
                                                       DataTaskCompletion completion) {
    return makeTask(UrlSessionTask::Kind::Upload, request, fromFile, std::move(completion));
}

std::shared_ptr<UrlSessionTask> UrlSession::uploadTask(const UrlRequest& request, fnd::Data body,
                                                       DataTaskCompletion completion) {
    // The body goes into a copy of the request, so the caller's request stays as it was while
    // originalRequest() carries the body.
    UrlRequest withBody = request;
    withBody.setHttpBody(std::move(body));
    return makeTask(UrlSessionTask::Kind::Upload, std::move(withBody), std::nullopt, std::move(completion));
}

// A snapshot in order of creation, since the map is sorted by rising identifiers. Tasks may
// complete while the caller walks it.
std::vector<std::shared_ptr<UrlSessionTask>> UrlSession::tasks() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<UrlSessionTask>> all;
    for (const auto& [identifier, task] : m_tasks) {
        all.push_back(task);
    }
    return all;
}

// A task that was made but not resumed still counts as open, so the session becomes invalid after
// that one has also run or been cancelled. With no open tasks it happens at once.
void UrlSession::finishTasksAndInvalidate() {
    {
        std::lock_guard lock(m_mutex);
        m_invalidating = true;
    }
    becomeInvalidIfDone();
}

void UrlSession::invalidateAndCancel() {
    {
        std::lock_guard lock(m_mutex);
        m_invalidating = true;
    }
    // Walks the copy from tasks() without holding the session's lock. cancel() takes the task's
    // lock, and resume() takes the session's while holding the task's, so the opposite order here
    // could deadlock.
    for (const auto& task : tasks()) {
        task->cancel();
    }
    becomeInvalidIfDone();
}

// The inner block releases the lock before becomeInvalidIfDone() takes it again.
void UrlSession::taskCompleted(const UrlSessionTask& task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.erase(task.taskIdentifier());
    }
    becomeInvalidIfDone();
}

// Called after each event that could end the session; it acts when invalidation was asked for and
// no tasks are left. m_invalidated lets a single caller through, so didBecomeInvalid is queued
// once even if two threads arrive together.
void UrlSession::becomeInvalidIfDone() {
    std::shared_ptr<UrlSessionDelegate> delegate;
    {
        std::lock_guard lock(m_mutex);
        if (!m_invalidating || m_invalidated || !m_tasks.empty()) {
            return;
        }
        m_invalidated = true;
        // Taking the delegate out ends the session's hold on it, which also breaks a cycle when
        // the delegate owns the session. The queued operation keeps both until the last call is
        // made.
        delegate = std::move(m_delegate);
    }
    detail::releaseKeptConnection(m_connectionId);
    auto self = shared_from_this();
    m_delegateQueue->addOperation([self, delegate] {
        if (delegate) {
            delegate->didBecomeInvalid(*self, std::nullopt);
        }
    });
}

} // namespace pnet
