#include "tools/appserver/AppServer.h"
#include "tools/appserver/Formats.h"
#include "tools/appserver/WireCodec.h"

#include "tools/appclient/SealedClient.h"
#include "tests/support/DatabaseDamage.h"
#include "tests/support/TestSupport.h"

#include "net/HcFormDataRequest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/network/CookieStorage.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using appsrv::AppServer;
using appsrv::AppServerConfig;
using nlohmann::json;

namespace {

// The application's client, which waits as long as the watchdog to connect and for a reply
// (its own default is seconds): a reply held up on a busy machine fails a test only there.
class AppClient : public appcli::SealedClient {
public:
    explicit AppClient(int port, std::string bootstrapKey = appsrv::kDefaultBootstrapKey)
        : AppClient(Options { .port = port, .bootstrapKey = std::move(bootstrapKey) }) {}
    explicit AppClient(Options options) : SealedClient(withWatchdog(std::move(options))) {}

private:
    static Options withWatchdog(Options options) {
        options.timeoutSeconds = fwtest::kWatchdogSeconds;
        return options;
    }
};

// A plain HTTP client of the server, with the watchdog's time-outs (the library's own are
// seconds).
class PlainClient : public httplib::Client {
public:
    explicit PlainClient(int port) : httplib::Client("127.0.0.1", port) {
        const auto seconds = static_cast<time_t>(fwtest::kWatchdogSeconds);
        set_connection_timeout(seconds);
        set_read_timeout(seconds);
        set_write_timeout(seconds);
    }
};

constexpr const char* kMobile = "13800138000"; // demo accounts, one per carrier
constexpr const char* kMobilePassword = "demo1234";
constexpr const char* kUnicom = "13012345678";
constexpr const char* kUnicomPassword = "demo5678";
constexpr const char* kTelecom = "18912345678";
constexpr const char* kTelecomPassword = "demo9012";

constexpr double kDay = 86400.0;

std::string today() {
    return appsrv::format::dayText(fnd::now());
}

std::string yearAgo() {
    return appsrv::format::dayText(fnd::now() - 365 * kDay);
}

json page(const std::string& type) {
    return {
        { "type", type }, { "beginTime", yearAgo() }, { "endTime", today() }, { "curPage", "1" }, { "pageSize", "15" }
    };
}

// 岚币 text ("12.3") in hundredths.
int64_t hundredths(const json& text) {
    return std::llround(std::stod(text.get<std::string>()) * 100);
}

// Every value of a reply is text; only the version answer's "ismust" is a number.
bool allText(const json& value) {
    if (value.is_string()) {
        return true;
    }
    if (value.is_array() || value.is_object()) {
        for (const auto& item : value) {
            if (!allText(item)) {
                return false;
            }
        }
        return true;
    }
    return false;
}

json findPackage(const json& packages, const std::string& isp) {
    for (const auto& package : packages) {
        if (package["isp"] == isp) {
            return package;
        }
    }
    return nullptr;
}

bool holdsCode(const json& packages, const std::string& code) {
    for (const auto& package : packages) {
        if (package["code"] == code) {
            return true;
        }
    }
    return false;
}

// The rows a query of a database file answers, each value as text.
std::vector<std::vector<std::string>> rowsOf(const std::string& path, const char* sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string>& row = rows.emplace_back();
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                row.emplace_back(text ? text : "");
            }
        }
    }
    EXPECT_TRUE(statement) << sql << ": " << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// How a password is changed, on a demo account of its own.
struct PasswordChange {
    const char* name;
    const char* number;
    const char* password;
    bool recovery; // by code, else the change through the phone's own session
};
constexpr PasswordChange kPasswordChanges[] = {
    { "a change", kMobile, kMobilePassword, false },
    { "a recovery", kUnicom, kUnicomPassword, true },
};

// Holds every password check on its hashing thread while held, counting the checks made:
// a burst of attempts is then all in hand at once, whatever the machine's pace.
class HeldHashing {
public:
    appsrv::password::Hook hook() {
        return [this](appsrv::password::Stage stage, const std::string&) {
            std::unique_lock lock(m_mutex);
            if (stage == appsrv::password::Stage::Queued) {
                ++m_checks;
                m_changed.notify_all();
            } else {
                m_changed.wait(lock, [&] { return !m_held; });
            }
        };
    }

    // Sends `count` attempts at once, holding their checks until each attempt has been
    // answered or is waiting for its check (and `whileHeld` has run); answers the checks
    // made and the answers' "mc".
    std::pair<size_t, std::map<std::string, int>> burst(size_t count, const std::function<json()>& attempt,
                                                        const std::function<void()>& whileHeld = {}) {
        {
            std::lock_guard lock(m_mutex);
            m_held = true;
            m_checks = 0;
            m_answered = 0;
        }
        std::vector<std::future<json>> replies;
        for (size_t i = 0; i < count; ++i) {
            replies.push_back(std::async(std::launch::async, [&] {
                json reply = attempt();
                std::lock_guard lock(m_mutex);
                ++m_answered;
                m_changed.notify_all();
                return reply;
            }));
        }
        {
            std::unique_lock lock(m_mutex);
            EXPECT_TRUE(m_changed.wait_for(lock, std::chrono::duration<double>(fwtest::kWatchdogSeconds),
                                           [&] { return m_answered + m_checks >= count; }))
                << m_answered << " answered, " << m_checks << " checking";
        }
        if (whileHeld) {
            whileHeld();
        }
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
            m_changed.notify_all();
        }
        std::map<std::string, int> answers;
        for (auto& reply : replies) {
            json answer = reply.get();
            ++answers[answer.is_object() ? answer.value("mc", "") : "no answer"];
        }
        std::lock_guard lock(m_mutex);
        return { m_checks, answers };
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held { false };
    size_t m_checks { 0 };
    size_t m_answered { 0 };
};

class AppServerTest : public testing::Test {
protected:
    void SetUp() override {
        m_config.seedDemo = true;
        // A cheap hash keeps the many logins quick (and the sanitizer builds bearable).
        m_config.passwordIterations = 1000;
        // The front's time-outs far beyond the watchdog: a test held up on a busy machine
        // meets none of them.
        m_config.http.readTimeoutSeconds = 10 * fwtest::kWatchdogSeconds;
        m_config.http.keepAliveTimeoutSeconds = 10 * fwtest::kWatchdogSeconds;
        m_config.http.writeTimeoutSeconds = 10 * fwtest::kWatchdogSeconds;
        m_config.smsSink = [this](const std::string& phone, const std::string& code) {
            std::lock_guard lock(m_smsMutex);
            m_sms[phone] = code;
        };
        start();
    }

    void start() {
        m_server = std::make_unique<AppServer>(m_config);
        std::optional<fnd::Error> error;
        auto port = m_server->start(0, &error);
        ASSERT_TRUE(port.has_value()) << (error ? error->debugDescription() : "");
        m_port = *port;
    }

    // Restarts the server with its store in a file of `dir`.
    void restartOnFile(const fwtest::TempDir& dir) {
        m_server->stop();
        m_config.databasePath = dir.file("appserver.db");
        start();
    }

    AppClient loggedIn(const char* phone, const char* password) {
        AppClient client(m_port);
        json reply = client.login(phone, password);
        EXPECT_EQ(reply["mc"], "DELIVRD") << reply.dump();
        return client;
    }

    // A client from the address, with the device cookie given (none when empty).
    AppClient client(const std::string& address, const std::string& device = {}) {
        AppClient made(AppClient::Options { .port = m_port, .localAddress = address });
        made.setCookie("appdevice", device);
        return made;
    }

    std::string smsCodeFor(const std::string& phone) {
        std::lock_guard lock(m_smsMutex);
        auto it = m_sms.find(phone);
        return it == m_sms.end() ? std::string() : it->second;
    }

    // The phone, logged in to the number, makes the password `fresh` by a change through
    // its session or by a recovery with a code.
    void changePassword(AppClient& phone, const PasswordChange& change, const char* fresh) {
        if (change.recovery) {
            ASSERT_TRUE(phone.fetchKey());
            ASSERT_EQ(phone.sealed("100011", { { "uphone", change.number } })["mc"], "DELIVRD");
            ASSERT_EQ(phone.sealed("100051", { { "uphone", change.number },
                                               { "newPass", fresh },
                                               { "ucode", smsCodeFor(change.number) } })["mc"],
                      "DELIVRD");
        } else {
            ASSERT_EQ(phone.sealed("100061", { { "oldPass", change.password }, { "newPass", fresh } })["mc"],
                      "DELIVRD");
        }
    }

    AppServerConfig m_config;
    std::mutex m_smsMutex;
    std::map<std::string, std::string> m_sms;
    int m_port { 0 };
    // Last, so that it goes first: its workers write the messages above until it has stopped.
    std::unique_ptr<AppServer> m_server;
};

} // namespace

TEST_F(AppServerTest, KeyRequestIsAnsweredInClearWithTheKeyWrappedUnderTheBootstrapKey) {
    AppClient client(m_port);
    json reply = client.plain("100001");
    EXPECT_EQ(reply["mc"], "DELIVRD");
    EXPECT_EQ(reply["code"], "100000");
    ASSERT_TRUE(reply["k"].is_string());
    auto key = appsrv::wire::open(reply["k"].get<std::string>(), "Rk4dPq7WmZs=");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(appsrv::wire::base64Decode(*key)->size(), 8u);

    // Every key request opens a new session with a key of its own.
    ASSERT_TRUE(client.fetchKey());
    std::string first = client.key();
    ASSERT_TRUE(client.fetchKey());
    EXPECT_NE(first, client.key());
}

TEST_F(AppServerTest, BootstrapKeyIsASetting) {
    m_server->stop();
    m_config.bootstrapKey = "AAECAwQFBgc=";
    start();
    AppClient standard(m_port);
    EXPECT_FALSE(standard.fetchKey());
    AppClient configured(m_port, "AAECAwQFBgc=");
    EXPECT_TRUE(configured.fetchKey());
}

TEST_F(AppServerTest, LoginAnswersTheProfile) {
    AppClient client(m_port);
    json reply = client.login(kMobile, kMobilePassword);
    EXPECT_TRUE(client.lastReplyWasSealed());
    EXPECT_EQ(reply["mc"], "DELIVRD");
    EXPECT_EQ(reply["code"], "100020");
    EXPECT_EQ(reply["phone"], kMobile);
    EXPECT_EQ(reply["sex"], "1");
    EXPECT_EQ(reply["birthday"], "1990-05-01");
    EXPECT_EQ(reply["qq"], "10001");
    EXPECT_EQ(reply["ltmRate"], "85");
    EXPECT_TRUE(reply.contains("address") && reply.contains("headimg"));
    EXPECT_FALSE(reply.contains("csBucketName")); // no object store configured

    // A number typed with blanks is the same account.
    EXPECT_EQ(AppClient(m_port).login("138 0013 8000", kMobilePassword)["mc"], "DELIVRD");
}

TEST_F(AppServerTest, LoginCarriesTheObjectStoreSettingsWhenConfigured) {
    m_server->stop();
    m_config.objectStore = { "avatars", "http://127.0.0.1:9000", "access", "secret", "headimg" };
    start();
    json reply = AppClient(m_port).login(kMobile, kMobilePassword);
    EXPECT_EQ(reply["csBucketName"], "avatars");
    EXPECT_EQ(reply["csEndPoint"], "http://127.0.0.1:9000");
    EXPECT_EQ(reply["csKey"], "access");
    EXPECT_EQ(reply["csSecretKey"], "secret");
    EXPECT_EQ(reply["csheadImg"], "headimg");
}

TEST_F(AppServerTest, RefusedLoginsCarryTheStatusTheReloginUnderstands) {
    json wrong = AppClient(m_port).login(kMobile, "wrong-password");
    EXPECT_EQ(wrong["mc"], "QRC:0000");
    EXPECT_EQ(wrong["code"], "100020");
    EXPECT_FALSE(wrong["ms"].get<std::string>().empty());
    json unknown = AppClient(m_port).login("13900009999", "whatever");
    EXPECT_EQ(unknown["mc"], "QRC:0006");
    EXPECT_FALSE(unknown["ms"].get<std::string>().empty());
}

TEST_F(AppServerTest, EveryRequestCodeAnswersWithItsReplyCodeAndTheMembersTheClientReads) {
    struct Case {
        const char* code;
        json params;
        std::vector<const char*> members;
    };
    const std::vector<Case> sealedCases = {
        { "100011", { { "uphone", "13900001111" } }, {} },
        { "100041",
          { { "headImg", "" },
            { "qq", "123" },
            { "birthDay", "1990-05-02" },
            { "address", "" },
            { "nickName", kMobile },
            { "sex", "1" } },
          {} },
        { "100081", { { "signIp", "" }, { "signAddress", "" } }, { "signLbCount" } },
        { "100091", { { "beginTime", yearAgo() }, { "endTime", today() } }, { "qd" } },
        { "100101", { { "curPage", "1" }, { "pageSize", "10" }, { "status", "2" } }, { "item" } },
        { "100111", { { "msgId", "" }, { "type", "0" } }, {} },
        { "100131", { { "curPage", "1" }, { "pageSize", "10" }, { "status", "0" } }, { "item" } },
        { "100141", { { "msgId", "" }, { "type", "0" } }, {} },
        { "200041", json::object(), { "flows" } },
        { "200081", json::object(), { "korbi", "u1", "u2", "u3", "un1", "un2", "un3" } },
        { "200091", json::object(), { "hb" } },
        { "200101", page("8"), { "his", "count", "sum", "type" } },
        { "200111", json::object(), { "korbi", "u1", "u2", "u3", "un1", "un2", "un3" } },
        { "200121", page("0"), { "his", "count", "type" } },
        { "300021", json::object(), { "images" } },
        { "400011",
          { { "type", "2" }, { "ispCx", "5" }, { "curPage", "1" }, { "pageSize", "10" } },
          { "activity", "ispCx" } },
        // Last: a change ends the login it comes through.
        { "100061", { { "newPass", kMobilePassword }, { "oldPass", kMobilePassword } }, {} },
    };
    AppClient client = loggedIn(kMobile, kMobilePassword);
    for (const Case& test : sealedCases) {
        json reply = client.sealed(test.code, test.params);
        SCOPED_TRACE(test.code);
        EXPECT_TRUE(client.lastReplyWasSealed());
        EXPECT_EQ(reply["mc"], "DELIVRD") << reply.dump();
        EXPECT_EQ(reply["code"], std::to_string(std::stoll(test.code) - 1));
        for (const char* member : test.members) {
            EXPECT_TRUE(reply.contains(member)) << member;
        }
        EXPECT_TRUE(allText(reply)) << reply.dump();
    }

    const std::vector<Case> plainCases = {
        { "100001", json::object(), { "k" } },
        { "300011", { { "type", "1" } }, { "ismust", "appv" } },
        { "300031", json::object(), { "img" } },
        { "500011",
          json::object(),
          { "host1", "port1", "host3", "port3", "mdopDXKey", "mdopDXSecret", "mdopIsstart" } },
        { "500021", { { "phone", "13800000000" } }, { "card" } },
    };
    for (const Case& test : plainCases) {
        json reply = client.plain(test.code, test.params);
        SCOPED_TRACE(test.code);
        EXPECT_EQ(reply["mc"], "DELIVRD") << reply.dump();
        EXPECT_EQ(reply["code"], std::to_string(std::stoll(test.code) - 1));
        for (const char* member : test.members) {
            EXPECT_TRUE(reply.contains(member)) << member;
        }
    }

    // The logout answers in clear and ends the session.
    json logout = client.sealed("100071");
    EXPECT_FALSE(client.lastReplyWasSealed());
    EXPECT_EQ(logout["mc"], "DELIVRD");
    EXPECT_EQ(logout["code"], "100070");
    EXPECT_EQ(client.sealed("200081")["mc"], "QRC:0005");
}

TEST_F(AppServerTest, ListsCarryTheRecordFieldsTheScreensRead) {
    AppClient client = loggedIn(kMobile, kMobilePassword);
    json stocked = client.sealed("200091")["hb"];
    ASSERT_FALSE(stocked.empty());
    for (const char* key : { "code", "createTime", "fname", "from", "isp", "lbPrice", "volume" }) {
        EXPECT_TRUE(stocked[0].contains(key)) << key;
    }
    json envelopes = client.sealed("200101", page("0"));
    ASSERT_FALSE(envelopes["his"].empty());
    for (const char* key : { "tname", "fname", "createTime", "isp", "from", "to", "volume", "hongbao", "next_type" }) {
        EXPECT_TRUE(envelopes["his"][0].contains(key)) << key;
    }
    json statement = client.sealed("200101", page("8"));
    EXPECT_EQ(statement["type"], "8");
    ASSERT_EQ(statement["his"].size(), 15u); // a year of history fills the first page
    for (const char* key : { "fname", "from", "tname", "to", "isp", "type", "volume", "createTime", "opeType" }) {
        EXPECT_TRUE(statement["his"][0].contains(key)) << key;
    }
    // "yyyy-MM-dd+HH:mm:ss.0", newest first.
    std::string newest = statement["his"][0]["createTime"];
    ASSERT_EQ(newest.size(), 21u);
    EXPECT_EQ(newest[10], '+');
    EXPECT_GE(newest, statement["his"][14]["createTime"].get<std::string>());
    json second = client.sealed("200101", { { "type", "8" },
                                            { "beginTime", yearAgo() },
                                            { "endTime", today() },
                                            { "curPage", "2" },
                                            { "pageSize", "15" } });
    EXPECT_NE(second["his"][0], statement["his"][0]);

    json coins = client.sealed("200121", page("0"))["his"];
    ASSERT_FALSE(coins.empty());
    for (const char* key : { "amount", "type", "time", "event", "evttype" }) {
        EXPECT_TRUE(coins[0].contains(key)) << key;
    }
    json products = client.sealed("200041")["flows"];
    ASSERT_EQ(products.size(), 18u); // six sizes for each of three carriers
    for (const char* key : { "createdate", "isp", "model", "name", "tmprice", "volume" }) {
        EXPECT_TRUE(products[0].contains(key)) << key;
    }
    json activities =
        client.sealed("400011", { { "type", "2" }, { "ispCx", "3" }, { "curPage", "1" }, { "pageSize", "10" } });
    EXPECT_EQ(activities["ispCx"], "3");
    ASSERT_FALSE(activities["activity"].empty());
    for (const auto& activity : activities["activity"]) {
        EXPECT_TRUE(activity["isp"] == "3" || activity["isp"] == "5") << activity.dump();
        for (const char* key :
             { "address", "beginTime", "createTime", "desc", "endTime", "isp", "pic", "state", "title" }) {
            EXPECT_TRUE(activity.contains(key)) << key;
        }
    }
    json banners = client.sealed("300021")["images"];
    ASSERT_EQ(banners.size(), 3u);
    EXPECT_TRUE(banners[0].contains("url") && banners[0].contains("jumpLink") && banners[0].contains("title"));
    json messages = client.sealed("100131", { { "curPage", "1" }, { "pageSize", "10" }, { "status", "2" } })["item"];
    ASSERT_FALSE(messages.empty());
    for (const char* key : { "id", "volume", "isp", "from", "send", "status", "remark", "createtime" }) {
        EXPECT_TRUE(messages[0].contains(key)) << key;
    }
}

TEST_F(AppServerTest, RechargeUsesAStockedPackageOfTheOwnCarrierOnce) {
    AppClient client = loggedIn(kMobile, kMobilePassword);
    json before = client.sealed("200081");
    json package = findPackage(client.sealed("200091")["hb"], "1");
    ASSERT_TRUE(package.is_object());
    std::string code = package["code"];
    int64_t volume = std::stoll(package["volume"].get<std::string>());

    json reply = client.sealed("200011", { { "flowId", code } });
    EXPECT_EQ(reply["mc"], "DELIVRD");
    EXPECT_EQ(reply["code"], "200010");
    EXPECT_FALSE(holdsCode(client.sealed("200091")["hb"], code));
    json after = client.sealed("200081");
    EXPECT_EQ(std::stoll(after["un1"].get<std::string>()), std::stoll(before["un1"].get<std::string>()) - volume);
    EXPECT_EQ(std::stoll(after["u1"].get<std::string>()), std::stoll(before["u1"].get<std::string>()) + volume);
    json record = client.sealed("200101", page("1"))["his"][0];
    EXPECT_EQ(record["type"], "1");
    EXPECT_EQ(record["opeType"], "1");
    EXPECT_EQ(record["volume"], package["volume"]);

    json again = client.sealed("200011", { { "flowId", code } });
    EXPECT_EQ(again["mc"], "QRC:0003");
    EXPECT_FALSE(again["ms"].get<std::string>().empty());
    json foreign = findPackage(client.sealed("200091")["hb"], "2"); // a China Telecom package
    ASSERT_TRUE(foreign.is_object());
    EXPECT_EQ(client.sealed("200011", { { "flowId", foreign["code"] } })["mc"], "QRC:0003");
}

TEST_F(AppServerTest, GiftMovesThePackageToTheReceiver) {
    AppClient sender = loggedIn(kMobile, kMobilePassword);
    json package = findPackage(sender.sealed("200091")["hb"], "2");
    ASSERT_TRUE(package.is_object());
    std::string code = package["code"];

    json reply = sender.sealed("200021", { { "flowId", code }, { "receiver", kUnicom } });
    EXPECT_EQ(reply["mc"], "DELIVRD");
    EXPECT_EQ(reply["code"], "200020");
    EXPECT_FALSE(holdsCode(sender.sealed("200091")["hb"], code));
    json sent = sender.sealed("200101", page("2"))["his"][0];
    EXPECT_EQ(sent["to"], kUnicom);
    EXPECT_EQ(sent["tname"], "小枢");
    EXPECT_EQ(sent["volume"], package["volume"]);
    EXPECT_EQ(sender.sealed("200021", { { "flowId", code }, { "receiver", kUnicom } })["mc"], "QRC:0003");

    AppClient receiver = loggedIn(kUnicom, kUnicomPassword);
    json received = nullptr;
    json held = receiver.sealed("200091")["hb"];
    for (const auto& item : held) {
        if (item["from"] == kMobile && item["volume"] == package["volume"] && item["isp"] == "2") {
            received = item;
        }
    }
    ASSERT_TRUE(received.is_object()) << held.dump();
    EXPECT_EQ(received["fname"], "小岚");
    json envelope = receiver.sealed("200101", page("0"))["his"][0];
    EXPECT_EQ(envelope["hongbao"], received["code"]);
    EXPECT_EQ(envelope["next_type"], "0");
    json unread = receiver.sealed("100131", { { "curPage", "1" }, { "pageSize", "10" }, { "status", "0" } })["item"];
    ASSERT_FALSE(unread.empty());
    EXPECT_EQ(unread[0]["send"], "小岚");
    EXPECT_EQ(unread[0]["status"], "0");

    // Once used, the envelope shows as used.
    ASSERT_EQ(receiver.sealed("200071", { { "flowId", received["code"] } })["mc"], "DELIVRD");
    EXPECT_NE(receiver.sealed("200101", page("0"))["his"][0]["next_type"], "0");
}

TEST_F(AppServerTest, GiftRefusesBadReceivers) {
    AppClient client = loggedIn(kMobile, kMobilePassword);
    std::string code = client.sealed("200091")["hb"][0]["code"];
    EXPECT_EQ(client.sealed("200021", { { "flowId", code }, { "receiver", kMobile } })["mc"], "QRC:0003");
    EXPECT_EQ(client.sealed("200021", { { "flowId", code }, { "receiver", "12345" } })["mc"], "QRC:0001");
    EXPECT_EQ(client.sealed("200021", { { "flowId", "no-such-package" }, { "receiver", kUnicom } })["mc"], "QRC:0003");
    EXPECT_TRUE(holdsCode(client.sealed("200091")["hb"], code));

    // A number takes a gift exactly when it can ask for a code to sign up with: the
    // numbers of the carriers' prefix table.
    AppClient newcomer(m_port);
    ASSERT_TRUE(newcomer.fetchKey());
    const std::pair<const char*, const char*> numbers[] = {
        { "17712345678", "DELIVRD" },  { "15412345678", "DELIVRD" },  { "19912345678", "QRC:0001" },
        { "16612345678", "QRC:0001" }, { "14712345678", "QRC:0001" }, { "17412345678", "QRC:0001" },
    };
    for (const auto& [number, status] : numbers) {
        SCOPED_TRACE(number);
        std::string package = client.sealed("200091")["hb"][0]["code"];
        EXPECT_EQ(client.sealed("200021", { { "flowId", package }, { "receiver", number } })["mc"], status);
        EXPECT_EQ(newcomer.sealed("100011", { { "uphone", number } })["mc"], status);
    }
}

TEST_F(AppServerTest, ExchangeCreditsTheDiscountedValue) {
    AppClient client = loggedIn(kMobile, kMobilePassword);
    json package = findPackage(client.sealed("200091")["hb"], "3");
    ASSERT_TRUE(package.is_object());
    int64_t before = hundredths(client.sealed("200081")["korbi"]);

    json reply = client.sealed("200071", { { "flowId", package["code"] } });
    EXPECT_EQ(reply["mc"], "DELIVRD");
    EXPECT_EQ(reply["code"], "200070");
    int64_t credit = (hundredths(package["lbPrice"]) * 85 + 50) / 100;
    EXPECT_EQ(hundredths(client.sealed("200081")["korbi"]), before + credit);
    json record = client.sealed("200121", page("2"))["his"][0];
    EXPECT_EQ(record["evttype"], "2");
    EXPECT_EQ(hundredths(record["amount"]), credit);
    EXPECT_EQ(record["event"], "3||" + package["volume"].get<std::string>());
    EXPECT_EQ(client.sealed("200101", page("4"))["his"][0]["volume"], package["volume"]);
}

TEST_F(AppServerTest, PurchaseSpendsCoinsAndStocksThePackage) {
    AppClient client = loggedIn(kMobile, kMobilePassword);
    json product = client.sealed("200041")["flows"][1];
    int64_t before = hundredths(client.sealed("200081")["korbi"]);
    size_t stocked = client.sealed("200091")["hb"].size();

    json reply = client.sealed("200061", { { "model", product["model"] }, { "num", "1" } });
    EXPECT_EQ(reply["mc"], "DELIVRD");
    EXPECT_EQ(reply["code"], "200060");
    EXPECT_EQ(hundredths(client.sealed("200081")["korbi"]), before - hundredths(product["tmprice"]));
    json packages = client.sealed("200091")["hb"];
    ASSERT_EQ(packages.size(), stocked + 1);
    EXPECT_EQ(packages.back()["volume"], product["volume"]);
    EXPECT_EQ(packages.back()["isp"], product["isp"]);
    json record = client.sealed("200121", page("1"))["his"][0];
    EXPECT_EQ(record["event"], product["isp"].get<std::string>() + "||" + product["volume"].get<std::string>());
    EXPECT_EQ(client.sealed("200101", page("3"))["his"][0]["type"], "3");

    EXPECT_EQ(client.sealed("200061", { { "model", "999999" }, { "num", "1" } })["mc"], "QRC:0003");
    EXPECT_EQ(client.sealed("200061", { { "model", product["model"] }, { "num", "0" } })["mc"], "QRC:0001");
}

TEST_F(AppServerTest, PurchaseBeyondTheBalanceChangesNothing) {
    AppClient client = loggedIn(kTelecom, kTelecomPassword);
    json balanceBefore = client.sealed("200081")["korbi"];
    size_t stocked = client.sealed("200091")["hb"].size();
    json reply = client.sealed("200061", { { "model", "2006" }, { "num", "1" } }); // 电信2048M, 55 岚币
    EXPECT_EQ(reply["mc"], "QRC:0002");
    EXPECT_FALSE(reply["ms"].get<std::string>().empty());
    EXPECT_EQ(client.sealed("200081")["korbi"], balanceBefore);
    EXPECT_EQ(client.sealed("200091")["hb"].size(), stocked);
}

TEST_F(AppServerTest, CheckInOnceADay) {
    AppClient client = loggedIn(kMobile, kMobilePassword);
    int64_t before = hundredths(client.sealed("200081")["korbi"]);
    json reply = client.sealed("100081", { { "signIp", "" }, { "signAddress", "" } });
    EXPECT_EQ(reply["mc"], "DELIVRD");
    EXPECT_EQ(reply["signLbCount"], "0.1");
    EXPECT_EQ(hundredths(client.sealed("200081")["korbi"]), before + 10);
    EXPECT_EQ(client.sealed("100081", { { "signIp", "" }, { "signAddress", "" } })["mc"], "QRC:0003");

    json history = client.sealed("100091", { { "beginTime", today() }, { "endTime", today() } })["qd"];
    ASSERT_EQ(history.size(), 1u);
    std::string signTime = history[0]["signTime"];
    EXPECT_EQ(signTime.substr(0, 11), today() + "+");
    EXPECT_EQ(client.sealed("100091", { { "beginTime", "2026-02-30" }, { "endTime", today() } })["mc"], "QRC:0001");
}

TEST_F(AppServerTest, MessagesAreMarkedReadAndDeleted) {
    AppClient client = loggedIn(kMobile, kMobilePassword);
    auto friendPage = [&](const char* status) {
        return client.sealed("100131", { { "curPage", "1" }, { "pageSize", "100" }, { "status", status } })["item"];
    };
    ASSERT_FALSE(friendPage("0").empty());
    size_t total = friendPage("2").size();
    EXPECT_EQ(client.sealed("100141", { { "msgId", "" }, { "type", "0" } })["mc"], "DELIVRD");
    EXPECT_TRUE(friendPage("0").empty());
    EXPECT_EQ(friendPage("1").size(), total);

    std::string id = friendPage("2")[0]["id"];
    EXPECT_EQ(client.sealed("100141", { { "msgId", id }, { "type", "1" } })["mc"], "DELIVRD");
    EXPECT_EQ(friendPage("2").size(), total - 1);
    EXPECT_EQ(client.sealed("100141", { { "msgId", id }, { "type", "1" } })["mc"], "QRC:0003");

    // Activity messages are a list of their own.
    auto activityPage = [&](const char* status) {
        return client.sealed("100101", { { "curPage", "1" }, { "pageSize", "10" }, { "status", status } })["item"];
    };
    ASSERT_FALSE(activityPage("0").empty());
    EXPECT_EQ(client.sealed("100111", { { "msgId", "" }, { "type", "0" } })["mc"], "DELIVRD");
    EXPECT_TRUE(activityPage("0").empty());
}

TEST_F(AppServerTest, SignUpWithAnSmsCodeAndReceiveWhatWasGiftedBefore) {
    const std::string newcomer = "13900001111";
    // A gift to a number that has no account yet waits for it.
    AppClient giver = loggedIn(kMobile, kMobilePassword);
    json package = findPackage(giver.sealed("200091")["hb"], "1");
    ASSERT_EQ(giver.sealed("200021", { { "flowId", package["code"] }, { "receiver", newcomer } })["mc"], "DELIVRD");

    AppClient client(m_port);
    ASSERT_TRUE(client.fetchKey());
    EXPECT_EQ(client.sealed("100011", { { "uphone", newcomer } })["mc"], "DELIVRD");
    std::string code = smsCodeFor(newcomer);
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(client.sealed("100011", { { "uphone", newcomer } })["mc"], "QRC:0004"); // too soon again

    auto signUp = [&](const std::string& password, const std::string& smsCode) {
        return client.sealed("100031", { { "uname", newcomer },
                                         { "uimg", "" },
                                         { "uphone", newcomer },
                                         { "upass", password },
                                         { "ucode", smsCode } });
    };
    EXPECT_EQ(signUp("12345", code)["mc"], "QRC:0001");
    std::string wrongCode = code == "000000" ? "111111" : "000000";
    EXPECT_EQ(signUp("secret123", wrongCode)["mc"], "QRC:0004");
    json accepted = signUp("secret123", code);
    EXPECT_EQ(accepted["mc"], "DELIVRD");
    EXPECT_EQ(accepted["code"], "100030");
    EXPECT_EQ(signUp("secret123", code)["mc"], "QRC:0007");

    AppClient newUser = loggedIn(newcomer.c_str(), "secret123");
    json held = newUser.sealed("200091")["hb"];
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]["from"], kMobile);
    EXPECT_EQ(newUser.sealed("200081")["korbi"], "0");
}

// A recovery ends every login of the number; so does a change, the one it went through
// too: a copy of that session from elsewhere reads nothing more (before, the session that
// made the change stayed logged in, and so did every copy of it).
TEST_F(AppServerTest, PasswordRecoveryAndChangeEndTheNumbersLogins) {
    AppClient other = loggedIn(kUnicom, kUnicomPassword);
    AppClient client(m_port);
    ASSERT_TRUE(client.fetchKey());
    ASSERT_EQ(client.sealed("100011", { { "uphone", kUnicom } })["mc"], "DELIVRD");
    json recovered = client.sealed(
        "100051", { { "uphone", kUnicom }, { "newPass", "fresh-pass" }, { "ucode", smsCodeFor(kUnicom) } });
    EXPECT_EQ(recovered["mc"], "DELIVRD");
    EXPECT_EQ(recovered["code"], "100050");
    EXPECT_EQ(other.sealed("200081")["mc"], "QRC:0005");
    EXPECT_EQ(AppClient(m_port).login(kUnicom, kUnicomPassword)["mc"], "QRC:0000");

    AppClient first = loggedIn(kUnicom, "fresh-pass");
    AppClient second = loggedIn(kUnicom, "fresh-pass");
    AppClient copy(AppClient::Options { .port = m_port, .localAddress = "127.0.0.9" });
    copy.setKey(first.key());
    copy.setCookie("appsession", first.cookie("appsession"));
    ASSERT_EQ(copy.sealed("200081")["mc"], "DELIVRD");
    EXPECT_EQ(first.sealed("100061", { { "newPass", "another1" }, { "oldPass", "not-it" } })["mc"], "QRC:0003");
    EXPECT_EQ(first.sealed("100061", { { "newPass", "short" }, { "oldPass", "fresh-pass" } })["mc"], "QRC:0001");
    json changed = first.sealed("100061", { { "newPass", "another1" }, { "oldPass", "fresh-pass" } });
    EXPECT_EQ(changed["mc"], "DELIVRD");
    EXPECT_EQ(changed["code"], "100060");
    for (AppClient* session : { &first, &copy, &second }) {
        json dropped = session->sealed("200081");
        EXPECT_EQ(dropped["mc"], "QRC:0005");
        EXPECT_TRUE(session->lastReplyWasSealed()) << "the session stays, without its login";
    }
    // The program logs out, and in again with the new password.
    EXPECT_EQ(first.sealed("100071")["mc"], "DELIVRD");
    EXPECT_EQ(first.login(kUnicom, "another1")["mc"], "DELIVRD");
    EXPECT_EQ(first.sealed("200081")["mc"], "DELIVRD");
}

// A password is checked without the store's lock. What was checked against the old password
// while a change or a recovery was made must end in neither a session nor a new password
// after it: the change ended the number's sessions and made strangers of its devices.
TEST_F(AppServerTest, WhatWasCheckedAgainstAPasswordChangedMeanwhileIsRefused) {
    const std::string thiefAddress = "127.0.0.9";
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;    // the thief's next check is held once it runs
    bool holding = false; // it runs, held
    m_server->stop();
    m_config.passwordThreads = 2; // the owner's change runs beside the held check
    m_config.passwordWorkHook = [&](appsrv::password::Stage stage, const std::string& client) {
        std::unique_lock lock(mutex);
        if (stage == appsrv::password::Stage::Started && client == thiefAddress && hold) {
            holding = true;
            changed.notify_all();
            changed.wait(lock, [&] { return !hold; });
        }
    };
    start();
    auto release = [&] {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    };
    const struct {
        const char* name;
        const char* number;
        const char* password;
        bool thiefChanges;  // with a session he has, else logs in
        bool ownerRecovers; // by code, else changes through a session of his own
    } cases[] = {
        { "a login across a change", kMobile, kMobilePassword, false, false },
        { "a login across a recovery", kUnicom, kUnicomPassword, false, true },
        { "a change across a recovery", kTelecom, kTelecomPassword, true, true },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string password = test.password;
        const std::string next = "fresh-pass";
        AppClient thief(AppClient::Options { .port = m_port, .localAddress = thiefAddress });
        if (test.thiefChanges) {
            ASSERT_EQ(thief.login(test.number, password)["mc"], "DELIVRD");
        } else {
            ASSERT_TRUE(thief.fetchKey());
        }
        {
            std::lock_guard lock(mutex);
            hold = true;
            holding = false;
        }
        auto attempt = std::async(std::launch::async, [&] {
            json reply = test.thiefChanges
                             ? thief.sealed("100061", { { "oldPass", password }, { "newPass", "thiefs-own" } })
                             : thief.login(test.number, password);
            return reply["mc"];
        });
        // Let go however the round ends (before the attempt is waited for), so that a failed
        // assertion does not wait for ever.
        std::shared_ptr<void> letGo(nullptr, [&](void*) { release(); });
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::duration<double>(fwtest::kWatchdogSeconds),
                                         [&] { return holding; }));
        }
        AppClient owner(AppClient::Options { .port = m_port, .localAddress = "127.0.0.3" });
        if (!test.ownerRecovers) {
            ASSERT_EQ(owner.login(test.number, password)["mc"], "DELIVRD");
        }
        ASSERT_NO_FATAL_FAILURE(
            changePassword(owner, { test.name, test.number, test.password, test.ownerRecovers }, next.c_str()));
        release();
        EXPECT_EQ(attempt.get(), test.thiefChanges ? "QRC:0003" : "QRC:0000");
        EXPECT_EQ(thief.sealed("200081")["mc"], "QRC:0005") << "no session for the thief";
        EXPECT_EQ(AppClient(AppClient::Options { .port = m_port, .localAddress = "127.0.0.4" })
                      .login(test.number, next)["mc"],
                  "DELIVRD")
            << "the owner's password holds";
    }
}

TEST_F(AppServerTest, ProfileChangeIsKeptAndChecked) {
    AppClient client = loggedIn(kTelecom, kTelecomPassword);
    json reply = client.sealed("100041", { { "headImg", "http://b.example/headimg/ab.png" },
                                           { "qq", "777" },
                                           { "birthDay", "2000-01-31" },
                                           { "address", "上海" },
                                           { "nickName", kTelecom },
                                           { "sex", "2" } });
    EXPECT_EQ(reply["mc"], "DELIVRD");
    EXPECT_EQ(reply["code"], "100040");
    json profile = AppClient(m_port).login(kTelecom, kTelecomPassword);
    EXPECT_EQ(profile["qq"], "777");
    EXPECT_EQ(profile["birthday"], "2000-01-31");
    EXPECT_EQ(profile["address"], "上海");
    EXPECT_EQ(profile["sex"], "2");
    EXPECT_EQ(profile["headimg"], "http://b.example/headimg/ab.png");
    EXPECT_EQ(client.sealed("100041", { { "sex", "9" } })["mc"], "QRC:0001");
    EXPECT_EQ(client.sealed("100041", { { "birthDay", "31/01/2000" } })["mc"], "QRC:0001");

    // Only text changes a field: other values are refused and change nothing.
    for (const json& value : { json(nullptr), json::array({ "a" }), json(42), json::object(), json(true) }) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(client.sealed("100041", { { "nickName", value }, { "qq", "888" } })["mc"], "QRC:0001");
    }
    json kept = AppClient(m_port).login(kTelecom, kTelecomPassword);
    EXPECT_EQ(kept["nickname"], kTelecom);
    EXPECT_EQ(kept["qq"], "777");

    // The longest fields the rules allow make a body of tens of kilobytes.
    std::string longText;
    while (longText.size() + 3 <= 512) {
        longText += "岚";
    }
    json full = client.sealed("100041", { { "headImg", std::string(512, '/') },
                                          { "qq", longText },
                                          { "address", longText },
                                          { "nickName", longText } });
    EXPECT_EQ(full["mc"], "DELIVRD") << full.dump();
    EXPECT_EQ(AppClient(m_port).login(kTelecom, kTelecomPassword)["address"], longText);
}

TEST_F(AppServerTest, SessionWithoutLoginIsSentBackToTheRelogin) {
    AppClient client(m_port);
    ASSERT_TRUE(client.fetchKey());
    json reply = client.sealed("200081");
    EXPECT_TRUE(client.lastReplyWasSealed());
    EXPECT_EQ(reply["mc"], "QRC:0005");
    EXPECT_EQ(reply["code"], "200080");
    // What needs no account works before the login.
    EXPECT_EQ(client.sealed("300021")["mc"], "DELIVRD");
    EXPECT_EQ(
        client.sealed("400011", { { "type", "2" }, { "ispCx", "5" }, { "curPage", "1" }, { "pageSize", "10" } })["mc"],
        "DELIVRD");
}

TEST_F(AppServerTest, UnknownKeysAfterARestartAskForANewKey) {
    AppClient client = loggedIn(kMobile, kMobilePassword);
    m_server->stop();
    start(); // in-memory store: a new server knows no session
    AppClient stale(m_port);
    stale.setKey(client.key());
    json reply = stale.sealed("200081");
    EXPECT_FALSE(stale.lastReplyWasSealed());
    EXPECT_EQ(reply["mc"], "QRC:0005");
    EXPECT_EQ(reply["code"], "200080");
}

TEST_F(AppServerTest, MalformedRequestsGetAClearFailureAndTheServerCarriesOn) {
    AppClient client = loggedIn(kMobile, kMobilePassword);
    auto sealedText = [&](const std::string& text) {
        return AppClient::formBody("param", *appsrv::wire::seal(text, client.key()));
    };
    // Encrypted as it is, without the percent escape.
    auto rawSealed = [&](const std::string& text) {
        auto cipher = appsrv::wire::desEncrypt(fnd::dataFromString(text), client.key());
        return AppClient::formBody("param", appsrv::wire::base64Encode(*cipher));
    };
    // A request whose value nests `depth` deep, as deep as the caps let it: sent as it is (the
    // form takes brackets unescaped) within the body's 2 MiB, and under the key within the
    // cipher's 512,000 bytes.
    auto nested = [](const std::string& code, size_t depth) {
        return R"({"code":")" + code + R"(","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    struct Case {
        const char* name;
        std::string code;
        std::string body;
        const char* status;
        bool sealedReply;
    };
    const std::vector<Case> cases = {
        { "empty body", "200081", "", "QRC:0001", false },
        { "no param", "200081", "other=1", "QRC:0001", false },
        { "broken form escape", "200081", "param=%ZZ", "QRC:0001", false },
        { "not Base64", "200081", AppClient::formBody("param", "not base64!"), "QRC:0001", false },
        { "no key opens it", "200081", AppClient::formBody("param", appsrv::wire::base64Encode(fnd::Data(16, 7))),
          "QRC:0005", false },
        // Under the key its cookie names, but no request: malformed, not "key expired", or
        // the client would fetch a new key and send it again; and in clear, for the server
        // seals only what it understood.
        { "not JSON under the key", "200081", sealedText("not json"), "QRC:0001", false },
        { "JSON that is no object", "200081", sealedText("[1, 2]"), "QRC:0001", false },
        { "escaped invalid UTF-8", "200081", sealedText("{\"code\": \"200081\", \"x\": \"\xFF\xFE\"}"), "QRC:0001",
          false },
        { "raw invalid UTF-8", "200081", rawSealed("{\"code\":\"200081\",\"x\":\"\xC3\x28\"}"), "QRC:0001", false },
        { "code differs from the URL", "200081", sealedText(R"({"code": "200091"})"), "QRC:0001", false },
        { "no code", "200081", sealedText(R"({"type": "1"})"), "QRC:0001", false },
        { "an answer's members", "200081", sealedText(R"({"code": "200081", "mc": "DELIVRD", "ms": ""})"), "QRC:0001",
          false },
        { "unknown code", "999999", sealedText(R"({"code": "999999"})"), "QRC:0001", false },
        { "plain code without JSON", "300011", AppClient::formBody("param", "{oops"), "QRC:0001", false },
        { "nested a million deep", "300011", "param=" + nested("300011", 1000000), "QRC:0001", false },
        { "nested 250,000 deep under the key", "200081", rawSealed(nested("200081", 250000)), "QRC:0001", false },
        { "bad parameter", "200101", sealedText(R"({"code": "200101", "type": "9"})"), "QRC:0001", true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto result = client.post(test.code, test.body);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        auto opened = appsrv::wire::open(result->body, client.key());
        EXPECT_EQ(opened.has_value(), test.sealedReply);
        json reply = json::parse(opened ? *opened : result->body, nullptr, false);
        EXPECT_EQ(reply["mc"], test.status) << reply.dump();
        EXPECT_EQ(reply["code"], std::to_string(std::stoll(test.code) - 1));
        EXPECT_FALSE(reply["ms"].get<std::string>().empty());
    }

    PlainClient http(m_port);
    EXPECT_EQ(http.Get("/rezuvuDovirozuv/APP/200081")->status, 404);
    EXPECT_EQ(client.post("", "param=x", "/rezuvuDovirozuv/APP/20008")->status, 404);
    EXPECT_EQ(client.post("", "param=x", "/elsewhere/200081")->status, 404);
    auto tooLarge = client.post("200081", std::string(3 * 1024 * 1024, 'a'));
    EXPECT_EQ(tooLarge->status, 413);
    json refusal = json::parse(tooLarge->body, nullptr, false);
    EXPECT_EQ(refusal["mc"], "QRC:0001");
    EXPECT_EQ(refusal["code"], "200080");
    EXPECT_FALSE(refusal["ms"].get<std::string>().empty());

    EXPECT_EQ(client.sealed("200081")["mc"], "DELIVRD");
}

TEST_F(AppServerTest, AStrangersEnvelopesNeverActOnOrSealForAnyoneElse) {
    // Thirty people logged in: a stranger's envelope without a cookie is tried against
    // every one of their keys.
    const std::pair<const char*, const char*> accounts[] = { { kMobile, kMobilePassword },
                                                             { kUnicom, kUnicomPassword },
                                                             { kTelecom, kTelecomPassword } };
    std::vector<AppClient> people;
    for (int i = 0; i < 30; ++i) {
        people.push_back(loggedIn(accounts[i % 3].first, accounts[i % 3].second));
    }
    AppClient& victim = people.back();
    auto sealedForSomeone = [&](const std::string& body) {
        return std::any_of(people.begin(), people.end(),
                           [&](const AppClient& person) { return appsrv::wire::open(body, person.key()).has_value(); });
    };
    AppClient stranger(AppClient::Options { .port = m_port, .sendCookies = false });
    auto strangerSends = [&](const char* code, const std::string& param) {
        auto reply = stranger.post(code, AppClient::formBody("param", param));
        EXPECT_TRUE(reply && !sealedForSomeone(reply->body)) << code;
        json clear = json::parse(reply ? reply->body : "", nullptr, false);
        std::string status = clear.is_object() ? clear.value("mc", "") : "";
        EXPECT_TRUE(status == "QRC:0001" || status == "QRC:0005") << (reply ? reply->body : "");
    };
    int64_t coins = hundredths(victim.sealed("200081")["korbi"]);

    // Random one-block envelopes, to a code that does not exist and to the check-in.
    std::mt19937_64 random(20260101);
    for (int i = 0; i < 600; ++i) {
        fnd::Data block(8);
        for (uint8_t& byte : block) {
            byte = static_cast<uint8_t>(random());
        }
        SCOPED_TRACE(i);
        strangerSends(i % 2 ? "100082" : "100081", appsrv::wire::base64Encode(block));
    }

    // An answer sealed under the victim's key that names a request's code, sent back as
    // that request: it never acts.
    m_server->replaceNextReply("200081", { { "code", "100081" }, { "mc", "QRC:0001" }, { "ms", "请求格式错误。" } });
    auto answer =
        victim.post("200081", AppClient::formBody("param", *appsrv::wire::seal(R"({"code":"200081"})", victim.key())));
    ASSERT_TRUE(answer && sealedForSomeone(answer->body));
    for (const char* code : { "100081", "100071" }) {
        strangerSends(code, answer->body);
    }
    EXPECT_EQ(hundredths(victim.sealed("200081")["korbi"]), coins) << "no check-in, still logged in";
}

TEST_F(AppServerTest, LogHasOneLinePerRequestAndNoSecrets) {
    fnd::LogCapture capture;
    AppClient client = loggedIn(kMobile, kMobilePassword);
    client.sealed("100011", { { "uphone", "13900002222" } });
    client.sealed("200081");

    std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("100001"), std::string::npos);
    EXPECT_NE(lines[1].find("100021 user=138****8000 -> DELIVRD"), std::string::npos) << lines[1];
    EXPECT_NE(lines[3].find("200081 user=138****8000 -> DELIVRD"), std::string::npos) << lines[3];
    std::string smsCode = smsCodeFor("13900002222");
    for (const std::string& line : lines) {
        for (const std::string& secret :
             { std::string(kMobilePassword), client.key(), smsCode, std::string(kMobile), std::string("korbi") }) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

TEST_F(AppServerTest, StateSurvivesARestartOnTheSameFile) {
    fwtest::TempDir dir;
    restartOnFile(dir);
    AppClient client = loggedIn(kMobile, kMobilePassword);
    std::string code = findPackage(client.sealed("200091")["hb"], "1")["code"];
    ASSERT_EQ(client.sealed("200011", { { "flowId", code } })["mc"], "DELIVRD");
    json balances = client.sealed("200081");

    m_server->stop();
    start(); // seeding again finds the accounts and adds nothing
    AppClient again = loggedIn(kMobile, kMobilePassword);
    EXPECT_EQ(again.sealed("200081"), balances);
    EXPECT_FALSE(holdsCode(again.sealed("200091")["hb"], code));
    EXPECT_EQ(again.sealed("200041")["flows"].size(), 18u);
}

// The session-key lifetime, measured on the virtual clock.
class AppServerClockTest : public AppServerTest {
protected:
    void SetUp() override {
        m_config.keyLifetimeSeconds = 60;
        AppServerTest::SetUp();
    }
    fwtest::VirtualClockScope m_clock { fnd::kTestEpoch };
};

TEST_F(AppServerClockTest, ExpiredKeyIsAnsweredWithQrc0005InClear) {
    AppClient client = loggedIn(kMobile, kMobilePassword);
    m_clock.advance(59);
    EXPECT_EQ(client.sealed("200081")["mc"], "DELIVRD");
    m_clock.advance(1);
    json reply = client.sealed("200081");
    EXPECT_FALSE(client.lastReplyWasSealed());
    EXPECT_EQ(reply["mc"], "QRC:0005");
    EXPECT_EQ(reply["code"], "200080");

    // The client's recovery: a new key and a new login.
    EXPECT_EQ(client.login(kMobile, kMobilePassword)["mc"], "DELIVRD");
    EXPECT_EQ(client.sealed("200081")["mc"], "DELIVRD");
}

TEST_F(AppServerClockTest, SevenDaysInARowEarnTheSeriesReward) {
    std::vector<std::string> rewards;
    for (int day = 0; day < 7; ++day) {
        AppClient client = loggedIn(kTelecom, kTelecomPassword);
        rewards.push_back(client.sealed("100081", { { "signIp", "" }, { "signAddress", "" } })["signLbCount"]);
        m_clock.advance(kDay);
    }
    EXPECT_EQ(rewards, (std::vector<std::string> { "0.1", "0.1", "0.1", "0.1", "0.1", "0.1", "0.6" }));
    AppClient client = loggedIn(kTelecom, kTelecomPassword);
    json series = client.sealed("200121", page("4"))["his"];
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0]["event"], "7||0.5");
    EXPECT_EQ(series[0]["amount"], "0.5");
}

TEST_F(AppServerClockTest, SmsCodesExpire) {
    AppClient client(m_port);
    ASSERT_TRUE(client.fetchKey());
    ASSERT_EQ(client.sealed("100011", { { "uphone", "13900003333" } })["mc"], "DELIVRD");
    std::string code = smsCodeFor("13900003333");
    m_clock.advance(m_config.sms.lifetimeSeconds);
    ASSERT_TRUE(client.fetchKey());
    json reply = client.sealed("100031", { { "uname", "13900003333" },
                                           { "uimg", "" },
                                           { "uphone", "13900003333" },
                                           { "upass", "secret123" },
                                           { "ucode", code } });
    EXPECT_EQ(reply["mc"], "QRC:0004");
}

TEST_F(AppServerTest, TheKeyAnswersCookieNamesTheSessionAmongMany) {
    m_server->stop();
    m_config.sessions.searchLimit = 4;
    start();
    AppClient early(m_port);
    ASSERT_TRUE(early.fetchKey());
    EXPECT_FALSE(early.cookie("appsession").empty());
    AppClient other(m_port);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(other.fetchKey());
    }
    // Without its cookie the session is beyond the few that a request without one may try;
    // with it, it is found at once.
    AppClient forgetful(appcli::SealedClient::Options { .port = m_port, .sendCookies = false });
    forgetful.setKey(early.key());
    json reply = forgetful.sealed("300021");
    EXPECT_FALSE(forgetful.lastReplyWasSealed());
    EXPECT_EQ(reply["mc"], "QRC:0005");
    EXPECT_EQ(early.sealed("300021")["mc"], "DELIVRD");

    PlainClient http(m_port);
    auto answer = http.Post("/rezuvuDovirozuv/APP/100001", AppClient::formBody("param", R"({"code":"100001"})"),
                            "application/x-www-form-urlencoded");
    ASSERT_TRUE(answer);
    std::string setCookie = answer->get_header_value("Set-Cookie");
    EXPECT_NE(setCookie.find("Path=/rezuvuDovirozuv/APP"), std::string::npos) << setCookie;
    EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos) << setCookie;
}

TEST_F(AppServerTest, TheApplicationsHttpClientSendsTheSessionCookieBack) {
    m_server->stop();
    m_config.sessions.searchLimit = 0; // only the cookie names a session
    start();
    struct EmptiedJar {
        ~EmptiedJar() { pnet::CookieStorage::shared().deleteAll(); }
    } emptiedJar; // the jar is the process's
    auto post = [&](const std::string& code, const std::string& param) {
        auto url = fnd::Url::parse("http://127.0.0.1:" + std::to_string(m_port) + "/rezuvuDovirozuv/APP/" + code);
        auto request = HcFormDataRequest::requestWithURL(url);
        request->setShouldAttemptPersistentConnection(false);
        request->setTimeOutSeconds(fwtest::kWatchdogSeconds); // its own default is seconds
        request->addPostValue(param, std::string("param"));
        request->startSynchronous();
        return request->responseString().value_or("");
    };
    json keyAnswer = json::parse(post("100001", R"({"code": "100001"})"), nullptr, false);
    ASSERT_TRUE(keyAnswer.is_object() && keyAnswer["k"].is_string()) << keyAnswer.dump();
    std::string key = *appsrv::wire::open(keyAnswer["k"].get<std::string>(), appsrv::kDefaultBootstrapKey);
    auto opened = appsrv::wire::open(post("300021", *appsrv::wire::seal(R"({"code": "300021"})", key)), key);
    ASSERT_TRUE(opened);
    EXPECT_EQ(json::parse(*opened)["mc"], "DELIVRD");

    // A login's device cookie is kept beyond the session and sent back: the next login
    // renews the same device rather than being given a new one.
    auto deviceCookie = [&]() -> std::optional<pnet::Cookie> {
        for (const auto& cookie : pnet::CookieStorage::shared().cookiesForUrl(
                 "http://127.0.0.1:" + std::to_string(m_port) + "/rezuvuDovirozuv/APP/100021")) {
            if (cookie.name == "appdevice") {
                return cookie;
            }
        }
        return std::nullopt;
    };
    const std::string login =
        R"({"code": "100021", "uname": ")" + std::string(kMobile) + R"(", "upass": ")" + kMobilePassword + R"("})";
    std::vector<std::string> devices;
    for (int i = 0; i < 2; ++i) {
        auto loggedIn = appsrv::wire::open(post("100021", *appsrv::wire::seal(login, key)), key);
        ASSERT_TRUE(loggedIn);
        EXPECT_EQ(json::parse(*loggedIn)["mc"], "DELIVRD");
        auto device = deviceCookie();
        ASSERT_TRUE(device);
        EXPECT_FALSE(device->isSessionOnly());
        devices.push_back(device->value);
    }
    EXPECT_EQ(devices[0], devices[1]);
}

TEST_F(AppServerTest, KeyRequestsCannotPushLoggedInUsersOut) {
    m_server->stop();
    m_config.sessions.anonymousCapacity = 16;
    start();
    AppClient user = loggedIn(kMobile, kMobilePassword);
    AppClient waiting(m_port);
    ASSERT_TRUE(waiting.fetchKey());
    AppClient flood(m_port);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(flood.fetchKey());
    }
    EXPECT_EQ(user.sealed("200081")["mc"], "DELIVRD");
    EXPECT_EQ(waiting.sealed("300021")["mc"], "QRC:0005"); // anonymous sessions make room among themselves
}

// A login waits for its hash on one of the front's workers. Logins waiting so hold half of
// them at most (more are answered busy at once), so a flood of logins leaves the others to
// everyone else's requests.
TEST_F(AppServerTest, PasswordsAreHashedOnTheirOwnThreadsWhileOtherRequestsGoOn) {
    HeldHashing hashing;
    m_server->stop();
    m_config.passwordThreads = 1;
    m_config.http.workers = 8;
    m_config.passwordWorkHook = hashing.hook();
    start();
    AppClient user = loggedIn(kMobile, kMobilePassword);
    std::atomic<int> address { 10 };
    auto login = [&] {
        AppClient client(AppClient::Options { .port = m_port, .localAddress = "127.0.0." + std::to_string(address++) });
        return client.login(kUnicom, kUnicomPassword);
    };
    auto [checks, answers] = hashing.burst(16, login, [&] {
        EXPECT_EQ(user.sealed("200081")["mc"], "DELIVRD");
        EXPECT_EQ(AppClient(m_port).plain("300011")["mc"], "DELIVRD");
    });
    EXPECT_EQ(checks, 4u);
    EXPECT_EQ(answers["DELIVRD"], 4);
    EXPECT_EQ(answers["QRC:0009"], 12);
}

TEST_F(AppServerTest, ManyQueuedLoginsOfOneAddressDelayAnothersByOneAtMost) {
    std::mutex mutex;
    std::condition_variable changed;
    int queued = 0;
    int permits = 0;
    std::vector<std::string> started; // the clients, in the order their hashes ran
    m_server->stop();
    m_config.passwordThreads = 1;
    m_config.passwordWorkHook = [&](appsrv::password::Stage stage, const std::string& client) {
        std::unique_lock lock(mutex);
        if (stage == appsrv::password::Stage::Queued) {
            ++queued;
        } else {
            started.push_back(client);
            changed.notify_all();
            changed.wait(lock, [&] { return permits > 0; });
            --permits;
        }
        changed.notify_all();
    };
    start();
    auto waitFor = [&](const std::function<bool()>& condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(fwtest::kWatchdogSeconds), condition);
    };
    auto loginFrom = [&](const char* address, const char* phone, const char* password) {
        return std::async(std::launch::async, [=, this] {
            AppClient client(AppClient::Options { .port = m_port, .localAddress = address });
            return client.login(phone, password)["mc"];
        });
    };
    std::vector<std::future<json>> logins;
    for (int i = 0; i < 5; ++i) {
        logins.push_back(loginFrom("127.0.0.2", kMobile, kMobilePassword));
    }
    ASSERT_TRUE(waitFor([&] { return queued == 5 && started.size() == 1; }));
    logins.push_back(loginFrom("127.0.0.3", kUnicom, kUnicomPassword));
    ASSERT_TRUE(waitFor([&] { return queued == 6; }));
    {
        std::lock_guard lock(mutex);
        permits = 6;
        changed.notify_all();
    }
    for (auto& login : logins) {
        EXPECT_EQ(login.get(), "DELIVRD");
    }
    // The other address's hash came after the one running and one more of the first's.
    std::lock_guard lock(mutex);
    std::string order;
    for (const std::string& client : started) {
        order += client.substr(client.size() - 1);
    }
    EXPECT_EQ(order, "223222");
}

TEST_F(AppServerTest, TheDatabaseFilesAreTheOwnersOnly) {
    fwtest::TempDir dir;
    restartOnFile(dir);
    AppClient client = loggedIn(kMobile, kMobilePassword);
    ASSERT_EQ(client.sealed("100081", { { "signIp", "" }, { "signAddress", "" } })["mc"], "DELIVRD");
    for (const char* suffix : { "", "-wal", "-shm" }) {
        struct stat info {};
        ASSERT_EQ(stat((m_config.databasePath + suffix).c_str(), &info), 0) << suffix;
        EXPECT_EQ(info.st_mode & 077, 0u) << suffix;
    }

    m_server->stop();
    chmod(m_config.databasePath.c_str(), 0644); // as an earlier version left it
    start();
    struct stat info {};
    ASSERT_EQ(stat(m_config.databasePath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
}

// A FIFO (or anything else but a regular file) in the place of the database or of one of
// SQLite's files beside it keeps the server from starting, at once and named. Before, a FIFO
// journal held the start for ever (SQLite's look for a leftover journal opens it and waits for a
// writer).
TEST(AppServerStoreTest, ADatabaseFileThatIsNoRegularFileKeepsItFromStarting) {
    for (const char* suffix : { "", "-journal", "-wal", "-shm" }) {
        fwtest::TempDir dir;
        const std::string file = dir.file("appserver.db") + suffix;
        SCOPED_TRACE(file);
        // A database with rows, whose journal SQLite looks into.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dir.file("appserver.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        std::filesystem::remove(file);
        fwtest::makeNotAFile(file, fwtest::NotAFile::Fifo);
        AppServerConfig config;
        config.databasePath = dir.file("appserver.db");
        auto server = std::make_shared<AppServer>(config);
        auto error = std::make_shared<std::optional<fnd::Error>>();
        ASSERT_TRUE(fwtest::endsWithinWatchdog([server, error] { EXPECT_FALSE(server->start(0, error.get())); }));
        ASSERT_TRUE(*error);
        EXPECT_NE((*error)->localizedDescription.find("cannot use " + file + ": "), std::string::npos)
            << (*error)->debugDescription();
    }
}

// A damaged store keeps the server from starting, in one line naming the file, and is left as
// it is: nothing is written to it or made beside it, the demo is never seeded over it (the
// refusals once made a -wal and a -shm beside most of these). Before, five of these
// started (a login then answered "busy" for good, and the file cut to one byte was seeded
// anew), the others were refused in a line that named neither the file nor damage, and the
// index that counted no accounts had the demo seeded over them first, which failed half-way
// with "UNIQUE constraint failed: products.model".
TEST(AppServerStoreTest, ADamagedStoreIsRefusedAndLeftAsItIs) {
    fwtest::TempDir dir;
    AppServerConfig config;
    config.seedDemo = true;
    config.passwordIterations = 1000;
    config.databasePath = dir.file("whole.db");
    {
        AppServer server(config); // seeds it; closed, everything is in the file
        ASSERT_TRUE(server.start(0));
    }
    auto numberOf = [&](const std::string& sql) -> uint32_t {
        auto rows = rowsOf(config.databasePath, sql.c_str());
        return rows.empty() ? 0 : static_cast<uint32_t>(std::stoul(rows[0][0]));
    };
    const uint32_t pageSize = numberOf("PRAGMA page_size");
    const uint32_t users = numberOf("SELECT rootpage FROM sqlite_master WHERE name = 'users'");
    const uint32_t usersIndex = numberOf("SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_autoindex_users_1'");
    const uint32_t products = numberOf("SELECT rootpage FROM sqlite_master WHERE name = 'products'");
    ASSERT_GT(users * usersIndex * products, 0u);
    auto kinds = fwtest::damageToRefuse({ { "the accounts", users }, { "the products", products } },
                                        { { "the accounts' index", usersIndex } }, 97);
    kinds.push_back({ "a page of the accounts' index counting no accounts", [&](const std::string& path) {
                         fwtest::setDatabaseByte(path, (usersIndex - 1) * uint64_t { pageSize } + 3, 0);
                         fwtest::setDatabaseByte(path, (usersIndex - 1) * uint64_t { pageSize } + 4, 0);
                     } });
    for (const auto& [name, damage] : kinds) {
        SCOPED_TRACE(name);
        fwtest::TempDir caseDir;
        config.databasePath = caseDir.file("appserver.db");
        std::filesystem::copy_file(dir.file("whole.db"), config.databasePath);
        damage(config.databasePath);
        const std::string damaged = fwtest::readFile(config.databasePath);

        AppServer server(config);
        std::optional<fnd::Error> error;
        EXPECT_FALSE(server.start(0, &error));
        const std::string line = error ? error->localizedDescription : "(started)";
        EXPECT_NE(line.find(config.databasePath + " is damaged"), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_TRUE(fwtest::readFile(config.databasePath) == damaged) << "written to";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(caseDir.path()), {}), 1) << "a file made beside it";
    }
}

// Over many seeds, damage over the files a kill -9 left (the demo in the file, the last change
// in the -wal): each start takes up every row SQLite reads from them, or refuses with every
// file as it was and none made; never is the demo seeded over them. Before, a file cut to 0
// bytes lost its -wal and had the demo seeded (cut to 1 byte: refused, the -wal gone all the
// same), and refusals made a -wal and a -shm or rewrote the -shm.
TEST(AppServerStoreTest, ADamagedStoreACrashLeftIsTakenUpWholeOrLeftAsItIs) {
    fwtest::TempDir dir;
    AppServerConfig config;
    config.seedDemo = true;
    config.passwordIterations = 1000;
    config.databasePath = dir.file("crashed.db");
    config.extraRecordsPhone = "13800138000";
    config.extraRecordCount = 200;
    config.http.workers = 1; // no request is made, and each of the many starts is quicker
    config.http.loops = 1;
    {
        AppServer server(config); // seeds it; closed, everything is in the file
        ASSERT_TRUE(server.start(0));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(config.databasePath.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE users SET qq = '97097'", nullptr, nullptr, nullptr), SQLITE_OK);
    const fwtest::DatabaseFiles crashLeft = fwtest::readDatabaseFiles(config.databasePath); // as a kill -9 leaves them
    sqlite3_close(db);

    fnd::LogCapture log;
    fwtest::expectEveryDamagedStartWholeOrUntouched(crashLeft, 150, [&](const std::string& path) {
        config.databasePath = path;
        std::optional<std::string> refusal;
        {
            AppServer server(config);
            std::optional<fnd::Error> error;
            if (!server.start(0, &error)) {
                refusal = error ? error->localizedDescription : "(no line)";
            }
        }
        EXPECT_FALSE(log.contains("demo data seeded")) << "seeded over the store";
        log.clear();
        return refusal;
    });
}

TEST_F(AppServerTest, VerificationCodesAreStoredOnlyAsHashes) {
    fwtest::TempDir dir;
    restartOnFile(dir);
    AppClient client(m_port);
    ASSERT_TRUE(client.fetchKey());
    ASSERT_EQ(client.sealed("100011", { { "uphone", "13900004444" } })["mc"], "DELIVRD");
    std::string code = smsCodeFor("13900004444");
    ASSERT_EQ(code.size(), 6u);

    const auto rows = rowsOf(m_config.databasePath, "SELECT * FROM sms_codes");
    for (const auto& row : rows) {
        for (const std::string& text : row) {
            EXPECT_EQ(text.find(code), std::string::npos);
        }
    }
    EXPECT_EQ(rows.size(), 1u);
}

TEST_F(AppServerTest, StoreFailureIsAServerErrorTheClientCanRead) {
    fwtest::TempDir dir;
    restartOnFile(dir);
    AppClient client = loggedIn(kMobile, kMobilePassword);
    // Another connection takes a table away under the running server.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_config.databasePath.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE coin_records", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    json reply = client.sealed("200121", page("0"));
    EXPECT_TRUE(client.lastReplyWasSealed());
    EXPECT_EQ(reply["mc"], "QRC:0009");
    EXPECT_EQ(reply["code"], "200120");
    EXPECT_FALSE(reply["ms"].get<std::string>().empty());
    EXPECT_EQ(client.sealed("200081")["mc"], "DELIVRD");
}

TEST_F(AppServerClockTest, AStrangersWrongCodesNeverRefuseThePersonsOwnCode) {
    auto from = [&](const char* address) {
        AppClient client(AppClient::Options { .port = m_port, .localAddress = address });
        EXPECT_TRUE(client.fetchKey());
        return client;
    };
    auto signUp = [&](AppClient& client, const std::string& number, const std::string& smsCode) {
        return client.sealed(
            "100031",
            { { "uname", number }, { "uphone", number }, { "upass", "secret123" }, { "ucode", smsCode } })["mc"];
    };
    auto wrongFor = [](const std::string& code) { return code == "000000" ? "111111" : "000000"; };
    const std::string number = "13900005555";
    AppClient stranger = from("127.0.0.2");
    AppClient person = from("127.0.0.3");
    ASSERT_EQ(stranger.sealed("100011", { { "uphone", number } })["mc"], "DELIVRD");
    std::string code = smsCodeFor(number);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(signUp(stranger, number, wrongFor(code)), "QRC:0004");
    }
    EXPECT_EQ(signUp(stranger, number, code), "QRC:0004") << "the code is spent for the stranger";
    EXPECT_EQ(person.sealed("100011", { { "uphone", number } })["mc"], "QRC:0004") << "one code a minute";

    m_clock.advance(61);
    stranger = from("127.0.0.2");
    person = from("127.0.0.3");
    ASSERT_EQ(person.sealed("100011", { { "uphone", number } })["mc"], "DELIVRD");
    std::string ownCode = smsCodeFor(number);
    // The stranger's count outlives the code it was made at: a new code buys no new tries.
    json again = stranger.sealed(
        "100031",
        { { "uname", number }, { "uphone", number }, { "upass", "secret123" }, { "ucode", wrongFor(ownCode) } });
    EXPECT_EQ(again["mc"], "QRC:0004");
    EXPECT_NE(again["ms"].get<std::string>().find("次数过多"), std::string::npos) << again["ms"];
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(signUp(stranger, number, wrongFor(ownCode)), "QRC:0004");
    }
    EXPECT_EQ(signUp(person, number, ownCode), "DELIVRD");

    // Guessing a code stays bounded: the wrong tries of a few addresses end it for everyone.
    const std::string other = "13900006666";
    ASSERT_EQ(person.sealed("100011", { { "uphone", other } })["mc"], "DELIVRD");
    std::string otherCode = smsCodeFor(other);
    AppClient second = from("127.0.0.4");
    for (AppClient* guesser : { &stranger, &second }) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(signUp(*guesser, other, wrongFor(otherCode)), "QRC:0004");
        }
    }
    EXPECT_EQ(signUp(person, other, otherCode), "QRC:0004");
}

// A stranger on the owner's address asks a code for the owner's number and enters five
// wrong ones: he is held as before, while the owner's known phone, from the same address,
// recovers the password with the code it asks a minute later. The phone is held by its own
// wrong codes.
TEST_F(AppServerClockTest, AStrangersWrongCodesOnTheOwnersAddressNeverRefuseTheKnownPhonesCode) {
    AppClient phone = client("127.0.0.3");
    ASSERT_EQ(phone.login(kMobile, kMobilePassword)["mc"], "DELIVRD");
    AppClient stranger = client("127.0.0.3");
    ASSERT_TRUE(stranger.fetchKey());
    auto askCode = [&](AppClient& from) {
        EXPECT_EQ(from.sealed("100011", { { "uphone", kMobile } })["mc"], "DELIVRD");
        return smsCodeFor(kMobile);
    };
    auto recover = [&](AppClient& from, const std::string& code) {
        return from.sealed("100051", { { "uphone", kMobile }, { "newPass", "fresh-pass" }, { "ucode", code } })
            .value("ms", "");
    };
    auto wrongFor = [](const std::string& code) { return code == "000000" ? "111111" : "000000"; };
    const std::string strangers = askCode(stranger);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(recover(stranger, wrongFor(strangers)), "验证码错误，请重新输入。");
    }
    m_clock.advance(61); // the sessions' keys are gone with it
    ASSERT_TRUE(stranger.fetchKey() && phone.fetchKey());
    const std::string owners = askCode(phone);
    EXPECT_EQ(recover(stranger, owners), "验证码错误次数过多，请稍后再试。") << "the stranger, as before";
    EXPECT_EQ(recover(phone, owners), "") << "the owner's phone";

    m_clock.advance(61);
    ASSERT_EQ(phone.login(kMobile, "fresh-pass")["mc"], "DELIVRD");
    const std::string again = askCode(phone);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(recover(phone, wrongFor(again)), "验证码错误，请重新输入。");
    }
    EXPECT_EQ(recover(phone, again), "验证码错误次数过多，请稍后再试。") << "the phone, by its own";
}

TEST_F(AppServerClockTest, WrongPasswordsSlowFurtherLoginsOfTheNumber) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(AppClient(m_port).login(kMobile, "wrong-password")["mc"], "QRC:0000");
    }
    // Now each attempt must wait; one during the wait is refused unchecked, and not as a
    // wrong password (the client's re-login would forget the stored one).
    json refused = AppClient(m_port).login(kMobile, kMobilePassword);
    EXPECT_EQ(refused["mc"], "QRC:0003");
    EXPECT_NE(refused["ms"].get<std::string>().find("1秒"), std::string::npos) << refused["ms"];
    EXPECT_EQ(AppClient(m_port).login(kUnicom, kUnicomPassword)["mc"], "DELIVRD"); // other numbers go on

    m_clock.advance(1);
    EXPECT_EQ(AppClient(m_port).login(kMobile, "wrong-password")["mc"], "QRC:0000");
    EXPECT_EQ(AppClient(m_port).login(kMobile, kMobilePassword)["mc"], "QRC:0003");
    m_clock.advance(2);
    EXPECT_EQ(AppClient(m_port).login(kMobile, kMobilePassword)["mc"], "DELIVRD");
    // The good password cleared the count.
    EXPECT_EQ(AppClient(m_port).login(kMobile, "wrong-password")["mc"], "QRC:0000");
    EXPECT_EQ(AppClient(m_port).login(kMobile, kMobilePassword)["mc"], "DELIVRD");
}

TEST_F(AppServerClockTest, AStrangersWrongPasswordsNeverKeepTheOwnerOut) {
    AppClient stranger(AppClient::Options { .port = m_port, .localAddress = "127.0.0.2" });
    AppClient owner(AppClient::Options { .port = m_port, .localAddress = "127.0.0.3" });
    // Four wrong passwords a second for 70 s from one address; the owner logs in from
    // another each second.
    int counted = 0;
    for (int step = 0; step < 280; ++step) {
        counted += stranger.login(kMobile, "wrong-password")["mc"] == "QRC:0000";
        if (step % 4 == 3) {
            ASSERT_EQ(owner.login(kMobile, kMobilePassword)["mc"], "DELIVRD") << "at " << step / 4 << " s";
        }
        m_clock.advance(0.25);
    }
    // No more guesses were checked than one address ever had: five, then one after each
    // wait of 1, 2, 4, 8, 16 and 30 s.
    EXPECT_EQ(counted, 11);
    // Nor does the stranger hold up the logged-in owner's password change.
    EXPECT_EQ(owner.sealed("100061", { { "oldPass", kMobilePassword }, { "newPass", "another1" } })["mc"], "DELIVRD");
}

// A stranger on the owner's address (a shared NAT) guesses as his waits allow, at the
// owner's number or at numbers that do not exist: the owner's phone, known by its cookie,
// still changes the password through its session, held only by its own wrong old
// passwords, and the stranger is held as before.
TEST_F(AppServerClockTest, AStrangerOnTheOwnersAddressNeverHoldsTheKnownPhonesPasswordChange) {
    const struct {
        const char* name;
        const char* address;
        const char* number;
        const char* password;
        bool atTheOwnersNumber;
        int checked; // of the stranger's guesses, one a second for 36 s
    } cases[] = {
        // Five, then one after each wait of 1, 2, 4, 8 and 16 s.
        { "guessing the owner's number", "127.0.0.3", kMobile, kMobilePassword, true, 10 },
        // The address's twenty, then the same waits (but the last).
        { "guessing numbers that do not exist", "127.0.0.4", kUnicom, kUnicomPassword, false, 24 },
    };
    int unknown = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        AppClient phone = client(test.address);
        ASSERT_EQ(phone.login(test.number, test.password)["mc"], "DELIVRD");
        AppClient stranger = client(test.address);
        auto guess = [&] {
            std::string number = test.atTheOwnersNumber ? test.number : fnd::stringFormat("1390000%04d", unknown++);
            return stranger.login(number, "wrong-password").value("mc", "");
        };
        int checked = 0;
        for (int second = 0; second < 36; ++second) {
            checked += guess() != "QRC:0003";
            m_clock.advance(1);
        }
        EXPECT_EQ(checked, test.checked);
        EXPECT_EQ(guess(), "QRC:0003") << "the stranger waits";
        json typo = phone.sealed("100061", { { "oldPass", "typo-password" }, { "newPass", "fresh-pass" } });
        EXPECT_EQ(typo.value("ms", ""), "原密码错误。") << "checked, not held";
        EXPECT_EQ(phone.sealed("100061", { { "oldPass", test.password }, { "newPass", "fresh-pass" } })["mc"],
                  "DELIVRD");
        EXPECT_EQ(guess(), "QRC:0003") << "the stranger still waits";
    }
}

// Guesses sent at once are counted as they are let in: a burst is checked no more than
// guesses one after another would be, at a login and at a logged-in person's change, and
// a wrong one stays counted (bursts after a wait get one check each). The change's are
// counted against its session, from however many addresses its copies come.
TEST_F(AppServerClockTest, ABurstOfGuessesIsCheckedNoMoreThanGuessesOneAtATime) {
    HeldHashing hashing;
    m_server->stop();
    m_config.passwordThreads = 1;
    m_config.passwordWorkHook = hashing.hook();
    start();
    auto guess = [&] {
        return AppClient(AppClient::Options { .port = m_port, .localAddress = "127.0.0.2" })
            .login(kMobile, "wrong-password");
    };
    auto [checked, answers] = hashing.burst(40, guess);
    EXPECT_EQ(checked, 5u);
    EXPECT_EQ(answers["QRC:0000"], 5);
    EXPECT_EQ(answers["QRC:0003"], 35);
    for (int later = 0; later < 2; ++later) {
        m_clock.advance(31);
        EXPECT_EQ(hashing.burst(40, guess).first, 1u) << "a burst 31 s after the last";
    }

    // Copies of the owner's session, each from an address of its own, with the device's
    // cookie or without. Before, each address had a known address's five (40 checked).
    AppClient owner = loggedIn(kUnicom, kUnicomPassword);
    std::atomic<int> copies { 0 };
    auto change = [&] {
        int copy = copies++;
        AppClient session(
            AppClient::Options { .port = m_port, .localAddress = "127.0.1." + std::to_string(copy % 200) });
        session.setKey(owner.key());
        session.setCookie("appsession", owner.cookie("appsession"));
        session.setCookie("appdevice", copy % 2 ? owner.cookie("appdevice") : "");
        return session.sealed("100061", { { "oldPass", "wrong-password" }, { "newPass", "another1" } });
    };
    EXPECT_EQ(hashing.burst(40, change).first, 5u) << "a change";
    for (int later = 0; later < 2; ++later) {
        m_clock.advance(20); // within the session key's minute
        EXPECT_EQ(hashing.burst(40, change).first, 1u) << "a change 20 s after the last";
    }
}

// The owner's typo amid eight strangers' guessing: his right password gets in at the next
// try (each time from an address new to the number).
TEST_F(AppServerClockTest, TheOwnersRightPasswordAfterATypoGetsInAmidGuessing) {
    std::vector<AppClient> strangers;
    for (int i = 0; i < 8; ++i) {
        strangers.emplace_back(
            AppClient::Options { .port = m_port, .localAddress = "127.0.0." + std::to_string(10 + i) });
    }
    int guessed = 0;
    for (int second = 0; second < 40; ++second) {
        for (AppClient& stranger : strangers) {
            guessed += stranger.login(kMobile, "wrong-password")["mc"] == "QRC:0000";
        }
        if (second >= 10 && second % 3 == 0) {
            AppClient owner(AppClient::Options { .port = m_port, .localAddress = "127.0.1." + std::to_string(second) });
            EXPECT_EQ(owner.login(kMobile, "typo-password")["mc"], "QRC:0000");
            EXPECT_EQ(owner.login(kMobile, kMobilePassword)["mc"], "DELIVRD") << "at " << second << " s";
        }
        m_clock.advance(1);
    }
    EXPECT_GE(guessed, 40) << "the strangers spent their free guesses, and the number's";
}

// Sixteen addresses guessing keep the number from every client new to it, but never from
// the owner's phone that logged in before: by its device cookie from wherever it comes,
// or from the address it logged in from without one.
TEST_F(AppServerClockTest, SixteenGuessingAddressesNeverKeepOutAPhoneThatLoggedInBefore) {
    AppClient phone = client("127.0.0.3");
    ASSERT_EQ(phone.login(kMobile, kMobilePassword)["mc"], "DELIVRD");
    const std::string device = phone.cookie("appdevice");
    ASSERT_EQ(device.size(), 32u);
    std::vector<AppClient> strangers;
    for (int i = 0; i < 16; ++i) {
        strangers.push_back(client("127.0.0." + std::to_string(10 + i)));
    }
    for (int second = 0; second < 90; ++second) {
        for (AppClient& stranger : strangers) {
            stranger.login(kMobile, "wrong-password");
        }
        if (second >= 30 && second % 10 == 0) {
            SCOPED_TRACE(testing::Message() << "at " << second << " s");
            AppClient moved = client("127.0.0.4", device); // the phone on another network
            EXPECT_EQ(moved.login(kMobile, kMobilePassword)["mc"], "DELIVRD");
            EXPECT_EQ(phone.login(kMobile, "typo-password")["mc"], "QRC:0000");
            EXPECT_EQ(phone.login(kMobile, kMobilePassword)["mc"], "DELIVRD");
            EXPECT_EQ(client("127.0.0.3").login(kMobile, kMobilePassword)["mc"], "DELIVRD") << "started afresh";
            EXPECT_EQ(client("127.0.0.5").login(kMobile, kMobilePassword)["mc"], "QRC:0003") << "a new client";
        }
        m_clock.advance(1);
    }
}

// A device is known by the token the server gave it to the number, and only until the
// password changes: someone who knew the old password and logged in many times, with
// tokens of his own choosing, is a stranger again after a change or a recovery, and
// neither he nor his cookies keep the owner out.
TEST_F(AppServerClockTest, ADeviceIsKnownByTheServersTokenUntilThePasswordChanges) {
    for (const PasswordChange& test : kPasswordChanges) {
        SCOPED_TRACE(test.name);
        AppClient phone = client("127.0.0.3");
        ASSERT_EQ(phone.login(test.number, test.password)["mc"], "DELIVRD");
        const std::string phoneDevice = phone.cookie("appdevice");
        std::vector<std::string> cookies { "" };
        for (int i = 0; i < 15; ++i) {
            const std::string chosen = fnd::stringFormat("%032x", 0xc0ffee00 + i);
            AppClient thief = client("127.0.0.20", chosen);
            ASSERT_EQ(thief.login(test.number, test.password)["mc"], "DELIVRD");
            EXPECT_NE(thief.cookie("appdevice"), chosen) << "a token the number never issued is replaced";
            cookies.push_back(chosen);
            cookies.push_back(thief.cookie("appdevice"));
        }
        ASSERT_NO_FATAL_FAILURE(changePassword(phone, test, "fresh-pass"));
        if (!test.recovery) {
            EXPECT_NE(phone.cookie("appdevice"), phoneDevice) << "the phone that changed it is given a new token";
        }
        // Five guesses with each of his cookies, and none, from one new address: no more
        // are checked than a stranger's.
        int checked = 0;
        for (const std::string& cookie : cookies) {
            for (int i = 0; i < 5; ++i) {
                checked += client("127.0.0.21", cookie).login(test.number, "wrong-password")["mc"] == "QRC:0000";
            }
        }
        EXPECT_EQ(checked, 5);
        EXPECT_EQ(phone.login(test.number, "fresh-pass")["mc"], "DELIVRD") << "the owner's phone";
        EXPECT_EQ(client("127.0.0.4").login(test.number, "fresh-pass")["mc"], "DELIVRD") << "a new phone";
    }
}

// With a store, what makes a device known outlives a restart: the owner's phone gets in at
// its first try while a stranger guesses from its own address and sixteen more from
// others, and a copy of its token from before a password change or a recovery is a
// stranger's still (after a recovery, which makes a stranger of every client, the phone
// logs in again first).
TEST_F(AppServerClockTest, APhoneStaysKnownAcrossARestartOnTheSameStore) {
    fwtest::TempDir dir;
    restartOnFile(dir);
    for (const PasswordChange& test : kPasswordChanges) {
        SCOPED_TRACE(test.name);
        AppClient phone = client("127.0.0.3");
        ASSERT_EQ(phone.login(test.number, test.password)["mc"], "DELIVRD");
        const std::string stolen = phone.cookie("appdevice");
        ASSERT_NO_FATAL_FAILURE(changePassword(phone, test, "fresh-pass"));
        std::string device = phone.cookie("appdevice");
        m_server->stop();
        start();
        if (test.recovery) {
            AppClient again = client("127.0.0.3", device);
            ASSERT_EQ(again.login(test.number, "fresh-pass")["mc"], "DELIVRD");
            device = again.cookie("appdevice");
        }

        std::vector<AppClient> strangers;
        for (int i = 0; i <= 16; ++i) {
            strangers.push_back(client(i == 0 ? "127.0.0.3" : "127.0.0." + std::to_string(10 + i)));
        }
        for (int second = 0; second <= 10; ++second) {
            for (AppClient& stranger : strangers) {
                stranger.login(test.number, "wrong-password");
            }
            if (second % 5 == 4) {
                SCOPED_TRACE(testing::Message() << "at " << second << " s");
                EXPECT_EQ(client("127.0.0.3", device).login(test.number, "fresh-pass")["mc"], "DELIVRD");
                EXPECT_EQ(client("127.0.0.4", stolen).login(test.number, "wrong-password")["mc"], "QRC:0003")
                    << "the old token, under the crowd's wait";
            }
            m_clock.advance(1);
        }
        // The store knows the device by a digest of its token, never the token itself.
        auto known = rowsOf(m_config.databasePath, "SELECT client FROM known_clients WHERE client LIKE 'd%'");
        EXPECT_FALSE(known.empty());
        for (const auto& row : known) {
            EXPECT_EQ(row[0].size(), 65u);
            EXPECT_EQ(row[0].find(device), std::string::npos);
        }
    }
}

// One address is sent ten codes an hour whatever the numbers, and one number ten a day
// whatever the addresses; a refused request counts for nothing, and one address's flood
// refuses no other.
TEST_F(AppServerClockTest, CodesAreSentWithinALimitForEachAddressAndEachNumber) {
    auto ask = [&](const std::string& address, const std::string& number) {
        AppClient client(AppClient::Options { .port = m_port, .localAddress = address });
        return client.fetchKey() ? client.sealed("100011", { { "uphone", number } }).value("mc", "") : "no key";
    };
    std::vector<std::future<std::string>> flood;
    for (int i = 0; i < 20; ++i) {
        flood.push_back(
            std::async(std::launch::async, [&, i] { return ask("127.0.0.2", "139000011" + std::to_string(10 + i)); }));
    }
    int sent = 0;
    for (auto& reply : flood) {
        sent += reply.get() == "DELIVRD";
    }
    EXPECT_EQ(sent, 10);
    EXPECT_EQ(ask("127.0.0.3", "13900001200"), "DELIVRD") << "another address";
    m_clock.advance(1800);
    EXPECT_EQ(ask("127.0.0.2", "13900001201"), "QRC:0004");
    m_clock.advance(1801); // an hour after the ten, but not after the refused one
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ask("127.0.0.2", "139000013" + std::to_string(10 + i)), "DELIVRD") << i;
    }
    EXPECT_EQ(ask("127.0.0.2", "13900001400"), "QRC:0004");

    const std::string victim = "13900001500";
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ask("127.0.2." + std::to_string(i), victim), "DELIVRD") << i;
        m_clock.advance(61);
    }
    EXPECT_EQ(ask("127.0.2.10", victim), "QRC:0004");
    m_clock.advance(2 * 3600);
    // Another number's code is sent meanwhile: old sends are pruned as it is counted, and
    // the victim's, two hours old, must outlive that.
    EXPECT_EQ(ask("127.0.2.12", "13900001501"), "DELIVRD");
    EXPECT_EQ(ask("127.0.2.11", victim), "QRC:0004") << "two hours on, within the day";
    m_clock.advance(kDay - 2 * 3600);
    EXPECT_EQ(ask("127.0.2.10", victim), "DELIVRD");
}

namespace {

TEST_F(AppServerTest, TheStoreLookupAndTheAdvertPictureAreServedBesideTheProtocol) {
    fwtest::TempDir dir;
    const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + "picture bytes";
    fwtest::writeFile(dir.file("advert.png"), picture);
    m_server->stop();
    m_config.advertImageFile = dir.file("advert.png");
    m_config.store.version = "3.0.1";
    start();

    const std::string here = "127.0.0.1:" + std::to_string(m_port);
    json advert = AppClient(m_port).plain("300031");
    EXPECT_EQ(advert["img"], "http://" + here + "/rezuvuDovirozuv/advert/advert.png");
    PlainClient http(m_port);
    auto served = http.Get("/rezuvuDovirozuv/advert/advert.png");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, picture);
    EXPECT_EQ(served->get_header_value("Content-Type"), "image/png");

    auto lookup = http.Post("/lookup?id=1083162457", "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(lookup);
    json found = json::parse(lookup->body);
    EXPECT_EQ(found["resultCount"], 1);
    EXPECT_EQ(found["results"][0]["version"], "3.0.1");
    EXPECT_EQ(found["results"][0]["trackViewUrl"], "http://" + here + "/store/app/id1083162457");
    auto other = http.Post("/lookup?id=7", "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(other);
    EXPECT_EQ(json::parse(other->body)["results"], json::array());

    // Without a picture the advert answer removes the application's advert.
    m_server->stop();
    m_config.advertImageFile.clear();
    start();
    EXPECT_EQ(AppClient(m_port).plain("300031")["img"], "");
    auto none = PlainClient(m_port).Get("/rezuvuDovirozuv/advert/advert.png");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
}

TEST_F(AppServerTest, AnAdvertFileThatIsNoPictureKeepsTheServerFromStarting) {
    fwtest::TempDir dir;
    fwtest::writeFile(dir.file("notes.txt"), "not a picture");
    m_server->stop();
    for (std::string file : { dir.file("notes.txt"), dir.file("missing.png") }) {
        m_config.advertImageFile = file;
        AppServer server(m_config);
        std::optional<fnd::Error> error;
        EXPECT_FALSE(server.start(0, &error)) << file;
        ASSERT_TRUE(error) << file;
        EXPECT_NE(error->localizedDescription.find(file), std::string::npos) << error->localizedDescription;
    }
}

} // namespace

namespace {

// The demo's activities, banners, pictures and pages, as the home, the earn-data tab and
// the web viewer meet them.
TEST_F(AppServerTest, ActivitiesAndBannersPointAtPicturesAndPagesOfThisServer) {
    AppClient client(m_port);
    ASSERT_TRUE(client.fetchKey());
    const std::string here = "127.0.0.1:" + std::to_string(m_port);
    auto activities = [&](const char* type, const char* carrier, const char* page) {
        return client.sealed(
            "400011",
            { { "type", type }, { "ispCx", carrier }, { "curPage", page }, { "pageSize", "10" } })["activity"];
    };
    json all = activities("2", "5", "1");
    ASSERT_EQ(all.size(), 10u);
    EXPECT_FALSE(activities("2", "5", "2").empty()) << "more than a page for all carriers";
    EXPECT_LT(activities("2", "3", "1").size(), 10u) << "less than a page for one carrier";
    EXPECT_EQ(activities("0", "5", "1").size(), 10u);
    EXPECT_FALSE(activities("0", "5", "2").empty());

    PlainClient http(m_port);
    std::set<std::string> forms;
    for (const auto& activity : all) {
        std::string pic = activity["pic"];
        ASSERT_EQ(pic.rfind("http://" + here + "/", 0), 0u) << pic;
        std::string address = activity["address"];
        forms.insert(address.rfind("http://", 0) != 0         ? "no scheme"
                     : address.find('?') != std::string::npos ? "query"
                                                              : "plain");
        EXPECT_NE(address.find(here + "/rezuvuDovirozuv/page/activity"), std::string::npos) << address;
    }
    EXPECT_EQ(forms, (std::set<std::string> { "no scheme", "query", "plain" }));
    auto picture = http.Get(all[0]["pic"].get<std::string>().substr(("http://" + here).size()));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status, 200);
    EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(picture->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    json banners = client.sealed("300021")["images"];
    ASSERT_EQ(banners.size(), 3u);
    size_t withPage = 0;
    for (const auto& banner : banners) {
        EXPECT_EQ(banner["url"].get<std::string>().rfind("http://" + here + "/rezuvuDovirozuv/pic/", 0), 0u);
        std::string link = banner["jumpLink"];
        if (!link.empty()) {
            ++withPage;
            auto page = http.Get(link.substr(("http://" + here).size()));
            ASSERT_TRUE(page);
            EXPECT_EQ(page->status, 200) << link;
            EXPECT_NE(page->body.find("<title>流量沐栖</title>"), std::string::npos) << "the application's name";
        }
    }
    EXPECT_EQ(banners[0]["title"].get<std::string>().rfind("流量沐栖", 0), 0u) << banners[0]["title"];
    EXPECT_EQ(withPage, 2u) << "one banner opens nothing";
}

// An activity page as the application opens it: its address with the user's profile
// appended. The page greets the user and names where the reward goes, and shows none of
// the profile beyond that.
TEST_F(AppServerTest, TheActivityPageGreetsTheUserWithoutListingTheProfile) {
    PlainClient http(m_port);
    const std::string here = "http://127.0.0.1:" + std::to_string(m_port);
    const std::string profile = "&birthday=1990-05-01&qq=10001&sex=1&address=a%26b%23c%3Cb%3E"
                                "&headimg=http%3A%2F%2Fb.example%2Fhead.png";
    struct Case {
        std::string query;
        const char* title;    // the activity the page shows
        const char* greeting; // empty: a greeting without a name
        const char* account;  // where the rules say the reward goes
        bool ended;
    };
    const Case cases[] = {
        { "?id=1&phone=13800138000" + profile, "每日签到领岚币", "小岚，", "138****8000的账户", false },
        // The address without a query, and the one written without a scheme.
        { "?phone=13800138000" + profile, "邀请好友赚流量", "小岚，", "138****8000的账户", false },
        { "?id=3&phone=13800138000", "移动用户专享流量包", "小岚，", "138****8000的账户", false },
        { "?id=4&phone=13012345678", "春节流量红包雨", "小枢，", "130****5678的账户", true },
        // An account without a nickname is greeted by its masked number.
        { "?id=5&phone=18912345678", "联通流量加油站", "189****5678，", "189****5678的账户", false },
        { "?id=999&phone=%3Cb%3E13800138000", "活动详情", "", "您的账户", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto page = http.Get("/rezuvuDovirozuv/page/activity" + c.query);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
        const std::string& body = page->body;
        EXPECT_NE(body.find("<title>" + std::string(c.title) + "</title>"), std::string::npos) << body;
        EXPECT_NE(body.find("<p>" + std::string(c.greeting) + "你好！"), std::string::npos) << body;
        EXPECT_NE(body.find(c.account), std::string::npos) << body;
        EXPECT_EQ(body.find("已结束") != std::string::npos, c.ended) << body;
        EXPECT_EQ(body.find("<img src=\"" + here + "/rezuvuDovirozuv/pic/") != std::string::npos,
                  std::string(c.title) != "活动详情")
            << body;
        EXPECT_NE(body.find("href=\"iosjump://hongbao\">查看我的红包"), std::string::npos) << body;
        EXPECT_NE(body.find("href=\"second\""), std::string::npos) << body;
        for (const char* personal : { "13800138000", "1990-05-01", "10001", "b.example", "a&amp;b", "qq", "sex" }) {
            EXPECT_EQ(body.find(personal), std::string::npos) << personal << " shows:\n" << body;
        }
    }
    // A nickname is the user's own text.
    AppClient client = loggedIn(kMobile, kMobilePassword);
    ASSERT_EQ(client.sealed("100041", { { "nickName", "<i>岚</i>" } })["mc"], "DELIVRD");
    auto page = http.Get("/rezuvuDovirozuv/page/activity?id=1&phone=13800138000");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<p>&lt;i&gt;岚&lt;/i&gt;，你好！"), std::string::npos) << page->body;

    auto second = http.Get("/rezuvuDovirozuv/page/second");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    // The root is the web viewer's home page, whose links lead to the other pages.
    auto home = http.Get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);
    EXPECT_NE(home->body.find("<title>岚枢首页</title>"), std::string::npos) << home->body;
    EXPECT_NE(home->body.find("href=\"rezuvuDovirozuv/page/second\""), std::string::npos) << home->body;

    for (const char* missing :
         { "/rezuvuDovirozuv/page/nothing", "/rezuvuDovirozuv/pic/banner01.png", "/rezuvuDovirozuv/pic/banner100.png",
           "/rezuvuDovirozuv/pic/other1.png", "/rezuvuDovirozuv/pic/..%2Fappserver.db" }) {
        auto answer = http.Get(missing);
        ASSERT_TRUE(answer) << missing;
        EXPECT_EQ(answer->status, 404) << missing;
    }
}

// The record types of a whole data statement (every page) and of its first page.
struct StatementTypes {
    std::set<std::string> all;
    std::set<std::string> firstPage;
};

StatementTypes statementTypes(AppClient& client) {
    StatementTypes types;
    for (int number = 1;; ++number) {
        json query = page("8");
        query["curPage"] = std::to_string(number);
        query["pageSize"] = "100";
        json records = client.sealed("200101", query)["his"];
        for (size_t i = 0; i < records.size(); ++i) {
            std::string type = records[i]["type"];
            types.all.insert(type);
            if (number == 1 && i < 15) {
                types.firstPage.insert(type);
            }
        }
        if (records.size() < 100) {
            return types;
        }
    }
}

// The data statement shows types 0 to 5 and leaves 7 out; any other type would be a row
// without text.
const std::set<std::string> kStatementTypes = { "0", "1", "2", "3", "4", "5", "7" };

TEST_F(AppServerTest, RecordsShowEveryRowForm) {
    AppClient client = loggedIn(kMobile, kMobilePassword);
    std::set<std::string> recharges;
    StatementTypes types = statementTypes(client);
    json recharged = client.sealed("200101", page("1"));
    for (const auto& record : recharged["his"]) {
        recharges.insert(record["opeType"].get<std::string>());
    }
    for (const char* type : { "1", "5", "7" }) {
        EXPECT_TRUE(types.firstPage.count(type)) << "type " << type << " on the statement's first page";
    }
    for (const std::string& type : types.all) {
        EXPECT_TRUE(kStatementTypes.count(type)) << "type " << type << " is no type the statement shows";
    }
    EXPECT_EQ(recharges, (std::set<std::string> { "0", "1", "2" }));
    bool tenPointTwo = false;
    json exchanged = client.sealed("200121", page("2"));
    for (const auto& record : exchanged["his"]) {
        tenPointTwo = tenPointTwo || record["amount"] == "10.2";
    }
    EXPECT_TRUE(tenPointTwo);
}

TEST_F(AppServerTest, ARepliesReplacementAnswersTheNextRequestOfItsCodeOnly) {
    AppClient client = loggedIn(kMobile, kMobilePassword);
    const json made = { { "mc", "QRC:0009" }, { "ms", "made" }, { "code", "200080" } };
    m_server->replaceNextReply("200081", made);
    m_server->replaceNextReply("300011", { { "appv", "V9" } });
    EXPECT_EQ(client.sealed("200111")["mc"], "DELIVRD") << "other codes answer as ever";
    EXPECT_EQ(client.sealed("200081"), made);
    EXPECT_TRUE(client.lastReplyWasSealed());
    EXPECT_EQ(client.sealed("200081")["mc"], "DELIVRD");
    EXPECT_EQ(client.plain("300011"), json({ { "appv", "V9" } }));
}

TEST_F(AppServerTest, OneAccountCanHaveManyRecords) {
    auto statementCount = [&](const char* phone, const char* password, const char* code) {
        return std::stoi(loggedIn(phone, password)
                             .sealed(code, page(code == std::string("200101") ? "8" : "0"))["count"]
                             .get<std::string>());
    };
    int data = statementCount(kUnicom, kUnicomPassword, "200101");
    int coins = statementCount(kUnicom, kUnicomPassword, "200121");
    m_server->stop();
    m_config.extraRecordsPhone = kUnicom;
    m_config.extraRecordCount = 300;
    start();
    EXPECT_EQ(statementCount(kUnicom, kUnicomPassword, "200101"), data + 300);
    EXPECT_EQ(statementCount(kUnicom, kUnicomPassword, "200121"), coins + 300);
    AppClient client = loggedIn(kUnicom, kUnicomPassword);
    EXPECT_EQ(statementTypes(client).all, kStatementTypes) << "every type the statement knows, no other";

    m_server->stop();
    m_config.extraRecordsPhone = "13999999999";
    AppServer refused(m_config);
    std::optional<fnd::Error> error;
    EXPECT_FALSE(refused.start(0, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription.find("13999999999"), std::string::npos) << "the number is masked";
}

} // namespace
