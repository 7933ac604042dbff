/*
 * Tests the red envelope screen end to end: its received and sent lists, the three things that can
 * be done with an unused envelope (recharge, gift on, convert) and the look of single rows. A test
 * of an action opens the screen with openScreen, unfolds a row and presses a button through act,
 * then lets expectReloadAndToast check that the success asks for page 1 again and shows its
 * message. Where exact list contents matter, replies are injected for the next requests. The row
 * tests at the end fill cells from JSON records without logging in.
 */
#include "tests/screens_gifts/GiftsFixture.h"

#include "screens/gifts/KQRedgiftViewController.h"
#include "screens/gifts/KQredGiftCell.h"
#include "screens/gifts/KQredPendCell.h"
#include "screens/gifts/KQredgiftPensendView.h"
#include "screens/gifts/KQredgiftreceView.h"
#include "screens/home/KQProgressView.h"
#include "screens/wallet/KQpenSendView.h"

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"
#include "ui/refresh/RfRefreshBackNormalFooter.h"
#include "ui/widgets/Palette.h"

namespace fwtest {
namespace {

// The helpers look rows up by envelope code each time, since a cell found before a tap or a reload
// may no longer be the one that shows the envelope.
class RedEnvelopeTest : public GiftsFixture {
protected:
    std::shared_ptr<KQRedgiftViewController> openScreen() {
        auto screen = open<KQRedgiftViewController>();
        // Only the received page is awaited, because the sent page does not exist until its
        // segment is first tapped. A timeout is recorded, but the screen is still returned.
        EXPECT_TRUE(waitFor([&] { return screen->ReveView()->hasAnswer(); })) << "no received list";
        waitIdle();
        driver.settle();
        return screen;
    }
    // The requests 200101 of a list type.
    size_t listRequests(const std::string& type) const {
        size_t count = 0;
        for (const auto& request : server->requests("200101")) {
            count += request.json && (*request.json)["type"] == type ? 1 : 0;
        }
        return count;
    }
    static std::shared_ptr<KQredGiftCell> rowOf(const KQredgiftreceView& page, const std::string& code) {
        // Searches the cells on screen only: null means that the envelope is not visible, not that
        // it is missing from the list. Rows without a model are passed over.
        for (const auto& cell : page.existingTable()->visibleCells()) {
            auto row = std::dynamic_pointer_cast<KQredGiftCell>(cell);
            if (row && row->redgiftModel() && row->redgiftModel()->flowId() == code) {
                return row;
            }
        }
        return nullptr;
    }
    // The first listed envelope, unused or not, of the carrier.
    static std::shared_ptr<KQMyGiftBoxItem> firstEnvelope(const KQredgiftreceView& page, bool unused,
                                                          const std::string& isp = "") {
        for (const auto& item : page.arrayTavik()) {
            // An empty isp accepts every carrier. The result is the first match in list order, or
            // null if there is none, which callers must check.
            if (item->isUnused() == unused && (isp.empty() || item->isp() == isp)) {
                return item;
            }
        }
        return nullptr;
    }
    // Opens the envelope's row and taps one of its buttons.
    void act(KQredgiftreceView& page, const std::string& code, const std::string& button) {
        // An ASSERT returns from this helper alone, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well. The row has to be on screen already, as nothing
        // here scrolls.
        auto row = rowOf(page, code);
        ASSERT_TRUE(row) << code;
        ASSERT_TRUE(driver.tap(*row));
        driver.settle();
        // Looked up again because unfolding may have put another cell in the row's place.
        row = rowOf(page, code);
        ASSERT_TRUE(row && row->isChange());
        // The search is confined to this row's views, since the same title may stand in another
        // row; exactly one match is required before the tap.
        auto found = driver.findAll([&](const ui::View& view) {
            auto* candidate = dynamic_cast<const ui::Button*>(&view);
            return candidate && candidate->currentTitle() == button && view.isDescendantOf(row.get());
        });
        ASSERT_EQ(found.size(), 1u) << button;
        ASSERT_TRUE(driver.tap(*found.front()));
    }
    // Waits for the page's reload after a success and its message.
    void expectReloadAndToast(KQredgiftreceView& page, size_t requestsBefore, const std::string& toast) {
        // requestsBefore has to be counted before the tap that sends the action. Taken later it
        // could already include the reload, and the wait for one more would run out.
        EXPECT_TRUE(waitFor([&] { return listRequests("0") == requestsBefore + 1; })) << "page 1 again";
        waitIdle();
        driver.settle();
        EXPECT_EQ(lastRequest("200101")["curPage"], "1");
        // After the reload no row may still count as chosen, as its section may now hold another
        // envelope.
        EXPECT_FALSE(page.alreadySelect());
        driver.advance(0.6);
        EXPECT_TRUE(toastShown(toast)) << toast;
    }
};

TEST_F(RedEnvelopeTest, OpeningAsksForTheReceivedListOnlyAndTheSentOneOnTheFirstSwitch) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto screen = openScreen();
    EXPECT_EQ(listRequests("0"), 1u);
    EXPECT_EQ(listRequests("2"), 0u);
    const nlohmann::json asked = lastRequest("200101");
    EXPECT_EQ(asked["curPage"], "1");
    EXPECT_EQ(asked["pageSize"], "15");
    EXPECT_EQ(asked["beginTime"].get<std::string>().size(), 19u) << "yyyy-MM-dd HH:mm:ss";
    EXPECT_EQ(asked["endTime"].get<std::string>().size(), 10u) << "yyyy-MM-dd";
    auto& page = *screen->ReveView();
    EXPECT_FALSE(page.arrayTavik().empty());
    // The label reads 0 until an answer arrives, so a different text shows that the server's count
    // was put in.
    EXPECT_NE(page.Toplabel()->text(), "已收到0个流量红包");
    EXPECT_EQ(page.Toplabel()->text().rfind("已收到", 0), 0u);
    EXPECT_EQ(page.button()->currentTitle().back(), 'M');
    EXPECT_FALSE(screen->hasPensendView());

    // The first round creates the sent page and the second only shows it again. A request on every
    // switch would raise the counts below to 2 for the sent list and 3 for the received one.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(driver.tap(*driver.findByText("赠送的红包")));
        waitIdle();
        driver.settle();
        ASSERT_TRUE(driver.tap(*driver.findByText("收到的红包")));
        waitIdle();
    }
    EXPECT_EQ(listRequests("2"), 1u) << "made once";
    EXPECT_EQ(listRequests("0"), 1u) << "a switch reloads nothing";
    EXPECT_FALSE(screen->ReveView()->isHidden());
    EXPECT_TRUE(screen->PensendView()->isHidden());
    EXPECT_TRUE(screen->PensendView()->hasAnswer());
    EXPECT_EQ(screen->PensendView()->Toplabel()->text().rfind("已赠送", 0), 0u);
}

TEST_F(RedEnvelopeTest, RechargingAnUnusedEnvelopeReloadsTheFirstPageAndToasts) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto screen = openScreen();
    auto& page = *screen->ReveView();
    // act needs an unused envelope, as a used one does not unfold and has no buttons to press.
    auto envelope = firstEnvelope(page, true, "1");
    ASSERT_TRUE(envelope) << "an unused China Mobile envelope";
    const std::string code = envelope->flowId();

    Listener heard({ "notification_flow_changed", "chongzhiflowbag" });
    ASSERT_NO_FATAL_FAILURE(act(page, code, "直充流量"));
    EXPECT_EQ(alertMessage(), "您确定要充值到13800138000吗？");
    // Counted while the alert is still open, since the recharge goes out only once it is
    // confirmed.
    const size_t before = listRequests("0");
    ASSERT_TRUE(driver.pressAlertButton("确定"));
    ASSERT_NO_FATAL_FAILURE(expectReloadAndToast(page, before, "充值已提交，具体以运营商到账短信为主。"));
    EXPECT_EQ(lastRequest("200011")["flowId"], code);
    // Each of the two notifications must come exactly once; the next test checks that neither
    // comes for a recharge made elsewhere.
    EXPECT_EQ(heard.count("notification_flow_changed"), 1u);
    EXPECT_EQ(heard.count("chongzhiflowbag"), 1u);
    // The reloaded first page need not list the envelope any more; if it does, the envelope must
    // be marked as used.
    for (const auto& item : page.arrayTavik()) {
        if (item->flowId() == code) {
            EXPECT_FALSE(item->isUnused()) << "the server recharged it";
        }
    }
}

TEST_F(RedEnvelopeTest, ARechargeSentElsewhereOrNeverSentLeavesThePageAlone) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto screen = openScreen();
    auto& page = *screen->ReveView();
    auto envelope = firstEnvelope(page, true, "1");
    ASSERT_TRUE(envelope);
    // A recharge of it confirmed here while offline never went out: it is not this page's.
    session->setOperatorType(-1);
    // Takes the page's own recharge path as far as the network check. Anything the page noted
    // about a pending recharge would be left over from here and could wrongly claim the success
    // that follows.
    ASSERT_NO_FATAL_FAILURE(act(page, envelope->flowId(), "直充流量"));
    ASSERT_TRUE(driver.pressAlertButton("确定"));
    EXPECT_EQ(alertMessage(), "您好像没有网络哦，请检查网络设置。");
    ASSERT_TRUE(driver.pressAlertButton("确定"));
    session->setOperatorType(0);

    Listener heard({ "notification_login_success_300040", "chongzhiflowbag", "notification_flow_changed" });
    const size_t before = listRequests("0");
    KQServerInterface::reChangeFlow(envelope->flowId()); // as the wallet's recharge screen does
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300040") == 1; }));
    // Longer than the 0.6 s allowed for the page's toast in the other tests, so a toast missing
    // after this is really not coming.
    driver.advance(1);
    waitIdle();
    EXPECT_EQ(listRequests("0"), before);
    EXPECT_EQ(heard.count("chongzhiflowbag"), 0u);
    EXPECT_EQ(heard.count("notification_flow_changed"), 0u);
    EXPECT_FALSE(toastShown("充值已提交，具体以运营商到账短信为主。"));
}

TEST_F(RedEnvelopeTest, GiftingOnReachesTheReceiverWithAnUnreadMessage) {
    // The receiver logs in first only to have the packages counted, which gives the base for the
    // plus one at the end.
    ASSERT_NO_FATAL_FAILURE(login(kTelecomPhone, kTelecomPassword));
    const size_t receiverHeld = serverPackages().size();
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto screen = openScreen();
    auto& page = *screen->ReveView();
    auto envelope = firstEnvelope(page, true);
    ASSERT_TRUE(envelope);
    const std::string code = envelope->flowId();
    const std::string volume = envelope->volume();

    ASSERT_NO_FATAL_FAILURE(act(page, code, "转赠流量"));
    ASSERT_TRUE(page.pensentView());
    auto giftOn = page.pensentView();
    // The tap gives the field the focus, which typeText needs in order to write there.
    ASSERT_TRUE(driver.tap(*giftOn->TextFiled()));
    ASSERT_TRUE(driver.typeText(kTelecomPhone));
    // Counted before the gift goes out: a local server answers fast enough for the page's
    // reload to be sent while the steps below still run.
    const size_t before = listRequests("0");
    ASSERT_TRUE(driver.tap(*giftOn->buttonZS()));
    driver.advance(0.1);
    // A confirmation may or may not come up at this point, so it is pressed only if present.
    if (driver.currentAlert()) {
        ASSERT_TRUE(driver.pressAlertButton("确定"));
    }
    ASSERT_TRUE(waitFor([&] { return server->count("200021") == 1; }));
    ASSERT_NO_FATAL_FAILURE(expectReloadAndToast(page, before, "流量转赠成功。"));
    EXPECT_EQ(lastRequest("200021")["flowId"], code);
    EXPECT_EQ(lastRequest("200021")["receiver"], kTelecomPhone);

    // The receiver holds the package and has an unread friend message, which the home's
    // unread check (status "0") finds.
    ASSERT_NO_FATAL_FAILURE(login(kTelecomPhone, kTelecomPassword));
    EXPECT_EQ(serverPackages().size(), receiverHeld + 1) << "the receiver holds the envelope";
    Listener unread({ "notification_login_success_100130_h" });
    KQServerInterface::HongbaoMsgHistory("1", "10", "0");
    ASSERT_TRUE(waitFor([&] { return unread.count("notification_login_success_100130_h") == 1; }));
    auto items = unread.lastJson("notification_login_success_100130_h");
    ASSERT_TRUE(items && !items->empty());
    // Index 0 is expected to be the gift just sent, so the newest unread message has to come
    // first; the volume noted before the gift went out identifies it.
    EXPECT_EQ((*items)[0]["volume"], volume);
    EXPECT_EQ((*items)[0]["status"], "0");
}

TEST_F(RedEnvelopeTest, ConvertingAnEnvelopeRaisesTheBalance) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    // The balance is read from the server before and after, not from a label, so the test shows
    // that the amount was credited there.
    const double balance = serverBalance();
    auto screen = openScreen();
    auto& page = *screen->ReveView();
    auto envelope = firstEnvelope(page, true);
    ASSERT_TRUE(envelope);
    ASSERT_NO_FATAL_FAILURE(act(page, envelope->flowId(), "兑成岚币"));
    EXPECT_EQ(alertMessage(), "您确定要兑换为岚币吗？");
    const size_t before = listRequests("0");
    ASSERT_TRUE(driver.pressAlertButton("确定"));
    ASSERT_NO_FATAL_FAILURE(expectReloadAndToast(page, before, "流量兑换岚币成功。"));
    EXPECT_EQ(lastRequest("200071")["flowId"], envelope->flowId());
    // Only a rise is required; the rate is not fixed here, so a change of it on the server leaves
    // this test valid.
    EXPECT_GT(serverBalance(), balance);
}

TEST_F(RedEnvelopeTest, OneRowOpensAtATimeAndUsedEnvelopesNever) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto screen = openScreen();
    auto& page = *screen->ReveView();
    auto table = page.existingTable();
    auto used = firstEnvelope(page, false);
    ASSERT_TRUE(used) << "the demo account has used envelopes";
    std::vector<std::shared_ptr<KQMyGiftBoxItem>> unused;
    for (const auto& item : page.arrayTavik()) {
        // Only rows on screen qualify, as they are tapped without scrolling. Two are needed to see
        // one close when the other opens.
        if (item->isUnused() && rowOf(page, item->flowId()) && unused.size() < 2) {
            unused.push_back(item);
        }
    }
    ASSERT_EQ(unused.size(), 2u);

    ASSERT_TRUE(driver.tap(*rowOf(page, unused[0]->flowId())));
    driver.settle();
    auto first = rowOf(page, unused[0]->flowId());
    EXPECT_TRUE(first->isChange());
    // An open row is 113 high and a closed one 85, so unfolding adds 28 for the buttons.
    EXPECT_EQ(first->frame().height(), 113);
    EXPECT_EQ(first->buttonView()->subviews().size(), 3u);

    // A used envelope neither opens nor closes the open row.
    if (auto usedRow = rowOf(page, used->flowId())) {
        ASSERT_TRUE(driver.tap(*usedRow));
        driver.settle();
        EXPECT_FALSE(rowOf(page, used->flowId())->isChange());
        EXPECT_TRUE(rowOf(page, unused[0]->flowId())->isChange());
    }
    // The same row again: still open, still three buttons.
    ASSERT_TRUE(driver.tap(*rowOf(page, unused[0]->flowId())));
    driver.settle();
    EXPECT_EQ(rowOf(page, unused[0]->flowId())->buttonView()->subviews().size(), 3u);

    // Another one opens and the first closes.
    ASSERT_TRUE(driver.tap(*rowOf(page, unused[1]->flowId())));
    driver.settle();
    EXPECT_FALSE(rowOf(page, unused[0]->flowId())->isChange());
    EXPECT_EQ(rowOf(page, unused[0]->flowId())->frame().height(), 85);
    EXPECT_TRUE(rowOf(page, unused[1]->flowId())->isChange());
    // Each envelope is a section of its own with a single row, so the open row is known by its
    // section number alone.
    EXPECT_EQ(page.currentSection(), table->indexPathForCell(*rowOf(page, unused[1]->flowId()))->section);
}

TEST_F(RedEnvelopeTest, SentPagesMergeByVolume) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    // The records share carrier, time and type, so the order of the rows checked below cannot come
    // from any of these.
    auto record = [](const char* volume, const char* to) {
        return nlohmann::json { { "volume", volume },
                                { "isp", "5" },
                                { "to", to },
                                { "createTime", "2026-11-02+10:00:00.0" },
                                { "type", "2" } };
    };
    server->injectOnce("200101", RoadServer::sealedReply(reply(
                                     "200100", { { "type", "2" },
                                                 { "count", "3" },
                                                 { "sum", "2648" },
                                                 { "his", { record("500", "13012345678"), record("2048", "") } } })));
    // Injected replies are used in order: the one above answers page 1 with 500 and 2048, this one
    // answers page 2 with 100.
    server->injectOnce(
        "200101",
        RoadServer::sealedReply(reply(
            "200100", { { "type", "2" }, { "count", "3" }, { "sum", "2648" }, { "his", { record("100", "") } } })));
    // Built without the red envelope screen, so that the two replies go to this page and not to
    // the received list, which uses the same request code.
    auto sent = KQredgiftPensendView::initWithFrame({ 0, 64, 375, 603 });
    stack->topViewController()->view()->addSubview(sent);
    ASSERT_TRUE(waitFor([&] { return sent->hasAnswer(); }));
    driver.settle();
    sent->footer()->beginRefreshing();
    driver.advance(0.5);
    EXPECT_EQ(sent->numOfPage(), 2);
    ASSERT_TRUE(waitFor([&] { return sent->sortArr().size() == 3; }));
    driver.settle();

    std::vector<std::string> shown;
    for (int64_t section = 0; section < 3; ++section) {
        auto row =
            std::dynamic_pointer_cast<KQredPendCell>(sent->existingTable()->cellForRowAtIndexPath({ section, 0 }));
        ASSERT_TRUE(row);
        shown.push_back(row->card().flowLabell->text());
        EXPECT_EQ(row->card().IspNameLabel->text(), "中国联通") << "carrier 5";
        EXPECT_FALSE(row->card().OverTime->isHidden()) << "every sent row is stamped";
    }
    // The smallest volume comes first although it arrived last: 100, 500, then 2048, shown as 2048
    // / 1024 = 2G. Plain appending would have given 500M, 2G, 100M.
    EXPECT_EQ(shown, (std::vector<std::string> { "100M", "500M", "2G" }));
    EXPECT_EQ(sent->Toplabel()->text(), "已赠送3个流量红包");
    // The total is the reply's sum, 500 + 2048 + 100 = 2648, and stays in M, unlike the row of
    // 2048, which is turned into G.
    EXPECT_EQ(sent->button()->currentTitle(), "2648M");
    auto top = std::dynamic_pointer_cast<KQredPendCell>(sent->existingTable()->cellForRowAtIndexPath({ 0, 0 }));
    // The top row is the record of 100, whose receiver is empty, so the default name takes its
    // place. Of its time, 2026-11-02+10:00:00.0, only the date before the plus sign is shown.
    EXPECT_EQ(top->card().FromWhereLabel->text(), "赠给岚枢科技");
    EXPECT_EQ(top->card().LQtimeLabel->text(), "赠送时间:2026-11-02");
    sent->removeFromSuperview();
}

TEST_F(RedEnvelopeTest, APulledUpPageIsAddedBelowTheFirst) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto screen = openScreen();
    auto& page = *screen->ReveView();
    std::vector<std::string> first;
    for (const auto& item : page.arrayTavik()) {
        first.push_back(item->flowId());
    }
    ASSERT_FALSE(first.empty());
    const nlohmann::json more = { { "hongbao", "P2-1" }, { "isp", "1" }, { "volume", "10" } };
    // The list in his has a single record. Braces around one object give an array of one element,
    // since nlohmann makes an object only from pairs that begin with a string.
    server->injectOnce("200101", fwtest::RoadServer::sealedReply({ { "mc", "DELIVRD" },
                                                                   { "code", "200100" },
                                                                   { "type", "0" },
                                                                   { "count", "9" },
                                                                   { "sum", "10" },
                                                                   { "his", { more } } }));
    const size_t asked = listRequests("0");
    page.footer()->beginRefreshing();
    driver.advance(0.5);
    ASSERT_TRUE(waitFor([&] { return listRequests("0") == asked + 1; }));
    waitIdle();
    driver.settle();
    EXPECT_EQ(lastRequest("200101")["curPage"], "2");
    ASSERT_EQ(page.arrayTavik().size(), first.size() + 1);
    // The rows of page 1 must keep their order, compared by code, with the new one after them;
    // unlike the sent list, this one is not sorted again when a page is added.
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(page.arrayTavik()[i]->flowId(), first[i]);
    }
    EXPECT_EQ(page.arrayTavik().back()->flowId(), "P2-1");
    EXPECT_EQ(page.existingTable()->numberOfSections(), static_cast<int64_t>(first.size() + 1));
}

TEST_F(RedEnvelopeTest, ARefusedOrUnansweredPullUpGivesItsPageBack) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto screen = openScreen();
    auto& page = *screen->ReveView();
    auto footer = page.footer();
    ASSERT_TRUE(footer);

    session->setOperatorType(-1);
    footer->beginRefreshing();
    driver.advance(0.5);
    EXPECT_EQ(alertMessage(), "您好像没有网络哦，请检查网络设置。");
    dismissAlerts();
    // Offline the pull-up ends with the alert right away, so the page number is back at 1 without
    // the 3 s check.
    EXPECT_EQ(page.numOfPage(), 1);
    EXPECT_EQ(footer->state(), RfRefreshStateIdle);

    session->setOperatorType(0);
    server->stop();
    footer->beginRefreshing();
    driver.advance(0.5);
    // With the server stopped the page number stands at 2 until the check after 3 s puts it back.
    // Left at 2, the next pull-up would ask for page 3 and the envelopes of page 2 would be
    // skipped.
    EXPECT_EQ(page.numOfPage(), 2);
    waitIdle();
    driver.advance(3);
    EXPECT_EQ(page.numOfPage(), 1);
    EXPECT_EQ(footer->state(), RfRefreshStateIdle);
}

TEST_F(RedEnvelopeTest, WithoutAnAnswerTheEmptyPictureShowsAfterThreeSeconds) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    server->stop();
    // The server is stopped before this, since the page asks for its list as soon as it is made.
    auto page = KQredgiftreceView::initWithFrame({ 0, 64, 375, 603 });
    root->addSubview(page);
    EXPECT_EQ(page->Toplabel()->text(), "已收到0个流量红包");
    EXPECT_TRUE(page->proView()->superview());
    // No table exists before the first answer, so code that uses existingTable must allow for
    // null.
    EXPECT_FALSE(page->existingTable());
    waitIdle();
    driver.advance(3);
    EXPECT_FALSE(page->proView()->superview());
    ASSERT_TRUE(page->emptyPicture());
    EXPECT_FALSE(page->emptyPicture()->isHidden());
    page->removeFromSuperview();
}

class EnvelopeRowTest : public uitest::UiFixture {};

TEST_F(EnvelopeRowTest, VolumesCarriersAndSources) {
    struct Case {
        nlohmann::json record;
        const char* volume;
        const char* carrier;
        const char* source;
    };
    // Below 1024 a volume stays in M; above, it is divided by 1024 and the fraction dropped, so
    // 1536 gives 1G and 2048 gives 2G. The source is fname if set, else the number in from, else
    // the default name.
    const Case cases[] = {
        { { { "volume", "1023" }, { "isp", "1" }, { "fname", "小枢" }, { "from", "130" } },
          "1023M",
          "中国移动",
          "来自小枢" },
        { { { "volume", "1536" }, { "isp", "2" }, { "fname", "" }, { "from", "13012345678" } },
          "1G",
          "中国电信",
          "来自13012345678" },
        { { { "volume", "2048" }, { "isp", "5" }, { "fname", "" }, { "from", "" } }, "2G", "中国联通", "来自岚枢科技" },
    };
    for (const Case& test : cases) {
        auto cell = std::make_shared<KQredGiftCell>(ui::TableViewCellStyle::Default, "CellRed");
        auto item = KQMyGiftBoxItem::ItemWithDictionary(test.record);
        KQredGiftCell::setDataWidthModel(*item, *cell, false);
        cell->setRedgiftModel(item);
        EXPECT_EQ(cell->card().flowLabell->text(), test.volume);
        const auto& runs = cell->card().flowLabell->attributedText();
        ASSERT_TRUE(runs);
        // The last character is the unit and the first a digit, so these two probes are enough to
        // tell both font sizes.
        EXPECT_EQ(runs->attributesAt(runs->length() - 1).font->pointSize, 16) << "the unit is smaller";
        EXPECT_EQ(runs->attributesAt(0).font->pointSize, 23);
        EXPECT_EQ(cell->card().IspNameLabel->text(), test.carrier);
        EXPECT_EQ(cell->card().FromWhereLabel->text(), test.source);
    }
}

TEST_F(EnvelopeRowTest, UsedEnvelopesAreGreyAndStampedAndButtonsMarkOneAtATime) {
    auto cell = std::make_shared<KQredGiftCell>(ui::TableViewCellStyle::Default, "CellRed");
    // next_type is the one field in which this record and the unused one below differ, 1 for used
    // and 0 for unused, so colour, stamp and buttons must follow from it.
    auto used = KQMyGiftBoxItem::ItemWithDictionary({ { "volume", "100" }, { "isp", "3" }, { "next_type", "1" } });
    KQredGiftCell::setDataWidthModel(*used, *cell, false);
    cell->setRedgiftModel(used);
    EXPECT_FALSE(cell->card().OverTime->isHidden());
    EXPECT_EQ(cell->card().flowLabell->textColor(), colorFromHexString("808080"));
    EXPECT_EQ(cell->card().IspNameLabel->textColor(), colorFromHexString("808080"));
    EXPECT_TRUE(cell->buttonView()->isHidden());

    auto unused = KQMyGiftBoxItem::ItemWithDictionary({ { "volume", "100" }, { "isp", "3" }, { "next_type", "0" } });
    std::vector<int64_t> reported;
    cell->setSelectButtonIndex([&](int64_t tag) { reported.push_back(tag); });
    cell->setIsChange(true);
    cell->setIsChange(true);
    // The cell that showed the used envelope is filled again, as a table does with recycled cells,
    // so the grey text and the stamp have to be undone.
    KQredGiftCell::setDataWidthModel(*unused, *cell, false);
    cell->setRedgiftModel(unused);
    EXPECT_TRUE(cell->card().OverTime->isHidden());
    EXPECT_EQ(cell->card().flowLabell->textColor(), colorFromHexString("ff5100"));
    ASSERT_EQ(cell->buttonView()->subviews().size(), 3u) << "built anew, not added twice";
    auto button = [&](size_t i) { return std::static_pointer_cast<ui::Button>(cell->buttonView()->subviews()[i]); };
    // Calls the button's handler directly. Marking one button must clear the one marked before,
    // and each press reports the tag, 200 plus the index: button 1 gives 201 and button 2 gives
    // 202.
    cell->buttonClickXU(*button(1));
    EXPECT_TRUE(button(1)->isSelected());
    EXPECT_EQ(button(1)->layer().borderColor(), colorFromHexString("#ff7433"));
    cell->buttonClickXU(*button(2));
    EXPECT_FALSE(button(1)->isSelected());
    EXPECT_TRUE(button(2)->isSelected());
    EXPECT_EQ(reported, (std::vector<int64_t> { 201, 202 }));
}

// A used envelope's stamp lies between the texts, beside those on the right, over none of
// them, on every phone: on a sent row (the receiver's number) and on a used received one.
TEST_F(EnvelopeRowTest, TheStampOfAUsedEnvelopeLiesBesideItsTextsNotOverThem) {
    // The narrowest width leaves the stamp the least room between the texts, so the rows are built
    // and laid out anew for each width.
    for (double width : { 320.0, 375.0, 414.0 }) {
        ui::Screen::main().configure({ width, 667 }, 2);
        window->setFrame({ 0, 0, width, 667 });
        root->setFrame(window->bounds());
        auto sent = std::make_shared<KQredPendCell>(ui::TableViewCellStyle::Default, "CellPend");
        sent->setPensendModel(KQMyGiftBoxItem::ItemWithDictionary(
            { { "volume", "1024" }, { "isp", "1" }, { "to", "18912345678" }, { "time", "2026-11-19 10:00:00" } }));
        auto received = std::make_shared<KQredGiftCell>(ui::TableViewCellStyle::Default, "CellRed");
        auto used = KQMyGiftBoxItem::ItemWithDictionary({ { "volume", "500" },
                                                          { "isp", "3" },
                                                          { "next_type", "1" },
                                                          { "content", "岚枢科技" },
                                                          { "time", "2026-12-12 10:00:00" } });
        KQredGiftCell::setDataWidthModel(*used, *received, false);
        received->setRedgiftModel(used);
        // The first row ends at 100 + 85 = 185 and the second begins at 200, so an overlap
        // reported below lies within a row and not between the two.
        sent->setFrame({ 0, 100, width, 85 });
        received->setFrame({ 0, 200, width, 85 });
        root->addSubview(sent);
        root->addSubview(received);
        driver.settle();
        // Each problem is added with its width and the loop goes on, so one run lists the problems
        // of all three widths.
        for (const auto& problem : driver.layoutProblems()) {
            ADD_FAILURE() << width << ": " << problem;
        }
        for (const auto* card : { &sent->card(), &received->card() }) {
            EXPECT_FALSE(card->OverTime->isHidden());
            // Without a lower bound the stamp could keep clear of the texts just by shrinking to
            // nothing.
            EXPECT_GE(card->OverTime->frame().width(), 40) << width << ": large enough to read";
        }
        // Taken out before the next round, or the old rows would lie under the new ones at the
        // same place and disturb the layout check.
        sent->removeFromSuperview();
        received->removeFromSuperview();
    }
}

} // namespace
} // namespace fwtest
