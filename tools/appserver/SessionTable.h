#pragma once

#include "tools/appserver/AdaptiveMutex.h"
#include "tools/appserver/SessionKey.h"

#include "platform/foundation/Data.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace appsrv {

// How many sessions the server holds and for how long.
struct SessionLimits {
    double anonymousIdleSeconds { 600 }; // a session without a login ends this long after its last use
    size_t anonymousCapacity { 4096 };   // sessions without a login; the least recently used go first
    size_t loggedInCapacity { 4096 };
    size_t perUserCapacity { 64 }; // logged-in sessions of one account; its oldest login goes first
    // Sessions whose keys are tried on a request that names no session of its own:
    // logged-in ones first, most recently used first.
    size_t searchLimit { 256 };
};

// The sessions handed out by the key request. The key answer also hands the client a
// cookie with the session's token, so a request normally names its session and only
// that key is tried; a request without a usable cookie gets a search over a bounded
// number of recent sessions. A key opens an envelope only when the text under it reads
// as a request (the caller's reader): the search tries many people's keys on a
// stranger's bytes, and text that merely decrypts with good padding under one of them
// must never count as that person's. Sessions without a login live apart from logged-in
// ones, with their own cap and expiry, so that a flood of key requests cannot push
// logged-in users out. Thread-safe: the table's lock is held only to look up, copy and
// move entries, never while a key is tried.
class SessionTable {
public:
    struct Session {
        std::string token; // the cookie value that names the session
        std::shared_ptr<const SessionKey> key;
        double issuedAt { 0 }; // seconds since 1970
        double lastUsed { 0 };
        std::string phone; // logged-in user, empty before the login
    };

    struct Opened {
        Session session;
        nlohmann::json request; // what the reader made of the envelope's text
    };
    // Reads an envelope's plain text (still percent-escaped) as a request; nothing when
    // it holds none.
    using RequestReader = std::function<std::optional<nlohmann::json>(const std::string& text)>;

    SessionTable(double keyLifetimeSeconds, SessionLimits limits = {});

    // A new session without a login, with a random key and token.
    Session create(double now);

    // The session whose key opens the envelope to a request: those named by `tokens` (the
    // request's cookies) first, then the bounded search. Nothing when no live session's
    // key does; then `malformed` (when given) tells whether the key of a session the
    // cookies name decrypted it to text that `read` took for no request. A session past
    // its lifetime is dropped, not used.
    std::optional<Opened> open(const fnd::Data& cipher, const std::vector<std::string>& tokens, double now,
                               const RequestReader& read, bool* malformed = nullptr);

    void bindUser(const std::string& token, const std::string& phone);
    void remove(const std::string& token);
    // Ends the login of every session of a user (password changed or recovered); the
    // sessions stay, without a login.
    void unbindUser(const std::string& phone);

    size_t anonymousCount() const;
    size_t loggedInCount() const;

private:
    struct Entry {
        Session session;
        std::list<std::string>::iterator position; // in the list of its kind
    };
    struct Candidate {
        std::string token;
        std::shared_ptr<const SessionKey> key;
    };

    bool isExpired(const Session& session, double now) const;
    std::list<std::string>& listOf(const Session& session) { return session.phone.empty() ? m_anonymous : m_loggedIn; }
    void removeLocked(std::string token); // by value: callers pass references into the lists
    void dropStaleLocked(std::list<std::string>& list, size_t capacity, double now);
    // `decrypted` (when given) is set when a key decrypted the envelope to no request.
    std::optional<Opened> tryCandidates(const std::vector<Candidate>& candidates, const fnd::Data& cipher, double now,
                                        const RequestReader& read, bool* decrypted);

    double m_lifetimeSeconds;
    SessionLimits m_limits;
    mutable AdaptiveMutex m_mutex; // guards everything below
    std::unordered_map<std::string, Entry> m_entries;
    std::list<std::string> m_anonymous;                                       // tokens, most recently used first
    std::list<std::string> m_loggedIn;                                        // tokens, most recently used first
    std::unordered_map<std::string, std::vector<std::string>> m_tokensOfUser; // in login order
};

} // namespace appsrv
