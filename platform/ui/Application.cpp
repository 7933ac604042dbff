/*
 * Moves a single process-wide application object through launch, activation, backgrounding and
 * termination, using a few flags and a state value that each step checks before it acts. A
 * life-cycle step tells the delegate first and then posts a notification; steps that announce
 * something to come call the delegate before the state changes, and the others after. Push answers
 * are queued on the main run loop and carry a generation number, so a reset in between cancels
 * them. The table of background tasks has its own mutex; the rest of the state is used without a
 * lock.
 */
#include "platform/ui/Application.h"

#include "platform/device/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace ui {

namespace {

constexpr double kStatusBarHeight = 20;
// The most of the push settings file that is read: a token and a few messages take a few
// kilobytes.
constexpr size_t kMaxPushSettingsBytes = 1024 * 1024;

std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) {
        return {};
    }
    std::string scheme = url.substr(0, colon);
    // The cast matters here and below: the cctype functions are undefined for negative values,
    // which a plain char can hold for bytes above 127.
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) {
        return {};
    }
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return {};
        }
    }
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

// Reads digits in pairs and skips spaces and angle brackets wherever they stand, even inside a
// pair. "<0a FF>" gives the bytes 10 and 255. Any other character, an odd number of digits or no
// digits at all gives nullopt, so a returned value holds at least one byte.
std::optional<fnd::Data> parseHex(const std::string& text) {
    fnd::Data out;
    // The first digit of a pair waits here; -1 means that none is waiting. For "7f" it holds 7
    // until 15 arrives, and 7 * 16 + 15 = 127 is stored.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '<' || c == '>') {
            continue;
        }
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0 || out.empty()) {
        return std::nullopt;
    }
    return out;
}

// The token handed out when the settings name none: 32 fixed bytes.
fnd::Data defaultToken() {
    fnd::Data token(32);
    for (size_t i = 0; i < token.size(); ++i) {
        // The product outgrows a byte from i = 7 on (259), and the cast keeps the low eight bits:
        // 0x5A ^ 0x103 is 0x159, stored as 0x59.
        token[i] = static_cast<uint8_t>(0x5A ^ (i * 37));
    }
    return token;
}

} // namespace

// The launch screen: the bundle's launch picture, in a window above the application's
// own and below the status bar. The picture is drawn for a 375 x 667 screen; on a screen
// of other proportions (320 x 480) it is shown whole, smaller, on the window's white
// (its own ground), never cut: filling would take its top and bottom, where the tagline
// is.
std::shared_ptr<Window> Application::makeLaunchScreen() {
    auto window = Window::make();
    window->setWindowLevel(kWindowLevelStatusBar - 1);
    window->setBackgroundColor(Color::whiteColor());
    window->setUserInteractionEnabled(false);
    auto picture = ImageView::make(window->bounds());
    // On 320 x 480 the smaller ratio wins, 480 / 667 or about 0.72, so the picture becomes about
    // 270 x 480 with some 25 points of white on either side.
    picture->setContentMode(ContentMode::ScaleAspectFit);
    picture->setImage(Image::named("LaunchImage"));
    window->addSubview(picture);
    window->setHidden(false);
    return window;
}

// The observer is installed by the initialiser of a second static, so it is registered once, on
// the first call, when app already exists. The callback names app directly instead of calling
// shared(), which must not be entered again while that initialiser runs.
Application& Application::shared() {
    static Application app;
    // The interface turns with the device (upright, upside down or on either side; lying
    // flat keeps the last one), before the device's own notification goes out.
    static const bool turnsWithTheDevice = [] {
        dev::setDeviceOrientationObserver([](dev::DeviceOrientation device) {
            switch (device) {
            case dev::DeviceOrientation::Portrait:
                app.setStatusBarOrientation(InterfaceOrientation::Portrait);
                break;
            case dev::DeviceOrientation::PortraitUpsideDown:
                app.setStatusBarOrientation(InterfaceOrientation::PortraitUpsideDown);
                break;
            // Device and interface landscape are named from opposite sides, so left and right swap
            // in these two cases.
            case dev::DeviceOrientation::LandscapeLeft: // the home button on the right
                app.setStatusBarOrientation(InterfaceOrientation::LandscapeRight);
                break;
            case dev::DeviceOrientation::LandscapeRight:
                app.setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
                break;
            default:
                break;
            }
        });
        return true;
    }();
    (void)turnsWithTheDevice;
    return app;
}

// The object travels as a std::any holding an Application*, so an observer has to cast it to
// exactly that pointer type. The user info is empty.
void Application::post(const char* name) {
    fnd::NotificationCenter::defaultCenter().post(name, std::any(this), {}, this);
}

// A second call returns true without reaching the delegate, whatever the first one returned.
// terminate() leaves m_launched set, so a terminated application is not started again until
// resetForTesting(). A false answer from the delegate is only passed back to the caller: the
// notification and the activation follow all the same.
bool Application::launch(const fnd::UserInfo& options) {
    if (m_launched) {
        return true;
    }
    // Set before the delegate runs, so a launch() made from one of its callbacks returns at once.
    m_launched = true;
    m_terminated = false;
    m_state = ApplicationState::Inactive;
    // The local copy keeps the delegate alive through both launch steps, even if a callback
    // replaces it with setDelegate(). The other life-cycle methods hold it in the same way.
    auto delegate = m_delegate;
    bool ok = true;
    auto launchScreen = makeLaunchScreen();
    if (m_launchPresenter) {
        m_launchPresenter();
    }
    if (delegate) {
        ok = delegate->willFinishLaunching(*this, options);
        // The call stands to the left of && so that it is made even when willFinishLaunching
        // returned false.
        ok = delegate->didFinishLaunching(*this, options) && ok;
    }
    // Hidden before the notification and the activation, so those who hear them find the
    // application's own windows uncovered by it.
    launchScreen->setHidden(true);
    post(kApplicationDidFinishLaunchingNotification);
    becomeActive();
    return ok;
}

// Works only from Inactive, so a background application has to come through enterForeground(). If
// a callback terminated the application during launch, the call at the end of launch() stops here.
void Application::becomeActive() {
    if (!m_launched || m_terminated || m_state != ApplicationState::Inactive) {
        return;
    }
    m_state = ApplicationState::Active;
    if (auto delegate = m_delegate) {
        delegate->didBecomeActive(*this);
    }
    post(kApplicationDidBecomeActiveNotification);
}

void Application::resignActive() {
    if (!m_launched || m_terminated || m_state != ApplicationState::Active) {
        return;
    }
    // The delegate still reads Active during this call, while observers of the notification that
    // follows read Inactive.
    if (auto delegate = m_delegate) {
        delegate->willResignActive(*this);
    }
    m_state = ApplicationState::Inactive;
    post(kApplicationWillResignActiveNotification);
}

void Application::enterBackground() {
    if (!m_launched || m_terminated || m_state == ApplicationState::Background) {
        return;
    }
    // An active application resigns first, so its delegate hears willResignActive and then
    // didEnterBackground. From Inactive this call does nothing.
    resignActive();
    m_state = ApplicationState::Background;
    if (auto delegate = m_delegate) {
        delegate->didEnterBackground(*this);
    }
    post(kApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
    if (!m_launched || m_terminated || m_state != ApplicationState::Background) {
        return;
    }
    if (auto delegate = m_delegate) {
        delegate->willEnterForeground(*this);
    }
    // The delegate was told while the state was still Background. It has to be Inactive before
    // becomeActive(), which would otherwise return without doing anything.
    m_state = ApplicationState::Inactive;
    post(kApplicationWillEnterForegroundNotification);
    becomeActive();
}

void Application::receiveMemoryWarning() {
    if (auto delegate = m_delegate) {
        delegate->didReceiveMemoryWarning(*this);
    }
    post(kApplicationDidReceiveMemoryWarningNotification);
}

// Identifiers count up from 1 and are not used again, even after resetForTesting(), so a late
// endBackgroundTask() cannot end somebody else's task. An empty handler is accepted; terminate()
// passes over it.
BackgroundTaskIdentifier Application::beginBackgroundTask(std::function<void()> expirationHandler) {
    std::lock_guard lock(m_backgroundMutex);
    BackgroundTaskIdentifier identifier = m_nextBackgroundTask++;
    m_backgroundTasks.emplace(identifier, std::move(expirationHandler));
    return identifier;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    std::lock_guard lock(m_backgroundMutex);
    // Erasing an absent key does nothing, so ending a task twice or ending kInvalidBackgroundTask
    // is harmless.
    m_backgroundTasks.erase(identifier);
}

size_t Application::backgroundTaskCount() const {
    std::lock_guard lock(m_backgroundMutex);
    return m_backgroundTasks.size();
}

void Application::terminate() {
    if (!m_launched || m_terminated) {
        return;
    }
    // The handlers are moved out under the lock and run after it is released. A handler may well
    // call endBackgroundTask(), which takes the same non-recursive mutex and would deadlock if it
    // were still held. They run in ascending order of identifier, the order in which the tasks
    // began.
    std::vector<std::function<void()>> expiring;
    {
        std::lock_guard lock(m_backgroundMutex);
        for (auto& [identifier, handler] : m_backgroundTasks) {
            if (handler) {
                expiring.push_back(std::move(handler));
            }
        }
        m_backgroundTasks.clear();
    }
    for (auto& handler : expiring) {
        handler();
    }
    // This has to come before m_terminated is set, because resignActive() ignores a terminated
    // application.
    if (m_state == ApplicationState::Active) {
        resignActive();
    }
    // Set before the delegate is told, so a terminate() made from willTerminate returns at once.
    m_terminated = true;
    if (auto delegate = m_delegate) {
        delegate->willTerminate(*this);
    }
    post(kApplicationWillTerminateNotification);
    // Only a loop driven by run() is stopped; a host that turns the main loop itself keeps it
    // going.
    if (m_running) {
        fnd::RunLoop::main().stop();
    }
}

int Application::run(std::shared_ptr<ApplicationDelegate> delegate, const fnd::UserInfo& options) {
    setDelegate(std::move(delegate));
    launch(options);
    m_running = true;
    // runMode() may return before the application ends, so the flag is tested on each round. If
    // terminate() was called during launch(), m_running was still false and no stop was sent, but
    // this test keeps the loop from starting.
    while (!m_terminated) {
        fnd::RunLoop::main().runMode(fnd::kDefaultRunLoopMode, 1.0e10);
    }
    m_running = false;
    return 0;
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
    return Window::allWindows();
}

std::shared_ptr<Window> Application::keyWindow() const {
    return Window::keyWindow();
}

bool Application::canOpenURL(const std::string& url) const {
    static const char* kSchemes[] = { "http", "https", "tel", "telprompt", "sms", "mailto", "itms", "itms-apps" };
    std::string scheme = schemeOf(url);
    // Something must follow the colon: "tel:" has 4 characters, which is 3 + 1, and is refused,
    // while "tel:1" passes. What follows is not examined further.
    if (scheme.empty() || url.size() <= scheme.size() + 1) {
        return false;
    }
    return std::any_of(std::begin(kSchemes), std::end(kSchemes), [&](const char* s) { return scheme == s; });
}

bool Application::openURL(const std::string& url) {
    if (!canOpenURL(url)) {
        return false;
    }
    m_openedURLs.push_back(url);
    return true;
}

// --- push -----------------------------------------------------------------------------

std::string Application::pushSettingsPath() {
    return fnd::Paths::homeDirectory() + "/push.json";
}

void Application::registerUserNotificationSettings(NotificationTypes types) {
    m_notificationTypes = types;
    // The answer remembers the generation it was asked in and is dropped if resetForTesting() has
    // run by the time the loop reaches it. The delegate is looked up only then, so one set after
    // this call still hears the answer.
    uint64_t generation = m_generation;
    fnd::RunLoop::main().post([generation, types] {
        Application& app = shared();
        if (generation != app.m_generation) {
            return;
        }
        if (auto delegate = app.m_delegate) {
            delegate->didRegisterUserNotificationSettings(app, types);
        }
    });
}

void Application::registerForRemoteNotifications() {
    uint64_t generation = m_generation;
    fnd::RunLoop::main().post([generation] {
        Application& app = shared();
        if (generation == app.m_generation) {
            app.answerPushRegistration();
        }
    });
}

void Application::registerForRemoteNotificationTypes(NotificationTypes types) {
    m_notificationTypes = types;
    registerForRemoteNotifications();
}

// Settles the outcome first and reports it afterwards, to the delegate held from the start. An
// "error" entry wins over a "token" entry, which is then not looked at.
void Application::answerPushRegistration() {
    auto delegate = m_delegate;
    fnd::Data token = defaultToken();
    std::optional<fnd::Error> failure;
    fnd::Json messages = fnd::Json::array();
    std::string path = pushSettingsPath();
    auto text = fnd::FileManager::readRegularTextFile(path, kMaxPushSettingsBytes);
    // A missing file is the normal case: with ENOENT neither branch is taken, and registration
    // succeeds with the default token and no messages.
    if (!text && text.error()->code != ENOENT) {
        failure = fnd::Error::make(kPushRegistrationErrorDomain, int(PushRegistrationError::BadSettings),
                                   text.error()->localizedDescription)
                      .withInfo(fnd::kFilePathKey, path);
    } else if (text) {
        auto parsed = fnd::parseJson(*text);
        if (!parsed || !parsed->is_object()) {
            failure = fnd::Error::make(kPushRegistrationErrorDomain, int(PushRegistrationError::BadSettings),
                                       "The push settings file is not a JSON object")
                          .withInfo(fnd::kFilePathKey, path);
        } else {
            const fnd::Json& settings = *parsed;
            if (auto it = settings.find("error"); it != settings.end()) {
                // An error that is not a string still fails the registration, with its JSON text
                // as the description: 5 gives "5".
                failure = fnd::Error::make(kPushRegistrationErrorDomain, int(PushRegistrationError::NotAvailable),
                                           it->is_string() ? it->get<std::string>() : it->dump());
            } else if (auto tokenIt = settings.find("token"); tokenIt != settings.end()) {
                auto bytes = tokenIt->is_string() ? parseHex(tokenIt->get<std::string>()) : std::nullopt;
                if (!bytes) {
                    failure = fnd::Error::make(kPushRegistrationErrorDomain, int(PushRegistrationError::BadSettings),
                                               "The push settings token is not hexadecimal bytes")
                                  .withInfo(fnd::kFilePathKey, path);
                } else {
                    token = *bytes;
                }
            }
            // A "messages" entry of another type is ignored and the list stays empty. After a
            // failure the list is not delivered.
            if (auto it = settings.find("messages"); it != settings.end() && it->is_array()) {
                messages = *it;
            }
        }
    }
    if (failure) {
        m_registeredForPush = false;
        if (delegate) {
            delegate->didFailToRegisterForRemoteNotifications(*this, *failure);
        }
        return;
    }
    // Set before the delegate hears of it, so the callback already reads the application as
    // registered.
    m_registeredForPush = true;
    if (delegate) {
        delegate->didRegisterForRemoteNotifications(*this, token);
    }
    for (const auto& message : messages) {
        // The delegate is looked up again for each message, so one installed by the token callback
        // receives them.
        receiveRemoteNotification(message);
    }
}

void Application::receiveRemoteNotification(const fnd::Json& payload) {
    if (auto delegate = m_delegate) {
        delegate->didReceiveRemoteNotification(*this, payload);
    }
}

// --- status bar -----------------------------------------------------------------------

Rect Application::statusBarFrame() const {
    if (m_statusBarHidden) {
        return {};
    }
    // With screen bounds of 375 x 667 the bar is 375 x 20 in portrait and 20 x 667 in landscape:
    // the frame stays in the screen's coordinates and the thickness becomes its width.
    Rect screen = Screen::main().bounds();
    if (m_orientation == InterfaceOrientation::LandscapeLeft || m_orientation == InterfaceOrientation::LandscapeRight) {
        return { 0, 0, kStatusBarHeight, screen.height() };
    }
    return { 0, 0, screen.width(), kStatusBarHeight };
}

// Setting the current orientation posts nothing. Otherwise the new value is stored first, so
// observers read it from the application and find the old one in the user info.
void Application::setStatusBarOrientation(InterfaceOrientation orientation) {
    if (orientation == m_orientation) {
        return;
    }
    InterfaceOrientation old = m_orientation;
    m_orientation = orientation;
    fnd::UserInfo info;
    info[kApplicationOldOrientationKey] = old;
    fnd::NotificationCenter::defaultCenter().post(kApplicationDidChangeStatusBarOrientationNotification, std::any(this),
                                                  std::move(info), this);
}

// Works silently: no delegate call, no notification, and open background tasks are dropped without
// their expiration handlers. The launch presenter and the task counter are kept.
void Application::resetForTesting() {
    m_delegate.reset();
    m_state = ApplicationState::Inactive;
    m_orientation = InterfaceOrientation::Portrait;
    m_openedURLs.clear();
    m_badge = 0;
    m_notificationTypes = 0;
    // Counted up rather than set to zero, since answers still in the queue hold the earlier number
    // and must not match again.
    ++m_generation;
    m_launched = false;
    m_terminated = false;
    m_registeredForPush = false;
    m_statusBarHidden = false;
    std::lock_guard lock(m_backgroundMutex);
    m_backgroundTasks.clear();
}

} // namespace ui
