/*
 * Drives the activity tab and its rows against a demo server, with time moved by hand. The tab
 * asks for pages of ten by carrier; the answers decide the shown list, the page number and whether
 * the footer allows another pull-up. When no answer can come, the cached activities take over.
 * Tests log in first, then prepare the server or the cache, and open the tab last, since its
 * appearance already starts the query. The row tests need no server and check colours, stamp and
 * layout of single cells.
 */
#include "tests/screens_gifts/GiftsFixture.h"

#include "screens/gifts/KQActiveNewViewCell.h"
#include "screens/gifts/KQactiveNewController.h"
#include "screens/gifts/KQselectView.h"
#include "screens/home/KQProgressView.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TabBarController.h"
#include "ui/refresh/RfRefreshBackNormalFooter.h"
#include "ui/widgets/Palette.h"

namespace fwtest {
namespace {

class ActivityTabTest : public GiftsFixture {
protected:
    // Returns once the first answer has been handled and the views have settled, so callers can
    // read the list at once. It uses EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::shared_ptr<KQactiveNewController> openTab() {
        auto tab = open<KQactiveNewController>();
        EXPECT_TRUE(waitFor([&] { return tab->isNetworkOK(); })) << "no activity answer";
        waitIdle();
        driver.settle();
        return tab;
    }
    // The titles of the rows the tab shows.
    static std::vector<std::string> titles(const KQactiveNewController& tab) {
        std::vector<std::string> out;
        for (const auto& model : tab.shownList()) {
            out.push_back(model->title);
        }
        return out;
    }
    // Opens the drop-down list and taps the carrier.
    void choose(const std::string& carrier) {
        // A failed ASSERT here leaves only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well. Time is moved on after each tap to let the list
        // slide in or out before the next step.
        ASSERT_TRUE(driver.tap(*driver.findByLabel("运营商")));
        driver.advance(0.6);
        auto row = driver.findCellByText(carrier);
        ASSERT_TRUE(row) << carrier;
        ASSERT_TRUE(driver.tap(*row));
        driver.advance(0.6);
    }
    // Sets the list for the next activity query in place of the demo's. The request code is 400011
    // but the answer carries 400010. ispCx has to name the carrier that was asked for; the default
    // "5" fits the tab's first query, for all carriers.
    void answerNextWith(const nlohmann::json& list, const std::string& ispCx = "5") {
        server->injectOnce("400011",
                           RoadServer::sealedReply(reply("400010", { { "activity", list }, { "ispCx", ispCx } })));
    }
    // Requests are compared with this as a whole, so a missing, extra or changed field fails the
    // test.
    static nlohmann::json query(const std::string& ispCx, const std::string& page) {
        return { { "code", "400011" }, { "type", "2" }, { "ispCx", ispCx }, { "curPage", page }, { "pageSize", "10" } };
    }
};

TEST_F(ActivityTabTest, AFullFirstPageKeepsPagingAndAnEmptyLaterPageChangesOnlyThePageNumber) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    // Ten is exactly the page size, so this page counts as full and the footer stays ready for
    // more.
    answerNextWith(activities(10));
    auto tab = openTab();
    EXPECT_EQ(lastRequest("400011"), query("5", "1"));
    EXPECT_EQ(tab->shownList().size(), 10u);
    // Each activity has a section of its own, so the number of sections, not of rows, follows the
    // list.
    EXPECT_EQ(tab->tableView()->numberOfSections(), 10);
    EXPECT_FALSE(tab->proView()->superview());
    auto footer = tab->footer();
    EXPECT_EQ(footer->state(), RfRefreshStateIdle);

    // An empty second page: the page number moves on to 2, the ten rows stay, and the footer
    // returns to idle instead of ending the paging.
    answerNextWith(nlohmann::json::array());
    footer->beginRefreshing();
    driver.advance(0.5);
    ASSERT_TRUE(waitFor([&] { return server->count("400011") == 2; }));
    waitIdle();
    driver.settle();
    EXPECT_EQ(lastRequest("400011"), query("5", "2"));
    EXPECT_EQ(tab->numofActPage(), 2);
    EXPECT_EQ(tab->shownList().size(), 10u);
    EXPECT_EQ(footer->state(), RfRefreshStateIdle) << "a further pull-up asks for page 3";
}

TEST_F(ActivityTabTest, FiltersAskByCarrierAndAShortFirstPageEndsPaging) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto tab = openTab();
    const auto all = titles(*tab);
    // Exactly ten, because only the first page of the longer list has been asked for.
    ASSERT_EQ(all.size(), 10u) << "the demo's all-carriers list is more than a page";
    EXPECT_EQ(tab->footer()->state(), RfRefreshStateIdle);

    ASSERT_NO_FATAL_FAILURE(choose("联通"));
    waitIdle();
    EXPECT_EQ(lastRequest("400011"), query("3", "1"));
    EXPECT_EQ(tab->ispcxNum(), 3);
    EXPECT_EQ(tab->btn()->currentTitle(), "联通");
    EXPECT_FALSE(tab->isClick());
    ASSERT_GT(tab->shownList().size(), 0u);
    EXPECT_LT(tab->shownList().size(), 10u);
    EXPECT_EQ(tab->footer()->state(), RfRefreshStateNoMoreData) << "a short first page ends paging";
    // A carrier's list also holds the activities marked "5", which are open to all carriers, so
    // both values are right under the filter "3".
    for (const auto& model : tab->shownList()) {
        EXPECT_TRUE(model->isp == "3" || model->isp == "5") << model->title;
    }

    ASSERT_NO_FATAL_FAILURE(choose("电信"));
    waitIdle();
    EXPECT_EQ(lastRequest("400011"), query("2", "1"));
    EXPECT_EQ(tab->btn()->currentTitle(), "电信");
    const auto telecom = titles(*tab);
    EXPECT_LT(telecom.size(), all.size());

    // Away and back: the all-carriers list is asked for again and the button says so.
    stack->pushViewController(ui::ViewController::make(), false);
    driver.settle();
    // Counted while the other screen is on top, so the one extra request below can only come from
    // the tab's return.
    const size_t sent = server->count("400011");
    stack->popViewController(false);
    driver.settle();
    waitIdle();
    EXPECT_EQ(server->count("400011"), sent + 1);
    EXPECT_EQ(lastRequest("400011"), query("5", "1"));
    EXPECT_EQ(tab->btn()->currentTitle(), "全部");
    // The name of the last choice outlives the return to the full list: the query and the button
    // are back at all carriers while this still says "电信". It cannot be used to tell which filter
    // is in force.
    EXPECT_EQ(tab->IpsTypeName(), "电信");
    EXPECT_EQ(titles(*tab), all);
}

TEST_F(ActivityTabTest, ATapOnTheDimmingClosesTheListWithoutAFilter) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto tab = openTab();
    ASSERT_TRUE(driver.tap(*driver.findByLabel("运营商")));
    driver.advance(0.6);
    EXPECT_TRUE(tab->isClick());
    EXPECT_EQ(tab->SelectView()->frame().origin.y, 64);
    EXPECT_EQ(tab->SelectView()->DataArray(), (std::vector<std::string> { "全部", "移动", "联通", "电信" }));
    // Counted with the list open, so the last check shows that closing it by the dimming view
    // sends no query.
    const size_t sent = server->count("400011");
    ASSERT_TRUE(driver.tapAt({ 180, 400 })); // on the dimming view, below the list
    driver.advance(0.6);
    EXPECT_FALSE(tab->isClick());
    // Closed, the list is moved up beyond the top edge rather than left at its open position of
    // 64.
    EXPECT_LT(tab->SelectView()->frame().origin.y, 0);
    EXPECT_EQ(tab->btn()->currentTitle(), "全部");
    waitIdle();
    EXPECT_EQ(server->count("400011"), sent);
}

TEST_F(ActivityTabTest, WithoutAnAnswerTheCacheShowsAndOfflineFiltersAreRefused) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    // The cache is filled and the server stopped before the tab opens, so its first query goes out
    // but gets no answer.
    ASSERT_TRUE(KQDatabaseOperation::Instance().insertActivitydateTodb(activities(3)));
    server->stop();
    auto tab = open<KQactiveNewController>();
    ASSERT_TRUE(tab->proView());
    EXPECT_TRUE(tab->proView()->superview());
    EXPECT_TRUE(tab->shownList().empty());
    // The two steps, 2.9 and then 0.2 seconds, enclose a wait of three seconds: nothing is shown
    // at 2.9, and at 3.1 the cached list has replaced the progress view.
    driver.advance(2.9);
    EXPECT_TRUE(tab->shownList().empty());
    driver.advance(0.2);
    EXPECT_FALSE(tab->proView()->superview());
    EXPECT_EQ(titles(*tab), (std::vector<std::string> { "活动1", "活动2", "活动3" }));
    // Three cached rows are fewer than a page of ten, so paging ends just as it does after a short
    // first page from the server.
    EXPECT_EQ(tab->footer()->state(), RfRefreshStateNoMoreData);
    waitIdle();

    // With this operator type the tab takes the phone to be offline. The choice brings an alert,
    // and both the carrier number 5 and the three rows stay as they were.
    session->setOperatorType(-1);
    ASSERT_NO_FATAL_FAILURE(choose("移动"));
    EXPECT_EQ(alertMessage(), "好像没有网哦");
    dismissAlerts();
    EXPECT_EQ(tab->ispcxNum(), 5);
    EXPECT_EQ(titles(*tab).size(), 3u) << "the list stays";
}

TEST_F(ActivityTabTest, OfflineAtAppearanceTheCacheShowsAtOnceOrTheEmptyPicture) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    session->setOperatorType(-1);
    // Offline with nothing cached, the picture for an empty list is shown, with no three-second
    // wait.
    auto empty = open<KQactiveNewController>();
    EXPECT_TRUE(empty->hasImageBack());
    EXPECT_FALSE(empty->imageBack()->isHidden());
    stack->popViewController(false);

    // Twelve are stored but one page of ten is shown. A full page leaves the footer idle, even
    // though it came from the cache and no request was sent.
    ASSERT_TRUE(KQDatabaseOperation::Instance().insertActivitydateTodb(activities(12)));
    const size_t sent = server->count("400011");
    auto cached = open<KQactiveNewController>();
    EXPECT_EQ(cached->shownList().size(), 10u) << "the cache gives at most 10";
    EXPECT_EQ(cached->footer()->state(), RfRefreshStateIdle);
    waitIdle();
    EXPECT_EQ(server->count("400011"), sent);
}

TEST_F(ActivityTabTest, TappingAnActivityOpensItsPageWithTheProfile) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    nlohmann::json list = activities(3);
    // The three rows cover the three kinds of address: plain, already holding a query, and empty.
    list[1]["address"] = "https://act.example/p?id=2";
    list[2]["address"] = "";
    answerNextWith(list);
    auto tab = openTab();
    const auto profile = KQDataStorage::readLoginInfo();
    ASSERT_EQ(profile.at("uname"), kPhone);

    ASSERT_TRUE(driver.tap(*driver.findCellByText("活动1")));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].title, "活动详情");
    // rfind with position 0 matches only at the start of the text. The other parameters are
    // searched for separately, so the check does not depend on what stands between them.
    EXPECT_EQ(pages[0].url.rfind("http://act.example/1?phone=13800138000", 0), 0u) << pages[0].url;
    EXPECT_NE(pages[0].url.find("&birthday=1990-05-01"), std::string::npos) << pages[0].url;
    EXPECT_NE(pages[0].url.find("&qq=10001"), std::string::npos) << pages[0].url;
    // Back to the tab before the next tap, because the rows can only be tapped while it is on top.
    stack->popToViewController(tab.get(), false);
    driver.settle();

    ASSERT_TRUE(driver.tap(*driver.findCellByText("活动2")));
    ASSERT_EQ(pages.size(), 2u);
    // This address already has a "?", so the profile's parameters are joined to it with "&".
    EXPECT_EQ(pages[1].url.rfind("https://act.example/p?id=2&phone=13800138000", 0), 0u) << pages[1].url;
    stack->popToViewController(tab.get(), false);
    driver.settle();

    ASSERT_TRUE(driver.tap(*driver.findCellByText("活动3")));
    EXPECT_EQ(pages.size(), 2u) << "no page without an address";
}

TEST_F(ActivityTabTest, OnlyAnswersToItsOwnQueriesReachTheTab) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    answerNextWith(activities(10));
    auto tab = openTab();
    ASSERT_EQ(tab->shownList().size(), 10u);

    // Another screen's query of China Mobile activities.
    Listener heard({ "notification_login_success_400010" });
    KQServerInterface::queryActivity("2", "1", "1", "10");
    // Waiting for the notice proves that the foreign answer was announced. Only then does an
    // unchanged list mean that the tab passed over it.
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_400010") == 1; }));
    EXPECT_EQ(tab->shownList().size(), 10u);
    EXPECT_EQ(titles(*tab).front(), "活动1");
}

TEST_F(ActivityTabTest, AnUnansweredPullUpGivesItsPageBack) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    answerNextWith(activities(10));
    auto tab = openTab();
    auto footer = tab->footer();
    // Stopped only after the first page has arrived, so the pull-up is the query left without an
    // answer.
    server->stop();
    footer->beginRefreshing();
    driver.advance(0.5);
    // The page number goes up when the query is made, not when it is answered. After the failed
    // wait it drops back to 1, so that the next pull-up asks for page 2 again and skips nothing.
    EXPECT_EQ(tab->numofActPage(), 2);
    EXPECT_EQ(footer->state(), RfRefreshStateRefreshing);
    waitIdle();
    driver.advance(3);
    EXPECT_EQ(tab->numofActPage(), 1);
    EXPECT_EQ(footer->state(), RfRefreshStateIdle);
    EXPECT_EQ(tab->shownList().size(), 10u);
}

} // namespace
} // namespace fwtest

namespace fwtest {
namespace {

class ActivityRowTest : public uitest::UiFixture {};

TEST_F(ActivityRowTest, ExpiredActivitiesAreGreyedAndStamped) {
    struct Case {
        const char* state;
        bool stamped;
        const char* titleColour;
    };
    // Only the state "0" counts as running. An empty state is treated like "1": grey title and a
    // visible stamp.
    const Case cases[] = { { "0", false, "#000000" }, { "1", true, "#808080" }, { "", true, "#808080" } };
    for (const Case& test : cases) {
        KQActiveNewViewCell cell(ui::TableViewCellStyle::Default, "0");
        cell.setImgName("");
        cell.setGuoqi(test.state);
        cell.setTitleTop("签到");
        cell.setContentStr("每天签到");
        EXPECT_EQ(cell.limitTimeImg()->isHidden(), !test.stamped) << test.state;
        EXPECT_EQ(cell.titleLabel()->textColor(), colorFromHexString(test.titleColour)) << test.state;
        EXPECT_EQ(cell.ContentLabel()->textColor(), colorFromHexString("#808080"));
        EXPECT_FALSE(cell.imageViewa()->image()) << "no picture without an address";
    }
}

// The stamp takes the right end of an expired activity's row: its texts wrap before it
// rather than run under it; a running activity's texts take the whole width.
TEST_F(ActivityRowTest, AnExpiredActivitysTextsEndBeforeItsStamp) {
    // The narrowest of the screen sizes used here leaves the texts the least room beside the
    // stamp.
    ui::Screen::main().configure({ 320, 480 }, 2);
    window->setFrame({ 0, 0, 320, 480 });
    root->setFrame(window->bounds());
    auto cell = std::make_shared<KQActiveNewViewCell>(ui::TableViewCellStyle::Default, "0");
    cell->setImgName("");
    cell->setGuoqi("1");
    cell->setTitleTop("春节流量红包雨");
    cell->setContentStr("春节期间每天三场流量红包雨。");
    cell->setFrame({ 0, 100, 320, 90 });
    root->addSubview(cell);
    driver.settle();
    for (const auto& problem : driver.layoutProblems()) {
        ADD_FAILURE() << problem;
    }
    EXPECT_LE(cell->ContentLabel()->frame().maxX(), cell->limitTimeImg()->frame().x());

    // The same cell is switched back to running, as happens when a row is reused, so the room kept
    // for the stamp has to be given up again. The texts then end at 320 - 12 = 308.
    cell->setGuoqi("0");
    driver.settle();
    EXPECT_EQ(cell->ContentLabel()->frame().maxX(), 320 - 12) << "running: the whole width";
    EXPECT_EQ(cell->titleLabel()->frame().maxX(), 320 - 12);
}

TEST_F(ActivityRowTest, TheRowIsNinetyHighAndThePictureSeventySquare) {
    // The capture starts before the table exists, so a constraint warning from the very first
    // layout is caught too.
    fnd::LogCapture log;
    auto table = ui::TableView::make({ 0, 0, 375, 600 });
    struct Source : ui::TableViewDataSource {
        int64_t numberOfRowsInSection(ui::TableView&, int64_t) override { return 1; }
        std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override {
            auto cell = std::make_shared<KQActiveNewViewCell>(ui::TableViewCellStyle::Default, "0");
            cell->setTitleTop("签到");
            cell->setContentStr("每天签到领取0.1岚币。");
            cell->setGuoqi("0");
            return cell;
        }
    };
    auto source = std::make_shared<Source>();
    table->setDataSource(source);
    // The estimate differs from the expected 90 on purpose of the check below: a height of 90 must
    // come from the row's own constraints.
    table->setEstimatedRowHeight(80);
    root->addSubview(table);
    table->layoutIfNeeded();
    driver.settle();
    EXPECT_EQ(table->rectForRowAtIndexPath({ 0, 0 }).height(), 90);
    auto cell = std::dynamic_pointer_cast<KQActiveNewViewCell>(table->cellForRowAtIndexPath({ 0, 0 }));
    ASSERT_TRUE(cell);
    // The picture sets the row's height: 10 above it, 70 for itself and 10 below make 90.
    EXPECT_EQ(cell->imageViewa()->frame(), (ui::Rect { 12, 10, 70, 70 }));
    EXPECT_FALSE(log.contains("Unable to simultaneously satisfy constraints")) << "the row's constraints fit it";
}

// In the tab bar, at every phone size: a pull-up past the end of the demo's list brings its
// last page, and the next (empty) one leaves the list resting at its end, the last row
// whole above the tab bar.
TEST_F(ActivityTabTest, AfterAPullToItsEndTheLastRowRestsAboveTheTabBar) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    for (const ui::Size size : { ui::Size { 320, 480 }, ui::Size { 375, 667 }, ui::Size { 414, 736 } }) {
        SCOPED_TRACE(size.height);
        ui::Screen::main().configure(size, 2);
        window->setFrame({ { 0, 0 }, size });
        auto tab = std::make_shared<KQactiveNewController>();
        auto tabs = ui::TabBarController::make();
        tabs->setViewControllers({ ui::NavigationController::make(tab) });
        window->setRootViewController(tabs);
        driver.settle();
        ASSERT_TRUE(waitFor([&] { return tab->isNetworkOK(); })) << "no activity answer";
        waitIdle();
        driver.settle();
        auto table = tab->tableView();
        // The first pull brings the rest of the demo's list, the second an empty page. Each waits
        // for exactly one new request, so a pull that asks for nothing or asks twice is noticed.
        for (int pull = 0; pull < 2; ++pull) {
            SCOPED_TRACE(pull);
            const size_t asked = server->count("400011");
            // The distance is far more than the list is long, so the scroll always runs past the
            // end and sets off the footer.
            ASSERT_TRUE(driver.scroll(*table, { 0, 2000 }));
            driver.advance(0.5); // the footer's refreshing animation, then its query
            ASSERT_TRUE(waitFor([&] { return server->count("400011") == asked + 1; })) << "no pull-up";
            waitIdle();
            driver.advance(1);
        }
        ASSERT_GT(tab->shownList().size(), 10u) << "the demo's list runs onto a second page";
        EXPECT_EQ(table->contentOffset().y, table->maximumContentOffset().y) << "at rest at the end";
        // With one row to a section, the last activity is row 0 of the last section.
        const auto last = table->cellForRowAtIndexPath({ table->numberOfSections() - 1, 0 });
        ASSERT_TRUE(last);
        EXPECT_LE(last->convertRect(last->bounds(), nullptr).maxY(), tabs->tabBar().frame().y());
        // Puts the fixture's own stack back as root, so the next screen size starts with a new tab
        // and not on top of this one.
        window->setRootViewController(stack);
        driver.settle();
    }
}

} // namespace
} // namespace fwtest
