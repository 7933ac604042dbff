/*
 * Supplies the text handling under HTTP messages: ASCII case folding, header storage and lookup,
 * and the parsing of status lines, header lines and absolute URLs. A response head is built in
 * order: parseStatusLine resets it, then addHeaderLine records each field twice, in the ordered
 * list that values() reads and in the joined map that header() reads. Name comparisons go through
 * lowerAscii, so the list scans and the map agree on which names are equal. The only state kept
 * between calls is the per-thread last result in UrlComponents::parse.
 */
#include "platform/network/HttpMessage.h"

#include <algorithm>
#include <cctype>

namespace pnet {

namespace {
// Folds A to Z alone and ignores the locale; bytes of 0x80 and above pass through unchanged.
unsigned char lowerAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
} // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Identical bytes need no folding, which is the usual case when both names are spelled
        // alike.
        if (a[i] == b[i]) {
            continue;
        }
        unsigned char ca = lowerAscii(static_cast<unsigned char>(a[i]));
        unsigned char cb = lowerAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            return ca < cb;
        }
    }
    // With a common prefix the shorter name sorts first. Names equal but for case give false both
    // ways round, which is how the map sees them as one key.
    return a.size() < b.size();
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(static_cast<unsigned char>(a[i])) != lowerAscii(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string toLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        c = static_cast<char>(lowerAscii(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string trimWhitespace(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    // Stopping at begin makes an all-blank text come out empty instead of running past its start.
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

// A replaced field keeps its position and its first spelling; only the value changes.
void HttpRequestMessage::setHeader(const std::string& name, const std::string& value) {
    for (auto& field : headers) {
        if (equalsIgnoringCase(field.first, name)) {
            field.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

void HttpRequestMessage::removeHeader(std::string_view name) {
    std::erase_if(headers, [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
}

std::optional<std::string> HttpRequestMessage::header(std::string_view name) const {
    for (const auto& field : headers) {
        if (equalsIgnoringCase(field.first, name)) {
            return field.second;
        }
    }
    return std::nullopt;
}

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
    auto it = headers.find(name);
    if (it == headers.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Unlike header(), keeps repeats apart: a Set-Cookie value may itself contain a comma, so a joined
// value could not be split again reliably.
std::vector<std::string> HttpResponseHead::values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& field : fields) {
        if (equalsIgnoringCase(field.first, name)) {
            out.push_back(field.second);
        }
    }
    return out;
}

bool parseStatusLine(std::string_view line, HttpResponseHead& head) {
    // "HTTP/" digit "." digit SP 3DIGIT [SP reason]
    if (line.size() < 12 || line.substr(0, 5) != "HTTP/") {
        return false;
    }
    if (!std::isdigit(static_cast<unsigned char>(line[5])) || line[6] != '.' ||
        !std::isdigit(static_cast<unsigned char>(line[7])) || line[8] != ' ') {
        return false;
    }
    int code = 0;
    for (size_t i = 9; i < 12; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
            return false;
        }
        code = code * 10 + (line[i] - '0');
    }
    // The reason may be missing, so "HTTP/1.1 200" passes, but a fourth digit as in "HTTP/1.1
    // 2000" is refused.
    if (line.size() > 12 && line[12] != ' ') {
        return false;
    }
    // The head is written only once every check has passed, so a refused line leaves it untouched.
    // Clearing the fields lets one head be reused for a further response.
    head.versionMajor = line[5] - '0';
    head.versionMinor = line[7] - '0';
    head.statusCode = code;
    head.statusLine = std::string(line);
    head.fields.clear();
    head.headers.clear();
    return true;
}

bool addHeaderLine(std::string_view line, HttpResponseHead& head) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    std::string name = trimWhitespace(line.substr(0, colon));
    if (name.empty()) {
        return false;
    }
    std::string value = trimWhitespace(line.substr(colon + 1));
    auto it = head.headers.find(name);
    if (it == head.headers.end()) {
        head.headers.emplace(name, value);
    } else {
        it->second += ", ";
        it->second += value;
    }
    // Moves come last because the map insertion above still needs both strings.
    head.fields.emplace_back(std::move(name), std::move(value));
    return true;
}

namespace {

std::optional<UrlComponents> parseUrlComponents(std::string_view text) {
    size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) {
        return std::nullopt;
    }
    UrlComponents out;
    out.scheme = toLower(text.substr(0, schemeEnd));
    std::string_view rest = text.substr(schemeEnd + 3);
    // The authority is cut off first, so an "@" or ":" in the path or query is never taken for
    // user info or a port.
    size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // For "[::1]:8080" close is 4, giving host "::1" and port "8080"; the colons inside the
        // brackets are not searched for a port.
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') {
            port = authority.substr(close + 2);
        }
    } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    out.host = toLower(host);
    // "host:" with nothing after the colon counts as having no port.
    if (!port.empty()) {
        int value = 0;
        for (char c : port) {
            // Testing the value before each further digit keeps it at 655359 or less, so a long
            // digit run cannot overflow the int. The check after the loop catches a last digit
            // that passes the limit, as in 65536.
            if (c < '0' || c > '9' || value > 65535) {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        if (value > 65535) {
            return std::nullopt;
        }
        out.port = value;
    }
    size_t pathEnd = tail.find_first_of("?#");
    std::string_view path = tail.substr(0, pathEnd);
    out.path = path.empty() ? "/" : std::string(path);
    return out;
}

} // namespace

std::optional<UrlComponents> UrlComponents::parse(std::string_view text) {
    // A request's address is read several times over (proxy choice, cookies to send and to
    // store); the parse depends on the text alone, so the last one per thread is kept.
    thread_local std::string lastText;
    // A failed parse is remembered too, as an empty result.
    thread_local std::optional<UrlComponents> lastResult;
    thread_local bool haveLast = false;
    if (haveLast && text == lastText) {
        return lastResult;
    }
    auto result = parseUrlComponents(text);
    lastText.assign(text);
    lastResult = result;
    haveLast = true;
    return result;
}

} // namespace pnet
