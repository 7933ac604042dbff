#include "tools/appserver/SessionTable.h"
#include "tools/appserver/WireCodec.h"

#include <gtest/gtest.h>

using appsrv::SessionLimits;
using appsrv::SessionTable;

namespace {

constexpr double kTableStart = 1767225600;

// A request text sealed under the session's key, as cipher bytes.
fnd::Data envelope(const SessionTable::Session& session, const std::string& text = R"({"code":"200081"})") {
    return *appsrv::wire::base64Decode(*appsrv::wire::seal(text, session.key->text()));
}

SessionLimits limits(size_t anonymous, size_t searchLimit) {
    SessionLimits result;
    result.anonymousCapacity = anonymous;
    result.searchLimit = searchLimit;
    return result;
}

} // namespace

TEST(SessionTableTest, TheCookieNamesTheSessionAndTheSearchIsBounded) {
    SessionTable table(1800, limits(100, 4));
    SessionTable::Session old = table.create(kTableStart);
    for (int i = 0; i < 10; ++i) {
        table.create(kTableStart);
    }
    SessionTable::Session recent = table.create(kTableStart);

    // Without a cookie only the most recently used sessions are tried: the old one is
    // beyond them, the recent one among them.
    EXPECT_FALSE(table.open(envelope(old), {}, kTableStart));
    EXPECT_EQ(table.open(envelope(recent), {}, kTableStart)->session.token, recent.token);

    auto named = table.open(envelope(old), { old.token }, kTableStart);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->session.token, old.token);
    EXPECT_EQ(named->text, appsrv::wire::percentEscape(R"({"code":"200081"})"));

    // A cookie whose key does not open the envelope falls back to the search.
    EXPECT_EQ(table.open(envelope(recent), { old.token }, kTableStart)->session.token, recent.token);
    EXPECT_EQ(table.open(envelope(recent), { old.token }, kTableStart)->session.token, recent.token);
    EXPECT_FALSE(table.open(envelope(recent), { "unknown" }, kTableStart + 1800));
}

TEST(SessionTableTest, AnonymousSessionsCannotPushLoggedInOnesOut) {
    SessionTable table(1800, limits(8, 4));
    SessionTable::Session user = table.create(kTableStart);
    table.bindUser(user.token, "13800138000");
    SessionTable::Session waiting = table.create(kTableStart);
    for (int i = 0; i < 100; ++i) {
        table.create(kTableStart + 1);
    }
    EXPECT_EQ(table.anonymousCount(), 8u);
    EXPECT_EQ(table.loggedInCount(), 1u);
    auto opened = table.open(envelope(user), {}, kTableStart + 2); // logged-in sessions are searched first
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->session.phone, "13800138000");
    EXPECT_FALSE(table.open(envelope(waiting), { waiting.token }, kTableStart + 2)); // the least recently used went
}

TEST(SessionTableTest, SessionsEndByLifetimeAnonymousOnesAlsoWhenIdle) {
    SessionLimits shortIdle;
    shortIdle.anonymousIdleSeconds = 60;
    SessionTable table(1800, shortIdle);
    SessionTable::Session anonymous = table.create(kTableStart);
    SessionTable::Session user = table.create(kTableStart);
    table.bindUser(user.token, "13800138000");

    EXPECT_TRUE(table.open(envelope(anonymous), { anonymous.token }, kTableStart + 59)); // use renews the idle time
    EXPECT_TRUE(table.open(envelope(anonymous), { anonymous.token }, kTableStart + 118));
    EXPECT_FALSE(table.open(envelope(anonymous), { anonymous.token }, kTableStart + 178));
    EXPECT_TRUE(table.open(envelope(user), { user.token }, kTableStart + 1799));
    EXPECT_FALSE(table.open(envelope(user), { user.token }, kTableStart + 1800));
    EXPECT_EQ(table.loggedInCount(), 0u);
}

TEST(SessionTableTest, OneAccountKeepsItsNewestLogins) {
    SessionLimits few;
    few.perUserCapacity = 2;
    SessionTable table(1800, few);
    std::vector<SessionTable::Session> sessions;
    for (int i = 0; i < 3; ++i) {
        sessions.push_back(table.create(kTableStart));
        table.bindUser(sessions.back().token, "13800138000");
    }
    EXPECT_FALSE(table.open(envelope(sessions[0]), { sessions[0].token }, kTableStart));
    EXPECT_TRUE(table.open(envelope(sessions[1]), { sessions[1].token }, kTableStart));
    EXPECT_TRUE(table.open(envelope(sessions[2]), { sessions[2].token }, kTableStart));

    table.unbindUser("13800138000", sessions[2].token);
    EXPECT_EQ(table.open(envelope(sessions[1]), {}, kTableStart)->session.phone, "");
    EXPECT_EQ(table.open(envelope(sessions[2]), {}, kTableStart)->session.phone, "13800138000");
}

TEST(SessionTableTest, GarbageOpensUnderNoKey) {
    SessionTable table(1800);
    SessionTable::Session session = table.create(kTableStart);
    for (const fnd::Data& cipher : { fnd::Data(16, 7), fnd::Data(700000, 0x5A), fnd::Data(13, 1), fnd::Data() }) {
        EXPECT_FALSE(table.open(cipher, { session.token }, kTableStart));
    }
}
