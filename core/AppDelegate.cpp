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
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AddressBook.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"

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

    m_hbType = "-1";
    m_isHome = false;
    m_isRegist = false;
    m_isOnce = true;
    m_isJunpHBXX = true;

    if (isFirstLoad()) {
        KQDataStorage::saveInfo("1", "isRemActPwd");
        KQDataStorage::saveInfo(KQServerInterface::kDefaultServerAddress, "ip");
        KQDataStorage::saveInfo(KQServerInterface::kDefaultServerPort, "port");
        fnd::UserDefaults::standard().setBool(kFirstLaunchKey, true);
        fnd::UserDefaults::standard().synchronize();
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
            [](bool granted, std::optional<fnd::Error>) { fnd::log(granted ? "授权允许" : "授权拒绝"); });
    }

    tallyTrack();
    return true;
}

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

void AppDelegate::beginNetListen() {
    // The network watch is not part of the program yet: operatorType keeps its launch
    // value 0 (Wi-Fi), so every operation is sent.
}

void AppDelegate::tallyTrack() {
    Tally::setCrashReportEnabled(true);
    Tally::setAppVersion(fnd::Bundle::main().shortVersion().value_or(""));
    Tally::startWithAppkey(tallyAppKey(), 0, std::nullopt);
}

std::string AppDelegate::tallyAppKey() {
    auto setting = KQDataStorage::readInfo(kTallyAppKeySetting);
    return setting && !setting->empty() ? *setting : kTallyAppKey;
}

void AppDelegate::didRegisterForRemoteNotifications(ui::Application&, const fnd::Data& deviceToken) {
    std::string description = dev::deviceTokenDescription(deviceToken);
    // The token addresses this device: the log shows only its first group.
    fnd::logf("DeviceToken: {%s…}", description.substr(0, std::min<size_t>(description.size(), 9)).c_str());
    KQDataStorage::saveDeviceTokenInfo(description.substr(1, description.size() - 2));
}

void AppDelegate::didFailToRegisterForRemoteNotifications(ui::Application&, const fnd::Error& error) {
    fnd::logf("Register Remote Notifications error:{%s}", error.debugDescription().c_str());
}

void AppDelegate::didReceiveRemoteNotification(ui::Application&, const fnd::Json& payload) {
    fnd::logf("Receive remote notification : %s", logmask::maskedJsonText(payload).c_str());
    KQServerInterface::HongbaoMsgHistory("1", "10", "0");
    KQServerInterface::getLBinBalance();
}

void AppDelegate::willEnterForeground(ui::Application& application) {
    application.setApplicationIconBadgeNumber(0);
    if (const auto& mark = ShellScreens::shared().setCoinShopOnceTime) {
        mark(true);
    }
    if (KQDataStorage::readLoginOutStatue().value_or("") != "1" && m_isOnce) {
        m_isOnce = false;
        KQServerInterface::getLbinFlowNonList();
    }
}
