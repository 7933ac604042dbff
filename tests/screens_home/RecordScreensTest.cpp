/*
 * Opens the five record screens against a test server and follows each from its first request to
 * the rows shown. A screen asks for page 1 when it is pushed, keeps what it accepts in dataArr and
 * groups it by month in reflashDataArr; loadMoreData or the footer asks for the next page. The
 * tests steer this by injecting single replies, by switching the session's operator type to -1 for
 * no network, and by moving the driver's clock past the 3-second delays. Since pairs of screens
 * share a request code, request counts and injected replies have to be read per code, not per
 * screen.
 */
#include "screens/home/KQRecordListViewController.h"
#include "screens/home/KQProgressView.h"
#include "screens/home/KQRecordModels.h"
#include "screens/home/KQHistoryCell.h"

#include "platform/ui/AlertPanel.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "tests/core_road/RoadFixture.h"
#include "ui/refresh/RfRefreshFooter.h"
#include "ui/refresh/RfScrollViewAdditions.h"

namespace {

using fwtest::RoadServer;

class RecordScreensTest : public fwtest::RoadFixture {
protected:
    void SetUp() override {
        RoadFixture::SetUp();
        // A fatal assertion inside login() returns only from login() itself; this wrapper stops
        // SetUp too, so no screen is built without a session.
        ASSERT_NO_FATAL_FAILURE(login());
        // An empty controller sits at the bottom, so each screen is pushed over it and can be
        // popped again.
        nav = ui::NavigationController::make(ui::ViewController::make());
        window->setRootViewController(nav);
        driver.settle();
    }

    // More than a page of records of every kind.
    appsrv::AppServerConfig serverConfig() override {
        auto config = RoadServer::defaultConfig();
        config.extraRecordsPhone = fwtest::kPhone;
        config.extraRecordCount = 60;
        return config;
    }

    void TearDown() override {
        // Undoes SetUp in reverse: the stack leaves the window and is released before the base
        // fixture takes down its own parts.
        window->setRootViewController(nullptr);
        nav.reset();
        RoadFixture::TearDown();
    }

    template <class Screen>
    std::shared_ptr<Screen> open() {
        // The caller shares ownership, so a screen's title and records can still be read after it
        // is popped. The push is not animated, and settling lets its layout finish before the test
        // looks at it.
        auto screen = std::make_shared<Screen>();
        nav->pushViewController(screen, false);
        driver.settle();
        return screen;
    }

    size_t records(KQRecordListViewController& screen) { return screen.dataArr().size(); }

    bool waitForRecords(KQRecordListViewController& screen, size_t atLeast) {
        // The count may already be higher than asked, so tests that need an exact number compare
        // again afterwards. Waiting for idle comes after the count is reached, to let the rest of
        // the answer's work, such as the footer and the overlay, finish.
        bool done = waitFor([&] { return records(screen) >= atLeast; });
        waitIdle();
        return done;
    }

    std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(RecordScreensTest, EachScreenAsksForItsTypeAndGroupsByMonth) {
    struct Case {
        std::function<std::shared_ptr<KQRecordListViewController>()> open;
        const char* code;
        const char* type;
        const char* title;
    };
    // Two request codes serve all five screens: 200101 for data records and 200121 for coin
    // records. Only the type tells the screens of one code apart; type "2" even occurs under both
    // codes, with a different meaning in each.
    const Case cases[] = {
        { [&] { return open<KQFlowBalanceViewController>(); }, "200101", "8", "流量明细" },
        { [&] { return open<KQLBBlalanceViewController>(); }, "200121", "0", "岚币明细" },
        { [&] { return open<KQRechargehistoryViewController>(); }, "200101", "1", "充值记录" },
        { [&] { return open<KQHistoryViewController>(); }, "200121", "2", "兑换记录" },
        { [&] { return open<KQBysendingHistoryViewController>(); }, "200101", "2", "转赠记录" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The count runs on through the loop and codes recur between cases, so only the growth
        // since this point belongs to the current screen.
        size_t before = server->count(c.code);
        auto screen = c.open();
        EXPECT_EQ(screen->title(), c.title);
        ASSERT_TRUE(waitForRecords(*screen, 1));
        ASSERT_EQ(server->count(c.code), before + 1);
        nlohmann::json asked = lastRequest(c.code);
        // The request carries its numbers as text, so page and size are compared with strings.
        EXPECT_EQ(asked["type"], c.type);
        EXPECT_EQ(asked["curPage"], "1");
        EXPECT_EQ(asked["pageSize"], "15");
        EXPECT_EQ(asked["beginTime"], "2025-01-01");
        EXPECT_EQ(asked["endTime"], "2026-01-01");
        EXPECT_FALSE(screen->proView() && screen->proView()->superview()) << "the overlay goes with the answer";
        EXPECT_GE(screen->reflashDataArr().size(), 1u);
        // Adding up the sections and comparing with the flat list shows that grouping neither
        // drops nor repeats a record.
        size_t rows = 0;
        for (const auto& section : screen->reflashDataArr()) {
            rows += section.size();
            auto month = kqrecord::monthFields(section.front().time());
            // Without this check two unreadable dates would count as equal months in the loop
            // below.
            ASSERT_TRUE(month);
            for (const auto& record : section) {
                EXPECT_EQ(kqrecord::monthFields(record.time()), month) << "a section holds one month";
            }
        }
        EXPECT_EQ(rows, records(*screen));

        // The account has more than a page of every kind (serverConfig).
        auto footer = rf_footer(*screen->tableView());
        ASSERT_TRUE(footer);
        EXPECT_EQ(footer->state(), RfRefreshStateIdle) << "a full page: more may follow";
        size_t firstPage = records(*screen);
        // Called directly, without a drag on the footer; the next page must be added to the first,
        // not replace it.
        screen->loadMoreData();
        waitIdle();
        EXPECT_EQ(lastRequest(c.code)["curPage"], "2");
        EXPECT_GT(records(*screen), firstPage);
        nav->popViewController(false);
        driver.settle();
    }
}

TEST_F(RecordScreensTest, FooterEndsWhenAPageIsShort) {
    auto screen = open<KQFlowBalanceViewController>();
    // The newest page holds a record of type 7, which the statement leaves out.
    ASSERT_TRUE(waitForRecords(*screen, 14));
    // The server sent 15 records and the statement kept 14. The footer must judge by what was
    // received: counting the 14 kept would make a full page look like the last one.
    size_t firstPage = records(*screen);
    auto footer = rf_footer(*screen->tableView());
    ASSERT_TRUE(footer);
    EXPECT_EQ(footer->state(), RfRefreshStateIdle) << "a full page: more may follow";

    // Two records come back, fewer than the 15 of a full page, so this is the last one. The type 7
    // record is dropped and the type 1 record is kept, which makes the list grow by exactly one.
    server->injectOnce("200101",
                       RoadServer::sealedReply({ { "mc", "DELIVRD" },
                                                 { "code", "200100" },
                                                 { "type", "8" },
                                                 { "his",
                                                   { { { "type", "7" }, { "createTime", "2025-06-01+1" } },
                                                     { { "type", "1" }, { "createTime", "2025-06-01+1" } } } } }));
    screen->loadMoreData();
    ASSERT_TRUE(waitForRecords(*screen, firstPage + 1));
    EXPECT_EQ(records(*screen), firstPage + 1) << "the record of type 7 is left out";
    EXPECT_EQ(footer->state(), RfRefreshStateNoMoreData);
}

TEST_F(RecordScreensTest, ExchangeAndTransferRecordsReadyTheFooterAgain3SecondsAfterAPullUp) {
    // A pull-up answered at once by a last page: the exchange and transfer records lift
    // the no-more-data mark 3 s after the pull-up, the recharge records keep it.
    struct Case {
        std::function<std::shared_ptr<KQRecordListViewController>()> open;
        const char* code;
        nlohmann::json lastPage;
        RfRefreshState after3Seconds;
    };
    const nlohmann::json shortPage = { { { "type", "2" }, { "createTime", "2025-06-01+1" } } };
    // The exchange case answers with no records at all and the other two with a single one, so
    // both an empty and a short last page are covered.
    const Case cases[] = {
        { [&] { return open<KQHistoryViewController>(); },
          "200121",
          { { "mc", "DELIVRD" }, { "code", "200120" }, { "his", nlohmann::json::array() } },
          RfRefreshStateIdle },
        { [&] { return open<KQBysendingHistoryViewController>(); },
          "200101",
          { { "mc", "DELIVRD" }, { "code", "200100" }, { "type", "2" }, { "his", shortPage } },
          RfRefreshStateIdle },
        { [&] { return open<KQRechargehistoryViewController>(); },
          "200101",
          { { "mc", "DELIVRD" }, { "code", "200100" }, { "type", "1" }, { "his", shortPage } },
          RfRefreshStateNoMoreData },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + std::string(" ") + c.lastPage["his"].dump());
        auto screen = c.open();
        ASSERT_TRUE(waitForRecords(*screen, 1));
        auto footer = rf_footer(*screen->tableView());
        ASSERT_TRUE(footer);
        // Injected only after the first page has arrived; any earlier and the request made on
        // opening would use up this reply.
        server->injectOnce(c.code, RoadServer::sealedReply(c.lastPage));
        screen->loadMoreData();
        waitIdle();
        ASSERT_EQ(lastRequest(c.code)["curPage"], "2");
        EXPECT_EQ(footer->state(), RfRefreshStateNoMoreData);
        // The two steps bracket the delay: at 2.9 s the mark must still be there, and at 3.1 s it
        // has been lifted on the screens that lift it.
        driver.advance(2.9);
        EXPECT_EQ(footer->state(), RfRefreshStateNoMoreData);
        driver.advance(0.2);
        EXPECT_EQ(footer->state(), c.after3Seconds);
        nav->popViewController(false);
        driver.settle();
    }
}

TEST_F(RecordScreensTest, APullUpWithoutAnAnswerGivesItsPageBack) {
    auto screen = open<KQRechargehistoryViewController>();
    ASSERT_TRUE(waitForRecords(*screen, 1));
    // This reply has a result code other than DELIVRD and no list of records, so the pull-up ends
    // without a page.
    server->injectOnce("200101",
                       RoadServer::sealedReply({ { "mc", "QRC:0009" }, { "ms", "服务器忙" }, { "code", "200100" } }));
    screen->loadMoreData();
    waitIdle();
    dismissAlerts();
    driver.advance(3);
    // dataCount is the number of the last page obtained. The pull-up moved it on to 2 and the
    // failure took it back to 1, so the next pull asks for page 2 again; without that step back it
    // would ask for 3 and a page would be lost.
    EXPECT_EQ(screen->dataCount(), 1);
    EXPECT_NE(rf_footer(*screen->tableView())->state(), RfRefreshStateRefreshing);
    screen->loadMoreData();
    waitIdle();
    EXPECT_EQ(lastRequest("200101")["curPage"], "2");
}

TEST_F(RecordScreensTest, OpenedOfflineThenAPullUpFillsIt) {
    // Set before the screen is opened, because the first request is made on opening.
    session->setOperatorType(-1);
    size_t before = server->count("200101");
    auto screen = open<KQRechargehistoryViewController>();
    auto alert = driver.currentAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, "提示");
    EXPECT_EQ(alert->message, "您好像没有网络哦，请检查网络设置。") << "the application's one no-network message";
    dismissAlerts();
    // Checked first, because the picture exists only once it has been needed and the next line
    // dereferences it.
    ASSERT_TRUE(screen->hasImageBack());
    EXPECT_FALSE(screen->imageBack()->isHidden());
    // The refusal happens on the device: no request reached the server.
    EXPECT_EQ(server->count("200101"), before);

    session->setOperatorType(0);
    // No page was obtained yet, so this pull-up has to ask for the first page and not the second.
    screen->loadMoreData();
    ASSERT_TRUE(waitForRecords(*screen, 1));
    EXPECT_EQ(lastRequest("200101")["curPage"], "1") << "the page that never went out";
    EXPECT_TRUE(screen->imageBack()->isHidden());
}

// Opened without network, each screen tells the no-network message once, and a
// statement's loading HUD, shown after the refusal, stays beneath the alert.
TEST_F(RecordScreensTest, OpenedOfflineEachScreenTellsOnceWithNothingOverTheAlert) {
    const std::function<std::shared_ptr<KQRecordListViewController>()> screens[] = {
        [&] { return open<KQFlowBalanceViewController>(); },      [&] { return open<KQLBBlalanceViewController>(); },
        [&] { return open<KQRechargehistoryViewController>(); },  [&] { return open<KQHistoryViewController>(); },
        [&] { return open<KQBysendingHistoryViewController>(); },
    };
    session->setOperatorType(-1);
    for (const auto& openScreen : screens) {
        auto screen = openScreen();
        SCOPED_TRACE(screen->title());
        // Counts all panels on show; looking at the current alert alone would miss a second one
        // stacked beneath it.
        const auto panels = ui::AlertPanel::shownPanels();
        ASSERT_EQ(panels.size(), 1u) << driver.dump();
        EXPECT_EQ(panels[0]->alertMessage(), "您好像没有网络哦，请检查网络设置。");
        // Tapping the button as a person would, and not through dismissAlerts, also shows that
        // nothing lies over the alert to catch the touch.
        EXPECT_TRUE(driver.tapNamed("确定", ui::Driver::NameMatch::Text)) << driver.lastError();
        EXPECT_FALSE(driver.currentAlert());
        nav->popViewController(false);
        // Lets the popped screen's delayed work run out, so it cannot disturb the count of panels
        // for the next screen.
        driver.advance(3);
    }
}

TEST_F(RecordScreensTest, ScreensSharingANotificationTakeOnlyTheirOwnPages) {
    // The statement stays in the navigation stack beneath the exchange records, so both are alive
    // and both hear of answers to code 200121. Each must tell its own pages by type.
    auto statement = open<KQLBBlalanceViewController>();
    ASSERT_TRUE(waitForRecords(*statement, 1));
    size_t statementRecords = records(*statement);
    auto exchange = open<KQHistoryViewController>();
    ASSERT_TRUE(waitForRecords(*exchange, 1));
    EXPECT_EQ(records(*statement), statementRecords) << "the exchange records' page is not the statement's";
    for (const auto& record : exchange->dataArr()) {
        EXPECT_EQ(record.coin->evttype, "2");
    }
    // The same check the other way round: the covered screen asks for a page, and the visible one
    // must not take it in.
    statement->loadMoreData();
    waitIdle();
    for (const auto& record : exchange->dataArr()) {
        EXPECT_EQ(record.coin->evttype, "2");
    }
}

TEST_F(RecordScreensTest, NoAnswerIn3SecondsShowsTheEmptyPicture) {
    // An answer that cannot be opened as an envelope brings the screen no page, so only its own
    // 3-second limit can end the wait. It is injected before opening, since opening sends the
    // request.
    server->injectOnce("200121", RoadServer::rawReply("not an envelope"));
    auto screen = open<KQHistoryViewController>();
    waitIdle();
    ASSERT_TRUE(screen->proView());
    EXPECT_TRUE(screen->proView()->superview()) << "the overlay stays while the answer may come";
    driver.advance(3);
    EXPECT_FALSE(screen->proView()->superview());
    ASSERT_TRUE(screen->hasImageBack());
    EXPECT_FALSE(screen->imageBack()->isHidden());
    ASSERT_TRUE(screen->tableView()->tableFooterView());
    EXPECT_EQ(screen->tableView()->tableFooterView()->frame().size.height, 0);
}

} // namespace

// The record rows size themselves from their labels: every date shows whole in its row.
TEST_F(RecordScreensTest, RecordRowsAreTallEnoughForTheirDates) {
    const std::function<std::shared_ptr<KQRecordListViewController>()> screens[] = {
        [&] { return open<KQRechargehistoryViewController>(); },
        [&] { return open<KQHistoryViewController>(); },
        [&] { return open<KQBysendingHistoryViewController>(); },
    };
    for (const auto& openScreen : screens) {
        auto screen = openScreen();
        ASSERT_TRUE(waitForRecords(*screen, 1));
        driver.settle();
        // Only rows that have been laid out are returned, which is why the driver settles first;
        // an empty list would let the checks below pass without testing anything.
        auto cells = screen->tableView()->visibleCells();
        ASSERT_FALSE(cells.empty()) << screen->title();
        for (const auto& cell : cells) {
            auto* row = dynamic_cast<KQHistoryCell*>(cell.get());
            ASSERT_TRUE(row);
            const ui::Rect date = row->dateLb()->frame();
            // Two conditions make a date whole: the label is at least as high as its text asks
            // for, and its bottom edge stays inside the row's content view.
            EXPECT_GE(date.height(), row->dateLb()->sizeThatFits({}).height) << screen->title();
            EXPECT_LE(date.maxY(), row->contentView().bounds().height()) << screen->title();
        }
        nav->popViewController(false);
        driver.settle();
    }
}

// A pull-up that the operation refuses for want of a network sends nothing, so nothing
// would end it: the footer stops at once, the page is given back and a later pull asks
// for it again.
TEST_F(RecordScreensTest, APullUpRefusedOfflineCanBePulledAgain) {
    const std::function<std::shared_ptr<KQRecordListViewController>()> screens[] = {
        [&] { return open<KQFlowBalanceViewController>(); },
        [&] { return open<KQLBBlalanceViewController>(); },
        [&] { return open<KQRechargehistoryViewController>(); },
    };
    for (const auto& openScreen : screens) {
        auto screen = openScreen();
        ASSERT_TRUE(waitForRecords(*screen, 1));
        auto footer = rf_footer(*screen->tableView());
        ASSERT_TRUE(footer);
        // The network goes away only after page 1 is in, so the refusal hits the pull-up and not
        // the opening request.
        session->setOperatorType(-1);
        // Starts the footer itself, unlike a direct loadMoreData, so there is a refreshing state
        // that could get stuck.
        footer->beginRefreshing();
        driver.advance(1);
        dismissAlerts();
        EXPECT_NE(footer->state(), RfRefreshStateRefreshing) << screen->title();
        EXPECT_EQ(screen->dataCount(), 1) << screen->title();
        // Checked once more after the 3-second delays have passed, so a late timer that set the
        // footer going again would show.
        driver.advance(3);
        EXPECT_NE(footer->state(), RfRefreshStateRefreshing) << screen->title();

        session->setOperatorType(0);
        footer->beginRefreshing();
        driver.advance(1);
        waitIdle();
        // The refused pull left the count at 1, so this one obtains page 2. A count not given back
        // would end at 3.
        EXPECT_EQ(screen->dataCount(), 2) << screen->title();
        nav->popViewController(false);
        driver.settle();
    }
}
