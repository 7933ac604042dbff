/*
 * Splits URL text into parts, resolves relative references, writes URLs back out, and reads
 * application facts and a temporary path with the help of environment variables. Parsing checks
 * the characters and percent escapes of the whole text first, then peels off fragment, query,
 * scheme and authority, leaving the rest as the path. Host, user, password, port text, query and
 * fragment are optional, so an absent part and an empty one stay distinct, which resolution and
 * output rely on. Nothing is percent-decoded: parts keep the spelling of the input.
 */
#include "net/FoundationStandIn.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace netstandin {

namespace {

bool isForbidden(unsigned char c) {
    // Covers space, control characters, DEL and every non-ASCII byte, so such text must arrive
    // percent-escaped.
    if (c <= 0x20 || c >= 0x7F) {
        return true;
    }
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

bool escapesAreWellFormed(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size()) {
                return false;
            }
            if (!std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                return false;
            }
        }
    }
    return true;
}

// Moves the path from input to result one segment at a time, each with its leading slash, so that
// ".." can drop the last one by cutting at the last slash. For "/a/b/../c" the result grows to
// "/a/b", shrinks to "/a" and ends as "/a/c". A ".." with nothing left to drop is discarded.
std::string removeDotSegments(std::string_view path) {
    std::vector<std::string> out;
    std::string input(path);
    std::string result;
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) {
            input.erase(0, 3);
        } else if (input.rfind("./", 0) == 0) {
            input.erase(0, 2);
        } else if (input.rfind("/./", 0) == 0) {
            input.replace(0, 3, "/");
        } else if (input == "/.") {
            input = "/";
        } else if (input.rfind("/../", 0) == 0 || input == "/..") {
            // A slash stays at the front of the input, so the next segment still joins on and a
            // closing ".." leaves a path ending in a slash.
            input = input == "/.." ? "/" : input.substr(3);
            size_t cut = result.rfind('/');
            result.erase(cut == std::string::npos ? 0 : cut);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            size_t start = input[0] == '/' ? 1 : 0;
            size_t next = input.find('/', start);
            result += input.substr(0, next);
            input.erase(0, next == std::string::npos ? input.size() : next);
        }
    }
    return result;
}

} // namespace

std::optional<Url> Url::parse(std::string_view text) {
    for (char c : text) {
        if (isForbidden(static_cast<unsigned char>(c)) && c != '[' && c != ']') {
            return std::nullopt;
        }
    }
    if (!escapesAreWellFormed(text)) {
        return std::nullopt;
    }
    Url url;
    std::string_view rest = text;
    // The fragment goes first, because a question mark after the hash belongs to it and not to the
    // query.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.m_fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        url.m_query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    // A colon ends a scheme only before the first slash and after a leading letter; otherwise it
    // stays in the text that follows. "localhost:8080/x" therefore has the scheme "localhost" and
    // the path "8080/x".
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash) && colon > 0 &&
        std::isalpha(static_cast<unsigned char>(rest[0]))) {
        bool schemeOk = true;
        for (char c : rest.substr(0, colon)) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
                schemeOk = false;
            }
        }
        if (schemeOk) {
            url.m_scheme = std::string(rest.substr(0, colon));
            rest = rest.substr(colon + 1);
        }
    }
    if (rest.substr(0, 2) == "//") {
        rest = rest.substr(2);
        size_t end = rest.find('/');
        if (!url.parseAuthority(rest.substr(0, end))) {
            return std::nullopt;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    url.m_path = std::string(rest);
    return url;
}

bool Url::parseAuthority(std::string_view authority) {
    // The last at sign ends the user info, so earlier ones stay in it; the first colon inside
    // splits user from password.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        size_t colon = info.find(':');
        m_user = std::string(info.substr(0, colon));
        if (colon != std::string_view::npos) {
            m_password = std::string(info.substr(colon + 1));
        }
        authority = authority.substr(at + 1);
    }
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        m_host = std::string(authority.substr(1, close - 1));
        m_hostIsLiteral = true;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return false;
            }
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
            authority = authority.substr(0, colon);
        }
        if (authority.find('[') != std::string_view::npos || authority.find(']') != std::string_view::npos) {
            return false;
        }
        m_host = std::string(authority);
    }
    if (hasPort) {
        // Text and number are kept apart: "host:" leaves an empty text and no number, and "080"
        // keeps its zero in the text while the number is 80.
        m_portText = std::string(portText);
        if (!portText.empty()) {
            long value = 0;
            for (char c : portText) {
                if (!std::isdigit(static_cast<unsigned char>(c))) {
                    return false;
                }
                value = value * 10 + (c - '0');
                // Tested after every digit, so a long run of digits is refused before the value
                // can overflow.
                if (value > 65535) {
                    return false;
                }
            }
            m_port = static_cast<int>(value);
        }
    }
    return true;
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
        return target;
    }
    target.m_scheme = base.m_scheme;
    target.m_fragment = m_fragment;
    if (m_host) {
        target.m_user = m_user;
        target.m_password = m_password;
        target.m_host = m_host;
        target.m_hostIsLiteral = m_hostIsLiteral;
        target.m_portText = m_portText;
        target.m_port = m_port;
        target.m_path = removeDotSegments(m_path);
        target.m_query = m_query;
        return target;
    }
    target.m_user = base.m_user;
    target.m_password = base.m_password;
    target.m_host = base.m_host;
    target.m_hostIsLiteral = base.m_hostIsLiteral;
    target.m_portText = base.m_portText;
    target.m_port = base.m_port;
    if (m_path.empty()) {
        target.m_path = base.m_path;
        // A bare "?" is a present but empty query and replaces the base's; a reference with no
        // query, such as "#top", inherits it.
        target.m_query = m_query ? m_query : base.m_query;
        return target;
    }
    if (m_path.front() == '/') {
        target.m_path = removeDotSegments(m_path);
    } else {
        std::string merged;
        if (base.m_host && base.m_path.empty()) {
            merged = "/" + m_path;
        } else {
            // Everything after the base's last slash is replaced: the base path "/a/b" with "../c"
            // merges to "/a/../c", which becomes "/c".
            size_t cut = base.m_path.rfind('/');
            merged = (cut == std::string::npos ? std::string() : base.m_path.substr(0, cut + 1)) + m_path;
        }
        target.m_path = removeDotSegments(merged);
    }
    target.m_query = m_query;
    return target;
}

// Writes the separator of each optional part that is present, even an empty one, so a parsed URL
// comes back as it was written.
std::string Url::absoluteString() const {
    std::string out;
    if (!m_scheme.empty()) {
        out += m_scheme + ":";
    }
    if (m_host) {
        out += "//";
        if (m_user) {
            out += *m_user;
            if (m_password) {
                out += ":" + *m_password;
            }
            out += "@";
        }
        out += m_hostIsLiteral ? "[" + *m_host + "]" : *m_host;
        if (m_portText) {
            out += ":" + *m_portText;
        }
    }
    out += m_path;
    if (m_query) {
        out += "?" + *m_query;
    }
    if (m_fragment) {
        out += "#" + *m_fragment;
    }
    return out;
}

std::string Url::pathAndQuery() const {
    std::string out = m_path.empty() ? "/" : m_path;
    if (m_query) {
        out += "?" + *m_query;
    }
    return out;
}

BundleFacts mainBundleFacts() {
    BundleFacts facts;
    const char* resources = std::getenv("FLOWWALLET_RESOURCES");
    if (!resources || !*resources) {
        return facts;
    }
    std::ifstream in(std::string(resources) + "/Info.json");
    if (!in) {
        return facts;
    }
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // ends in the empty facts below.
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object()) {
        return facts;
    }
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string()) {
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    facts.name = text("name");
    facts.displayName = text("displayName");
    facts.shortVersion = text("shortVersion");
    facts.buildVersion = text("buildVersion");
    return facts;
}

std::string temporaryDirectory() {
    std::string home;
    if (const char* value = std::getenv("FLOWWALLET_HOME"); value && *value) {
        home = value;
    } else {
        // A null pointer must not reach std::string, hence the fallback. With HOME at /home/u the
        // result is /home/u/.local/share/flowwallet/tmp.
        const char* user = std::getenv("HOME");
        home = std::string(user ? user : "/tmp") + "/.local/share/flowwallet";
    }
    std::string path = home + "/tmp";
    std::error_code ec;
    // The error code keeps a failure from throwing; the path is returned even if the directory
    // could not be made.
    std::filesystem::create_directories(path, ec);
    return path;
}

} // namespace netstandin
