/*
 * Tests what the application does when it is launched, gets a push message or returns to the
 * foreground, with a local application server and a local analytics collector receiving its
 * requests. The fixture gives each test fresh analytics, no advert picture and no push settings,
 * and clears the shared screens before and after. A parameterised test launches from four stored
 * states and checks the first screen, the settings and the requests. The other tests cover launch
 * settings, the analytics key, push registration, a push message and the balance refresh.
 */
#include "tests/core_road/RoadFixture.h"

#include "analytics/AnWorker.h"
#include "analytics/Tally.h"
#include "analytics/TallyConfig.h"
#include "analytics/TallyInternal.h"
#include "analytics/TallyJob.h"
#include "analytics/TallyUtility.h"
#include "core/KQAdvtImgViewController.h"
#include "core/KQGuideViewController.h"
#include "core/MainViewController.h"
#include "core/ShellScreens.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Regex.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AddressBook.h"
#include "platform/ui/Image.h"
#include "tools/collector/Collector.h"

#include <filesystem>

namespace {

enum class FirstScreen { Guide, Advert, Main };

struct LaunchCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores.
    const char* name;
    const char* lastVersion; // stored before the launch; null: none, "" : this version
    bool advert;             // Documents/Advertisement.png holds a picture
    FirstScreen expected;
};

// The second row shows that a changed version outranks a stored advert: the picture is there, yet
// the guide is expected. The last two rows keep the version and differ in the advert alone.
const LaunchCase kLaunches[] = {
    { "FreshInstall", nullptr, false, FirstScreen::Guide },
    { "UpdateWithAnAdvertAndTheUsersOwnAddress", "0.9.0", true, FirstScreen::Guide },
    { "SameVersionWithAnAdvert", "", true, FirstScreen::Advert },
    { "SameVersionWithoutAnAdvert", "", false, FirstScreen::Main },
};

std::string currentVersion() {
    return fnd::Bundle::main().shortVersion().value_or("");
}

// The parts of a launch the tests share: clean first-run and advert state, analytics
// that post to a collector of the test's own, and the application's own window taken
// down afterwards.
class ShellRoadFixture : public fwtest::RoadFixture {
protected:
    // The base comes first, as it makes the server and the settings store used below. Analytics is
    // then reset and given its own store and cache directory before the collector's address is
    // configured.
    void SetUp() override {
        RoadFixture::SetUp();
        // Each launch meets analytics as a fresh installation would.
        Tally::resetForTesting();
        analyticsStore = std::make_unique<fnd::UserDefaults>(analyticsDir.file("defaults.json"));
        TallyConfig::setStoreForTesting(analyticsStore.get());
        TallyUtility::setCacheDirectoryForTesting(analyticsDir.path().string());
        // Clears the setting that replaces the built-in analytics key, so the launch test can
        // expect the built-in one.
        KQDataStorage::saveInfo(std::nullopt, AppDelegate::kTallyAppKeySetting);
        analytics = std::make_unique<collector::Collector>(collector::CollectorConfig {});
        ASSERT_TRUE(analytics->start(0));
        // The port is read after the start, because port 0 leaves the choice to the system. Both
        // host keys get this address, so an upload to the fallback host also ends at this
        // collector.
        const std::string host = "127.0.0.1:" + std::to_string(analytics->port());
        TallyConfig::setConfigure(fnd::DefaultsValue(host), AnWorker::kPrimaryHostKey);
        TallyConfig::setConfigure(fnd::DefaultsValue(host), AnWorker::kFallbackHostKey);
        MainViewController::resetDefaultMainViewController();
        ShellScreens::shared() = {};
        std::filesystem::remove(KQAdvtImgViewController::advertImagePath());
        std::filesystem::remove(ui::Application::pushSettingsPath());
    }

    void TearDown() override {
        // A launch installs a window of its own, which is emptied, hidden and let go here. The
        // fixture's own window is left to the base class.
        if (auto appWindow = session->window(); appWindow && appWindow != window) {
            appWindow->setRootViewController(nullptr);
            appWindow->setHidden(true);
            session->setWindow(nullptr);
        }
        MainViewController::resetDefaultMainViewController();
        // The foreground test leaves a callback here that refers to one of its local variables,
        // gone by now; clearing it keeps a later call from reaching it.
        ShellScreens::shared() = {};
        std::filesystem::remove(KQAdvtImgViewController::advertImagePath());
        std::filesystem::remove(ui::Application::pushSettingsPath());
        // No upload may outlive the analytics state it reads.
        EXPECT_TRUE(waitFor([] { return !TallyJob::sharedInstance().jobRunning(); }));
        // The queue is drained before the store and the collector go away. The wait above is an
        // EXPECT, so the clean-up goes on even if it times out.
        TallyInternal::sharedInstance().sendLogQueue().waitUntilAllOperationsAreFinished();
        Tally::resetForTesting();
        TallyUtility::setCacheDirectoryForTesting("");
        // Drops the raw pointer while the store still exists; the member itself is destroyed after
        // TearDown.
        TallyConfig::setStoreForTesting(nullptr);
        analytics.reset();
        // Last, because waitFor() above still needs the base's main loop and server.
        RoadFixture::TearDown();
    }

    // The envelope the collector holds once one has arrived.
    std::optional<collector::StoredEnvelope> receivedEnvelope() {
        // Runs the main loop while waiting, and gives nullopt on a timeout so that the caller can
        // fail with its own message.
        if (!waitFor([&] { return analytics->counts().envelopes >= 1; })) {
            return std::nullopt;
        }
        return analytics->lastEnvelope();
    }

    // A failed ASSERT returns from this function alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    static void storeAdvert() {
        fnd::FileManager::createDirectory(fnd::Paths::documentsDirectory());
        auto png = ui::Image::withColor(ui::Color::redColor(), { 75, 133 })->pngData();
        ASSERT_TRUE(png);
        fwtest::writeFile(KQAdvtImgViewController::advertImagePath(), fnd::stringFromData(*png));
    }

    // Declared before the store, and so destroyed after it: the directory outlives the store whose
    // file lies in it.
    fwtest::TempDir analyticsDir;
    std::unique_ptr<fnd::UserDefaults> analyticsStore;
    std::unique_ptr<collector::Collector> analytics;
};

// Adds the parameter in a class of its own, so the plain tests can use ShellRoadFixture without
// one.
class ShellLaunchTest : public ShellRoadFixture, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(ShellLaunchTest, ChoosesTheFirstScreenAndResetsWhatAFirstRunResets) {
    const LaunchCase& c = GetParam();
    // Derived from the expected screen: the guide stands for a first run of a version. The "0.9.0"
    // row therefore counts as one, although an older version had been stored.
    const bool firstRun = c.expected == FirstScreen::Guide;
    fnd::UserDefaults& defaults = fnd::UserDefaults::standard();
    if (c.lastVersion) {
        // An empty string in the table stands for the running version, looked up here so that the
        // table needs no change when the version does.
        defaults.setString(AppDelegate::kLastRunVersionKey, *c.lastVersion ? c.lastVersion : currentVersion());
    } else {
        defaults.removeObject(AppDelegate::kLastRunVersionKey);
    }
    defaults.removeObject(AppDelegate::kFirstLaunchKey);
    defaults.synchronize();
    if (c.advert) {
        ASSERT_NO_FATAL_FAILURE(storeAdvert());
    }
    // The port the fixture stored, taken here as the user's own choice. A launch of the same
    // version has to keep it.
    const std::string usersPort = std::to_string(server->port());
    // The values from here on differ from those expected after the launch, so each check shows
    // that the launch changed them: the type goes from "7" to "-1", the badge from 5 to 0.
    // isRemActPwd is the exception, staying "0" unless this is a first run.
    KQDataStorage::saveInfo("0", "isRemActPwd");
    session->setHbType("7");
    session->setIsOnce(false);
    session->setIsJunpHBXX(false);
    session->setIsOk(true);
    session->setIsGetCard(false);
    ui::Application::shared().setApplicationIconBadgeNumber(5);
    ui::AddressBook::setAuthorizationStatus(ui::AddressBookAuthorization::NotDetermined);
    ui::AddressBook::setAccessAnswer(true);

    // A difference is taken because the virtual clock need not stand at zero after the set-up.
    const double before = fnd::VirtualClock::elapsed();
    ASSERT_TRUE(ui::Application::shared().launch());
    EXPECT_DOUBLE_EQ(fnd::VirtualClock::elapsed() - before, AppDelegate::kSplashSeconds)
        << "the splash held the virtual clock, not the test";

    auto appWindow = session->window();
    ASSERT_TRUE(appWindow);
    EXPECT_TRUE(appWindow->isKeyWindow());
    EXPECT_EQ(appWindow->backgroundColor()->rgba8(), ui::Color::whiteColor().rgba8());
    ui::ViewController* first = appWindow->rootViewController().get();
    switch (c.expected) {
    case FirstScreen::Guide:
        EXPECT_TRUE(dynamic_cast<KQGuideViewController*>(first));
        break;
    case FirstScreen::Advert:
        EXPECT_TRUE(dynamic_cast<KQAdvtImgViewController*>(first));
        break;
    case FirstScreen::Main:
        // Compared by identity: the launch has to show the shared controller, and a second one of
        // the same type would fail.
        EXPECT_EQ(first, MainViewController::defaultMainViewController().get());
        break;
    }

    EXPECT_EQ(defaults.string(AppDelegate::kLastRunVersionKey), currentVersion());
    EXPECT_EQ(defaults.boolean(AppDelegate::kFirstLaunchKey), firstRun);
    EXPECT_EQ(KQDataStorage::readInfo("isRemActPwd"), firstRun ? "1" : "0");
    EXPECT_EQ(KQDataStorage::readInfo("ip"), "127.0.0.1");
    EXPECT_EQ(KQDataStorage::readInfo("port"), firstRun ? std::string("9099") : usersPort)
        << "a first run of a version resets the server address, even one the user set";

    EXPECT_EQ(session->hbType(), "-1");
    EXPECT_TRUE(session->isOnce());
    EXPECT_TRUE(session->isJunpHBXX());
    EXPECT_FALSE(session->isOk());
    EXPECT_TRUE(session->isGetCard());
    EXPECT_EQ(session->operatorType(), 0) << "Wi-Fi until the network reports";
    EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), 0);
    EXPECT_EQ(ui::Application::shared().currentUserNotificationSettings(), 7u);
    KQHttpRequest::flushLastRequest();
    EXPECT_EQ(KQDataStorage::readLastParam()["code"], "300031") << "the version query, then the advert query";

    // The address book's answer and the push token are checked after the pending work has run, not
    // straight after the launch.
    driver.settle();
    EXPECT_EQ(ui::AddressBook::authorizationStatus(), ui::AddressBookAuthorization::Authorized)
        << "asked once while undecided";
    auto token = KQDataStorage::readDeviceTokenInfo();
    ASSERT_TRUE(token) << "the push registration's token is stored";
    // Eight groups of eight lower-case hex digits with single spaces between them: 64 digits and 7
    // spaces, 71 characters in all.
    EXPECT_TRUE(fnd::Regex::compile("([0-9a-f]{8} ){7}[0-9a-f]{8}")->matchesWhole(*token)) << *token;
    // On a first run the stored port is 9099 by now and not this server's, so the queries are not
    // expected here.
    if (!firstRun) {
        EXPECT_TRUE(waitFor([&] { return server->count("300011") == 1 && server->count("300031") == 1; }))
            << "both queries are sent at once";
    }

    // Last in the launch the analytics start; their first session is posted at once.
    auto envelope = receivedEnvelope();
    ASSERT_TRUE(envelope) << "no analytics envelope after the launch";
    EXPECT_EQ(envelope->appKey, AppDelegate::kTallyAppKey);
    EXPECT_NE(envelope->logEntryDescription.find(currentVersion()), std::string::npos)
        << "the bundle's short version is reported: " << envelope->logEntryDescription;
}

// The program's --setting: a development set-up points even a first run, whose reset
// stores the default server address, at a server of its own choosing.
TEST_F(ShellRoadFixture, LaunchSettingsHoldOverAFirstRunsReset) {
    // Without a stored version this is a first run, as in the FreshInstall row, so the reset to
    // port 9099 would apply if the launch settings did not hold over it.
    fnd::UserDefaults::standard().removeObject(AppDelegate::kLastRunVersionKey);
    fnd::UserDefaults::standard().synchronize();
    const std::string port = std::to_string(server->port());
    session->setLaunchSettings({ { "ip", "127.0.0.1" }, { "port", port }, { "carrierTokenHost", "127.0.0.1:9" } });
    // The result is kept and the settings are cleared before the assertion, so a failed launch
    // does not leave them behind in the session.
    const bool launched = ui::Application::shared().launch();
    session->setLaunchSettings({});
    ASSERT_TRUE(launched);
    EXPECT_TRUE(dynamic_cast<KQGuideViewController*>(session->window()->rootViewController().get()))
        << "still a first run";
    EXPECT_EQ(KQDataStorage::readInfo("port"), port);
    EXPECT_EQ(KQDataStorage::readInfo("carrierTokenHost"), "127.0.0.1:9");
    EXPECT_TRUE(waitFor([&] { return server->count("300011") == 1 && server->count("300031") == 1; }))
        << "the start-up queries went to the chosen server";
}

TEST_F(ShellRoadFixture, TheAnalyticsKeySettingReplacesTheBuiltInKey) {
    // Saved before tallyTrack(), which starts the analytics here without a launch. The key has to
    // come back unchanged in the envelope.
    KQDataStorage::saveInfo("00112233445566778899aabb", AppDelegate::kTallyAppKeySetting);
    session->tallyTrack();
    auto envelope = receivedEnvelope();
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->appKey, "00112233445566778899aabb");
}

// The generator gives readable names, so a single row can be picked by a filter that ends in, say,
// FreshInstall.
INSTANTIATE_TEST_SUITE_P(Launches, ShellLaunchTest, ::testing::ValuesIn(kLaunches),
                         [](const ::testing::TestParamInfo<LaunchCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(ShellRoadFixture, PushTokenIsStoredInItsTextFormAndAFailureKeepsTheOldOne) {
    KQDataStorage::saveDeviceTokenInfo("old token");
    // The settings file decides how the registration ends: an error here, a token further down.
    // The failure comes first, while the old token is still there to be kept.
    fwtest::writeFile(ui::Application::pushSettingsPath(), R"({"error": "no push service"})");
    ui::Application::shared().registerForRemoteNotifications();
    driver.settle();
    EXPECT_EQ(KQDataStorage::readDeviceTokenInfo(), "old token");

    fwtest::writeFile(ui::Application::pushSettingsPath(), R"({"token": "0A1B2C3D4E5F60718293"})");
    ui::Application::shared().registerForRemoteNotifications();
    driver.settle();
    // The 20 digits are lower-cased and cut into groups of eight: 8, 8 and a short last group of
    // 4, with no space at the end.
    EXPECT_EQ(KQDataStorage::readDeviceTokenInfo(), "0a1b2c3d 4e5f6071 8293");
}

TEST_F(ShellRoadFixture, APushMessageFetchesTheHomesRedEnvelopesAndTheBalanceEvenLoggedOut) {
    ASSERT_NO_FATAL_FAILURE(login());
    // Marks the session as logged out after a real login; the push message must still cause both
    // requests.
    KQDataStorage::saveLoginOutStatue("1");
    // The balance answer is stored on a global queue; the test ends only once it is back
    // on the main thread, so that no job writes into the home after it is gone.
    fwtest::Listener balance({ "notification_login_success_300210" });
    driver.deliverPushMessage({ { "aps", { { "alert", "您收到一个红包" } } } });
    // Arrival at the server is awaited first and the balance notification after it, since a
    // request that has arrived says nothing about its answer being stored.
    ASSERT_TRUE(waitFor([&] { return server->count("100131") == 1 && server->count("200081") == 1; }));
    ASSERT_TRUE(waitFor([&] { return balance.count("notification_login_success_300210") == 1; }));
    nlohmann::json messages = lastRequest("100131");
    EXPECT_EQ(messages["curPage"], "1");
    EXPECT_EQ(messages["pageSize"], "10");
    EXPECT_EQ(messages["status"], "0");
    EXPECT_EQ(session->hbType(), "0");
}

TEST_F(ShellRoadFixture, ForegroundRefreshesALoggedInBalanceOnceUntilItsAnswerReArmsIt) {
    ASSERT_NO_FATAL_FAILURE(login());
    std::vector<bool> coinShopMarks;
    // Captures the local vector by reference, so the callback must not be called once the test
    // body has returned; TearDown clears it.
    ShellScreens::shared().setCoinShopOnceTime = [&](bool mark) { coinShopMarks.push_back(mark); };
    ui::Application& application = ui::Application::shared();
    // The login may have asked for the balance already, so the test counts the requests added from
    // here on.
    const size_t refreshesBefore = server->count("200111");

    KQDataStorage::saveLoginOutStatue("1");
    application.setApplicationIconBadgeNumber(3);
    session->willEnterForeground(application);
    EXPECT_EQ(application.applicationIconBadgeNumber(), 0);
    EXPECT_TRUE(session->isOnce()) << "logged out: the refresh stays armed";

    KQDataStorage::saveLoginOutStatue("0");
    // The main loop does not run between these two calls, so no answer can re-arm the refresh in
    // between: the first call sends it and disarms it, and the second finds it disarmed.
    // waitIdle() then lets the answer in, which sets isOnce again.
    session->willEnterForeground(application);
    session->willEnterForeground(application);
    EXPECT_FALSE(session->isOnce());
    waitIdle();
    EXPECT_EQ(server->count("200111") - refreshesBefore, 1u) << "two returns, one refresh";
    EXPECT_TRUE(session->isOnce()) << "its answer arms the next refresh";
    // One return while logged out and two while logged in make three marks, so the mark depends
    // neither on the login nor on the refresh being armed.
    EXPECT_EQ(coinShopMarks, (std::vector<bool> { true, true, true })) << "every return marks the coin shop";
}

} // namespace
