/*
 * Keeps a handler's request and client for its lifetime and forwards the static property calls to
 * the request passed in, so a value set there does not reach the const request a handler already
 * holds.
 */
#include "platform/network/UrlProtocol.h"

namespace pnet {

UrlProtocol::UrlProtocol(UrlRequest request, std::shared_ptr<UrlProtocolClient> client)
    : m_request(std::move(request)), m_client(std::move(client)) {}

std::optional<std::any> UrlProtocol::propertyForKey(const std::string& key, const UrlRequest& request) {
    return request.property(key);
}

void UrlProtocol::setProperty(std::any value, const std::string& key, UrlRequest& request) {
    request.setProperty(key, std::move(value));
}

void UrlProtocol::removePropertyForKey(const std::string& key, UrlRequest& request) {
    request.removeProperty(key);
}

} // namespace pnet
