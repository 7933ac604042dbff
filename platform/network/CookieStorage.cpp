/*
 * Turns Set-Cookie headers into cookies, keeps them in a bounded jar and picks those that go with
 * a request. parseSetCookie() applies the domain, path and channel rules; storeLocked() then
 * decides against what the jar already holds, and both new and loaded cookies pass through it.
 * m_mutex guards the list, and m_saveMutex puts the writes of the file in order. Methods ending in
 * Locked need m_mutex held, while save() takes it itself and so must be called without it. Cookies
 * without an expiry date live in memory only.
 */
#include "platform/network/CookieStorage.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <libpsl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <numeric>

namespace pnet {

namespace {

constexpr size_t kMaxCookieBytes = 4096; // name and value together

bool isIpAddress(std::string_view host) {
    // inet_pton needs a terminated string, which a string_view does not promise. The 16 bytes hold
    // an IPv6 address, the larger of the two.
    std::string text(host);
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// The path a cookie gets when its header names none: the request path up to, but without, its last
// slash. "/a/b" gives "/a", "/a/b/" gives "/a/b", and "/a" gives "/".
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

// The characters that part the tokens of a cookie date. The colon (0x3A) is left out so that
// "08:49:37" stays one token, while the hyphen is in, so "06-Nov-94" falls into three.
bool isDelimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// Reads 1..maxDigits leading digits; the rest of the token may not be a digit.
bool leadingNumber(std::string_view token, size_t minDigits, size_t maxDigits, int& value, size_t& used) {
    size_t n = 0;
    value = 0;
    while (n < token.size() && std::isdigit(static_cast<unsigned char>(token[n]))) {
        // One digit too many refuses the token instead of cutting it: with a maximum of 2, "1994"
        // is no day, while "06th" still reads 6 and leaves `used` at 2.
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
    // Loaded once, on first use, and kept for the life of the process; the initialisation of a
    // local static is safe against several threads arriving together.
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

// A URL that cannot be parsed counts as insecure, the channel with fewer rights.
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

// A prefix counts only when it ends at a slash: "/docs" covers "/docs/a" but not "/docsx". back()
// needs a cookiePath that is not empty; parseSetCookie() and cookieOf() give one that begins with
// "/".
bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
    if (requestPath == cookiePath) {
        return true;
    }
    if (requestPath.size() > cookiePath.size() && requestPath.substr(0, cookiePath.size()) == cookiePath) {
        return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
    }
    return false;
}

// Reads the date token by token, in whatever order the parts come. Each token goes to the first
// part still missing that it fits, tried as time, day, month, year. In "Sun, 06 Nov 1994 08:49:37
// GMT", "Sun" fits none, "06" is the day, "Nov" the month, "1994" has too many digits for a day
// and is the year, and "GMT" is passed over.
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
        // Happens only when delimiters end the text; `i` is then at the end and the loop stops.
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
        // The day is tried before the year because a two-digit token fits both: in "06-Nov-94" the
        // first number becomes the day and the second the year.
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
    // Two-digit years are split at 70: 94 becomes 1994 and 25 becomes 2025. A three-digit year is
    // left alone and fails the lower bound of 1601.
    if (year >= 70 && year <= 99) {
        year += 1900;
    } else if (year >= 0 && year <= 69) {
        year += 2000;
    }
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    std::tm tm {};
    // struct tm counts years from 1900 and months from 0, so November 1994 is 94 and 10. timegm
    // reads the fields as UTC, whatever the machine's time zone.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    time_t t = timegm(&tm);
    return static_cast<double>(t);
}

// Gives nothing when the header must be ignored as a whole; an attribute that is unknown or has an
// unusable Max-Age is merely skipped. The host in `url` decides which domains may be named, and
// `now` is both the creation time and the base for Max-Age.
std::optional<Cookie> Cookie::parseSetCookie(std::string_view text, const UrlComponents& url, double now) {
    size_t semi = text.find(';');
    std::string_view pair = text.substr(0, semi);
    // Only the first "=" parts name and value, so "a=b=c" is the cookie "a" with the value "b=c".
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
        // Moved on before the attribute is looked at, so the `continue` statements below cannot
        // loop on the same one.
        attributes = next == std::string_view::npos ? std::string_view() : attributes.substr(next + 1);
        size_t aeq = attribute.find('=');
        std::string key = toLower(trimWhitespace(attribute.substr(0, aeq)));
        std::string value = aeq == std::string_view::npos ? std::string() : trimWhitespace(attribute.substr(aeq + 1));
        if (key == "expires") {
            expires = parseCookieDate(value);
        } else if (key == "max-age") {
            // strtoll would also take leading spaces and a plus sign, so the first character is
            // checked here. The end pointer below then refuses texts such as "10x" or a lone "-".
            if (value.empty() || !(std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-')) {
                continue;
            }
            char* end = nullptr;
            long long seconds = std::strtoll(value.c_str(), &end, 10);
            if (*end != '\0') {
                continue;
            }
            // Zero or less means "expire at once": the date becomes 0, the start of 1970, and
            // storeLocked() then removes the stored cookie. With `now` at 1000, Max-Age=60 gives
            // 1060.
            maxAgeExpiry = seconds <= 0 ? 0.0 : now + static_cast<double>(seconds);
        } else if (key == "domain") {
            std::string domain = value;
            // One leading dot is dropped, so ".Example.com" and "example.com" name the same
            // domain.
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
    // Max-Age wins over Expires in whichever order they came. With neither the cookie has no
    // expiry date and stays out of the file.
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
            // Domain=github.io from "app.github.io" is refused here; from "github.io" itself it is
            // cleared and the cookie becomes host-only. "localhost" takes the second way too,
            // since a name with a single label counts as a suffix.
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
        // Without a usable Domain the cookie goes back to this exact host only; hostOnly is what
        // keeps cookiesForUrl() from matching subdomains.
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
        // A refused header is left out and does not affect the others of the response.
        if (auto cookie = Cookie::parseSetCookie(value, *parts, now)) {
            out.push_back(std::move(*cookie));
        }
    }
    return out;
}

CookieStorage& CookieStorage::shared() {
    static CookieStorage* storage = new CookieStorage(fnd::Paths::libraryDirectory() + "/Cookies/cookies.json");
    return *storage;
}

CookieStorage::CookieStorage(std::string filePath) : m_filePath(std::move(filePath)) {
    // A process killed while it wrote the file left its temporary file, the whole jar in it,
    // and nothing else would take it away.
    fnd::FileManager::removeLeftoversOfAtomicWrites(m_filePath);
    // The jar and its folder are the owner's alone: opened to others (by an earlier version,
    // or made under a umask of 000), they are narrowed, and that is said. A folder that is a
    // link is used as it is, and neither what it leads to nor the jar there is narrowed.
    const std::filesystem::path directory = std::filesystem::path(m_filePath).parent_path();
    const std::string above = directory.parent_path().string();
    if (fnd::FileManager::symbolicLinkOnTheWay(directory.string(), above) == directory.string()) {
        fnd::logf("cookies: %s is a symbolic link; it is used as it is, and the jar in it is not narrowed",
                  directory.c_str());
    }
    for (const auto& [item, mode] : { std::pair(directory.string(), 0700u), std::pair(m_filePath, 0600u) }) {
        // The message appears only when narrowPermissions() succeeds and reports a change.
        if (auto narrowed = fnd::FileManager::narrowPermissions(item, mode, above); narrowed && *narrowed) {
            fnd::logf("cookies: %s was open to others; narrowed to owner only", item.c_str());
        }
    }
    load();
}

void CookieStorage::removeExpiredLocked(double now) const {
    // The caller holds m_mutex. A cookie is expired at the very second of its date, and one
    // without a date is never removed here. No save is needed: save() leaves expired cookies out,
    // and load() does not store them again.
    std::erase_if(m_cookies, [&](const Cookie& c) { return c.expiresDate && *c.expiresDate <= now; });
}

// The single place where cookies enter the jar; the caller holds m_mutex. Refused means that the
// jar is unchanged, LastingChanged that the file is out of date and the caller must call save()
// after releasing the lock, and Kept that the file needs no write.
CookieStorage::Stored CookieStorage::storeLocked(const Cookie& cookie, CookieChannel channel, double now) {
    if (channel == CookieChannel::Insecure) {
        bool shadowsSecure = std::any_of(m_cookies.begin(), m_cookies.end(), [&](const Cookie& c) {
            return c.secure && c.name == cookie.name &&
                   (domainMatches(c.domain, cookie.domain) || domainMatches(cookie.domain, c.domain)) &&
                   pathMatches(cookie.path, c.path);
        });
        if (cookie.secure || shadowsSecure) {
            return Stored::Refused;
        }
    }
    auto existing =
        std::find_if(m_cookies.begin(), m_cookies.end(), [&](const Cookie& c) { return c.sameIdentity(cookie); });
    // The old cookie counts as well: when a session cookie takes the place of a dated one, the
    // file still holds the dated one and must be written again.
    bool lasting = !cookie.isSessionOnly() || (existing != m_cookies.end() && !existing->isSessionOnly());
    Stored stored = lasting ? Stored::LastingChanged : Stored::Kept;
    // A date in the past is how a server deletes a cookie. If there is none to delete, nothing
    // changed and no write is asked for, although the cookie has a date.
    if (cookie.expiresDate && *cookie.expiresDate <= now) {
        if (existing == m_cookies.end()) {
            return Stored::Kept;
        }
        m_cookies.erase(existing);
        return stored;
    }
    if (existing != m_cookies.end()) {
        Cookie replacement = cookie;
        // A replacement keeps the creation time and the place in the list of the cookie it
        // replaces, so updating a value does not change the order in which cookies are sent.
        replacement.creationTime = existing->creationTime;
        *existing = std::move(replacement);
        return stored;
    }
    // Expired cookies go first, so that they do not cost a live one its place under the limits
    // below. This invalidates iterators; `existing` is not used after it.
    removeExpiredLocked(now);
    auto evict = [&](std::vector<Cookie>::iterator victim) {
        // Evicting a dated cookie changes the file even if the new cookie is session-only. The
        // test must come before the erase, which ends the victim's life.
        if (!victim->isSessionOnly()) {
            stored = Stored::LastingChanged;
        }
        m_cookies.erase(victim);
    };
    size_t sameDomain = static_cast<size_t>(
        std::count_if(m_cookies.begin(), m_cookies.end(), [&](const Cookie& c) { return c.domain == cookie.domain; }));
    // New cookies are appended, so the first match is the one of this domain that has been in the
    // list longest. Testing with >= makes room beforehand: at the limit one goes out and one comes
    // in.
    if (sameDomain >= kMaxCookiesPerDomain) {
        evict(std::find_if(m_cookies.begin(), m_cookies.end(),
                           [&](const Cookie& c) { return c.domain == cookie.domain; }));
    }
    if (m_cookies.size() >= kMaxCookies) {
        evict(m_cookies.begin());
    }
    m_cookies.push_back(cookie);
    return stored;
}

bool CookieStorage::setCookie(const Cookie& cookie, CookieChannel channel) {
    Stored stored;
    {
        std::lock_guard lock(m_mutex);
        stored = storeLocked(cookie, channel, fnd::now());
    }
    // save() runs after the block has released m_mutex, which it locks itself; std::mutex cannot
    // be locked twice by one thread.
    if (stored == Stored::LastingChanged) {
        save();
    }
    return stored != Stored::Refused;
}

void CookieStorage::setCookies(const std::vector<Cookie>& cookies, CookieChannel channel) {
    bool lastingChanged = false;
    {
        std::lock_guard lock(m_mutex);
        double now = fnd::now();
        for (const auto& cookie : cookies) {
            // The operator |= calls storeLocked() for each cookie; a short-circuiting || would
            // stop storing after the first lasting change. The batch shares one lock, one time and
            // at most one write.
            lastingChanged |= storeLocked(cookie, channel, now) == Stored::LastingChanged;
        }
    }
    if (lastingChanged) {
        save();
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
        // Expired cookies are passed over here and stay in the list until removeExpiredLocked()
        // next runs.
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
    // Longer paths come first, so a cookie for "/docs" precedes one for "/"; among equal lengths
    // the older comes first. The stable sort keeps the jar's order for cookies that tie on both.
    std::stable_sort(out.begin(), out.end(), [](const Cookie& a, const Cookie& b) {
        if (a.path.size() != b.path.size()) {
            return a.path.size() > b.path.size();
        }
        return a.creationTime < b.creationTime;
    });
    return out;
}

void CookieStorage::deleteCookie(const Cookie& cookie) {
    bool lasting = false;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_cookies, [&](const Cookie& c) {
            bool same = c.sameIdentity(cookie);
            // Noted before the cookie is erased: the file needs a write only if a dated cookie
            // went away.
            lasting |= same && !c.isSessionOnly();
            return same;
        });
    }
    if (lasting) {
        save();
    }
}

void CookieStorage::deleteAll() {
    {
        std::lock_guard lock(m_mutex);
        m_cookies.clear();
    }
    // Written even if the jar was already empty, so the file ends up with an empty list.
    save();
}

std::vector<Cookie> CookieStorage::cookies() const {
    std::lock_guard lock(m_mutex);
    removeExpiredLocked(fnd::now());
    return m_cookies;
}

namespace {

fnd::Json cookieJson(const Cookie& cookie) {
    // Reads expiresDate without a check, so it must be given only cookies that have one; save()
    // picks those.
    return { { "name", cookie.name },         { "value", cookie.value },          { "domain", cookie.domain },
             { "path", cookie.path },         { "expires", *cookie.expiresDate }, { "secure", cookie.secure },
             { "httpOnly", cookie.httpOnly }, { "hostOnly", cookie.hostOnly },    { "created", cookie.creationTime } };
}

// A cookie as the file holds it; none when a member is missing or of another kind.
std::optional<Cookie> cookieOf(const fnd::Json& item) {
    // These three helpers answer "nothing" both for a missing member and for one of another kind,
    // so one test below covers both. The text pointers lead into `item` and are valid only as long
    // as it is.
    auto text = [&](const char* key) -> const std::string* {
        auto it = item.find(key);
        return it != item.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    auto number = [&](const char* key) -> std::optional<double> {
        auto it = item.find(key);
        return it != item.end() && it->is_number() ? std::optional(it->get<double>()) : std::nullopt;
    };
    auto flag = [&](const char* key) -> std::optional<bool> {
        auto it = item.find(key);
        return it != item.end() && it->is_boolean() ? std::optional(it->get<bool>()) : std::nullopt;
    };
    if (!item.is_object()) {
        return std::nullopt;
    }
    const std::string* name = text("name");
    const std::string* value = text("value");
    const std::string* domain = text("domain");
    const std::string* path = text("path");
    auto expires = number("expires");
    auto created = number("created");
    auto secure = flag("secure");
    auto httpOnly = flag("httpOnly");
    auto hostOnly = flag("hostOnly");
    // The file is held to the same size limit as a header, and the path must begin with "/", as
    // pathMatches() relies on a path that is not empty.
    if (!name || name->empty() || !value || name->size() + value->size() > kMaxCookieBytes || !domain ||
        domain->empty() || !path || path->empty() || path->front() != '/' || !expires || !created || !secure ||
        !httpOnly || !hostOnly) {
        return std::nullopt;
    }
    Cookie cookie;
    cookie.name = *name;
    cookie.value = *value;
    cookie.domain = *domain;
    cookie.path = *path;
    cookie.expiresDate = *expires;
    cookie.secure = *secure;
    cookie.httpOnly = *httpOnly;
    cookie.hostOnly = *hostOnly;
    cookie.creationTime = *created;
    return cookie;
}

} // namespace

void CookieStorage::load() {
    // Whatever stands in its place (a pipe, a device, a huge file, a link to another jar) is
    // refused, never waited on: the cookies sent are those the jar wrote.
    auto contents = fnd::FileManager::readRegularTextFileItself(m_filePath, kMaxFileBytes);
    if (!contents && contents.error()->code == ENOENT) {
        return; // the first start
    }
    std::string problem;
    std::vector<Cookie> loaded;
    if (!contents) {
        problem = contents.error()->localizedDescription;
    } else if (auto json = fnd::parseJson(*contents); !json) {
        problem = json.error()->localizedDescription;
    } else if (auto list = json->find("cookies"); !json->is_object() || list == json->end() || !list->is_array()) {
        problem = "it holds no list of cookies";
    } else {
        for (const auto& item : *list) {
            auto cookie = cookieOf(item);
            if (!cookie) {
                problem = "a cookie in it is damaged";
                // One damaged entry rejects the whole list. The jar is touched only after the last
                // entry has passed, so nothing of a damaged file gets in.
                break;
            }
            loaded.push_back(std::move(*cookie));
        }
    }
    if (!problem.empty()) {
        fnd::logf("cookies: %s cannot be read (%s); starting with no cookies", m_filePath.c_str(), problem.c_str());
        return;
    }
    // Oldest first, as they were set, so that the jar's own limits keep the newest.
    std::stable_sort(loaded.begin(), loaded.end(),
                     [](const Cookie& a, const Cookie& b) { return a.creationTime < b.creationTime; });
    std::lock_guard lock(m_mutex);
    double now = fnd::now();
    for (const Cookie& cookie : loaded) {
        // The channel rule was applied when these cookies were first set; passing Insecure here
        // would refuse the Secure ones. Going through storeLocked() drops those that expired
        // meanwhile and applies the limits. Its answers are ignored, so loading does not write.
        storeLocked(cookie, CookieChannel::Secure, now);
    }
}

void CookieStorage::save() {
    // An empty path makes a jar that lives in memory only.
    if (m_filePath.empty()) {
        return;
    }
    // Held from the copy to the end of the write: otherwise a slower thread could put an older
    // copy over a newer file. m_mutex is taken inside it and only for the copying, so lookups do
    // not wait for the disk.
    std::lock_guard saving(m_saveMutex);
    std::vector<Cookie> lasting;
    {
        std::lock_guard lock(m_mutex);
        double now = fnd::now();
        for (const Cookie& cookie : m_cookies) {
            // The date is read only after isSessionOnly() has ruled out cookies without one. JSON
            // text must be UTF-8, so a cookie with other bytes stays in memory and is not written.
            if (!cookie.isSessionOnly() && *cookie.expiresDate > now && fnd::isValidUtf8(cookie.name) &&
                fnd::isValidUtf8(cookie.value) && fnd::isValidUtf8(cookie.domain) && fnd::isValidUtf8(cookie.path)) {
                lasting.push_back(cookie);
            }
        }
    }
    // The newest that fit in the bound, written in the jar's order.
    std::vector<std::string> items(lasting.size());
    // Indexes are sorted, not the cookies: `items` is filled newest first but keeps the positions
    // of `lasting`, which gives the jar's order when it is read out below.
    std::vector<size_t> newestFirst(lasting.size());
    std::iota(newestFirst.begin(), newestFirst.end(), size_t(0));
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
                     [&](size_t a, size_t b) { return lasting[a].creationTime > lasting[b].creationTime; });
    const std::string head = "{\"cookies\":[";
    const std::string tail = "]}\n";
    size_t bytes = head.size() + tail.size();
    for (size_t index : newestFirst) {
        std::string item = fnd::jsonString(cookieJson(lasting[index]));
        // load() refuses a file above this bound, which would lose the whole jar, so the oldest
        // cookies are left out instead. The 1 stands for a comma; the first item has none, so the
        // sum is never too low. Stopping at the first that does not fit keeps older, smaller ones
        // from taking its place.
        if (bytes + item.size() + 1 > kMaxFileBytes) {
            break;
        }
        bytes += item.size() + 1;
        items[index] = std::move(item);
    }
    std::string text = head;
    for (const std::string& item : items) {
        // An empty entry is a cookie that was left out for size. The text is longer than `head`
        // once an item is in it, and from then on a comma is due.
        if (!item.empty()) {
            text += text.size() > head.size() ? "," : "";
            text += item;
        }
    }
    text += tail;
    std::string directory = std::filesystem::path(m_filePath).parent_path().string();
    std::optional<fnd::Error> failure;
    if (!directory.empty()) {
        failure = fnd::FileManager::createDirectory(directory);
    }
    if (!failure) {
        // Nothing here that a login cannot get again: a power cut may lose the file, never
        // leave it half written.
        failure = fnd::FileManager::writeAtomically(m_filePath, text, 0600, fnd::FileManager::Durability::Cache);
    }
    // Callers are not told of a failure. The cookies stay in memory, and since a save writes the
    // whole jar, the next one that succeeds makes up for it.
    if (failure) {
        fnd::logf("cookies: %s cannot be written (%s)", m_filePath.c_str(), failure->localizedDescription.c_str());
    }
}

} // namespace pnet
