#pragma once

#include "platform/network/UrlConnection.h"
#include "platform/network/UrlProtocol.h"
#include "platform/network/UrlSession.h"

#include <atomic>
#include <memory>
#include <string>

// A URL protocol handler that re-sends each request it takes through the carrier's
// directed-flow channel: over the carrier proxy the set-up found (MDirectMethod), with
// the carrier User-Agent. Nothing registers it, so no request of the application passes
// through it; it is driven directly. See MDirectUrlProtocol.cpp for the design notes.
class MDirectUrlProtocol : public pnet::UrlProtocol,
                           public pnet::UrlSessionDelegate,
                           public pnet::UrlConnectionDelegate {
public:
    // The request property that marks a request this handler already prepared.
    static constexpr const char* kUserAgentSetProperty = "MDirectUserAgentSet";

    static std::shared_ptr<MDirectUrlProtocol> make(pnet::UrlRequest request,
                                                    std::shared_ptr<pnet::UrlProtocolClient> client);

    // Every request not yet prepared by this handler.
    static bool canInitWithRequest(const pnet::UrlRequest& request);
    static pnet::UrlRequest canonicalRequestForRequest(const pnet::UrlRequest& request) { return request; }

    void startLoading() override;
    void stopLoading() override;

    // Adds the China Telecom signed User-Agent to the request.
    void setUserAgent(pnet::UrlRequest& request);
    // What the signature covers of a URL: its path with the query, after the scheme and
    // host; the host alone for a URL without path.
    static std::string getUrlPath(const std::string& url);
    // The web view's own User-Agent.
    static std::string getDefaultUserAgent();

    // ---- Session delegate (for a delegate-driven load; the data task reports through its
    // completion) --------------------------------------------------------------------------
    void didReceiveResponse(pnet::UrlSession& session, pnet::UrlSessionTask& task, const pnet::UrlResponse& response,
                            std::function<void(pnet::UrlSessionResponseDisposition)> proceed) override;
    void didReceiveData(pnet::UrlSession& session, pnet::UrlSessionTask& task, const fnd::Data& data) override;

    // ---- Connection delegate ----------------------------------------------------------------
    void didReceiveResponse(pnet::UrlConnection& connection, const pnet::UrlResponse& response) override;
    void didReceiveData(pnet::UrlConnection& connection, const fnd::Data& data) override;
    void didFailWithError(pnet::UrlConnection& connection, const fnd::Error& error) override;
    void didFinishLoading(pnet::UrlConnection& connection) override;

    const std::shared_ptr<pnet::UrlConnection>& connection() const { return m_connection; }
    void setConnection(std::shared_ptr<pnet::UrlConnection> connection) { m_connection = std::move(connection); }
    const std::shared_ptr<pnet::UrlSession>& session() const { return m_session; }
    void setSession(std::shared_ptr<pnet::UrlSession> session) { m_session = std::move(session); }

    MDirectUrlProtocol(pnet::UrlRequest request, std::shared_ptr<pnet::UrlProtocolClient> client);

private:
    std::shared_ptr<pnet::UrlConnection> m_connection; // the connection-based load, if any
    std::shared_ptr<pnet::UrlSession> m_session;       // the session of the request in flight
    std::atomic<bool> m_stopped { false };             // the client hears nothing after stopLoading
};

// The session configuration of the proxied session.
class MDirectMethod {
public:
    // China Mobile and China Unicom with a set-up result: an ephemeral configuration whose
    // HTTP proxy is the result's host and port. Otherwise (China Telecom, whose result
    // names no proxy host, Wi-Fi, no result) the default configuration, without proxy.
    static pnet::UrlSessionConfiguration httpConnectionProxyConfiguration();
};
