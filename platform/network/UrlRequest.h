#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Url.h"
#include "platform/network/InputStream.h"

namespace pnet {

// How a load may use the URL cache; the numbers are the platform's.
enum class UrlRequestCachePolicy {
    UseProtocolCachePolicy = 0,       // a fresh stored response, else revalidate or load
    ReloadIgnoringLocalCacheData = 1, // always the network
    ReturnCacheDataElseLoad = 2,      // a stored response however old, else the network
    ReturnCacheDataDontLoad = 3,      // a stored response or an error, never the network
};

// What a URL load asks for: the URL, the method, header fields, a body (bytes or a
// stream), and how it may use the cache, cookies and time. A value; copies are
// independent, except that a body stream is shared.
class UrlRequest {
public:
    static constexpr double kDefaultTimeoutSeconds = 60;

    UrlRequest() = default;
    explicit UrlRequest(std::optional<fnd::Url> url,
                        UrlRequestCachePolicy cachePolicy = UrlRequestCachePolicy::UseProtocolCachePolicy,
                        double timeoutSeconds = kDefaultTimeoutSeconds);
    // A request for the URL text; its URL is none when the text is no absolute URL.
    static UrlRequest withUrlString(std::string_view text);

    const std::optional<fnd::Url>& url() const { return m_url; }
    void setUrl(std::optional<fnd::Url> url) { m_url = std::move(url); }
    // The URL's text, empty without a URL.
    std::string urlString() const { return m_url ? m_url->absoluteString() : std::string(); }

    const std::string& httpMethod() const { return m_method; }
    void setHttpMethod(std::string method) { m_method = std::move(method); }

    // Header fields in the order first set; names compare without regard to ASCII case.
    const std::vector<std::pair<std::string, std::string>>& allHttpHeaderFields() const { return m_headers; }
    void setAllHttpHeaderFields(std::vector<std::pair<std::string, std::string>> fields);
    std::optional<std::string> valueForHttpHeaderField(std::string_view name) const;
    // Replaces the field; none removes it.
    void setValue(std::optional<std::string> value, std::string_view name);
    // Appends to an existing field with ","; sets it when absent.
    void addValue(const std::string& value, std::string_view name);

    // The body as bytes, or as a stream read while sending (rewound for a resend when it
    // can be). Setting one clears the other.
    const std::shared_ptr<const fnd::Data>& httpBody() const { return m_body; }
    void setHttpBody(std::optional<fnd::Data> body);
    const std::shared_ptr<InputStream>& httpBodyStream() const { return m_bodyStream; }
    void setHttpBodyStream(std::shared_ptr<InputStream> stream);

    UrlRequestCachePolicy cachePolicy() const { return m_cachePolicy; }
    void setCachePolicy(UrlRequestCachePolicy policy) { m_cachePolicy = policy; }

    // Seconds a load may go without any progress before it fails as timed out.
    double timeoutInterval() const { return m_timeout.value_or(kDefaultTimeoutSeconds); }
    void setTimeoutInterval(double seconds) { m_timeout = seconds; }
    bool hasExplicitTimeout() const { return m_timeout.has_value(); }

    // Cookies from the cookie storage go out, and those of the response are stored.
    bool httpShouldHandleCookies() const { return m_handleCookies; }
    void setHttpShouldHandleCookies(bool handle) { m_handleCookies = handle; }
    // Accepted and kept for the caller; requests are never pipelined.
    bool httpShouldUsePipelining() const { return m_pipelining; }
    void setHttpShouldUsePipelining(bool pipelining) { m_pipelining = pipelining; }

    // Values a URL protocol handler attaches to the request (UrlProtocol::setProperty);
    // they travel with copies and are never sent.
    std::optional<std::any> property(const std::string& key) const;
    void setProperty(const std::string& key, std::any value) { m_properties[key] = std::move(value); }
    void removeProperty(const std::string& key) { m_properties.erase(key); }

private:
    std::optional<fnd::Url> m_url;
    std::string m_method { "GET" };
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::shared_ptr<const fnd::Data> m_body;
    std::shared_ptr<InputStream> m_bodyStream;
    UrlRequestCachePolicy m_cachePolicy { UrlRequestCachePolicy::UseProtocolCachePolicy };
    std::optional<double> m_timeout;
    bool m_handleCookies { true };
    bool m_pipelining { false };
    std::map<std::string, std::any> m_properties;
};

} // namespace pnet
