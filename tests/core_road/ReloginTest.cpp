#include "tests/core_road/RoadFixture.h"

#include "core/KQLoginNavigationController.h"
#include "core/LoadingOverlay.h"
#include "platform/ui/Label.h"

#include <atomic>
#include <thread>

namespace fwtest {
namespace {

using nlohmann::json;
using I = KQServerInterface;

constexpr double kKeyLifetime = 600;

class ReloginTest : public RoadFixture {
protected:
    appsrv::AppServerConfig serverConfig() override {
        auto config = RoadServer::defaultConfig();
        config.keyLifetimeSeconds = kKeyLifetime;
        return config;
    }
    void SetUp() override {
        RoadFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(login());
        ASSERT_NO_FATAL_FAILURE(loadPackages());
    }

    // The codes of the stocked packages of the logged-in user, from the server.
    void loadPackages() {
        Listener heard({ "notification_login_success_block_300220" });
        I::getSurplusList();
        ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_block_300220") == 1; }));
        waitIdle();
        packages.clear();
        json list = heard.lastJson("notification_login_success_block_300220").value_or(json::array());
        for (const auto& package : list) {
            packages.push_back(package.at("code").get<std::string>());
        }
        ASSERT_GE(packages.size(), 2u) << "the demo account holds packages";
    }

    void expireKey() { clock.advance(kKeyLifetime + 1); }
    // Lets the key expire and runs a re-login to its end; the key it replaced.
    std::string replaceKey() {
        const std::string replaced = http->desSecretKey();
        const size_t logins = server->count("100021");
        expireKey();
        I::getDesSecretKey_auto();
        EXPECT_TRUE(waitFor([&] { return server->count("100021") == logins + 1; })) << "no re-login";
        waitIdle();
        EXPECT_NE(http->desSecretKey(), replaced);
        return replaced;
    }
    bool overlaySays(const std::string& text) const { return overlayShown() && overlay->DetailLabel()->text() == text; }

    std::vector<std::string> packages;
};

TEST_F(ReloginTest, ExpiredKeyMidSessionRenewsLogsInAndReplaysTheGiftOnce) {
    Listener heard({ "notification_login_success_300050", "notification_login_success_300210",
                     "notification_login_success_300010", "notification_login_success_300010_1" });
    KQLoginNavigationController::defaultLoginNavigationController()->setIsVisible(true);
    size_t keysBefore = server->count("100001");
    expireKey();
    bool sawOverlay = false;
    I::presentFlow(packages[0], kOtherPhone);
    // A plain query right behind it replaces the stored last request; the gift must still
    // be the one sent again.
    I::queryAppVersion();
    ASSERT_TRUE(waitFor([&] {
        sawOverlay = sawOverlay || overlaySays("正在连接服务器..");
        return heard.count("notification_login_success_300050") == 1;
    }));
    waitIdle();

    EXPECT_TRUE(sawOverlay) << "the expired answer shows the shared overlay";
    EXPECT_FALSE(overlayShown());
    EXPECT_EQ(server->count("100001"), keysBefore + 1) << "one new key";
    ASSERT_EQ(server->count("100021"), 2u) << "the first login and the automatic one";
    EXPECT_EQ(server->requests("100021").back().json->at("upass"), kPassword);
    auto gifts = server->requests("200021");
    ASSERT_EQ(gifts.size(), 2u) << "the expired one and its replay, nothing more";
    EXPECT_EQ(*gifts[0].json, *gifts[1].json) << "the same gift, opened under both keys";
    EXPECT_EQ(heard.count("notification_login_success_300050"), 1u);
    EXPECT_EQ(heard.count("notification_login_success_300010"), 0u) << "the re-login posts no login answer";
    EXPECT_EQ(heard.count("notification_login_success_300010_1"), 0u);
    EXPECT_EQ(server->count("200111"), 1u) << "the re-login refreshes the balance and home";
    EXPECT_FALSE(driver.currentAlert().has_value());
    EXPECT_FALSE(KQLoginNavigationController::defaultLoginNavigationController()->isVisible());
    EXPECT_FALSE(http->isReloginRunning());

    ASSERT_NO_FATAL_FAILURE(loadPackages());
    EXPECT_EQ(std::count(packages.begin(), packages.end(), gifts[0].json->at("flowId")), 0) << "the package moved";
}

TEST_F(ReloginTest, OverlappingExpiriesRunOneReloginAndReplayEachRequestOnce) {
    size_t keysBefore = server->count("100001");
    expireKey();
    Listener heard({ "notification_login_success_300050", "notification_login_success_300140" });
    I::presentFlow(packages[0], kOtherPhone);
    I::flowToLBin(packages[1]);
    I::getLBinBalance(); // not on the replay list
    ASSERT_TRUE(waitFor([&] {
        return heard.count("notification_login_success_300050") == 1 &&
               heard.count("notification_login_success_300140") == 1;
    }));
    waitIdle();
    EXPECT_EQ(server->count("100001"), keysBefore + 1);
    EXPECT_EQ(server->count("100021"), 2u);
    EXPECT_EQ(server->count("200021"), 2u);
    EXPECT_EQ(server->count("200071"), 2u);
    EXPECT_EQ(server->count("200081"), 1u) << "a balance request is not sent again";
    EXPECT_EQ(server->count("200111"), 1u);
    EXPECT_FALSE(driver.currentAlert().has_value()) << "no second attempt met a used package";
}

// A request that went out under a key a re-login has since replaced, and whose expiry
// comes back only after that re-login ended (the request or its answer came late), is
// sent again under the new key. It starts no second re-login: that one's new key would
// in turn expire whatever is under way under this one, and late answers to those would
// start more.
TEST_F(ReloginTest, AnExpiryThatComesAfterTheReloginEndedSendsTheRequestAgainUnderTheNewKey) {
    const std::string oldKey = http->desSecretKey();
    expireKey();
    Listener heard({ "notification_login_success_300050", "notification_login_success_300140" });
    I::flowToLBin(packages[1]);
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300140") == 1; }));
    waitIdle();
    ASSERT_FALSE(http->isReloginRunning());
    const size_t keys = server->count("100001");
    const size_t logins = server->count("100021");
    const std::string newKey = http->desSecretKey();
    ASSERT_NE(newKey, oldKey);
    // The gift is sealed under the replaced key, and the new one is back in place before
    // the server's answer to it comes.
    std::atomic<bool> release { false };
    server->holdOnce("200021", [&release] {
        while (!release.load()) {
            std::this_thread::yield();
        }
    });
    http->setDesSecretKey(oldKey);
    I::presentFlow(packages[0], kOtherPhone);
    ASSERT_TRUE(waitFor([&] { return server->count("200021") == 1; }));
    http->setDesSecretKey(newKey);
    release = true;
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300050") == 1; }));
    waitIdle();
    EXPECT_EQ(server->count("100001"), keys) << "no second re-login";
    EXPECT_EQ(server->count("100021"), logins);
    auto gifts = server->requests("200021");
    ASSERT_EQ(gifts.size(), 2u) << "the late one and the one under the new key";
    EXPECT_EQ(*gifts[0].json, *gifts[1].json);
    EXPECT_EQ(heard.count("notification_login_success_300050"), 1u);
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(driver.currentAlert().has_value());
}

// Such a late expiry of any other request of the server interface than a login or one
// of the replay list ends as the request's HTTP failure ends: what the person sees (the
// overlay, an alert, what is posted for the screens) and what is sent next. The screens
// have their own ending for a request that gets no answer.
TEST_F(ReloginTest, ALateExpiryThatIsNotSentAgainEndsAsTheRequestsFailureDoes) {
    const std::string oldKey = replaceKey();
    const std::string newKey = http->desSecretKey();
    const KQDataStorage::Info live = KQDataStorage::readIpPortInfo();
    const KQDataStorage::Info refusing { { "ip", "127.0.0.1" },
                                         { "port", std::to_string(fwtest::closedLoopbackPort()) } };
    struct End {
        bool overlay { false };
        std::vector<std::string> alerts;   // title and message
        std::vector<std::string> posted;   // notification names
        std::vector<std::string> sentNext; // codes the server got after the request
    };
    enum class Meets { Failure, LateExpiry };
    auto endOf = [&](const ServerOperation& operation, Meets meets) {
        End end;
        auto& center = fnd::NotificationCenter::defaultCenter();
        auto token = center.addObserver("", nullptr, [&](const fnd::Notification& n) { end.posted.push_back(n.name); });
        const size_t before = server->received().size();
        LoadingOverlay::showConnecting();
        if (meets == Meets::Failure) {
            KQDataStorage::saveIpPortInfo(refusing);
            operation.send();
            KQDataStorage::saveIpPortInfo(live);
        } else {
            http->setDesSecretKey(oldKey);
            operation.send();
            http->setDesSecretKey(newKey);
        }
        waitIdle();
        center.removeObserver(token);
        end.overlay = overlayShown();
        for (auto alert = driver.currentAlert(); alert; alert = driver.currentAlert()) {
            end.alerts.push_back(alert->title + ": " + alert->message);
            driver.pressAlertButton(0);
        }
        const auto received = server->received();
        for (size_t i = before; i < received.size(); ++i) {
            end.sentNext.push_back(received[i].code);
        }
        if (meets == Meets::LateExpiry) {
            // The request itself, refused for its key.
            EXPECT_TRUE(!end.sentNext.empty() && end.sentNext.front() == operation.code);
            if (!end.sentNext.empty()) {
                end.sentNext.erase(end.sentNext.begin());
            }
        }
        return end;
    };
    const auto& replayed = KQHttpRequest::replayCodes();
    size_t rows = 0;
    for (const ServerOperation& operation : serverOperations()) {
        if (!operation.sealed || operation.code == KQHttpRequest::kLoginCode ||
            std::find(replayed.begin(), replayed.end(), operation.code) != replayed.end()) {
            continue;
        }
        SCOPED_TRACE(operation.name);
        ++rows;
        const End failed = endOf(operation, Meets::Failure);
        const End late = endOf(operation, Meets::LateExpiry);
        EXPECT_FALSE(failed.overlay);
        EXPECT_EQ(late.overlay, failed.overlay);
        EXPECT_EQ(late.alerts, failed.alerts);
        EXPECT_EQ(late.posted, failed.posted);
        EXPECT_EQ(late.sentNext, failed.sentNext);
        EXPECT_EQ(http->desSecretKey(), newKey) << "no re-login";
    }
    EXPECT_GT(rows, 0u);
}

// One that comes while a re-login runs joins that re-login as any expiry does: one of the
// replay list goes out once, after the re-login's login; any other is not sent again, and
// the overlay stays for the re-login meanwhile. Neither starts a re-login of its own.
TEST_F(ReloginTest, ALateExpiryThatComesWhileAReloginRunsJoinsIt) {
    const std::string oldKey = replaceKey();
    const struct {
        const char* name;
        std::function<void()> send;
        std::string code;
        bool replayed;
    } cases[] = {
        { "a gift", [&] { I::presentFlow(packages[0], kOtherPhone); }, "200021", true },
        { "a check-in", [] { I::userRegistration("1.2.3.4", "北京"); }, "100081", false },
    };
    auto queue = HcHTTPRequest::sharedQueue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t keys = server->count("100001");
        const size_t logins = server->count("100021");
        const size_t sent = server->count(c.code);
        // The re-login's key request is held at the server until the late answer has come.
        std::atomic<bool> release { false };
        struct Release {
            std::atomic<bool>& flag;
            ~Release() { flag = true; }
        } releaseAtTheEnd { release };
        server->holdOnce("100001", [&release] {
            while (!release.load()) {
                std::this_thread::yield();
            }
        });
        LoadingOverlay::showConnecting();
        I::getDesSecretKey_auto();
        ASSERT_TRUE(waitFor([&] { return server->count("100001") == keys + 1; }));
        const std::string heldKey = http->desSecretKey();
        http->setDesSecretKey(oldKey);
        c.send();
        http->setDesSecretKey(heldKey);
        // Its answer has been dealt with once only the key request is under way and what
        // the answer posted to the main loop has run.
        ASSERT_TRUE(waitFor([&] { return server->count(c.code) > sent && queue->operationCount() == 1; }));
        fwtest::flushMain();
        EXPECT_TRUE(http->isReloginRunning());
        EXPECT_EQ(server->count(c.code), sent + 1) << "sent again while the re-login runs";
        EXPECT_EQ(http->pendingReplayCount(), c.replayed ? 1u : 0u);
        EXPECT_TRUE(overlayShown()) << "the re-login's overlay was taken away";

        release = true;
        ASSERT_TRUE(waitFor([&] { return server->count("100021") == logins + 1; }));
        waitIdle();
        EXPECT_EQ(server->count("100001"), keys + 1) << "a re-login of its own";
        ASSERT_EQ(server->count(c.code), sent + (c.replayed ? 2 : 1));
        if (c.replayed) {
            const auto all = server->received();
            auto last = [&](const std::string& code) {
                return std::find_if(all.rbegin(), all.rend(), [&](const auto& r) { return r.code == code; }) -
                       all.rbegin();
            };
            EXPECT_LT(last(c.code), last("100021")) << "the replay went out before the re-login's login";
        }
        EXPECT_FALSE(overlayShown());
        EXPECT_FALSE(http->isReloginRunning());
    }
}

TEST_F(ReloginTest, HomeRefreshIsNotReplayedButSentByTheRelogin) {
    expireKey();
    I::getLbinFlowNonList();
    ASSERT_TRUE(waitFor([&] { return server->count("200111") == 2; }));
    waitIdle();
    EXPECT_EQ(server->count("200111"), 2u) << "the expired one and the re-login's own";
    EXPECT_EQ(server->count("100021"), 2u);
}

TEST_F(ReloginTest, ReloginAtLaunchDoesNotReplayAStaleStoredRequest) {
    // What a previous run left: a gift as the last request.
    KQDataStorage::saveLastParam(
        { { "param", KQHttpRequest::toJsonString({ { "code", "200021" }, { "flowId", packages[0] } }) },
          { "code", "200021" } });
    I::getDesSecretKey_auto();
    ASSERT_TRUE(waitFor([&] { return server->count("200111") == 1; }));
    waitIdle();
    EXPECT_EQ(server->count("100021"), 2u);
    EXPECT_EQ(server->count("200021"), 0u);
}

TEST_F(ReloginTest, AfterLogoutOnlyTheKeyIsRenewed) {
    KQDataStorage::saveLoginOutStatue("1");
    std::string oldKey = http->desSecretKey();
    expireKey();
    I::presentFlow(packages[0], kOtherPhone);
    ASSERT_TRUE(waitFor([&] { return server->count("100001") == 2; }));
    waitIdle();
    EXPECT_NE(http->desSecretKey(), oldKey);
    EXPECT_EQ(http->desSecretKey(), server->issuedKeys().back());
    EXPECT_EQ(server->count("100021"), 1u) << "no login";
    EXPECT_EQ(server->count("200021"), 1u) << "nothing replayed";
    EXPECT_FALSE(overlayShown());
}

// A person's login goes through with one tap whatever key it meets, logged out as after
// 退出账号: made after the logout's answer while the key request it made is under way,
// under a key that expired, or before any key came. One key request at a time is under
// way: the logout's, when it has not come back yet, brings the key the login waits for
// (a second one beside it could cross it and leave the client holding the key the server
// replaced), and the login is sent once, under that key; before, it went out under the
// key the logout had ended and was sent again. One refused as expired is sent again
// under the new key. A login tapped while the logout itself is under way waits for its
// answer: the server could take it first, and the logout would then end the session it
// opened. A logout refused leaves the key as it was, and the login goes out under it.
TEST_F(ReloginTest, APersonsLoginGoesThroughWhateverKeyItMeets) {
    enum class Setup { LogoutEndedTheKey, KeyExpired, NoKeyYet, LogoutUnderWay, LogoutRefused };
    const struct {
        const char* name;
        Setup setup;
        size_t sent; // logins the server gets
        size_t keys; // key requests it gets
    } cases[] = {
        { "the key the logout ended", Setup::LogoutEndedTheKey, 1, 1 },
        { "an expired key", Setup::KeyExpired, 2, 1 },
        { "no key yet", Setup::NoKeyYet, 1, 1 },
        { "a logout under way", Setup::LogoutUnderWay, 1, 1 },
        { "a logout refused", Setup::LogoutRefused, 1, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KQDataStorage::saveLoginOutStatue("1");
        std::atomic<bool> release { true };
        const size_t keys = server->count("100001");
        const size_t logouts = server->count("100071");
        auto holdUntilReleased = [&release] {
            while (!release.load()) {
                std::this_thread::yield();
            }
        };
        if (c.setup == Setup::LogoutUnderWay) {
            // The logout's answer is held at the server while the login is tapped.
            release = false;
            server->holdOnce("100071", holdUntilReleased);
            I::userLogOut();
            ASSERT_TRUE(waitFor([&] { return server->count("100071") == logouts + 1; }));
        } else if (c.setup == Setup::LogoutRefused) {
            release = false;
            server->injectOnce("100071", [&](const RoadServer::Received&, const std::string&) {
                holdUntilReleased();
                return std::string(R"({"mc":"ERR:0001","ms":"","code":"100070"})");
            });
            I::userLogOut();
            ASSERT_TRUE(waitFor([&] { return server->count("100071") == logouts + 1; }));
        } else if (c.setup == Setup::LogoutEndedTheKey) {
            // The key request that follows the logout's answer is held at the server, so
            // the login goes out while the ended key is still the one held.
            release = false;
            server->holdOnce("100001", holdUntilReleased);
            I::userLogOut();
            ASSERT_TRUE(waitFor([&] { return server->count("100001") == keys + 1; }));
        } else if (c.setup == Setup::KeyExpired) {
            expireKey();
        } else {
            http->setDesSecretKey("");
        }
        size_t logins = server->count("100021");
        Listener heard({ "notification_login_success_300010" });
        I::loginAction(kPhone, kPassword, "device-token");
        if (c.setup == Setup::LogoutUnderWay || c.setup == Setup::LogoutRefused ||
            c.setup == Setup::LogoutEndedTheKey) {
            EXPECT_EQ(HcHTTPRequest::sharedQueue()->operationCount(), 1u)
                << "the login went out beside the logout or its key request";
        }
        release = true;
        ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300010") == 1; }));
        waitIdle();
        EXPECT_EQ(heard.count("notification_login_success_300010"), 1u);
        EXPECT_EQ(server->count("100021"), logins + c.sent);
        EXPECT_EQ(server->count("100001"), keys + c.keys);
        EXPECT_EQ(lastRequest("100021").value("upass", ""), kPassword);
        if (c.setup == Setup::LogoutUnderWay || c.setup == Setup::LogoutEndedTheKey) {
            // It came after the logout's answer, behind the key request that answer made.
            const auto all = server->received();
            auto fromTheEnd = [&](const char* code) {
                return std::find_if(all.rbegin(), all.rend(), [&](const auto& r) { return r.code == code; }) -
                       all.rbegin();
            };
            EXPECT_LT(fromTheEnd("100021"), fromTheEnd("100001"));
        }
        EXPECT_EQ(KQDataStorage::readLoginOutStatue(), "0");
        EXPECT_FALSE(driver.currentAlert().has_value());
        EXPECT_FALSE(http->isReloginRunning());
    }
}

// A person's login that cannot reach the server says so, and takes the overlay away:
// when no new key comes, when it meets an ended session again, when it cannot be sealed,
// and when the server cannot be reached.
TEST_F(ReloginTest, APersonsLoginThatCannotGoThroughSaysSo) {
    const std::string expired = R"({"mc":"QRC:0005","ms":"","code":"100020"})";
    const struct {
        const char* name;
        std::function<void()> arrange;
        size_t sent; // logins the server gets
    } cases[] = {
        { "the new key does not come",
          [&] {
              http->setDesSecretKey("");
              server->injectOnce("100001", RoadServer::rawReply("not json"));
          },
          0 },
        { "the session ends again",
          [&] {
              fetchKey();
              server->injectOnce("100021", RoadServer::rawReply(expired));
              server->injectOnce("100021", RoadServer::rawReply(expired));
          },
          2 },
        { "the key held cannot seal it", [&] { http->setDesSecretKey("not a key"); }, 0 },
        { "the server is gone", [&] { server->stop(); }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KQDataStorage::saveLoginOutStatue("1");
        c.arrange();
        size_t logins = server->count("100021");
        Listener heard({ "notification_login_success_300010" });
        overlay->userText("登录中...");
        overlay->showView();
        I::loginAction(kPhone, kPassword, "device-token");
        ASSERT_TRUE(waitFor([&] { return driver.currentAlert().has_value(); })) << "nothing said";
        waitIdle();
        EXPECT_EQ(driver.currentAlert()->title, "提示信息");
        EXPECT_EQ(driver.currentAlert()->message, "无法连接服务器，登录未完成，请稍后再试。");
        EXPECT_EQ(server->count("100021"), logins + c.sent);
        EXPECT_EQ(heard.total(), 0u);
        EXPECT_FALSE(overlayShown());
        EXPECT_FALSE(http->isReloginRunning());
        dismissAlerts();
    }
}

TEST_F(ReloginTest, EmptyStoredPasswordEndsTheReloginAfterTheKey) {
    KQDataStorage::saveInfo("", "pwd");
    expireKey();
    I::presentFlow(packages[0], kOtherPhone);
    ASSERT_TRUE(waitFor([&] { return server->count("100001") == 2; }));
    waitIdle();
    EXPECT_EQ(server->count("100021"), 1u);
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(http->isReloginRunning());

    // A later re-login does not dig the dropped gift up again.
    KQDataStorage::saveInfo(kPassword, "pwd");
    I::getDesSecretKey_auto();
    ASSERT_TRUE(waitFor([&] { return server->count("100021") == 2; }));
    waitIdle();
    EXPECT_EQ(server->count("200021"), 1u);
}

TEST_F(ReloginTest, RefusedCredentialsTellTheHomeTabAndShowTheMessage) {
    struct Case {
        const char* name;
        const char* phone;
        const char* password;
        bool alertBeforePost; // QRC:0000 posts first, QRC:0006 shows first
    };
    const Case cases[] = {
        { "wrong password (QRC:0000)", kPhone, "wrong-password", false },
        { "no such account (QRC:0006)", "13900009999", "whatever1", true },
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        KQDataStorage::saveInfo(tc.phone, "uname");
        KQDataStorage::saveInfo(tc.password, "pwd");
        std::optional<bool> alertShownAtPost;
        auto token = fnd::NotificationCenter::defaultCenter().addObserver(
            "auto_uname_scre_error", nullptr,
            [&](const fnd::Notification&) { alertShownAtPost = driver.currentAlert().has_value(); });
        size_t logins = server->count("100021");
        expireKey();
        I::presentFlow(packages[0], kOtherPhone);
        ASSERT_TRUE(waitFor([&] { return alertShownAtPost.has_value(); }));
        waitIdle();
        fnd::NotificationCenter::defaultCenter().removeObserver(token);
        EXPECT_EQ(server->count("100021"), logins + 1);
        EXPECT_EQ(alertShownAtPost, tc.alertBeforePost);
        ASSERT_TRUE(driver.currentAlert().has_value());
        EXPECT_EQ(driver.currentAlert()->title, "提示信息");
        EXPECT_FALSE(driver.currentAlert()->message.empty());
        EXPECT_FALSE(overlayShown());
        dismissAlerts();
    }
    EXPECT_EQ(server->count("200021"), 2u) << "neither gift was sent again";
}

TEST_F(ReloginTest, FailedKeyAnswerShowsItsMessageOnly) {
    const std::pair<std::string, bool> cases[] = {
        { R"({"mc":"QRC:0009","ms":"服务器繁忙，请稍后再试。","code":"100000"})", true },
        { R"({"mc":"QRC:0009","ms":"","code":"100000"})", false },
        { "not json", false },
    };
    for (const auto& [body, alert] : cases) {
        SCOPED_TRACE(body);
        server->injectOnce("100001", RoadServer::rawReply(body));
        size_t logins = server->count("100021");
        std::string key = http->desSecretKey();
        LoadingOverlay::showConnecting();
        I::getDesSecretKey_auto();
        waitIdle();
        EXPECT_EQ(driver.currentAlert().has_value(), alert);
        if (alert) {
            EXPECT_EQ(driver.currentAlert()->message, "服务器繁忙，请稍后再试。");
        }
        EXPECT_FALSE(overlayShown());
        EXPECT_EQ(server->count("100021"), logins);
        EXPECT_EQ(http->desSecretKey(), key);
        EXPECT_FALSE(http->isReloginRunning());
        dismissAlerts();
    }
}

TEST_F(ReloginTest, UnusableLoginAnswerOrHttpFailureEndsTheRelogin) {
    server->injectOnce("100021", RoadServer::rawReply("garbage"));
    expireKey();
    I::presentFlow(packages[0], kOtherPhone);
    ASSERT_TRUE(waitFor([&] { return server->count("100021") == 2; }));
    waitIdle();
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(http->isReloginRunning());
    EXPECT_EQ(server->count("200021"), 1u);

    // The server goes away in the middle: the overlay does not stay.
    server->stop();
    LoadingOverlay::showConnecting();
    I::getDesSecretKey_auto();
    ASSERT_TRUE(waitFor([&] { return !http->isReloginRunning(); }));
    EXPECT_FALSE(overlayShown());
}

TEST_F(ReloginTest, AfterSignUpTheReloginTellsTheTabShell) {
    session->setIsRegist(true);
    Listener heard({ "notification_login_success_300010_1" });
    I::getDesSecretKey_auto();
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300010_1") == 1; }));
    waitIdle();
    EXPECT_FALSE(session->isRegist());
    EXPECT_TRUE(heard.lastHadNoObject("notification_login_success_300010_1"));
}

TEST_F(ReloginTest, AReplayThatMeetsAnExpiredKeyAgainIsNotRepeated) {
    // Both the gift and its replay are told that the key expired.
    const std::string expired = R"({"mc":"QRC:0005","ms":"","code":"200020"})";
    server->injectOnce("200021", RoadServer::rawReply(expired));
    server->injectOnce("200021", RoadServer::rawReply(expired));
    size_t keys = server->count("100001");
    Listener heard({ "notification_login_success_300050" });
    I::presentFlow(packages[0], kOtherPhone);
    ASSERT_TRUE(waitFor([&] { return server->count("200021") == 2; }));
    waitIdle();
    EXPECT_EQ(server->count("200021"), 2u) << "sent again once, not in a loop";
    EXPECT_EQ(server->count("100001"), keys + 1) << "one re-login";
    EXPECT_EQ(server->count("100021"), 2u);
    EXPECT_EQ(heard.total(), 0u);
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(http->isReloginRunning());
}

TEST_F(ReloginTest, SealedExpiryStartsTheReloginToo) {
    // A session whose login the server forgot answers "QRC:0005" inside the envelope.
    http->setDesSecretKey("");
    ASSERT_NO_FATAL_FAILURE(fetchKey());
    Listener heard({ "notification_login_success_300040" });
    I::reChangeFlow(packages[0]);
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300040") == 1; }));
    waitIdle();
    EXPECT_EQ(server->count("200011"), 2u);
    EXPECT_EQ(server->count("100021"), 2u);
}

TEST_F(ReloginTest, ClearExpiryBehindAByteOrderMarkAndBlanksStartsTheReloginToo) {
    server->injectOnce("400011", RoadServer::rawReply("\xEF\xBB\xBF \r\n\t{\"mc\":\"QRC:0005\"}"));
    I::queryActivity("2", "1", "1", "10");
    ASSERT_TRUE(waitFor([&] { return server->count("100021") == 2; })) << "the automatic login";
    waitIdle();
    EXPECT_FALSE(http->isReloginRunning());
}

TEST_F(ReloginTest, AReplySealedUnderTheKeyItsRequestUsedStillOpens) {
    std::atomic<bool> release { false };
    std::string oldKey = http->desSecretKey();
    server->injectOnce("400011", [&release](const RoadServer::Received&, const std::string& key) {
        while (!release.load()) {
            std::this_thread::yield();
        }
        return RoadServer::seal(
                   json { { "mc", "DELIVRD" }, { "code", "400010" }, { "activity", json::array() } }.dump(), key)
            .value_or("");
    });
    Listener heard({ "notification_login_success_400010" });
    I::queryActivity("2", "1", "1", "10");
    ASSERT_TRUE(waitFor([&] { return server->count("400011") == 1; }));
    I::getDesSecretKey(); // a new key arrives while the activity answer is on its way
    ASSERT_TRUE(waitFor([&] { return http->desSecretKey() != oldKey; }));
    release = true;
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_400010") == 1; }));
    waitIdle();
}

} // namespace
} // namespace fwtest
