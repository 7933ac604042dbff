/*
 * Drives the shared Application through launch, background and foreground moves, termination, URL
 * opening, status bar changes and push registration, and checks what its delegate and the
 * notification observers see. The recording delegate and one observer per life-cycle notification
 * append to the same log, so the order of delegate calls against posts can be compared as a single
 * list. Push registration reads a settings file that the test writes beforehand, and its answer
 * arrives only after the run loop has turned.
 */
#include "platform/ui/Application.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "tests/ui_views/UiFixture.h"

using namespace ui;

namespace {

// Turns callbacks into short strings in log and keeps beside it the data that a string would lose.
// The tests compare these strings literally, so a changed string needs the expected lists changed
// as well.
class RecordingDelegate : public ApplicationDelegate {
public:
    // Also written by the fixture's observers, whose entries start with "post ".
    std::vector<std::string> log;
    fnd::Data token;
    // Empty until a failure is reported. The push test resets it before each case, so an error
    // from an earlier case can't satisfy a later one.
    std::optional<fnd::Error> failure;
    std::vector<fnd::Json> messages;

    bool willFinishLaunching(Application&, const fnd::UserInfo&) override {
        log.push_back("willFinish");
        return true;
    }
    bool didFinishLaunching(Application&, const fnd::UserInfo& options) override {
        // The suffix proves that the launch options reached the delegate. Just the presence of the
        // "url" key counts, not its value.
        log.push_back(options.count("url") ? "didFinish+url" : "didFinish");
        return true;
    }
    void didBecomeActive(Application&) override { log.push_back("active"); }
    void willResignActive(Application&) override { log.push_back("resign"); }
    void didEnterBackground(Application&) override { log.push_back("background"); }
    void willEnterForeground(Application&) override { log.push_back("foreground"); }
    void willTerminate(Application&) override { log.push_back("terminate"); }
    void didReceiveMemoryWarning(Application&) override { log.push_back("memory"); }
    void didRegisterUserNotificationSettings(Application&, NotificationTypes types) override {
        // The types are a bit mask printed as one number, so several types together still give one
        // entry, such as "settings 7".
        log.push_back("settings " + std::to_string(types));
    }
    void didRegisterForRemoteNotifications(Application&, const fnd::Data& t) override {
        token = t;
        log.push_back("token");
    }
    void didFailToRegisterForRemoteNotifications(Application&, const fnd::Error& e) override {
        failure = e;
        log.push_back("failed");
    }
    // Kept out of log on purpose of the count: the push test expects exactly two log entries per
    // case, even when the settings file carries messages.
    void didReceiveRemoteNotification(Application&, const fnd::Json& payload) override { messages.push_back(payload); }
};

// Gives each test a fresh delegate on the shared application and takes every observer off again
// afterwards, because both the application and the notification center outlive the fixture.
class ApplicationTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        delegate = std::make_shared<RecordingDelegate>();
        app().setDelegate(delegate);
        for (const char* name : { kApplicationDidFinishLaunchingNotification, kApplicationDidBecomeActiveNotification,
                                  kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification,
                                  kApplicationWillEnterForegroundNotification, kApplicationWillTerminateNotification,
                                  kApplicationDidReceiveMemoryWarningNotification }) {
            // The loop variable is gone by the time a notification is posted, so each observer
            // captures its own copy of the name.
            std::string n = name;
            // The observer reaches the log through this, so its token is kept and must be removed
            // before the fixture is destroyed.
            tokens.push_back(fnd::NotificationCenter::defaultCenter().addObserver(
                n, &app(), [this, n](const fnd::Notification&) { delegate->log.push_back("post " + n); }));
        }
    }
    void TearDown() override {
        // An observer left in the default center would run on a destroyed fixture as soon as a
        // later test posts.
        for (auto t : tokens) {
            fnd::NotificationCenter::defaultCenter().removeObserver(t);
        }
        // A file left behind would change the answer to the next registration. The result is
        // ignored because tests that write no file have nothing to remove.
        std::remove(Application::pushSettingsPath().c_str());
        UiFixture::TearDown();
    }
    static Application& app() { return Application::shared(); }

    std::shared_ptr<RecordingDelegate> delegate;
    std::vector<fnd::NotificationCenter::Token> tokens;
};

} // namespace

// One call may pass through several states. From active, enterBackground logs resign before
// background, enterForeground logs foreground and then active, and terminate resigns first. Each
// delegate call comes before its post; willFinish has no post.
TEST_F(ApplicationTest, LifeCycleCallsTheDelegateThenPosts) {
    fnd::UserInfo options;
    // This key is what turns the delegate's entry into "didFinish+url".
    options["url"] = std::string("x");
    EXPECT_TRUE(app().launch(options));
    app().enterBackground();
    app().enterBackground(); // already there: nothing
    app().enterForeground();
    app().resignActive();
    app().becomeActive();
    app().terminate();
    app().becomeActive(); // terminated: nothing
    EXPECT_EQ(delegate->log, (std::vector<std::string> { "willFinish",
                                                         "didFinish+url",
                                                         "post ui.application.didFinishLaunching",
                                                         "active",
                                                         "post ui.application.didBecomeActive",
                                                         "resign",
                                                         "post ui.application.willResignActive",
                                                         "background",
                                                         "post ui.application.didEnterBackground",
                                                         "foreground",
                                                         "post ui.application.willEnterForeground",
                                                         "active",
                                                         "post ui.application.didBecomeActive",
                                                         "resign",
                                                         "post ui.application.willResignActive",
                                                         "active",
                                                         "post ui.application.didBecomeActive",
                                                         "resign",
                                                         "post ui.application.willResignActive",
                                                         "terminate",
                                                         "post ui.application.willTerminate" }));
}

// The launch picture is drawn for a 375 x 667 screen; on every phone it shows whole, the
// tagline at its bottom included, never filled past the screen's edges.
TEST_F(ApplicationTest, TheLaunchPictureShowsWholeOnEveryScreen) {
    for (Size screen : { Size { 320, 480 }, Size { 320, 568 }, Size { 375, 667 }, Size { 414, 736 } }) {
        // The size is set before the launch window is made, so that the window is built for this
        // screen and not for the previous one.
        Screen::main().configure(screen, 2);
        auto launch = Application::makeLaunchScreen();
        driver.settle();
        EXPECT_EQ(launch->windowLevel(), kWindowLevelStatusBar - 1);
        // The cast gives null if the first subview is not an image view; the assertion then ends
        // the test before the pointer is used.
        auto* picture = dynamic_cast<ImageView*>(launch->subviews().front().get());
        ASSERT_TRUE(picture && picture->image());
        const Rect drawn = rectForContentMode(picture->contentMode(), picture->image()->size(), picture->bounds());
        // A negative inset grows the bounds by half a point on each side, so a rounding difference
        // in the drawn rectangle does not count as spilling over the edge.
        const Rect all = launch->bounds().insetBy(-0.5, -0.5);
        EXPECT_TRUE(all.contains({ drawn.minX(), drawn.minY() }) && all.contains({ drawn.maxX(), drawn.maxY() }))
            << toString(screen) << ": drawn at " << toString(drawn);
        // The tighter dimension must fill the screen. On 320 x 480 a 375 x 667 picture is limited
        // by height: 480 / 667 is about 0.72, which makes it about 270 wide. The ratios are then
        // about 0.84 and 1, and the larger one is checked.
        EXPECT_NEAR(std::max(drawn.width() / screen.width, drawn.height() / screen.height), 1, 0.01)
            << toString(screen) << ": as large as the screen allows";
        std::string problems;
        for (const auto& problem : driver.layoutProblems()) {
            // Joined into one string so that a failure prints all the problems, one to a line.
            problems += problem + "\n";
        }
        EXPECT_EQ(problems, "") << toString(screen);
        // Each pass makes another launch window, so this one is hidden before the screen changes
        // size again.
        launch->setHidden(true);
    }
    // The main screen is shared, and other tests rely on this size: the status bar test expects a
    // width of 375 and a height of 667.
    Screen::main().configure({ 375, 667 }, 2);
}

TEST_F(ApplicationTest, RunReturnsWhenTerminated) {
    // run() does not return before termination, so the timer and the task that moves the clock
    // must both be queued before it is called. Without that task the two virtual seconds would
    // never pass and the test would hang.
    auto timer = fnd::Timer::make(2.0, false, [](fnd::Timer&) { Application::shared().terminate(); });
    timer->schedule(fnd::RunLoop::main());
    // The virtual clock only moves when advanced: move it from a task the loop runs.
    fnd::RunLoop::main().post([] { fnd::VirtualClock::advance(2.0); });
    EXPECT_EQ(app().run(delegate), 0);
    EXPECT_EQ(delegate->log.back(), "post ui.application.willTerminate");
}

TEST_F(ApplicationTest, MemoryWarningAndBackgroundTasks) {
    app().launch();
    // Drops the launch entries so that the comparison covers the warning alone.
    delegate->log.clear();
    app().receiveMemoryWarning();
    EXPECT_EQ(delegate->log, (std::vector<std::string> { "memory", "post ui.application.didReceiveMemoryWarning" }));

    std::vector<std::string> expired;
    // Each handler records its own task's name. Ending the first task takes the count from 2 to 1
    // and drops its handler; terminating runs the handler still open and brings the count to 0.
    auto ended = app().beginBackgroundTask([&] { expired.push_back("ended"); });
    auto open = app().beginBackgroundTask([&] { expired.push_back("open"); });
    EXPECT_NE(ended, kInvalidBackgroundTask);
    EXPECT_NE(ended, open);
    app().endBackgroundTask(ended);
    EXPECT_EQ(app().backgroundTaskCount(), 1u);
    app().terminate();
    EXPECT_EQ(expired, (std::vector<std::string> { "open" })) << "terminating expires only the open task";
    EXPECT_EQ(app().backgroundTaskCount(), 0u);
}

TEST_F(ApplicationTest, OpenURLRecordsWhatTheSystemCouldOpen) {
    // The scheme is matched without regard to case, as "HTTPS" shows, and a known scheme is not
    // enough by itself: "tel:" with nothing after it is refused. canOpenURL and openURL must agree
    // on every row.
    const std::pair<const char*, bool> cases[] = {
        { "tel://13800138000", true },
        { "http://example.com/x", true },
        { "HTTPS://example.com", true },
        { "itms-apps://itunes.example", true },
        { "mailto:a@b.c", true },
        { "ftp://example.com", false },
        { "tel:", false },
        { "no scheme", false },
        { "://x", false },
        { "", false },
    };
    for (const auto& [url, ok] : cases) {
        EXPECT_EQ(app().canOpenURL(url), ok) << url;
        EXPECT_EQ(app().openURL(url), ok) << url;
    }
    // Accepted addresses are kept in call order and with their spelling unchanged. Each appears
    // once although it was also passed to canOpenURL, so asking records nothing.
    EXPECT_EQ(app().openedURLs(),
              (std::vector<std::string> { "tel://13800138000", "http://example.com/x", "HTTPS://example.com",
                                          "itms-apps://itunes.example", "mailto:a@b.c" }));
}

TEST_F(ApplicationTest, BadgeAndStatusBar) {
    app().setApplicationIconBadgeNumber(5);
    EXPECT_EQ(app().applicationIconBadgeNumber(), 5);
    // Negative numbers are clamped to 0.
    app().setApplicationIconBadgeNumber(-3);
    EXPECT_EQ(app().applicationIconBadgeNumber(), 0);

    EXPECT_EQ(app().statusBarFrame(), Rect(0, 0, 375, 20));
    std::optional<InterfaceOrientation> old;
    // The observer dereferences the info without a check, so the notification has to carry the old
    // orientation under this key. It writes to a local variable and is removed right after the
    // change.
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(
        kApplicationDidChangeStatusBarOrientationNotification, nullptr,
        [&](const fnd::Notification& n) { old = *n.info<InterfaceOrientation>(kApplicationOldOrientationKey); });
    app().setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
    fnd::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(old, InterfaceOrientation::Portrait);
    // The frame stays in the coordinates of the upright screen, so in this orientation the bar is
    // a strip 20 wide and 667 high at the left edge.
    EXPECT_EQ(app().statusBarFrame(), Rect(0, 0, 20, 667));
    app().setStatusBarHidden(true);
    EXPECT_TRUE(app().statusBarFrame().isEmpty());
}

TEST_F(ApplicationTest, PushRegistrationFollowsTheSettingsFile) {
    struct Case {
        const char* name;
        const char* settings; // null: no file
        const char* expected; // "token" or "failed"
        // When empty in a "token" case, only the token's length is checked.
        std::string tokenHex;
        size_t messages;
        int64_t errorCode;
    };
    // Brackets and spaces in a token are skipped: "<0a1b 2c3d>" becomes the four bytes 0a 1b 2c
    // 3d. Two digits make a byte, so the three digits of "abc" are reported as bad settings.
    const Case cases[] = {
        { "no settings: a fixed token", nullptr, "token", "", 0, 0 },
        { "token and messages", R"({"token": "<0a1b 2c3d>", "messages": [{"aps": 1}, {"aps": 2}]})", "token",
          "0a1b2c3d", 2, 0 },
        { "service error", R"({"error": "no service"})", "failed", "", 0,
          int64_t(PushRegistrationError::NotAvailable) },
        { "not JSON", "{", "failed", "", 0, int64_t(PushRegistrationError::BadSettings) },
        { "not an object", "[1]", "failed", "", 0, int64_t(PushRegistrationError::BadSettings) },
        { "token not hex", R"({"token": "xyz"})", "failed", "", 0, int64_t(PushRegistrationError::BadSettings) },
        { "odd number of digits", R"({"token": "abc"})", "failed", "", 0, int64_t(PushRegistrationError::BadSettings) },
    };
    for (const auto& c : cases) {
        delegate->log.clear();
        delegate->messages.clear();
        delegate->failure.reset();
        delegate->token.clear();
        // Removed before every case, so that a case with null settings really finds no file.
        std::remove(Application::pushSettingsPath().c_str());
        if (c.settings) {
            fwtest::writeFile(Application::pushSettingsPath(), c.settings);
        }
        app().registerUserNotificationSettings(kNotificationTypeBadge | kNotificationTypeSound |
                                               kNotificationTypeAlert);
        app().registerForRemoteNotifications();
        EXPECT_TRUE(delegate->log.empty()) << c.name << ": the answer comes on a later turn of the loop";
        driver.settle();
        // Stops here if an answer is absent, since the next lines index both entries.
        ASSERT_EQ(delegate->log.size(), 2u) << c.name;
        EXPECT_EQ(delegate->log[0], "settings 7") << c.name;
        EXPECT_EQ(delegate->log[1], c.expected) << c.name;
        EXPECT_EQ(delegate->messages.size(), c.messages) << c.name;
        if (std::string(c.expected) == "token") {
            EXPECT_TRUE(app().isRegisteredForRemoteNotifications());
            if (c.tokenHex.empty()) {
                EXPECT_EQ(delegate->token.size(), 32u);
            } else {
                EXPECT_EQ(fnd::hexString(delegate->token), c.tokenHex) << c.name;
            }
        } else {
            EXPECT_FALSE(app().isRegisteredForRemoteNotifications()) << c.name;
            EXPECT_ERROR(delegate->failure, kPushRegistrationErrorDomain, c.errorCode);
        }
    }
    // The driver delivers messages at any time; a reset drops answers still pending.
    driver.deliverPushMessage(fnd::Json { { "hb", "1" } });
    // The last case cleared the messages and delivered none, so exactly one is expected. It
    // arrives although that case's registration failed.
    ASSERT_EQ(delegate->messages.size(), 1u);
    EXPECT_EQ(delegate->messages[0]["hb"], "1");
    app().registerForRemoteNotifications();
    app().resetForTesting();
    driver.settle();
    EXPECT_EQ(delegate->token.size(), 0u);
}
