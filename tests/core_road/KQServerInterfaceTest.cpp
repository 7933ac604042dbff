/*
 * Runs the operations of KQServerInterface against the fixture's server and checks three sides of
 * each: the request that arrives, the values left in the session and KQDataStorage, and the alert
 * or overlay on screen. Most tests first log in or fetch a key, then call operations, wait until
 * the client is idle and read the server's record of requests by code. Operations that must send
 * nothing are judged by counts, so setup traffic has to be finished before a count is taken.
 * Session and storage values carry over from one step to the next within a test, which makes the
 * order of its calls significant.
 */
#include "tests/core_road/RoadFixture.h"

#include "core/AvatarTransfer.h"
#include "core/LoadingOverlay.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"

namespace fwtest {
namespace {

using nlohmann::json;

class KQServerInterfaceTest : public RoadFixture {
protected:
    // Runs the operation and waits until the server got one more request of that code.
    json sendAndRead(const std::function<void()>& operation, const std::string& code) {
        // Taken before the operation runs: login and earlier operations may already have sent this
        // code, so only the increase by one tells that this call was the sender.
        size_t before = server->count(code);
        operation();
        // A timeout is recorded without leaving the method, so the caller's loop goes on with its
        // next operation.
        EXPECT_TRUE(waitFor([&] { return server->count(code) == before + 1; })) << "nothing sent for " << code;
        waitIdle();
        dismissAlerts();
        return lastRequest(code);
    }
};

TEST_F(KQServerInterfaceTest, EveryOperationSendsItsCodeAndParameters) {
    // A fatal failure inside a helper ends only that helper; the macro makes it end the test too,
    // before requests are sent without a login.
    ASSERT_NO_FATAL_FAILURE(login());
    for (const ServerOperation& tc : serverOperations()) {
        SCOPED_TRACE(tc.name);
        json expected = tc.params;
        // The table leaves the code out of its parameters. With it added, the whole object can be
        // compared, so a surplus member fails the test as surely as a missing one.
        expected["code"] = tc.code;
        json sent = sendAndRead(tc.send, tc.code);
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(server->requests(tc.code).back().sealed, tc.sealed);
    }
    EXPECT_EQ(session->webType(), "1");
    EXPECT_EQ(session->hbType(), "0") << "the home refresh of the 200110 answer asked for status 0 last";
}

TEST_F(KQServerInterfaceTest, WithoutNetworkTheRefusingOperationsSendNothingAndSayWhy) {
    // The key is fetched while requests still go out, so that its traffic is over before the count
    // below is taken.
    ASSERT_NO_FATAL_FAILURE(fetchKey());
    session->setOperatorType(-1);
    // Marks that must survive: a refused operation has to return before it writes any of them. "7"
    // and "8" occur in no argument list of the history calls below, so an overwritten value would
    // show.
    session->setWebType("7");
    session->setHbType("8");
    session->setLoginOnceStr("marker");
    using I = KQServerInterface;
    const std::vector<std::pair<const char*, std::function<void()>>> refusing = {
        { "getMsgVCode", [] { I::getMsgVCode(kPhone); } },
        { "loginAction", [] { I::loginAction(kPhone, kPassword, ""); } },
        { "userRegister", [] { I::userRegister("", kPhone, "", "x", "1"); } },
        { "searchScrete", [] { I::searchScrete(kPhone, "x", "1"); } },
        { "changeScrete", [] { I::changeScrete("x", "y"); } },
        { "userRegistration", [] { I::userRegistration("1.1.1.1", "x"); } },
        { "webHistory", [] { I::webHistory("1", "10", "0"); } },
        { "HongbaoMsgHistory", [] { I::HongbaoMsgHistory("1", "10", "0"); } },
        { "HongbaoMsgHistoryOnlyOne", [] { I::HongbaoMsgHistoryOnlyOne("1", "1"); } },
        { "reChangeFlow", [] { I::reChangeFlow("F"); } },
        { "presentFlow", [] { I::presentFlow("F", kOtherPhone); } },
        { "flowToLBin", [] { I::flowToLBin("F"); } },
        { "getOperationHistoryList", [] { I::getOperationHistoryList("1", "a", "b", "1", "15"); } },
        { "uerLbinHistory", [] { I::uerLbinHistory("a", "b", "1", "15", "1"); } },
    };
    // The total over all codes, so a request sent under an unexpected code is noticed as well.
    size_t before = server->received().size();
    for (const auto& [name, operation] : refusing) {
        SCOPED_TRACE(name);
        // Shown by hand before each call; otherwise the check that the overlay is hidden would
        // pass without anything having hidden it.
        LoadingOverlay::showConnecting();
        operation();
        EXPECT_FALSE(overlayShown()) << "the no-network alert hides the overlay";
        auto alert = driver.currentAlert();
        ASSERT_TRUE(alert.has_value());
        EXPECT_EQ(alert->title, "提示");
        EXPECT_EQ(alert->message, "您好像没有网络哦，请检查网络设置。");
        EXPECT_EQ(alert->buttons, (std::vector<std::string> { "确定" }));
        EXPECT_TRUE(driver.pressAlertButton("确定"));
        // One press must leave the screen empty: each refusal gives a single alert, and the next
        // operation starts without an old one.
        EXPECT_FALSE(driver.currentAlert().has_value());
    }
    EXPECT_EQ(session->webType(), "7");
    EXPECT_EQ(session->hbType(), "8");
    EXPECT_EQ(session->loginOnceStr(), "marker");

    // The other operations go regardless and meet the network, if at all, in the client.
    KQServerInterface::queryActivity("2", "5", "1", "10");
    ASSERT_TRUE(waitFor([&] { return server->count("400011") == 1; }));
    waitIdle();
    // The one extra request is 400011. Any request from the fourteen refused operations, even one
    // arriving late, would make the total larger.
    EXPECT_EQ(server->received().size(), before + 1);
}

// The day mark is the date followed directly by the number without spaces. A login whose mark
// equals the stored one sends loginType "2", any other sends "1", so "138 0013 8000" and then
// kPhone on one day give "1" and "2".
TEST_F(KQServerInterfaceTest, LoginTypeMarksAFurtherLoginOfTheSameNumberOnTheSameDay) {
    ASSERT_NO_FATAL_FAILURE(login("138 0013 8000", kPassword));
    EXPECT_EQ(lastRequest("100021")["loginType"], "1");
    std::string today = fnd::DateFormatter("yyyy-MM-dd").string(fnd::now());
    EXPECT_EQ(session->loginOnceStr(), today + "13800138000") << "spaces removed from the day mark";
    EXPECT_EQ(KQDataStorage::readInfo("oldData"), today + "13800138000");

    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    EXPECT_EQ(lastRequest("100021")["loginType"], "2");

    // A full day changes the date whatever the hour, so the stored mark no longer matches and the
    // type returns to "1".
    clock.advance(24 * 3600);
    http->setDesSecretKey(""); // the old key has expired with the day
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    EXPECT_EQ(lastRequest("100021")["loginType"], "1");
}

TEST_F(KQServerInterfaceTest, ServerAddressFallsBackToTheDefaults) {
    struct Case {
        const char* name;
        std::optional<std::string> ip;
        std::optional<std::string> port;
        std::string url;
        std::optional<std::string> uploadUrl;
    };
    const Case cases[] = {
        { "stored pair", "10.0.0.2", "8000", "http://10.0.0.2:8000/rezuvuDovirozuv/APP/",
          "http://10.0.0.2:8000/rezuvuDovirozuv/Upload" },
        { "empty port", "10.0.0.2", "", "http://127.0.0.1:9099/rezuvuDovirozuv/APP/", std::nullopt },
        { "no port", "10.0.0.2", std::nullopt, "http://127.0.0.1:9099/rezuvuDovirozuv/APP/", std::nullopt },
        { "empty address", "", "8000", "http://127.0.0.1:9099/rezuvuDovirozuv/APP/", std::nullopt },
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        KQDataStorage::saveInfo(tc.ip, "ip");
        KQDataStorage::saveInfo(tc.port, "port");
        EXPECT_EQ(KQServerInterface::getIpPortServerInfo(), tc.uploadUrl);
        EXPECT_EQ(KQServerInterface::getIpPortInfo(), tc.url);
        EXPECT_EQ(KQDataStorage::readInfo("ip"), tc.ip) << "a stored address is left as it is";
    }

    // Saving an empty set clears the pair. The upload address is asked for first because
    // getIpPortInfo then stores the defaults, after which an upload address could no longer be
    // shown to be missing.
    KQDataStorage::saveIpPortInfo({});
    EXPECT_FALSE(KQServerInterface::getIpPortServerInfo().has_value());
    EXPECT_FALSE(KQDataStorage::readInfo("ip").has_value()) << "the upload address stores nothing";
    EXPECT_EQ(KQServerInterface::getIpPortInfo(), "http://127.0.0.1:9099/rezuvuDovirozuv/APP/");
    EXPECT_EQ(KQDataStorage::readIpPortInfo(), (KQDataStorage::Info { { "ip", "127.0.0.1" }, { "port", "9099" } }))
        << "the first call stores the defaults";
}

TEST_F(KQServerInterfaceTest, ReloginLoginWithoutNameOrPasswordSendsNothing) {
    // With a key already held, the missing login request cannot be put down to a key that was
    // still to be fetched.
    ASSERT_NO_FATAL_FAILURE(fetchKey());
    for (auto [name, password] : { std::pair { "", kPassword }, std::pair { kPhone, "" } }) {
        LoadingOverlay::showConnecting();
        KQServerInterface::loginAction_auto(name, password, "");
        // The early return must still take the overlay down, or the person would be left behind it
        // with no answer to come.
        EXPECT_FALSE(overlayShown());
    }
    waitIdle();
    EXPECT_EQ(server->count("100021"), 0u);
}

TEST_F(KQServerInterfaceTest, AvatarChangeGoesThroughTheAvatarStore) {
    // Stands in for the store and only records the calls, so no image leaves the test.
    struct FakeTransfer : AvatarTransfer {
        std::vector<std::pair<std::string, json>> uploads;
        int downloads { 0 };
        void uploadObjectAsync(const std::string& path, const json& params) override {
            uploads.emplace_back(path, params);
        }
        void downloadObjectAsync() override { ++downloads; }
    };
    ASSERT_NO_FATAL_FAILURE(fetchKey());
    KQDataStorage::saveInfo("http://bucket.example/old.png", "headImg");
    KQDataStorage::saveInfo(kPhone, "uname");

    KQServerInterface::changeUserInfo("/tmp/avatar.png", "1", "2000-01-01", "x", "nick", "2"); // no store yet
    auto fake = std::make_shared<FakeTransfer>();
    AvatarTransfer::setShared(fake);
    KQServerInterface::changeUserInfo("/tmp/avatar.png", "1", "2000-01-01", "x", "nick", "2");
    KQServerInterface::downHeadImg("unused");
    // The store is shared beyond this test, so it is taken out again before later tests can meet
    // the fake.
    AvatarTransfer::setShared(nullptr);
    waitIdle();

    EXPECT_EQ(server->count("100041"), 0u) << "the store sends the change once the image is stored";
    ASSERT_EQ(fake->uploads.size(), 1u);
    EXPECT_EQ(fake->uploads[0].first, "/tmp/avatar.png");
    // headImg is the stored address, not the path of the new picture, and nickName equals the
    // number saved as uname, not the "nick" passed in.
    EXPECT_EQ(fake->uploads[0].second, (json { { "code", "100041" },
                                               { "headImg", "http://bucket.example/old.png" },
                                               { "qq", "1" },
                                               { "birthDay", "2000-01-01" },
                                               { "address", "x" },
                                               { "nickName", kPhone },
                                               { "sex", "2" } }));
    EXPECT_EQ(fake->downloads, 1);
}

} // namespace
} // namespace fwtest
