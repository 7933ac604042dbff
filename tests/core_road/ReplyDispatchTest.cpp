/*
 * Checks what the client does with the replies the server sends it: which notifications it posts
 * and with what object, which values and cache tables it stores, and when it shows an alert or
 * takes the overlay away. A test usually queues a one-time reply at the test server, sends a real
 * client operation so that the request takes that reply, waits until the client is idle, and then
 * compares the outcome. The fixture's login runs before every test, so a key and a session exist
 * and the server has already counted one key request. Stored values, the session and the cache
 * tables are shared by all the steps of a test, so later steps see what earlier ones left.
 */
#include "tests/core_road/RoadFixture.h"

#include "core/KQDatabaseOperation.h"
#include "core/LoadingOverlay.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Label.h"
#include "tools/appserver/WireCodec.h"

#include <future>

namespace fwtest {
namespace {

using nlohmann::json;
using I = KQServerInterface;

// Every notification name the dispatch posts.
const std::vector<std::string> kAllNames = {
    "notification_login_success_300010",   "notification_login_success_300010_1",
    "notification_login_success_300030",   "notification_login_success_300040",
    "notification_login_success_300050",   "notification_login_success_300060",
    "notification_login_success_300070",   "notification_login_success_300080",
    "notification_login_success_300130",   "notification_login_success_300140",
    "notification_login_success_300150",   "notification_login_success_300160",
    "notification_login_success_300200",   "notification_login_success_300210",
    "notification_login_success_300020",   "notification_login_success_100080",
    "notification_login_success_100090",   "notification_login_success_100100",
    "notification_login_success_100100_h", "notification_login_success_100110",
    "notification_login_success_100130",   "notification_login_success_100130_h",
    "notification_login_success_100140",   "notification_login_success_200100_0",
    "notification_login_success_200100_3", "notification_login_success_200100_8",
    "notification_login_success_200120",   "notification_login_success_400010",
    "notification_login_success_400010_h", "notification_login_success_block_300220",
    "notification_login_fail_300190",      "auto_uname_scre_error",
};

// DES and Base64 without the escape step, so the text arrives as it is written.
std::string sealUnescaped(const std::string& text, const std::string& key) {
    // The result of the encryption is taken with value(), so a key that cannot be used ends the
    // test here instead of giving an empty reply that would be refused for another reason.
    return appsrv::wire::base64Encode(appsrv::wire::desEncrypt(fnd::dataFromString(text), key).value());
}

// Builds the body of a successful answer. The payload comes by value, so the caller's object is
// untouched, and the three status members are written last and replace any of the same name. With
// no payload the answer is just the status, an empty message and the code.
json success(const std::string& code, json payload = json::object()) {
    payload["mc"] = "DELIVRD";
    payload["ms"] = "";
    payload["code"] = code;
    return payload;
}

class ReplyDispatchTest : public RoadFixture {
protected:
    // A fatal failure inside login() would only leave that helper. The macro makes SetUp return as
    // well, and GoogleTest then skips the test body, which could not open a sealed reply without a
    // key.
    void SetUp() override {
        RoadFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(login());
    }

    // Sends with the operation, has the server answer `reply` sealed under the request's
    // key, and waits until the answer was handled.
    void answerWith(const std::string& requestCode, const json& reply, const std::function<void()>& operation) {
        // The reply has to be queued before the operation sends, or the request could reach the
        // server first and get its ordinary answer. The queued reply would then wait for a later
        // request of the same code.
        server->injectOnce(requestCode, RoadServer::sealedReply(reply));
        answerWithInjected(requestCode, operation);
    }
    // For replies that were queued beforehand. The server counts a request when it arrives, before
    // its answer is written, so reaching the count proves only that the request went out;
    // waitIdle() is what covers the handling of the answer. Exactly one request of this code is
    // expected, so an operation that sends two at once may never be seen to match.
    void answerWithInjected(const std::string& requestCode, const std::function<void()>& operation) {
        size_t before = server->count(requestCode);
        operation();
        ASSERT_TRUE(waitFor([&] { return server->count(requestCode) == before + 1; }));
        waitIdle();
    }
};

// One table drives the whole dispatch: each row sends an operation, gets the row's reply and lists
// the posts expected from it. The code in the reply decides what is posted, not the code of the
// request: the balance request 200081 answered with 200030 posts the 300060 notification.
TEST_F(ReplyDispatchTest, EachSuccessAnswerPostsItsNotificationWithItsObject) {
    struct Expect {
        std::string name;
        std::string object; // "" no object, "*" the whole reply, else that member
    };
    struct Case {
        const char* name;
        std::string requestCode;
        std::function<void()> operation;
        json reply;
        std::vector<Expect> posts;
    };
    json items = json::array({ { { "id", "1" }, { "title", "消息" } } });
    // The posts of a row are in the order they must come. The two message lists get a second post
    // ending in _h when their last argument is "0", as the home sends it, and only the plain one
    // for "1" or "2". Data records go by the reply's type: 0 and 3 have a notification here, while
    // 9 is expected to post nothing, like the unknown answer code.
    const std::vector<Case> cases = {
        { "profile changed",
          "100041",
          [] { I::changeUserInfo("", "1", "", "", "", "1"); },
          success("100040"),
          { { "notification_login_success_300130", "" } } },
        { "checked in",
          "100081",
          [] { I::userRegistration("1.1.1.1", "x"); },
          success("100080", { { "lb", "5" } }),
          { { "notification_login_success_100080", "*" } } },
        { "check-ins",
          "100091",
          [] { I::userRegistrationHistory("2025-12-01", "2026-01-01"); },
          success("100090", { { "qd", json::array({ "2025-12-03" }) } }),
          { { "notification_login_success_100090", "qd" } } },
        { "system messages for home",
          "100101",
          [] { I::webHistory("1", "10", "0"); },
          success("100100", { { "item", items } }),
          { { "notification_login_success_100100", "item" }, { "notification_login_success_100100_h", "item" } } },
        { "system messages",
          "100101",
          [] { I::webHistory("1", "10", "1"); },
          success("100100", { { "item", items } }),
          { { "notification_login_success_100100", "item" } } },
        { "one system message",
          "100111",
          [] { I::webHistoryOnlyOne("1", "1"); },
          success("100110"),
          { { "notification_login_success_100110", "*" } } },
        { "red-envelope messages for home",
          "100131",
          [] { I::HongbaoMsgHistory("1", "10", "0"); },
          success("100130", { { "item", items } }),
          { { "notification_login_success_100130", "item" }, { "notification_login_success_100130_h", "item" } } },
        { "red-envelope messages",
          "100131",
          [] { I::HongbaoMsgHistory("1", "10", "2"); },
          success("100130", { { "item", items } }),
          { { "notification_login_success_100130", "item" } } },
        { "one red-envelope message",
          "100141",
          [] { I::HongbaoMsgHistoryOnlyOne("1", "1"); },
          success("100140"),
          { { "notification_login_success_100140", "*" } } },
        { "recharged",
          "200011",
          [] { I::reChangeFlow("F"); },
          success("200010"),
          { { "notification_login_success_300040", "" } } },
        { "gifted",
          "200021",
          [] { I::presentFlow("F", kOtherPhone); },
          success("200020"),
          { { "notification_login_success_300050", "" } } },
        { "answer without an operation",
          "200081",
          [] { I::getLBinBalance(); },
          success("200030"),
          { { "notification_login_success_300060", "" } } },
        { "products",
          "200041",
          [] { I::getFlowList(); },
          success("200040", { { "flows", json::array({ { { "name", "50M" }, { "isp", "1" } } }) } }),
          { { "notification_login_success_300070", "flows" } } },
        { "bought",
          "200061",
          [] { I::lBintoFlow("1", "1"); },
          success("200060"),
          { { "notification_login_success_300080", "" } } },
        { "exchanged",
          "200071",
          [] { I::flowToLBin("F"); },
          success("200070"),
          { { "notification_login_success_300140", "" } } },
        { "stocked packages",
          "200091",
          [] { I::getSurplusList(); },
          success("200090", { { "hb", json::array({ { { "code", "P1" }, { "volume", "100" } } }) } }),
          { { "notification_login_success_block_300220", "hb" } } },
        { "data records type 3",
          "200101",
          [] { I::getOperationHistoryList("3", "a", "b", "1", "15"); },
          success("200100", { { "type", "3" }, { "his", json::array() } }),
          { { "notification_login_success_200100_3", "*" } } },
        { "data records type 0",
          "200101",
          [] { I::getOperationHistoryList("0", "a", "b", "1", "15"); },
          success("200100", { { "type", "0" } }),
          { { "notification_login_success_200100_0", "*" } } },
        { "data records type 9",
          "200101",
          [] { I::getOperationHistoryList("9", "a", "b", "1", "15"); },
          success("200100", { { "type", "9" } }),
          {} },
        { "coin records",
          "200121",
          [] { I::uerLbinHistory("a", "b", "1", "15", "1"); },
          success("200120"),
          { { "notification_login_success_200120", "*" } } },
        { "banners",
          "300021",
          [] { I::queryBannerImg(); },
          success("300020", { { "images", json::array({ { { "img", "http://x/1.png" } } }) } }),
          { { "notification_login_success_300020", "images" } } },
        { "answer 300200",
          "200081",
          [] { I::getLBinBalance(); },
          success("300200"),
          { { "notification_login_success_300200", "" } } },
        { "activities",
          "400011",
          [] { I::queryActivity("2", "1", "1", "10"); },
          success("400010", { { "activity", json::array({ { { "title", "A" } } }) }, { "ispCx", "1" } }),
          { { "notification_login_success_400010", "activity" } } },
        { "unknown answer code", "400011", [] { I::queryActivity("2", "1", "1", "10"); }, success("999990"), {} },
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Listening for all the names, and not just those of the row, also catches a post too
        // many. A new listener for each row keeps the posts of earlier rows out of the comparison.
        Listener heard(kAllNames);
        answerWith(tc.requestCode, tc.reply, tc.operation);
        std::vector<std::string> expectedNames;
        for (const auto& post : tc.posts) {
            expectedNames.push_back(post.name);
            if (post.object.empty()) {
                EXPECT_TRUE(heard.lastHadNoObject(post.name)) << post.name;
            } else {
                // The reply is const here, and nlohmann::json does not allow operator[] with a
                // missing key on a const object, so the object named in a row must be a member of
                // that row's reply.
                EXPECT_EQ(heard.lastJson(post.name), post.object == "*" ? tc.reply : tc.reply[post.object])
                    << post.name;
            }
        }
        // Compares names, number and order together. A row without posts leaves the expected list
        // empty, so any notification at all fails it.
        EXPECT_EQ(heard.names(), expectedNames);
        EXPECT_FALSE(driver.currentAlert().has_value());
        dismissAlerts();
    }
    // The list answers replaced their cache tables.
    EXPECT_EQ(KQDatabaseOperation::Instance().getProductdateTodb(),
              json::array({ { { "name", "50M" }, { "isp", "1" } } }));
    // The rows come from the "stocked packages" case, and the comparison is with the whole table,
    // so a package left from before would fail it, as would a later case that touched the table.
    EXPECT_EQ(KQDatabaseOperation::Instance().getFlowdateTodb(),
              json::array({ { { "code", "P1" }, { "volume", "100" } } }));
}

TEST_F(ReplyDispatchTest, PurchaseAnswerShowsTheToast) {
    answerWith("200061", success("200060"), [] { I::lBintoFlow("1", "1"); });
    bool toast = false;
    // The toast has no handle of its own, so it is looked for two levels below the window, as a
    // label inside a box. The cast gives null for views that are not labels, and the text is read
    // only after that check.
    for (const auto& box : window->subviews()) {
        for (const auto& view : box->subviews()) {
            auto label = std::dynamic_pointer_cast<ui::Label>(view);
            toast = toast || (label && label->text() == "岚币兑换流量成功");
        }
    }
    EXPECT_TRUE(toast);
}

// Starts with what the fixture's login stored from the server's own answer, then sends a second
// login with a chosen reply. The stored names differ from the reply's: "ltmRate" is read back as
// "discount", and "headimg" as "headImg".
TEST_F(ReplyDispatchTest, LoginAnswerStoresProfileAndObjectStoreSettingsThenPosts) {
    EXPECT_EQ(KQDataStorage::readLoginInfo().at("uname"), kPhone);
    EXPECT_EQ(KQDataStorage::readInfo("discount"), "85");
    EXPECT_EQ(KQDataStorage::readLoginOutStatue(), "0");
    EXPECT_EQ(session->csBucketName(), "flowwallet-avatars");
    EXPECT_EQ(session->csEndPoint(), "objects.example.test");
    EXPECT_EQ(session->csKey(), "access-key-id");
    EXPECT_EQ(session->csSecretKey(), "object-store-secret-key");
    EXPECT_EQ(session->csheadImg(), "headimg");

    // An answer without "birthday" removes the stored one and stores the rest all the same.
    KQDataStorage::saveInfo("1990-01-01", "birthDay");
    // The login in SetUp has already set this to "0". Without the change to "1" the check for "0"
    // below would hold even if the second answer did not touch it.
    KQDataStorage::saveLoginOutStatue("1");
    Listener heard({ "notification_login_success_300010" });
    json reply = success("100020", { { "phone", kPhone },
                                     { "sex", "1" },
                                     { "address", "杭州" },
                                     { "headimg", "http://x/h.png" },
                                     { "qq", "123" },
                                     { "ltmRate", "90" } });
    answerWith("100021", reply, [] { I::loginAction(kPhone, kPassword, ""); });
    EXPECT_EQ(heard.count("notification_login_success_300010"), 1u);
    EXPECT_TRUE(heard.lastHadNoObject("notification_login_success_300010"));
    EXPECT_FALSE(KQDataStorage::readInfo("birthDay").has_value());
    EXPECT_EQ(KQDataStorage::readInfo("address"), "杭州");
    EXPECT_EQ(KQDataStorage::readInfo("headImg"), "http://x/h.png");
    EXPECT_EQ(KQDataStorage::readInfo("qq"), "123");
    EXPECT_EQ(KQDataStorage::readInfo("discount"), "90");
    EXPECT_EQ(KQDataStorage::readLoginOutStatue(), "0");
    EXPECT_EQ(session->csSecretKey(), "") << "an answer without object-store settings clears them";
}

// The observer reads the storage at the moment of the post. Reading it after the wait would pass
// just as well if the values were stored after the notification, and a screen that redraws on the
// notification would then show old ones.
TEST_F(ReplyDispatchTest, BalanceAnswerStoresSumsBeforeItsNotification) {
    json reply = success("200080", { { "korbi", "12.50" },
                                     { "u1", "100" },
                                     { "u2", "200" },
                                     { "u3", "300" },
                                     { "un1", "1" },
                                     { "un2", "2" } }); // un3 absent: 0
    std::optional<std::string> seenBalance;
    std::optional<std::string> seenAll;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        "notification_login_success_300210", nullptr, [&](const fnd::Notification&) {
            EXPECT_TRUE(fnd::isMainThread());
            seenBalance = KQDataStorage::readLBinBalanceInfo();
            seenAll = KQDataStorage::readIspStateFlow("0", "1");
        });
    answerWith("200081", reply, [] { I::getLBinBalance(); });
    ASSERT_TRUE(waitFor([&] { return seenBalance.has_value(); }));
    fnd::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(seenBalance, "12.50");
    EXPECT_EQ(seenAll, "600");
    // Each row is carrier, state and expected sum. State 1 comes from u1 to u3 and state 2 from
    // un1 to un3, and carrier 0 holds the total over the three: 100 + 200 + 300 = 600 for state 1,
    // and 1 + 2 + 0 = 3 for state 2, where the missing un3 counts as zero.
    const std::vector<std::tuple<const char*, const char*, const char*>> sums = {
        { "0", "1", "600" }, { "0", "2", "3" }, { "1", "1", "100" }, { "1", "2", "1" },
        { "2", "1", "200" }, { "2", "2", "2" }, { "3", "1", "300" }, { "3", "2", "0" },
    };
    for (const auto& [isp, state, value] : sums) {
        EXPECT_EQ(KQDataStorage::readIspStateFlow(isp, state), value) << isp << state;
    }

    // The older summing over a package list, by carrier and state.
    http->sumFlow(json::array({ { { "isp", "1" }, { "state", "0" }, { "volume", "10" } },
                                { { "isp", "1" }, { "state", "1" }, { "volume", "20" } },
                                { { "isp", "3" }, { "state", "2" }, { "volume", "5" } },
                                { { "isp", "0" }, { "state", "1" }, { "volume", "999" } },
                                { { "isp", "9" }, { "state", "1" }, { "volume", "999" } } }));
    // A package's state is not the state it is stored under: 0 goes to stored state 2, while 1 and
    // 2 both go to stored state 1. So the 10 with state 0 is read back under "2", and the 5 with
    // state 2 under "1".
    EXPECT_EQ(KQDataStorage::readIspStateFlow("1", "2"), "10");
    EXPECT_EQ(KQDataStorage::readIspStateFlow("1", "1"), "20");
    EXPECT_EQ(KQDataStorage::readIspStateFlow("3", "1"), "5");
    // The total is 20 + 5 = 25. The two packages of 999, with carriers 0 and 9, are left out of
    // it: carrier 0 is the place of the total and not a carrier that a package can add to.
    EXPECT_EQ(KQDataStorage::readIspStateFlow("0", "1"), "25");
    EXPECT_EQ(KQDataStorage::readIspStateFlow("0", "2"), "10");
}

// The same value is sent as text and as JSON numbers, once as a balance and once as the login's
// rate. Text is kept as written, so "12.50" keeps its last zero, while the number 12.5 becomes
// "12.5" and the float 30.0 becomes "30" with no decimal part.
TEST_F(ReplyDispatchTest, NumbersAreReadAsTheNumbersTheyAreWhetherTextOrJson) {
    struct Case {
        const char* name;
        json value;
        const char* stored;
    };
    const Case cases[] = {
        { "text", "12.50", "12.50" },
        { "a fraction", 12.5, "12.5" },
        { "an integer", 30, "30" },
        { "a whole float", 30.0, "30" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last two cases both store "30". Without the stale value, the last balance check
        // would pass on what the case before it had left.
        KQDataStorage::saveLBinBalanceInfo(std::string("stale"));
        Listener heard({ "notification_login_success_300210" });
        answerWith("200081", success("200080", { { "korbi", c.value } }), [] { I::getLBinBalance(); });
        ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300210") == 1; }));
        EXPECT_EQ(KQDataStorage::readLBinBalanceInfo(), c.stored);

        answerWith("100021", success("100020", { { "phone", kPhone }, { "ltmRate", c.value } }),
                   [] { I::loginAction(kPhone, kPassword, ""); });
        EXPECT_EQ(KQDataStorage::readInfo("discount"), c.stored);
    }
}

TEST_F(ReplyDispatchTest, PerCarrierSumsThatOverflowAreHeldAtTheLimitAndLogged) {
    // The reply-dispatch fuzz target's input that found it: two bytes of its own, then the reply.
    std::string input = readFile(std::string(FW_ROAD_FIXTURES) + "/sumflow211-overflow.json");
    // An empty or cut-off fixture file stops the test here. Without this check substr(2) would
    // throw for a file shorter than two bytes, or the parser would be handed an empty text.
    ASSERT_GT(input.size(), 2u);
    auto reply = json::parse(input.substr(2));
    // The capture has to exist before the answer is handled, because the line it looks for is
    // logged while the sums are made.
    fnd::LogCapture log;
    Listener heard({ "notification_login_success_300210" });
    answerWith("200081", reply, [] { I::getLBinBalance(); });
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300210") == 1; }));
    // The expected text is the largest signed 64-bit number. Carrier 1 is at that limit and
    // carrier 2 adds 1, so the two together no longer fit; the total is to stay at the limit and
    // not wrap round to a negative number.
    EXPECT_EQ(KQDataStorage::readIspStateFlow("0", "1"), "9223372036854775807");
    EXPECT_EQ(KQDataStorage::readIspStateFlow("1", "1"), "9223372036854775807");
    EXPECT_EQ(KQDataStorage::readIspStateFlow("2", "1"), "1");
    EXPECT_TRUE(log.contains("do not fit a 64-bit number"));

    // The summing over a package list holds the same way.
    http->sumFlow(json::array({ { { "isp", "1" }, { "state", "1" }, { "volume", "9223372036854775807" } },
                                { { "isp", "1" }, { "state", "1" }, { "volume", "5" } },
                                { { "isp", "2" }, { "state", "1" }, { "volume", "-9223372036854775808" } },
                                { { "isp", "2" }, { "state", "1" }, { "volume", "-1" } } }));
    // Both ends are held: the largest number plus 5 stays the largest, and the smallest number
    // plus -1 stays the smallest. Each carrier needs its two packages, as the first alone still
    // fits.
    EXPECT_EQ(KQDataStorage::readIspStateFlow("1", "1"), "9223372036854775807");
    EXPECT_EQ(KQDataStorage::readIspStateFlow("2", "1"), "-9223372036854775808");
}

// Uses the server's own answers with nothing injected. One refresh call leads to four requests,
// and the activity list that comes back goes to the home's notification and into the cache table.
TEST_F(ReplyDispatchTest, HomeRefreshAsksForBannersActivitiesAndMessagesAndTheHomeTakesTheActivities) {
    Listener heard(kAllNames);
    size_t before = server->received().size();
    KQServerInterface::getLbinFlowNonList();
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_400010_h") == 1; }));
    waitIdle();
    auto received = server->received();
    std::vector<std::string> codes;
    for (size_t i = before; i < received.size(); ++i) {
        codes.push_back(received[i].code);
    }
    // Has to stop the test when requests are missing, since the lines below read the first code
    // and sort from the second on.
    ASSERT_EQ(codes.size(), 4u);
    EXPECT_EQ(codes[0], "200111");
    // The three follow-up requests may reach the server in any order, so only they are sorted.
    // 200111 keeps its place at the front, which is why the expected list starts with it although
    // 100131 is smaller.
    std::sort(codes.begin() + 1, codes.end());
    EXPECT_EQ(codes, (std::vector<std::string> { "200111", "100131", "300021", "400011" }));
    EXPECT_EQ(
        lastRequest("400011"),
        (json { { "code", "400011" }, { "type", "2" }, { "ispCx", "5" }, { "curPage", "1" }, { "pageSize", "10" } }));
    EXPECT_EQ(lastRequest("100131"),
              (json { { "code", "100131" }, { "curPage", "1" }, { "pageSize", "10" }, { "status", "0" } }));
    EXPECT_EQ(heard.count("notification_login_success_300210"), 1u);
    EXPECT_EQ(heard.count("notification_login_success_400010"), 0u) << "the activities went to the home only";
    EXPECT_EQ(heard.count("notification_login_success_100130_h"), 1u);
    EXPECT_FALSE(session->isHome()) << "cleared by the activity answer";
    EXPECT_TRUE(session->isOnce());
    auto cached = KQDatabaseOperation::Instance().getActivitydateTodb();
    // The cache takes at most ten activities: a list of 4 is cached whole, one of 25 as 10 rows.
    // The notification still carries the full list.
    EXPECT_EQ(cached.size(), std::min<size_t>(heard.lastJson("notification_login_success_400010_h")->size(), 10));
    EXPECT_FALSE(cached.empty()) << "the demo server has activities";

    // An answer to a query the home did not send is its asker's, whatever isHome says, and
    // leaves the cache.
    session->setIsHome(true);
    Listener later(kAllNames);
    // The reply's list is empty on purpose. Were it taken for the home's, the cache would be
    // emptied, which the comparison with the earlier rows below would show.
    answerWith("400011", success("400010", { { "activity", json::array() }, { "ispCx", "1" } }),
               [] { I::queryActivity("2", "1", "1", "10"); });
    EXPECT_EQ(later.names(), std::vector<std::string> { "notification_login_success_400010" });
    EXPECT_EQ(KQDatabaseOperation::Instance().getActivitydateTodb(), cached);
}

// Several activity queries are under way at once here, so a single flag in the session cannot tell
// whose answer has come. Each answer has to be matched with the request that asked for it, even
// when a later query is answered first.
TEST_F(ReplyDispatchTest, ActivityAnswersGoToTheQueryThatAskedWhileTheHomeWaitsForItsOwn) {
    // The home's activity answer is held back while other screens' queries are answered.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Released below, or at the end should an assertion return first: the server's thread
    // must not stay held.
    std::shared_ptr<void> releaseAtEnd(nullptr, [&release](void*) { release.set_value(); });
    json homeList = json::array({ { { "title", "首页活动" } } });
    // Runs at the server when the home's query arrives and blocks there until the gate opens. The
    // gate and the list are captured by value, so the reply does not depend on those locals; it is
    // sealed only after the wait, under the key handed in with the request.
    server->injectOnce("400011", [gate, homeList](const RoadServer::Received&, const std::string& key) {
        gate.wait();
        return RoadServer::seal(success("400010", { { "activity", homeList }, { "ispCx", "5" } }).dump(), key)
            .value_or("");
    });
    Listener heard(kAllNames);
    KQServerInterface::getLbinFlowNonList();
    // The home's query must be at the server before the other queries are sent. Otherwise one of
    // them could take the held reply, and the home would get a list meant for another screen.
    ASSERT_TRUE(waitFor([&] { return server->count("400011") == 1; }));
    ASSERT_TRUE(session->isHome());
    auto cachedBefore = KQDatabaseOperation::Instance().getActivitydateTodb();

    struct Case {
        const char* name;
        std::function<void()> query;
    };
    // The second query has the very fields the home sends: type 2, carrier 5, page 1, size 10.
    // Neither the request's content nor the reply's can tell the two apart, so a dispatch that
    // compared fields would fail this row.
    const std::vector<Case> others = {
        { "the older activity page", [] { I::queryActivity("0", "5", "1", "10"); } },
        { "the earn-data tab, the same query as the home's", [] { I::queryActivity("2", "5", "1", "10"); } },
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        json list = json::array({ { { "title", other.name } } });
        Listener one({ "notification_login_success_400010", "notification_login_success_400010_h" });
        server->injectOnce("400011",
                           RoadServer::sealedReply(success("400010", { { "activity", list }, { "ispCx", "5" } })));
        other.query();
        ASSERT_TRUE(waitFor([&] { return one.total() > 0; })); // waitIdle() would wait for the held one
        EXPECT_EQ(one.names(), std::vector<std::string> { "notification_login_success_400010" });
        EXPECT_EQ(one.lastJson("notification_login_success_400010"), list);
        EXPECT_TRUE(session->isHome()) << "the home still waits";
        EXPECT_EQ(KQDatabaseOperation::Instance().getActivitydateTodb(), cachedBefore);
    }

    // The custom deleter runs even though the pointer is null, and that opens the gate. After the
    // reset the shared_ptr owns nothing, so its destructor does not run the deleter again; a
    // second set_value() on the promise would throw.
    releaseAtEnd.reset();
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_400010_h") == 1; }));
    waitIdle();
    EXPECT_EQ(heard.lastJson("notification_login_success_400010_h"), homeList);
    // This listener has heard the whole test, so the plain notification must have come once for
    // each of the other queries, twice in all. A third would mean that the home's answer was
    // posted under that name too.
    EXPECT_EQ(heard.count("notification_login_success_400010"), others.size());
    EXPECT_FALSE(session->isHome());
    auto cached = KQDatabaseOperation::Instance().getActivitydateTodb();
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].value("title", ""), "首页活动");
}

// Begins with a real refusal by the server, then goes through made-up failures. An alert comes
// only with a message that is not empty, and a reply with no status counts as a failure too.
// Answer 200050 is the exception: it posts its own notification, shows no alert although it has a
// message, and leaves the overlay up.
TEST_F(ReplyDispatchTest, FailureShowsTheServersMessage) {
    LoadingOverlay::showConnecting();
    KQServerInterface::reChangeFlow("no-such-package"); // the real server refuses it
    ASSERT_TRUE(waitFor([&] { return driver.currentAlert().has_value(); }));
    auto alert = *driver.currentAlert();
    EXPECT_EQ(alert.title, "提示信息");
    EXPECT_FALSE(alert.message.empty());
    EXPECT_EQ(alert.buttons, (std::vector<std::string> { "确定" }));
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(driver.pressAlertButton("确定"));

    struct Case {
        const char* name;
        json reply;
        bool alert;
        bool overlayHidden;
        std::vector<std::string> posts;
    };
    const Case cases[] = {
        { "with a message", { { "mc", "QRC:0003" }, { "ms", "流量包已使用" }, { "code", "200010" } }, true, true, {} },
        { "empty message", { { "mc", "QRC:0003" }, { "ms", "" }, { "code", "200010" } }, false, true, {} },
        { "no message", { { "mc", "QRC:0009" }, { "code", "200010" } }, false, true, {} },
        { "no status at all", { { "ms", "没有状态" }, { "code", "200010" } }, true, true, {} },
        { "answer 200050",
          { { "mc", "QRC:0003" }, { "ms", "失败" }, { "code", "200050" } },
          false,
          false,
          { "notification_login_fail_300190" } },
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Listener heard(kAllNames);
        // Put up again for every case, since otherwise the check that the overlay is gone would
        // hold without the reply having done anything.
        LoadingOverlay::showConnecting();
        answerWith("200011", tc.reply, [] { I::reChangeFlow("F"); });
        EXPECT_EQ(driver.currentAlert().has_value(), tc.alert);
        if (tc.alert) {
            EXPECT_EQ(driver.currentAlert()->title, "提示信息");
            EXPECT_EQ(driver.currentAlert()->message, tc.reply["ms"].get<std::string>());
        }
        EXPECT_EQ(!overlayShown(), tc.overlayHidden);
        EXPECT_EQ(heard.names(), tc.posts);
        dismissAlerts();
        // The 200050 case leaves the overlay showing, so it is taken down here whatever the case
        // did.
        overlay->hideView();
    }
}

TEST_F(ReplyDispatchTest, UnusableRepliesAreIgnoredAndTakeTheOverlayAway) {
    // Raw replies go out as they are, so the cases that should get past decryption are sealed
    // here, under the key the client holds. The same copy shows at the end of each case that the
    // reply did not change the key.
    const std::string key = http->desSecretKey();
    // Far deeper than the JSON reader takes, yet small enough to seal.
    std::string deep(20000, '[');
    // The brackets match, so these 40000 characters are well-formed JSON. Only the depth of the
    // nesting can be the reason to refuse them.
    deep += std::string(20000, ']');
    struct Case {
        const char* name;
        RoadServer::Injector reply;
    };
    // The cases fail at different steps: decoding, decryption, parsing, the check for an object at
    // the top, the nesting limit and the escapes. In the last one, E6 opens a three-byte UTF-8
    // character but only two bytes follow in all, and it is sealed without the escape step because
    // escaping would turn the percent signs into ordinary text.
    const Case cases[] = {
        { "not Base64", RoadServer::rawReply("this is no envelope") },
        { "empty body", RoadServer::rawReply("") },
        { "sealed under another key",
          RoadServer::rawReply(RoadServer::seal(success("400010").dump(), "AQIDBAUGBwg=").value()) },
        { "sealed text that is no JSON", RoadServer::rawReply(RoadServer::seal("hello", key).value()) },
        { "sealed JSON array", RoadServer::rawReply(RoadServer::seal("[1,2,3]", key).value()) },
        { "sealed JSON nested too deep", RoadServer::rawReply(RoadServer::seal(deep, key).value()) },
        { "broken escapes", RoadServer::rawReply(sealUnescaped("{\"mc\":\"%E6%B5\"}", key)) },
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Listener heard(kAllNames);
        LoadingOverlay::showConnecting();
        server->injectOnce("400011", tc.reply);
        answerWithInjected("400011", [] { I::queryActivity("2", "5", "1", "10"); });
        EXPECT_EQ(heard.total(), 0u);
        EXPECT_FALSE(driver.currentAlert().has_value());
        EXPECT_FALSE(overlayShown()) << "an unusable reply must not leave the overlay up";
        // An unusable reply must not be taken for an expired key, which would start a new key
        // request and a login.
        EXPECT_FALSE(http->isReloginRunning());
        EXPECT_EQ(http->desSecretKey(), key);
    }

    // Odd member types are read as text or not at all, never trusted blindly.
    Listener heard(kAllNames);
    // The code is a number here and still finds its notification, and the activity member is a
    // string where a list belongs. The later replies have a code too long for a 64-bit number, and
    // an object in place of the list of flows, whose notification is still expected once.
    answerWith("400011", json { { "mc", "DELIVRD" }, { "code", 400010 }, { "activity", "not a list" }, { "ispCx", 5 } },
               [] { I::queryActivity("2", "5", "1", "10"); });
    EXPECT_EQ(heard.names(), (std::vector<std::string> { "notification_login_success_400010" }));
    answerWith("200081", json { { "mc", "DELIVRD" }, { "code", "99999999999999999999999" } },
               [] { I::getLBinBalance(); });
    answerWith("200041", success("200040", { { "flows", { { "a", 1 } } } }), [] { I::getFlowList(); });
    EXPECT_EQ(heard.count("notification_login_success_300070"), 1u);
}

// A list reply's detail line shows the reply's start, cut between characters, and says how
// much of it there was: thousands of characters on one console line help no one.
TEST_F(ReplyDispatchTest, ALongReplyIsLoggedByItsStart) {
    // Eighty entries of about 40 bytes make a reply of over 3000 bytes, far past the 600 allowed
    // for the log line. The names mix ASCII with three-byte characters, so a cut made by bytes
    // alone could fall inside one.
    json flows = json::array();
    for (int i = 0; i < 80; ++i) {
        flows.push_back({ { "name", "移动50M流量包" }, { "code", std::to_string(i) } });
    }
    fnd::LogCapture log;
    answerWith("200041", success("200040", { { "flows", flows } }), [] { I::getFlowList(); });
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
        // rfind() with position 0 tests only the start of the line, so lines that merely mention
        // the text further on are not counted.
        if (line.rfind("KQHttpRequest: reply to 200041, ", 0) == 0) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log.lines());
    const std::string& line = lines[0];
    EXPECT_LT(line.size(), 600u);
    // nlohmann::json keeps an object's keys sorted, so "code" comes before "flows" whatever the
    // order they were added in, and this start of the reply is fixed.
    EXPECT_NE(line.find("{\"code\":\"200040\",\"flows\":[{\"code\":\"0\""), std::string::npos) << line;
    EXPECT_NE(line.find(" bytes shown)"), std::string::npos) << line;
    EXPECT_TRUE(fnd::isValidUtf8(line)) << "cut between characters";
}

// Two kinds of prompt are compared. Registration and password recovery post when the prompt is
// dismissed, while a password change posts at once and its prompt only informs. A reply handled
// while the registration prompt is open cancels the post that its dismissal would have made.
TEST_F(ReplyDispatchTest, SuccessPromptsPostOnlyWhenDismissedUndisturbed) {
    Listener heard(kAllNames);
    answerWith("100031", success("100030"), [] { I::userRegister("", kOtherPhone, "", "secret1", "1"); });
    ASSERT_TRUE(driver.currentAlert().has_value());
    EXPECT_EQ(driver.currentAlert()->title, "提示信息");
    EXPECT_EQ(driver.currentAlert()->message, "恭喜注册成功!");
    EXPECT_EQ(heard.total(), 0u);
    EXPECT_TRUE(driver.pressAlertButton("确定"));
    EXPECT_EQ(heard.names(), (std::vector<std::string> { "notification_login_success_300030" }));

    // Another reply while the prompt is open: its dismissal posts nothing.
    answerWith("100031", success("100030"), [] { I::userRegister("", kOtherPhone, "", "secret1", "1"); });
    // This second reply posts a notification of its own, so the check below counts only the
    // registration's: it is still 1 from the first prompt.
    answerWith("200011", success("200010"), [] { I::reChangeFlow("F"); });
    EXPECT_TRUE(driver.pressAlertButton("确定"));
    EXPECT_EQ(heard.count("notification_login_success_300030"), 1u);

    answerWith("100051", success("100050"), [] { I::searchScrete(kOtherPhone, "secret1", "1"); });
    EXPECT_EQ(driver.currentAlert()->message, "密码找回成功!");
    EXPECT_TRUE(driver.pressAlertButton("确定"));
    EXPECT_EQ(heard.count("notification_login_success_300150"), 1u);

    answerWith("100061", success("100060"), [] { I::changeScrete("secret2", kPassword); });
    EXPECT_EQ(heard.count("notification_login_success_300160"), 1u) << "posted at once";
    EXPECT_EQ(driver.currentAlert()->message, "密码修改成功!");
    // Taken after the post made at once and before the button is pressed, so the comparison covers
    // the dismissal alone and would notice a post under any of the listened names.
    size_t total = heard.total();
    EXPECT_TRUE(driver.pressAlertButton("确定"));
    EXPECT_EQ(heard.total(), total) << "nothing on dismissal";

    answerWith("100011", success("100010"), [] { I::getMsgVCode(kOtherPhone); });
    ASSERT_TRUE(driver.currentAlert().has_value());
    EXPECT_EQ(driver.currentAlert()->title, "提示");
    EXPECT_EQ(driver.currentAlert()->message, "验证码已发送");
    EXPECT_EQ(driver.currentAlert()->buttons, (std::vector<std::string> { "确定" }));
}

// The fixture's login made the first key request, so a count of two means that the logout's answer
// caused one more. The count rises when the request arrives, so the new key can be read only after
// waitIdle(). It must be the last key issued, and no re-login may be left running, since the
// person has just logged out.
TEST_F(ReplyDispatchTest, LogoutAnswerInClearAsksForANewKey) {
    std::string oldKey = http->desSecretKey();
    KQServerInterface::userLogOut();
    ASSERT_TRUE(waitFor([&] { return server->count("100001") == 2; }));
    waitIdle();
    EXPECT_NE(http->desSecretKey(), oldKey);
    EXPECT_EQ(http->desSecretKey(), server->issuedKeys().back());
    EXPECT_FALSE(http->isReloginRunning());
}

} // namespace
} // namespace fwtest
