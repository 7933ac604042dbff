/*
 * Tests the one shared loading overlay, reached through both KQobjectProgress and the
 * LoadingOverlay calls, which are expected to work on the same object. It covers layout, repeated
 * show and hide, changes of picture and text, and touch routing, then checks that overlays and
 * short messages stay under an open alert. Because the overlay is shared between tests, the main
 * fixture takes it off the window after each one.
 */
#include "core/KQHttpRequest.h"
#include "core/KQobjectProgress.h"
#include "screens/home/KQProgressView.h"

#include "platform/ui/AlertView.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "tests/ui_views/UiFixture.h"

#include <algorithm>

namespace {

class KQobjectProgressTest : public uitest::UiFixture {
protected:
    // The overlay is detached before the base fixture is torn down, so the shared object does not
    // carry its place on a window from one test into the next.
    void TearDown() override {
        overlay->hideView();
        uitest::UiFixture::TearDown();
    }

    // Counts direct children of the window by pointer identity, so 1 means shown once, 0 hidden,
    // and 2 would expose a duplicate add.
    size_t copiesOnWindow() const {
        const auto& subviews = window->subviews();
        return static_cast<size_t>(std::count(subviews.begin(), subviews.end(), overlay->backView()));
    }

    std::shared_ptr<KQobjectProgress> overlay = KQobjectProgress::shareManager();
};

// Nothing here makes the overlay first: the transport's show and hide find it themselves.
class LoadingOverlayOnItsOwnTest : public uitest::UiFixture {};

TEST_F(LoadingOverlayOnItsOwnTest, TheTransportShowsTheSharedOverlayWithoutAnyoneMakingItFirst) {
    LoadingOverlay::showConnecting();
    EXPECT_TRUE(driver.findByText("正在连接服务器..")) << driver.dump();
    EXPECT_EQ(LoadingOverlay::shared(), KQobjectProgress::shareManager());
    LoadingOverlay::hide();
    EXPECT_FALSE(driver.findByText("正在连接服务器.."));
}

TEST_F(KQobjectProgressTest, SharedOverlayIsTheServerRoadsOverlayAndHasItsLayout) {
    EXPECT_EQ(KQobjectProgress::shareManager(), overlay);
    EXPECT_EQ(LoadingOverlay::shared(), overlay) << "making the shared overlay registers it";

    const ui::View& box = *overlay->backView();
    // On the 375 by 667 screen the centred box starts at x = 132.5 and y = 278.5.
    EXPECT_EQ(box.frame(), (ui::Rect { (375 - 110) / 2.0, (667 - 110) / 2.0, 110, 110 }));
    EXPECT_DOUBLE_EQ(box.layer().cornerRadius(), 3);
    EXPECT_FALSE(box.backgroundColor().has_value() && box.backgroundColor()->alpha > 0);
    EXPECT_EQ(overlay->imageOfWait()->frame(), (ui::Rect { 14, 5, 82, 82 }));
    EXPECT_EQ(overlay->DetailLabel()->frame(), (ui::Rect { 0, 88, 110, 20 }));
    EXPECT_DOUBLE_EQ(overlay->DetailLabel()->font().pointSize, 12);
    EXPECT_EQ(overlay->DetailLabel()->textAlignment(), ui::TextAlignment::Center);
}

TEST_F(KQobjectProgressTest, ShowsTheAnimatedPictureAndTextOnTheKeyWindow) {
    LoadingOverlay::showConnecting();
    EXPECT_EQ(copiesOnWindow(), 1u);
    EXPECT_EQ(window->subviews().back(), overlay->backView()) << "on top";
    auto image = overlay->imageOfWait()->image();
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isAnimated());
    EXPECT_TRUE(driver.findByText("正在连接服务器..")) << driver.dump();

    LoadingOverlay::hide();
    EXPECT_EQ(overlay->backView()->superview(), nullptr);
    EXPECT_FALSE(driver.findByText("正在连接服务器.."));
}

TEST_F(KQobjectProgressTest, ShowingTwiceKeepsOneCopyAndOneHideRemovesIt) {
    overlay->showView();
    overlay->showView();
    EXPECT_EQ(copiesOnWindow(), 1u);
    overlay->hideView();
    EXPECT_EQ(copiesOnWindow(), 0u);
    overlay->hideView(); // hiding what is not shown does nothing
    EXPECT_EQ(overlay->backView()->superview(), nullptr);
}

TEST_F(KQobjectProgressTest, UnknownPictureLeavesTheImageEmptyAndTextStays) {
    overlay->userImage("load_cont_icon");
    overlay->userText("登录中...");
    // A picture that exists was asked for first, so the null below shows that an unknown name
    // clears the old image rather than leaving it.
    overlay->userImage("no_such_picture");
    EXPECT_FALSE(overlay->getImageData("no_such_picture").has_value());
    EXPECT_EQ(overlay->imageOfWait()->image(), nullptr);
    overlay->showView();
    EXPECT_TRUE(driver.findByText("登录中...")) << "the text stays until userText changes it";
    overlay->userText("加载中.....");
    EXPECT_TRUE(driver.findByText("加载中....."));
}

TEST_F(KQobjectProgressTest, TouchesOutsideTheBoxReachTheScreenBeneath) {
    auto beneath = ui::View::make(window->bounds());
    root->addSubview(beneath);
    overlay->showView();
    // The point (20, 20) lies left of and above the box, which begins at (132.5, 278.5), so the
    // hit must fall through to the full-window view.
    EXPECT_EQ(window->hitTest({ 20, 20 }, nullptr), beneath.get());
    ui::Point inside = overlay->backView()->center();
    EXPECT_NE(window->hitTest(inside, nullptr), beneath.get());
}

// An alert's window is key while the alert is up; what the application lays over its own
// screen (the loading overlays, a short message) goes beneath the alert, whose button
// stays in reach.
TEST_F(KQobjectProgressTest, OverlaysShownWhileAnAlertIsUpStayBeneathIt) {
    auto progress = KQProgressView::make();
    progress->userImage("load_cont_icon", "加载中...");
    // Pairs the action that shows something with a lookup run afterwards, since the short message
    // has no view to point at until it is shown.
    struct Case {
        const char* name;
        std::function<void()> show;
        std::function<ui::View*()> shown;
    };
    const Case cases[] = {
        { "shared overlay", [&] { LoadingOverlay::showConnecting(); }, [&] { return overlay->backView().get(); } },
        { "screen's overlay", [&] { progress->show(); }, [&] { return progress.get(); } },
        { "short message", [] { KQHttpRequest::showMessage("岚币兑换流量成功岚币兑换流量成功"); },
          [&] {
              // Fading from the start, the message is not found as shown: look for it.
              for (const auto& w : ui::Window::allWindows()) {
                  for (const auto& sub : w->subviews()) {
                      for (const auto& inner : sub->subviews()) {
                          if (inner->visibleText() == "岚币兑换流量成功岚币兑换流量成功") {
                              // Returns the window's direct child, not the inner view holding the
                              // text, so the removal at the end of the loop takes the whole
                              // message away.
                              return sub.get();
                          }
                      }
                  }
              }
              // The cast gives both return statements the same type, which a lambda without a
              // declared return type needs.
              return static_cast<ui::View*>(nullptr);
          } },
    };
    for (const auto& c : cases) {
        // The alert goes up first, so its window is key when the overlay picks where to go.
        ui::AlertView::make("提示", "您好像没有网络哦，请检查网络设置。", {}, "确定")->show();
        c.show();
        ui::View* shown = c.shown();
        ASSERT_TRUE(shown) << c.name;
        EXPECT_EQ(shown->window(), window.get()) << c.name << ": on the application's window";
        EXPECT_TRUE(driver.tapNamed("确定", ui::Driver::NameMatch::Text)) << c.name << ": " << driver.lastError();
        EXPECT_FALSE(driver.currentAlert()) << c.name;
        shown->removeFromSuperview();
    }
}

} // namespace
