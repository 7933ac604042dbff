/*
 * Checks that password checks beyond the queue's room are refused at once instead of piling up. A
 * gate holds the first check on its thread while 39 more callers arrive, and opening it lets the
 * accepted ones finish.
 */
#include "tools/appserver/PasswordHash.h"

#include "tests/support/Gate.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

using fwtest::Gate;

TEST(PasswordHashTest, PasswordWorkAnswersBusyRatherThanWaitWithoutEnd) {
    Gate gate;
    appsrv::password::Workers workers(1, 0, 1, [&](appsrv::password::Stage stage, const std::string&) {
        if (stage == appsrv::password::Stage::Started) {
            gate.enter();
        }
    });
    const std::string stored = appsrv::password::hash("secret", 1);
    std::atomic<int> refused { 0 };
    auto check = [&] {
        auto result = workers.verify("127.0.0.1", "secret", stored);
        refused += !result.has_value();
        return result;
    };
    std::vector<std::future<std::optional<bool>>> checks;
    checks.push_back(std::async(std::launch::async, check));
    // The first check must hold the thread before the others start, or it could itself take a
    // queue place.
    ASSERT_TRUE(gate.waitForInside(1));
    // One thread busy and 32 waiting: of 39 more callers, 32 wait and 7 hear "busy" at once.
    for (int i = 0; i < 39; ++i) {
        checks.push_back(std::async(std::launch::async, check));
    }
    fwtest::waitUntil([&] { return refused >= 7; });
    EXPECT_EQ(refused, 7);
    gate.open();
    int passed = 0;
    for (auto& future : checks) {
        passed += future.get() == std::optional<bool>(true);
    }
    // Of 40 calls, 7 were refused and returned nullopt, which does not equal true; the other 33
    // must pass.
    EXPECT_EQ(passed, 33);
}
