/*
 * Declares a URL value type split into its components, along with functions that supply bundle
 * facts and a temporary directory. A Url comes from one of the parse overloads, which answer
 * nothing when they yield no Url, and is then read through const accessors. Components held as
 * optionals can be absent, which is distinct from being present but empty.
 */
#pragma once

// Stand-ins for foundation pieces that are landing separately (URL, bundle facts, the
// temporary directory). Same shapes as the foundation's, so switching is a rename.

#include <optional>
#include <string>
#include <string_view>

namespace netstandin {

class Url {
public:
    static std::optional<Url> parse(std::string_view text);
    static std::optional<Url> parse(std::string_view text, const Url& base);
    Url resolvedAgainst(const Url& base) const;
    std::string absoluteString() const;

    // Depends on the scheme alone: a Url without one counts as relative, and scheme() then returns
    // an empty string.
    bool isAbsolute() const { return !m_scheme.empty(); }
    const std::string& scheme() const { return m_scheme; }
    const std::optional<std::string>& user() const { return m_user; }
    const std::optional<std::string>& password() const { return m_password; }
    const std::optional<std::string>& host() const { return m_host; }
    std::optional<int> port() const { return m_port; }
    const std::string& path() const { return m_path; }
    const std::optional<std::string>& query() const { return m_query; }
    const std::optional<std::string>& fragment() const { return m_fragment; }
    std::string pathAndQuery() const;

    // Equality is that of the serialised text, so each comparison calls absoluteString() on both
    // sides.
    bool operator==(const Url& other) const { return absoluteString() == other.absoluteString(); }

private:
    bool parseAuthority(std::string_view authority);

    std::string m_scheme;
    std::optional<std::string> m_user;
    std::optional<std::string> m_password;
    std::optional<std::string> m_host;
    bool m_hostIsLiteral { false };
    std::optional<std::string> m_portText;
    std::optional<int> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

struct BundleFacts {
    std::optional<std::string> name;
    std::optional<std::string> displayName;
    std::optional<std::string> shortVersion;
    std::optional<std::string> buildVersion;
};
BundleFacts mainBundleFacts();

std::string temporaryDirectory();

} // namespace netstandin
