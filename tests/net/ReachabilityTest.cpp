/*
 * Checks how reachability flags become a NetworkStatus. A table test hands flag words straight to
 * the two mapping methods. The fixture tests instead set a static flag override and read the
 * result back through monitors, by polling or from the change notification. The last test covers
 * refused targets and a monitor that is never started.
 */
#include "net/Reachability.h"

#include "platform/foundation/NotificationCenter.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr uint32_t R = kReachabilityFlagsReachable;
constexpr uint32_t CR = kReachabilityFlagsConnectionRequired;
constexpr uint32_t COT = kReachabilityFlagsConnectionOnTraffic;
constexpr uint32_t COD = kReachabilityFlagsConnectionOnDemand;
constexpr uint32_t IR = kReachabilityFlagsInterventionRequired;
constexpr uint32_t D = kReachabilityFlagsIsDirect;
constexpr uint32_t W = kReachabilityFlagsIsWWAN;

TEST(Reachability, StatusFromFlags) {
    struct Case {
        uint32_t flags;
        NetworkStatus host;
        NetworkStatus localWiFi;
    };
    // Read neighbouring rows in pairs: R | CR is NotReachable, adding COT or COD makes it
    // ReachableViaWiFi, and adding IR to the COT row takes that back. With W, CR changes nothing.
    // The local WiFi column needs D together with R; D alone is not enough.
    const Case cases[] = {
        { 0, NotReachable, NotReachable },
        { R, ReachableViaWiFi, NotReachable },
        { R | D, ReachableViaWiFi, ReachableViaWiFi },
        { R | W, ReachableViaWWAN, NotReachable },
        { R | W | CR, ReachableViaWWAN, NotReachable },
        { R | CR, NotReachable, NotReachable },
        { R | CR | COT, ReachableViaWiFi, NotReachable },
        { R | CR | COD, ReachableViaWiFi, NotReachable },
        { R | CR | COT | IR, NotReachable, NotReachable },
        { W, NotReachable, NotReachable },
        { D, NotReachable, NotReachable },
    };
    auto host = Reachability::reachabilityWithHostName("www.example.com");
    auto wifi = Reachability::reachabilityForLocalWiFi();
    ASSERT_TRUE(host && wifi);
    for (const auto& c : cases) {
        EXPECT_EQ(host->networkStatusForFlags(c.flags), c.host) << std::hex << c.flags;
        EXPECT_EQ(wifi->localWiFiStatusForFlags(c.flags), c.localWiFi) << std::hex << c.flags;
    }
}

class ReachabilityOverride : public ::testing::Test {
protected:
    // The override is static and outlives a test, so it is cleared here, which also runs after a
    // failed assertion.
    void TearDown() override { pnet::ReachabilityTarget::setOverrideFlags(std::nullopt); }
};

TEST_F(ReachabilityOverride, CurrentStatusFollowsTheSettings) {
    auto internet = Reachability::reachabilityForInternetConnection();
    auto wifi = Reachability::reachabilityForLocalWiFi();
    // Both monitors already exist when the flags change, so each must report the flags of the
    // moment, not those at its creation. CR leaves the status at ReachableViaWWAN and shows only
    // in connectionRequired().
    pnet::ReachabilityTarget::setOverrideFlags(R | W | CR);
    EXPECT_EQ(internet->currentReachabilityStatus(), ReachableViaWWAN);
    EXPECT_EQ(wifi->currentReachabilityStatus(), NotReachable);
    EXPECT_TRUE(internet->connectionRequired());
    pnet::ReachabilityTarget::setOverrideFlags(R | D);
    EXPECT_EQ(internet->currentReachabilityStatus(), ReachableViaWiFi);
    EXPECT_EQ(wifi->currentReachabilityStatus(), ReachableViaWiFi);
    EXPECT_FALSE(internet->connectionRequired());
}

TEST_F(ReachabilityOverride, StartedMonitorPostsEachChange) {
    pnet::ReachabilityTarget::setOverrideFlags(R);
    auto monitor = Reachability::reachabilityWithHostName("www.example.com");
    std::vector<NetworkStatus> seen;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        kNetworkReachabilityChangedNotification, nullptr, [&](const fnd::Notification& note) {
            auto sender = note.objectAs<std::shared_ptr<Reachability>>();
            // A failure here leaves only the lambda: seen stays short and the wait below is not
            // met.
            ASSERT_TRUE(sender && *sender == monitor);
            seen.push_back((*sender)->currentReachabilityStatus());
        });
    ASSERT_TRUE(monitor->startNotifer());
    // The first entry comes from starting, with no flag change. Each post is awaited before the
    // next change because the observer reads the current status on arrival, so a quick second
    // change could hide the first.
    fwtest::runMainUntil([&] { return seen.size() == 1; });
    // Zero is an override with no flags set, unlike std::nullopt, which removes the override.
    pnet::ReachabilityTarget::setOverrideFlags(0u);
    fwtest::runMainUntil([&] { return seen.size() == 2; });
    pnet::ReachabilityTarget::setOverrideFlags(R | W);
    fwtest::runMainUntil([&] { return seen.size() == 3; });
    EXPECT_EQ(seen, (std::vector<NetworkStatus> { ReachableViaWiFi, NotReachable, ReachableViaWWAN }));
    monitor->stopNotifer();
    fnd::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(Reachability, RejectedHostGivesNoMonitorAndIdleOneIsDestroyedCleanly) {
    EXPECT_EQ(Reachability::reachabilityWithHostName("not a host"), nullptr);
    EXPECT_EQ(Reachability::reachabilityWithAddress(nullptr), nullptr);
    // No startNotifer() comes before this release, so destruction must cope with a monitor that
    // never ran.
    auto idle = Reachability::reachabilityWithHostName("www.example.com");
    idle.reset();
}

} // namespace
