/*
 * Keeps the server's sessions in a map by token, with each token also in one of two recency lists,
 * anonymous or logged-in, and a logged-in one in an index by phone. create() adds an anonymous
 * session, open() finds the one whose key reads an envelope and moves it to the front, and
 * bindUser() and unbindUser() shift sessions between the lists. Methods ending in Locked need
 * m_mutex held by the caller, and map, lists and index must change together under one lock.
 */
#include "tools/appserver/SessionTable.h"

#include "tools/appserver/WireCodec.h"

#include <algorithm>
#include <unordered_set>

namespace appsrv {

namespace {

// Cookies of the request that are tried; more would only be a way to make the server work.
constexpr size_t kMaxNamedSessions = 4;

} // namespace

SessionTable::SessionTable(double keyLifetimeSeconds, SessionLimits limits)
    : m_lifetimeSeconds(keyLifetimeSeconds), m_limits(limits) {
    // Zero caps are raised to one: create() computes anonymousCapacity - 1, which would wrap to a
    // huge size_t, and bindUser() would drop the very session it had just bound.
    m_limits.anonymousCapacity = std::max<size_t>(m_limits.anonymousCapacity, 1);
    m_limits.loggedInCapacity = std::max<size_t>(m_limits.loggedInCapacity, 1);
    m_limits.perUserCapacity = std::max<size_t>(m_limits.perUserCapacity, 1);
}

// Use does not extend the lifetime, which runs from issuedAt. With the default idle limit of 600,
// an anonymous session last used at 1000 expires at exactly 1600.
bool SessionTable::isExpired(const Session& session, double now) const {
    return now >= session.issuedAt + m_lifetimeSeconds ||
           (session.phone.empty() && now >= session.lastUsed + m_limits.anonymousIdleSeconds);
}

SessionTable::Session SessionTable::create(double now) {
    Session session;
    session.token = wire::randomToken();
    session.key = SessionKey::make(wire::randomKeyText());
    session.issuedAt = now;
    session.lastUsed = now;

    std::lock_guard lock(m_mutex);
    // Trimming to one below the cap leaves room for the new token: 4096 goes to 4095 and back. The
    // logged-in list gains nothing here, so it keeps its full cap.
    dropStaleLocked(m_anonymous, m_limits.anonymousCapacity - 1, now);
    dropStaleLocked(m_loggedIn, m_limits.loggedInCapacity, now);
    m_anonymous.push_front(session.token);
    m_entries.emplace(session.token, Entry { session, m_anonymous.begin() });
    return session;
}

void SessionTable::dropStaleLocked(std::list<std::string>& list, size_t capacity, double now) {
    // The least recently used end: idle expiry is exact there, and the lifetime close to it.
    while (!list.empty() && (list.size() > capacity || isExpired(m_entries.at(list.back()).session, now))) {
        removeLocked(list.back());
    }
}

std::optional<SessionTable::Opened> SessionTable::open(const fnd::Data& cipher, const std::vector<std::string>& tokens,
                                                       double now, const RequestReader& read, bool* malformed) {
    std::vector<Candidate> named;
    {
        std::lock_guard lock(m_mutex);
        // Tokens the table does not know use up none of the limit. The copied shared pointer keeps
        // the key alive if the session is removed while the key is tried without the lock.
        for (const std::string& token : tokens) {
            auto it = m_entries.find(token);
            if (it != m_entries.end() && named.size() < kMaxNamedSessions) {
                named.push_back({ token, it->second.session.key });
            }
        }
    }
    bool namedDecrypted = false;
    if (auto opened = tryCandidates(named, cipher, now, read, &namedDecrypted)) {
        return opened;
    }

    std::vector<Candidate> searched;
    {
        std::lock_guard lock(m_mutex);
        std::unordered_set<std::string> tried;
        for (const Candidate& candidate : named) {
            tried.insert(candidate.token);
        }
        // One limit spans both lists and skipped sessions do not count: with the default 256, 200
        // usable logged-in sessions leave 56 places for anonymous ones.
        for (const std::list<std::string>* list : { &m_loggedIn, &m_anonymous }) {
            for (auto it = list->begin(); it != list->end() && searched.size() < m_limits.searchLimit; ++it) {
                const Session& session = m_entries.at(*it).session;
                if (!tried.count(*it) && !isExpired(session, now)) {
                    searched.push_back({ *it, session.key });
                }
            }
        }
    }
    // The search passes no flag, so only a key the cookies named can make the envelope count as
    // malformed.
    auto opened = tryCandidates(searched, cipher, now, read, nullptr);
    if (!opened && malformed) {
        *malformed = namedDecrypted;
    }
    return opened;
}

std::optional<SessionTable::Opened> SessionTable::tryCandidates(const std::vector<Candidate>& candidates,
                                                                const fnd::Data& cipher, double now,
                                                                const RequestReader& read, bool* decrypted) {
    for (const Candidate& candidate : candidates) {
        if (!candidate.key || !candidate.key->mayOpen(cipher)) {
            continue;
        }
        auto text = candidate.key->open(cipher);
        std::optional<nlohmann::json> request = text ? read(*text) : std::nullopt;
        if (!request) {
            if (text && decrypted) {
                *decrypted = true;
            }
            continue;
        }
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(candidate.token);
        // The lock was free while the key was tried, so the entry is looked up again; the pointer
        // comparison confirms that the token still has that same key.
        if (it == m_entries.end() || it->second.session.key != candidate.key) {
            return std::nullopt; // ended while its key was tried
        }
        // Candidates named by cookies were copied without an expiry check, so an old one is caught
        // here.
        if (isExpired(it->second.session, now)) {
            removeLocked(candidate.token);
            return std::nullopt;
        }
        Entry& entry = it->second;
        entry.session.lastUsed = now;
        std::list<std::string>& list = listOf(entry.session);
        // splice relinks the node without invalidating its iterator, so entry.position stays
        // correct.
        list.splice(list.begin(), list, entry.position);
        return Opened { entry.session, std::move(*request) };
    }
    return std::nullopt;
}

void SessionTable::bindUser(const std::string& token, const std::string& phone) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(token);
    if (it == m_entries.end() || it->second.session.phone == phone) {
        return;
    }
    Entry& entry = it->second;
    if (!entry.session.phone.empty()) {
        std::erase(m_tokensOfUser[entry.session.phone], token);
    }
    // This must precede the change of phone: listOf() chooses by phone, and the iterator may only
    // be erased through the list that holds it.
    listOf(entry.session).erase(entry.position);
    entry.session.phone = phone;
    m_loggedIn.push_front(token);
    entry.position = m_loggedIn.begin();

    std::vector<std::string>& tokens = m_tokensOfUser[phone];
    tokens.push_back(token);
    // With a cap of at least 1 the loop stops before the vector is empty; removeLocked() erases an
    // empty vector from the index, which would leave `tokens` dangling.
    while (tokens.size() > m_limits.perUserCapacity) {
        removeLocked(tokens.front()); // also takes it out of `tokens`
    }
    while (m_loggedIn.size() > m_limits.loggedInCapacity) {
        removeLocked(m_loggedIn.back());
    }
}

void SessionTable::remove(const std::string& token) {
    std::lock_guard lock(m_mutex);
    removeLocked(token);
}

// The map entry goes last because `session` refers into it and listOf() still needs its phone. An
// unknown token changes nothing.
void SessionTable::removeLocked(std::string token) {
    auto it = m_entries.find(token);
    if (it == m_entries.end()) {
        return;
    }
    const Session& session = it->second.session;
    if (!session.phone.empty()) {
        auto user = m_tokensOfUser.find(session.phone);
        if (user != m_tokensOfUser.end()) {
            std::erase(user->second, token);
            if (user->second.empty()) {
                m_tokensOfUser.erase(user);
            }
        }
    }
    listOf(session).erase(it->second.position);
    m_entries.erase(it);
}

void SessionTable::unbindUser(const std::string& phone) {
    std::lock_guard lock(m_mutex);
    auto user = m_tokensOfUser.find(phone);
    if (user == m_tokensOfUser.end()) {
        return;
    }
    std::vector<std::string> tokens = std::move(user->second);
    m_tokensOfUser.erase(user);
    for (const std::string& token : tokens) {
        Entry& entry = m_entries.at(token);
        m_loggedIn.erase(entry.position);
        entry.session.phone.clear();
        m_anonymous.push_front(token);
        entry.position = m_anonymous.begin();
    }
    // At time 0 no session looks expired, so this only enforces the cap, starting with the least
    // recent; the sessions just moved sit at the front.
    dropStaleLocked(m_anonymous, m_limits.anonymousCapacity, 0);
}

size_t SessionTable::anonymousCount() const {
    std::lock_guard lock(m_mutex);
    return m_anonymous.size();
}

size_t SessionTable::loggedInCount() const {
    std::lock_guard lock(m_mutex);
    return m_loggedIn.size();
}

} // namespace appsrv
