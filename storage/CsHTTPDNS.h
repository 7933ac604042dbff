#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"

namespace fnd {
class OperationQueue;
}

// One address of a host, with its absolute expiry (seconds since 1970).
class CsHTTPDNSOrigin {
public:
    CsHTTPDNSOrigin(std::string ip, int64_t expiry) : m_ip(std::move(ip)), m_ttl(expiry) {}
    const std::string& getIPString() const { return m_ip; }
    int64_t getTimetoLive() const { return m_ttl; }

private:
    std::string m_ip;
    int64_t m_ttl;
};

// The process-wide table of hosts and their addresses.
class CsHTTPDNSCacheTable {
public:
    static constexpr int32_t kMaxHosts = 50;
    static CsHTTPDNSCacheTable& sharedInstanceManage();

    // Admits a legal host not seen before while fewer than 50 were ever admitted.
    bool addHost(const std::string& host);
    // Replaces each host's list; a waiting host becomes a resolved one.
    void addOriginsToCache(const std::map<std::string, std::vector<CsHTTPDNSOrigin>>& origins);
    std::optional<CsHTTPDNSOrigin> getOriginByHost(const std::string& host) const;
    bool containHost(const std::string& host) const;
    bool matchAddCondition(const std::string& host) const;
    std::vector<std::string> getQueryHosts();
    // Resolved hosts first, then waiting ones.
    std::vector<std::string> getAllHosts();
    // Forgets every host, address and admission (tests, which must not depend on running
    // once per process).
    void clear();

private:
    mutable std::shared_mutex m_readWriteLock; // guards the fields below
    std::map<std::string, std::vector<CsHTTPDNSOrigin>> m_originCacheTable;
    std::vector<std::string> m_hostCacheTable;
    std::vector<std::string> m_hostQueryTable;
    int32_t m_cnt { 0 };
};

// Validation, time and the name-service exchange.
class CsHTTPDNSTools {
public:
    // The longest life an answer's "ttl" gives an address; a larger one is cut to it.
    static constexpr int64_t kMaxTtlSeconds = 7 * 24 * 3600;

    static CsHTTPDNSTools& sharedInstance();
    static bool isLegalHost(const std::string& host);
    static bool isLegalIP(const std::string& ip);
    // Whole seconds since 1970 (follows the tests' virtual clock).
    static int64_t currentTimeInSec();

    // True when it set the re-query flag (none was queued).
    bool setTimeoutTaskFlags();
    void resetTimeoutTaskFlags();
    std::vector<std::string> getQueryBody(int kind);
    // "http://<server>/d?host=".
    std::string getHttpDnsURL();
    void httpDnsRequest(int kind);
    // Takes an answer to the query for `askedHost`; an answer naming another host, or
    // without "ttl", changes nothing.
    void getIpFromJson(const fnd::Data& body, const std::string& askedHost);

    // The name service's address ("host:port"); a loopback stand-in by default.
    void setServerAddress(std::string address);
    std::string serverAddress() const;

private:
    mutable std::shared_mutex m_lock; // guards the fields below
    bool m_ttlInQueue { false };
    std::string m_serverAddress { "127.0.0.1:9000" };
};

// The non-blocking resolver the request builder asks.
class CsHTTPDNSMini {
public:
    static CsHTTPDNSMini& sharedInstance();

    // The cached address, or nothing (a lookup is then queued); never waits.
    std::optional<std::string> getIpByHostAsync(const std::string& host);
    // As above, but an uncached host is looked up at once on the caller's thread.
    std::optional<std::string> getIpByHost(const std::string& host);
    void addHost(const std::string& host);
    bool setHost(const std::string& host);
    void addOperationToQueue(int kind);
    // Returns once every lookup queued so far has ended (for shut-down and tests: a lookup
    // still running when the process exits would use what static destruction freed).
    void waitUntilIdle();

    // Seconds a stale address is still served after its expiry.
    static constexpr int64_t kStaleWindowSeconds = 600;

private:
    CsHTTPDNSMini();
    std::shared_ptr<fnd::OperationQueue> m_downloadQueue;
};
