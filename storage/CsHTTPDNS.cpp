// The HTTP-DNS resolver: host -> addresses learnt from a name service over plain HTTP.
//
// Design notes:
//  1. Lookups never wait for the network: a host not yet cached gives nothing (the caller
//     uses the host name) and is admitted, up to 50 hosts per process, for a lookup pass
//     on a queue of width 1.
//  2. An address is fresh until its expiry; then one re-query of all hosts is queued and
//     the stale address is still served for 600 s.
//  3. An answer is filed under the host that was asked, and only when it names that host
//     and carries a "ttl": a confused or partial answer never moves or erases the
//     addresses of any host.
#include "storage/CsHTTPDNS.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/foundation/Clock.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/network/UrlConnection.h"
#include "storage/CsLog.h"

namespace {

// Set on the request itself, which httpDnsRequest may send twice, so one silent host can hold up a
// pass for about twice this long.
constexpr double kQueryTimeoutSeconds = 15;

bool contains(const std::vector<std::string>& list, const std::string& host) {
    return std::find(list.begin(), list.end(), host) != list.end();
}

} // namespace

// ---- Cache table

CsHTTPDNSCacheTable& CsHTTPDNSCacheTable::sharedInstanceManage() {
    static CsHTTPDNSCacheTable table;
    return table;
}

// Takes no lock itself, because addHost calls it with m_readWriteLock already held exclusively and
// std::shared_mutex cannot be locked again by the same thread.
bool CsHTTPDNSCacheTable::matchAddCondition(const std::string& host) const {
    return !contains(m_hostCacheTable, host) && !contains(m_hostQueryTable, host) &&
           CsHTTPDNSTools::isLegalHost(host) && m_cnt < kMaxHosts;
}

// The check and the insertion share one exclusive lock, so of several threads bringing the same
// new host exactly one gets true, and only that one starts a lookup.
bool CsHTTPDNSCacheTable::addHost(const std::string& host) {
    std::unique_lock lock(m_readWriteLock);
    if (!matchAddCondition(host)) {
        return false;
    }
    // Counts admissions, not resolved hosts, and only clear() lowers it: at 49 a host still gets
    // in and makes it 50, after which every new host is refused.
    ++m_cnt;
    m_hostQueryTable.push_back(host);
    return true;
}

void CsHTTPDNSCacheTable::addOriginsToCache(const std::map<std::string, std::vector<CsHTTPDNSOrigin>>& origins) {
    std::unique_lock lock(m_readWriteLock);
    for (const auto& [host, list] : origins) {
        // The old list is replaced, not merged. An empty list is stored as well, and
        // getOriginByHost reads it as a miss.
        m_originCacheTable[host] = list;
        // Only a waiting host is moved. On a refresh the host is no longer in the waiting list, so
        // it is not entered a second time among the resolved ones.
        auto waiting = std::find(m_hostQueryTable.begin(), m_hostQueryTable.end(), host);
        if (waiting != m_hostQueryTable.end()) {
            m_hostQueryTable.erase(waiting);
            m_hostCacheTable.push_back(host);
        }
    }
}

std::optional<CsHTTPDNSOrigin> CsHTTPDNSCacheTable::getOriginByHost(const std::string& host) const {
    std::shared_lock lock(m_readWriteLock);
    auto it = m_originCacheTable.find(host);
    if (it == m_originCacheTable.end() || it->second.empty()) {
        return std::nullopt;
    }
    // Handed out as a copy, since another thread may replace the list as soon as the lock is
    // released. Only the first address, in the order of the answer, is used.
    return it->second.front();
}

bool CsHTTPDNSCacheTable::containHost(const std::string& host) const {
    std::shared_lock lock(m_readWriteLock);
    return contains(m_hostCacheTable, host) || contains(m_hostQueryTable, host);
}

std::vector<std::string> CsHTTPDNSCacheTable::getQueryHosts() {
    std::unique_lock lock(m_readWriteLock);
    return m_hostQueryTable;
}

std::vector<std::string> CsHTTPDNSCacheTable::getAllHosts() {
    std::unique_lock lock(m_readWriteLock);
    std::vector<std::string> hosts = m_hostCacheTable;
    hosts.insert(hosts.end(), m_hostQueryTable.begin(), m_hostQueryTable.end());
    return hosts;
}

// The re-query flag belongs to CsHTTPDNSTools and keeps its value here.
void CsHTTPDNSCacheTable::clear() {
    std::unique_lock lock(m_readWriteLock);
    m_originCacheTable.clear();
    m_hostCacheTable.clear();
    m_hostQueryTable.clear();
    m_cnt = 0;
}

// ---- Tools

CsHTTPDNSTools& CsHTTPDNSTools::sharedInstance() {
    static CsHTTPDNSTools tools;
    return tools;
}

// Both checks run for every request built, so they are written out rather than matched
// with a regular expression. A host is dot-separated labels of letters, digits and inner
// hyphens; an address is four decimal octets of 0 to 255 without leading zeros.
bool CsHTTPDNSTools::isLegalHost(const std::string& host) {
    // Longer texts are no host names.
    if (host.empty() || host.size() > 253) {
        return false;
    }
    size_t start = 0;
    while (true) {
        size_t end = host.find('.', start);
        // The last label has no dot after it and runs to the end of the text. "a..b" and "a." both
        // produce an empty label, which the next test refuses.
        std::string_view label(host.data() + start, (end == std::string::npos ? host.size() : end) - start);
        // Emptiness is tested first because front() and back() are undefined on an empty view. The
        // casts are needed because isalnum is undefined for negative char values.
        if (label.empty() || !std::isalnum(static_cast<unsigned char>(label.front())) ||
            !std::isalnum(static_cast<unsigned char>(label.back()))) {
            return false;
        }
        for (char c : label) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') {
                return false;
            }
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}

bool CsHTTPDNSTools::isLegalIP(const std::string& ip) {
    int octets = 0;
    size_t start = 0;
    while (true) {
        size_t end = ip.find('.', start);
        std::string_view octet(ip.data() + start, (end == std::string::npos ? ip.size() : end) - start);
        // "0" is accepted and "01" is not. The limit of three digits also keeps the value below at
        // 999 or less, so it cannot overflow.
        if (octet.empty() || octet.size() > 3 || (octet.size() > 1 && octet.front() == '0')) {
            return false;
        }
        int value = 0;
        for (char c : octet) {
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + (c - '0');
        }
        // The octet is counted only once its value has passed; a fifth one ends the loop at once.
        if (value > 255 || ++octets > 4) {
            return false;
        }
        if (end == std::string::npos) {
            return octets == 4;
        }
        start = end + 1;
    }
}

int64_t CsHTTPDNSTools::currentTimeInSec() {
    return static_cast<int64_t>(std::floor(fnd::now()));
}

// Tests and sets under one exclusive lock, so when many requests find an expired address together,
// one of them gets true and queues the re-query while the others go on.
bool CsHTTPDNSTools::setTimeoutTaskFlags() {
    std::unique_lock lock(m_lock);
    if (m_ttlInQueue) {
        return false;
    }
    m_ttlInQueue = true;
    return true;
}

void CsHTTPDNSTools::resetTimeoutTaskFlags() {
    std::unique_lock lock(m_lock);
    m_ttlInQueue = false;
}

// Kind 0 asks for the waiting hosts, kind 1 for resolved and waiting ones. The result is a copy,
// so no table lock is held while the network is used.
std::vector<std::string> CsHTTPDNSTools::getQueryBody(int kind) {
    auto& table = CsHTTPDNSCacheTable::sharedInstanceManage();
    if (kind == 0) {
        return table.getQueryHosts();
    }
    if (kind == 1) {
        return table.getAllHosts();
    }
    return {};
}

void CsHTTPDNSTools::setServerAddress(std::string address) {
    std::unique_lock lock(m_lock);
    m_serverAddress = std::move(address);
}

std::string CsHTTPDNSTools::serverAddress() const {
    std::shared_lock lock(m_lock);
    return m_serverAddress;
}

// serverAddress() locks m_lock, so this must not be called with that lock held.
std::string CsHTTPDNSTools::getHttpDnsURL() {
    return "http://" + serverAddress() + "/d?host=";
}

// Blocks the thread it runs on: the queue's for queued passes, the caller's when getIpByHost calls
// it. A host whose query fails keeps its place in the table, so a later pass asks for it again.
void CsHTTPDNSTools::httpDnsRequest(int kind) {
    if (kind != 0 && kind != 1) {
        return;
    }
    for (const auto& host : getQueryBody(kind)) {
        auto request = pnet::UrlRequest::withUrlString(getHttpDnsURL() + host);
        request.setTimeoutInterval(kQueryTimeoutSeconds);
        auto answer = pnet::UrlConnection::sendSynchronousRequest(request);
        // One retry, and only when the exchange itself failed. A status other than 200 is not
        // retried and leaves the host's entry as it was.
        if (answer.error) {
            answer = pnet::UrlConnection::sendSynchronousRequest(request);
        }
        if (!answer.error && answer.response && answer.response->statusCode == 200) {
            getIpFromJson(answer.data, host);
        }
        if (kind == 1) {
            resetTimeoutTaskFlags();
        }
    }
}

void CsHTTPDNSTools::getIpFromJson(const fnd::Data& body, const std::string& askedHost) {
    // With exceptions switched off, malformed text yields a discarded value, which is not an
    // object and so leaves by the next test.
    auto answer = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!answer.is_object() || answer.empty()) {
        return;
    }
    auto host = answer.find("host");
    if (host == answer.end() || !host->is_string() || host->get<std::string>() != askedHost) {
        return;
    }
    auto ttl = answer.find("ttl");
    // A "ttl" given as text or as a fraction is refused. The integer test also accepts unsigned
    // numbers, which the bound below handles separately because they may exceed int64_t.
    if (ttl == answer.end() || !ttl->is_number_integer()) {
        return;
    }
    // Cut to a bound, so that neither the expiry nor the end of its stale window can overflow.
    int64_t seconds = ttl->is_number_unsigned()
                          ? static_cast<int64_t>(std::min<uint64_t>(ttl->get<uint64_t>(), kMaxTtlSeconds))
                          : std::clamp<int64_t>(ttl->get<int64_t>(), 0, kMaxTtlSeconds);
    auto ips = answer.find("ips");
    if (ips == answer.end() || !ips->is_array() || ips->empty()) {
        return;
    }
    // At time 1000 a ttl of 60 gives 1060. A ttl of -5 has become 0, so the address is stale at
    // once but still served until 1600; one of 1000000 has been cut to 604800.
    int64_t expiry = currentTimeInSec() + seconds;
    std::vector<CsHTTPDNSOrigin> origins;
    for (const auto& ip : *ips) {
        // Entries that are not dotted IPv4 text are skipped one by one, so an IPv6 address never
        // enters the table. All addresses of one answer share the same expiry.
        if (ip.is_string() && isLegalIP(ip.get<std::string>())) {
            origins.emplace_back(ip.get<std::string>(), expiry);
        }
    }
    CsHTTPDNSCacheTable::sharedInstanceManage().addOriginsToCache({ { askedHost, std::move(origins) } });
}

// ---- Resolver

CsHTTPDNSMini& CsHTTPDNSMini::sharedInstance() {
    static CsHTTPDNSMini resolver;
    return resolver;
}

CsHTTPDNSMini::CsHTTPDNSMini() : m_downloadQueue(fnd::OperationQueue::make("cn.flowcloud.cs.httpdns")) {
    // With one operation at a time, queued passes never overlap.
    m_downloadQueue->setMaxConcurrentOperationCount(1);
}

void CsHTTPDNSMini::addOperationToQueue(int kind) {
    // Captures only the kind: the host list is read when the pass starts, so hosts admitted while
    // it waited in the queue are included.
    m_downloadQueue->addOperation([kind] { CsHTTPDNSTools::sharedInstance().httpDnsRequest(kind); });
}

void CsHTTPDNSMini::waitUntilIdle() {
    m_downloadQueue->waitUntilAllOperationsAreFinished();
}

bool CsHTTPDNSMini::setHost(const std::string& host) {
    return CsHTTPDNSCacheTable::sharedInstanceManage().addHost(host);
}

void CsHTTPDNSMini::addHost(const std::string& host) {
    // False means the host is already known or was refused, and then no pass is queued for it.
    if (setHost(host)) {
        addOperationToQueue(0);
    }
}

std::optional<std::string> CsHTTPDNSMini::getIpByHostAsync(const std::string& host) {
    // An address needs no resolving.
    if (!CsHTTPDNSTools::isLegalHost(host) || CsHTTPDNSTools::isLegalIP(host)) {
        return std::nullopt;
    }
    auto& table = CsHTTPDNSCacheTable::sharedInstanceManage();
    auto origin = table.getOriginByHost(host);
    if (!origin) {
        // Repeated requests for a host still waiting come through here too, but addHost queues
        // nothing more for them.
        addHost(host);
        return std::nullopt;
    }
    int64_t now = CsHTTPDNSTools::currentTimeInSec();
    if (now < origin->getTimetoLive()) {
        return origin->getIPString();
    }
    // With an expiry of 1060, time 1059 counts as fresh. From 1060 to 1659 the old address is
    // returned while a re-query is requested, and from 1660 the caller gets nothing until an
    // answer replaces the entry.
    if (CsHTTPDNSTools::sharedInstance().setTimeoutTaskFlags()) {
        addOperationToQueue(1);
    }
    if (now < origin->getTimetoLive() + kStaleWindowSeconds) {
        return origin->getIPString();
    }
    return std::nullopt;
}

std::optional<std::string> CsHTTPDNSMini::getIpByHost(const std::string& host) {
    if (!CsHTTPDNSTools::isLegalHost(host) || CsHTTPDNSTools::isLegalIP(host)) {
        return std::nullopt;
    }
    auto& table = CsHTTPDNSCacheTable::sharedInstanceManage();
    // setHost runs only when there is no address, and only a newly admitted host triggers the
    // blocking pass, which queries every waiting host. A host already waiting therefore returns
    // nothing without touching the network.
    if (!table.getOriginByHost(host) && setHost(host)) {
        CsHTTPDNSTools::sharedInstance().httpDnsRequest(0);
    }
    auto origin = table.getOriginByHost(host);
    if (!origin) {
        return std::nullopt;
    }
    // The expiry is tested first, so the flag is never set for a fresh address with no re-query
    // queued. The old address is returned below whatever its age; the 600 s window applies only to
    // getIpByHostAsync.
    if (CsHTTPDNSTools::currentTimeInSec() >= origin->getTimetoLive() &&
        CsHTTPDNSTools::sharedInstance().setTimeoutTaskFlags()) {
        addOperationToQueue(1);
    }
    return origin->getIPString();
}
