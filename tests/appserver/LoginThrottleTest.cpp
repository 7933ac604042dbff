#include "tools/appserver/LoginThrottle.h"

#include "platform/foundation/Log.h"
#include "tests/support/HangCatcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <set>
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

// At its bound a table makes room for a newcomer by dropping the one record unused
// longest, which need not be the one made first: the others still count.
TEST(LoginThrottleTest, AFullTableDropsOnlyTheRecordUnusedLongest) {
    LoginPolicy policy;
    policy.maxTracked = 4;
    LoginThrottle throttle(policy);
    auto number = [](size_t i) { return "1390000000" + std::to_string(i); };
    auto failures = [&](size_t i, size_t count) {
        for (size_t failure = 0; failure < count; ++failure) {
            EXPECT_TRUE(fails(throttle, from(i), kStart, number(i)));
        }
    };
    // The first made is used again (its fifth failure) before the fifth overflows the
    // tables.
    failures(0, policy.freeFailures - 1);
    for (size_t i = 1; i <= 3; ++i) {
        failures(i, policy.freeFailures);
    }
    failures(0, 1);
    failures(4, policy.freeFailures);
    for (size_t i : { 0, 2, 3, 4 }) {
        EXPECT_EQ(throttle.admit(number(i), from(i), kStart).waitSeconds(), 1) << i;
    }
    EXPECT_EQ(throttle.admit(number(1), from(1), kStart).waitSeconds(), 0) << "the one unused longest went";
}

// What strangers may get at a number however many addresses they use and however they
// take turns: 5 from each of 15 addresses before they are a crowd and one from the 16th, 5
// more in the number's first waits (1, 2, 4, 8 and 16 s), then two a minute; checked as at
// most 2.5 a minute beyond the first ones over any stretch of time.
constexpr size_t kFirstGuesses = 76 + 5;
constexpr double kGuessesPerMinute = 2.5;
// What a stranger behind an address the number knows gets on top, each such address: its 5,
// 5 more in its first waits, then two a minute (checked as 2.5), from its last good
// password on.
constexpr size_t kKnownAddressFirstGuesses = 5 + 5;
// What a logged-in session gets at the old password, from however many addresses its
// copies come: the same.
constexpr size_t kSessionFirstGuesses = 5 + 5;

// Addresses that guess at one number for six hours, each as soon as its wait allows; one
// that is refused rests at least `rest` seconds after its last guess let in (its own
// failures are then old, or at an hour, the number's too). Answers when each guess was let
// in.
std::vector<double> guessedFor6Hours(size_t addresses, double rest) {
    LoginThrottle throttle;
    std::vector<double> next(addresses, kStart);
    std::vector<double> last(addresses, kStart);
    std::vector<double> checked;
    const double end = kStart + 6 * 3600;
    while (true) {
        size_t i = static_cast<size_t>(std::min_element(next.begin(), next.end()) - next.begin());
        const double now = next[i];
        if (now >= end) {
            return checked;
        }
        LoginThrottle::Ticket ticket = throttle.admit(kPhone, from(i), now);
        if (ticket.admitted()) {
            ticket.failed();
            checked.push_back(now);
            last[i] = now;
        } else {
            next[i] = std::max(now + ticket.waitSeconds(), last[i] + rest);
        }
    }
}

// The most of `times` (ascending) within any stretch of `seconds`.
size_t mostWithin(const std::vector<double>& times, double seconds) {
    size_t most = 0;
    for (size_t first = 0, i = 0; i < times.size(); ++i) {
        while (times[i] - times[first] >= seconds) {
            ++first;
        }
        most = std::max(most, i - first + 1);
    }
    return most;
}

TEST(LoginThrottleTest, HoursOfGuessingFromAnyNumberOfAddressesGetNoMoreThanTheFirstGuessesAndTwoAMinute) {
    for (double rest : { 0.0, LoginPolicy {}.forgetAfterSeconds + 1, LoginPolicy {}.forgetNumberAfterSeconds + 1 }) {
        for (size_t addresses : { 1, 4, 8, 15, 16, 64 }) {
            const std::vector<double> checked = guessedFor6Hours(addresses, rest);
            for (double minutes : { 1.0, 60.0, 360.0 }) {
                EXPECT_LE(mostWithin(checked, minutes * 60), kFirstGuesses + kGuessesPerMinute * minutes)
                    << addresses << " addresses resting " << rest << " s, within " << minutes << " minutes";
            }
        }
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

// A logged-in person's wrong old passwords count against the session they come through:
// copies of it used from one address or from 64, as soon as their waits allow, get the
// same checks in 90 s (its five, then one after each wait of 1, 2, 4, 8, 16 and 30 s).
// Another session of the number (a new login) has a count of its own. Before, each address
// counted as a known one: 11, 176 and 704.
TEST(LoginThrottleTest, ASessionsWrongOldPasswordsAreAsFewFromManyAddressesAsFromOne) {
    auto change = [](LoginThrottle& throttle, size_t address, const std::string& session, double now) {
        LoginThrottle::Ticket attempt =
            throttle.admit(kPhone, { from(address).address, {}, session }, now, LoginThrottle::Attempt::LoggedIn);
        if (attempt.admitted()) {
            attempt.failed();
        }
        return attempt.admitted();
    };
    for (size_t addresses : { 1, 16, 64 }) {
        LoginThrottle throttle;
        size_t checked = 0;
        for (double now = kStart; now < kStart + 90; now += 0.25) {
            for (size_t i = 0; i < addresses; ++i) {
                checked += change(throttle, i, "stolen", now);
            }
        }
        EXPECT_EQ(checked, 11u) << addresses << " addresses";
        EXPECT_TRUE(change(throttle, 0, "the owner's next login", kStart + 90)) << addresses << " addresses";
    }
}

// A known device's logins and a session's change count against themselves, never against
// the address they come from, nor are they held by its twenty: those bound whoever else
// guesses there at any numbers (a shared NAT). Before, a known device's failures counted
// against its address as well, which held only the others behind it (a session's, as a
// known address's, were also held by it).
TEST(LoginThrottleTest, AKnownDeviceOrASessionNeitherSpendsNorWaitsOnItsAddressesTwenty) {
    LoginPolicy policy;
    policy.freeFailures = 30; // more than an address's twenty, all at once
    const struct {
        const char* name;
        LoginThrottle::Attempt attempt;
    } cases[] = {
        { "a known device's logins", LoginThrottle::Attempt::Login },
        { "a session's changes", LoginThrottle::Attempt::LoggedIn },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        LoginThrottle throttle(policy);
        const std::string device = throttle.remember(kPhone, kClient, kStart, std::string(32, 'a'));
        const LoginClient client { kClient.address, device, "session" };
        // The address's twenty, spent on numbers that do not exist.
        for (size_t i = 0; i < policy.freeAddressFailures; ++i) {
            throttle.admit("1390000" + std::to_string(1000 + i), kClient, kStart).unknownNumber();
        }
        ASSERT_GT(throttle.admit("13900009999", kClient, kStart).waitSeconds(), 0);
        for (int i = 0; i < 25; ++i) {
            LoginThrottle::Ticket attempt = throttle.admit(kPhone, client, kStart, test.attempt);
            ASSERT_TRUE(attempt.admitted()) << "attempt " << i;
            attempt.failed();
        }
        // The address's own wait after its twentieth is 1 s, and its count still twenty.
        EXPECT_EQ(throttle.admit("13900009999", kClient, kStart + 1).waitSeconds(), 0);
    }
}

// The crowd is the addresses whose failures the number still counts: twenty that guessed
// once stay part of it while the number is being guessed at, and count for nothing once it
// has been an hour without an attempt; two taking turns, one guess each every 7.5 minutes,
// stay two however long they keep at it.
TEST(LoginThrottleTest, ACrowdIsCountedFromTheFailuresStillCounted) {
    LoginPolicy policy;
    LoginThrottle throttle(policy);
    double now = kStart;
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_TRUE(fails(throttle, from(100 + i), now));
    }
    auto takeTurns = [&] {
        for (int turn = 0; turn < 48; ++turn) {
            now += policy.forgetAfterSeconds / 2;
            EXPECT_TRUE(fails(throttle, from(turn % 2), now)) << "turn " << turn;
        }
    };
    takeTurns();
    EXPECT_GT(waitOf(throttle, from(50), now + 1), 0) << "the twenty, while the number is guessed at";
    now += policy.forgetNumberAfterSeconds;
    takeTurns();
    EXPECT_EQ(waitOf(throttle, from(50), now + 1), 0) << "a new client of the number";
}

namespace {

// Random schedules of strangers, a thief and the owner against one number, on the
// throttle's clock, with what tools/appserver/README.md promises checked at every attempt:
//   - the owner's phone, known by the token it was given at a login (or at its password
//     change) since the last change, is let in unless its own failures hold it;
//   - a new phone of the owner is let in unless 16 addresses or more have tried the
//     number within the forgetting time, or since it was last an hour without an attempt
//     (the crowd needs that many live addresses);
//   - no client, address or number gets a check its failures say it must wait for: five
//     for a client and twenty for an address or for the number, then waits of 1 s
//     doubling up to 30 s (the number's for clients past their own five, or all clients
//     it does not know once there is a crowd);
//   - a login is known by a token the server issued to the number since the last change,
//     never by one the client chose;
//   - the owner's password change through the session of its phone is held by that
//     session's own failures alone (a thief's with a copy of it among them; others' at its
//     address, or with the phone's device cookie, not);
//   - strangers (addresses the number does not know) get no more checks over any stretch
//     of time, minutes or hours, than the first ones and 2.5 a minute; behind an address it
//     knows, no more than that address's first ones and 2.5 a minute; and at a session's
//     old password, from any addresses, no more than its first ones and 2.5 a minute;
//   - a known device's or a session's attempts neither count against nor wait on the
//     address they come from.
// The model counts what the README says must still count (failures within the forgetting
// time and since the client's last good password), which the throttle may only exceed;
// and it lets in only what nothing the README says can hold.
class ThrottleSchedule {
public:
    explicit ThrottleSchedule(uint64_t seed) : m_random(seed), m_seed(seed) {
        m_addresses = std::uniform_int_distribution<size_t>(1, 64)(m_random);
        m_behindOwner = chance(0.2);
    }

    // Runs `steps` random steps; answers the first promise broken, empty when none was.
    std::string run(size_t steps) {
        // Each step by its share of the schedule.
        const std::pair<double, void (ThrottleSchedule::*)()> kinds[] = {
            { 0.25, &ThrottleSchedule::strangerBurst },  { 0.25, &ThrottleSchedule::wait },
            { 0.12, &ThrottleSchedule::ownerPhone },     { 0.08, &ThrottleSchedule::newPhone },
            { 0.10, &ThrottleSchedule::thiefLogin },     { 0.04, &ThrottleSchedule::thiefChange },
            { 0.06, &ThrottleSchedule::crowd },          { 0.04, &ThrottleSchedule::steal },
            { 0.03, &ThrottleSchedule::changePassword }, { 0.02, &ThrottleSchedule::recoverPassword },
            { 0.01, &ThrottleSchedule::siege },
        };
        for (m_step = 0; m_step < steps && m_broken.empty(); ++m_step) {
            double pick = uniform(0, 1);
            for (const auto& [share, step] : kinds) {
                if ((pick -= share) < 0 || &step == &kinds[std::size(kinds) - 1].second) {
                    (this->*step)();
                    break;
                }
            }
        }
        return m_broken;
    }

    struct Reached {
        size_t refusedAsPromised { 0 }; // attempts the model said must wait
        size_t ownerLetIn { 0 };
        size_t newPhoneLetIn { 0 };
        size_t crowds { 0 }; // new phones tried with 16 live addresses or more
        size_t changes { 0 };
        double mostFirst { 0 };              // the most strangers' checks of a stretch beyond its 2.5 a minute
        double mostKnownFirst { 0 };         // the same behind an address the number knows
        double mostSessionFirst { 0 };       // the same at a session's old password
        size_t mostSessionAddresses { 0 };   // the addresses one session's checks came from
        size_t changesBehindAStranger { 0 }; // by the owner's phone while its address must wait
    };
    const Reached& reached() const { return m_reached; }

private:
    struct Failure {
        double at;
        size_t order;
    };
    struct Client {
        std::string address;
        std::string device;
        std::string session {}; // of a logged-in person's attempt
    };

    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(m_random); }
    bool chance(double p) { return uniform(0, 1) < p; }
    std::string token() {
        return fnd::stringFormat("%016llx%016llx", static_cast<unsigned long long>(m_random()),
                                 static_cast<unsigned long long>(m_random()));
    }
    // The strangers' addresses; the first is the owner's when one stands behind it.
    std::string strangerAddress(size_t i) const {
        return i == 0 && m_behindOwner ? kOwnerAddress
                                       : "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    }
    std::string stranger() {
        return strangerAddress(std::uniform_int_distribution<size_t>(0, m_addresses - 1)(m_random));
    }

    bool knownDevice(const std::string& device) const { return !device.empty() && m_known.count("d" + device); }
    // The record a client's attempts count on, as the README names it: a logged-in
    // person's session, else its device when the number knows it, else its address.
    std::string ownKey(const Client& client, bool loggedIn) const {
        return loggedIn                     ? "s" + client.session
               : knownDevice(client.device) ? "d" + client.device
                                            : "a" + client.address;
    }

    // The failures of a list that still count: within the forgetting time and, for a
    // client's own, after its last good password. Answers how many and the newest.
    std::pair<size_t, double> counting(const std::vector<Failure>& failures, size_t after = 0) const {
        size_t count = 0;
        double newest = 0;
        for (const Failure& failure : failures) {
            if (failure.order > after && m_now - failure.at < m_policy.forgetAfterSeconds) {
                ++count;
                newest = std::max(newest, failure.at);
            }
        }
        return { count, newest };
    }
    bool waiting(std::pair<size_t, double> counted, size_t free) const {
        if (counted.first < free) {
            return false;
        }
        double wait = std::min(m_policy.firstDelaySeconds * std::pow(2.0, double(counted.first - free)),
                               m_policy.maxDelaySeconds);
        return m_now - counted.second < wait;
    }
    size_t lastGood(const std::string& key) const {
        auto it = m_lastGood.find(key);
        return it == m_lastGood.end() ? 0 : it->second;
    }
    // Addresses with failures that must still count on the number, and addresses that
    // tried it within the forgetting time at all: the live crowd lies between the two.
    size_t crowdAtLeast() const {
        // Asked again and again by addresses refused at one moment: counted once for each
        // moment and state.
        if (m_crowdAt != std::pair(m_now, m_order)) {
            m_crowdAt = { m_now, m_order };
            m_crowd = 0;
            for (const auto& [key, failures] : m_byKey) {
                m_crowd += key[0] == 'a' && counting(failures, lastGood(key)).first > 0;
            }
        }
        return m_crowd;
    }
    size_t crowdAtMost() const {
        bool numberLive = m_now - m_numberTried < m_policy.forgetNumberAfterSeconds;
        size_t live = 0;
        for (const auto& [address, at] : m_lastTried) {
            live += m_now - at < m_policy.forgetAfterSeconds || (numberLive && at >= m_numberSince);
        }
        return live;
    }

    // Whether the README says the attempt must wait.
    bool mustWait(const Client& client, bool loggedIn = false) const {
        std::string key = ownKey(client, loggedIn);
        auto own = counting(value(m_byKey, key), lastGood(key));
        if (waiting(own, m_policy.freeFailures)) {
            return true;
        }
        bool byAddress = key[0] == 'a';
        if (byAddress && waiting(counting(value(m_byAddress, client.address)), m_policy.freeAddressFailures)) {
            return true;
        }
        bool stranger = byAddress && !m_known.count("a" + client.address);
        return stranger && waiting(counting(m_byNumber), m_policy.freeNumberFailures) &&
               (own.first >= m_policy.freeFailures || crowdAtLeast() >= m_policy.crowdAddresses);
    }
    static const std::vector<Failure>& value(const std::map<std::string, std::vector<Failure>>& map,
                                             const std::string& key) {
        static const std::vector<Failure> none;
        auto it = map.find(key);
        return it == map.end() ? none : it->second;
    }

    // Who makes an attempt: a stranger guessing, someone who knows the password (the
    // owner's phones, the thief) logging in, or the owner's session changing it.
    enum class By { Stranger, PasswordHolder, Session };

    // Lets the attempt in, or sees it refused, and checks that the throttle did as the
    // README says it must; an attempt let in counts as a failure until it is settled.
    std::optional<LoginThrottle::Ticket> attempt(const Client& client, const char* who, By by = By::Stranger,
                                                 double* wait = nullptr) {
        const bool loggedIn = by == By::Session;
        std::string key = ownKey(client, loggedIn);
        LoginThrottle::Ticket ticket =
            m_throttle.admit(kPhone, { client.address, client.device, client.session }, m_now,
                             loggedIn ? LoginThrottle::Attempt::LoggedIn : LoginThrottle::Attempt::Login);
        // The model's state is as it was before the attempt either way. A siege's many
        // refusals are let pass unweighed: they are what the rate check is about.
        if (ticket.admitted() && mustWait(client, loggedIn)) {
            broken(std::string(who) + " was let in though its failures say it must wait");
        }
        if (!ticket.admitted()) {
            m_reached.refusedAsPromised += !wait && mustWait(client, loggedIn);
            if (wait) {
                *wait = ticket.waitSeconds();
            }
            return std::nullopt;
        }
        if (m_now - m_numberTried >= m_policy.forgetNumberAfterSeconds) {
            m_numberSince = m_now;
        }
        m_numberTried = m_now;
        if (by == By::Stranger && key[0] == 'a') {
            if (m_known.count("a" + client.address)) {
                knownAddressChecked(client.address);
            } else {
                strangerChecked();
            }
        } else if (loggedIn) {
            sessionChecked(client);
        }
        Failure failure { m_now, ++m_order };
        m_byKey[key].push_back(failure);
        if (key[0] == 'a') {
            m_byAddress[client.address].push_back(failure);
        }
        // The number's failures, in the order they came, are of no more use once old.
        auto fresh = std::find_if(m_byNumber.begin(), m_byNumber.end(),
                                  [&](const Failure& old) { return m_now - old.at < m_policy.forgetAfterSeconds; });
        m_byNumber.erase(m_byNumber.begin(), fresh);
        m_byNumber.push_back(failure);
        if (key[0] == 'a') {
            m_lastTried[client.address] = m_now;
        }
        m_pending.push_back({ key, client.address, failure.order });
        return ticket;
    }
    // The last attempt let in had the right password: it never counted, and clears its
    // client's own count.
    void succeeded(LoginThrottle::Ticket& ticket) {
        ticket.succeeded();
        Pending last = m_pending.back();
        m_pending.pop_back();
        auto drop = [&](std::vector<Failure>& failures) {
            std::erase_if(failures, [&](const Failure& failure) { return failure.order == last.order; });
        };
        drop(m_byKey[last.key]);
        drop(m_byAddress[last.address]);
        drop(m_byNumber);
        m_lastGood[last.key] = ++m_order;
    }
    void failedAll(std::vector<LoginThrottle::Ticket>& tickets) {
        for (auto& ticket : tickets) {
            ticket.failed();
        }
        tickets.clear();
        m_pending.clear();
    }

    // A login with the right password that was let in: the number knows the client from
    // now on, by a token of the server's.
    std::string remember(const Client& client, LoginThrottle::Ticket& ticket) {
        succeeded(ticket);
        const std::string fresh = token();
        const std::string given = m_throttle.remember(kPhone, { client.address, client.device }, m_now, fresh);
        if (given != (knownDevice(client.device) ? client.device : fresh)) {
            broken("a login was known by a token the number never issued to it since the last change");
        }
        m_known.insert("a" + client.address);
        m_known.insert("d" + given);
        EXPECT_LE(m_known.size(), m_policy.knownPerNumber) << "the schedule outgrew what a number knows";
        return given;
    }

    void strangerBurst() {
        Client client { stranger(), {} };
        double pick = uniform(0, 1);
        if (pick < 0.15) {
            client.device = token();
        } else if (pick < 0.30) {
            client.device = m_stolen;
        } else if (pick < 0.40 && !m_thiefDevices.empty()) {
            client.device = m_thiefDevices[m_random() % m_thiefDevices.size()];
        }
        size_t size = chance(0.7)    ? 1
                      : chance(0.67) ? std::uniform_int_distribution<size_t>(2, 5)(m_random)
                                     : std::uniform_int_distribution<size_t>(6, 40)(m_random);
        std::vector<LoginThrottle::Ticket> burst;
        for (size_t i = 0; i < size; ++i) {
            if (auto ticket = attempt(client, "a stranger")) {
                burst.push_back(std::move(*ticket));
            }
        }
        failedAll(burst);
    }

    // One guess from each address at once.
    void crowd() {
        std::vector<LoginThrottle::Ticket> burst;
        for (size_t i = 0; i < m_addresses; ++i) {
            Client client { strangerAddress(i), {} };
            if (auto ticket = attempt(client, "one of a crowd")) {
                burst.push_back(std::move(*ticket));
            }
        }
        failedAll(burst);
    }

    // The owner's cookies (and his session's key) are copied.
    void steal() {
        m_stolen = m_ownerDevice;
        m_stolenSession = m_ownerSession;
    }

    // A copy of the owner's session guesses the old password: a burst, each attempt from an
    // address of its own or from the strangers', with the stolen device cookie, another or
    // none.
    void thiefChange() {
        if (m_stolenSession.empty()) {
            strangerBurst();
            return;
        }
        size_t size = chance(0.5) ? 1 : std::uniform_int_distribution<size_t>(2, 40)(m_random);
        std::vector<LoginThrottle::Ticket> burst;
        for (size_t i = 0; i < size; ++i) {
            if (auto ticket = attempt(sessionCopy(), "a copy of the owner's session", By::Session)) {
                burst.push_back(std::move(*ticket));
            }
        }
        failedAll(burst);
    }
    Client sessionCopy() {
        std::string address = chance(0.5) ? stranger() : "10.6.0." + std::to_string(m_random() % 250);
        return { address, chance(0.3) ? m_stolen : chance(0.3) ? token() : std::string(), m_stolenSession };
    }

    // Addresses of their own (1 to 16, none ever known) guess for a while, each as soon as
    // its wait allows; and so does the stranger behind the owner's address when there is
    // one, after them when they are let in at one moment.
    void siege() {
        const size_t own = std::uniform_int_distribution<size_t>(1, 16)(m_random);
        // And, when it is held, a copy of the owner's session from any address, after them.
        const bool session = !m_stolenSession.empty();
        std::vector<double> next(own + m_behindOwner + session, m_now);
        const double end = m_now + uniform(600, 2400);
        while (m_broken.empty()) {
            size_t i = static_cast<size_t>(std::min_element(next.begin(), next.end()) - next.begin());
            if (next[i] >= end) {
                break;
            }
            m_now = next[i];
            double wait = 0;
            std::vector<LoginThrottle::Ticket> guess;
            if (session && i == next.size() - 1) {
                if (auto ticket = attempt(sessionCopy(), "a copy of a session in a siege", By::Session, &wait)) {
                    guess.push_back(std::move(*ticket));
                }
            } else if (auto ticket = attempt({ i < own ? "10.7.0." + std::to_string(i) : kOwnerAddress, {} },
                                             "one of a siege", By::Stranger, &wait)) {
                guess.push_back(std::move(*ticket));
            }
            failedAll(guess);
            next[i] = m_now + wait;
        }
        m_now = std::max(m_now, end);
    }

    // Checks counted against a bound of the first ones and 2.5 a minute over every stretch
    // of time: with check j at t(j), j + 1 - i <= first + rate * (t(j) - t(i)) for every
    // i <= j, so the least of i - rate * t(i) so far is all it takes. Answers the most
    // beyond the rate of a stretch that ends now.
    struct Checks {
        size_t count { 0 };
        double leastStart { 1e18 };
        size_t since { 0 }; // the order of the good password they are counted from
    };
    double checked(Checks& checks) {
        const double perSecond = kGuessesPerMinute / 60;
        const double j = static_cast<double>(checks.count++);
        const double at = m_now - kStart;
        checks.leastStart = std::min(checks.leastStart, j - perSecond * at);
        return j + 1 - perSecond * at - checks.leastStart;
    }
    void strangerChecked() {
        const double first = checked(m_strangerChecks);
        m_reached.mostFirst = std::max(m_reached.mostFirst, first);
        if (first > static_cast<double>(kFirstGuesses)) {
            broken(fnd::stringFormat("strangers had %.1f checks more than 2.5 a minute", first));
        }
    }
    // Behind an address the number knows, counted from the address's last good password.
    void knownAddressChecked(const std::string& address) {
        Checks& checks = m_knownAddressChecks[address];
        if (checks.since != lastGood("a" + address)) {
            checks = { 0, 1e18, lastGood("a" + address) };
        }
        const double first = checked(checks);
        m_reached.mostKnownFirst = std::max(m_reached.mostKnownFirst, first);
        if (first > static_cast<double>(kKnownAddressFirstGuesses)) {
            broken(fnd::stringFormat("a known address had %.1f checks more than 2.5 a minute", first));
        }
    }

    // At a session's old password, from any addresses, counted from its start (its only
    // good old password ends it).
    void sessionChecked(const Client& copy) {
        Checks& checks = m_sessionChecks[copy.session];
        m_sessionAddresses[copy.session].insert(copy.address);
        m_reached.mostSessionAddresses =
            std::max(m_reached.mostSessionAddresses, m_sessionAddresses[copy.session].size());
        const double first = checked(checks);
        m_reached.mostSessionFirst = std::max(m_reached.mostSessionFirst, first);
        if (first > static_cast<double>(kSessionFirstGuesses)) {
            broken(fnd::stringFormat("a session had %.1f checks more than 2.5 a minute", first));
        }
    }

    void wait() {
        double pick = uniform(0, 1);
        m_now += pick < 0.5 ? uniform(0, 2) : pick < 0.8 ? uniform(2, 60) : uniform(300, 1200);
    }

    void ownerPhone() {
        Client phone { kOwnerAddress, m_ownerDevice };
        // Known since the last change, and not held by its own failures (a thief's with its
        // stolen token among them): five or more since its last good password, the newest
        // within the longest wait.
        bool mustGetIn = knownDevice(phone.device) && !heldByOwnFailures("d" + phone.device);
        if (chance(0.3)) {
            typo(phone, "the owner's phone", By::PasswordHolder);
            mustGetIn = false; // the typo may have been its fifth
        }
        auto ticket = attempt(phone, "the owner's phone", By::PasswordHolder);
        if (!ticket && mustGetIn) {
            broken("the owner's phone, known since the last change, was kept out by others' failures");
        }
        if (ticket) {
            m_reached.ownerLetIn += mustGetIn;
            m_ownerDevice = remember(phone, *ticket);
            m_ownerSession = token(); // a login opens a session
        }
    }

    // One wrong password from the client, where it is let in to try.
    void typo(const Client& client, const char* who, By by) {
        std::vector<LoginThrottle::Ticket> wrong;
        if (auto ticket = attempt(client, who, by)) {
            wrong.push_back(std::move(*ticket));
        }
        failedAll(wrong);
    }

    // Whether the failures of a client's own record may hold it: five or more since its last
    // good password, the newest within the longest wait.
    bool heldByOwnFailures(const std::string& key) const {
        size_t own = 0;
        double newest = 0;
        for (const Failure& failure : value(m_byKey, key)) {
            if (failure.order > lastGood(key)) {
                ++own;
                newest = std::max(newest, failure.at);
            }
        }
        return own >= m_policy.freeFailures && m_now - newest < m_policy.maxDelaySeconds;
    }

    void newPhone() {
        if (m_known.size() + 2 > m_policy.knownPerNumber - 2) {
            return; // room is kept for the owner's phone
        }
        Client phone { "10.8." + std::to_string(m_newPhones / 250) + "." + std::to_string(m_newPhones % 250), {} };
        ++m_newPhones;
        bool crowdFormed = crowdAtMost() >= m_policy.crowdAddresses;
        m_reached.crowds += crowdAtLeast() >= m_policy.crowdAddresses;
        auto ticket = attempt(phone, "a new phone", By::PasswordHolder);
        if (!ticket && !crowdFormed) {
            broken("a new phone was kept out by fewer than 16 live addresses");
        }
        if (ticket) {
            m_reached.newPhoneLetIn += 1;
            remember(phone, *ticket);
        }
    }

    // Someone who knows the password (until it changes) logs in with a token of his own
    // choosing, the owner's stolen one, or none.
    void thiefLogin() {
        if (!m_thiefKnowsPassword || m_known.size() + 2 > m_policy.knownPerNumber - 6) {
            strangerBurst();
            return;
        }
        Client thief { stranger(), chance(0.5) ? token() : chance(0.5) ? m_stolen : std::string() };
        if (auto ticket = attempt(thief, "the thief", By::PasswordHolder)) {
            m_thiefDevices.push_back(remember(thief, *ticket));
        }
    }

    // The owner's phone changes the password through its session, which carries its
    // device cookie or none (after a typo of the old password, at times); the throttle then
    // makes strangers of everyone but it, and the change ends every session.
    void changePassword() {
        if (m_ownerSession.empty()) {
            ownerPhone(); // logged out: he logs in first
            return;
        }
        Client phone { kOwnerAddress, chance(0.8) ? m_ownerDevice : std::string(), m_ownerSession };
        const bool addressHeld = mustWait({ kOwnerAddress, {} });
        bool mustGetIn = !heldByOwnFailures("s" + phone.session);
        if (chance(0.2)) {
            typo(phone, "the owner's password change", By::Session);
            mustGetIn = false; // the typo may have been its fifth
        }
        auto ticket = attempt(phone, "the owner's password change", By::Session);
        if (!ticket) {
            if (mustGetIn) {
                broken("the owner's password change was held by others' failures than its session's");
            }
            return;
        }
        m_reached.changesBehindAStranger += addressHeld;
        succeeded(*ticket);
        m_throttle.forgetClients(kPhone);
        m_known.clear();
        forgetDevices();
        m_thiefKnowsPassword = false;
        const std::string fresh = token();
        m_ownerDevice = m_throttle.remember(kPhone, { kOwnerAddress, {} }, m_now, fresh);
        if (m_ownerDevice != fresh) {
            broken("the phone that changed the password kept an old token");
        }
        m_known = { "a" + std::string(kOwnerAddress), "d" + m_ownerDevice };
        endSessions();
        ++m_reached.changes;
    }

    void recoverPassword() {
        m_throttle.forgetClients(kPhone);
        m_throttle.clear(kPhone, kOwnerAddress);
        m_lastGood["a" + std::string(kOwnerAddress)] = ++m_order;
        m_known.clear();
        forgetDevices();
        m_thiefKnowsPassword = false;
        endSessions();
        ++m_reached.changes;
    }

    // Devices the number no longer knows: their attempts count on their addresses now.
    void forgetDevices() {
        std::erase_if(m_byKey, [](const auto& item) { return item.first[0] == 'd'; });
    }
    // A change or a recovery ends every login: no copy of a session is any use.
    void endSessions() {
        m_ownerSession.clear();
        m_stolenSession.clear();
    }

    void broken(const std::string& what) {
        if (m_broken.empty()) {
            m_broken = fnd::stringFormat("seed %llu, step %zu, %.1f s in (%zu addresses%s): ",
                                         static_cast<unsigned long long>(m_seed), m_step, m_now - kStart, m_addresses,
                                         m_behindOwner ? ", one behind the owner's" : "") +
                       what;
        }
    }

    static constexpr const char* kOwnerAddress = "10.9.0.1";
    struct Pending {
        std::string key;
        std::string address;
        size_t order;
    };

    std::mt19937_64 m_random;
    uint64_t m_seed;
    LoginPolicy m_policy;
    LoginThrottle m_throttle { m_policy };
    double m_now { kStart };
    size_t m_step { 0 };
    size_t m_addresses { 1 };                            // the strangers'
    bool m_behindOwner { false };                        // one of them shares the owner's address
    size_t m_order { 0 };                                // of attempts and good passwords, as they happened
    std::map<std::string, std::vector<Failure>> m_byKey; // "a" + address, "d" + device or "s" + session
    std::map<std::string, std::vector<Failure>> m_byAddress;
    std::vector<Failure> m_byNumber;
    std::map<std::string, size_t> m_lastGood;              // by key: the order of its last good password
    std::map<std::string, double> m_lastTried;             // by address: its last attempt let in on its own record
    double m_numberTried { -1e18 };                        // the number's last attempt let in
    double m_numberSince { 0 };                            // its first since it was last an hour without one
    Checks m_strangerChecks;                               // from addresses it does not know
    std::map<std::string, Checks> m_knownAddressChecks;    // by address it knows
    mutable std::pair<double, size_t> m_crowdAt { -1, 0 }; // when crowdAtLeast() last counted
    mutable size_t m_crowd { 0 };
    std::vector<Pending> m_pending; // attempts let in and not settled, oldest first
    std::set<std::string> m_known;  // what the number knows since the last change
    std::string m_ownerDevice;
    std::string m_stolen;
    std::string m_ownerSession; // the session of the owner's phone's last login, until a change
    std::string m_stolenSession;
    std::map<std::string, Checks> m_sessionChecks; // by session
    std::map<std::string, std::set<std::string>> m_sessionAddresses;
    std::vector<std::string> m_thiefDevices;
    bool m_thiefKnowsPassword { true };
    size_t m_newPhones { 0 };
    Reached m_reached;
    std::string m_broken;
};

} // namespace

TEST(LoginThrottleTest, RandomSchedulesKeepThePromisesOfTheReadme) {
    ThrottleSchedule::Reached all;
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        fwtest::movedOn();
        ThrottleSchedule schedule(seed);
        std::string broken = schedule.run(400);
        ASSERT_EQ(broken, "");
        const auto& reached = schedule.reached();
        all.refusedAsPromised += reached.refusedAsPromised;
        all.ownerLetIn += reached.ownerLetIn;
        all.newPhoneLetIn += reached.newPhoneLetIn;
        all.crowds += reached.crowds;
        all.changes += reached.changes;
        all.mostFirst = std::max(all.mostFirst, reached.mostFirst);
        all.mostKnownFirst = std::max(all.mostKnownFirst, reached.mostKnownFirst);
        all.mostSessionFirst = std::max(all.mostSessionFirst, reached.mostSessionFirst);
        all.mostSessionAddresses = std::max(all.mostSessionAddresses, reached.mostSessionAddresses);
        all.changesBehindAStranger += reached.changesBehindAStranger;
    }
    // The schedules reach every promise, not only the easy ones.
    EXPECT_GT(all.refusedAsPromised, 0u);
    EXPECT_GT(all.ownerLetIn, 0u);
    EXPECT_GT(all.newPhoneLetIn, 0u);
    EXPECT_GT(all.crowds, 0u);
    EXPECT_GT(all.changes, 0u);
    EXPECT_GE(all.mostFirst, 76) << "no schedule came near the bound of the strangers' checks";
    EXPECT_GE(all.mostKnownFirst, 5) << "nor of the checks behind a known address";
    EXPECT_GE(all.mostSessionFirst, 5) << "nor of a session's";
    EXPECT_GE(all.mostSessionAddresses, 16u) << "no session was used from many addresses";
    EXPECT_GT(all.changesBehindAStranger, 0u);
}
