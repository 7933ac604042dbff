#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/JsonFwd.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Geometry.h"

namespace ui {

class Application;
class Window;

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };
// Interface orientations (the platform's numbering).
enum class InterfaceOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };

// Notification kinds a user lets the application use (the platform's bits).
using NotificationTypes = unsigned;
inline constexpr NotificationTypes kNotificationTypeBadge = 1u << 0;
inline constexpr NotificationTypes kNotificationTypeSound = 1u << 1;
inline constexpr NotificationTypes kNotificationTypeAlert = 1u << 2;

// Life-cycle notifications (our own names); the object is the Application*.
inline constexpr const char* kApplicationDidFinishLaunchingNotification = "ui.application.didFinishLaunching";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "ui.application.didBecomeActive";
inline constexpr const char* kApplicationWillResignActiveNotification = "ui.application.willResignActive";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "ui.application.didEnterBackground";
inline constexpr const char* kApplicationWillEnterForegroundNotification = "ui.application.willEnterForeground";
inline constexpr const char* kApplicationWillTerminateNotification = "ui.application.willTerminate";
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification = "ui.application.didReceiveMemoryWarning";

// Work the application asked to finish before it is put away; 0 names no task.
using BackgroundTaskIdentifier = uint64_t;
inline constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;
// User info: the orientation before the change under this key (InterfaceOrientation).
inline constexpr const char* kApplicationDidChangeStatusBarOrientationNotification =
    "ui.application.didChangeStatusBarOrientation";
inline constexpr const char* kApplicationOldOrientationKey = "ui.application.oldOrientation";

// Push registration errors.
inline constexpr const char* kPushRegistrationErrorDomain = "ui.PushRegistration";
enum class PushRegistrationError { NotAvailable = 1, BadSettings = 2 };

// What the application's delegate hears. Every method is optional.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool willFinishLaunching(Application&, const fnd::UserInfo&) { return true; }
    virtual bool didFinishLaunching(Application&, const fnd::UserInfo&) { return true; }
    virtual void didBecomeActive(Application&) {}
    virtual void willResignActive(Application&) {}
    virtual void didEnterBackground(Application&) {}
    virtual void willEnterForeground(Application&) {}
    virtual void willTerminate(Application&) {}
    virtual void didReceiveMemoryWarning(Application&) {}
    virtual void didRegisterUserNotificationSettings(Application&, NotificationTypes) {}
    virtual void didRegisterForRemoteNotifications(Application&, const fnd::Data& deviceToken) { (void)deviceToken; }
    virtual void didFailToRegisterForRemoteNotifications(Application&, const fnd::Error& error) { (void)error; }
    virtual void didReceiveRemoteNotification(Application&, const fnd::Json& payload) { (void)payload; }
};

// The running application: its delegate and life cycle, its windows, the status bar,
// the icon badge, URLs it asked the system to open, and push registration.
//
// Design notes:
//  1. States: not launched -> (launch) active <-> inactive <-> background; terminate
//     ends it. Each move calls the delegate, then posts the matching notification; moves
//     that make no sense from the current state (background twice) do nothing.
//  2. Push registration has no service behind it: registering answers on the next turn
//     of the main loop from the settings file FLOWWALLET_HOME/push.json, an object with
//     "token" (hexadecimal bytes; a fixed token when absent), "error" (text: registration
//     fails with it) and "messages" (payloads delivered after the token). The driver can
//     deliver messages at any time.
//  3. openURL() only records what was opened; there is no other application to open it.
class Application {
public:
    static Application& shared();

    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { m_delegate = std::move(delegate); }
    const std::shared_ptr<ApplicationDelegate>& delegate() const { return m_delegate; }

    // Life cycle, driven by the host, the driver and tests.
    bool isLaunched() const { return m_launched; }
    bool isTerminated() const { return m_terminated; }
    ApplicationState applicationState() const { return m_state; }
    // Calls the delegate's two launch steps while the launch screen (the bundle's picture
    // "LaunchImage") covers the application's windows, as the phone shows it from the
    // moment the application is opened until its launch has run; the launch presenter,
    // when set, is called to put it on the display before the delegate runs.
    bool launch(const fnd::UserInfo& options = {});
    // What shows a frame at once (a window host sets it; none when headless).
    void setLaunchPresenter(std::function<void()> presenter) { m_launchPresenter = std::move(presenter); }
    // The launch screen as launch() shows it, shown over the application's windows: a
    // window the caller hides again (the driver shows it for pictures and checks).
    static std::shared_ptr<Window> makeLaunchScreen();
    void resignActive();
    void becomeActive();
    void enterBackground();
    void enterForeground();
    void terminate();
    // Memory is short: the delegate hears it, then the notification is posted, so that
    // caches let go of what they can rebuild. The host and tests call it on the main thread.
    void receiveMemoryWarning();
    // Launches with the delegate and runs the main loop until terminate(); returns 0.
    int run(std::shared_ptr<ApplicationDelegate> delegate, const fnd::UserInfo& options = {});

    std::vector<std::shared_ptr<Window>> windows() const;
    std::shared_ptr<Window> keyWindow() const;

    // URLs with a scheme the system handles (web, phone, messages, mail, the store).
    bool canOpenURL(const std::string& url) const;
    bool openURL(const std::string& url);
    const std::vector<std::string>& openedURLs() const { return m_openedURLs; }

    int64_t applicationIconBadgeNumber() const { return m_badge; }
    void setApplicationIconBadgeNumber(int64_t number) { m_badge = number < 0 ? 0 : number; }

    // Push notifications.
    void registerUserNotificationSettings(NotificationTypes types);
    NotificationTypes currentUserNotificationSettings() const { return m_notificationTypes; }
    void registerForRemoteNotifications();
    // The older single call: settings and registration together.
    void registerForRemoteNotificationTypes(NotificationTypes types);
    bool isRegisteredForRemoteNotifications() const { return m_registeredForPush; }
    void unregisterForRemoteNotifications() { m_registeredForPush = false; }
    // A push message arrives (the driver, or the settings file after registration).
    void receiveRemoteNotification(const fnd::Json& payload);
    static std::string pushSettingsPath();

    // Status bar: 20 points along the top edge of the screen in portrait orientations,
    // along the left edge in landscape ones; empty when hidden.
    Rect statusBarFrame() const;
    bool isStatusBarHidden() const { return m_statusBarHidden; }
    void setStatusBarHidden(bool hidden) { m_statusBarHidden = hidden; }
    InterfaceOrientation statusBarOrientation() const { return m_orientation; }
    void setStatusBarOrientation(InterfaceOrientation orientation);

    // Background tasks: a desktop process is never suspended, so a task only ends when its
    // owner ends it, or when the application terminates with it still open, which calls
    // its expiration handler first. Both calls are safe from any thread.
    BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler);
    void endBackgroundTask(BackgroundTaskIdentifier identifier);
    size_t backgroundTaskCount() const;

    // Back to a fresh, not launched application (tests).
    void resetForTesting();

private:
    Application() = default;
    void post(const char* name);
    void answerPushRegistration();

    std::shared_ptr<ApplicationDelegate> m_delegate;
    std::function<void()> m_launchPresenter;
    ApplicationState m_state { ApplicationState::Inactive };
    InterfaceOrientation m_orientation { InterfaceOrientation::Portrait };
    std::vector<std::string> m_openedURLs;
    int64_t m_badge { 0 };
    NotificationTypes m_notificationTypes { 0 };
    uint64_t m_generation { 0 }; // bumped by resetForTesting so stale pushes are dropped
    bool m_launched { false };
    bool m_terminated { false };
    bool m_running { false };
    bool m_registeredForPush { false };
    bool m_statusBarHidden { false };
    mutable std::mutex m_backgroundMutex; // guards the two fields below
    std::map<BackgroundTaskIdentifier, std::function<void()>> m_backgroundTasks;
    BackgroundTaskIdentifier m_nextBackgroundTask { 1 };
};

} // namespace ui
