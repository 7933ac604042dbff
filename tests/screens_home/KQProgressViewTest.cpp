/*
 * Checks the loading box that a screen makes for itself: its bare starting state, what filling it
 * with a picture and text adds, and its trips on and off the window. The order is make, fill,
 * place, then show; filling appends views and hiding only detaches the box, so one filled box can
 * be shown again.
 */
#include "screens/home/KQProgressView.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "tests/ui_views/UiFixture.h"

namespace {

class KQProgressViewTest : public uitest::UiFixture {};

TEST_F(KQProgressViewTest, StartsAsAnEmptyClearBox) {
    auto view = KQProgressView::make();
    EXPECT_EQ(view->frame(), (ui::Rect { 0, 0, 110, 110 }));
    EXPECT_TRUE(view->subviews().empty());
    EXPECT_DOUBLE_EQ(view->alpha(), 1.0);
    EXPECT_DOUBLE_EQ(view->layer().cornerRadius(), 0);
}

TEST_F(KQProgressViewTest, EachFillAddsAPictureAndALabel) {
    auto view = KQProgressView::make();
    view->userImage("load_cont_icon", "加载中...");
    ASSERT_EQ(view->subviews().size(), 2u);
    EXPECT_EQ(view->imageOfwait()->frame(), (ui::Rect { 14, 5, 82, 82 }));
    // Stops the test on a null image, because the next line dereferences it.
    ASSERT_TRUE(view->imageOfwait()->image());
    EXPECT_TRUE(view->imageOfwait()->image()->isAnimated());
    EXPECT_EQ(view->DetailLabel()->frame(), (ui::Rect { 0, 88, 110, 25 }));
    EXPECT_DOUBLE_EQ(view->DetailLabel()->font().pointSize, 14);
    EXPECT_EQ(view->DetailLabel()->text(), "加载中...");

    view->userImage("no_such_picture", "again");
    EXPECT_EQ(view->subviews().size(), 4u) << "a second call adds a second pair";
    // The null must come from this second call, since the first call's picture did load.
    EXPECT_EQ(view->imageOfwait()->image(), nullptr) << "a missing resource leaves the picture empty";
}

TEST_F(KQProgressViewTest, ShowsOnTheKeyWindowHidesAndShowsAgain) {
    auto view = KQProgressView::make();
    view->userImage("load_cont_icon", "加载中...");
    // A fresh box sits at the origin, so the caller places it before showing.
    view->setCenter(root->center());
    view->hideView(); // not shown: nothing happens
    EXPECT_EQ(view->superview(), nullptr);

    view->show();
    EXPECT_EQ(view->superview(), window.get());
    EXPECT_TRUE(driver.findByText("加载中..."));
    view->hideView();
    EXPECT_EQ(view->superview(), nullptr);
    EXPECT_FALSE(driver.findByText("加载中..."));
    view->show();
    EXPECT_EQ(view->superview(), window.get());
    view->hideView();
}

} // namespace
