/*
 * Shows alert views, action sheets and alert controllers, then presses their buttons through the
 * fixture's driver by title or by index. The driver's currentAlert() reports the kind, texts and
 * buttons on display and is empty once nothing is shown. Recording delegates turn callbacks into
 * strings in one list, so a single comparison covers which callbacks came, their order and the
 * button index they carried. The controller test uses action handlers and the fixture's log
 * instead of a delegate.
 */
#include "platform/foundation/Log.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Window.h"
#include "tests/ui_ctl/ControllerFixture.h"

using namespace ui;
using Strings = std::vector<std::string>;

namespace {

class AlertTest : public uitest::ControllerFixture {};

// Records callbacks in the order they arrive. onClick runs inside clickedButton, before the alert
// has reported willDismiss, so a test can act while the alert is still closing.
struct RecordingAlertDelegate : AlertViewDelegate {
    Strings calls;
    std::function<void(AlertView&, int64_t)> onClick;
    void clickedButton(AlertView& alert, int64_t index) override {
        calls.push_back("clicked " + std::to_string(index));
        // Calling an empty std::function throws, and most tests leave onClick unset.
        if (onClick) {
            onClick(alert, index);
        }
    }
    void willDismiss(AlertView&, int64_t index) override { calls.push_back("willDismiss " + std::to_string(index)); }
    void didDismiss(AlertView&, int64_t index) override { calls.push_back("didDismiss " + std::to_string(index)); }
};

struct RecordingSheetDelegate : ActionSheetDelegate {
    Strings calls;
    size_t buttonsSeen { 0 };
    void clickedButton(ActionSheet&, int64_t index) override { calls.push_back("clicked " + std::to_string(index)); }
    // Restyles the sheet just before it appears, which works only if its buttons are already
    // direct subviews by then. The cast skips subviews such as labels, so buttonsSeen counts
    // buttons alone.
    void willPresent(ActionSheet& sheet) override {
        calls.push_back("willPresent");
        for (const auto& sub : sheet.subviews()) {
            sub->setBackgroundColor(Color::redColor());
            if (auto* button = dynamic_cast<Button*>(sub.get())) {
                ++buttonsSeen;
                button->setTitleColor(Color::rgb255(0x32, 0x32, 0x32), kControlStateNormal);
            }
        }
    }
    void willDismiss(ActionSheet&, int64_t index) override { calls.push_back("willDismiss " + std::to_string(index)); }
    void didDismiss(ActionSheet&, int64_t index) override { calls.push_back("didDismiss " + std::to_string(index)); }
};

} // namespace

TEST_F(AlertTest, AlertViewButtonsReachTheDelegateWithTheirIndex) {
    struct Case {
        const char* name;
        // nullopt means there is no cancel button at all, which shifts the numbering of the
        // others.
        std::optional<std::string> cancel;
        Strings others;
        std::string press;
        // Cancel takes index 0 when present and the others follow in order, so "稍后" is 2 in the
        // last case; without cancel the first other button is 0.
        int64_t index;
    };
    const std::vector<Case> cases = {
        { "confirm", "取消", { "确定" }, "确定", 1 },
        { "cancel", "取消", { "确定" }, "取消", 0 },
        { "no cancel button", std::nullopt, { "确定" }, "确定", 0 },
        { "three buttons", "取消", { "更新", "稍后" }, "稍后", 2 },
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto delegate = std::make_shared<RecordingAlertDelegate>();
        auto alert = AlertView::make("提示", "您确定要兑换为岚币吗？", delegate, tc.cancel, tc.others);
        alert->setTag(111);
        alert->show();
        auto info = driver.currentAlert();
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->kind, "alert");
        EXPECT_EQ(info->title, "提示");
        EXPECT_EQ(info->message, "您确定要兑换为岚币吗？");
        EXPECT_EQ(static_cast<int64_t>(info->buttons.size()), alert->numberOfButtons());
        EXPECT_EQ(alert->buttonTitleAtIndex(tc.index), tc.press);
        EXPECT_TRUE(Window::keyWindow()->windowLevel() == kWindowLevelAlert) << "the alert window is key";

        ASSERT_TRUE(driver.pressAlertButton(tc.press)) << driver.lastError();
        const std::string i = std::to_string(tc.index);
        // The click is reported before the dismissal starts, and all three callbacks have arrived
        // by the time the press returns.
        EXPECT_EQ(delegate->calls, (Strings { "clicked " + i, "willDismiss " + i, "didDismiss " + i }));
        EXPECT_FALSE(alert->isVisible());
        EXPECT_EQ(alert->tag(), 111);
        EXPECT_FALSE(driver.currentAlert().has_value());
        EXPECT_EQ(Window::keyWindow(), window) << "the window that was key is key again";
    }
}

TEST_F(AlertTest, TwoButtonsStandSideBySideWithCancelAtTheLeftAndMoreAreStacked) {
    auto pair = AlertView::make("更新提示", "发现新版本(2.1.1),是否升级", {}, "取消", { "更新" });
    pair->show();
    driver.settle();
    EXPECT_LT(pair->buttonAt(0)->frame().x(), pair->buttonAt(1)->frame().x());
    EXPECT_EQ(pair->buttonAt(0)->frame().y(), pair->buttonAt(1)->frame().y());
    // Half of a width of 375, so the alert is centred horizontally.
    EXPECT_DOUBLE_EQ(pair->frame().midX(), 187.5);

    auto three = AlertView::make("", "", {}, "取消", { "一", "二" });
    three->show();
    driver.settle();
    EXPECT_TRUE(pair->isHidden()) << "only the newest alert shows";
    // A larger y is lower on the screen. Only the position changes: cancel keeps index 0 although
    // it is drawn below the others.
    EXPECT_GT(three->buttonAt(0)->frame().y(), three->buttonAt(2)->frame().y()) << "cancel is stacked last";
    EXPECT_EQ(three->buttonAt(1)->frame().x(), three->buttonAt(2)->frame().x());

    ASSERT_TRUE(driver.pressAlertButton(0));
    EXPECT_FALSE(pair->isHidden()) << "the alert below shows again";
    EXPECT_EQ(driver.currentAlert()->title, "更新提示");
    // An unknown title and an index out of range are refused, and the alert stays up.
    EXPECT_FALSE(driver.pressAlertButton("稍后"));
    EXPECT_FALSE(driver.pressAlertButton(7));
    // Dismissal from code, without a press, must also take the alert away, here without animation
    // and with no settle() in between.
    pair->dismissWithClickedButtonIndex(0, false);
    EXPECT_FALSE(driver.currentAlert().has_value());
}

TEST_F(AlertTest, AnAlertShownFromAClickReplacesTheOneClosing) {
    auto delegate = std::make_shared<RecordingAlertDelegate>();
    int shown = 0;
    // Captures by reference: a copy of the shared pointer stored in the delegate's own onClick
    // would make the delegate own itself and never be freed.
    delegate->onClick = [&](AlertView&, int64_t) {
        // A forced update cannot be dismissed: every tap shows the alert again.
        if (++shown < 3) {
            AlertView::make("更新提示", "请更新最新版本", delegate, "取消", { "更新" })->show();
        }
    };
    AlertView::make("更新提示", "发现新版本(2.1.1),是否升级", delegate, "取消", { "更新" })->show();
    ASSERT_TRUE(driver.pressAlertButton("更新"));
    // The alert opened inside the callback must survive the closing of the one that was pressed.
    ASSERT_TRUE(driver.currentAlert().has_value());
    EXPECT_EQ(driver.currentAlert()->message, "请更新最新版本");
    ASSERT_TRUE(driver.pressAlertButton("取消"));
    ASSERT_TRUE(driver.pressAlertButton("取消"));
    EXPECT_FALSE(driver.currentAlert().has_value());
    EXPECT_EQ(shown, 3);
}

TEST_F(AlertTest, ActionSheetsNumberDestructiveFirstAndCancelLast) {
    auto delegate = std::make_shared<RecordingSheetDelegate>();
    auto dial = ActionSheet::make("是否拨打客服电话？", delegate, "取消", "拨打电话");
    dial->setTag(2);
    // The destructive button takes 0 and cancel the last index. Without a destructive button, as
    // in the photo sheet below, the others start at 0 and cancel follows at 2.
    EXPECT_EQ(dial->destructiveButtonIndex(), 0);
    EXPECT_EQ(dial->cancelButtonIndex(), 1);
    dial->showInView(*window);
    EXPECT_EQ(delegate->buttonsSeen, 2u) << "the buttons are among the sheet's subviews when it is about to show";
    auto info = driver.currentAlert();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->kind, "sheet");
    EXPECT_EQ(info->buttons, (Strings { "拨打电话", "取消" }));
    // The window is 667 high and the sheet keeps 8 points clear of its lower edge, so it ends at
    // 659.
    EXPECT_DOUBLE_EQ(dial->frame().maxY(), 667 - 8) << "the sheet stands at the bottom";
    ASSERT_TRUE(driver.pressAlertButton("拨打电话"));
    EXPECT_EQ(delegate->calls, (Strings { "willPresent", "clicked 0", "willDismiss 0", "didDismiss 0" }));

    auto photo = ActionSheet::make("", delegate, "取消", std::nullopt, { "从相册中选择", "打开相机" });
    EXPECT_EQ(photo->firstOtherButtonIndex(), 0);
    EXPECT_EQ(photo->cancelButtonIndex(), 2);
    photo->showInView(*window);
    driver.settle();
    // Comparing with the bottom edge of the button above, and not its top, demands a real gap
    // between them.
    EXPECT_GT(photo->buttonAt(2)->frame().y(), photo->buttonAt(1)->frame().maxY()) << "cancel stands apart";
    // The same delegate serves both sheets; clearing here also drops the second sheet's
    // willPresent, so only the press remains to compare.
    delegate->calls.clear();
    ASSERT_TRUE(driver.pressAlertButton(2));
    EXPECT_EQ(delegate->calls, (Strings { "clicked 2", "willDismiss 2", "didDismiss 2" }));
}

TEST_F(AlertTest, AlertControllerActionsRunAfterThePresentationEnds) {
    auto screen = std::make_shared<uitest::Logged<ViewController>>("S", log);
    window->setRootViewController(screen);
    // Drops whatever installing the root logged, so that later entries can come only from
    // presenting the sheet.
    log->clear();

    auto sheet = AlertController::make(std::nullopt, std::nullopt, AlertControllerStyle::ActionSheet);
    std::string chosen;
    bool presentedFromHandler = false;
    // Shared by two actions, so chosen tells which one ran. The check happens inside the handler,
    // because after it returns it could not show that the presentation took effect at once.
    auto choose = [&](AlertAction& action) {
        chosen = action.title();
        // The handler may present at once: the alert no longer counts as presented.
        auto next = ViewController::make();
        screen->presentViewController(next, false);
        presentedFromHandler = screen->presentedViewController() == next.get();
    };
    auto album = AlertAction::make("从相册中选择", AlertActionStyle::Default, choose);
    album->setTitleTextColor(Color::rgb255(0x32, 0x32, 0x32));
    sheet->addAction(album);
    sheet->addAction(AlertAction::make("打开相机", AlertActionStyle::Default, choose));
    sheet->addAction(AlertAction::make("取消", AlertActionStyle::Cancel));
    // Capturing has to start before the second cancel action is added, as the warning is logged
    // during that call. The extra action is refused, and the count stays at 3.
    fnd::LogCapture capture;
    sheet->addAction(AlertAction::make("关闭", AlertActionStyle::Cancel));
    EXPECT_EQ(sheet->actions().size(), 3u);
    EXPECT_TRUE(capture.contains("only one cancel action"));

    bool shown = false;
    screen->presentViewController(sheet, true, [&] { shown = true; });
    // The completion has already run when presentViewController returns, even though animation was
    // requested.
    EXPECT_TRUE(shown);
    EXPECT_EQ(screen->presentedViewController(), sheet.get());
    EXPECT_TRUE(log->empty()) << "the screen under an alert neither disappears nor appears";
    auto info = driver.currentAlert();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->kind, "sheet");
    EXPECT_EQ(info->buttons, (Strings { "从相册中选择", "打开相机", "取消" }));
    // The colour was set on the action before it was added and must reach the button the panel
    // built for it.
    EXPECT_EQ(sheet->panel().buttonAt(0)->currentTitleColor(), Color::rgb255(0x32, 0x32, 0x32));

    ASSERT_TRUE(driver.pressAlertButton(1)) << driver.lastError();
    EXPECT_EQ(chosen, "打开相机");
    EXPECT_TRUE(presentedFromHandler);
    EXPECT_FALSE(driver.currentAlert().has_value());
    // Removes the controller the handler presented, so that the screen is free to present the next
    // alert.
    screen->dismissViewController(false);

    // Cancel closes without a handler; a disabled action does nothing.
    auto alert = AlertController::make("提示", "您确定要退出吗?", AlertControllerStyle::Alert);
    auto exit = AlertAction::make("确定", AlertActionStyle::Destructive, [&](AlertAction&) { chosen = "exit"; });
    exit->setEnabled(false);
    alert->addAction(AlertAction::make("取消", AlertActionStyle::Cancel));
    alert->addAction(exit);
    screen->presentViewController(alert, false);
    // Cancel was added first, so index 1 is the disabled action; the press is refused and the
    // alert stays.
    EXPECT_FALSE(alert->pressAction(1));
    EXPECT_TRUE(driver.currentAlert().has_value());
    ASSERT_TRUE(driver.pressAlertButton("取消"));
    // The earlier value is unchanged, which shows that the disabled action's handler never ran.
    EXPECT_EQ(chosen, "打开相机");
    EXPECT_EQ(screen->presentedViewController(), nullptr);

    // Dismissing the presenter takes a shown alert away.
    auto other = AlertController::make("提示", "", AlertControllerStyle::Alert);
    other->addAction(AlertAction::make("好", AlertActionStyle::Default));
    screen->presentViewController(other, false);
    // Called on the presenter and not on the alert, and the alert must be gone on return despite
    // the animation.
    screen->dismissViewController(true);
    EXPECT_FALSE(driver.currentAlert().has_value());
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}
