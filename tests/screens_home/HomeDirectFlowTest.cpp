#include "screens/home/KQHome1ViewController.h"

#include "carrier/MDirectFlowProcess.h"
#include "core/KQLoginNavigationController.h"
#include "core/MUProxyResult.h"
#include "platform/ui/NavigationController.h"
#include "tests/core_road/RoadFixture.h"
#include "tools/carrierpeer/CarrierPeer.h"

#include <memory>
#include <string>

namespace {

constexpr const char* kGetDirect = "notification_login_success_get_direct";
constexpr const char* kProbeUrl = "http://portal.test/"; // the stand-in proxy answers it itself

// The home as it loads against the stand-in server, whose carrier settings (500011) point
// at the stand-in carrier proxy; the phone's carrier is set on the session as the network
// watch would set it.
class HomeDirectFlowTest : public fwtest::RoadFixture {
protected:
    void SetUp() override {
        proxy = std::make_unique<carrierpeer::ForwardProxy>(carrierpeer::ForwardProxyOptions {});
        ASSERT_TRUE(proxy->start());
        RoadFixture::SetUp();
        KQDataStorage::saveInfo(std::nullopt, "card");
        KQDataStorage::saveInfo(kProbeUrl, MDirectFlowProcess::kProbeUrlSetting);
    }

    void TearDown() override {
        closeHome();
        RoadFixture::TearDown();
        KQDataStorage::saveInfo(std::nullopt, "card");
        KQDataStorage::saveInfo(std::nullopt, MDirectFlowProcess::kProbeUrlSetting);
        KQDataStorage::saveDirectFlowInfo({});
        proxy.reset();
    }

    appsrv::AppServerConfig serverConfig() override { return configWithStart("1"); }

    appsrv::AppServerConfig configWithStart(const char* isStart) const {
        appsrv::AppServerConfig config = fwtest::RoadServer::defaultConfig();
        const std::string port = std::to_string(proxy->port());
        config.directFlow = { "127.0.0.1", port, "127.0.0.1", port, "", "", isStart };
        return config;
    }

    void restartServer(const appsrv::AppServerConfig& config) {
        waitIdle();
        server = std::make_unique<fwtest::RoadServer>(config);
        KQDataStorage::saveIpPortInfo({ { "ip", "127.0.0.1" }, { "port", std::to_string(server->port()) } });
    }

    // A fresh home in a navigation stack on the window; loading it asks for the carrier
    // settings. Nobody is logged in, so it also presents the login stack.
    void openHome() {
        closeHome();
        home = std::make_shared<KQHome1ViewController>();
        window->setRootViewController(ui::NavigationController::make(home));
        driver.settle();
    }

    void closeHome() {
        if (!home) {
            return;
        }
        waitIdle();
        auto login = KQLoginNavigationController::defaultLoginNavigationController();
        if (login->presentingViewController()) {
            login->dismissViewController(false);
        }
        login->setIsVisible(false);
        window->setRootViewController(nullptr);
        driver.settle();
        home.reset();
    }

    std::unique_ptr<carrierpeer::ForwardProxy> proxy;
    std::shared_ptr<KQHome1ViewController> home;
};

TEST_F(HomeDirectFlowTest, ChinaMobileWithoutACardFetchesOneAndSetsUpTheProxy) {
    session->setOperatorType(1);
    fwtest::Listener heard({ kGetDirect });
    openHome();
    ASSERT_TRUE(waitFor([&] { return session->isOk(); })) << "the set-up did not succeed";
    waitIdle();

    EXPECT_EQ(server->count("500011"), 1u);
    EXPECT_EQ(server->count("500021"), 1u) << "the card is asked for once";
    const auto card = KQDataStorage::readInfo("card");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->size(), 19u) << "the server's card is stored";
    EXPECT_EQ(heard.count(kGetDirect), 1u);

    const auto seen = proxy->stats();
    EXPECT_EQ(seen.requests, 1);
    EXPECT_EQ(seen.lastMethod, "Get");
    EXPECT_EQ(seen.lastTarget, kProbeUrl);
    EXPECT_EQ(seen.lastUserAgent, "MToken1/" + *card);

    const auto& result = session->muProxy();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->proxyIp, "127.0.0.1");
    EXPECT_EQ(result->proxyPort, proxy->port());
    EXPECT_EQ(result->MCardNumer, "MToken1/" + *card);
}

TEST_F(HomeDirectFlowTest, WiFiOrTheServerSwitchedOffStartsNoSetUp) {
    struct Case {
        const char* name;
        int64_t operatorType;
        const char* isStart;
        size_t cardRequests; // the carrier settings step asks for a card whatever "mdopIsstart" says
    };
    const Case cases[] = {
        { "Wi-Fi", 0, "1", 0 },
        { "China Mobile, switched off", 1, "0", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restartServer(configWithStart(c.isStart));
        KQDataStorage::saveInfo(std::nullopt, "card");
        session->setOperatorType(c.operatorType);
        openHome();
        ASSERT_TRUE(waitFor([&] { return server->count("500011") == 1; }));
        waitIdle();
        EXPECT_EQ(KQDataStorage::readInfo("mdopIsstart"), c.isStart) << "the settings answer was stored";
        EXPECT_EQ(server->count("500021"), c.cardRequests);
        EXPECT_EQ(proxy->stats().requests, 0) << "the carrier component was started";
        EXPECT_FALSE(session->muProxy());
        EXPECT_FALSE(session->isOk());
    }
}

TEST_F(HomeDirectFlowTest, AFailedProxyAsksForANewCardOncePerProcess) {
    proxy->setMode(carrierpeer::ProxyMode::BadGateway);
    KQDataStorage::saveInfo("8986001234", "card");
    session->setOperatorType(1);
    openHome();
    // The held card fails, a new one is fetched and fails too; then the home gives up.
    ASSERT_TRUE(waitFor([&] { return proxy->stats().requests == 2; }));
    waitIdle();
    EXPECT_EQ(server->count("500021"), 1u);
    EXPECT_NE(KQDataStorage::readInfo("card"), "8986001234") << "the new card replaced the old";
    EXPECT_FALSE(session->isGetCard());

    // The home loads again (a later launch of the tab): one more try, no more cards.
    openHome();
    ASSERT_TRUE(waitFor([&] { return proxy->stats().requests == 3; }));
    waitIdle();
    EXPECT_EQ(server->count("500011"), 2u);
    EXPECT_EQ(server->count("500021"), 1u) << "a card is asked for at most once per process";
    EXPECT_FALSE(session->isOk());
    EXPECT_FALSE(session->muProxy());
}

} // namespace
