/*
 * Splits a URL text into its components, checks their characters, resolves references and writes
 * the components back as text. Parsing narrows one view step by step: scheme off the front, then
 * fragment and query off the back, then the authority, and what is left is the path. The
 * components stay percent-escaped, so the checks work on raw bytes and writing them out needs no
 * escaping. Resolution builds a new value from the reference and its base, running dot segment
 * removal where the reference brings its own path or authority. A hostless path that begins with
 * two slashes gets special care in both resolution and output.
 */
#include "platform/foundation/Url.h"

#include <arpa/inet.h>
#include <cstring>

namespace fnd {

namespace {

// The ranges are spelled out so that the result depends neither on the locale nor on whether char
// is signed, as isalpha() would.
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    // strchr() also matches the terminating zero of its string, so without the second test a zero
    // byte would count as a delimiter.
    return std::strchr("!$&'()*+,;=", c) != nullptr && c != '\0';
}
// pchar without the percent escape.
bool isPathChar(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
}

// Characters of a query or fragment besides escapes; square brackets are taken because
// real addresses carry them there.
bool isQueryChar(char c) {
    return isPathChar(c) || c == '/' || c == '?' || c == '[' || c == ']';
}

// Every character is allowed by `allowed` or starts a well-formed percent escape.
template <typename Pred>
bool allCharsValid(std::string_view text, Pred allowed) {
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: in "%4" the index i + 2 is 2 and the size is
            // 2, so the escape is cut short and refused.
            if (i + 2 >= text.size()) {
                return false;
            }
            if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

bool isValidIpLiteral(std::string_view literal) {
    if (literal.empty()) {
        return false;
    }
    if (literal[0] == 'v' || literal[0] == 'V') {
        // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
        size_t dot = literal.find('.');
        // A dot at index 1 would leave no hex digit after the "v", and a dot at the end no
        // address: "v1.x" passes, "v.x" and "v1." do not.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 >= literal.size()) {
            return false;
        }
        for (size_t i = 1; i < dot; ++i) {
            if (!isHexDigit(literal[i])) {
                return false;
            }
        }
        for (size_t i = dot + 1; i < literal.size(); ++i) {
            char c = literal[i];
            if (!isUnreserved(c) && !isSubDelim(c) && c != ':') {
                return false;
            }
        }
        return true;
    }
    // IPv6, optionally with a zone: "%25" followed by 1*( unreserved / pct-encoded ).
    std::string_view address = literal;
    if (size_t zone = literal.find('%'); zone != std::string_view::npos) {
        address = literal.substr(0, zone);
        std::string_view zoneText = literal.substr(zone);
        // Exactly "%25" has nothing after the escaped percent sign, so a zone must be longer than
        // three characters, as in "fe80::1%25en0". The zone is cut off first because inet_pton()
        // does not take this form.
        if (zoneText.size() <= 3 || zoneText.substr(0, 3) != "%25" ||
            !allCharsValid(zoneText.substr(3), [](char c) { return isUnreserved(c); })) {
            return false;
        }
    }
    // inet_pton() reads up to a terminating zero, which a view into a longer text does not have,
    // hence the copy.
    std::string text(address);
    in6_addr parsed {};
    return inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
    // Each pass shortens the input or ends on a plain segment, moving finished segments to the
    // output. For "/a/b/../c" the output reaches "/a/b", then "/../c" becomes "/c" and drops "/b",
    // giving "/a/c".
    std::string output;
    while (!input.empty()) {
        if (input.substr(0, 3) == "../") {
            input.remove_prefix(3);
        } else if (input.substr(0, 2) == "./") {
            // Only two of the three characters go when the input starts with "/./", because the
            // second slash begins the next segment.
            input.remove_prefix(2);
        } else if (input.substr(0, 3) == "/./") {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.substr(0, 4) == "/../" || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            // The last segment goes together with its slash. With no slash in the output all of it
            // is dropped, so surplus ".." segments stop at the root: "/../x" gives "/x".
            size_t last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // A leading slash belongs to the segment being moved, so the search starts behind it;
            // otherwise the segment would be empty and the loop would not advance.
            size_t next = input.find('/', input[0] == '/' ? 1 : 0);
            std::string_view segment = input.substr(0, next);
            output.append(segment);
            input.remove_prefix(segment.size());
        }
    }
    return output;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<Url> Url::parse(std::string_view text) {
    Url url;
    std::string_view rest = text;

    // Scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    if (!rest.empty() && isAlpha(rest[0])) {
        size_t i = 1;
        while (i < rest.size() &&
               (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.')) {
            ++i;
        }
        // Without a colon right after these characters there is no scheme, and rest is still
        // untouched, so "a/b" is read as a path from its first letter.
        if (i < rest.size() && rest[i] == ':') {
            url.m_scheme = std::string(rest.substr(0, i));
            rest.remove_prefix(i + 1);
        }
    }

    // The fragment is cut off before the query because it may itself hold "?": "a#b?c" has the
    // fragment "b?c" and no query. The query in turn goes before the authority and path, since it
    // may hold "/" and "@".
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        if (!allCharsValid(fragment, isQueryChar)) {
            return std::nullopt;
        }
        url.m_fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (size_t question = rest.find('?'); question != std::string_view::npos) {
        std::string_view query = rest.substr(question + 1);
        if (!allCharsValid(query, isQueryChar)) {
            return std::nullopt;
        }
        url.m_query = std::string(query);
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        // When there is no slash, substr() with npos takes the whole rest as authority. A path
        // that follows an authority is thus either empty or begins with "/".
        if (!url.parseAuthority(rest.substr(0, slash))) {
            return std::nullopt;
        }
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (!allCharsValid(rest, [](char c) { return isPathChar(c) || c == '/'; })) {
        return std::nullopt;
    }
    if (url.m_scheme.empty() && !url.m_host) {
        // A relative path whose first segment holds ":" would read as a scheme.
        std::string_view firstSegment = rest.substr(0, rest.find('/'));
        if (firstSegment.find(':') != std::string_view::npos) {
            return std::nullopt;
        }
    }
    url.m_path = std::string(rest);
    return url;
}

// Fills the user, password, host and port fields from the text between "//" and the path. On
// failure some of them may already be set, so the caller must discard the object, as parse() does.
bool Url::parseAuthority(std::string_view authority) {
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userInfo = authority.substr(0, at);
        if (!allCharsValid(userInfo, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; })) {
            return false;
        }
        // The first colon separates the two parts, so a password may contain further ones: "u:a:b"
        // gives user "u" and password "a:b".
        size_t colon = userInfo.find(':');
        m_user = std::string(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) {
            m_password = std::string(userInfo.substr(colon + 1));
        }
        authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos || !isValidIpLiteral(authority.substr(1, close - 1))) {
            return false;
        }
        m_host = std::string(authority.substr(1, close - 1));
        m_hostIsLiteral = true;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                return false;
            }
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        // Colons are not allowed in an unbracketed host, so an IPv6 address without brackets such
        // as "::1" fails the check below: its host part would be ":".
        size_t colon = authority.rfind(':');
        std::string_view host = authority.substr(0, colon);
        if (!allCharsValid(host, [](char c) { return isUnreserved(c) || isSubDelim(c); })) {
            return false;
        }
        m_host = std::string(host);
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
    }
    if (hasPort) {
        // Five digits reach at most 99999, so the sum below cannot overflow an int before the
        // range check.
        if (portText.size() > 5) {
            return false;
        }
        int port = 0;
        for (char c : portText) {
            if (!isDigit(c)) {
                return false;
            }
            port = port * 10 + (c - '0');
        }
        if (port > 65535) {
            return false;
        }
        // The text is kept beside the number so that "h:" and "h:080" are written back unchanged;
        // for "h:" the number stays absent.
        m_portText = std::string(portText);
        if (!portText.empty()) {
            m_port = port;
        }
    }
    return true;
}

// The authority fields move as one set: the bracket flag must match the host, and the port text
// its number.
void Url::copyAuthority(const Url& from) {
    m_user = from.m_user;
    m_password = from.m_password;
    m_host = from.m_host;
    m_hostIsLiteral = from.m_hostIsLiteral;
    m_portText = from.m_portText;
    m_port = from.m_port;
}

std::optional<Url> Url::parse(std::string_view text, const Url& base) {
    auto reference = parse(text);
    if (!reference) {
        return std::nullopt;
    }
    return reference->resolvedAgainst(base);
}

Url Url::resolvedAgainst(const Url& base) const {
    Url target;
    if (!m_scheme.empty()) {
        target = *this;
        target.m_path = removeDotSegments(m_path);
        // Without an authority a path may not start with "//". When the reference only
        // repeats the base's scheme, it is read as the relative reference it then is (the
        // allowance RFC 3986 makes for such references); otherwise the path keeps its
        // meaning and absoluteString() writes it so that it cannot read as an authority.
        bool sameScheme = base.m_host && equalsIgnoringCase(m_scheme, base.m_scheme);
        if (!m_host && target.m_path.substr(0, 2) == "//" && sameScheme) {
            Url relative = *this;
            relative.m_scheme.clear();
            return relative.resolvedAgainst(base);
        }
        return target;
    }
    if (m_host) {
        target.copyAuthority(*this);
        target.m_path = removeDotSegments(m_path);
        target.m_query = m_query;
    } else {
        // An empty path refers to the base document itself: its path is taken as it is, and its
        // query only when the reference has none. A present but empty query, as in "?", still
        // replaces the base's.
        if (m_path.empty()) {
            target.m_path = base.m_path;
            target.m_query = m_query ? m_query : base.m_query;
        } else {
            if (m_path[0] == '/') {
                target.m_path = removeDotSegments(m_path);
            } else if (base.m_host && base.m_path.empty()) {
                target.m_path = removeDotSegments("/" + m_path);
            } else {
                size_t slash = base.m_path.rfind('/');
                // The reference replaces everything after the base's last slash: base "/a/b/c"
                // with "../d" merges to "/a/b/../d", which reduces to "/a/d".
                std::string merged = slash == std::string::npos ? m_path : base.m_path.substr(0, slash + 1) + m_path;
                target.m_path = removeDotSegments(merged);
            }
            target.m_query = m_query;
        }
        target.copyAuthority(base);
    }
    target.m_scheme = base.m_scheme;
    // The fragment comes from the reference alone, so a base's fragment is dropped even when the
    // reference is empty.
    target.m_fragment = m_fragment;
    return target;
}

std::string Url::absoluteString() const {
    std::string text;
    if (!m_scheme.empty()) {
        text += m_scheme;
        text += ':';
    }
    if (m_host) {
        text += "//";
        // The password is written only inside the user branch, matching parseAuthority(), which
        // sets it only after a user, possibly an empty one.
        if (m_user) {
            text += *m_user;
            if (m_password) {
                text += ':';
                text += *m_password;
            }
            text += '@';
        }
        text += m_hostIsLiteral ? "[" + *m_host + "]" : *m_host;
        if (m_portText) {
            text += ':';
            text += *m_portText;
        }
    }
    if (!m_host && m_path.substr(0, 2) == "//") {
        text += "/."; // "//" at the start would read as an authority
    }
    text += m_path;
    if (m_query) {
        text += '?';
        text += *m_query;
    }
    if (m_fragment) {
        text += '#';
        text += *m_fragment;
    }
    return text;
}

std::string Url::pathAndQuery() const {
    std::string text = m_path.empty() ? "/" : m_path;
    if (m_query) {
        text += '?';
        text += *m_query;
    }
    return text;
}

} // namespace fnd
