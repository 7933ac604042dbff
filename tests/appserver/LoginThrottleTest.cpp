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

TEST(LoginThrottleTest, AGoodPasswordOrTimeClearsTheNumber) {
    LoginThrottle throttle;
    for (int i = 0; i < 6; ++i) {
        throttle.failed(kPhone, "10.0.0." + std::to_string(i), kStart);
    }
    EXPECT_GT(throttle.waitSeconds(kPhone, "10.0.0.9", kStart), 0); // per number, from any address
    EXPECT_EQ(throttle.waitSeconds("13012345678", "10.0.0.9", kStart), 0);
    throttle.succeeded(kPhone);
    EXPECT_EQ(throttle.waitSeconds(kPhone, "10.0.0.9", kStart), 0);

    for (int i = 0; i < 6; ++i) {
        throttle.failed(kPhone, kAddress, kStart);
    }
    EXPECT_EQ(throttle.waitSeconds(kPhone, "10.0.0.9", kStart + LoginPolicy {}.forgetAfterSeconds), 0);
}

TEST(LoginThrottleTest, OneAddressTryingManyNumbersIsSlowedToo) {
    LoginThrottle throttle;
    for (int i = 0; i < 20; ++i) {
        throttle.failed(i % 2 ? "" : "1390000" + std::to_string(1000 + i), kAddress, kStart);
    }
    EXPECT_GT(throttle.waitSeconds("13900009999", kAddress, kStart), 0);
    EXPECT_EQ(throttle.waitSeconds("13900009999", "10.0.0.1", kStart), 0);
}
