/*
 * Checks who receives a posted notification and when. Observers are filtered by name and sender,
 * and they end either by token, by owner pointer or by the owner's destruction. Each test uses a
 * center of its own, so no observers carry over.
 */
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/TestSupport.h"

#include <thread>

using fnd::Notification;
using fnd::NotificationCenter;

TEST(NotificationCenterTest, DeliversByNameAndSenderWithObjectAndUserInfo) {
    NotificationCenter center;
    int sender = 0;
    int other = 0;
    std::vector<std::string> got;
    // The sender is matched by address; the ints serve only as two distinct identities.
    center.addObserver("n", &sender, [&](const Notification& n) {
        got.push_back("filtered:" + *n.objectAs<std::string>() + ":" + std::to_string(*n.info<int>("k")));
    });
    center.addObserver("n", nullptr, [&](const Notification&) { got.push_back("any"); });
    center.addObserver("", nullptr, [&](const Notification& n) { got.push_back("all:" + n.name); });

    center.post("n", std::string("obj"), { { "k", 7 } }, &sender);
    center.post("n", std::string("obj"), { { "k", 7 } }, &other);
    center.post("m");
    // The first post reaches all three in the order they were added, the second skips the filtered
    // one because &other is not &sender, and "m" reaches only the observer with the empty name.
    EXPECT_EQ(got, (std::vector<std::string> { "filtered:obj:7", "any", "all:n", "any", "all:n", "all:m" }));
}

TEST(NotificationCenterTest, GoneObserverIsNeverCalledAndRemovalWorks) {
    NotificationCenter center;
    int calls = 0;
    auto owner = std::make_shared<int>(1);
    center.addObserver(owner, "x", nullptr, [&](const Notification&) { ++calls; });
    auto token = center.addObserver("x", nullptr, [&](const Notification&) { calls += 10; });
    center.post("x");
    EXPECT_EQ(calls, 11);
    owner.reset();
    // The owner is gone, so only the token observer adds its 10: 11 becomes 21.
    center.post("x");
    EXPECT_EQ(calls, 21);
    center.removeObserver(token);
    center.post("x");
    EXPECT_EQ(calls, 21);
    EXPECT_EQ(center.observerCount("x"), 0u);
}

TEST(NotificationCenterTest, ObserverRemovedDuringPostIsNotCalled) {
    NotificationCenter center;
    auto first = std::make_shared<int>(1);
    auto second = std::make_shared<int>(2);
    int secondCalls = 0;
    // The removal happens inside a running post, so the center must allow calls from an observer
    // and check again before calling the next one.
    center.addObserver(first, "y", nullptr, [&](const Notification&) { center.removeObserver(second.get()); });
    center.addObserver(second, "y", nullptr, [&](const Notification&) { ++secondCalls; });
    center.post("y");
    EXPECT_EQ(secondCalls, 0);
}

TEST(NotificationCenterTest, DeliveredOnThePostingThread) {
    NotificationCenter center;
    std::thread::id seen;
    center.addObserver("t", nullptr, [&](const Notification&) { seen = std::this_thread::get_id(); });
    std::thread::id poster;
    std::thread t([&] {
        poster = std::this_thread::get_id();
        center.post("t");
    });
    // Joining first makes the other thread's writes to seen and poster visible here.
    t.join();
    EXPECT_EQ(seen, poster);
}
