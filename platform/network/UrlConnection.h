#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/UrlCache.h"
#include "platform/network/UrlCredential.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlResponse.h"

namespace pnet {

namespace detail {
class UrlLoad;
}

class UrlConnection;

// What a connection tells its delegate, on the run loop it is scheduled in. Every method
// is optional: the defaults behave as if the delegate did not have it.
class UrlConnectionDelegate {
public:
    virtual ~UrlConnectionDelegate() = default;
    // Before a redirect is followed: the request to send instead, or none to take the
    // redirect response as the answer. Not called for the first request.
    virtual std::optional<UrlRequest> willSendRequest(UrlConnection&, const UrlRequest& request,
                                                      const UrlResponse& redirectResponse) {
        (void)redirectResponse;
        return request;
    }
    // Answer once, from any thread. A server-trust challenge holds the TLS handshake until
    // answered (at most the request's time-out), so answer it promptly.
    virtual void willSendRequestForAuthenticationChallenge(UrlConnection&, const UrlAuthenticationChallenge&,
                                                           ChallengeCompletion answer) {
        answer(AuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
    }
    virtual bool shouldUseCredentialStorage(UrlConnection&) { return true; }
    virtual void didReceiveResponse(UrlConnection&, const UrlResponse&) {}
    virtual void didReceiveData(UrlConnection&, const fnd::Data&) {}
    virtual void didSendBodyData(UrlConnection&, int64_t bytesWritten, int64_t totalBytesWritten,
                                 int64_t totalBytesExpectedToWrite) {
        (void)bytesWritten, (void)totalBytesWritten, (void)totalBytesExpectedToWrite;
    }
    // The response about to enter the URL cache: return it, another one, or none.
    virtual std::optional<CachedUrlResponse> willCacheResponse(UrlConnection&, const CachedUrlResponse& proposed) {
        return proposed;
    }
    virtual void didFinishLoading(UrlConnection&) {}
    virtual void didFailWithError(UrlConnection&, const fnd::Error&) {}
};

// A URL load whose delegate hears each step on one run loop.
//
// Design notes:
//  1. A connection runs once: created (optionally started at once), scheduled in a run
//     loop and mode (by default the loop of the thread that starts it, default mode),
//     then running until it finishes, fails or is cancelled.
//  2. Every delegate call comes on that loop, in order. cancel() from the loop's own
//     thread takes effect at once; from another thread it takes effect on the loop, and
//     no delegate call follows it either way.
//  3. The connection keeps its delegate (strongly) and itself alive while it runs, and
//     lets go of both when it ends. It uses the shared cookie storage, URL cache and
//     credential storage.
class UrlConnection : public std::enable_shared_from_this<UrlConnection> {
public:
    // None when the request has no URL.
    static std::shared_ptr<UrlConnection>
    make(const UrlRequest& request, std::shared_ptr<UrlConnectionDelegate> delegate, bool startImmediately = false);

    // Before start(): the loop and mode to run in.
    void scheduleInRunLoop(std::shared_ptr<fnd::RunLoop> loop, const std::string& mode);
    void start();
    void cancel();

    const UrlRequest& originalRequest() const { return m_original; }
    // The request being sent now (after redirects), read on the connection's loop.
    UrlRequest currentRequest() const;

    // Sends the request and waits for the whole answer. Runs on a network thread of the
    // platform, so any thread may call it (not that thread itself, from a delegate). The
    // request's time-out bounds each silence; `deadlineSeconds`, when above 0, bounds the
    // whole exchange (UrlErrorCode::TimedOut past it), however steadily the bytes trickle.
    struct SynchronousResult {
        std::optional<UrlResponse> response;
        fnd::Data data;
        std::optional<fnd::Error> error; // set whenever the transfer did not complete
    };
    static SynchronousResult sendSynchronousRequest(const UrlRequest& request, double deadlineSeconds = 0);

    // Bodies a synchronous send collects: a longer one fails with
    // UrlErrorCode::DataLengthExceedsMaximum.
    static constexpr size_t kMaxSynchronousBodyBytes = 64 * 1024 * 1024;

    ~UrlConnection();
    UrlConnection(const UrlConnection&) = delete;
    UrlConnection& operator=(const UrlConnection&) = delete;

    class Client;

private:
    UrlConnection(UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate);

    const UrlRequest m_original;
    mutable std::mutex m_mutex; // guards the fields below
    std::shared_ptr<UrlConnectionDelegate> m_delegate;
    std::shared_ptr<fnd::RunLoop> m_loop;
    std::string m_mode { fnd::kDefaultRunLoopMode };
    std::shared_ptr<detail::UrlLoad> m_load;
    bool m_started { false };
    std::atomic<bool> m_cancelled { false }; // read by the delegate calls on the loop
};

namespace detail {
// The process-wide thread with a run loop that carries loads started without a loop of
// their own (sessions, synchronous sends).
std::shared_ptr<fnd::RunLoop> networkLoop();
bool isNetworkThread();
// Connection ids for the kept-alive connections of URL loads, apart from other users'.
int64_t newConnectionId();
} // namespace detail

} // namespace pnet
