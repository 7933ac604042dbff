#include "tools/appserver/SessionTable.h"

#include "tools/appserver/WireCodec.h"

#include <algorithm>

namespace appsrv {

SessionTable::SessionTable(double lifetimeSeconds, size_t capacity)
    : m_lifetimeSeconds(lifetimeSeconds), m_capacity(std::max<size_t>(capacity, 1)) {}

SessionTable::Session SessionTable::create(double now) {
    std::erase_if(m_sessions, [&](const Session& session) { return isExpired(session, now); });
    while (m_sessions.size() >= m_capacity) {
        m_sessions.erase(m_sessions.begin());
    }
    Session session;
    session.id = m_nextId++;
    session.keyText = wire::randomKeyText();
    session.issuedAt = now;
    m_sessions.push_back(session);
    return session;
}

void SessionTable::bindUser(uint64_t sessionId, const std::string& phone) {
    for (Session& session : m_sessions) {
        if (session.id == sessionId) {
            session.phone = phone;
        }
    }
}

void SessionTable::remove(uint64_t sessionId) {
    std::erase_if(m_sessions, [&](const Session& session) { return session.id == sessionId; });
}

void SessionTable::unbindUser(const std::string& phone, std::optional<uint64_t> except) {
    for (Session& session : m_sessions) {
        if (session.phone == phone && session.id != except) {
            session.phone.clear();
        }
    }
}

std::optional<std::string> SessionTable::decode(const fnd::Data& cipher, const Session& session) const {
    return wire::openCipher(cipher, session.keyText);
}

} // namespace appsrv
