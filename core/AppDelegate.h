#pragma once

#include "core/MUProxyResult.h"
#include "core/TeleProxyResult.h"

#include "net/Reachability.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ui {
class Window;
}

// The application delegate: the launch sequence, the push device token and messages, the
// return to the foreground, and the in-memory session: the values that the server road,
// the reply handlers, the home tab, the message centre, the carrier component and the
// avatar store share for the life of the process. Nothing of the session is saved; each
// process starts from the launch values below. Main thread only.
//
// Texts that the session does not have yet are empty (the session never tells an
// absent text from an empty one).
//
// Design notes (launch):
//  1. willFinishLaunching opens the list cache before anything else.
//  2. didFinishLaunching holds the splash for kSplashSeconds (the main thread sleeps, on
//     the virtual clock in tests), makes the key window and sets the session flags.
//  3. First screen: on the first run of this bundle version (isFirstLoad) the default
//     server address and port and "isRemActPwd" are stored again and the guide shows;
//     otherwise the advert while Documents/"Advertisement.png" holds a picture, else the
//     four-tab main screen. Guide and advert later hand over to the main screen.
//     Settings given to setLaunchSettings are stored right after that test, so that
//     they hold even where a first run resets the server address.
//  4. Then push registration, badge 0, the network watch, the version and advert queries
//     (at once, whatever the network), the carrier flags, the address-book request while
//     undecided, and the analytics start last.
//
// Design notes (network watch):
//  1. One monitor (hostReach) watches the probe host from launch to the end of the
//     process; each report runs the status step on the main thread.
//  2. The status step acts only on a status that differs from the last one handled
//     (kNoStatusYet before the first), so repeated reports change nothing; a change sets
//     operatorType (checkOperator) and a change to NotReachable shows the no-network
//     alert once, under the title a refused request gives it ("提示").
//  3. operatorType is -1 only when there is no network. A working mobile network whose
//     carrier is none of the three, or cannot be read, counts as 0 (a network without a
//     known carrier, like Wi-Fi): server operations refuse only without a network, and
//     the carrier's directed-flow set-up starts only for a known carrier.
class AppDelegate : public ui::ApplicationDelegate, public std::enable_shared_from_this<AppDelegate> {
public:
    // How long the launch picture stays before the first screen is made.
    static constexpr double kSplashSeconds = 2.0;
    // The analytics component's key for this application, unless the setting below (a
    // KQDataStorage key) replaces it.
    static constexpr const char* kTallyAppKey = "3f9c2a7e51d84b06c1e7a935";
    static constexpr const char* kTallyAppKeySetting = "tallyAppKey";
    // Platform defaults: the bundle version of the last run, and the first-run flag.
    static constexpr const char* kLastRunVersionKey = "last_run_version_of_application";
    static constexpr const char* kFirstLaunchKey = "firstLaunch";
    // The last network status before the first report: no status has this value.
    static constexpr int32_t kNoStatusYet = -3;

    // The session: the application's delegate. When the application has none yet, a new
    // AppDelegate is made its delegate, so the session exists before the launch too.
    static std::shared_ptr<AppDelegate> shared();

    AppDelegate() = default;
    ~AppDelegate() override;

    // Launch (design notes above).
    bool willFinishLaunching(ui::Application& application, const fnd::UserInfo& options) override;
    bool didFinishLaunching(ui::Application& application, const fnd::UserInfo& options) override;
    // True on the first run of this bundle version; records the version at once.
    bool isFirstLoad();
    // Settings (KQDataStorage keys and texts) that the next launch stores right after its
    // first-run test, before anything reads them: the program's --setting, with which a
    // development set-up points even a first run at its own servers.
    void setLaunchSettings(std::vector<std::pair<std::string, std::string>> settings) {
        m_launchSettings = std::move(settings);
    }
    // Watches the network and keeps operatorType up to date. The probe host is the
    // phone's setting "networkProbeHost", else the application server's address.
    void beginNetListen();
    void reachabilityChanged(const fnd::Notification& notification);
    // The status step: a new status sets operatorType, and a loss of network is told.
    void updateInterfaceWithReachability(const Reachability& monitor);
    // Sets operatorType for the status (the SIM's carrier on a mobile network).
    void checkOperator(NetworkStatus status);
    int32_t lastNetworkStatus() const { return m_lastNetworkStatus; }
    const std::shared_ptr<Reachability>& hostReach() const { return m_hostReach; }
    // Starts the usage analytics: crash capture on, the bundle's short version reported,
    // the application key of tallyAppKey(), report policy 0 and no channel. Its uploads go
    // to the log hosts of the analytics settings (by default a collector on this machine).
    void tallyTrack();
    // The analytics key in use: the setting, else kTallyAppKey.
    static std::string tallyAppKey();

    // Push: the token is stored in its text form (the bytes in hexadecimal, a blank after
    // every four) for the next login; a message fetches the red-envelope messages of the
    // home and the 岚币 balance.
    void didRegisterForRemoteNotifications(ui::Application& application, const fnd::Data& deviceToken) override;
    void didFailToRegisterForRemoteNotifications(ui::Application& application, const fnd::Error& error) override;
    void didReceiveRemoteNotification(ui::Application& application, const fnd::Json& payload) override;

    // Back in the foreground: badge 0, the coin shop reloads on its next appearance, and
    // a logged-in user's balance and sums are fetched once until their answer re-arms it.
    void willEnterForeground(ui::Application& application) override;

    const std::shared_ptr<ui::Window>& window() const { return m_window; }
    void setWindow(std::shared_ptr<ui::Window> window) { m_window = std::move(window); }

    // -1 no network, 0 Wi-Fi (also before the first network report), 1 China Mobile,
    // 2 China Unicom, 3 China Telecom.
    int64_t operatorType() const { return m_operatorType; }
    void setOperatorType(int64_t type) { m_operatorType = type; }

    bool isOk() const { return m_isOk; }
    void setIsOk(bool value) { m_isOk = value; }
    bool isGetCard() const { return m_isGetCard; }
    void setIsGetCard(bool value) { m_isGetCard = value; }
    bool isHome() const { return m_isHome; }
    void setIsHome(bool value) { m_isHome = value; }
    bool isRegist() const { return m_isRegist; }
    void setIsRegist(bool value) { m_isRegist = value; }
    bool isOnce() const { return m_isOnce; }
    void setIsOnce(bool value) { m_isOnce = value; }
    bool isJunpHBXX() const { return m_isJunpHBXX; }
    void setIsJunpHBXX(bool value) { m_isJunpHBXX = value; }

    const std::string& hbType() const { return m_hbType; }
    void setHbType(std::string type) { m_hbType = std::move(type); }
    const std::string& webType() const { return m_webType; }
    void setWebType(std::string type) { m_webType = std::move(type); }
    const std::string& loginOnceStr() const { return m_loginOnceStr; }
    void setLoginOnceStr(std::string marker) { m_loginOnceStr = std::move(marker); }
    const std::string& defaultUa() const { return m_defaultUa; }
    void setDefaultUa(std::string agent) { m_defaultUa = std::move(agent); }

    const std::shared_ptr<TeleProxyResult>& teleProxy() const { return m_teleProxy; }
    void setTeleProxy(std::shared_ptr<TeleProxyResult> result) { m_teleProxy = std::move(result); }
    const std::shared_ptr<MUProxyResult>& muProxy() const { return m_muProxy; }
    void setMuProxy(std::shared_ptr<MUProxyResult> result) { m_muProxy = std::move(result); }

    // Object-store access from the login answer, for the avatar.
    const std::string& csBucketName() const { return m_csBucketName; }
    void setCsBucketName(std::string value) { m_csBucketName = std::move(value); }
    const std::string& csEndPoint() const { return m_csEndPoint; }
    void setCsEndPoint(std::string value) { m_csEndPoint = std::move(value); }
    const std::string& csKey() const { return m_csKey; }
    void setCsKey(std::string value) { m_csKey = std::move(value); }
    const std::string& csSecretKey() const { return m_csSecretKey; }
    void setCsSecretKey(std::string value) { m_csSecretKey = std::move(value); }
    const std::string& csheadImg() const { return m_csheadImg; }
    void setCsheadImg(std::string value) { m_csheadImg = std::move(value); }

private:
    std::shared_ptr<ui::Window> m_window;
    int64_t m_operatorType { 0 };
    bool m_isOk { false };
    bool m_isGetCard { true };     // a failed proxy check may still ask for a card once
    bool m_isHome { false };       // the next activity answer belongs to the home tab
    bool m_isRegist { false };     // a sign-up happened; the next re-login tells the tab shell
    bool m_isOnce { true };        // the next return to the foreground refreshes the balance
    bool m_isJunpHBXX { true };    // the message centre may be opened
    std::string m_hbType { "-1" }; // status of the last red-envelope message query
    std::string m_webType;         // status of the last system-message query
    std::string m_loginOnceStr;    // day and number of the last login
    std::string m_defaultUa;       // the web view's user agent
    std::shared_ptr<TeleProxyResult> m_teleProxy;
    std::shared_ptr<MUProxyResult> m_muProxy;
    std::string m_csBucketName;
    std::string m_csEndPoint;
    std::string m_csKey;
    std::string m_csSecretKey;
    std::string m_csheadImg;                   // directory of the avatar objects
    std::shared_ptr<Reachability> m_hostReach; // keeps the network monitor alive
    int32_t m_lastNetworkStatus { kNoStatusYet };
    std::vector<std::pair<std::string, std::string>> m_launchSettings;
    fnd::NotificationCenter::Token m_reachabilityObserver { 0 };
};
