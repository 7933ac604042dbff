#include "core/KQobjectProgress.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "tests/ui_views/UiFixture.h"

#include <algorithm>

namespace {

class KQobjectProgressTest : public uitest::UiFixture {
protected:
    void TearDown() override {
        overlay->hideView();
        uitest::UiFixture::TearDown();
    }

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
    EXPECT_EQ(window->hitTest({ 20, 20 }, nullptr), beneath.get());
    ui::Point inside = overlay->backView()->center();
    EXPECT_NE(window->hitTest(inside, nullptr), beneath.get());
}

} // namespace
