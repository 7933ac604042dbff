#include "core/AppDelegate.h"
#include "core/KQServerInterface.h"
#include "net/Reachability.h"
#include "platform/device/Device.h"
#include "platform/network/ReachabilityTarget.h"
#include "platform/ui/AlertPanel.h"
#include "tests/support/TestSupport.h"
#include "tests/ui_views/UiFixture.h"

#include <filesystem>

namespace {

constexpr uint32_t kWiFiFlags = kReachabilityFlagsReachable;
constexpr uint32_t kMobileFlags = kReachabilityFlagsReachable | kReachabilityFlagsIsWWAN;

// A session of its own, the phone's settings and the reachability override cleared
// before and after; the alerts shown are counted as they are pressed away.
class NetworkWatchTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        clearSettings();
        session = std::make_shared<AppDelegate>();
    }

    void TearDown() override {
        session.reset();
        clearSettings();
        UiFixture::TearDown();
    }

    static void clearSettings() {
        std::filesystem::remove(dev::settingsPath());
        pnet::ReachabilityTarget::setOverrideFlags(std::nullopt);
    }

    static void simCarrier(const char* carrierJson) {
        fwtest::writeFile(dev::settingsPath(), std::string(R"({"carrier": )") + carrierJson + "}");
    }

    // Presses away the alerts on screen; answers how many no-network alerts there were.
    // They are titled as a refused request's is.
    int networkAlertsShown() {
        int shown = 0;
        while (auto alert = driver.currentAlert()) {
            EXPECT_EQ(alert->title, "提示");
            EXPECT_EQ(alert->message, "您好像没有网络哦，请检查网络设置。");
            EXPECT_EQ(alert->buttons, (std::vector<std::string> { "确定" }));
            shown += alert->message == "您好像没有网络哦，请检查网络设置。";
            driver.pressAlertButton(0);
        }
        return shown;
    }

    std::shared_ptr<AppDelegate> session;
};

struct CarrierCase {
    int64_t before; // operatorType before the report
    NetworkStatus status;
    const char* carrier; // the SIM's carrier as the settings give it (JSON), null: no SIM
    int64_t expected;
};

TEST_F(NetworkWatchTest, CarrierTypeFollowsTheStatusAndTheMobileNetworkCode) {
    const CarrierCase cases[] = {
        { 3, ReachableViaWiFi, R"({"mobileNetworkCode": "00"})", 0 },
        { 0, NotReachable, R"({"mobileNetworkCode": "00"})", -1 },
        { 0, ReachableViaWWAN, R"({"mobileNetworkCode": "00"})", 1 },
        { 0, ReachableViaWWAN, R"({"mobileNetworkCode": "02"})", 1 },
        { 0, ReachableViaWWAN, R"({"mobileNetworkCode": "07"})", 1 },
        { 0, ReachableViaWWAN, R"({"mobileNetworkCode": "08"})", 1 },
        { 0, ReachableViaWWAN, R"({"mobileNetworkCode": "01"})", 2 },
        { 0, ReachableViaWWAN, R"({"mobileNetworkCode": "06"})", 2 },
        { 0, ReachableViaWWAN, R"({"mobileNetworkCode": "09"})", 2 },
        { 0, ReachableViaWWAN, R"({"mobileNetworkCode": "03"})", 3 },
        { 0, ReachableViaWWAN, R"({"mobileNetworkCode": "05"})", 3 },
        { 0, ReachableViaWWAN, R"({"mobileNetworkCode": "11"})", 3 },
        // A working mobile network never counts as no network.
        { 1, ReachableViaWWAN, R"({"mobileNetworkCode": "20"})", 0 },
        { -1, ReachableViaWWAN, R"({"mobileNetworkCode": "1"})", 0 },
        { -1, ReachableViaWWAN, nullptr, 0 },
        // An unreadable code keeps the known carrier, but not "no network".
        { 3, ReachableViaWWAN, R"({"carrierName": "中国电信"})", 3 },
        { -1, ReachableViaWWAN, R"({"carrierName": "中国电信"})", 0 },
    };
    for (const auto& c : cases) {
        if (c.carrier) {
            simCarrier(c.carrier);
        } else {
            std::filesystem::remove(dev::settingsPath());
        }
        session->setOperatorType(c.before);
        session->checkOperator(c.status);
        EXPECT_EQ(session->operatorType(), c.expected)
            << "status " << c.status << ", carrier " << (c.carrier ? c.carrier : "none") << ", before " << c.before;
    }
}

TEST_F(NetworkWatchTest, TheAlertShowsOncePerLossOfNetwork) {
    simCarrier(R"({"mobileNetworkCode": "11"})");
    auto monitor = Reachability::reachabilityWithHostName("127.0.0.1");
    ASSERT_TRUE(monitor);
    struct Step {
        uint32_t flags;
        int64_t operatorType;
        int alerts;
    };
    const Step steps[] = {
        { 0, -1, 1 },                         // launch without network: told at once
        { 0, -1, 0 },                         // the same status again: nothing
        { kWiFiFlags, 0, 0 },                 // back on Wi-Fi
        { kMobileFlags, 3, 0 },               // to China Telecom's mobile network
        { kMobileFlags, 3, 0 }, { 0, -1, 1 }, // lost again: told again
    };
    EXPECT_EQ(session->lastNetworkStatus(), AppDelegate::kNoStatusYet);
    for (size_t i = 0; i < std::size(steps); ++i) {
        pnet::ReachabilityTarget::setOverrideFlags(steps[i].flags);
        session->updateInterfaceWithReachability(*monitor);
        EXPECT_EQ(session->operatorType(), steps[i].operatorType) << "step " << i;
        EXPECT_EQ(networkAlertsShown(), steps[i].alerts) << "step " << i;
    }
}

// The loss of the network and the requests it refuses at the same moment tell a person
// once, whichever comes first, under the one title of the no-network alert.
TEST_F(NetworkWatchTest, TheLossAndTheRequestsItRefusesAreToldInOneAlert) {
    auto monitor = Reachability::reachabilityWithHostName("127.0.0.1");
    ASSERT_TRUE(monitor);
    auto lose = [&] {
        pnet::ReachabilityTarget::setOverrideFlags(0);
        session->updateInterfaceWithReachability(*monitor);
    };
    auto refuse = [] { KQServerInterface::showNetInfo(); };
    struct Case {
        std::function<void()> first, second;
        const char* name;
    };
    const Case cases[] = { { lose, refuse, "lost, then refused" },
                           { refuse, lose, "refused, then lost" },
                           { refuse, refuse, "refused twice" } };
    for (const auto& c : cases) {
        pnet::ReachabilityTarget::setOverrideFlags(kWiFiFlags);
        session->updateInterfaceWithReachability(*monitor);
        c.first();
        c.second();
        const auto panels = ui::AlertPanel::shownPanels();
        ASSERT_EQ(panels.size(), 1u) << c.name;
        EXPECT_EQ(panels[0]->alertTitle(), "提示") << c.name;
        EXPECT_EQ(panels[0]->alertMessage(), "您好像没有网络哦，请检查网络设置。");
        driver.pressAlertButton(0);
    }
}

TEST_F(NetworkWatchTest, TheWatchStartedAtLaunchFollowsTheMonitorsReports) {
    fwtest::writeFile(dev::settingsPath(),
                      R"({"networkProbeHost": "127.0.0.1", "carrier": {"mobileNetworkCode": "01"}})");
    pnet::ReachabilityTarget::setOverrideFlags(kWiFiFlags);
    session->beginNetListen();
    ASSERT_TRUE(session->hostReach());
    EXPECT_EQ(session->operatorType(), 0) << "Wi-Fi until the first report";
    ASSERT_TRUE(fwtest::runMainUntil([&] { return session->lastNetworkStatus() == ReachableViaWiFi; }));
    EXPECT_EQ(networkAlertsShown(), 0) << "launch on Wi-Fi: no alert";

    pnet::ReachabilityTarget::setOverrideFlags(0);
    ASSERT_TRUE(fwtest::runMainUntil([&] { return session->operatorType() == -1; }));
    EXPECT_EQ(networkAlertsShown(), 1);

    pnet::ReachabilityTarget::setOverrideFlags(kMobileFlags);
    ASSERT_TRUE(fwtest::runMainUntil([&] { return session->operatorType() == 2; })) << "China Unicom";
    EXPECT_EQ(networkAlertsShown(), 0);
}

} // namespace
