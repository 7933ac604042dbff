#include "tests/core_road/RoadFixture.h"

#include "core/KQLoginNavigationController.h"
#include "core/LoadingOverlay.h"
#include "ui/image/PicWebImageDownloader.h"

namespace fwtest {

Listener::Listener(std::vector<std::string> names) {
    auto& center = fnd::NotificationCenter::defaultCenter();
    for (const auto& name : names) {
        m_tokens.push_back(center.addObserver(name, nullptr, [this, name](const fnd::Notification& notification) {
            m_heard.push_back({ name, notification.object });
        }));
    }
}

Listener::~Listener() {
    for (auto token : m_tokens) {
        fnd::NotificationCenter::defaultCenter().removeObserver(token);
    }
}

size_t Listener::count(const std::string& name) const {
    size_t n = 0;
    for (const auto& heard : m_heard) {
        n += heard.name == name;
    }
    return n;
}

std::optional<nlohmann::json> Listener::lastJson(const std::string& name) const {
    for (auto it = m_heard.rbegin(); it != m_heard.rend(); ++it) {
        if (it->name == name) {
            if (const auto* json = std::any_cast<nlohmann::json>(&it->object)) {
                return *json;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool Listener::lastHadNoObject(const std::string& name) const {
    for (auto it = m_heard.rbegin(); it != m_heard.rend(); ++it) {
        if (it->name == name) {
            return !it->object.has_value();
        }
    }
    return false;
}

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
        KQDataStorage::saveInfo(std::nullopt, key);
    }
    for (const char* isp : { "0", "1", "2", "3" }) {
        for (const char* state : { "1", "2" }) {
            KQDataStorage::saveIspStateFlow(std::nullopt, isp, state);
        }
    }
    overlay = KQobjectProgress::shareManager();
    overlay->hideView();
    overlay->userText("");
    http = KQHttpRequest::defaultKQHttpRequest();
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
    HcHTTPRequest::setDefaultTimeOutSeconds(kWatchdogSeconds);
    PicWebImageDownloader::sharedDownloader()->setDownloadTimeout(kWatchdogSeconds);
    server = std::make_unique<RoadServer>(serverConfig());
    KQDataStorage::saveIpPortInfo({ { "ip", "127.0.0.1" }, { "port", std::to_string(server->port()) } });
}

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
    return fwtest::runMainUntil(condition, seconds);
}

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

void RoadFixture::fetchKey() {
    KQServerInterface::getDesSecretKey();
    ASSERT_TRUE(waitFor([&] { return !http->desSecretKey().empty(); })) << "no session key";
    waitIdle();
}

void RoadFixture::login(const std::string& phone, const std::string& password) {
    KQDataStorage::saveActPwd({ { "account", phone }, { "pwd", password }, { "isRemActPwd", "1" } });
    ASSERT_NO_FATAL_FAILURE(fetchKey());
    Listener heard({ "notification_login_success_300010" });
    KQServerInterface::loginAction(phone, password, "device-token");
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300010") == 1; })) << "no login";
    waitIdle();
}

void RoadFixture::dismissAlerts() {
    for (int i = 0; i < 20 && driver.currentAlert(); ++i) {
        driver.pressAlertButton(0);
    }
}

nlohmann::json RoadFixture::lastRequest(const std::string& code) const {
    auto requests = server->requests(code);
    if (requests.empty() || !requests.back().json) {
        return nullptr;
    }
    return *requests.back().json;
}

} // namespace fwtest
