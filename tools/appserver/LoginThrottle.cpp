#include "tools/appserver/LoginThrottle.h"

#include "platform/foundation/Data.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace appsrv {

namespace {

// The key of a device's or a session's record among a number's clients (`entry` as
// tokenEntry() makes it): no address begins with '#'.
std::string tokenKey(const std::string& phone, const std::string& entry) {
    return phone + "\n#" + entry;
}

// A token by its SHA-256 after a letter for its kind, so that what a store keeps lets no
// one pass for the device (the token is 128 random bits: no key is needed against
// guessing), and no session token lies in the throttle's tables.
std::string tokenEntry(char kind, const std::string& token) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (token.empty() || EVP_Digest(token.data(), token.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    return kind + fnd::hexString(fnd::Data(digest, digest + size));
}

// How a number knows a device token.
std::string deviceEntry(const std::string& token) {
    return tokenEntry('d', token);
}

} // namespace

template <typename Map>
typename Map::mapped_type& LoginThrottle::UseTable<Map>::use(const std::string& key, size_t limit) {
    auto it = entries.find(key);
    if (it != entries.end()) {
        order.splice(order.end(), order, it->second.use);
        return it->second;
    }
    if (!order.empty() && entries.size() >= limit) {
        entries.erase(order.front());
        order.pop_front();
    }
    it = entries.try_emplace(key).first;
    it->second.use = order.insert(order.end(), key);
    return it->second;
}

LoginThrottle::Ticket::Ticket(Ticket&& other) noexcept
    : m_throttle(std::exchange(other.m_throttle, nullptr)), m_settled(other.m_settled), m_wait(other.m_wait),
      m_phone(std::move(other.m_phone)), m_own(std::move(other.m_own)), m_address(std::move(other.m_address)),
      m_onAddress(other.m_onAddress), m_at(other.m_at) {}

LoginThrottle::Ticket::~Ticket() {
    settle(Settle::GivenBack);
}

void LoginThrottle::Ticket::failed() {
    settle(Settle::Failed);
}

void LoginThrottle::Ticket::succeeded() {
    settle(Settle::Succeeded);
}

void LoginThrottle::Ticket::unknownNumber() {
    settle(Settle::UnknownNumber);
}

void LoginThrottle::Ticket::settle(Settle how) {
    if (m_throttle && !m_settled) {
        m_settled = true;
        m_throttle->settle(*this, how);
    }
}

std::string LoginThrottle::pairKey(const std::string& phone, const std::string& address) {
    return phone + '\n' + address;
}

LoginThrottle::Ticket LoginThrottle::admit(const std::string& phone, const LoginClient& client, double now,
                                           Attempt attempt) {
    const bool loggedIn = attempt == Attempt::LoggedIn;
    const std::string device = loggedIn ? std::string() : deviceEntry(client.device);
    const std::string session = loggedIn ? tokenEntry('s', client.session) : std::string();
    std::lock_guard lock(m_mutex);
    // A session's attempts are its own whatever the address and the cookie it comes with.
    Standing standing = loggedIn ? Standing::Session : standingOf(phone, client.address, device, now);
    // A token is never an address: a device's or a session's record cannot be an address's.
    const bool onAddress = standing == Standing::New || standing == Standing::KnownAddress;
    std::string own = onAddress                           ? pairKey(phone, client.address)
                      : standing == Standing::KnownDevice ? tokenKey(phone, device)
                                                          : tokenKey(phone, session);
    const Record* number = liveRecord(m_byPhone, phone, m_policy.forgetNumberAfterSeconds, now);
    const Record* ownRecord = liveClient(own, number, now);
    double wait = waitFor(ownRecord, m_policy.freeFailures, now);
    if (onAddress) {
        const Record* address = liveRecord(m_byAddress, client.address, m_policy.forgetAfterSeconds, now);
        wait = std::max(wait, waitFor(address, m_policy.freeAddressFailures, now));
    }
    if (standing == Standing::New && number) {
        // Within its own free failures a client is not held up by the other clients'
        // failures, unless they are a crowd: then a new address would be a new guess.
        bool pastOwnFree = ownRecord && ownRecord->count >= m_policy.freeFailures;
        if (pastOwnFree || liveAddresses(phone, number, m_policy.crowdAddresses, now) >= m_policy.crowdAddresses) {
            wait = std::max(wait, waitFor(number, m_policy.freeNumberFailures, now));
        }
    }
    Ticket ticket(wait);
    if (wait > 0) {
        return ticket;
    }
    count(m_byPhone, phone, now);
    count(m_byClient, own, now);
    if (onAddress) {
        count(m_byAddress, client.address, now);
    }
    ticket.m_throttle = this;
    ticket.m_phone = phone;
    ticket.m_own = std::move(own);
    ticket.m_address = client.address;
    ticket.m_onAddress = onAddress;
    ticket.m_at = now;
    return ticket;
}

void LoginThrottle::settle(const Ticket& ticket, Ticket::Settle how) {
    using Settle = Ticket::Settle;
    std::lock_guard lock(m_mutex);
    bool giveBack = how != Settle::Failed;
    release(m_byClient, ticket.m_own, ticket.m_at, giveBack, how == Settle::Succeeded);
    release(m_byPhone, ticket.m_phone, ticket.m_at, giveBack, false);
    if (ticket.m_onAddress) {
        // An attempt at a number that does not exist still counts against its address.
        release(m_byAddress, ticket.m_address, ticket.m_at, giveBack && how != Settle::UnknownNumber, false);
    }
}

std::string LoginThrottle::remember(const std::string& phone, const LoginClient& client, double now,
                                    const std::string& freshDevice) {
    const std::string presented = deviceEntry(client.device);
    std::lock_guard lock(m_mutex);
    std::vector<KnownClient>& list = knownList(phone);
    // A token the number never issued (or has forgotten) is not taken: whoever sends one
    // could otherwise make up as many known devices as he likes.
    bool issued = !presented.empty() && standingOf(phone, client.address, presented, now) == Standing::KnownDevice;
    std::string device = issued ? client.device : freshDevice;
    know(list, "a" + client.address, now, now);
    if (!device.empty()) {
        know(list, issued ? presented : deviceEntry(device), now, now);
    }
    return device;
}

std::string LoginThrottle::knownDevice(const std::string& phone, const std::string& device, double now) {
    const std::string entry = deviceEntry(device);
    std::lock_guard lock(m_mutex);
    bool known = !entry.empty() && standingOf(phone, {}, entry, now) == Standing::KnownDevice;
    return known ? "#" + entry.substr(1) : std::string();
}

std::vector<KnownClient> LoginThrottle::knownClients(const std::string& phone) {
    std::lock_guard lock(m_mutex);
    auto it = m_known.entries.find(phone);
    return it == m_known.entries.end() ? std::vector<KnownClient>() : it->second.clients;
}

void LoginThrottle::restoreKnown(const std::string& phone, const std::vector<KnownClient>& clients, double now) {
    std::lock_guard lock(m_mutex);
    std::vector<KnownClient>& list = knownList(phone);
    for (const KnownClient& known : clients) {
        if (known.client.size() > 1 && (known.client[0] == 'a' || known.client[0] == 'd')) {
            know(list, known.client, std::min(known.seen, now), now);
        }
    }
    if (list.empty()) {
        m_known.erase(m_known.entries.find(phone));
    }
}

std::vector<KnownClient>& LoginThrottle::knownList(const std::string& phone) {
    return m_known.use(phone, m_policy.maxTracked).clients;
}

void LoginThrottle::know(std::vector<KnownClient>& list, const std::string& client, double seen, double now) const {
    auto found =
        std::find_if(list.begin(), list.end(), [&](const KnownClient& known) { return known.client == client; });
    if (found != list.end()) {
        found->seen = std::max(found->seen, seen);
    } else {
        list.push_back({ client, seen });
    }
    std::erase_if(list, [&](const KnownClient& known) { return now - known.seen >= m_policy.knownForSeconds; });
    while (list.size() > m_policy.knownPerNumber) {
        list.erase(std::min_element(list.begin(), list.end(),
                                    [](const KnownClient& a, const KnownClient& b) { return a.seen < b.seen; }));
    }
}

void LoginThrottle::forgetClients(const std::string& phone) {
    std::lock_guard lock(m_mutex);
    if (auto known = m_known.entries.find(phone); known != m_known.entries.end()) {
        m_known.erase(known);
    }
    // Attempts with those device tokens count against their addresses from now on, and the
    // change ended the sessions: what was counted against either is of no more use.
    const std::string tokens = tokenKey(phone, {});
    auto it = m_byClient.entries.lower_bound(tokens);
    while (it != m_byClient.entries.end() && it->first.starts_with(tokens)) {
        it = m_byClient.erase(it);
    }
}

void LoginThrottle::clear(const std::string& phone, const std::string& address) {
    std::lock_guard lock(m_mutex);
    auto it = m_byClient.entries.find(pairKey(phone, address));
    if (it == m_byClient.entries.end()) {
        return;
    }
    it->second.count = it->second.inFlight;
    if (it->second.count == 0) {
        m_byClient.erase(it);
    }
}

LoginThrottle::Standing LoginThrottle::standingOf(const std::string& phone, const std::string& address,
                                                  const std::string& device, double now) {
    auto it = m_known.entries.find(phone);
    if (it == m_known.entries.end()) {
        return Standing::New;
    }
    Standing standing = Standing::New;
    for (const KnownClient& known : it->second.clients) {
        if (now - known.seen >= m_policy.knownForSeconds) {
            continue;
        }
        if (!device.empty() && known.client == device) {
            return Standing::KnownDevice;
        }
        if (known.client == "a" + address) {
            standing = Standing::KnownAddress;
        }
    }
    return standing;
}

LoginThrottle::Record* LoginThrottle::liveRecord(Records& records, const std::string& key, double forgetAfter,
                                                 double now) {
    auto it = records.entries.find(key);
    if (it == records.entries.end()) {
        return nullptr;
    }
    if (now - it->second.lastUsed() >= forgetAfter) {
        records.erase(it);
        return nullptr;
    }
    return &it->second;
}

bool LoginThrottle::forgotten(const Record& client, const Record* number, double now) const {
    // Every attempt on a client's record counts on its number's at the same moment: one at
    // or after the number's record began was made while the number has been guessed at.
    bool duringNumber = number && client.lastUsed() >= number->since;
    return !duringNumber && now - client.lastUsed() >= m_policy.forgetAfterSeconds;
}

LoginThrottle::Record* LoginThrottle::liveClient(const std::string& key, const Record* number, double now) {
    auto it = m_byClient.entries.find(key);
    if (it == m_byClient.entries.end()) {
        return nullptr;
    }
    if (forgotten(it->second, number, now)) {
        m_byClient.erase(it);
        return nullptr;
    }
    return &it->second;
}

double LoginThrottle::waitFor(const Record* record, size_t freeFailures, double now) const {
    if (!record || record->count < freeFailures) {
        return 0;
    }
    double exponent = static_cast<double>(record->count - freeFailures);
    double delay =
        std::min(m_policy.firstDelaySeconds * std::pow(2.0, std::min(exponent, 30.0)), m_policy.maxDelaySeconds);
    return std::max(0.0, record->waitsFrom() + delay - now);
}

template <typename Table>
void LoginThrottle::count(Table& records, const std::string& key, double now) {
    Record& record = records.use(key, m_policy.maxTracked);
    if (record.count == 0) {
        record.since = now;
    }
    ++record.count;
    ++record.inFlight;
    record.lastAttempt = now;
}

template <typename Table>
void LoginThrottle::release(Table& records, const std::string& key, double at, bool giveBack, bool clear) {
    auto it = records.entries.find(key);
    // Forgotten or pushed out while the attempt ran: nothing of it is left to settle.
    if (it == records.entries.end() || it->second.inFlight == 0) {
        return;
    }
    Record& record = it->second;
    --record.inFlight;
    if (clear) {
        record.count = record.inFlight;
    } else if (giveBack) {
        --record.count;
    } else {
        record.lastFailure = std::max(record.lastFailure, at);
    }
    if (record.count == 0) {
        records.erase(it);
    }
}

size_t LoginThrottle::liveAddresses(const std::string& phone, const Record* number, size_t enough, double now) {
    const std::string prefix = pairKey(phone, {});
    size_t live = 0;
    auto it = m_byClient.entries.lower_bound(prefix);
    while (live < enough && it != m_byClient.entries.end() && it->first.starts_with(prefix)) {
        if (forgotten(it->second, number, now)) {
            it = m_byClient.erase(it);
            continue;
        }
        live += it->first[prefix.size()] != '#';
        ++it;
    }
    return live;
}

} // namespace appsrv
