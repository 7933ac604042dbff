#include "carrier/MDirectUrlProtocol.h"

#include "core/AppDelegate.h"
#include "core/KQDataStorage.h"
#include "core/KQHttpRequest.h"
#include "core/MD5Encryption.h"
#include "platform/foundation/Log.h"

// Design notes:
//  1. One handler per request taken. startLoading() copies the request, marks the copy
//     (so it is not taken again), gives it the carrier User-Agent and sends it through a
//     session of its own; stopLoading() invalidates that session and cancels its task.
//  2. The User-Agent: China Telecom with a token result gets the web view's User-Agent
//     followed by the signed tag "duvored(T/D/api1.7)", D being the MD5 of token, secret
//     and path; China Mobile and China Unicom with a proxy result get "MToken1/" and the
//     card; anything else keeps its headers. The session values are read once, at
//     startLoading(), on the thread that calls it.
//  3. The data task reports through its completion on the session's delegate queue; the
//     handler only forwards to its client, and forwards nothing once stopped. The
//     delegate callbacks serve a delegate-driven load and answer what they are asked.
//  4. The signed User-Agent and the secret never reach the log.

MDirectUrlProtocol::MDirectUrlProtocol(pnet::UrlRequest request, std::shared_ptr<pnet::UrlProtocolClient> client)
    : pnet::UrlProtocol(std::move(request), std::move(client)) {}

std::shared_ptr<MDirectUrlProtocol> MDirectUrlProtocol::make(pnet::UrlRequest request,
                                                             std::shared_ptr<pnet::UrlProtocolClient> client) {
    return std::make_shared<MDirectUrlProtocol>(std::move(request), std::move(client));
}

bool MDirectUrlProtocol::canInitWithRequest(const pnet::UrlRequest& request) {
    return !propertyForKey(kUserAgentSetProperty, request).has_value();
}

void MDirectUrlProtocol::startLoading() {
    auto self = std::static_pointer_cast<MDirectUrlProtocol>(shared_from_this());
    pnet::UrlRequest copy = request();
    m_session = pnet::UrlSession::make(MDirectMethod::httpConnectionProxyConfiguration(),
                                       std::static_pointer_cast<pnet::UrlSessionDelegate>(self));
    auto application = AppDelegate::shared();
    int64_t type = application->operatorType();
    if (application->teleProxy() && type == 3) {
        setUserAgent(copy);
    } else if (application->muProxy() && (type == 1 || type == 2)) {
        copy.addValue(application->muProxy()->MCardNumer, "User-Agent");
    }
    setProperty(true, kUserAgentSetProperty, copy);

    std::weak_ptr<MDirectUrlProtocol> weak = self;
    auto task =
        m_session->dataTask(copy, [weak](std::optional<fnd::Data> data, std::optional<pnet::UrlResponse> response,
                                         std::optional<fnd::Error> error) {
            auto handler = weak.lock();
            if (!handler || handler->m_stopped) {
                return;
            }
            const auto& client = handler->client();
            if (!client) {
                return;
            }
            if (error) {
                client->didFailWithError(*handler, *error);
                return;
            }
            if (response) {
                client->didReceiveResponse(*handler, *response, pnet::UrlCacheStoragePolicy::Allowed);
            }
            client->didLoadData(*handler, data.value_or(fnd::Data()));
            client->didFinishLoading(*handler);
        });
    if (task) {
        task->resume();
    }
}

void MDirectUrlProtocol::stopLoading() {
    m_stopped = true;
    if (m_session) {
        m_session->invalidateAndCancel();
    }
}

void MDirectUrlProtocol::setUserAgent(pnet::UrlRequest& request) {
    auto application = AppDelegate::shared();
    std::string secret = KQDataStorage::readInfo("mdopDXSecret").value_or("");
    std::string token = application->teleProxy() ? application->teleProxy()->token : std::string();
    std::string url = request.urlString();
    fnd::debugLogf("requestUrl: %s", url.c_str());
    std::string path = getUrlPath(url);
    fnd::debugLogf("urlPath: %s", path.c_str());
    std::string digest = MD5Encryption::md5by32(token + "|" + secret + "|" + path);
    std::string tag = fnd::stringFormat("duvored(%s/%s/api1.7)", token.c_str(), digest.c_str());
    request.addValue(fnd::stringFormat("%s %s", application->defaultUa().c_str(), tag.c_str()), "User-Agent");
}

std::string MDirectUrlProtocol::getUrlPath(const std::string& url) {
    // NOTE: only the scheme and host at the front are removed; a host text that comes
    // again in the path or query is part of what is signed.
    std::string rest = url;
    for (const char* scheme : { "http://", "https://" }) {
        if (rest.rfind(scheme, 0) == 0) {
            rest.erase(0, std::string(scheme).size());
            break;
        }
    }
    size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        return rest;
    }
    if (slash + 1 == rest.size()) {
        return rest.substr(0, slash);
    }
    return rest.substr(slash);
}

std::string MDirectUrlProtocol::getDefaultUserAgent() {
    return KQHttpRequest::getDefaultUserAgent();
}

void MDirectUrlProtocol::didReceiveResponse(pnet::UrlSession&, pnet::UrlSessionTask&, const pnet::UrlResponse& response,
                                            std::function<void(pnet::UrlSessionResponseDisposition)> proceed) {
    if (!m_stopped && client()) {
        client()->didReceiveResponse(*this, response, pnet::UrlCacheStoragePolicy::Allowed);
    }
    proceed(pnet::UrlSessionResponseDisposition::Allow);
}

void MDirectUrlProtocol::didReceiveData(pnet::UrlSession&, pnet::UrlSessionTask&, const fnd::Data& data) {
    if (!m_stopped && client()) {
        client()->didLoadData(*this, data);
    }
}

void MDirectUrlProtocol::didReceiveResponse(pnet::UrlConnection&, const pnet::UrlResponse& response) {
    if (client()) {
        client()->didReceiveResponse(*this, response, pnet::UrlCacheStoragePolicy::Allowed);
    }
}

void MDirectUrlProtocol::didReceiveData(pnet::UrlConnection&, const fnd::Data& data) {
    if (client()) {
        client()->didLoadData(*this, data);
    }
}

void MDirectUrlProtocol::didFailWithError(pnet::UrlConnection&, const fnd::Error& error) {
    if (client()) {
        client()->didFailWithError(*this, error);
    }
    m_connection.reset();
}

void MDirectUrlProtocol::didFinishLoading(pnet::UrlConnection&) {
    if (client()) {
        client()->didFinishLoading(*this);
    }
    m_connection.reset();
}

pnet::UrlSessionConfiguration MDirectMethod::httpConnectionProxyConfiguration() {
    auto application = AppDelegate::shared();
    int64_t type = application->operatorType();
    std::string host;
    int64_t port = 0;
    if ((type == 1 || type == 2) && application->muProxy()) {
        host = application->muProxy()->proxyIp;
        port = application->muProxy()->proxyPort;
    }
    // A China Telecom result names no proxy host, so its requests go direct (with the
    // signed User-Agent) instead of through a proxy that cannot be named.
    if (host.empty() || port < 1 || port > 65535) {
        return pnet::UrlSessionConfiguration::defaultConfiguration();
    }
    auto configuration = pnet::UrlSessionConfiguration::ephemeralConfiguration();
    configuration.httpProxy = pnet::ProxySettings { pnet::ProxyType::Http, host, static_cast<int>(port) };
    fnd::debugLog(">>>>>>>>>>>>>>>>>  webView 定向 >>>>>>>>>>>>>>>>");
    return configuration;
}
