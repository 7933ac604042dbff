#include "platform/network/CookieStorage.h"

#include "platform/foundation/Clock.h"

#include <libpsl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <ctime>

namespace pnet {

namespace {

constexpr size_t kMaxCookieBytes = 4096; // name and value together

bool isIpAddress(std::string_view host) {
    std::string text(host);
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

std::string defaultPath(std::string_view requestPath) {
    if (requestPath.empty() || requestPath.front() != '/') {
        return "/";
    }
    size_t last = requestPath.rfind('/');
    if (last == 0) {
        return "/";
    }
    return std::string(requestPath.substr(0, last));
}

bool isDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Reads 1..maxDigits leading digits; the rest of the token may not be a digit.
bool leadingNumber(std::string_view token, size_t minDigits, size_t maxDigits, int& value, size_t& used) {
    size_t n = 0;
    value = 0;
    while (n < token.size() && std::isdigit(static_cast<unsigned char>(token[n]))) {
        if (n >= maxDigits) {
            return false;
        }
        value = value * 10 + (token[n] - '0');
        ++n;
    }
    used = n;
    return n >= minDigits;
}

// The public suffix list: the newer of the library's own copy and the system's file.
// None when neither can be read; the single-label rule below still holds then.
const psl_ctx_t* publicSuffixes() {
    static const psl_ctx_t* list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

// A single-label domain (such as "com") counts as one whatever the list says. A name
// written with the root's trailing dot ("github.io.") is the same name, which the list
// holds without it: it is looked up without its one trailing dot.
bool isPublicSuffix(std::string domain) {
    if (!domain.empty() && domain.back() == '.') {
        domain.pop_back();
    }
    return domain.find('.') == std::string::npos ||
           (publicSuffixes() && psl_is_public_suffix(publicSuffixes(), domain.c_str()));
}

} // namespace

CookieChannel cookieChannelOf(const UrlComponents& url) {
    return url.scheme == "https" ? CookieChannel::Secure : CookieChannel::Insecure;
}

CookieChannel cookieChannelOf(const std::string& url) {
    auto parts = UrlComponents::parse(url);
    return parts ? cookieChannelOf(*parts) : CookieChannel::Insecure;
}

bool domainMatches(std::string_view host, std::string_view domain) {
    if (host == domain) {
        return true;
    }
    if (domain.empty() || host.size() <= domain.size() || isIpAddress(host)) {
        return false;
    }
    return host.substr(host.size() - domain.size()) == domain && host[host.size() - domain.size() - 1] == '.';
}

bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
    if (requestPath == cookiePath) {
        return true;
    }
    if (requestPath.size() > cookiePath.size() && requestPath.substr(0, cookiePath.size()) == cookiePath) {
        return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
    }
    return false;
}

std::optional<double> parseCookieDate(std::string_view text) {
    bool foundTime = false, foundDay = false, foundMonth = false, foundYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    static const char* const kMonths[] = { "jan", "feb", "mar", "apr", "may", "jun",
                                           "jul", "aug", "sep", "oct", "nov", "dec" };
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        size_t start = i;
        while (i < text.size() && !isDelimiter(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        std::string_view token = text.substr(start, i - start);
        if (token.empty()) {
            continue;
        }
        int value = 0;
        size_t used = 0;
        if (!foundTime && leadingNumber(token, 1, 2, value, used) && used < token.size() && token[used] == ':') {
            int h = value, m = 0, s = 0;
            std::string_view rest = token.substr(used + 1);
            if (leadingNumber(rest, 1, 2, m, used) && used < rest.size() && rest[used] == ':') {
                rest = rest.substr(used + 1);
                if (leadingNumber(rest, 1, 2, s, used)) {
                    foundTime = true;
                    hour = h;
                    minute = m;
                    second = s;
                    continue;
                }
            }
        }
        if (!foundDay && leadingNumber(token, 1, 2, value, used)) {
            foundDay = true;
            day = value;
            continue;
        }
        if (!foundMonth && token.size() >= 3) {
            std::string prefix = toLower(token.substr(0, 3));
            for (int m = 0; m < 12; ++m) {
                if (prefix == kMonths[m]) {
                    foundMonth = true;
                    month = m + 1;
                    break;
                }
            }
            if (foundMonth) {
                continue;
            }
        }
        if (!foundYear && leadingNumber(token, 2, 4, value, used)) {
            foundYear = true;
            year = value;
            continue;
        }
    }
    if (!(foundTime && foundDay && foundMonth && foundYear)) {
        return std::nullopt;
    }
    if (year >= 70 && year <= 99) {
        year += 1900;
    } else if (year >= 0 && year <= 69) {
        year += 2000;
    }
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    time_t t = timegm(&tm);
    return static_cast<double>(t);
}

std::optional<Cookie> Cookie::parseSetCookie(std::string_view text, const UrlComponents& url, double now) {
    size_t semi = text.find(';');
    std::string_view pair = text.substr(0, semi);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    Cookie cookie;
    cookie.name = trimWhitespace(pair.substr(0, eq));
    cookie.value = trimWhitespace(pair.substr(eq + 1));
    if (cookie.name.empty() || cookie.name.size() + cookie.value.size() > kMaxCookieBytes) {
        return std::nullopt;
    }
    cookie.creationTime = now;
    std::optional<double> maxAgeExpiry;
    std::optional<double> expires;
    std::string domainAttribute;
    std::string pathAttribute;
    std::string_view attributes = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
    while (!attributes.empty()) {
        size_t next = attributes.find(';');
        std::string_view attribute = attributes.substr(0, next);
        attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next + 1);
        size_t aeq = attribute.find('=');
        std::string key = toLower(trimWhitespace(attribute.substr(0, aeq)));
        std::string value = aeq == std::string_view::npos ? std::string() : trimWhitespace(attribute.substr(aeq + 1));
        if (key == "expires") {
            expires = parseCookieDate(value);
        } else if (key == "max-age") {
            if (value.empty() || !(std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-')) {
                continue;
            }
            char* end = nullptr;
            long long seconds = std::strtoll(value.c_str(), &end, 10);
            if (*end != '\0') {
                continue;
            }
            maxAgeExpiry = seconds <= 0 ? 0.0 : now + static_cast<double>(seconds);
        } else if (key == "domain") {
            std::string domain = value;
            if (!domain.empty() && domain.front() == '.') {
                domain.erase(0, 1);
            }
            domainAttribute = toLower(domain);
        } else if (key == "path") {
            pathAttribute = value;
        } else if (key == "secure") {
            cookie.secure = true;
        } else if (key == "httponly") {
            cookie.httpOnly = true;
        }
    }
    cookie.expiresDate = maxAgeExpiry ? maxAgeExpiry : expires;
    // Only a secure channel may set a Secure cookie: one from plain http could stand in for
    // the cookie the https site set.
    if (cookie.secure && cookieChannelOf(url) != CookieChannel::Secure) {
        return std::nullopt;
    }
    if (!domainAttribute.empty()) {
        if (!domainMatches(url.host, domainAttribute)) {
            return std::nullopt;
        }
        // A public suffix ("co.uk", "github.io") is shared by sites that do not trust each
        // other: a cookie for it would reach all of them. It may only name the host itself,
        // and then it is that host's alone.
        if (isPublicSuffix(domainAttribute)) {
            if (domainAttribute != url.host) {
                return std::nullopt;
            }
            domainAttribute.clear();
        }
    }
    if (!domainAttribute.empty()) {
        cookie.domain = domainAttribute;
        cookie.hostOnly = false;
    } else {
        cookie.domain = url.host;
        cookie.hostOnly = true;
    }
    cookie.path = (!pathAttribute.empty() && pathAttribute.front() == '/') ? pathAttribute : defaultPath(url.path);
    return cookie;
}

std::vector<Cookie> Cookie::cookiesFromResponse(const HttpResponseHead& head, const std::string& url, double now) {
    std::vector<Cookie> out;
    auto parts = UrlComponents::parse(url);
    if (!parts) {
        return out;
    }
    for (const auto& value : head.values("Set-Cookie")) {
        if (auto cookie = Cookie::parseSetCookie(value, *parts, now)) {
            out.push_back(std::move(*cookie));
        }
    }
    return out;
}

CookieStorage& CookieStorage::shared() {
    static CookieStorage* storage = new CookieStorage();
    return *storage;
}

void CookieStorage::removeExpiredLocked(double now) const {
    std::erase_if(m_cookies, [&](const Cookie& c) { return c.expiresDate && *c.expiresDate <= now; });
}

bool CookieStorage::setCookie(const Cookie& cookie, CookieChannel channel) {
    std::lock_guard lock(m_mutex);
    double now = fnd::now();
    if (channel == CookieChannel::Insecure) {
        bool shadowsSecure = std::any_of(m_cookies.begin(), m_cookies.end(), [&](const Cookie& c) {
            return c.secure && c.name == cookie.name &&
                   (domainMatches(c.domain, cookie.domain) || domainMatches(cookie.domain, c.domain)) &&
                   pathMatches(cookie.path, c.path);
        });
        if (cookie.secure || shadowsSecure) {
            return false;
        }
    }
    auto existing =
        std::find_if(m_cookies.begin(), m_cookies.end(), [&](const Cookie& c) { return c.sameIdentity(cookie); });
    if (cookie.expiresDate && *cookie.expiresDate <= now) {
        if (existing != m_cookies.end()) {
            m_cookies.erase(existing);
        }
        return true;
    }
    if (existing != m_cookies.end()) {
        Cookie replacement = cookie;
        replacement.creationTime = existing->creationTime;
        *existing = std::move(replacement);
        return true;
    }
    removeExpiredLocked(now);
    size_t sameDomain = static_cast<size_t>(
        std::count_if(m_cookies.begin(), m_cookies.end(), [&](const Cookie& c) { return c.domain == cookie.domain; }));
    if (sameDomain >= kMaxCookiesPerDomain) {
        auto oldest = std::find_if(m_cookies.begin(), m_cookies.end(),
                                   [&](const Cookie& c) { return c.domain == cookie.domain; });
        m_cookies.erase(oldest);
    }
    if (m_cookies.size() >= kMaxCookies) {
        m_cookies.erase(m_cookies.begin());
    }
    m_cookies.push_back(cookie);
    return true;
}

void CookieStorage::setCookies(const std::vector<Cookie>& cookies, CookieChannel channel) {
    for (const auto& cookie : cookies) {
        setCookie(cookie, channel);
    }
}

std::vector<Cookie> CookieStorage::cookiesForUrl(const std::string& url) const {
    std::vector<Cookie> out;
    auto parts = UrlComponents::parse(url);
    if (!parts || parts->host.empty()) {
        return out;
    }
    std::lock_guard lock(m_mutex);
    double now = fnd::now();
    for (const auto& cookie : m_cookies) {
        if (cookie.expiresDate && *cookie.expiresDate <= now) {
            continue;
        }
        bool hostOk = cookie.hostOnly ? parts->host == cookie.domain : domainMatches(parts->host, cookie.domain);
        if (!hostOk || !pathMatches(parts->path, cookie.path)) {
            continue;
        }
        if (cookie.secure && cookieChannelOf(*parts) != CookieChannel::Secure) {
            continue;
        }
        out.push_back(cookie);
    }
    std::stable_sort(out.begin(), out.end(), [](const Cookie& a, const Cookie& b) {
        if (a.path.size() != b.path.size()) {
            return a.path.size() > b.path.size();
        }
        return a.creationTime < b.creationTime;
    });
    return out;
}

void CookieStorage::deleteCookie(const Cookie& cookie) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_cookies, [&](const Cookie& c) { return c.sameIdentity(cookie); });
}

void CookieStorage::deleteAll() {
    std::lock_guard lock(m_mutex);
    m_cookies.clear();
}

std::vector<Cookie> CookieStorage::cookies() const {
    std::lock_guard lock(m_mutex);
    removeExpiredLocked(fnd::now());
    return m_cookies;
}

} // namespace pnet
