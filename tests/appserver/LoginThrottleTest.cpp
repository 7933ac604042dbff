#include "tools/appserver/LoginThrottle.h"

#include <gtest/gtest.h>

using appsrv::LoginPolicy;
using appsrv::LoginThrottle;

namespace {

constexpr double kStart = 1767225600;
const std::string kPhone = "13800138000";
const std::string kAddress = "127.0.0.1";

} // namespace

TEST(LoginThrottleTest, FailuresPastTheFreeOnesWaitLongerEachTimeUpToTheCap) {
    LoginThrottle throttle;
    double now = kStart;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(throttle.waitSeconds(kPhone, kAddress, now), 0);
        throttle.failed(kPhone, kAddress, now);
    }
    std::vector<double> waits;
    for (int i = 0; i < 8; ++i) {
        double wait = throttle.waitSeconds(kPhone, kAddress, now);
        waits.push_back(wait);
        // An attempt during the wait is refused without counting.
        EXPECT_EQ(throttle.waitSeconds(kPhone, kAddress, now + wait / 2), wait / 2);
        now += wait;
        EXPECT_EQ(throttle.waitSeconds(kPhone, kAddress, now), 0);
        throttle.failed(kPhone, kAddress, now);
    }
    EXPECT_EQ(waits, (std::vector<double> { 1, 2, 4, 8, 16, 30, 30, 30 }));
}

TEST(LoginThrottleTest, AGoodPasswordOrTimeClearsTheAddressCount) {
    LoginThrottle throttle;
    for (int i = 0; i < 6; ++i) {
        throttle.failed(kPhone, kAddress, kStart);
    }
    EXPECT_GT(throttle.waitSeconds(kPhone, kAddress, kStart), 0);
    EXPECT_EQ(throttle.waitSeconds(kPhone, "10.0.0.9", kStart), 0); // another address goes on
    EXPECT_EQ(throttle.waitSeconds("13012345678", kAddress, kStart), 0);
    throttle.succeeded(kPhone, kAddress);
    EXPECT_EQ(throttle.waitSeconds(kPhone, kAddress, kStart), 0);

    for (int i = 0; i < 6; ++i) {
        throttle.failed(kPhone, kAddress, kStart);
    }
    EXPECT_EQ(throttle.waitSeconds(kPhone, kAddress, kStart + LoginPolicy {}.forgetAfterSeconds), 0);
}

TEST(LoginThrottleTest, ManyAddressesOnOneNumberWaitTogetherAndACrowdHoldsEveryLogin) {
    LoginPolicy policy;
    LoginThrottle throttle(policy);
    auto address = [](size_t i) { return "10.0.1." + std::to_string(i); };
    // Four addresses spend their free failures: the number's are spent with them.
    for (size_t i = 0; i < 4; ++i) {
        for (size_t failure = 0; failure < policy.freeFailures; ++failure) {
            throttle.failed(kPhone, address(i), kStart);
        }
    }
    throttle.failed(kPhone, address(4), kStart); // its first failure, the number's 21st
    double later = kStart + 1;
    EXPECT_EQ(throttle.waitSeconds(kPhone, address(4), later), 1) << "the number's wait holds it";
    EXPECT_EQ(throttle.waitSeconds(kPhone, kAddress, later), 0) << "an address that has not failed goes on";
    // Up to a crowd, each new address has one guess.
    for (size_t i = 5; i < policy.crowdAddresses; ++i) {
        EXPECT_EQ(throttle.waitSeconds(kPhone, address(i), later), 0);
        throttle.failed(kPhone, address(i), later);
    }
    EXPECT_GT(throttle.waitSeconds(kPhone, kAddress, later), 0) << "a crowd holds every login";
    EXPECT_EQ(throttle.waitSeconds(kPhone, kAddress, later, LoginThrottle::Attempt::LoggedIn), 0);

    // A hundred addresses trying four times a second for ten minutes get the number's
    // free failures, a guess each up to the crowd and then one a wait (30 s at most).
    LoginThrottle fresh(policy);
    size_t counted = 0;
    for (double now = kStart; now < kStart + 600; now += 0.25) {
        for (size_t i = 0; i < 100; ++i) {
            if (fresh.waitSeconds(kPhone, address(i), now) == 0) {
                fresh.failed(kPhone, address(i), now);
                ++counted;
            }
        }
    }
    EXPECT_LE(counted, policy.freeNumberFailures + policy.crowdAddresses + 600 / 30 + 5);
}

TEST(LoginThrottleTest, OneAddressTryingManyNumbersIsSlowedToo) {
    LoginThrottle throttle;
    for (int i = 0; i < 20; ++i) {
        throttle.failed(i % 2 ? "" : "1390000" + std::to_string(1000 + i), kAddress, kStart);
    }
    EXPECT_GT(throttle.waitSeconds("13900009999", kAddress, kStart), 0);
    EXPECT_EQ(throttle.waitSeconds("13900009999", "10.0.0.1", kStart), 0);
}
