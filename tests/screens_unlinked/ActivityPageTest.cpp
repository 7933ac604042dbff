/*
 * Drives the activity banner page against the test server. Showing the screen sends request 400011
 * for its first page, the answer fills TitleImageArr, and the table draws one section per banner.
 * Pulling up the footer asks for the next page and appends it. A test that needs a special answer
 * injects it before the step that sends the request, since an injected answer serves a single
 * request. The remaining tests cover foreign answers, late, empty or unreadable ones, and what a
 * tap on a banner opens.
 */
#include "tests/screens_unlinked/UnlinkedFixture.h"

#include "screens/account/KQPrivacydocViewController.h"
#include "screens/gifts/KQActiveModel.h"
#include "screens/unlinked/KQActiveController.h"

#include "platform/ui/ImageView.h"
#include "ui/image/PicWebImageManager.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "ui/refresh/RfRefreshFooter.h"
#include "ui/refresh/RfScrollViewAdditions.h"

#include <cmath>
#include <future>
#include <string>
#include <vector>

namespace fwtest {
namespace {

// Calls the address helper by itself, without a screen. An address with either http or https
// passes unchanged, and an empty one stays empty instead of becoming a bare scheme, which keeps a
// banner without an address recognisable.
TEST(ActivityPageAddress, TheSchemeIsPutInFrontOnlyWhereItIsMissing) {
    struct Case {
        const char* address;
        const char* opened;
    } cases[] = {
        { "www.example.cn/a?id=1", "http://www.example.cn/a?id=1" },
        { "http://www.example.cn/a", "http://www.example.cn/a" },
        { "https://www.example.cn/a", "https://www.example.cn/a" },
        { "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KQActiveController::pageAddress(c.address), c.opened) << c.address;
    }
}

class ActivityPageTest : public UnlinkedFixture {
protected:
    void SetUp() override {
        UnlinkedFixture::SetUp();
        // The viewer is registered by its class name for the length of one test, and the last test
        // expects a tapped banner to put this class on the stack. TearDown takes the registration
        // back.
        ui::ViewControllerRegistry::registerClass<KQPrivacydocViewController>("KQPrivacydocViewController");
        login();
    }
    void TearDown() override {
        ui::ViewControllerRegistry::unregisterClass("KQPrivacydocViewController");
        // The banners' pictures load in the background: each test's downloads end before
        // the next test starts, so none reports into another test's screens.
        auto manager = PicWebImageManager::sharedManager();
        // Both conditions are needed: the manager may have finished its own work while the
        // downloader still counts a transfer, or the reverse. EXPECT is used instead of ASSERT so
        // that a timeout still lets the base TearDown run.
        EXPECT_TRUE(runMainUntil(
            [&] { return !manager->isRunning() && manager->imageDownloader()->currentDownloadCount() == 0; }, 30));
        UnlinkedFixture::TearDown();
    }

    // The screen is shown before anything is answered, so replies must be injected before this
    // call to reach the first request. The returned pointer keeps the screen alive even after it
    // is popped.
    std::shared_ptr<KQActiveController> open() {
        auto screen = std::make_shared<KQActiveController>();
        show(screen);
        return screen;
    }
    // Until the screen's requests are answered.
    void waitAnswered() { waitShown(); }

    // Lists the page requests received so far, oldest first, as type/ispCx/curPage/pageSize. The
    // first page of ten reads "0/5/1/10". A request without JSON counts as an empty object and
    // gives "///", so it still shows up in a comparison.
    std::vector<std::string> asked() const {
        std::vector<std::string> pages;
        for (const auto& request : server->requests("400011")) {
            const auto& json = request.json.value_or(nlohmann::json::object());
            pages.push_back(json.value("type", "") + "/" + json.value("ispCx", "") + "/" + json.value("curPage", "") +
                            "/" + json.value("pageSize", ""));
        }
        return pages;
    }

    void pullUp(KQActiveController& screen) {
        // The footer's start and end of loading run on the clock.
        rf_footer(*screen.tableView())->beginRefreshing();
        advance(0.5);
        waitAnswered();
        // The second half second lets the footer finish its loading. Without it the next pull, or
        // a check for the idle state, would meet a footer that is still ending the last one.
        advance(0.5);
    }

    // Builds the envelope of an activity answer around the given array. It carries ispCx "5", the
    // same value the screen sends, and its code is 400010 although the request is 400011.
    static nlohmann::json reply(nlohmann::json activities) {
        return { { "mc", "DELIVRD" },
                 { "ms", "" },
                 { "code", "400010" },
                 { "ispCx", "5" },
                 { "activity", std::move(activities) } };
    }
};

TEST_F(ActivityPageTest, PagesOfTenAreAskedAndAppendedAsBanners) {
    auto screen = open();
    EXPECT_TRUE(shows("赚流量"));
    waitAnswered();
    EXPECT_EQ(asked(), std::vector<std::string> { "0/5/1/10" });
    // ASSERT, because the first element is read below and a shorter list would make that access
    // invalid.
    ASSERT_EQ(screen->TitleImageArr().size(), 10u);
    EXPECT_FALSE(screen->showsEmptyPicture());
    auto& table = *screen->tableView();
    EXPECT_DOUBLE_EQ(table.rectForRowAtIndexPath({ 0, 0 }).height(), 100);
    // Banners sit in separate sections of one row. The distance between two tops is 106: the row's
    // 100 plus 6 of spacing between sections.
    EXPECT_DOUBLE_EQ(table.rectForRowAtIndexPath({ 1, 0 }).y() - table.rectForRowAtIndexPath({ 0, 0 }).y(), 106);
    EXPECT_TRUE(shows(screen->TitleImageArr()[0]->title));

    // The two pulls ask for pages 2 and 3. Page 2 brings more banners, while page 3 is past the
    // end and must leave the list and the footer usable.
    pullUp(*screen);
    pullUp(*screen);
    EXPECT_EQ(asked(), (std::vector<std::string> { "0/5/1/10", "0/5/2/10", "0/5/3/10" }));
    const size_t all = screen->TitleImageArr().size();
    EXPECT_GT(all, 10u) << "page 2 appended after page 1";
    EXPECT_EQ(rf_footer(table)->state(), RfRefreshStateIdle) << "an empty page only ends the loading";
    EXPECT_EQ(table.numberOfSections(), static_cast<int64_t>(all));
}

// A banner's picture, drawn for other proportions than its row's, fills the row cropped
// rather than squeezed.
TEST_F(ActivityPageTest, ABannerKeepsItsPicturesProportions) {
    auto screen = open();
    waitAnswered();
    auto cell = std::dynamic_pointer_cast<KQactiveTViewCell>(screen->tableView()->cellForRowAtIndexPath({ 0, 0 }));
    ASSERT_TRUE(cell);
    const ui::ImageView& picture = *cell->ContentImage();
    // The picture arrives from a background download, so its size can't be read until the image is
    // set.
    ASSERT_TRUE(waitFor([&] { return picture.image() != nullptr; }));
    const ui::Size size = picture.image()->size();
    const ui::Rect row = picture.bounds();
    // Guards the test's own premise. With nearly equal proportions a squeezed picture would pass
    // the checks below as well.
    ASSERT_GT(std::fabs(size.width / size.height - row.width() / row.height()), 0.5) << "of other proportions";
    // Works out where the content mode puts the picture. For example, a 200 by 100 picture filling
    // a 320 by 100 row is scaled by 1.6 to 320 by 160: it keeps its ratio of 2 and overhangs the
    // row in height.
    const ui::Rect drawn = ui::rectForContentMode(picture.contentMode(), size, row);
    EXPECT_NEAR(drawn.width() / drawn.height(), size.width / size.height, 1e-9);
    EXPECT_TRUE(drawn.x() <= row.x() && drawn.y() <= row.y() && drawn.maxX() >= row.maxX() &&
                drawn.maxY() >= row.maxY())
        << "fills the row";
    // The overhang must be cut off, or it would be drawn over the neighbouring banners.
    EXPECT_TRUE(picture.clipsToBounds());
}

TEST_F(ActivityPageTest, OnlyItsOwnAnswersCount) {
    auto screen = open();
    waitAnswered();
    const size_t first = screen->TitleImageArr().size();
    // The earn-data tab's page and the home's list answer on the same notification.
    KQServerInterface::queryActivity("2", "5", "1", "10");
    waitIdle();
    // With the home flag set, the next query has the same four arguments as the screen's own first
    // request, so the arguments alone can't tell the two apart.
    session->setIsHome(true);
    KQServerInterface::queryActivity("0", "5", "1", "10");
    waitIdle();
    // A page of this kind the screen did not ask for.
    KQServerInterface::queryActivity("0", "5", "2", "10");
    waitIdle();
    EXPECT_EQ(screen->TitleImageArr().size(), first);
}

TEST_F(ActivityPageTest, AnUnansweredPageIsAskedAgain) {
    auto screen = open();
    waitAnswered();
    // The unreadable reply is spent on the request for page 2. Page 1 has already been answered by
    // then.
    server->injectOnce("400011", RoadServer::rawReply("not a reply"));
    rf_footer(*screen->tableView())->beginRefreshing();
    advance(0.5);
    waitIdle();
    dismissAlerts();
    advance(KQActiveController::kFallbackSeconds + 1);
    // The page number moves on with an answer, not with the request. It is still 1 after the
    // failure, so the next pull asks for 1 + 1 = 2 again and no page is skipped.
    EXPECT_EQ(screen->numOFPage(), 1);
    EXPECT_EQ(rf_footer(*screen->tableView())->state(), RfRefreshStateIdle);
    pullUp(*screen);
    EXPECT_EQ(asked().back(), "0/5/2/10");
    EXPECT_GT(screen->TitleImageArr().size(), 10u);
}

TEST_F(ActivityPageTest, EmptyFirstAnswerShowsThePicture) {
    server->injectOnce("400011", RoadServer::sealedReply(reply(nlohmann::json::array())));
    auto screen = open();
    waitAnswered();
    EXPECT_TRUE(screen->showsEmptyPicture());
    EXPECT_TRUE(screen->TitleImageArr().empty());
}

TEST_F(ActivityPageTest, ALateFirstAnswerStillFillsTheListAndThePictureGoes) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // The handler keeps its own copy of the shared future and blocks until the test releases it,
    // which makes the answer late by as much as the test wants.
    server->injectOnce("400011", [gate](const RoadServer::Received&, const std::string& key) {
        gate.wait();
        return RoadServer::seal(reply({ { { "title", "迟到的活动" }, { "pic", "" }, { "address", "" } } }).dump(), key)
            .value_or("");
    });
    auto screen = open();
    advance(KQActiveController::kFallbackSeconds);
    EXPECT_FALSE(overlayShown());
    // Once the fallback time has passed, the loading box gives way to the empty picture although
    // the request is still open.
    EXPECT_TRUE(screen->showsEmptyPicture());
    release.set_value();
    ASSERT_TRUE(waitFor([&] { return !screen->TitleImageArr().empty(); }));
    EXPECT_FALSE(screen->showsEmptyPicture());
    EXPECT_TRUE(shows("迟到的活动"));
}

// A screen closed before its list answers takes its loading box with it. Before, the box
// stayed on the window for good, over every later screen.
TEST_F(ActivityPageTest, ClosedBeforeItsListAnswersItLeavesNoLoadingBox) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    server->injectOnce("400011", [gate](const RoadServer::Received&, const std::string& key) {
        gate.wait();
        return RoadServer::seal(reply(nlohmann::json::array()).dump(), key).value_or("");
    });
    auto screen = open();
    advance(0.5);
    // Proves that the box was up. Otherwise the checks for its absence below would pass without
    // testing anything. If this ASSERT ends the test, the destroyed promise makes the future ready
    // and the held handler still returns.
    ASSERT_TRUE(driver.findByText("加载中..."));
    stack->popViewController(false);
    advance(0.5);
    // The test still owns the screen here, so the box has to go when the screen leaves the stack
    // and can't wait for the destructor.
    EXPECT_FALSE(driver.findByText("加载中..."));
    std::weak_ptr<KQActiveController> gone = screen;
    screen.reset();
    advance(KQActiveController::kFallbackSeconds + 1);
    EXPECT_FALSE(driver.findByText("加载中..."));
    // Looked at after the fallback time, when a pending timer has had its turn. Neither the timer
    // nor the open request may keep the closed screen alive.
    EXPECT_TRUE(gone.expired());
    // The answer now arrives with no screen left to take it, and must not bring the box back.
    release.set_value();
    waitIdle();
    EXPECT_FALSE(driver.findByText("加载中..."));
}

TEST_F(ActivityPageTest, ABannerOpensItsPageAndOneWithoutAddressNothing) {
    // The address is written without a scheme, so the viewer's URL also shows that the tap goes
    // through the same completion as pageAddress.
    const std::string local = "127.0.0.1:" + std::to_string(server->port()) + "/rezuvuDovirozuv/page/activity?id=101";
    server->injectOnce("400011", RoadServer::sealedReply(reply({
                                     { { "title", "无地址" }, { "pic", "" }, { "address", "" } },
                                     { { "title", "有地址" }, { "pic", "" }, { "address", local } },
                                 })));
    auto screen = open();
    waitAnswered();
    ASSERT_TRUE(tapText("无地址"));
    advance(1);
    // Tapping the banner without an address opens nothing, so the activity page itself is still on
    // top.
    EXPECT_EQ(stack->topViewController(), screen.get());
    ASSERT_TRUE(tapText("有地址"));
    advance(1);
    auto* viewer = dynamic_cast<KQPrivacydocViewController*>(stack->topViewController());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->url(), "http://" + local);
    EXPECT_EQ(viewer->title(), "活动详情");
}

} // namespace
} // namespace fwtest
