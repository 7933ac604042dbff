/*
 * Checks red-envelope rows and lists at three depths: one row filled from a JSON record, the
 * static rules for dates, header text and picture height, and whole screens against a test server.
 * The screen tests log in first, then show a screen, which asks the server for records by type,
 * "0" for received and "2" for sent, in pages of 15. They read the server's request log to see
 * what was asked and how often, and inject single replies to play failures and empty answers. The
 * row numbers differ from the request types: owntype 2 is a received envelope, 1 a sent one.
 */
#include "tests/screens_unlinked/UnlinkedFixture.h"

#include "screens/unlinked/HongbaoListScreen.h"
#include "screens/unlinked/KQHongbaoTableViewCell.h"
#include "screens/unlinked/KQHongbaoViewController.h"
#include "screens/unlinked/KQReceiveViewController.h"
#include "screens/home/KQProgressView.h"

#include "platform/foundation/Calendar.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "ui/refresh/RfRefreshFooter.h"
#include "ui/refresh/RfScrollViewAdditions.h"

#include <gtest/gtest.h>

namespace fwtest {
namespace {

// ---- the row ----

std::shared_ptr<KQHongbaoTableViewCell> filledRow(int64_t owntype, const nlohmann::json& record) {
    auto cell = std::make_shared<KQHongbaoTableViewCell>(ui::TableViewCellStyle::Default, "HongbaoCell");
    // The owntype goes in before the record, so it is already in place when the row is filled and
    // has to choose between the received and the sent sentence.
    cell->setOwntype(owntype);
    cell->setItem(KQMyGiftBoxItem::ItemWithDictionary(record));
    return cell;
}

TEST(KQHongbaoTableViewCellTest, VolumeTextAndFont) {
    struct Case {
        const char* volume;
        const char* shown;
        double font;
    };
    // From 1024 on the volume is divided by 1024 and the rest is dropped, so 2047 is still 1G
    // while 1023 stays in M. The font follows the length of the text and not the amount: "000500"
    // is less than "1023" but gets 14 instead of 20, and its leading zeros are kept.
    for (const Case& c : { Case { "1023", "1023M", 20 }, Case { "1024", "1G", 20 }, Case { "2047", "1G", 20 },
                           Case { "000500", "000500M", 14 }, Case { "50", "50M", 20 } }) {
        auto cell = filledRow(2, { { "volume", c.volume }, { "isp", "1" } });
        EXPECT_EQ(cell->flowNum()->text(), c.shown) << c.volume;
        EXPECT_DOUBLE_EQ(cell->flowNum()->font().pointSize, c.font) << c.volume;
    }
}

TEST(KQHongbaoTableViewCellTest, SentenceCarrierAndTime) {
    struct Case {
        int64_t owntype;
        nlohmann::json record;
        const char* sentence;
        double font;
        const char* carrier;
    };
    // A name wins over a number, and an empty name counts as none: tname "" falls back to the "to"
    // number. Names are set in 15, the longer phone numbers in 13. The isp values 1, 2 and 3 give
    // a carrier, while 5 gives an empty text. Owntype 3 is neither received nor sent, so it has no
    // sentence, yet its carrier is still filled in.
    const Case cases[] = {
        { 2, { { "fname", "小枢" }, { "from", "13012345678" }, { "isp", "3" } }, "收到小枢的红包", 15, "中国联通" },
        { 2, { { "from", "13012345678" }, { "isp", "2" } }, "收到13012345678的红包", 13, "中国电信" },
        { 1, { { "tname", "" }, { "to", "18912345678" }, { "isp", "1" } }, "赠送给18912345678红包", 13, "中国移动" },
        { 1, { { "tname", "小岚" }, { "isp", "5" } }, "赠送给小岚红包", 15, "" },
        { 3, { { "fname", "小枢" }, { "isp", "1" } }, "", 15, "中国移动" },
    };
    for (const Case& c : cases) {
        auto cell = filledRow(c.owntype, c.record);
        EXPECT_EQ(cell->title()->text(), c.sentence);
        EXPECT_DOUBLE_EQ(cell->title()->font().pointSize, c.font) << c.sentence;
        EXPECT_EQ(cell->mobile()->text(), c.carrier);
        // With an unknown isp the picture must be empty as well as the text, or the row would show
        // a carrier it does not name.
        if (std::string(c.carrier).empty()) {
            EXPECT_FALSE(cell->imageMobile()->image());
        }
    }
    // The plus sign between date and time becomes a space; the fraction ".0" is passed through
    // unchanged.
    auto cell = filledRow(2, { { "createTime", "2026-12-08+09:23:11.0" } });
    EXPECT_EQ(cell->timeLaebl()->text(), "2026-12-08 09:23:11.0");
}

TEST(KQHongbaoTableViewCellTest, ASecondEnvelopeRefillsTheSameCard) {
    auto cell = filledRow(2, { { "fname", "小枢" }, { "volume", "100" }, { "isp", "3" } });
    size_t views = cell->contentView().subviews().size();
    // The second record has neither fname nor isp, so a name or carrier left over from the first
    // would show up here. The unchanged view count proves that a refill reuses the labels instead
    // of stacking new ones on the card.
    cell->setItem(KQMyGiftBoxItem::ItemWithDictionary({ { "from", "13800138000" }, { "volume", "2048" } }));
    EXPECT_EQ(cell->contentView().subviews().size(), views);
    EXPECT_EQ(cell->title()->text(), "收到13800138000的红包");
    EXPECT_EQ(cell->flowNum()->text(), "2G");
    EXPECT_EQ(cell->mobile()->text(), "");
}

// ---- the lists' own rules ----

double localTime(int year, int month, int day, int hour) {
    // The time is put together in the device's own calendar, so the expected strings can be
    // written as local dates. Minutes and seconds are left unset and come out as 00:00 in the
    // start times.
    fnd::DateComponents parts;
    parts.year = year;
    parts.month = month;
    parts.day = day;
    parts.hour = hour;
    return fnd::Calendar::device().date(parts);
}

TEST(HongbaoListRulesTest, WindowIsTwelveCalendarMonthsAroundNewYear) {
    // 28 December 2026 lies in the first week of 2027: the calendar year is still 2026.
    EXPECT_EQ(HongbaoListScreen::getEndTime(localTime(2026, 12, 28, 12)), "2026-12-28");
    // The two ends differ in form: the start carries the time of day, the end is a bare date.
    EXPECT_EQ(HongbaoListScreen::getStartTime(localTime(2026, 12, 28, 12)), "2025-12-28 12:00:00");
    EXPECT_EQ(HongbaoListScreen::getEndTime(localTime(2027, 1, 1, 9)), "2027-01-01");
    // Twelve months before 29 February 2024 would be a day that 2023 does not have, so the start
    // falls back to the 28th and does not run over into March.
    EXPECT_EQ(HongbaoListScreen::getStartTime(localTime(2024, 2, 29, 8)), "2023-02-28 08:00:00");
}

TEST(HongbaoListRulesTest, TheHighlightCoversTheCountAndItsMeasure) {
    // The length is the digits of the count plus one for 个: "12" gives 3, "100" gives 4, and an
    // empty count still colours the 个 alone.
    for (const auto& [count, length] :
         std::vector<std::pair<std::string, size_t>> { { "0", 2 }, { "12", 3 }, { "100", 4 }, { "", 1 } }) {
        auto text = HongbaoListScreen::countText("已收获", count);
        EXPECT_EQ(text.string(), "已收获" + count + "个流量红包");
        // Without this flag a text with no coloured run would pass, because the checks inside the
        // loop would not be reached.
        bool found = false;
        for (const auto& run : text.runs()) {
            if (run.attributes.foregroundColor) {
                found = true;
                // Ranges count characters, not bytes: 已收获 is 3 characters but 9 bytes in UTF-8.
                EXPECT_EQ(run.range.location, 3u) << count;
                EXPECT_EQ(run.range.length, length) << count;
                EXPECT_DOUBLE_EQ(run.attributes.font->pointSize, 18);
            }
        }
        EXPECT_TRUE(found) << count;
    }
}

TEST(HongbaoListRulesTest, EmptyPictureHeightTakesTheNearestListedScreen) {
    // A height between two listed ones goes to the closer: 500 is 20 away from 480 and 68 from
    // 568, so it gets the picture of 480. A screen taller than the list, such as 812, gets the
    // same picture as 736.
    for (const auto& [screen, picture] : std::vector<std::pair<double, double>> {
             { 480, 150.4375 }, { 568, 176.375 }, { 667, 199.2 }, { 736, 199.2 }, { 812, 199.2 }, { 500, 150.4375 } }) {
        EXPECT_DOUBLE_EQ(HongbaoListScreen::emptyPictureHeight(screen), picture) << screen;
    }
}

// ---- through the server ----

class HongbaoScreensTest : public UnlinkedFixture {
protected:
    // Gives the bodies of the record queries in the order the server logged them, so front() is
    // the first query and back() the latest. A body that is not JSON becomes null and keeps its
    // place, so the number of requests stays right.
    std::vector<nlohmann::json> recordRequests() const {
        std::vector<nlohmann::json> out;
        for (const auto& request : server->requests("200101")) {
            out.push_back(request.json.value_or(nullptr));
        }
        return out;
    }

    size_t requestsOfType(const std::string& type) const {
        size_t n = 0;
        for (const auto& request : recordRequests()) {
            // is_object() has to come first, since value() throws on a null body. The comparison
            // then adds 0 or 1.
            n += request.is_object() && request.value("type", "") == type;
        }
        return n;
    }

    // The answer the server gives to a record query now.
    nlohmann::json serverAnswer(const std::string& type, const std::string& page) {
        // The listener must exist before the query goes out, or a quick answer could pass unheard.
        // The query uses the same date window and page size as the lists, so its answer can be
        // compared with what they show.
        Listener heard({ "notification_login_success_200100_" + type });
        KQServerInterface::getOperationHistoryList(type, HongbaoListScreen::getStartTime(fnd::now()),
                                                   HongbaoListScreen::getEndTime(fnd::now()), page, "15");
        // An ASSERT cannot stand here, as it needs a function returning void. After a timeout the
        // test is marked failed and the caller receives null.
        EXPECT_TRUE(waitFor([&] { return heard.total() > 0; }));
        return heard.lastJson("notification_login_success_200100_" + type).value_or(nullptr);
    }

    // Starts the footer by code instead of by a drag, then waits for the network. The half seconds
    // on either side give the footer time to start and to finish. If there is no footer, the
    // ASSERT leaves only this helper and the calling test goes on.
    void pullUp(HongbaoListScreen& list) {
        auto footer = rf_footer(*list.tableView());
        ASSERT_TRUE(footer);
        footer->beginRefreshing();
        advance(0.5);
        waitIdle();
        advance(0.5);
    }
};

TEST_F(HongbaoScreensTest, ContainerLoadsTheSentListOnceWhenItsPageIsFirstReached) {
    login();
    auto screen = std::make_shared<KQHongbaoViewController>();
    show(screen);
    waitShown();
    // Showing the container loads the received list alone; the sent list costs no request until
    // its page is reached.
    EXPECT_EQ(requestsOfType("0"), 1u);
    EXPECT_EQ(requestsOfType("2"), 0u);
    EXPECT_FALSE(screen->showsSentList());
    auto first = recordRequests().front();
    EXPECT_EQ(first.value("curPage", ""), "1");
    EXPECT_EQ(first.value("pageSize", ""), "15");
    // Ten characters are a date without a time, as in "2026-12-28".
    EXPECT_EQ(first.value("endTime", "").size(), 10u);

    ASSERT_TRUE(driver.tap(*screen->view()->viewWithTag(101)));
    waitShown();
    EXPECT_TRUE(screen->showsSentList());
    // The second page lies one screen width to the right, and the indicator moves by one button
    // width.
    EXPECT_EQ(screen->MianScrollView()->contentOffset().x, screen->view()->frame().width());
    EXPECT_EQ(screen->lineView()->frame().x(), screen->buttonWidth());
    EXPECT_EQ(requestsOfType("2"), 1u);

    // Back to the first page, then to the second again: nothing more is asked.
    // (rows without a sender read "收到的红包" too: the head button by its tag)
    ASSERT_TRUE(driver.tap(*screen->view()->viewWithTag(100)));
    advance(0.6);
    EXPECT_EQ(screen->lineView()->frame().x(), 0);
    ASSERT_TRUE(driver.tap(*screen->view()->viewWithTag(101)));
    waitShown();
    EXPECT_EQ(requestsOfType("2"), 1u);
    EXPECT_EQ(requestsOfType("0"), 1u);
    auto sent = screen->presentVC();
    // After a single page the rows shown and the rows collected must agree in number.
    EXPECT_EQ(sent->dataArray().size(), sent->accumulated().size());
    EXPECT_FALSE(sent->dataArray().empty()) << "the demo account has given envelopes away";
}

TEST_F(HongbaoScreensTest, PagingTheContainerByHandAddsTheSentListAndMovesTheIndicator) {
    login();
    auto screen = std::make_shared<KQHongbaoViewController>();
    show(screen);
    waitShown();
    auto area = screen->MianScrollView();
    double page = screen->view()->frame().width();
    // 0.7 of a page is past the middle, where rounding to the nearest page would already switch.
    // Nothing may change until the offset reaches the whole page.
    area->setContentOffset({ page * 0.7, 0 });
    advance(0.6);
    EXPECT_EQ(screen->lineView()->frame().x(), 0) << "between half and the whole page nothing moves";
    EXPECT_FALSE(screen->showsSentList());
    area->setContentOffset({ page, 0 });
    // No button was tapped here, so reaching the offset alone must add the sent list and send its
    // one query.
    waitShown();
    EXPECT_TRUE(screen->showsSentList());
    EXPECT_EQ(screen->lineView()->frame().x(), screen->buttonWidth());
    EXPECT_EQ(requestsOfType("2"), 1u);
    area->setContentOffset({ 0, 0 });
    advance(0.6);
    EXPECT_EQ(screen->lineView()->frame().x(), 0);
}

// Pushed on a stack of their own, the two lists show their header below the navigation
// bar, a title and 返回 as the red-envelope screen has, and a table that ends at the
// screen's foot; in the red-envelope screen they fill its paging area as before.
TEST_F(HongbaoScreensTest, EachListOnItsOwnStandsBelowTheBarWithItsTitleAndBack) {
    login();
    // The screen size is set before the two lists are made. Its height of 480 is the foot the
    // table is measured against below.
    useScreen({ 320, 480 });
    struct Case {
        std::shared_ptr<HongbaoListScreen> list;
        const char* title;
    };
    for (const Case& c : { Case { std::make_shared<KQReceiveViewController>(), "收到的红包" },
                           Case { std::make_shared<KQPresentViewController>(), "赠送的红包" } }) {
        SCOPED_TRACE(c.title);
        show(c.list);
        waitShown();
        ASSERT_FALSE(c.list->dataArray().empty());
        // A null target converts to window coordinates, which makes the header, the table and the
        // navigation bar comparable although they sit in different views.
        const ui::Rect header = c.list->header()->convertRect(c.list->header()->bounds(), nullptr);
        EXPECT_GE(header.y(), stack->navigationBar().frame().maxY());
        const ui::Rect table = c.list->tableView()->convertRect(c.list->tableView()->bounds(), nullptr);
        EXPECT_EQ(table.y(), header.maxY() + 10);
        EXPECT_EQ(table.maxY(), 480) << "the last rows scroll into view";
        EXPECT_EQ(driver.topControllerTitle(), c.title);
        for (const auto& problem : driver.layoutProblems()) {
            ADD_FAILURE() << problem;
        }
        // Its own 返回, not the bar's bare chevron.
        auto item = c.list->navigationItem().leftBarButtonItem();
        // Both pointers are checked before use, since the lines below dereference the custom view.
        ASSERT_TRUE(item && item->customView());
        EXPECT_EQ(item->customView()->accessibilityLabel(), "返回");
        ASSERT_TRUE(driver.tap(*item->customView()));
        advance(0.6);
        // The case still holds the list after it is popped, so its address cannot belong to a new
        // controller and the comparison means what it says.
        EXPECT_NE(stack->topViewController(), c.list.get());
    }

    auto screen = std::make_shared<KQHongbaoViewController>();
    show(screen);
    waitShown();
    const auto& page = screen->receiveVC()->header();
    // Inside the container the header starts exactly at the top of the paging area, with no extra
    // room left for the navigation bar.
    EXPECT_EQ(page->convertRect(page->bounds(), nullptr).y(), screen->MianScrollView()->frame().y());
}

TEST_F(HongbaoScreensTest, ReceivedListCountsHighlightsAndAppendsTheNextPage) {
    login(); // 13800138000 has received more than one page of envelopes
    // Both pages are fetched directly first and serve as the expected values. The first must be
    // full and the second not empty, or the pull-up below would have nothing to add.
    auto page1 = serverAnswer("0", "1");
    auto page2 = serverAnswer("0", "2");
    ASSERT_EQ(page1["his"].size(), 15u);
    ASSERT_FALSE(page2["his"].empty());

    auto list = std::make_shared<KQReceiveViewController>();
    show(list);
    waitShown();
    std::string count = page1.value("count", "");
    // The number in the header is the server's own count field, not the number of rows loaded so
    // far.
    EXPECT_EQ(list->receiveMuch()->text(), "已收获" + count + "个流量红包");
    ASSERT_TRUE(list->receiveMuch()->attributedText());
    bool highlighted = false;
    for (const auto& run : list->receiveMuch()->attributedText()->runs()) {
        if (run.attributes.foregroundColor) {
            highlighted = true;
            EXPECT_EQ(run.range.location, 3u);
            EXPECT_EQ(run.range.length, count.size() + 1);
        }
    }
    EXPECT_TRUE(highlighted);
    EXPECT_EQ(list->receiveNum()->text(), page1.value("sum", "") + "M");
    ASSERT_EQ(list->dataArray().size(), 15u);
    // Each envelope is a section of its own, so the first one is section 0, row 0, and the
    // sections grow with the data.
    EXPECT_EQ(list->tableView()->numberOfSections(), 15);

    auto cell = std::dynamic_pointer_cast<KQHongbaoTableViewCell>(list->tableView()->cellForRowAtIndexPath({ 0, 0 }));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->Owntype(), 2);

    pullUp(*list);
    EXPECT_EQ(recordRequests().back().value("curPage", ""), "2");
    // The new page is appended: the first 15 stay, and index 15 is the first envelope of page 2,
    // matched by its "hongbao" field.
    EXPECT_EQ(list->dataArray().size(), 15u + page2["his"].size());
    EXPECT_EQ(list->dataArray()[15]->flowId(), page2["his"][0].value("hongbao", ""));
    // The total is taken over from the latest answer and not added up from page to page.
    EXPECT_EQ(list->receiveNum()->text(), page2.value("sum", "") + "M");
    EXPECT_FALSE(rf_footer(*list->tableView())->isRefreshing());
}

TEST_F(HongbaoScreensTest, AnUnansweredPageIsAskedForAgain) {
    login();
    auto list = std::make_shared<KQReceiveViewController>();
    show(list);
    waitShown();
    ASSERT_FALSE(list->dataArray().empty());
    size_t shown = list->dataArray().size();

    // The reply stands in for one answer only. It has another mc than the "DELIVRD" of a good
    // answer and carries no type, count or envelopes.
    server->injectOnce("200101", RoadServer::sealedReply({ { "code", "200100" }, { "mc", "9999" }, { "ms", "忙" } }));
    pullUp(*list);
    dismissAlerts();
    // A failed answer does not stop the footer; it keeps turning until kPageSeconds have passed.
    EXPECT_TRUE(rf_footer(*list->tableView())->isRefreshing());
    advance(HongbaoListScreen::kPageSeconds);
    EXPECT_FALSE(rf_footer(*list->tableView())->isRefreshing()) << "the pull-up ends";
    // The page number moves on only with a good answer. Had it gone to 2 here, the next pull-up
    // would ask for page 3 and leave out a page of envelopes.
    EXPECT_EQ(list->numOfPage(), 1);

    pullUp(*list);
    EXPECT_EQ(recordRequests().back().value("curPage", ""), "2") << "the same page again";
    EXPECT_GT(list->dataArray().size(), shown);
}

TEST_F(HongbaoScreensTest, AnEmptyAnswerShowsThePictureAndAnotherTypeChangesNothing) {
    login();
    // The reply is well formed but its list is empty, while its count says 7. That shows that the
    // header follows the count and the picture follows the list.
    server->injectOnce("200101", RoadServer::sealedReply({ { "code", "200100" },
                                                           { "mc", "DELIVRD" },
                                                           { "ms", "" },
                                                           { "type", "0" },
                                                           { "count", "7" },
                                                           { "sum", "0" },
                                                           { "his", nlohmann::json::array() } }));
    auto list = std::make_shared<KQReceiveViewController>();
    show(list);
    waitShown();
    EXPECT_TRUE(list->hasAnswer());
    EXPECT_FALSE(list->proView()->superview());
    EXPECT_FALSE(list->existingTable()) << "no table before an answer with envelopes";
    ASSERT_TRUE(list->emptyPicture()->superview());
    EXPECT_FALSE(list->emptyPicture()->isHidden());
    EXPECT_EQ(list->receiveMuch()->text(), "已收获7个流量红包");
    EXPECT_EQ(list->receiveNum()->text(), "0.00M");

    // The received list takes only answers of type "0". This one, of type "2", is handed to it
    // directly with one envelope and a count of 3; neither may reach the header or the collected
    // rows.
    list->historyFromNotification({ { "type", "2" }, { "count", "3" }, { "his", { { { "volume", "10" } } } } });
    EXPECT_EQ(list->receiveMuch()->text(), "已收获7个流量红包");
    EXPECT_TRUE(list->accumulated().empty());
}

TEST_F(HongbaoScreensTest, WithoutAnAnswerTheOverlayGivesWayToTheEmptyPicture) {
    login();
    server->injectOnce("200101", RoadServer::sealedReply({ { "code", "200100" }, { "mc", "9999" }, { "ms", "忙" } }));
    auto list = std::make_shared<KQReceiveViewController>();
    show(list);
    waitIdle();
    dismissAlerts();
    EXPECT_TRUE(list->proView()->superview());
    // The extra 0.1 s puts the clock safely past the limit at which the overlay gives up waiting.
    advance(HongbaoListScreen::kLoadingSeconds + 0.1);
    EXPECT_FALSE(list->proView()->superview());
    ASSERT_TRUE(list->emptyPicture()->superview());
    EXPECT_DOUBLE_EQ(list->emptyPicture()->frame().height(), HongbaoListScreen::emptyPictureHeight(667));

    // A later answer with envelopes shows them and hides the picture.
    list->loadData();
    // The injected failure was used up by the first load, so this query gets the server's normal
    // answer.
    waitShown();
    EXPECT_FALSE(list->dataArray().empty());
    EXPECT_TRUE(list->emptyPicture()->isHidden());
}

} // namespace
} // namespace fwtest
