#pragma once

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/network/UrlCache.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlResponse.h"

#include <any>
#include <memory>
#include <optional>
#include <string>

namespace pnet {

class UrlProtocol;

// What a protocol handler tells the loading system about the load it runs. Calls may
// come from any thread, in the order response, data (any number of times), then finish
// or failure.
class UrlProtocolClient {
public:
    virtual ~UrlProtocolClient() = default;
    virtual void didReceiveResponse(UrlProtocol& protocol, const UrlResponse& response,
                                    UrlCacheStoragePolicy storagePolicy) = 0;
    virtual void didLoadData(UrlProtocol& protocol, const fnd::Data& data) = 0;
    virtual void didFinishLoading(UrlProtocol& protocol) = 0;
    virtual void didFailWithError(UrlProtocol& protocol, const fnd::Error& error) = 0;
};

// The base of a URL protocol handler: one instance runs one request, from startLoading()
// until stopLoading(), and reports to its client. A handler class says which requests it
// takes with a static canInitWithRequest() and may rewrite them with a static
// canonicalRequestForRequest(); this platform keeps no list of registered handler classes.
class UrlProtocol : public std::enable_shared_from_this<UrlProtocol> {
public:
    UrlProtocol(UrlRequest request, std::shared_ptr<UrlProtocolClient> client);
    virtual ~UrlProtocol() = default;
    UrlProtocol(const UrlProtocol&) = delete;
    UrlProtocol& operator=(const UrlProtocol&) = delete;

    // The request unchanged.
    static UrlRequest canonicalRequestForRequest(const UrlRequest& request) { return request; }

    virtual void startLoading() = 0;
    virtual void stopLoading() = 0;

    const UrlRequest& request() const { return m_request; }
    const std::shared_ptr<UrlProtocolClient>& client() const { return m_client; }

    // Values handlers attach to a request, travelling with its copies; never sent.
    static std::optional<std::any> propertyForKey(const std::string& key, const UrlRequest& request);
    static void setProperty(std::any value, const std::string& key, UrlRequest& request);
    static void removePropertyForKey(const std::string& key, UrlRequest& request);

private:
    const UrlRequest m_request;
    const std::shared_ptr<UrlProtocolClient> m_client;
};

} // namespace pnet
