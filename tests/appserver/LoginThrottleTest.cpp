#include "tools/appserver/LoginThrottle.h"

#include <gtest/gtest.h>

#include <vector>

using appsrv::LoginClient;
using appsrv::LoginPolicy;
using appsrv::LoginThrottle;

namespace {

constexpr double kStart = 1767225600;
const std::string kPhone = "13800138000";
const LoginClient kClient { "127.0.0.1", {} };

LoginClient from(size_t i, std::string device = {}) {
    return { "10.0.1." + std::to_string(i), std::move(device) };
}

// One attempt that turns out a wrong password: whether it was let in.
bool fails(LoginThrottle& throttle, const LoginClient& client, double now, const std::string& phone = kPhone) {
    LoginThrottle::Ticket attempt = throttle.admit(phone, client, now);
    if (!attempt.admitted()) {
        return false;
    }
    attempt.failed();
    return true;
}

double waitOf(LoginThrottle& throttle, const LoginClient& client, double now) {
    return throttle.admit(kPhone, client, now).waitSeconds(); // an attempt let in is given back
}

} // namespace

TEST(LoginThrottleTest, FailuresPastTheFreeOnesWaitLongerEachTimeUpToTheCap) {
    LoginThrottle throttle;
    double now = kStart;
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(fails(throttle, kClient, now));
    }
    std::vector<double> waits;
    for (int i = 0; i < 8; ++i) {
        double wait = waitOf(throttle, kClient, now);
        waits.push_back(wait);
        // An attempt during the wait is refused without counting.
        EXPECT_EQ(waitOf(throttle, kClient, now + wait / 2), wait / 2);
        now += wait;
        EXPECT_TRUE(fails(throttle, kClient, now));
    }
    EXPECT_EQ(waits, (std::vector<double> { 1, 2, 4, 8, 16, 30, 30, 30 }));
}

TEST(LoginThrottleTest, AnAttemptCountsFromWhenItIsLetInUntilItIsSettled) {
    LoginThrottle throttle;
    // Forty at once, none settled yet: no more are let in than one after another would be.
    std::vector<LoginThrottle::Ticket> burst;
    size_t admitted = 0;
    for (int i = 0; i < 40; ++i) {
        burst.push_back(throttle.admit(kPhone, kClient, kStart));
        admitted += burst.back().admitted();
    }
    EXPECT_EQ(admitted, 5u);
    // Attempts whose password was never checked (the server was busy) are given back.
    burst.clear();
    EXPECT_EQ(waitOf(throttle, kClient, kStart), 0);

    // A good password gives its attempt back and clears the client's failures.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(fails(throttle, kClient, kStart));
    }
    throttle.admit(kPhone, kClient, kStart).succeeded();
    EXPECT_TRUE(fails(throttle, kClient, kStart));
    EXPECT_EQ(waitOf(throttle, kClient, kStart), 0) << "one failure since the good password";
    // Time clears them too.
    for (int i = 0; i < 5; ++i) {
        fails(throttle, kClient, kStart);
    }
    EXPECT_GT(waitOf(throttle, kClient, kStart), 0);
    EXPECT_EQ(waitOf(throttle, kClient, kStart + LoginPolicy {}.forgetAfterSeconds), 0);

    // A number that does not exist leaves the attempt on the address alone: twenty slow
    // the address on every number, and never the number.
    LoginThrottle other;
    for (int i = 0; i < 20; ++i) {
        other.admit("13900009999", kClient, kStart).unknownNumber();
    }
    EXPECT_GT(other.admit("13012345678", kClient, kStart).waitSeconds(), 0);
    EXPECT_EQ(other.admit("13900009999", from(1), kStart).waitSeconds(), 0);
}

TEST(LoginThrottleTest, OneAddressTryingManyNumbersIsSlowedToo) {
    LoginThrottle throttle;
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(fails(throttle, kClient, kStart, "1390000" + std::to_string(1000 + i)));
    }
    EXPECT_GT(throttle.admit("13900009999", kClient, kStart).waitSeconds(), 0);
    EXPECT_EQ(throttle.admit("13900009999", from(1), kStart).waitSeconds(), 0);
}

TEST(LoginThrottleTest, ManyAddressesWaitTogetherPastTheirOwnFreeFailuresAndACrowdHoldsNewcomers) {
    LoginPolicy policy;
    LoginThrottle throttle(policy);
    // Four addresses spend their free failures: the number's are spent with them.
    for (size_t i = 0; i < 4; ++i) {
        for (size_t failure = 0; failure < policy.freeFailures; ++failure) {
            EXPECT_TRUE(fails(throttle, from(i), kStart));
        }
    }
    EXPECT_TRUE(fails(throttle, from(4), kStart)); // its first failure, the number's 21st
    double later = kStart + 1;
    EXPECT_EQ(waitOf(throttle, from(4), later), 0) << "within its own free failures";
    EXPECT_EQ(waitOf(throttle, from(0), later), 1) << "past them: the number's wait after its 21 failures";
    // Up to a crowd, new addresses come in; then every client the number does not know
    // waits, but for the logged-in person's attempts.
    for (size_t i = 5; i < policy.crowdAddresses; ++i) {
        EXPECT_TRUE(fails(throttle, from(i), later));
    }
    EXPECT_GT(waitOf(throttle, kClient, later), 0) << "a crowd holds a newcomer";
    EXPECT_GT(waitOf(throttle, from(4), later), 0) << "and an address within its free failures";
    EXPECT_EQ(throttle.admit(kPhone, kClient, later, LoginThrottle::Attempt::LoggedIn).waitSeconds(), 0);

    // Addresses trying four times a second for ten minutes get their own free failures
    // each until they are a crowd, then the number's, and then one guess a wait of the
    // number (30 s at most).
    for (size_t addresses : { size_t(15), size_t(100) }) {
        LoginThrottle fresh(policy);
        size_t counted = 0;
        for (double now = kStart; now < kStart + 600; now += 0.25) {
            for (size_t i = 0; i < addresses; ++i) {
                counted += fails(fresh, from(i), now);
            }
        }
        size_t free = addresses < policy.crowdAddresses ? addresses * policy.freeFailures : policy.freeNumberFailures;
        EXPECT_LE(counted, free + 5 + 600 / 30) << addresses << " addresses";
    }
}

TEST(LoginThrottleTest, AClientThatLoggedInToTheNumberIsHeldOnlyByItsOwnFailures) {
    LoginPolicy policy;
    LoginThrottle throttle(policy);
    const std::string device = throttle.remember(kPhone, { "127.0.0.1", {} }, kStart, std::string(32, 'a'));
    // A crowd guesses as fast as it is let.
    for (double now = kStart; now < kStart + 120; now += 0.5) {
        for (size_t i = 0; i < 20; ++i) {
            fails(throttle, from(i), now);
        }
    }
    const double now = kStart + 120;
    const struct {
        const char* name;
        LoginClient client;
        bool waits;
    } cases[] = {
        { "the device, from another address", from(50, device), false },
        { "the device, from a guesser's address", from(3, device), false },
        { "the address it logged in from", { "127.0.0.1", {} }, false },
        { "a device the number does not know", from(50, std::string(32, 'b')), true },
        { "a new client", from(50), true },
    };
    for (const auto& test : cases) {
        EXPECT_EQ(throttle.admit(kPhone, test.client, now).waitSeconds() > 0, test.waits) << test.name;
    }
    // Its own failures hold it as they hold anyone.
    for (size_t i = 0; i < policy.freeFailures; ++i) {
        EXPECT_TRUE(fails(throttle, from(50, device), now));
    }
    EXPECT_GT(throttle.admit(kPhone, from(50, device), now).waitSeconds(), 0);
    // A number knows a few clients at most, the longest unseen going first, each for a
    // while after its last login.
    LoginThrottle many(policy);
    for (size_t i = 0; i <= policy.knownPerNumber; ++i) {
        many.remember(kPhone, from(100 + i), kStart + static_cast<double>(i), {});
    }
    const double late = kStart + 1 + policy.knownForSeconds - 0.5;
    for (size_t i = 0; i < 100; ++i) {
        fails(many, from(i), late);
    }
    EXPECT_GT(many.admit(kPhone, from(100), late).waitSeconds(), 0) << "the longest unseen went";
    EXPECT_EQ(many.admit(kPhone, from(101), late).waitSeconds(), 0);
    EXPECT_GT(many.admit(kPhone, from(101), late + 0.5).waitSeconds(), 0) << "unseen for too long";
}

// The crowd is the addresses whose failures the number still counts: twenty that guessed
// once and went count for nothing once their failures are forgotten, and two taking turns,
// one guess each every 7.5 minutes, stay two however long they keep at it.
TEST(LoginThrottleTest, ACrowdIsCountedFromTheFailuresStillCounted) {
    LoginPolicy policy;
    LoginThrottle throttle(policy);
    double now = kStart;
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_TRUE(fails(throttle, from(100 + i), now));
    }
    for (int turn = 0; turn < 48; ++turn) {
        now += policy.forgetAfterSeconds / 2;
        EXPECT_TRUE(fails(throttle, from(turn % 2), now)) << "turn " << turn;
    }
    EXPECT_EQ(waitOf(throttle, from(50), now + 1), 0) << "a new client of the number";
}
