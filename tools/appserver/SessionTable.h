#pragma once

#include "platform/foundation/Data.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace appsrv {

// The session keys handed out by the key request. A request carries nothing but its
// envelope, so the key that opens the envelope is what names the session; the table is
// searched newest first. Not thread-safe: the server calls it under its request lock.
class SessionTable {
public:
    struct Session {
        uint64_t id { 0 };
        std::string keyText;   // Base64 text of the 8 DES key bytes
        double issuedAt { 0 }; // seconds since 1970
        std::string phone;     // logged-in user, empty before the login
    };

    // What opening an envelope found.
    struct Opened {
        enum class Status { Ok, Expired, NoKey };
        Status status { Status::NoKey };
        Session session;  // meaningful for Ok and Expired
        std::string text; // the decoded request text (Ok only)
    };

    SessionTable(double lifetimeSeconds, size_t capacity = 4096);

    // A new session with a random key. Expired sessions are dropped first, then the
    // oldest ones while the table is full.
    Session create(double now);

    // Tries the envelope under every key held. `accepts` decides whether a decoded text
    // is really a request (a wrong key can yield valid padding by chance).
    template <typename Accept>
    Opened open(const fnd::Data& cipher, double now, Accept accepts) const;

    void bindUser(uint64_t sessionId, const std::string& phone);
    void remove(uint64_t sessionId);
    // Ends the login of every session of a user (password changed or recovered).
    void unbindUser(const std::string& phone, std::optional<uint64_t> except = std::nullopt);

    bool isExpired(const Session& session, double now) const { return now >= session.issuedAt + m_lifetimeSeconds; }
    size_t size() const { return m_sessions.size(); }

private:
    std::optional<std::string> decode(const fnd::Data& cipher, const Session& session) const;

    double m_lifetimeSeconds;
    size_t m_capacity;
    uint64_t m_nextId { 1 };
    std::vector<Session> m_sessions; // oldest first
};

template <typename Accept>
SessionTable::Opened SessionTable::open(const fnd::Data& cipher, double now, Accept accepts) const {
    for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it) {
        auto text = decode(cipher, *it);
        if (!text || !accepts(*text)) {
            continue;
        }
        Opened opened;
        opened.session = *it;
        if (isExpired(*it, now)) {
            opened.status = Opened::Status::Expired;
        } else {
            opened.status = Opened::Status::Ok;
            opened.text = std::move(*text);
        }
        return opened;
    }
    return Opened {};
}

} // namespace appsrv
