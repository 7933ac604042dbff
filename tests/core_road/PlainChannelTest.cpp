/*
 * Checks the requests of the plain channel: the version query with the store lookup behind it, the
 * advert picture, and the carrier settings with the card request that may follow them. Each test
 * sets up what the server will answer, either by restarting it with a configuration or by
 * injecting one raw reply, then sends the query and waits for the client to finish. The outcome is
 * read from stored values, the advert file, alerts and a posted notification. Storage and files
 * outlive a single query, so they are cleared around each test, and several checks compare with
 * the value found just before.
 */
#include "tests/core_road/RoadFixture.h"

#include "core/KQAdvtImgViewController.h"
#include "platform/device/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/Image.h"

#include <filesystem>

namespace {

constexpr const char* kGetDirect = "notification_login_success_get_direct";

// The plain channel against the stand-in server, restarted with a configuration of the
// test's making where one is needed (without demo accounts: the plain channel needs none).
class PlainChannelTest : public fwtest::RoadFixture {
protected:
    void SetUp() override {
        RoadFixture::SetUp();
        clearFiles();
        // Stored values steer later steps; a card left behind, for one, would keep request 500021
        // from being sent.
        for (const char* key : { "host1", "port1", "host3", "port3", "mdopDXKey", "card" }) {
            KQDataStorage::saveInfo(std::nullopt, key);
        }
    }

    void TearDown() override {
        // Must come before the files are removed: a write still running could put the advert back
        // afterwards and hand it to the next test.
        waitForAdvertWrites();
        clearFiles();
        RoadFixture::TearDown();
    }

    // Also the base of the configurations the tests build, so those go without demo accounts too.
    appsrv::AppServerConfig serverConfig() override {
        appsrv::AppServerConfig config;
        config.seedDemo = false;
        return config;
    }

    void restartServer(const appsrv::AppServerConfig& config) {
        // Requests still under way belong to the old server and must end before it is replaced.
        waitIdle();
        // The new server is built before the assignment destroys the old one. Its port therefore
        // has to be stored anew, or requests would go to a server that is gone. Its request counts
        // start at zero.
        server = std::make_unique<fwtest::RoadServer>(config);
        KQDataStorage::saveIpPortInfo({ { "ip", "127.0.0.1" }, { "port", std::to_string(server->port()) } });
    }

    // Removing a file that does not exist is no error here, so this may run before a test has
    // written anything.
    static void clearFiles() {
        std::filesystem::remove(KQAdvtImgViewController::advertImagePath());
        std::filesystem::remove(dev::settingsPath());
    }

    void waitForAdvertWrites() {
        ASSERT_TRUE(waitFor([] { return KQHttpRequest::advertWritesRunning() == 0; }));
    }

    static std::string pictureFile(const char* name, ui::Size size) {
        std::string path = fnd::Paths::temporaryDirectory() + "/" + name;
        auto png = ui::Image::withColor(ui::Color::redColor(), size)->pngData();
        fwtest::writeFile(path, png ? fnd::stringFromData(*png) : std::string());
        return path;
    }

    // A missing or unreadable picture gives a default Size instead of a failure, so the method can
    // be polled while a download is still being written.
    static ui::Size sizeOf(const std::string& path) {
        auto image = ui::Image::fromFile(path);
        return image ? image->size() : ui::Size {};
    }
    static ui::Size advertSize() { return sizeOf(KQAdvtImgViewController::advertImagePath()); }

    // Sends the advert query and waits until its answer, and a download it starts, are done.
    void queryAdvert() {
        KQServerInterface::queryAdvertisementImg();
        // The order matters: a write starts only after the download's answer, so looking at the
        // running writes first could find none and return too early.
        waitIdle();
        waitForAdvertWrites();
    }
};

struct VersionCase {
    const char* name;
    const char* serverVersion; // "appv" of the version answer
    bool forced;               // its "ismust"
    const char* storeVersion;
    const char* isMust; // the flag afterwards
    bool alert;         // "发现新版本" is shown
};

TEST_F(PlainChannelTest, VersionAnswerAndStoreLookupDecideTheUpdateAlerts) {
    ASSERT_EQ(fnd::Bundle::main().shortVersion(), "1.0.0") << "the cases below are written for it";
    const VersionCase cases[] = {
        { "equal", "V1.0.0", true, "1.0.0", "0", false },
        { "server older", "V0.9.9", true, "1.0.0", "0", false },
        // Deleting every "0" would read 0.9.0 as 9, newer than 1.0.0's 1.
        { "zeros are digits", "V0.9.0", true, "0.9.0", "0", false },
        { "optional update", "V1.0.0", false, "1.0.1", "0", true },
        { "two-digit component", "V1.0.10", false, "1.0.10", "0", true },
        { "forced update", "V1.1", true, "1.1.0", "1", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        appsrv::AppServerConfig config = serverConfig();
        config.appVersion = c.serverVersion;
        config.forceUpdate = c.forced;
        config.store.version = c.storeVersion;
        config.store.pageUrl = "http://store.example/app/flowwallet";
        restartServer(config);
        // Emptied so that the "0" or "1" read afterwards was written in this round and is not left
        // from the previous case.
        http->setIsMust("");
        // The list of opened addresses grows over the cases, so only the difference counts.
        const size_t openedBefore = ui::Application::shared().openedURLs().size();

        KQServerInterface::queryAppVersion();
        waitIdle();
        // Exactly one, because the restart gave this case a server with fresh counts.
        EXPECT_EQ(server->count("lookup"), 1u) << "the store is asked in every case";
        EXPECT_EQ(http->isMust(), c.isMust);
        auto alert = driver.currentAlert();
        // Fatal on purpose: the lines below read the alert, which must exist when one is expected.
        ASSERT_EQ(alert.has_value(), c.alert);
        if (!c.alert) {
            continue;
        }
        EXPECT_EQ(alert->title, "更新提示");
        EXPECT_EQ(alert->message, std::string("发现新版本(") + c.storeVersion + "),是否升级");
        EXPECT_EQ(alert->buttons, (std::vector<std::string> { "取消", "更新" }));
        EXPECT_EQ(http->trackViewUrl(), "http://store.example/app/flowwallet");

        driver.pressAlertButton("更新");
        const auto& opened = ui::Application::shared().openedURLs();
        ASSERT_EQ(opened.size(), openedBefore + 1);
        EXPECT_EQ(opened.back(), http->trackViewUrl()) << "the store page is opened";
        if (std::string(c.isMust) == "1") {
            // A forced update cannot be dismissed: each button brings it back.
            for (const char* button : { "取消", "更新" }) {
                alert = driver.currentAlert();
                ASSERT_TRUE(alert);
                EXPECT_EQ(alert->message, "请更新最新版本");
                driver.pressAlertButton(button);
            }
            EXPECT_TRUE(driver.currentAlert());
            // The flag is consulted when a button is pressed. Set to "0", it lets the next press
            // close the alert for good, so the following case starts with an empty screen.
            http->setIsMust("0");
            driver.pressAlertButton("取消");
        }
        EXPECT_FALSE(driver.currentAlert());
    }
}

TEST_F(PlainChannelTest, StoreLookupWithoutAResultOrAtASetAddressShowsNothingUnlessItFindsOne) {
    appsrv::AppServerConfig config = serverConfig();
    config.store.version = "9.9.9";
    // The version 9.9.9 would bring an alert if the lookup matched. An id other than the one the
    // client asks for makes the result empty, and without a result there is nothing to compare.
    config.store.appId = "1";
    restartServer(config);
    KQServerInterface::queryAppVersion();
    waitIdle();
    EXPECT_EQ(server->count("lookup"), 1u);
    EXPECT_FALSE(driver.currentAlert()) << "another application's id: no results";

    // The phone's setting names the store: the application server is not asked.
    auto store = std::make_unique<fwtest::RoadServer>([] {
        appsrv::AppServerConfig storeConfig;
        storeConfig.store.version = "9.9.9";
        return storeConfig;
    }());
    fwtest::writeFile(dev::settingsPath(), R"({"storeLookupAddress": "http://127.0.0.1:)" +
                                               std::to_string(store->port()) + R"(/lookup?country=cn"})");
    // The configured address already has a query, so the id is joined with "&"; a second "?" would
    // spoil the country parameter.
    EXPECT_EQ(KQHttpRequest::storeLookupURL(), "http://127.0.0.1:" + std::to_string(store->port()) +
                                                   "/lookup?country=cn&id=" + KQHttpRequest::kAppStoreId);
    http->checkAppStore();
    ASSERT_TRUE(waitFor([&] { return driver.currentAlert().has_value(); }));
    EXPECT_EQ(driver.currentAlert()->message, "发现新版本(9.9.9),是否升级");
    EXPECT_EQ(store->count("lookup"), 1u);
    // The one lookup is from the first half of the test; a second would mean that the setting had
    // been passed over.
    EXPECT_EQ(server->count("lookup"), 1u);
    driver.pressAlertButton("取消");
    EXPECT_FALSE(driver.currentAlert()) << "an optional update goes away";
}

TEST_F(PlainChannelTest, AdvertIsDownloadedReplacedKeptOnFailureAndRemovedWhenTheServerHasNone) {
    appsrv::AppServerConfig config = serverConfig();
    config.advertImageFile = pictureFile("advert-a.png", { 30, 40 });
    // Read back from the file rather than taken as 30 by 40, so the comparison uses the size as
    // sizeOf reports it for the stored advert too.
    const ui::Size first = sizeOf(config.advertImageFile);
    restartServer(config);
    queryAdvert();
    EXPECT_EQ(server->count("advert"), 1u);
    // On a loaded machine the download's answer, and the write on a global queue that
    // follows it, can come after the queues look idle: wait for what the file shows.
    EXPECT_TRUE(waitFor([&] { return advertSize() == first; })) << "the advert is stored";

    config.advertImageFile = pictureFile("advert-b.png", { 20, 10 });
    const ui::Size second = sizeOf(config.advertImageFile);
    // Size is the only thing that tells the pictures apart; if both were equal, the check for the
    // replacement would pass with the old advert still in place.
    ASSERT_NE(first, second);
    restartServer(config);
    queryAdvert();
    EXPECT_TRUE(waitFor([&] { return advertSize() == second; })) << "a new picture replaces the old";

    // Not a picture, an address that fails, and an address that is no web address: the
    // old advert stays.
    const std::string notFound = "http://127.0.0.1:" + std::to_string(server->port()) + "/rezuvuDovirozuv/advert/x";
    for (const std::string& address :
         { notFound, "http://127.0.0.1:" + std::to_string(fwtest::closedLoopbackPort()) + "/advert.png",
           "file://" + config.advertImageFile }) {
        SCOPED_TRACE(address);
        // The list of addresses was built before the first round, so clearing the path here does
        // not touch the file address made from it. From now on advertImage alone supplies the
        // advert.
        config.advertImageFile.clear();
        config.advertImage = address;
        restartServer(config);
        queryAdvert();
        EXPECT_EQ(advertSize(), second);
    }

    // The file path was cleared in the loop, so with this the configuration names no advert at
    // all. That is an answer in its own right and removes the picture, unlike a download that
    // fails.
    config.advertImage.clear();
    restartServer(config);
    queryAdvert();
    EXPECT_FALSE(fnd::FileManager::fileExists(KQAdvtImgViewController::advertImagePath()))
        << "an empty \"img\" removes the advert";
}

// Types 1, 2 and 3 end in one notification, 0 and -1 in none. Type 3 posts without a card, while 1
// and 2 need one: if it is missing, request 500021 goes out first and its answer does the posting,
// so the notification still comes once.
struct CarrierSettingsCase {
    int64_t operatorType;
    const char* storedCard; // null: none
    bool cardRequested;     // request 500021 is sent
    bool posted;            // "notification_login_success_get_direct"
};

TEST_F(PlainChannelTest, CarrierSettingsAreStoredAndTheCarrierDecidesWhatFollows) {
    appsrv::AppServerConfig config = serverConfig();
    // Filled by position: host1, port1, host3, port3, key, secret and start flag, in the order of
    // the expected values below. Swapping two strings would still compile.
    config.directFlow = { "10.0.0.1", "8081", "10.0.0.3", "8083", "ct-key", "ct-secret", "1" };
    restartServer(config);
    const CarrierSettingsCase cases[] = {
        { 0, nullptr, false, false },                               // Wi-Fi: stored, nothing more
        { -1, nullptr, false, false }, { 3, nullptr, false, true }, // China Telecom needs no card
        { 1, "6200001", false, true },                              // a card is held already
        { 2, nullptr, true, true },                                 // the card is asked for; its answer posts
        { 1, "", true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("operatorType " + std::to_string(c.operatorType));
        session->setOperatorType(c.operatorType);
        // Null removes the entry and "" stores an empty one. Both must count as holding no card,
        // as the last two cases show.
        KQDataStorage::saveInfo(c.storedCard ? std::optional<std::string>(c.storedCard) : std::nullopt, "card");
        // One server serves all the cases, so its count of card requests keeps growing and only
        // the increase belongs to this one.
        const size_t cardsBefore = server->count("500021");
        // Created before the query so that no post is missed, and anew in each round so that its
        // count starts at zero.
        fwtest::Listener heard({ kGetDirect });
        KQServerInterface::queryDirectFlowInfo();
        waitIdle();
        KQDataStorage::Info expected = { { "host1", "10.0.0.1" },   { "port1", "8081" },
                                         { "host3", "10.0.0.3" },   { "port3", "8083" },
                                         { "mdopDXKey", "ct-key" }, { "mdopDXSecret", "ct-secret" },
                                         { "mdopIsstart", "1" } };
        // The whole set is compared, so this also holds for the cases without a network or a
        // carrier: the settings are stored whatever the operator type.
        EXPECT_EQ(KQDataStorage::readDirectFlowInfo(), expected);
        EXPECT_EQ(server->count("500021") - cardsBefore, c.cardRequested ? 1u : 0u);
        EXPECT_EQ(heard.count(kGetDirect), c.posted ? 1u : 0u);
        if (c.cardRequested) {
            auto card = KQDataStorage::readInfo("card");
            ASSERT_TRUE(card);
            EXPECT_EQ(card->size(), 19u) << "the open-card answer's card is stored";
            EXPECT_EQ(lastRequest("500021")["phone"], KQServerInterface::kOpenCardPhone);
        }
    }
}

// An answer counts only if it can be read and its "mc" reports success. Then it replaces the whole
// set of settings instead of being merged into it, so what it leaves out disappears.
TEST_F(PlainChannelTest, PlainAnswersThatFailOrLackMembersChangeOnlyWhatTheyCarry) {
    // Old values to watch: host1 will be overwritten, while host3 and mdopIsstart are missing from
    // the later answer and must go.
    KQDataStorage::saveDirectFlowInfo({ { "host1", "old" }, { "host3", "old" }, { "mdopIsstart", "1" } });
    fwtest::Listener heard({ kGetDirect });

    // The reply is used for one request only and is filed under the request's code, 500011; the
    // code inside the answer is 500010.
    server->injectOnce("500011", fwtest::RoadServer::rawReply(R"({"mc":"QRC:0002","ms":"x","code":"500010"})"));
    KQServerInterface::queryDirectFlowInfo();
    waitIdle();
    EXPECT_EQ(KQDataStorage::readInfo("host1"), "old") << "a failed answer changes nothing";

    server->injectOnce("500011", fwtest::RoadServer::rawReply("not json"));
    KQServerInterface::queryDirectFlowInfo();
    waitIdle();
    EXPECT_EQ(KQDataStorage::readInfo("host1"), "old");

    // "port1" comes as a bare number, not a string, and "host3" and "mdopIsstart" are left out.
    server->injectOnce(
        "500011", fwtest::RoadServer::rawReply(R"({"mc":"DELIVRD","code":"500010","host1":"10.1.1.1","port1":8080})"));
    KQServerInterface::queryDirectFlowInfo();
    waitIdle();
    EXPECT_EQ(KQDataStorage::readInfo("host1"), "10.1.1.1");
    EXPECT_EQ(KQDataStorage::readInfo("port1"), "8080") << "a number is stored as its text";
    EXPECT_FALSE(KQDataStorage::readInfo("host3")) << "a member the answer lacks is removed";
    EXPECT_FALSE(KQDataStorage::readInfo("mdopIsstart"));

    // The card answer posts even when it names no card; "100070" asks for a new key.
    session->setOperatorType(1);
    server->injectOnce("500021", fwtest::RoadServer::rawReply(R"({"mc":"DELIVRD","code":"500020"})"));
    KQServerInterface::openCard();
    waitIdle();
    // The listener has been on since the start of the test, so a count of one also shows that the
    // three settings queries before posted nothing.
    EXPECT_EQ(heard.count(kGetDirect), 1u);
    EXPECT_FALSE(KQDataStorage::readInfo("card"));

    // Earlier key requests would be in the count too, so the check is on the increase caused by
    // the "100070" answer.
    const size_t keysBefore = server->count("100001");
    server->injectOnce("300031", fwtest::RoadServer::rawReply(R"({"mc":"DELIVRD","code":"100070"})"));
    KQServerInterface::queryAdvertisementImg();
    waitIdle();
    EXPECT_EQ(server->count("100001") - keysBefore, 1u);
    // The server counts the key request before its answer reaches the client.
    EXPECT_TRUE(fwtest::runMainUntil([&] { return !http->desSecretKey().empty(); })) << "the new key arrives";
}

} // namespace
