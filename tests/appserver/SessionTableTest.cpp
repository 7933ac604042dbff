/*
 * Exercises the table that finds which session a sealed request belongs to. A session's own key
 * seals a text, and opening tries the sessions named by the tokens and then a bounded search, so a
 * request can be recognised even without a cookie. The tests pass the time in as a number, which
 * lets them step to the exact second where an idle time or a lifetime ends without sleeping. They
 * also cover which sessions give way when a capacity is reached, and how a login is bound and
 * unbound.
 */
#include "tools/appserver/SessionTable.h"
#include "tools/appserver/WireCodec.h"

#include <gtest/gtest.h>

using appsrv::SessionLimits;
using appsrv::SessionTable;

namespace {

constexpr double kTableStart = 1767225600;

// A request text sealed under the session's key, as cipher bytes.
fnd::Data envelope(const SessionTable::Session& session, const std::string& text = R"({"code":"200081"})") {
    // The table takes raw cipher bytes while seal gives Base64, hence the decoding. Both results
    // are dereferenced unchecked, so the text and the key must be ones that seal accepts.
    return *appsrv::wire::base64Decode(*appsrv::wire::seal(text, session.key->text()));
}

// Opens as the server does: the key must open the envelope to a JSON object.
std::optional<SessionTable::Opened> openIn(SessionTable& table, const fnd::Data& cipher,
                                           const std::vector<std::string>& tokens, double now,
                                           bool* malformed = nullptr) {
    return table.open(
        cipher, tokens, now,
        [](const std::string& text) -> std::optional<nlohmann::json> {
            // A text that does not unescape is replaced by an empty one, which is no JSON. With
            // exceptions turned off, parse then returns a discarded value, which is not an object,
            // so both failures end in nullopt.
            auto unescaped = appsrv::wire::percentUnescape(text);
            auto parsed = nlohmann::json::parse(unescaped.value_or(""), nullptr, false);
            return parsed.is_object() ? std::optional(parsed) : std::nullopt;
        },
        malformed);
}

SessionLimits limits(size_t anonymous, size_t searchLimit) {
    SessionLimits result;
    result.anonymousCapacity = anonymous;
    result.searchLimit = searchLimit;
    return result;
}

} // namespace

TEST(SessionTableTest, TheCookieNamesTheSessionAndTheSearchIsBounded) {
    // The 12 sessions made here stay far below the capacity of 100, so the old one is still in the
    // table and merely out of reach of a search over 4.
    SessionTable table(1800, limits(100, 4));
    SessionTable::Session old = table.create(kTableStart);
    for (int i = 0; i < 10; ++i) {
        table.create(kTableStart);
    }
    SessionTable::Session recent = table.create(kTableStart);

    // Without a cookie only the most recently used sessions are tried: the old one is
    // beyond them, the recent one among them.
    EXPECT_FALSE(openIn(table, envelope(old), {}, kTableStart));
    EXPECT_EQ(openIn(table, envelope(recent), {}, kTableStart)->session.token, recent.token);

    auto named = openIn(table, envelope(old), { old.token }, kTableStart);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->session.token, old.token);
    EXPECT_EQ(named->request, nlohmann::json::parse(R"({"code":"200081"})"));

    // A cookie whose key does not open the envelope falls back to the search.
    EXPECT_EQ(openIn(table, envelope(recent), { old.token }, kTableStart)->session.token, recent.token);
    EXPECT_EQ(openIn(table, envelope(recent), { old.token }, kTableStart)->session.token, recent.token);
    // The unknown token names nothing, and at 1800 seconds the lifetime has run out, so the search
    // finds nothing either.
    EXPECT_FALSE(openIn(table, envelope(recent), { "unknown" }, kTableStart + 1800));
}

TEST(SessionTableTest, AnonymousSessionsCannotPushLoggedInOnesOut) {
    SessionTable table(1800, limits(8, 4));
    SessionTable::Session user = table.create(kTableStart);
    // Binding moves the session from the anonymous count to the logged-in one, so the flood below
    // does not compete with it.
    table.bindUser(user.token, "13800138000");
    SessionTable::Session waiting = table.create(kTableStart);
    for (int i = 0; i < 100; ++i) {
        table.create(kTableStart + 1);
    }
    // The waiting session and the 100 later ones make 101 anonymous sessions; 93 had to go to keep
    // 8, and the waiting one was the oldest.
    EXPECT_EQ(table.anonymousCount(), 8u);
    EXPECT_EQ(table.loggedInCount(), 1u);
    auto opened = openIn(table, envelope(user), {}, kTableStart + 2); // logged-in sessions are searched first
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->session.phone, "13800138000");
    EXPECT_FALSE(openIn(table, envelope(waiting), { waiting.token }, kTableStart + 2)); // the least recently used went
}

TEST(SessionTableTest, SessionsEndByLifetimeAnonymousOnesAlsoWhenIdle) {
    SessionLimits shortIdle;
    shortIdle.anonymousIdleSeconds = 60;
    SessionTable table(1800, shortIdle);
    SessionTable::Session anonymous = table.create(kTableStart);
    SessionTable::Session user = table.create(kTableStart);
    table.bindUser(user.token, "13800138000");

    EXPECT_TRUE(openIn(table, envelope(anonymous), { anonymous.token }, kTableStart + 59)); // use renews the idle time
    EXPECT_TRUE(openIn(table, envelope(anonymous), { anonymous.token }, kTableStart + 118));
    // Idle time counts from the last use: the gaps of 59 seconds (0 to 59, 59 to 118) pass, while
    // 118 to 178 is exactly 60 and ends the session, long before its lifetime of 1800.
    EXPECT_FALSE(openIn(table, envelope(anonymous), { anonymous.token }, kTableStart + 178));
    EXPECT_TRUE(openIn(table, envelope(user), { user.token }, kTableStart + 1799));
    // The use one second earlier does not help: the lifetime runs from creation. That use came
    // 1799 seconds after the login, so the idle limit of 60 does not apply to logged-in sessions.
    EXPECT_FALSE(openIn(table, envelope(user), { user.token }, kTableStart + 1800));
    EXPECT_EQ(table.loggedInCount(), 0u);
}

TEST(SessionTableTest, OneAccountKeepsItsNewestLogins) {
    SessionLimits few;
    few.perUserCapacity = 2;
    SessionTable table(1800, few);
    std::vector<SessionTable::Session> sessions;
    for (int i = 0; i < 3; ++i) {
        sessions.push_back(table.create(kTableStart));
        // The third login exceeds the two allowed per account and removes the first session
        // altogether, not just its login; even its own token no longer opens it.
        table.bindUser(sessions.back().token, "13800138000");
    }
    EXPECT_FALSE(openIn(table, envelope(sessions[0]), { sessions[0].token }, kTableStart));
    EXPECT_TRUE(openIn(table, envelope(sessions[1]), { sessions[1].token }, kTableStart));
    EXPECT_TRUE(openIn(table, envelope(sessions[2]), { sessions[2].token }, kTableStart));

    table.unbindUser("13800138000");
    for (size_t i : { 1, 2 }) {
        // No token is given, so the sessions must still be reachable by the search after losing
        // their login.
        auto opened = openIn(table, envelope(sessions[i]), {}, kTableStart);
        ASSERT_TRUE(opened) << "the session stays";
        EXPECT_EQ(opened->session.phone, "") << "without its login";
    }
}

TEST(SessionTableTest, GarbageOpensUnderNoKey) {
    SessionTable table(1800);
    SessionTable::Session session = table.create(kTableStart);
    // In turn: two whole cipher blocks of noise, whole blocks but more than the codec's size
    // limit, a length that is no multiple of 8, and nothing at all.
    for (const fnd::Data& cipher : { fnd::Data(16, 7), fnd::Data(700000, 0x5A), fnd::Data(13, 1), fnd::Data() }) {
        EXPECT_FALSE(openIn(table, cipher, { session.token }, kTableStart));
    }
}

TEST(SessionTableTest, AKeyOpensOnlyWhatReadsAsARequest) {
    SessionTable table(1800);
    SessionTable::Session session = table.create(kTableStart);
    // This is valid JSON and decrypts properly, but an array is not an object, so the callback
    // rejects it.
    fnd::Data notARequest = envelope(session, "[1,2]");
    bool malformed = false;
    EXPECT_FALSE(openIn(table, notARequest, { session.token }, kTableStart, &malformed));
    EXPECT_TRUE(malformed) << "the named session's key decrypted it";
    // The flag is still true from the call before, so this also shows that open resets it.
    EXPECT_FALSE(openIn(table, notARequest, {}, kTableStart, &malformed));
    EXPECT_FALSE(malformed) << "a searched key's text tells nothing";
    EXPECT_TRUE(openIn(table, envelope(session), {}, kTableStart, &malformed));
}
