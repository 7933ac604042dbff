#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/CookieStorage.h"
#include "platform/network/HttpStream.h"
#include "platform/network/UrlCache.h"
#include "platform/network/UrlCredential.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlResponse.h"

// Private to platform/network: the engine under UrlConnection and UrlSession.
namespace pnet::detail {

// What a load may use besides its request.
struct UrlLoadSettings {
    std::shared_ptr<CookieStorage> cookies;            // none: no cookies at all
    std::shared_ptr<UrlCache> cache;                   // none: no caching
    std::shared_ptr<UrlCredentialStorage> credentials; // none: no stored passwords
    std::optional<ProxySettings> httpProxy;
    std::optional<ProxySettings> httpsProxy;
    std::vector<std::pair<std::string, std::string>> additionalHeaders; // when the request lacks them
    double requestTimeout { UrlRequest::kDefaultTimeoutSeconds };       // idle seconds
    double resourceTimeout { 0 };                                       // whole load; 0: none
    std::optional<int64_t> connectionId;                                // kept-alive connections to share
    bool keepsConnection { false };        // the connection outlives the load (releaseKeptConnection)
    std::optional<std::string> uploadFile; // the body comes from this file
    bool askAboutServerTrust { false };    // server-trust challenges go to the client
    bool reportCancel { true };            // cancel() ends with the -999 error (else silently)
    size_t maxCollectedBytes { 0 };        // for clients that collect the body; 0: no limit
    size_t maxRedirects { 16 };
};

// The load's questions and reports. Every call comes on the load's run loop; a
// continuation may be called from any thread, once.
class UrlLoadClient {
public:
    virtual ~UrlLoadClient() = default;
    virtual void loadWillRedirect(const UrlRequest& next, const UrlResponse& redirect,
                                  std::function<void(std::optional<UrlRequest>)> proceed) = 0;
    virtual void loadDidReceiveChallenge(const UrlAuthenticationChallenge& challenge, ChallengeCompletion answer) = 0;
    virtual bool loadShouldUseCredentialStorage() { return true; }
    virtual void loadDidReceiveResponse(const UrlResponse& response, std::function<void(bool allow)> proceed) = 0;
    virtual void loadDidReceiveData(const fnd::Data& chunk) = 0;
    virtual void loadDidSendBodyData(int64_t sent, int64_t totalSent, int64_t totalExpected) = 0;
    virtual void loadWillCacheResponse(const CachedUrlResponse& proposed,
                                       std::function<void(std::optional<CachedUrlResponse>)> proceed) = 0;
    virtual void loadDidFinish(const std::optional<fnd::Error>& error) = 0;
};

// Closes the connection that loads with `connectionId` and keepsConnection left open.
void releaseKeptConnection(int64_t connectionId);

// One URL load: file or HTTP(S), with the cache, cookies, redirects, basic
// authentication, server-trust challenges and time-outs.
//
// Design notes:
//  1. Everything but start(), cancel() and the trust check runs on the load's run loop in
//     its mode. States: Created -> Running -> Finished; a load that waits for an answer of
//     its client stays Running with its stream unscheduled (so unread bytes wait in the
//     stream, bounded, and the idle timer stands still).
//  2. The client is held strongly while Running, and the load holds itself, so a load
//     nobody keeps still ends and reports; both references go at Finished.
//  3. Server-trust challenges arise on the transfer thread during the handshake, which
//     waits (at most the idle time-out) while the client is asked on the load's loop.
//  4. A response is offered for caching only after its whole body came, and only when the
//     cache may hold it; a response served from the cache, or confirmed by a 304, is not
//     offered again.
class UrlLoad : public std::enable_shared_from_this<UrlLoad> {
public:
    static std::shared_ptr<UrlLoad> make(UrlRequest request, UrlLoadSettings settings,
                                         std::shared_ptr<UrlLoadClient> client, std::shared_ptr<fnd::RunLoop> loop,
                                         std::string mode);

    // Both thread-safe; a second start and a cancel after the end do nothing.
    void start();
    void cancel();

    // Read on the load's loop (or after it finished).
    const UrlRequest& currentRequest() const { return m_current; }
    int64_t bytesReceived() const { return m_bytesReceived; }
    int64_t bytesSent() const { return m_bytesSent; }
    int64_t bytesExpectedToSend() const { return m_bodyLength; }

    ~UrlLoad();
    UrlLoad(const UrlLoad&) = delete;
    UrlLoad& operator=(const UrlLoad&) = delete;

    struct TrustAnswer;

private:
    UrlLoad(UrlRequest request, UrlLoadSettings settings, std::shared_ptr<UrlLoadClient> client,
            std::shared_ptr<fnd::RunLoop> loop, std::string mode);

    enum class State { Created, Running, Finished };
    enum class TrustOutcome { None, Refused, Cancelled };

    void onLoop(std::function<void()> step);
    void begin();
    void loadFile();
    void readFileChunk();
    void sendHop();
    void onStreamEvent(StreamEvent event);
    void handleHead(const HttpResponseHead& head);
    void followRedirect(const HttpResponseHead& head, const fnd::Url& location);
    void answerAuthentication(const HttpResponseHead& head, const std::string& realm);
    void deliverResponse(const UrlResponse& response, std::function<void()> then);
    void readBody();
    void endOfBody();
    void serveCached(const CachedUrlResponse& cached);
    void finish(std::optional<fnd::Error> error, bool report = true);
    void closeStream();
    void restartIdleTimer();
    void stopTimers();
    void reportBodyProgress();
    void askAboutTrust(const std::shared_ptr<ServerTrust>& trust, const std::shared_ptr<TrustAnswer>& answer);

    const UrlRequest m_original;
    UrlRequest m_current;
    UrlLoadSettings m_settings;
    std::shared_ptr<UrlLoadClient> m_client;
    std::shared_ptr<UrlLoad> m_self; // while Running
    std::shared_ptr<fnd::RunLoop> m_loop;
    std::string m_mode;

    State m_state { State::Created };
    std::shared_ptr<HttpStream> m_stream;
    std::shared_ptr<fnd::Timer> m_idleTimer;
    std::shared_ptr<fnd::Timer> m_resourceTimer;
    std::shared_ptr<fnd::Timer> m_progressTimer;
    bool m_headHandled { false };
    bool m_streaming { false }; // body bytes go to the client
    size_t m_redirects { 0 };
    int m_authFailures { 0 };
    std::optional<UrlCredential> m_authCredential; // sent with the next hop
    std::optional<UrlProtectionSpace> m_authSpace;
    std::optional<CachedUrlResponse> m_revalidating; // the stored entry a conditional request asks about
    std::optional<UrlResponse> m_response;
    std::optional<fnd::Data> m_cacheBody; // collected while the response may be stored
    int64_t m_bytesReceived { 0 };
    int64_t m_bytesSent { 0 };
    int64_t m_bodyLength { -1 };
    int m_fileDescriptor { -1 };

    std::mutex m_trustMutex; // guards m_trustOutcome (written by answers from any thread)
    TrustOutcome m_trustOutcome { TrustOutcome::None };
};

} // namespace pnet::detail
