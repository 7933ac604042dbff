#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

namespace pnet {

// Proxy kinds as the proxy lists name them.
inline constexpr const char* kProxyTypeNone = "None";
inline constexpr const char* kProxyTypeHTTP = "HTTP";
inline constexpr const char* kProxyTypeHTTPS = "HTTPS";
inline constexpr const char* kProxyTypeSOCKS = "SOCKS";
inline constexpr const char* kProxyTypeAutoConfigurationURL = "AutoConfigurationURL";

// One way to reach a URL: a proxy (type, host, port and, from the settings, credentials),
// "None" for a direct connection, or the address of a configuration script to ask.
struct ProxyEntry {
    std::string type { kProxyTypeNone };
    std::string host;
    int port { 0 };
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> autoConfigurationURL;
};

// The system's proxy settings. On Linux these are the environment's proxy variables:
// http_proxy, https_proxy (or HTTPS_PROXY), all_proxy (or ALL_PROXY) and no_proxy (or
// NO_PROXY). HTTP_PROXY in upper case is not read, as programs that take it from a peer's
// "Proxy:" header would let that peer choose the proxy.
struct SystemProxySettings {
    std::map<std::string, std::string> variables;
    static SystemProxySettings current();
};

// The proxies for an absolute http or https URL, best first (an empty list means direct);
// nothing when the URL cannot be read or a proxy variable names no host.
std::optional<std::vector<ProxyEntry>> proxiesForURL(const std::string& url, const SystemProxySettings& settings);

// Runs a proxy auto-configuration script's FindProxyForURL(url, host) and reads its answer.
//
// Design notes:
//  1. The script comes from the network: it runs in the embedded JavaScript engine with
//     the language's own objects and the standard helper functions (isPlainHostName,
//     dnsDomainIs, localHostOrDomainIs, isResolvable, isInNet, dnsResolve, myIpAddress,
//     dnsDomainLevels, shExpMatch, weekdayRange, dateRange, timeRange) and nothing else:
//     no files, no network but name look-ups, no processes.
//  2. It runs in a child process that is killed when it takes longer than the time limit
//     or when its heap passes 32 MiB, so a script that loops for ever or fills memory
//     costs the request its proxy answer, nothing more.
//  3. The answer is a ";"-separated list of "DIRECT", "PROXY host:port",
//     "HTTPS host:port" or "SOCKS[4|5] host:port"; entries that cannot be read are skipped.
fnd::Result<std::vector<ProxyEntry>> proxiesForAutoConfigurationScript(const std::string& script,
                                                                       const std::string& url, double timeoutSeconds);
std::vector<ProxyEntry> parseAutoConfigurationAnswer(const std::string& answer);

} // namespace pnet
