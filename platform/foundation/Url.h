#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fnd {

// A URL or relative reference as RFC 3986 writes it:
//   scheme ":" [ "//" [ user [ ":" password ] "@" ] host [ ":" port ] ] path [ "?" query ] [ "#" fragment ]
//
// Design notes:
//  1. parse() is strict: a text holding a space, a control or non-ASCII byte, one of
//     " < > \ ^ ` { | } or a broken percent escape is no URL, nor is a port above 65535.
//     Callers escape a text first (escapeUrlString() of UrlEscape.h) when it may hold
//     such characters. Square brackets are taken around a host and in the query and
//     fragment, where real addresses carry them.
//  2. Components are kept exactly as written (still percent-escaped, case unchanged), so
//     absoluteString() gives back the parsed text. percentUnescape() decodes one.
//  3. An absent component and an empty one differ where the syntax lets them: "http://h?"
//     has an empty query, "http://h" none; "file:///x" has an empty host.
//  4. An IP-literal host (IPv6) is kept without its brackets; absoluteString() puts them
//     back.
class Url {
public:
    static std::optional<Url> parse(std::string_view text);
    // Parses `text` as a reference and resolves it against `base` (RFC 3986 section 5).
    static std::optional<Url> parse(std::string_view text, const Url& base);

    // This reference resolved against `base`; a reference with a scheme stands alone
    // (its dot segments removed).
    Url resolvedAgainst(const Url& base) const;

    std::string absoluteString() const;

    bool isAbsolute() const { return !m_scheme.empty(); }
    const std::string& scheme() const { return m_scheme; }
    const std::optional<std::string>& user() const { return m_user; }
    const std::optional<std::string>& password() const { return m_password; }
    const std::optional<std::string>& host() const { return m_host; } // present when there is an authority
    std::optional<int> port() const { return m_port; }
    const std::string& path() const { return m_path; }
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }

    // The path and query as an HTTP request line names them ("/" for an empty path).
    std::string pathAndQuery() const;

    bool operator==(const Url& other) const { return absoluteString() == other.absoluteString(); }

private:
    bool parseAuthority(std::string_view authority);
    void copyAuthority(const Url& from);

    std::string m_scheme;
    std::optional<std::string> m_user;
    std::optional<std::string> m_password;
    std::optional<std::string> m_host;
    bool m_hostIsLiteral { false };        // written in square brackets
    std::optional<std::string> m_portText; // as written after the ":", possibly empty
    std::optional<int> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

} // namespace fnd
