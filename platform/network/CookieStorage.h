#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network/HttpMessage.h"

namespace pnet {

// How the answer that set a cookie came: plain http can be changed on the way.
enum class CookieChannel { Secure, Insecure };
CookieChannel cookieChannelOf(const UrlComponents& url);
CookieChannel cookieChannelOf(const std::string& url); // insecure when it does not parse

// One cookie as a server set it (RFC 6265).
struct Cookie {
    std::string name;
    std::string value;
    std::string domain; // lower case, no leading dot
    std::string path;
    std::optional<double> expiresDate; // seconds since 1970; none: ends with the session
    bool secure { false };
    bool httpOnly { false };
    bool hostOnly { true }; // sent to exactly `domain`, not its subdomains
    double creationTime { 0 };

    bool isSessionOnly() const { return !expiresDate.has_value(); }
    // The same cookie slot: name, domain and path.
    bool sameIdentity(const Cookie& other) const {
        return name == other.name && domain == other.domain && path == other.path;
    }

    // Parses one Set-Cookie field value received for `requestUrl`; none when the value is
    // malformed or the server may not set it for that URL. `now` is seconds since 1970.
    static std::optional<Cookie> parseSetCookie(std::string_view value, const UrlComponents& requestUrl, double now);
    // Every acceptable cookie of a response's Set-Cookie fields.
    static std::vector<Cookie> cookiesFromResponse(const HttpResponseHead& head, const std::string& url, double now);
};

// Parses a cookie date ("Wed, 09 Jun 2021 10:18:14 GMT" and the looser forms of RFC 6265
// section 5.1.1); seconds since 1970 or none.
std::optional<double> parseCookieDate(std::string_view text);

// Domain-match of RFC 6265 section 5.1.3.
bool domainMatches(std::string_view host, std::string_view domain);
// Path-match of RFC 6265 section 5.1.4.
bool pathMatches(std::string_view requestPath, std::string_view cookiePath);

// A cookie jar. Thread-safe.
//
// A jar made on a file keeps its lasting cookies there, as a phone keeps its cookies
// across launches: the file is read when the jar is made, and written again whole (to a
// temporary name, then renamed) whenever a lasting cookie is added, replaced or removed.
// Session cookies and expired ones are never written, nor read back. The file is its
// owner's alone and bounded (kMaxFileBytes: the newest cookies that fit); one that cannot
// be read as a jar is taken for an empty one, said in one line, and replaced at the next
// write. A cookie whose texts are not UTF-8 lasts as long as the process.
class CookieStorage {
public:
    // The application's jar, on Library/Cookies/cookies.json in the home (Paths).
    static CookieStorage& shared();
    static constexpr size_t kMaxCookiesPerDomain = 50;
    static constexpr size_t kMaxCookies = 3000;
    static constexpr size_t kMaxFileBytes = 4 << 20;

    CookieStorage() = default; // in memory alone
    explicit CookieStorage(std::string filePath);
    CookieStorage(const CookieStorage&) = delete;
    CookieStorage& operator=(const CookieStorage&) = delete;

    // Stores the cookie, replacing one of the same identity; an expired cookie only
    // removes the stored one. A cookie that came over an insecure channel neither replaces
    // nor shadows a Secure one of its name (same or enclosing domain, a path within its
    // path): false when it is refused so.
    bool setCookie(const Cookie& cookie, CookieChannel channel = CookieChannel::Secure);
    void setCookies(const std::vector<Cookie>& cookies, CookieChannel channel);
    // Cookies to send to `url`: domain, path, secure flag and expiry checked; longest
    // path first, then oldest first.
    std::vector<Cookie> cookiesForUrl(const std::string& url) const;
    void deleteCookie(const Cookie& cookie);
    void deleteAll();
    std::vector<Cookie> cookies() const;

private:
    enum class Stored { Refused, Kept, LastingChanged };
    Stored storeLocked(const Cookie& cookie, CookieChannel channel, double now);
    void removeExpiredLocked(double now) const;
    void load();
    // Writes the lasting cookies to the file, when the jar has one.
    void save();

    const std::string m_filePath; // empty: in memory alone
    std::mutex m_saveMutex;       // held across a save, so that the last one writes the newest jar
    mutable std::mutex m_mutex;   // guards m_cookies
    mutable std::vector<Cookie> m_cookies;
};

} // namespace pnet
