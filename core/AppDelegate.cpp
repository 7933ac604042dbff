/*
 * Carries the application from launch through network changes, push messages and returns to the
 * foreground, keeping the session flags in one object that shared() hands out. Launch stores its
 * settings first, because both the first screen and the network watch depend on them. After that,
 * reachability notifications drive the flow: each report passes a change test, then updates the
 * carrier type, and a loss of network also raises an alert. Push messages and foreground returns
 * only trigger server queries; no reply is handled here.
 */
#include "core/AppDelegate.h"

#include "analytics/Tally.h"
#include "core/Categories.h"
#include "core/KQAdvtImgViewController.h"
#include "core/KQDataStorage.h"
#include "core/KQDatabaseOperation.h"
#include "core/KQGuideViewController.h"
#include "core/KQServerInterface.h"
#include "core/LogMask.h"
#include "core/MainViewController.h"
#include "core/ShellScreens.h"
#include "net/Reachability.h"
#include "platform/device/Device.h"
#include "platform/device/Telephony.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AddressBook.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <vector>

// A delegate of the right type is returned as it is. With no delegate at all, the new session is
// installed, so the next call finds the same object through the cast instead of making a second
// one.
std::shared_ptr<AppDelegate> AppDelegate::shared() {
    ui::Application& application = ui::Application::shared();
    if (auto session = std::dynamic_pointer_cast<AppDelegate>(application.delegate())) {
        return session;
    }
    if (!application.delegate()) {
        auto session = std::make_shared<AppDelegate>();
        application.setDelegate(session);
        return session;
    }
    // Another delegate (a test host): the session still has to exist, but it must not
    // push that delegate aside.
    static std::shared_ptr<AppDelegate> detached = [] {
        // The static initialiser runs once, so this line is logged once and later calls that reach
        // this branch share one detached session.
        fnd::log("AppDelegate: the application has another delegate; the session is kept apart");
        return std::make_shared<AppDelegate>();
    }();
    return detached;
}

bool AppDelegate::willFinishLaunching(ui::Application&, const fnd::UserInfo&) {
    KQDatabaseOperation::Instance();
    installPushExtension();
    return true;
}

bool AppDelegate::didFinishLaunching(ui::Application& application, const fnd::UserInfo&) {
    fnd::sleepFor(kSplashSeconds);

    m_window = ui::Window::make();
    m_window->setBackgroundColor(ui::Color::whiteColor());
    m_window->makeKeyAndVisible();

    // shared() can create the session before launch, so flags set by then are put back to their
    // starting values here.
    m_hbType = "-1";
    m_isHome = false;
    m_isRegist = false;
    m_isOnce = true;
    m_isJunpHBXX = true;

    // The result is kept because the test records the version as it runs: a second call would
    // answer false and the guide would never show.
    const bool firstRun = isFirstLoad();
    if (firstRun) {
        KQDataStorage::saveInfo("1", "isRemActPwd");
        KQDataStorage::saveInfo(KQServerInterface::kDefaultServerAddress, "ip");
        KQDataStorage::saveInfo(KQServerInterface::kDefaultServerPort, "port");
        fnd::UserDefaults::standard().setBool(kFirstLaunchKey, true);
        fnd::UserDefaults::standard().synchronize();
    }
    // These override the defaults stored just above, and must be in place before beginNetListen
    // reads "ip" for its probe host.
    for (const auto& [key, value] : m_launchSettings) {
        KQDataStorage::saveInfo(value, key);
    }
    if (firstRun) {
        m_window->setRootViewController(KQGuideViewController::make());
    } else if (ui::Image::fromFile(KQAdvtImgViewController::advertImagePath())) {
        m_window->setRootViewController(KQAdvtImgViewController::make());
    } else {
        m_window->setRootViewController(MainViewController::defaultMainViewController());
    }

    application.registerUserNotificationSettings(ui::kNotificationTypeBadge | ui::kNotificationTypeSound |
                                                 ui::kNotificationTypeAlert);
    application.registerForRemoteNotifications();
    application.setApplicationIconBadgeNumber(0);

    beginNetListen();
    KQServerInterface::queryAppVersion();
    KQServerInterface::queryAdvertisementImg();
    m_isOk = false;
    m_isGetCard = true;

    if (ui::AddressBook::authorizationStatus() == ui::AddressBookAuthorization::NotDetermined) {
        ui::AddressBook::requestAccess(
            [](bool granted, std::optional<fnd::Error>) { fnd::debugLog(granted ? "授权允许" : "授权拒绝"); });
    }

    tallyTrack();
    return true;
}

// Compares the recorded bundle version with the current one. With "1.2" recorded and "1.3" running
// it records "1.3" and returns true; the next call returns false. An update therefore counts as a
// first run, just as a missing record does.
bool AppDelegate::isFirstLoad() {
    std::string current = fnd::Bundle::main().shortVersion().value_or("");
    fnd::UserDefaults& defaults = fnd::UserDefaults::standard();
    std::optional<std::string> last = defaults.string(kLastRunVersionKey);
    if (last && *last == current) {
        return false;
    }
    defaults.setString(kLastRunVersionKey, current);
    defaults.synchronize();
    return true;
}

AppDelegate::~AppDelegate() {
    // A zero token means that no observer was registered.
    if (m_reachabilityObserver) {
        fnd::NotificationCenter::defaultCenter().removeObserver(m_reachabilityObserver);
    }
}

// May be called again: the earlier observer is removed first, otherwise each report would be
// delivered twice.
void AppDelegate::beginNetListen() {
    auto& center = fnd::NotificationCenter::defaultCenter();
    if (m_reachabilityObserver) {
        center.removeObserver(m_reachabilityObserver);
    }
    // The notification centre keeps the callback, so a strong pointer in it would keep the session
    // alive and its destructor would never remove the observer. Once the session is gone, lock()
    // yields null and the report is dropped.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    m_reachabilityObserver =
        center.addObserver(kNetworkReachabilityChangedNotification, nullptr, [weak](const fnd::Notification& note) {
            if (auto self = weak.lock()) {
                self->reachabilityChanged(note);
            }
        });
    // NOTE: the probe is the application's own server unless the phone's settings name
    // another host: a public web host would make a phone on a network without the
    // Internet (a local server, a company network) refuse every operation.
    std::string host = dev::networkProbeHost().value_or("");
    if (host.empty()) {
        host = KQDataStorage::readInfo("ip").value_or(KQServerInterface::kDefaultServerAddress);
    }
    m_hostReach = Reachability::reachabilityWithHostName(host);
    if (!m_hostReach) {
        fnd::logf("AppDelegate: %s cannot be watched; the network is taken to be there", host.c_str());
        return;
    }
    // Started only after the observer is in place, so that the first report is not missed.
    m_hostReach->startNotifer();
}

void AppDelegate::reachabilityChanged(const fnd::Notification& notification) {
    // The pointer form of any_cast gives null for another type instead of throwing, so a
    // notification with a foreign or empty object is ignored.
    if (const auto* monitor = std::any_cast<std::shared_ptr<Reachability>>(&notification.object); monitor && *monitor) {
        updateInterfaceWithReachability(**monitor);
    }
}

void AppDelegate::updateInterfaceWithReachability(const Reachability& monitor) {
    NetworkStatus status = monitor.currentReachabilityStatus();
    // For the reports Wi-Fi, Wi-Fi, NotReachable, the first sets operatorType to 0, the second
    // stops here, and the third sets -1 and shows the alert.
    if (status == m_lastNetworkStatus) {
        return;
    }
    m_lastNetworkStatus = status;
    checkOperator(status);
    if (status == NotReachable) {
        KQServerInterface::showNoNetworkAlert();
    }
}

void AppDelegate::checkOperator(NetworkStatus status) {
    if (status == ReachableViaWiFi) {
        fnd::debugLog("wifi");
        m_operatorType = 0;
        return;
    }
    if (status == NotReachable) {
        m_operatorType = -1;
        return;
    }
    // Only the log line depends on this test; the carrier lookup below runs for any status not
    // handled above.
    if (status == ReachableViaWWAN) {
        fnd::debugLog("3G");
    }
    // A mobile network works; which carrier serves it decides the directed-flow set-up.
    // Without a SIM carrier, or with a network code outside the three carriers', it is a
    // network without a known carrier (0). An unreadable code keeps the carrier known so
    // far, but never the "no network" of a report before.
    dev::TelephonyNetworkInfo info;
    const std::optional<dev::Carrier>& carrier = info.subscriberCellularProvider();
    if (!carrier) {
        m_operatorType = 0;
        return;
    }
    if (!carrier->mobileNetworkCode) {
        // A carrier of 1 to 3 survives an unreadable code, while -1 becomes 0 because a network is
        // present again.
        if (m_operatorType == -1) {
            m_operatorType = 0;
        }
        return;
    }
    static const std::pair<int64_t, std::vector<std::string>> kCarriers[] = {
        { 1, { "00", "02", "07", "08" } }, // China Mobile
        { 2, { "01", "06", "09" } },       // China Unicom
        { 3, { "03", "05", "11" } },       // China Telecom
    };
    // Codes are compared as text, so the leading zero matters: "06" gives 2, while "6" matches
    // nothing and ends as 0.
    const std::string& code = *carrier->mobileNetworkCode;
    for (const auto& [type, codes] : kCarriers) {
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) {
            m_operatorType = type;
            return;
        }
    }
    m_operatorType = 0;
}

void AppDelegate::tallyTrack() {
    Tally::setCrashReportEnabled(true);
    Tally::setAppVersion(fnd::Bundle::main().shortVersion().value_or(""));
    Tally::startWithAppkey(tallyAppKey(), 0, std::nullopt);
}

std::string AppDelegate::tallyAppKey() {
    auto setting = KQDataStorage::readInfo(kTallyAppKeySetting);
    // An empty setting counts as absent, so clearing it brings the built-in key back.
    return setting && !setting->empty() ? *setting : kTallyAppKey;
}

void AppDelegate::didRegisterForRemoteNotifications(ui::Application&, const fnd::Data& deviceToken) {
    std::string description = dev::deviceTokenDescription(deviceToken);
    // The token addresses this device: the log shows only its first group.
    fnd::debugLogf("DeviceToken: {%s…}", description.substr(0, std::min<size_t>(description.size(), 9)).c_str());
    // Drops the first and last characters, which enclose the hexadecimal groups. For an 8-byte
    // token, 19 characters become 17: two groups of eight digits and the blank between them.
    KQDataStorage::saveDeviceTokenInfo(description.substr(1, description.size() - 2));
}

void AppDelegate::didFailToRegisterForRemoteNotifications(ui::Application&, const fnd::Error& error) {
    fnd::logf("Register Remote Notifications error:{%s}", error.debugDescription().c_str());
}

// The payload is only logged, in masked form; whatever the message says, the same two queries are
// sent.
void AppDelegate::didReceiveRemoteNotification(ui::Application&, const fnd::Json& payload) {
    fnd::debugLogf("Receive remote notification : %s", logmask::maskedJsonText(payload).c_str());
    KQServerInterface::HongbaoMsgHistory("1", "10", "0");
    KQServerInterface::getLBinBalance();
}

void AppDelegate::willEnterForeground(ui::Application& application) {
    application.setApplicationIconBadgeNumber(0);
    // The callback may be unset, in which case there is no shop to mark.
    if (const auto& mark = ShellScreens::shared().setCoinShopOnceTime) {
        mark(true);
    }
    // Only a stored "1" blocks the refresh; an absent value passes this test.
    if (KQDataStorage::readLoginOutStatue().value_or("") != "1" && m_isOnce) {
        // Cleared before the request goes out, so returning again before the answer sends no
        // second one.
        m_isOnce = false;
        KQServerInterface::getLbinFlowNonList();
    }
}
