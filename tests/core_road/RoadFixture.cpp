/*
 * Gives tests a notification recorder, a fixture that runs the application against a local server,
 * and a table of server calls with the request that is expected from them. SetUp clears stored
 * values and shared singletons, starts the server and stores its address, so later calls through
 * KQServerInterface can reach it. Tests then fetch a session key, log in if they need to, act, and
 * read back what the server received or what a Listener heard. The waiting helpers run the main
 * loop, because answers are delivered there. TearDown lets the requests finish before it drops the
 * server and the session.
 */
#include "tests/core_road/RoadFixture.h"

#include "core/KQLoginNavigationController.h"
#include "core/LoadingOverlay.h"
#include "ui/image/PicWebImageDownloader.h"

namespace fwtest {

// Subscribes to the given names and records what arrives in order of arrival. The callbacks hold
// this, so a Listener must stay at the address where it was built for as long as it is subscribed.
// The name is captured by value because the vector it comes from is gone once the constructor
// returns.
Listener::Listener(std::vector<std::string> names) {
    auto& center = fnd::NotificationCenter::defaultCenter();
    for (const auto& name : names) {
        m_tokens.push_back(center.addObserver(name, nullptr, [this, name](const fnd::Notification& notification) {
            m_heard.push_back({ name, notification.object });
        }));
    }
}

// Ends the subscriptions before m_heard is destroyed. A callback left registered would write
// through a dangling pointer at the next post.
Listener::~Listener() {
    for (auto token : m_tokens) {
        fnd::NotificationCenter::defaultCenter().removeObserver(token);
    }
}

size_t Listener::count(const std::string& name) const {
    size_t n = 0;
    for (const auto& heard : m_heard) {
        // The comparison adds 1 for a match and 0 otherwise.
        n += heard.name == name;
    }
    return n;
}

// Searches from the newest entry backwards and stops at the first one with this name. If that one
// carries something other than JSON, the result is empty, even when an older one did carry JSON.
// So an empty result can mean either never heard or heard last without JSON.
std::optional<nlohmann::json> Listener::lastJson(const std::string& name) const {
    for (auto it = m_heard.rbegin(); it != m_heard.rend(); ++it) {
        if (it->name == name) {
            // The pointer form of any_cast yields null on a type mismatch, where the reference
            // form would throw.
            if (const auto* json = std::any_cast<nlohmann::json>(&it->object)) {
                return *json;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// False has two meanings here: the newest notification of this name carried an object, or none was
// heard. A test that must tell them apart should check count as well.
bool Listener::lastHadNoObject(const std::string& name) const {
    for (auto it = m_heard.rbegin(); it != m_heard.rend(); ++it) {
        if (it->name == name) {
            return !it->object.has_value();
        }
    }
    return false;
}

// Keeps arrival order and repeats, so a test can compare the whole sequence: A, B, A comes back as
// three entries.
std::vector<std::string> Listener::names() const {
    std::vector<std::string> names;
    for (const auto& heard : m_heard) {
        names.push_back(heard.name);
    }
    return names;
}

void RoadFixture::SetUp() {
    uitest::UiFixture::SetUp();
    KQHttpRequest::flushLastRequest(); // nothing of an earlier test may land after the clean-up
    for (const char* key :
         { "uname",         "sex",         "birthDay", "address",      "headImg",     "qq",          "discount",
           "lBinBalance",   "deviceToken", "account",  "pwd",          "isRemActPwd", "param",       "code",
           "loginOutValue", "desKey",      "oldData",  "bootstrapKey", "mdopIsstart", "mdopDXSecret" }) {
        // Saving nullopt clears the key, so a test does not start from an account, password or
        // balance that was stored before it. A newly stored key that tests depend on needs an
        // entry in this list.
        KQDataStorage::saveInfo(std::nullopt, key);
    }
    // Four isp values times two states: eight entries are cleared.
    for (const char* isp : { "0", "1", "2", "3" }) {
        for (const char* state : { "1", "2" }) {
            KQDataStorage::saveIspStateFlow(std::nullopt, isp, state);
        }
    }
    overlay = KQobjectProgress::shareManager();
    overlay->hideView();
    overlay->userText("");
    http = KQHttpRequest::defaultKQHttpRequest();
    // fetchKey waits for this to become non-empty. With an old key left in place its wait would
    // end at once, before the new answer.
    http->setDesSecretKey("");
    http->setIndex(0);
    http->setIsMust("");
    http->setTrackViewUrl("");
    KQLoginNavigationController::defaultLoginNavigationController()->setIsVisible(false);
    session = AppDelegate::shared();
    // The application's requests and pictures give up after seconds of real time without
    // an answer (a request 10 to 15, a picture 15), which a busy machine can spend on one
    // exchange with the server (a login's password hash, a reply held while the test
    // acts): only a hang may end one here, so they wait the watchdog's time.
    m_savedTimeOuts = { HcHTTPRequest::defaultTimeOutSeconds(),
                        PicWebImageDownloader::sharedDownloader()->downloadTimeout() };
    // The old values have to be saved before this point, since TearDown puts them back from
    // m_savedTimeOuts.
    HcHTTPRequest::setDefaultTimeOutSeconds(kWatchdogSeconds);
    PicWebImageDownloader::sharedDownloader()->setDownloadTimeout(kWatchdogSeconds);
    server = std::make_unique<RoadServer>(serverConfig());
    // The port is known only once the server object exists, so the address is stored after it is
    // built. A request sent earlier in SetUp would not find this server.
    KQDataStorage::saveIpPortInfo({ { "ip", "127.0.0.1" }, { "port", std::to_string(server->port()) } });
}

// Order matters: requests still running need the server to answer them, and their late events may
// touch the session or raise an alert. So they are drained first, then alerts and overlay are
// closed, and only then are the server and session released.
void RoadFixture::TearDown() {
    waitIdle();
    KQHttpRequest::flushLastRequest();
    dismissAlerts();
    overlay->hideView();
    server.reset();
    session.reset();
    HcHTTPRequest::setDefaultTimeOutSeconds(m_savedTimeOuts.first);
    PicWebImageDownloader::sharedDownloader()->setDownloadTimeout(m_savedTimeOuts.second);
    uitest::UiFixture::TearDown();
}

bool RoadFixture::waitFor(const std::function<bool()>& condition, double seconds) {
    // What a test waits for may come at the end of a chain of requests (a re-login: a key, a
    // login, the replays), which together may take more than a watchdog on a busy machine:
    // the wait fails only once no request has reached the server for a watchdog.
    return fwtest::runMainWhileMoving(
        condition, [this] { return server ? server->received().size() : 0; }, seconds);
}

// Returns once the queue, a running re-login and the balance steps have been found at rest in two
// rounds in a row. Busy, quiet, busy, quiet, quiet therefore ends in the fifth round. After 40
// rounds without that it records a non-fatal failure and returns, so TearDown still does the rest
// of its clean-up.
void RoadFixture::waitIdle() {
    auto queue = HcHTTPRequest::sharedQueue();
    auto idle = [&] {
        return queue->operationCount() == 0 && !http->isReloginRunning() && KQHttpRequest::balanceStepsRunning() == 0;
    };
    int quietRounds = 0;
    for (int round = 0; round < 40; ++round) {
        fwtest::runMainUntil([&] { return queue->operationCount() == 0; });
        // A request posts its last events to the main loop before it leaves the queue:
        // deliver them, then see whether they started anything new.
        fwtest::flushMain();
        // A balance answer is stored on a global queue and reports back on the main loop.
        fwtest::runMainUntil([] { return KQHttpRequest::balanceStepsRunning() == 0; });
        // An event delivered in this round may have started a request that has finished
        // already (a local server answers fast), its own events still waiting behind the
        // marker: so only a second quiet round in a row counts as idle.
        quietRounds = idle() ? quietRounds + 1 : 0;
        if (quietRounds == 2) {
            return;
        }
    }
    ADD_FAILURE() << "requests still running";
}

// An ASSERT leaves only the function it stands in, so a caller must wrap this in
// ASSERT_NO_FATAL_FAILURE, as login does, or it would carry on without a key. If a key is already
// set, the wait passes at once and waitIdle is what waits for the new exchange.
void RoadFixture::fetchKey() {
    KQServerInterface::getDesSecretKey();
    ASSERT_TRUE(waitFor([&] { return !http->desSecretKey().empty(); })) << "no session key";
    waitIdle();
}

void RoadFixture::login(const std::string& phone, const std::string& password) {
    KQDataStorage::saveActPwd({ { "account", phone }, { "pwd", password }, { "isRemActPwd", "1" } });
    ASSERT_NO_FATAL_FAILURE(fetchKey());
    // Subscribed before loginAction is called, so the success notification cannot be missed. The
    // key is fetched first because the login follows it.
    Listener heard({ "notification_login_success_300010" });
    KQServerInterface::loginAction(phone, password, "device-token");
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300010") == 1; })) << "no login";
    waitIdle();
}

void RoadFixture::dismissAlerts() {
    // Closing one alert may bring up another, so the current alert is looked up again after every
    // press. The limit of 20 keeps an alert that returns each time from looping forever.
    for (int i = 0; i < 20 && driver.currentAlert(); ++i) {
        driver.pressAlertButton(0);
    }
}

// Gives JSON null both when no request with this code arrived and when the newest one has no JSON
// body. An operation without parameters is different: the table below expects an empty object for
// it.
nlohmann::json RoadFixture::lastRequest(const std::string& code) const {
    auto requests = server->requests(code);
    if (requests.empty() || !requests.back().json) {
        return nullptr;
    }
    return *requests.back().json;
}

std::vector<ServerOperation> serverOperations() {
    using nlohmann::json;
    using Interface = KQServerInterface;
    // Read when the table is built, not when the operation runs. The profile entry passes an empty
    // picture and expects this stored one, so build the table after the step that stores headImg,
    // such as a login, and before anything changes it.
    const std::string storedHeadImg = KQDataStorage::readInfo("headImg").value_or("");
    // The expected bodies differ from the arguments on purpose in places: "138 0013 8000" must
    // arrive as 13800138000, and the arguments spelled "unused" must not arrive. Argument order
    // varies too: uerLbinHistory takes page, size, type, so "2", "15", "3" become curPage 2,
    // pageSize 15, type 3. Use json::object() for an empty body, as bare braces would make a null.
    // Logout stays last, so that running the list in order does not end the session early.
    return {
        { "sms code",
          [] { Interface::getMsgVCode("138 0013 8000"); },
          "100011",
          { { "uphone", "13800138000" } },
          true },
        { "login",
          [] { Interface::loginAction("138 0013 8000", kPassword, "tok"); },
          "100021",
          { { "uname", "13800138000" },
            { "upass", kPassword },
            { "token", "tok" },
            { "mtype", "1" },
            { "loginType", "2" },
            { "appVersion", "v2.1.0.45" } },
          true },
        { "sign-up",
          [] { Interface::userRegister("unused", "139 0000 0001", "img", "secret1", "123456"); },
          "100031",
          { { "uname", "13900000001" },
            { "uimg", "img" },
            { "uphone", "13900000001" },
            { "upass", "secret1" },
            { "ucode", "123456" } },
          true },
        { "profile",
          [] { Interface::changeUserInfo("", "12345", "1990-01-02", "杭州", "unused", "1"); },
          "100041",
          { { "headImg", storedHeadImg },
            { "qq", "12345" },
            { "birthDay", "1990-01-02" },
            { "address", "杭州" },
            { "nickName", kPhone },
            { "sex", "1" } },
          true },
        { "password recovery",
          [] { Interface::searchScrete("139 0000 0002", "newpass1", "1111"); },
          "100051",
          { { "uphone", "13900000002" }, { "newPass", "newpass1" }, { "ucode", "1111" } },
          true },
        { "password change",
          [] { Interface::changeScrete("newpass9", "wrongold"); },
          "100061",
          { { "newPass", "newpass9" }, { "oldPass", "wrongold" } },
          true },
        { "check-in",
          [] { Interface::userRegistration("1.2.3.4", "北京"); },
          "100081",
          { { "signIp", "1.2.3.4" }, { "signAddress", "北京" } },
          true },
        { "check-in history",
          [] { Interface::userRegistrationHistory("2025-12-01", "2026-01-01"); },
          "100091",
          { { "beginTime", "2025-12-01" }, { "endTime", "2026-01-01" } },
          true },
        { "system messages",
          [] { Interface::webHistory("1", "10", "1"); },
          "100101",
          { { "curPage", "1" }, { "pageSize", "10" }, { "status", "1" } },
          true },
        { "one system message",
          [] { Interface::webHistoryOnlyOne("5", "1"); },
          "100111",
          { { "msgId", "5" }, { "type", "1" } },
          true },
        { "red-envelope messages",
          [] { Interface::HongbaoMsgHistory("2", "10", "1"); },
          "100131",
          { { "curPage", "2" }, { "pageSize", "10" }, { "status", "1" } },
          true },
        { "one red-envelope message",
          [] { Interface::HongbaoMsgHistoryOnlyOne("6", "1"); },
          "100141",
          { { "msgId", "6" }, { "type", "1" } },
          true },
        { "recharge", [] { Interface::reChangeFlow("F1"); }, "200011", { { "flowId", "F1" } }, true },
        { "gift",
          [] { Interface::presentFlow("F2", kOtherPhone); },
          "200021",
          { { "flowId", "F2" }, { "receiver", kOtherPhone } },
          true },
        { "products", [] { Interface::getFlowList(); }, "200041", json::object(), true },
        { "purchase", [] { Interface::lBintoFlow("3", "1"); }, "200061", { { "model", "3" }, { "num", "1" } }, true },
        { "exchange", [] { Interface::flowToLBin("F3"); }, "200071", { { "flowId", "F3" } }, true },
        { "balance", [] { Interface::getLBinBalance(); }, "200081", json::object(), true },
        { "stocked packages", [] { Interface::getSurplusList(); }, "200091", json::object(), true },
        { "data records",
          [] { Interface::getOperationHistoryList("1", "2025-01-01", "2026-01-01", "1", "15"); },
          "200101",
          { { "type", "1" },
            { "beginTime", "2025-01-01" },
            { "endTime", "2026-01-01" },
            { "curPage", "1" },
            { "pageSize", "15" } },
          true },
        { "balance and home", [] { Interface::getLbinFlowNonList(); }, "200111", json::object(), true },
        { "coin records",
          [] { Interface::uerLbinHistory("2025-01-01", "2026-01-01", "2", "15", "3"); },
          "200121",
          { { "beginTime", "2025-01-01" },
            { "endTime", "2026-01-01" },
            { "type", "3" },
            { "curPage", "2" },
            { "pageSize", "15" } },
          true },
        { "version", [] { Interface::queryAppVersion(); }, "300011", { { "type", "1" } }, false },
        { "banners", [] { Interface::queryBannerImg(); }, "300021", json::object(), true },
        { "advert", [] { Interface::queryAdvertisementImg(); }, "300031", json::object(), false },
        { "activities",
          [] { Interface::queryActivity("2", "1", "1", "10"); },
          "400011",
          { { "type", "2" }, { "ispCx", "1" }, { "curPage", "1" }, { "pageSize", "10" } },
          true },
        { "directed-flow settings", [] { Interface::queryDirectFlowInfo(); }, "500011", json::object(), false },
        { "card", [] { Interface::openCard(); }, "500021", { { "phone", "13800000000" } }, false },
        { "logout", [] { Interface::userLogOut(); }, "100071", json::object(), true },
    };
}

} // namespace fwtest
