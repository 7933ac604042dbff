/*
 * Tests the profile screen from its plain text functions up to the screen on show. The text
 * functions are checked alone with tables, so the screen test can reuse them with whatever figures
 * storage holds. The screen tests put the controller into a navigation stack, let queued
 * main-thread work or server answers arrive, then read its labels, request counts and opened
 * screens. The avatar store and the class registry are shared beyond one test, so each test that
 * replaces an entry puts things back at its end.
 */
#include "tests/screens_account/AccountFixture.h"

#include "core/AvatarTransfer.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "screens/account/KQProfileViewController.h"
#include "ui/refresh/RfRefreshHeader.h"
#include "ui/refresh/RfScrollViewAdditions.h"

namespace {

TEST(KQProfileFiguresTest, BalanceAndDataSumTexts) {
    // A missing or empty balance gives a bare "0" with no unit, while a stored number gets two
    // decimals and the unit, so "3" becomes "3.00个".
    const std::pair<std::optional<std::string>, const char*> balances[] = {
        { std::nullopt, "0" }, { "", "0" }, { "3", "3.00个" }, { "12.5", "12.50个" }
    };
    for (const auto& [stored, text] : balances) {
        EXPECT_EQ(KQProfileViewController::balanceText(stored), text);
    }
    // Sums below 10000 stay in M as they are. From 10000 on they are divided by 1024 and shown in
    // G with two decimals: 10000 / 1024 = 9.7656, shown as "9.77G".
    const std::pair<std::optional<std::string>, const char*> sums[] = {
        { std::nullopt, "0M" }, { "0", "0M" }, { "9999", "9999M" }, { "10000", "9.77G" }, { "20480", "20.00G" }
    };
    for (const auto& [stored, text] : sums) {
        EXPECT_EQ(KQProfileViewController::dataSumText(stored), text);
    }
}

class KQProfileViewControllerTest : public fwtest::AccountFixture {};

// An avatar store whose every download brings something that is no picture, reported a
// moment later as the real one reports it.
class UnreadableAvatarStore : public AvatarTransfer {
public:
    int downloads = 0;
    void uploadObjectAsync(const std::string&, const fnd::Json&) override {}
    void downloadObjectAsync() override {
        ++downloads;
        // Queued rather than posted directly, so the failure is heard only after
        // downloadObjectAsync has returned, in a later turn of the main queue.
        fnd::DispatchQueue::main()->async([] { fnd::NotificationCenter::defaultCenter().post("head_down_fail"); });
    }
};

TEST_F(KQProfileViewControllerTest, AnUnreadableAvatarIsFetchedThreeTimesMoreThenLeft) {
    auto saved = AvatarTransfer::shared();
    auto store = std::make_shared<UnreadableAvatarStore>();
    AvatarTransfer::setShared(store);
    // The counter belongs to the class, not to one controller, so it is set before the screen
    // appears and no earlier screen's value counts here.
    KQProfileViewController::setOnceTime(0);
    showInStack(std::make_shared<KQProfileViewController>()); // the first appearance fetches it
    // Eight flushes are more than four downloads need, so a screen that went on retrying would
    // push the count past 4.
    for (int i = 0; i < 8; ++i) {
        fwtest::flushMain();
    }
    AvatarTransfer::setShared(saved);
    EXPECT_EQ(store->downloads, 4) << "the first download and three more";
}

TEST_F(KQProfileViewControllerTest, ShowsTheServersFiguresAndPullsThemAgain) {
    login();
    // Listening starts before the query goes out, so its answer cannot be missed. The count is 1
    // after this query and must reach 2 after refreshUp below.
    fwtest::Listener heard({ "notification_login_success_300210" });
    KQServerInterface::getLbinFlowNonList();
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300210") == 1; }));
    waitIdle();
    auto me = std::make_shared<KQProfileViewController>();
    showInStack(me);
    EXPECT_EQ(me->title(), "我的");
    EXPECT_EQ(me->labelTitle()->text(), fwtest::kPhone);
    // Both expected texts are built from what storage holds now, so this checks that the labels
    // show the stored figures; the table test above checks the format itself.
    EXPECT_EQ(me->lanbiNum()->text(), KQProfileViewController::balanceText(KQDataStorage::readLBinBalanceInfo()));
    EXPECT_EQ(me->liuNum()->text(), KQProfileViewController::dataSumText(KQDataStorage::readIspStateFlow("0", "2")));

    // At rest the pull-down header waits behind the bar: the bar keeps its background (only
    // its hairline is hidden) and covers the header from the screen's top down.
    ui::NavigationBar& bar = me->navigationController()->navigationBar();
    EXPECT_TRUE(bar.shadowImageView().isHidden());
    ui::View& barBackground = *bar.subviews().front();
    ASSERT_FALSE(barBackground.isHidden());
    // Converting to a null view gives window coordinates. The header's rectangle is converted the
    // same way, which makes the two comparable although they lie in different view trees.
    const ui::Rect covered = barBackground.convertRect(barBackground.bounds(), nullptr);
    auto header = rf_header(*me->scrollView());
    ASSERT_TRUE(header);
    const ui::Rect pulled = header->convertRect(header->bounds(), nullptr);
    EXPECT_LE(covered.y(), pulled.y());
    EXPECT_LE(pulled.maxY(), covered.maxY());

    // Taken just before the refresh, so requests already sent by the login and the first showing
    // do not count.
    const size_t before = server->count("200111");
    me->refreshUp();
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300210") == 2; }));
    waitIdle();
    EXPECT_EQ(server->count("200111"), before + 1);

    // The menu and the two halves of the figures bar open what is registered under each
    // class name.
    const std::pair<const char*, const char*> taps[] = {
        { "充值记录", "KQRechargehistoryViewController" },
        { "已存流量", "KQFlowBalanceViewController" },
        { "岚币余额", "KQLBBlalanceViewController" },
    };
    for (const auto& [unused, name] : taps) {
        // The factory runs later, at the tap, so it captures its own string copy of the name. That
        // name becomes the title, which tells below which class was opened.
        ui::ViewControllerRegistry::registerClass(name, [name = std::string(name)] {
            auto screen = ui::ViewController::make();
            screen->setTitle(name);
            return screen;
        });
    }
    for (const auto& [text, className] : taps) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(driver.tap(*driver.findByText(text)));
        driver.advance(1);
        // Two controllers are the profile and the one just pushed. It is popped before the next
        // round, because the next text has to be found on the profile.
        ASSERT_EQ(me->navigationController()->viewControllers().size(), 2u);
        EXPECT_EQ(driver.topControllerTitle(), className);
        me->navigationController()->popViewController(false);
        driver.settle();
    }
    for (const auto& [unused, name] : taps) {
        ui::ViewControllerRegistry::unregisterClass(name);
    }
}

} // namespace
