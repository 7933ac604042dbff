// The home tab and the check-in against the stand-in server, through the driver, on the
// virtual clock, at the three phone sizes.

#include "screens/account/KQPrivacydocViewController.h"
#include "screens/home/KQActivityTableViewCell.h"
#include "screens/home/KQBannerImgModel.h"
#include "screens/home/KQHome1ViewController.h"
#include "screens/home/KQStayTunedpopView.h"
#include "screens/home/RegistrationViewController.h"

#include "core/KQDatabaseOperation.h"
#include "core/KQLoginNavigationController.h"
#include "core/ShellScreens.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/TimeZone.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TextView.h"
#include "platform/ui/WebView.h"
#include "tests/core_road/RoadFixture.h"
#include "tests/support/TestSupport.h"
#include "ui/image/PicWebImageDownloader.h"
#include "ui/refresh/EdRefreshControl.h"
#include "ui/widgets/BcInfiniteScrollView.h"
#include "ui/widgets/Palette.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>

namespace {

using fwtest::Listener;

struct Phone {
    double width;
    double height;
};

std::string phoneName(const testing::TestParamInfo<Phone>& info) {
    return std::to_string(static_cast<int>(info.param.width)) + "x" +
           std::to_string(static_cast<int>(info.param.height));
}

const Phone kPhones[] = { { 320, 480 }, { 375, 667 }, { 414, 736 } };

// The home tab in a tab bar, as the shell builds it; activity and banner pages open in the
// account area's web viewer.
class HomeFixture : public fwtest::RoadFixture {
protected:
    void SetUp() override {
        RoadFixture::SetUp();
        ShellScreens::shared().webPage = [](const std::string& title, const std::string& url) {
            auto viewer = std::make_shared<KQPrivacydocViewController>();
            viewer->setWebTitle(title);
            viewer->setIsHtml(false);
            viewer->setUrl(url);
            return viewer;
        };
    }

    void TearDown() override {
        // The banners' and rows' pictures come from the server: each test's downloads end
        // before the next test starts, so none reports into another test's screens.
        waitFor([] { return PicWebImageDownloader::sharedDownloader()->currentDownloadCount() == 0; });
        fwtest::flushMain();
        closeHome();
        ShellScreens::shared().webPage = nullptr;
        RoadFixture::TearDown();
    }

    // The automatic login's credentials.
    static void storeCredentials(const std::string& phone, const std::string& password) {
        KQDataStorage::saveInfo(phone, "uname");
        KQDataStorage::saveInfo(password, "pwd");
        KQDataStorage::saveInfo("1", "isRemActPwd");
        KQDataStorage::saveInfo(std::nullopt, "loginOutValue");
    }

    void openHome() {
        home = std::make_shared<KQHome1ViewController>();
        stack = ui::NavigationController::make(home);
        tabs = ui::TabBarController::make();
        tabs->setViewControllers({ stack });
        window->setRootViewController(tabs);
        driver.settle();
    }

    // Until the automatic login has filled the home: banners, activities, messages. That is a
    // chain of requests (the login, the balance, then the home's lists), which together may
    // take more than a watchdog on a busy machine: the wait fails only once no request has
    // reached the server and no list has filled for a watchdog.
    bool waitForFilledHome() {
        bool filled = fwtest::runMainWhileMoving(
            [&] {
                return server->count("300021") > 0 && server->count("400011") > 0 && server->count("100131") > 0 &&
                       !home->activityDataArray().empty() && !home->dataArray().empty();
            },
            [&] {
                return std::tuple(server->received().size(), home->activityDataArray().size(),
                                  home->dataArray().size());
            });
        waitIdle();
        driver.settle();
        return filled;
    }

    void closeHome() {
        if (tabs && tabs->presentedViewController()) {
            tabs->dismissViewController(false);
        }
        window->setRootViewController(nullptr);
        driver.settle();
        home.reset();
        stack.reset();
        tabs.reset();
    }

    // Where the codes first arrived at the server, in order.
    std::vector<std::string> arrivals(const std::vector<std::string>& codes) const {
        std::vector<std::string> seen;
        for (const auto& request : server->received()) {
            if (std::find(codes.begin(), codes.end(), request.code) != codes.end() &&
                std::find(seen.begin(), seen.end(), request.code) == seen.end()) {
                seen.push_back(request.code);
            }
        }
        return seen;
    }

    bool markOn() const { return home->imgView()->image() != nullptr; }

    std::shared_ptr<KQHome1ViewController> home;
    std::shared_ptr<ui::NavigationController> stack;
    std::shared_ptr<ui::TabBarController> tabs;
};

// The home on a phone of the test's size.
class HomeTabTest : public HomeFixture, public testing::WithParamInterface<Phone> {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        window->setHidden(true);
        ui::Screen::main().configure({ GetParam().width, GetParam().height }, 2);
        window = ui::Window::make();
        window->makeKeyAndVisible();
        session->setWindow(window);
    }
};

TEST_P(HomeTabTest, StoredCredentialsLogInAndFillTheHome) {
    storeCredentials(fwtest::kPhone, fwtest::kPassword);
    std::atomic<bool> keyHeld { true };
    server->holdOnce("100001", [&keyHeld] {
        while (keyHeld.load()) {
            std::this_thread::yield();
        }
    });
    openHome();
    ASSERT_TRUE(waitFor([&] { return server->count("100001") == 1; }));
    EXPECT_TRUE(overlayShown()) << "the automatic login runs behind the overlay";
    keyHeld = false;
    ASSERT_TRUE(waitForFilledHome());
    EXPECT_FALSE(overlayShown());
    EXPECT_FALSE(tabs->presentedViewController()) << "no login screen";

    EXPECT_EQ(arrivals({ "100001", "100021", "200111" }), (std::vector<std::string> { "100001", "100021", "200111" }));
    auto order = arrivals({ "200111", "300021", "400011", "100131" });
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.front(), "200111") << "banners, activities and messages follow the balance answer";
    nlohmann::json asked = lastRequest("400011");
    EXPECT_EQ(asked["type"], "2");
    EXPECT_EQ(asked["ispCx"], "5");
    EXPECT_EQ(asked["curPage"], "1");
    EXPECT_EQ(asked["pageSize"], "10");

    ASSERT_EQ(home->dataArray().size(), 3u);
    std::string joined;
    for (const auto& banner : home->dataArray()) {
        EXPECT_EQ(banner->url.rfind("http://", 0), 0u) << banner->url;
        joined += (joined.empty() ? "" : ",") + banner->url;
    }
    EXPECT_EQ(KQDataStorage::readInfo("bannerUrl"), joined);
    EXPECT_EQ(home->activityDataArray().size(), 5u) << "at most five of the ten";
    EXPECT_EQ(home->activityTableView()->numberOfSections(), 5);

    // Nothing on the filled home shows wrong (the activities' texts keep their margin from
    // the phone's right edge).
    for (const auto& problem : driver.layoutProblems()) {
        ADD_FAILURE() << problem;
    }

    // The entry strip fits the phone's width, whatever it is.
    for (const char* entry : { "直充流量", "转赠流量", "兑成岚币" }) {
        auto button = driver.findByLabel(entry);
        ASSERT_TRUE(button) << entry;
        ui::Rect frame = button->convertRect(button->bounds(), nullptr);
        EXPECT_GE(frame.x(), 0) << entry;
        EXPECT_LE(frame.maxX(), GetParam().width) << entry;
    }
}

TEST_P(HomeTabTest, WithoutUsableCredentialsTheLoginStackIsPresentedOnce) {
    struct Case {
        const char* key;
        const char* value;
    };
    for (const Case& c : { Case { "loginOutValue", "1" }, Case { "isRemActPwd", "0" } }) {
        SCOPED_TRACE(c.key);
        storeCredentials(fwtest::kPhone, fwtest::kPassword);
        KQDataStorage::saveInfo(c.value, c.key);
        size_t keys = server->count("100001");
        size_t logins = server->count("100021");
        auto login = KQLoginNavigationController::defaultLoginNavigationController();
        login->setIsVisible(false);
        openHome();
        waitIdle();
        driver.settle();
        EXPECT_EQ(server->count("100001"), keys + 1) << "a key request";
        EXPECT_EQ(server->count("100021"), logins) << "no automatic login";
        EXPECT_EQ(tabs->presentedViewController(), login.get());
        EXPECT_TRUE(login->isVisible());
        // A time-out while the login shows presents nothing more.
        fnd::NotificationCenter::defaultCenter().post("notification_timeout");
        driver.settle();
        EXPECT_EQ(tabs->presentedViewController(), login.get());
        EXPECT_FALSE(login->presentedViewController());
        closeHome();
    }
}

TEST_P(HomeTabTest, PullDownAsksForTheBalanceOnceAndEndsAfterTwoSeconds) {
    storeCredentials(fwtest::kPhone, fwtest::kPassword);
    openHome();
    ASSERT_TRUE(waitForFilledHome());
    size_t before = server->count("200111");
    double pulledAt = -1;
    home->refreshControl()->addTarget(home, ui::kControlEventValueChanged,
                                      [&](ui::Control&) { pulledAt = fnd::VirtualClock::elapsed(); });
    ui::ScrollView& scroll = *home->baseScorllView();
    ui::Point top = scroll.convertPoint({ GetParam().width / 2, 20 }, nullptr);
    // The content follows the finger at a fraction past its top: a long pull.
    ASSERT_TRUE(driver.drag({ top, { top.x, top.y + 100 }, { top.x, top.y + 200 }, { top.x, top.y + 300 } }, 0.6, 0.2))
        << driver.lastError();
    EXPECT_TRUE(home->refreshControl()->refreshing());
    waitIdle();
    EXPECT_EQ(server->count("200111"), before + 1);
    ASSERT_GE(pulledAt, 0);
    driver.advance(pulledAt + 1.9 - fnd::VirtualClock::elapsed());
    EXPECT_TRUE(home->refreshControl()->refreshing());
    driver.advance(0.2);
    EXPECT_FALSE(home->refreshControl()->refreshing());
    waitIdle();
    EXPECT_EQ(server->count("200111"), before + 1);
}

TEST_P(HomeTabTest, AnActivityPageGetsTheProfileIntact) {
    storeCredentials(fwtest::kPhone, fwtest::kPassword);
    openHome();
    ASSERT_TRUE(waitForFilledHome());
    KQDataStorage::saveInfo("a&b#c", "address"); // after the login, which stores the server's

    ASSERT_TRUE(driver.scroll(*home->baseScorllView(), { 0, 200 }));
    auto row = driver.findCellByText(home->activityDataArray().front()->title);
    ASSERT_TRUE(row);
    ASSERT_TRUE(driver.tap(*row)) << driver.lastError();
    driver.settle();
    auto viewer = std::dynamic_pointer_cast<KQPrivacydocViewController>(home->webCtrl());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(driver.topControllerTitle(), "活动详情");
    ASSERT_TRUE(waitFor([&] { return !viewer->webView()->pageText().empty() && !viewer->webView()->isLoading(); }));
    auto pages = server->requests("page");
    ASSERT_FALSE(pages.empty());
    const nlohmann::json query = pages.back().json.value_or(nlohmann::json::object());
    EXPECT_EQ(query.value("phone", ""), "13800138000") << query;
    EXPECT_EQ(query.value("address", ""), "a&b#c") << query;
    EXPECT_EQ(query.value("id", ""), "1") << "the link's own query stays: " << query;
}

TEST_P(HomeTabTest, TheRedMarkFollowsUnreadMessages) {
    struct Case {
        const char* phone;
        const char* password;
        bool mark;
        bool askedActivityMessages; // no unread red-envelope message
    };
    const Case cases[] = {
        { "13800138000", "demo1234", true, false }, // an unread gift
        { "13012345678", "demo5678", true, true },  // an unread activity message
        { "18912345678", "demo9012", false, true }, // everything read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phone);
        http->setDesSecretKey("");
        storeCredentials(c.phone, c.password);
        size_t activityMessages = server->count("100101");
        openHome();
        ASSERT_TRUE(waitForFilledHome());
        EXPECT_EQ(markOn(), c.mark);
        EXPECT_EQ(server->count("100101") > activityMessages, c.askedActivityMessages);
        closeHome();
    }
}

INSTANTIATE_TEST_SUITE_P(Phones, HomeTabTest, testing::ValuesIn(kPhones), phoneName);

// The banner and activity answers as the reply dispatch posts them to the home.
class HomeListsTest : public HomeFixture {
protected:
    static fnd::Json activities(int count, int first) {
        fnd::Json list = fnd::Json::array();
        for (int i = first; i < first + count; ++i) {
            list.push_back(
                { { "title", "活动" + std::to_string(i) }, { "address", "act.example/" + std::to_string(i) } });
        }
        return list;
    }
    std::vector<std::string> rowTitles() const {
        std::vector<std::string> titles;
        for (const auto& model : home->activityDataArray()) {
            titles.push_back(model->title);
        }
        return titles;
    }
    static void post(const std::string& name, fnd::Json object) {
        fnd::NotificationCenter::defaultCenter().post(name, std::any(std::move(object)));
    }
};

TEST_F(HomeListsTest, CachedRowsShowFirstAndAnEmptyAnswerKeepsThem) {
    KQDatabaseOperation::Instance().deleteActivitydateTodb();
    ASSERT_TRUE(KQDatabaseOperation::Instance().insertActivitydateTodb(activities(7, 1)));
    openHome();
    EXPECT_EQ(rowTitles(), (std::vector<std::string> { "活动1", "活动2", "活动3", "活动4", "活动5" }));

    post("notification_login_success_400010_h", fnd::Json::array());
    EXPECT_EQ(rowTitles().size(), 5u) << "an empty answer keeps the rows";
    EXPECT_EQ(home->activityTableView()->numberOfSections(), 5);

    post("notification_login_success_400010_h", activities(8, 11));
    EXPECT_EQ(rowTitles(), (std::vector<std::string> { "活动11", "活动12", "活动13", "活动14", "活动15" }));
}

TEST_F(HomeListsTest, OnlyTwoOrMoreBannersScrollByThemselves) {
    openHome();
    struct Case {
        int banners;
        bool autoScroll;
    };
    for (const Case& c : { Case { 1, false }, Case { 2, true }, Case { 0, true } }) {
        SCOPED_TRACE(c.banners);
        fnd::Json list = fnd::Json::array();
        for (int i = 0; i < c.banners; ++i) {
            list.push_back({ { "url", "http://pictures.test/" + std::to_string(i) + ".png" } });
        }
        post("notification_login_success_300020", list);
        EXPECT_EQ(home->dataArray().size(), static_cast<size_t>(c.banners));
        EXPECT_EQ(home->bannerCarousel()->autoScrollToNextPage(), c.autoScroll);
    }
}

// The check-in on 30 December 2024 (noon in China, early morning in Europe), logged in as
// the first demo account, which checked in on the 7th, 8th, 9th, 28th and 29th.
class CheckInFlowTest : public fwtest::RoadFixture, public testing::WithParamInterface<Phone> {
protected:
    static constexpr double kDecember30 = 1735531200.0; // 2024-12-30 04:00 UTC

    void SetUp() override {
        // The server seeds its history relative to this moment.
        fnd::VirtualClock::install(kDecember30);
        RoadFixture::SetUp();
        window->setHidden(true);
        ui::Screen::main().configure({ GetParam().width, GetParam().height }, 2);
        window = ui::Window::make();
        window->makeKeyAndVisible();
        session->setWindow(window);
        ASSERT_NO_FATAL_FAILURE(login());
        stack = ui::NavigationController::make(ui::ViewController::make());
        window->setRootViewController(stack);
        driver.settle();
    }

    void TearDown() override {
        window->setRootViewController(nullptr);
        driver.settle();
        stack.reset();
        RoadFixture::TearDown();
    }

    std::shared_ptr<RegistrationViewController> openCheckIn() {
        size_t asked = server->count("100091");
        auto screen = std::make_shared<RegistrationViewController>();
        stack->pushViewController(screen, false);
        driver.settle();
        waitFor([&] { return server->count("100091") > asked; });
        waitIdle();
        driver.settle();
        return screen;
    }

    double serverBalance() {
        Listener heard({ "notification_login_success_300210" });
        KQServerInterface::getLbinFlowNonList();
        waitFor([&] { return heard.count("notification_login_success_300210") > 0; });
        waitIdle();
        return std::stod(KQDataStorage::readInfo("lBinBalance").value_or("0"));
    }

    static bool stamped(const RegistrationViewController& screen, int day) {
        return screen.imgViewArray().at(static_cast<size_t>(day - 1))->image() != nullptr;
    }

    // The half-point samples of the digits of the day's number (from its baseline up to
    // the digits' height) and of 1.5 points of air around them that lie on a stroke of the
    // stamp's picture: its ring or its tick.
    static int strokesUnderNumber(const RegistrationViewController& screen, int day) {
        const ui::Label& label = *screen.labelArray().at(static_cast<size_t>(day - 1));
        const ui::ImageView& stamp = *screen.imgViewArray().at(static_cast<size_t>(day - 1));
        const auto bitmap = stamp.image()->bitmap();
        const ui::Label::DrawnText text = label.drawnText();
        int strokes = 0;
        for (const ui::TextLine& line : text.layout.lines) {
            const double baseline = text.area.y() + line.baseline;
            const ui::Rect digits = label
                                        .convertRect({ text.area.x() + line.rect.x(), baseline - text.font.capHeight(),
                                                       line.rect.width(), text.font.capHeight() },
                                                     &stamp)
                                        .insetBy(-1.5, -1.5);
            for (double y = digits.y() + 0.25; y < digits.maxY(); y += 0.5) {
                for (double x = digits.x() + 0.25; x < digits.maxX(); x += 0.5) {
                    const int px = int(x / stamp.bounds().width() * bitmap->width);
                    const int py = int(y / stamp.bounds().height() * bitmap->height);
                    if (px < 0 || py < 0 || px >= bitmap->width || py >= bitmap->height) {
                        continue;
                    }
                    const uint8_t* p = &bitmap->pixels[(size_t(py) * size_t(bitmap->width) + size_t(px)) * 4];
                    // The strokes are a strong orange, the ring's inside a pale one.
                    strokes += p[3] > 128 && p[1] * 255 / p[3] < 170;
                }
            }
        }
        return strokes;
    }

    // The button lies at the foot of the page: scrolled to, then tapped.
    bool tapCheckIn(RegistrationViewController& screen) {
        ui::ScrollView& page = *screen.baseScorllView();
        double bottom = page.contentSize().height - page.bounds().height() - page.contentOffset().y;
        if (bottom > 0 && !driver.scroll(page, { 0, bottom })) {
            return false;
        }
        return driver.tap(*screen.registrationLabel());
    }

    std::shared_ptr<ui::NavigationController> stack;
};

TEST_P(CheckInFlowTest, TheMonthShowsTheDaysCheckedIn) {
    auto screen = openCheckIn();
    nlohmann::json asked = lastRequest("100091");
    EXPECT_EQ(asked["beginTime"], "2024-12-01");
    EXPECT_EQ(asked["endTime"], "2024-12-30");
    EXPECT_EQ(screen->getDaysMonth(), 31);
    for (int day = 1; day <= 31; ++day) {
        bool checkedIn = day == 7 || day == 8 || day == 9 || day == 28 || day == 29;
        EXPECT_EQ(stamped(*screen, day), checkedIn) << "day " << day;
        if (checkedIn) {
            EXPECT_EQ(strokesUnderNumber(*screen, day), 0) << "day " << day << ": on its ring or its tick";
        }
    }
    EXPECT_EQ(screen->registrationCount(), 5);
    EXPECT_EQ(screen->showRegistrationLabel()->text(), "当月已签到5次");
    EXPECT_EQ(screen->registrationLabel()->text(), "签到") << "not yet today";
    // The button fits the phone.
    EXPECT_EQ(screen->registrationLabel()->convertRect(screen->registrationLabel()->bounds(), nullptr).width(),
              GetParam().width);
}

TEST_P(CheckInFlowTest, TwoTapsCheckInOnce) {
    double balance = serverBalance();
    auto screen = openCheckIn();

    // A refused check-in: the button takes a tap again 2 s after the last one, not before.
    const size_t refused = server->count("100081");
    server->injectOnce("100081", fwtest::RoadServer::sealedReply(
                                     { { "mc", "QRC:0009" }, { "ms", "服务器忙" }, { "code", "100080" } }));
    ASSERT_TRUE(tapCheckIn(*screen)) << driver.lastError();
    waitIdle();
    dismissAlerts();
    EXPECT_EQ(server->count("100081"), refused + 1);
    driver.advance(1);
    ASSERT_TRUE(tapCheckIn(*screen)) << driver.lastError();
    waitIdle();
    EXPECT_EQ(server->count("100081"), refused + 1) << "not within 2 s";
    driver.advance(2.1);

    Listener heard({ "notification_flow_changed" });
    size_t before = server->count("100081");
    // The answer is held until both taps are in.
    std::atomic<bool> release { false };
    server->holdOnce("100081", [&release] {
        while (!release.load()) {
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(tapCheckIn(*screen)) << driver.lastError();
    driver.advance(1);
    ASSERT_TRUE(tapCheckIn(*screen)) << driver.lastError();
    ASSERT_TRUE(waitFor([&] { return server->count("100081") == before + 1; }));
    release = true;
    waitIdle();
    driver.settle();
    EXPECT_EQ(server->count("100081"), before + 1);
    EXPECT_TRUE(driver.findByText("获得0.1岚币"));
    EXPECT_TRUE(driver.findByText("本月已签到6次"));
    EXPECT_EQ(screen->registrationLabel()->text(), "今日已签，明日继续");
    EXPECT_TRUE(stamped(*screen, 30));
    EXPECT_EQ(heard.count("notification_flow_changed"), 1u);
    EXPECT_NEAR(serverBalance(), balance + 0.1, 1e-9);

    // Later taps send nothing: today is done.
    ASSERT_TRUE(driver.tap(*screen->registrationSucView())) << "a tap puts the reward away";
    EXPECT_FALSE(screen->registrationSucView()->superview());
    driver.advance(3);
    ASSERT_TRUE(tapCheckIn(*screen)) << driver.lastError();
    waitIdle();
    EXPECT_EQ(server->count("100081"), before + 1);
}

TEST_P(CheckInFlowTest, TheSeventhDayInARowBringsTheBonus) {
    // The 28th and 29th are done; the 30th to 2 January make five days in a row, the 3rd
    // the seventh.
    for (int day = 0; day < 5; ++day) {
        auto screen = openCheckIn();
        ASSERT_TRUE(tapCheckIn(*screen)) << driver.lastError();
        waitIdle();
        driver.settle();
        std::string reward = day == 4 ? "获得0.6岚币" : "获得0.1岚币";
        EXPECT_TRUE(driver.findByText(reward)) << "day " << day;
        ASSERT_TRUE(driver.tap(*screen->registrationSucView()));
        stack->popToRootViewController(false);
        driver.settle();
        driver.advance(86400);
        // The session key has expired meanwhile: a new login.
        http->setDesSecretKey("");
        ASSERT_NO_FATAL_FAILURE(login());
    }
}

// The reward and the rules show whole on every phone: the reward's pill keeps clear of its
// card's edge, and the rules' text shows that it goes on (a fade at its foot) until a
// finger has scrolled it to its end.
TEST_P(CheckInFlowTest, TheRewardAndTheRulesShowWhole) {
    auto screen = openCheckIn();
    ASSERT_TRUE(tapCheckIn(*screen)) << driver.lastError();
    waitIdle();
    driver.settle();
    ASSERT_TRUE(driver.findByText("获得0.1岚币"));
    for (const auto& problem : driver.layoutProblems()) {
        ADD_FAILURE() << "reward: " << problem;
    }
    ASSERT_TRUE(driver.tap(*screen->registrationSucView()));

    screen->ruleAction();
    driver.advance(0.6);
    for (const auto& problem : driver.layoutProblems()) {
        ADD_FAILURE() << "rules: " << problem;
    }
    ui::TextView& rules = *screen->popView()->contentView();
    auto fadeShows = [&rules] {
        return std::any_of(rules.subviews().begin(), rules.subviews().end(),
                           [](const auto& sub) { return sub->typeName() == "FadeView" && !sub->isHidden(); });
    };
    const bool longer = rules.contentSize().height > rules.bounds().height();
    EXPECT_EQ(fadeShows(), longer);
    const ui::Rect shown = rules.convertRect(rules.bounds(), nullptr);
    for (int drag = 0; drag < 20 && rules.contentOffset().y + rules.bounds().height() < rules.contentSize().height;
         ++drag) {
        ASSERT_TRUE(driver.drag({ shown.midX(), shown.maxY() - 10 }, { shown.midX(), shown.y() + 10 }));
    }
    EXPECT_GE(rules.contentOffset().y + rules.bounds().height(), rules.contentSize().height)
        << "a finger reaches the end";
    driver.settle();
    EXPECT_FALSE(fadeShows()) << "nothing more to show";
    for (const auto& problem : driver.layoutProblems()) {
        ADD_FAILURE() << "rules at their end: " << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(Phones, CheckInFlowTest, testing::ValuesIn(kPhones), phoneName);

// The address an activity row opens: the link as a URL, each profile value as one
// parameter of its own.
TEST(ActivityPageAddressTest, EachValueIsOneParameter) {
    struct Case {
        const char* link;
        KQDataStorage::Info profile;
        const char* expected;
    };
    const Case cases[] = {
        { "http://h/p?id=1", { { "uname", "13800138000" } }, "http://h/p?id=1&phone=13800138000" },
        { "http://h/p", { { "uname", "13800138000" } }, "http://h/p?phone=13800138000" },
        // Separators and escapes inside values stay inside them.
        { "http://h/p",
          { { "uname", "138" }, { "address", "a&b#c" }, { "nickname", "x=1 +%" } },
          "http://h/p?phone=138&address=a%26b%23c&nickname=x%3D1%20%2B%25" },
        // The order is fixed; empty values are left out.
        { "http://h/p",
          { { "regitTime", "2016-03-15" },
            { "sex", "1" },
            { "qq", "" },
            { "headImg", "http://i/1.png" },
            { "birthDay", "1990-05-01" },
            { "uname", "138" } },
          "http://h/p?phone=138&birthday=1990-05-01&headimg=http%3A%2F%2Fi%2F1.png&sex=1&regittime=2016-03-15" },
        // Non-ASCII names: the link escaped as a URL, the value as a component.
        { "http://h/活动 页?a=1",
          { { "nickname", "小岚" } },
          "http://h/%E6%B4%BB%E5%8A%A8%20%E9%A1%B5?a=1&phone=&nickname=%E5%B0%8F%E5%B2%9A" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KQHome1ViewController::activityPageAddress(c.link, c.profile), c.expected) << c.link;
    }
}

} // namespace
