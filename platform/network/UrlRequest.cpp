/*
 * Builds requests and edits their header fields, body and handler properties. Header writes all go
 * through setValue, which scans the list without regard to case, so a name occurs at most once and
 * keeps the spelling and place of its first setting. Body bytes sit behind a shared pointer to
 * const data, so copying a request does not copy them.
 */
#include "platform/network/UrlRequest.h"

#include "platform/network/HttpMessage.h"

#include <algorithm>

namespace pnet {

UrlRequest::UrlRequest(std::optional<fnd::Url> url, UrlRequestCachePolicy cachePolicy, double timeoutSeconds)
    : m_url(std::move(url)), m_cachePolicy(cachePolicy) {
    // A time-out equal to the default stays unset: passing 60 here leaves hasExplicitTimeout()
    // false, while setTimeoutInterval(60) makes it true.
    if (timeoutSeconds != kDefaultTimeoutSeconds) {
        m_timeout = timeoutSeconds;
    }
}

UrlRequest UrlRequest::withUrlString(std::string_view text) {
    auto url = fnd::Url::parse(text);
    if (url && !url->isAbsolute()) {
        url.reset();
    }
    return UrlRequest(std::move(url));
}

void UrlRequest::setAllHttpHeaderFields(std::vector<std::pair<std::string, std::string>> fields) {
    m_headers.clear();
    // Names that differ only in case merge here, the later value winning: Accept "a" then accept
    // "b" leaves one field, Accept "b".
    for (auto& [name, value] : fields) {
        setValue(std::move(value), name);
    }
}

std::optional<std::string> UrlRequest::valueForHttpHeaderField(std::string_view name) const {
    for (const auto& [field, value] : m_headers) {
        if (equalsIgnoringCase(field, name)) {
            return value;
        }
    }
    return std::nullopt;
}

void UrlRequest::setValue(std::optional<std::string> value, std::string_view name) {
    auto it = std::find_if(m_headers.begin(), m_headers.end(),
                           [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
    if (!value) {
        if (it != m_headers.end()) {
            m_headers.erase(it);
        }
    } else if (it != m_headers.end()) {
        it->second = std::move(*value);
    } else {
        m_headers.emplace_back(std::string(name), std::move(*value));
    }
}

void UrlRequest::addValue(const std::string& value, std::string_view name) {
    auto existing = valueForHttpHeaderField(name);
    setValue(existing ? *existing + "," + value : value, name);
}

void UrlRequest::setHttpBody(std::optional<fnd::Data> body) {
    m_body = body ? std::make_shared<const fnd::Data>(std::move(*body)) : nullptr;
    // Passing none clears only the bytes; a stream set earlier stays.
    if (m_body) {
        m_bodyStream.reset();
    }
}

void UrlRequest::setHttpBodyStream(std::shared_ptr<InputStream> stream) {
    m_bodyStream = std::move(stream);
    if (m_bodyStream) {
        m_body.reset();
    }
}

std::optional<std::any> UrlRequest::property(const std::string& key) const {
    auto found = m_properties.find(key);
    if (found == m_properties.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace pnet
