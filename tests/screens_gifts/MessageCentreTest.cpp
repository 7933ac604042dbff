#include "tests/screens_gifts/GiftsFixture.h"

#include "screens/gifts/KQMessageTableViewCell.h"
#include "screens/gifts/KQMessageViewController.h"
#include "screens/gifts/KQNotificationView.h"
#include "screens/home/KQLBheaderCell.h"
#include "screens/home/KQProgressView.h"

#include "net/HcHTTPRequest.h"

#include "platform/foundation/Clock.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/SwipeGestureRecognizer.h"
#include "platform/ui/TableView.h"
#include "ui/refresh/RfRefreshBackNormalFooter.h"

#include <atomic>

namespace fwtest {
namespace {

class MessageCentreTest : public GiftsFixture {
protected:
    std::shared_ptr<KQMessageViewController> openCentre() {
        // isMyHBRuest stays true while the first friend page is awaited. A timeout is recorded as
        // a failure, but the caller still gets the centre.
        auto centre = open<KQMessageViewController>();
        EXPECT_TRUE(waitFor([&] { return !centre->isMyHBRuest(); })) << "no friend page";
        waitIdle();
        driver.settle();
        return centre;
    }
    size_t pageRequests(const std::string& code, const std::string& status) const {
        size_t count = 0;
        for (const auto& request : server->requests(code)) {
            count += request.json && (*request.json)["status"] == status ? 1 : 0;
        }
        return count;
    }
    // Counts rows on screen only, since the table hands out its visible cells; a caller must first
    // scroll the rows it means into view.
    static size_t unreadDots(const MessageListView& list) {
        size_t dots = 0;
        for (const auto& cell : list.tableView()->visibleCells()) {
            auto row = std::dynamic_pointer_cast<KQMessageTableViewCell>(cell);
            dots += row && !row->unreadV()->isHidden() ? 1 : 0;
        }
        return dots;
    }
    // The friend messages the server holds for the logged-in number (status: "0" unread,
    // "2" all), through the home's check, which the centre does not take as a page.
    nlohmann::json serverMessages(const std::string& status) {
        // Answers still on their way are let in before the listener starts, so that they are not
        // counted as the answer to this request.
        waitIdle();
        Listener heard({ "notification_login_success_100130" });
        KQServerInterface::HongbaoMsgHistory("1", "50", status);
        EXPECT_TRUE(waitFor([&] { return heard.count("notification_login_success_100130") == 1; }));
        waitIdle();
        return heard.lastJson("notification_login_success_100130").value_or(nlohmann::json::array());
    }
    // Starts the footer as a pull would and lets half a second pass, after which the list has
    // raised its page number; a test can then check index() before the answer is in.
    void pullUp(MessageListView& list) {
        list.footer()->beginRefreshing();
        driver.advance(0.5);
    }
};

TEST_F(MessageCentreTest, TheFriendListLoadsAtOnceAndTheActivityListWhenFirstShown) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto centre = openCentre();
    EXPECT_EQ(lastRequest("100131"),
              (nlohmann::json { { "code", "100131" }, { "curPage", "1" }, { "pageSize", "10" }, { "status", "2" } }));
    EXPECT_EQ(server->count("100101"), 0u) << "nothing until the activity list shows";
    auto& friends = *centre->notificationView();
    // Ten rows equal the pageSize of 10 asked for above, which is why the footer stays idle; a
    // shorter page ends paging.
    EXPECT_EQ(friends.dataArray().size(), 10u);
    EXPECT_FALSE(friends.proView()->superview());
    EXPECT_EQ(friends.footer()->state(), RfRefreshStateIdle) << "a full page keeps paging";
    auto first =
        std::dynamic_pointer_cast<KQMessageTableViewCell>(friends.tableView()->cellForRowAtIndexPath({ 0, 0 }));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->desLb()->text().rfind("收到好友", 0), 0u);
    EXPECT_EQ(first->volumeLb()->text().back(), 'M');
    EXPECT_EQ(first->timeLb()->text().size(), 19u) << first->timeLb()->text();
    auto header = std::dynamic_pointer_cast<KQLBheaderCell>(friends.tableView()->headerViewForSection(0));
    ASSERT_TRUE(header);
    // size() counts bytes: two digits and a three-byte UTF-8 character make 5, so March has to
    // appear as 03 and not as 3.
    EXPECT_EQ(header->dataLb()->text().size(), std::string("03月").size());

    ASSERT_TRUE(driver.tap(*driver.findByText("活动消息")));
    driver.settle();
    driver.advance(0.5); // the footer's refresh starts once drawn
    ASSERT_TRUE(waitFor([&] { return server->count("100101") == 1; }));
    ASSERT_TRUE(waitFor([&] { return !centre->systemV()->dataArray().empty(); }));
    EXPECT_EQ(lastRequest("100101"),
              (nlohmann::json { { "code", "100101" }, { "curPage", "1" }, { "pageSize", "10" }, { "status", "2" } }));
    EXPECT_TRUE(centre->notificationView()->isHidden());
    driver.settle();
    auto row = std::dynamic_pointer_cast<KQMessageTableViewCell>(
        centre->systemV()->tableView()->cellForRowAtIndexPath({ 0, 0 }));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->desLb()->text().rfind("参与", 0), 0u);
    EXPECT_NE(row->desLb()->text().find("”获得流量"), std::string::npos);

    // Shows the activity list a second time; waitIdle gives a wrongly repeated request time to
    // reach the server before the count is read.
    ASSERT_TRUE(driver.tap(*driver.findByText("好友消息")));
    ASSERT_TRUE(driver.tap(*driver.findByText("活动消息")));
    waitIdle();
    EXPECT_EQ(server->count("100101"), 1u) << "asked once";
}

TEST_F(MessageCentreTest, ASwipedRowGoesOnlyWhenTheServerConfirms) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto centre = openCentre();
    auto& friends = *centre->notificationView();
    const size_t before = friends.dataArray().size();
    auto table = friends.tableView();
    // The oldest listed message (the newest is unread, for the "全部已读" below).
    const auto lastSection = static_cast<int64_t>(friends.reloadArr().size() - 1);
    // reloadArr is grouped by table section while dataArray is flat, so the index path has to come
    // from reloadArr.
    const ui::IndexPath last { lastSection, static_cast<int64_t>(friends.reloadArr().back().size() - 1) };
    const std::string id = friends.reloadArr().back().back()->flowId;

    // Offline: the alert, and the row stays.
    session->setOperatorType(-1);
    // Calls the table's commit step directly, as the delete button would, so that the two refusals
    // can be tested without a swipe.
    friends.commitEditingStyle(*table, ui::TableViewCellEditingStyle::Delete, last);
    EXPECT_EQ(alertMessage(), "您好像没有网络哦，请检查网络设置。");
    dismissAlerts();
    EXPECT_EQ(friends.dataArray().size(), before);
    session->setOperatorType(0);

    // Refused by the server: the row stays, and the refusal swallows no later answer.
    server->injectOnce(
        "100141", RoadServer::sealedReply({ { "mc", "QRC:0003" }, { "ms", "该消息不存在。" }, { "code", "100140" } }));
    // The injected refusal is used up by this request; the deletion further down gets the server's
    // own answer.
    friends.commitEditingStyle(*table, ui::TableViewCellEditingStyle::Delete, last);
    waitIdle();
    dismissAlerts();
    EXPECT_EQ(friends.dataArray().size(), before);

    // Swiped through the table's delete button: gone here and on the server.
    table->scrollToRowAtIndexPath(last, ui::TableViewScrollPosition::Middle, false);
    driver.settle();
    auto cell = table->cellForRowAtIndexPath(last);
    ASSERT_TRUE(cell);
    ASSERT_TRUE(driver.swipe(*cell, ui::kSwipeLeft));
    driver.settle();
    auto button = driver.findByText("删除");
    ASSERT_TRUE(button);
    // Held until the row is checked: the tap runs the main loop, which a local server's
    // answer could otherwise reach first.
    HcHTTPRequest::sharedQueue()->setSuspended(true);
    // The tap's result is kept and asserted only after the queue runs again: a failed ASSERT
    // returns at once and would leave the shared queue suspended for later tests.
    const bool tapped = driver.tap(*button);
    driver.settle();
    const size_t whileHeld = friends.dataArray().size();
    HcHTTPRequest::sharedQueue()->setSuspended(false);
    ASSERT_TRUE(tapped);
    EXPECT_EQ(whileHeld, before) << "not before the answer";
    ASSERT_TRUE(waitFor([&] { return friends.dataArray().size() == before - 1; }));
    // With type 1, msgId names the one message to delete; marking all read sends type 0 and an
    // empty msgId.
    EXPECT_EQ(lastRequest("100141"), (nlohmann::json { { "code", "100141" }, { "msgId", id }, { "type", "1" } }));
    // The server is asked again, since a row missing on screen does not prove that the message is
    // gone there.
    for (const auto& message : serverMessages("2")) {
        EXPECT_NE(message["id"], id);
    }

    // "全部已读": every dot goes, here and on the server.
    ASSERT_GT(serverMessages("0").size(), 0u) << "the demo has unread friend messages";
    // unreadDots sees visible rows only, and the table still stands at the oldest message.
    table->scrollToRowAtIndexPath({ 0, 0 }, ui::TableViewScrollPosition::Top, false);
    driver.settle();
    ASSERT_GT(unreadDots(friends), 0u);
    ASSERT_TRUE(driver.tap(*centre->rightButton()));
    ASSERT_TRUE(waitFor([&] { return unreadDots(friends) == 0; }));
    EXPECT_EQ(lastRequest("100141"), (nlohmann::json { { "code", "100141" }, { "msgId", "" }, { "type", "0" } }));
    EXPECT_TRUE(serverMessages("0").empty());
}

TEST_F(MessageCentreTest, DeletingTheOnlyRowOfASectionRemovesTheSection) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto centre = openCentre();
    auto& friends = *centre->notificationView();
    // The number of sections stands for not found, being no valid index. The loop stops at the
    // first section with one message, and the assertion after it fails if there was none.
    size_t single = friends.reloadArr().size();
    for (size_t s = 0; s < friends.reloadArr().size() && single == friends.reloadArr().size(); ++s) {
        if (friends.reloadArr()[s].size() == 1) {
            single = s;
        }
    }
    ASSERT_LT(single, friends.reloadArr().size()) << "a month with one message";
    const size_t sections = friends.reloadArr().size();
    const std::string id = friends.reloadArr()[single][0]->flowId;
    friends.commitEditingStyle(*friends.tableView(), ui::TableViewCellEditingStyle::Delete,
                               { static_cast<int64_t>(single), 0 });
    ASSERT_TRUE(waitFor([&] { return friends.reloadArr().size() == sections - 1; }));
    EXPECT_EQ(friends.tableView()->numberOfSections(), static_cast<int64_t>(sections - 1));
    for (const auto& item : friends.dataArray()) {
        EXPECT_NE(item->flowId, id);
    }
}

TEST_F(MessageCentreTest, MarkAllReadOnTheActivitySegmentMarksOnlyActivityMessages) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto centre = openCentre();
    ASSERT_TRUE(driver.tap(*driver.findByText("活动消息")));
    driver.settle();
    driver.advance(0.5);
    ASSERT_TRUE(waitFor([&] { return !centre->systemV()->dataArray().empty(); }));
    // Friend messages are updated with 100141 and activity messages with 100111. The friend count
    // is taken first so that it can be shown unchanged after the tap.
    const size_t friendUpdates = server->count("100141");
    ASSERT_TRUE(driver.tap(*centre->rightButton()));
    ASSERT_TRUE(waitFor([&] { return server->count("100111") == 1; }));
    waitIdle();
    driver.settle();
    EXPECT_EQ(lastRequest("100111"), (nlohmann::json { { "code", "100111" }, { "msgId", "" }, { "type", "0" } }));
    EXPECT_EQ(server->count("100141"), friendUpdates);
    for (const auto& item : centre->systemV()->dataArray()) {
        EXPECT_EQ(item->status, "1");
    }
}

TEST_F(MessageCentreTest, BackAsksTheHomeToCheckAgainAndTheHomesCheckIsNoPage) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto centre = openCentre();
    // The flag is false as long as a centre is open and must be true again after Back, which the
    // end of the test checks.
    EXPECT_FALSE(session->isJunpHBXX()) << "no second centre while this one shows";
    const size_t shown = centre->notificationView()->dataArray().size();

    // The home's unread check answers while the centre shows: no page of the list.
    serverMessages("0");
    // The content of that answer is ignored: taken as a page, it could have changed the number of
    // rows, which must stay as it was.
    EXPECT_EQ(centre->notificationView()->dataArray().size(), shown);

    Listener heard({ "notification_login_fail_300190" });
    ASSERT_TRUE(driver.tap(*driver.findByLabel("返回")));
    driver.settle();
    EXPECT_EQ(heard.count("notification_login_fail_300190"), 1u);
    EXPECT_TRUE(heard.lastHadNoObject("notification_login_fail_300190"));
    EXPECT_NE(stack->topViewController(), centre.get());
    EXPECT_TRUE(session->isJunpHBXX());
}

TEST_F(MessageCentreTest, AfterAChangeOfScreenAPullUpStillLands) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto centre = openCentre();
    auto& friends = *centre->notificationView();
    ASSERT_EQ(friends.dataArray().size(), 10u);
    // Covers the centre with another screen and uncovers it again, so that it goes through
    // disappearing and appearing; the answer to a later pull-up must still find the list.
    stack->pushViewController(ui::ViewController::make(), false);
    driver.settle();
    stack->popViewController(false);
    driver.settle();
    pullUp(friends);
    ASSERT_TRUE(waitFor([&] { return friends.dataArray().size() > 10; })) << "the second page";
    EXPECT_EQ(lastRequest("100131")["curPage"], "2");
    EXPECT_EQ(friends.footer()->state(), RfRefreshStateNoMoreData) << "a short page ends paging";
}

TEST_F(MessageCentreTest, AnUnansweredPullUpGivesItsPageBackAndALateFirstPageHidesTheEmptyPicture) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    // The first page is held back past the 3 s check.
    std::atomic<bool> release { false };
    // Ten records are a full page, so the footer has to return from no more data to idle when they
    // land.
    nlohmann::json page = nlohmann::json::array();
    for (int i = 0; i < 10; ++i) {
        page.push_back({ { "id", std::to_string(900 + i) },
                         { "volume", "10" },
                         { "send", "小枢" },
                         { "status", "0" },
                         { "createtime", "2026-11-02+10:00:00.0" } });
    }
    auto sealed = RoadServer::sealedReply(reply("100130", { { "item", page } }));
    server->injectOnce("100131", [&release, sealed](const RoadServer::Received& request, const std::string& key) {
        // This waits while the test goes on and sets release from outside, hence the atomic flag.
        // The deadline ends the wait if the test fails before releasing it.
        for (double deadline = fnd::monotonicNow() + fwtest::kWatchdogSeconds;
             !release && fnd::monotonicNow() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return sealed(request, key);
    });
    // Not openCentre, which would wait for the very answer that is held back.
    auto centre = open<KQMessageViewController>();
    auto& friends = *centre->notificationView();
    // Reaches the 3 s check with no answer in, so the list takes itself for empty and shows the
    // picture.
    driver.advance(3);
    EXPECT_FALSE(friends.imageViewNoMessage()->isHidden());
    EXPECT_EQ(friends.footer()->state(), RfRefreshStateNoMoreData);
    release = true;
    ASSERT_TRUE(waitFor([&] { return friends.dataArray().size() == 10; }));
    EXPECT_TRUE(friends.imageViewNoMessage()->isHidden()) << "a late page with messages hides the picture";
    EXPECT_EQ(friends.footer()->state(), RfRefreshStateIdle);

    server->stop();
    pullUp(friends);
    // The page number rises when the request is made, not when the answer comes, so a failure has
    // to take it back: from 1 to 2 here, and to 1 again after the check.
    EXPECT_EQ(friends.index(), 2);
    waitIdle();
    driver.advance(3);
    EXPECT_EQ(friends.index(), 1) << "page 2 is asked for again next time";
    EXPECT_EQ(friends.footer()->state(), RfRefreshStateIdle);
}

TEST_F(MessageCentreTest, OfflineTheActivityListAsksNothingAndShowsTheEmptyPicture) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto centre = openCentre();
    session->setOperatorType(-1);
    ASSERT_TRUE(driver.tap(*driver.findByText("活动消息")));
    driver.settle();
    // 3.5 s covers the half second given elsewhere for the footer to start plus the 3 s check.
    driver.advance(3.5);
    EXPECT_FALSE(driver.currentAlert()) << "no alert";
    EXPECT_EQ(server->count("100101"), 0u);
    EXPECT_FALSE(centre->systemV()->imageViewNoMessage()->isHidden());
    EXPECT_EQ(centre->systemV()->footer()->state(), RfRefreshStateNoMoreData);
}

class MessageRowTest : public uitest::UiFixture {};

TEST_F(MessageRowTest, TheDotMovesTheText) {
    KQMessageTableViewCell cell(ui::TableViewCellStyle::Default, "cellID");
    EXPECT_TRUE(cell.unreadV()->isHidden());
    EXPECT_EQ(cell.timeLb()->text(), "2016.04.28 08:13:34");
    cell.setUnread(true);
    EXPECT_FALSE(cell.unreadV()->isHidden());
    // The text starts at 24 instead of 12 to make room for the dot, and must move back when the
    // same row later shows a read message.
    EXPECT_EQ(cell.desLb()->frame().origin.x, 24);
    cell.setUnread(false);
    EXPECT_TRUE(cell.unreadV()->isHidden());
    EXPECT_EQ(cell.desLb()->frame().origin.x, 12);
}

} // namespace
} // namespace fwtest
