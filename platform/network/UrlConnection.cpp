/*
 * Runs a URL load and passes its events to a delegate on a run loop, or collects them while the
 * calling thread waits. start() builds the settings, wraps connection and delegate in a Client and
 * gives that to a UrlLoad, which calls the Client back at each step. A cancelled flag, read before
 * each delegate call, silences the delegate, while the mutex guards the connection's other
 * changing state. The synchronous path leaves delegates out: its own client gathers the answer on
 * the network thread and wakes the caller at the end.
 */
#include "platform/network/UrlConnection.h"

#include "platform/foundation/Thread.h"
#include "platform/network/CookieStorage.h"
#include "platform/network/UrlError.h"
#include "platform/network/UrlLoad.h"

#include <atomic>
#include <condition_variable>

namespace pnet {

namespace detail {

std::shared_ptr<fnd::RunLoop> networkLoop() {
    // Never stopped, never destroyed: loads may run until the process ends.
    static auto* thread = new std::shared_ptr<fnd::RunLoopThread>(fnd::RunLoopThread::start("url-loading"));
    return (*thread)->runLoop();
}

// Asking this starts the network thread if it is not running yet, since networkLoop() creates it
// on first use.
bool isNetworkThread() {
    return networkLoop()->isCurrent();
}

int64_t newConnectionId() {
    // Far above the ids other users of the HTTP stream count up from 1.
    static std::atomic<int64_t> next { int64_t(1) << 40 };
    return next++;
}

} // namespace detail

namespace {

// The empty deleter lets the process-wide storage, which is held by reference, be passed where a
// shared_ptr is expected; dropping the last copy does not destroy it.
std::shared_ptr<CookieStorage> sharedCookies() {
    return std::shared_ptr<CookieStorage>(&CookieStorage::shared(), [](CookieStorage*) {});
}

detail::UrlLoadSettings connectionSettings(const UrlRequest& request) {
    // Made once, so delegate connections and synchronous sends all carry the same id.
    static const int64_t connectionId = detail::newConnectionId();
    detail::UrlLoadSettings settings;
    settings.cookies = sharedCookies();
    // The cache is picked when the settings are built, so a later UrlCache::setShared affects only
    // connections started after it.
    settings.cache = UrlCache::shared();
    settings.credentials = UrlCredentialStorage::shared();
    settings.requestTimeout = request.timeoutInterval();
    settings.connectionId = connectionId;
    return settings;
}

} // namespace

// Turns the load's reports into delegate calls; holds the connection while it runs. Once
// the connection is cancelled the delegate hears nothing more, even of events that were
// already on their way.
class UrlConnection::Client : public detail::UrlLoadClient {
public:
    Client(std::shared_ptr<UrlConnection> connection, std::shared_ptr<UrlConnectionDelegate> delegate)
        : m_connection(std::move(connection)), m_delegate(std::move(delegate)) {}

    void loadWillRedirect(const UrlRequest& next, const UrlResponse& redirect,
                          std::function<void(std::optional<UrlRequest>)> proceed) override {
        auto delegate = listener();
        // The load gets its answer even when no delegate is left to ask. A delegate that returns
        // none passes that none on to the load.
        proceed(delegate ? delegate->willSendRequest(*m_connection, next, redirect) : next);
    }
    void loadDidReceiveChallenge(const UrlAuthenticationChallenge& challenge, ChallengeCompletion answer) override {
        if (auto delegate = listener()) {
            delegate->willSendRequestForAuthenticationChallenge(*m_connection, challenge, std::move(answer));
        } else {
            // A null listener has two causes: after a cancel the challenge is cancelled too, while
            // a connection made without a delegate gets the default handling.
            answer(m_connection->m_cancelled ? AuthChallengeDisposition::CancelAuthenticationChallenge
                                             : AuthChallengeDisposition::PerformDefaultHandling,
                   std::nullopt);
        }
    }
    bool loadShouldUseCredentialStorage() override {
        auto delegate = listener();
        return !delegate || delegate->shouldUseCredentialStorage(*m_connection);
    }
    void loadDidReceiveResponse(const UrlResponse& response, std::function<void(bool)> proceed) override {
        if (auto delegate = listener()) {
            delegate->didReceiveResponse(*m_connection, response);
        }
        // The delegate has no say here; one that does not want the body calls cancel() on the
        // connection.
        proceed(true);
    }
    void loadDidReceiveData(const fnd::Data& chunk) override {
        if (auto delegate = listener()) {
            delegate->didReceiveData(*m_connection, chunk);
        }
    }
    void loadDidSendBodyData(int64_t sent, int64_t totalSent, int64_t totalExpected) override {
        if (auto delegate = listener()) {
            delegate->didSendBodyData(*m_connection, sent, totalSent, totalExpected);
        }
    }
    void loadWillCacheResponse(const CachedUrlResponse& proposed,
                               std::function<void(std::optional<CachedUrlResponse>)> proceed) override {
        auto delegate = listener();
        proceed(delegate ? delegate->willCacheResponse(*m_connection, proposed)
                         : std::optional<CachedUrlResponse>(proposed));
    }
    void loadDidFinish(const std::optional<fnd::Error>& error) override {
        // Fetched before the reset below, which would otherwise leave nobody to tell about the
        // end. The local copy keeps the delegate alive through its last call.
        auto delegate = listener();
        m_delegate.reset();
        {
            // The lock ends before the delegate is called, because the delegate may call cancel()
            // or currentRequest(), which take the same non-recursive mutex.
            std::lock_guard lock(m_connection->m_mutex);
            m_connection->m_delegate.reset();
        }
        if (delegate) {
            if (error) {
                delegate->didFailWithError(*m_connection, *error);
            } else {
                delegate->didFinishLoading(*m_connection);
            }
        }
    }

private:
    // Each call looks at the flag afresh, so an event queued before cancel() finds no listener
    // when it is delivered. The returned copy holds the delegate for the length of the call.
    std::shared_ptr<UrlConnectionDelegate> listener() const { return m_connection->m_cancelled ? nullptr : m_delegate; }

    std::shared_ptr<UrlConnection> m_connection;
    std::shared_ptr<UrlConnectionDelegate> m_delegate;
};

UrlConnection::UrlConnection(UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate)
    : m_original(std::move(request)), m_delegate(std::move(delegate)) {}

UrlConnection::~UrlConnection() = default;

std::shared_ptr<UrlConnection>
UrlConnection::make(const UrlRequest& request, std::shared_ptr<UrlConnectionDelegate> delegate, bool startImmediately) {
    if (!request.url()) {
        return nullptr;
    }
    auto connection = std::shared_ptr<UrlConnection>(new UrlConnection(request, std::move(delegate)));
    if (startImmediately) {
        connection->start();
    }
    return connection;
}

void UrlConnection::scheduleInRunLoop(std::shared_ptr<fnd::RunLoop> loop, const std::string& mode) {
    std::lock_guard lock(m_mutex);
    // Ignored once the connection has started, and also after cancel(), which sets the same flag.
    if (!m_started) {
        m_loop = std::move(loop);
        m_mode = mode;
    }
}

void UrlConnection::start() {
    std::shared_ptr<detail::UrlLoad> load;
    {
        std::lock_guard lock(m_mutex);
        if (m_started) {
            return;
        }
        m_started = true;
        if (!m_loop) {
            // This is the loop of the thread calling start(), not of the one that created the
            // connection.
            m_loop = fnd::RunLoop::currentShared();
        }
        auto settings = connectionSettings(m_original);
        // Without a delegate there is nobody to put a server-trust question to.
        settings.askAboutServerTrust = m_delegate != nullptr;
        settings.reportCancel = false;
        // The Client's strong reference to the connection lets callers drop theirs while the load
        // runs. shared_from_this() needs an owning shared_ptr, which make() provides.
        auto client = std::make_shared<Client>(shared_from_this(), m_delegate);
        m_load = detail::UrlLoad::make(m_original, std::move(settings), client, m_loop, m_mode);
        load = m_load;
    }
    // Started outside the lock, so that a callback that needs m_mutex cannot block on this thread.
    load->start();
}

void UrlConnection::cancel() {
    // Set before the mutex is taken, so delegate calls stop at once even if another thread holds
    // the lock.
    m_cancelled = true;
    std::shared_ptr<detail::UrlLoad> load;
    {
        std::lock_guard lock(m_mutex);
        // Cancelling before start() uses up the connection: a later start() returns early and no
        // load is made.
        m_started = true;
        load = m_load;
        m_delegate.reset();
    }
    if (load) {
        load->cancel();
    }
}

UrlRequest UrlConnection::currentRequest() const {
    std::lock_guard lock(m_mutex);
    // Until a load exists, which includes a connection cancelled before its start, this is the
    // original request.
    return m_load ? m_load->currentRequest() : m_original;
}

UrlConnection::SynchronousResult UrlConnection::sendSynchronousRequest(const UrlRequest& request,
                                                                       double deadlineSeconds) {
    if (detail::isNetworkThread()) {
        // The network thread would wait for itself.
        SynchronousResult refused;
        refused.error = makeUrlError(UrlErrorCode::Unknown, request.urlString());
        return refused;
    }
    struct Collector : detail::UrlLoadClient {
        std::mutex mutex;
        std::condition_variable done;
        bool finished { false };
        SynchronousResult result;

        void loadWillRedirect(const UrlRequest& next, const UrlResponse&,
                              std::function<void(std::optional<UrlRequest>)> proceed) override {
            proceed(next);
        }
        void loadDidReceiveChallenge(const UrlAuthenticationChallenge&, ChallengeCompletion answer) override {
            answer(AuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
        }
        void loadDidReceiveResponse(const UrlResponse& response, std::function<void(bool)> proceed) override {
            result.response = response;
            // A new response starts the body over, so bytes from an earlier one do not end up in
            // front of it.
            result.data.clear();
            proceed(true);
        }
        void loadDidReceiveData(const fnd::Data& chunk) override {
            result.data.insert(result.data.end(), chunk.begin(), chunk.end());
        }
        void loadDidSendBodyData(int64_t, int64_t, int64_t) override {}
        void loadWillCacheResponse(const CachedUrlResponse& proposed,
                                   std::function<void(std::optional<CachedUrlResponse>)> proceed) override {
            proceed(proposed);
        }
        void loadDidFinish(const std::optional<fnd::Error>& error) override {
            // The callbacks above write the result without the lock. Setting `finished` under it
            // makes those writes visible to the waiting thread.
            std::lock_guard lock(mutex);
            result.error = error;
            finished = true;
            done.notify_all();
        }
    };
    auto collector = std::make_shared<Collector>();
    auto settings = connectionSettings(request);
    settings.maxCollectedBytes = kMaxSynchronousBodyBytes;
    // The default of 0 sets no limit on the whole exchange; the request's own time-out still
    // applies.
    settings.resourceTimeout = deadlineSeconds;
    auto load =
        detail::UrlLoad::make(request, std::move(settings), collector, detail::networkLoop(), fnd::kDefaultRunLoopMode);
    load->start();
    std::unique_lock lock(collector->mutex);
    // The predicate covers a load that finishes before the wait begins, as well as spurious
    // wake-ups.
    collector->done.wait(lock, [&] { return collector->finished; });
    return std::move(collector->result);
}

} // namespace pnet
