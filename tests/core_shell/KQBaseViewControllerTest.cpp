/*
 * Checks the look that the base screen gives a navigation bar when it loads inside a stack: a back
 * button, white colouring and a grey line drawn in place of the bar's own hairline. Screens are
 * pushed without animation and the driver settles before the bar is inspected. The bar belongs to
 * the stack and outlives the screens on it, so one test also counts its subviews while screens
 * come and go. The hairline search is tried on a hand-built view tree as well.
 */
#include "core/KQBaseViewController.h"

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationBar.h"
#include "tests/core_shell/ShellFixture.h"
#include "ui/widgets/Palette.h"

namespace {

class KQBaseViewControllerTest : public shelltest::ShellFixture {};

// Matches the exact frame and the exact type name, so an image view or other subclass in the same
// place is not counted. The pointers returned are still owned by the bar.
std::vector<ui::View*> linesAt(ui::NavigationBar& bar, ui::Rect frame) {
    std::vector<ui::View*> lines;
    for (const auto& subview : bar.subviews()) {
        if (subview->frame() == frame && subview->typeName() == "View") {
            lines.push_back(subview.get());
        }
    }
    return lines;
}

TEST_F(KQBaseViewControllerTest, BackButtonWhiteBarAndAGreyLineInPlaceOfTheHairline) {
    auto first = titled("首页");
    // A plain screen lies at the bottom so that the back button has something to return to.
    auto stack = ui::NavigationController::make(first);
    window->setRootViewController(stack);
    auto screen = KQBaseViewController::make();
    screen->setTitle("配置");
    stack->pushViewController(screen, false);
    driver.settle();

    auto item = screen->navigationItem().leftBarButtonItem();
    ASSERT_TRUE(item);
    auto* back = dynamic_cast<ui::Button*>(item->customView().get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bounds().size, (ui::Size { 49.2, 16.8 }));
    ASSERT_TRUE(back->currentBackgroundImage());
    EXPECT_EQ(back->currentBackgroundImage()->sourceName(), "fanhui");
    EXPECT_LT(back->convertRect(back->bounds(), nullptr).x(), 20) << "at the left of the bar";

    ui::NavigationBar& bar = stack->navigationBar();
    EXPECT_EQ(bar.barTintColor()->rgba8(), colorFromHexString("#ffffff").rgba8());
    EXPECT_EQ(bar.titleTextAttributes().font->pointSize, 19);
    EXPECT_EQ(bar.titleTextAttributes().foregroundColor->rgba8(), colorFromHexString("#323232").rgba8());
    // The line takes the last half point of the bar's height, from 43.5 to 44.
    const ui::Rect lineFrame { 0, 43.5, 375, 0.5 };
    ASSERT_EQ(bar.subviews()[1]->frame(), lineFrame);
    EXPECT_EQ(bar.subviews()[1]->backgroundColor()->rgba8(), ui::Color::rgb255(0xe3, 0xe3, 0xe3).rgba8());
    EXPECT_TRUE(bar.shadowImageView().isHidden());
    // The search still finds the hairline after it has been hidden, so visibility plays no part in
    // the match.
    EXPECT_EQ(KQBaseViewController::findHairlineImageViewUnder(bar), &bar.shadowImageView());

    ASSERT_TRUE(driver.tap(*back)) << driver.lastError();
    driver.advance(1);
    EXPECT_EQ(stack->viewControllers().size(), 1u) << "back pops";
}

TEST_F(KQBaseViewControllerTest, ScreensThatLoadShareOneLineInTheBar) {
    auto stack = ui::NavigationController::make(titled("首页"));
    window->setRootViewController(stack);
    // Three screens go on before the driver settles, and still only one line may be in the bar.
    for (int i = 0; i < 3; ++i) {
        stack->pushViewController(KQBaseViewController::make(), false);
    }
    driver.settle();
    EXPECT_EQ(linesAt(stack->navigationBar(), { 0, 43.5, 375, 0.5 }).size(), 1u);

    // Screens opened and left one after another leave nothing behind in the bar.
    const size_t barViews = stack->navigationBar().subviews().size();
    // Settling after both the push and the pop lets every screen load and leave completely. If
    // each round left even one view behind, the count would be 20 too high.
    for (int i = 0; i < 20; ++i) {
        stack->pushViewController(KQBaseViewController::make(), false);
        driver.settle();
        stack->popViewController(false);
        driver.settle();
    }
    EXPECT_EQ(stack->navigationBar().subviews().size(), barViews);
    EXPECT_EQ(linesAt(stack->navigationBar(), { 0, 43.5, 375, 0.5 }).size(), 1u);
}

// The outer image is 40 points high and is passed over, but its children are still searched, so
// the 1 point image inside it is found before the 0.5 point sibling that comes later. A
// breadth-first search would return that sibling. A view with no children gives null.
TEST_F(KQBaseViewControllerTest, HairlineSearchIsDepthFirstAndSkipsTallImages) {
    auto top = ui::View::make({ 0, 0, 100, 100 });
    auto tall = ui::ImageView::make(ui::Rect { 0, 0, 100, 40 });
    auto inner = ui::ImageView::make(ui::Rect { 0, 39, 100, 1 });
    auto later = ui::ImageView::make(ui::Rect { 0, 99, 100, 0.5 });
    tall->addSubview(inner);
    top->addSubview(tall);
    top->addSubview(later);
    EXPECT_EQ(KQBaseViewController::findHairlineImageViewUnder(*top), inner.get());
    EXPECT_EQ(KQBaseViewController::findHairlineImageViewUnder(*ui::View::make()), nullptr);
}

} // namespace
