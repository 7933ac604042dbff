/*
 * Checks the navigation controller with its bar and the tab controller with its tab bar on a
 * screen of 375 by 667 points. The tests put a stack or a set of tabs on the window, let the
 * driver settle so that layout is done, and compare frames, titles and parent views with exact
 * numbers. Changes to a screen's navigation item must show up in the bar of the stack it is on.
 * Taps go through the driver, so the way from a touch to an action, a pop or a tab change is
 * covered too. The status bar and the push hook are shared state, and the test that alters them
 * puts them back.
 */
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "tests/ui_ctl/ControllerFixture.h"

using namespace ui;

namespace {

class NavigationTest : public uitest::ControllerFixture {
protected:
    // The title given here is what the bar shows for the screen and what the back button of the
    // screen above it takes as its text.
    std::shared_ptr<ViewController> screen(const std::string& title) {
        auto c = ViewController::make();
        c->setTitle(title);
        return c;
    }
};

// The first image view at most 1 point high, depth first (how screens find the hairline).
ImageView* findHairline(View& view) {
    // The view itself is tested before its subviews. A height of 0 also passes the limit, so the
    // result depends on which image views already have their size at the time of the call.
    if (auto* image = dynamic_cast<ImageView*>(&view); image && image->bounds().height() <= 1.0) {
        return image;
    }
    for (const auto& sub : view.subviews()) {
        // The first hit ends the search, so the order of the subviews decides between several thin
        // image views. The pointer is borrowed from the view tree and null means that nothing
        // matched.
        if (ImageView* found = findHairline(*sub)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

// Walks one bar through the sources of its content: the top screen's title, items and title view,
// and the back button, whose text comes from the screen below. It ends with a tap on that button,
// which brings the first screen's content back.
TEST_F(NavigationTest, TheBarShowsTheTopItemAndABackButtonTitledAfterTheOneBelow) {
    auto first = screen("充值");
    auto nav = NavigationController::make(first);
    window->setRootViewController(nav);
    NavigationBar& bar = nav->navigationBar();
    auto back = Button::make(ButtonType::Custom, { 0, 0, 49.2, 16.8 });
    // The space of -10 stands before the button, so it shifts the button towards the left edge
    // instead of away from it.
    first->navigationItem().setLeftBarButtonItems(
        { BarButtonItem::makeFixedSpace(-10), BarButtonItem::makeWithCustomView(back) });
    auto history = Button::make(ButtonType::Custom, { 0, 0, 15, 18 });
    first->navigationItem().setRightBarButtonItem(BarButtonItem::makeWithCustomView(history));
    driver.settle();

    // The bar starts below the 20 points of the status bar and is 44 high, so its lower edge is at
    // 64, a sum the layout guides below use again.
    EXPECT_EQ(bar.frame(), Rect(0, 20, 375, 44));
    EXPECT_EQ(bar.titleText(), "充值");
    EXPECT_EQ(bar.backButton(), nullptr);
    // Half of 375: the title is centred on the bar although the items on its two sides differ in
    // width.
    EXPECT_DOUBLE_EQ(bar.titleDisplayView()->frame().midX(), 187.5);
    EXPECT_EQ(back->frame(), Rect(6, (44 - 16.8) / 2, 49.2, 16.8)) << "a negative space pulls the item outwards";
    // The right item ends 16 points before the edge: 375 - 16 - 15 = 344, and (44 - 18) / 2 = 13
    // centres it. The same margin on the left, less the space of 10, gives the 6 expected for the
    // back view.
    EXPECT_EQ(history->frame(), Rect(344, 13, 15, 18));

    auto second = screen("记录");
    nav->pushViewController(second, false);
    driver.settle();
    EXPECT_EQ(bar.titleText(), "记录");
    ASSERT_NE(bar.backButton(), nullptr);
    EXPECT_EQ(bar.backButton()->currentTitle(), "充值");
    EXPECT_EQ(history->superview(), nullptr) << "the views of the item below leave the bar";

    first->navigationItem().setBackBarButtonItem(BarButtonItem::makeWithTitle("上一页"));
    EXPECT_EQ(bar.backButton()->currentTitle(), "上一页") << "a change of the item below shows at once";
    // With neither a back item nor a title on the screen below, the button falls back to a fixed
    // text and does not turn up empty.
    first->navigationItem().setBackBarButtonItem(nullptr);
    first->setTitle("");
    EXPECT_EQ(bar.backButton()->currentTitle(), "返回");

    auto own = Button::make(ButtonType::Custom, { 0, 0, 40, 30 });
    second->navigationItem().setLeftBarButtonItem(BarButtonItem::makeWithCustomView(own));
    EXPECT_EQ(bar.backButton(), nullptr) << "left items replace the back button";
    // Taking the left item away again brings the back button back, which the tap at the end of the
    // test needs.
    second->navigationItem().setLeftBarButtonItem(nullptr);

    // The title view takes the title's place.
    auto segments = View::make({ 0, 0, 160, 29 });
    second->navigationItem().setTitleView(segments);
    driver.settle();
    EXPECT_EQ(bar.titleDisplayView(), segments.get());
    // Centred both ways at its own size: (375 - 160) / 2 = 107.5 and (44 - 29) / 2 = 7.5.
    EXPECT_EQ(segments->frame(), Rect(107.5, 7.5, 160, 29));

    // Tapping the back button pops, animated.
    ASSERT_TRUE(driver.tap(*bar.backButton())) << driver.lastError();
    // The tapped pop is animated, so the stack and the bar are compared after its full duration.
    driver.advance(kPushTransitionSeconds);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(bar.titleText(), "") << "the root's title is empty now";
    // The first screen's left view was out of the bar while the second screen was on top and must
    // be put back by the pop.
    EXPECT_EQ(back->superview(), &bar);
}

// Items made from a title, a system kind and an image each have to call their own action once, and
// a disabled item none.
TEST_F(NavigationTest, BarButtonItemsRunTheirActions) {
    auto first = screen("设置");
    auto nav = NavigationController::make(first);
    window->setRootViewController(nav);
    int saved = 0, done = 0, images = 0;
    auto save = BarButtonItem::makeWithTitle("全部已读", BarButtonItemStyle::Plain, [&](BarButtonItem&) { ++saved; });
    auto finish = BarButtonItem::makeWithSystemItem(BarButtonSystemItem::Done, [&](BarButtonItem&) { ++done; });
    auto picture = BarButtonItem::makeWithImage(Image::withColor(Color::redColor(), { 22, 22 }),
                                                BarButtonItemStyle::Plain, [&](BarButtonItem&) { ++images; });
    // The views are listed in the order of the items but placed from the right edge inwards, so
    // save, the first, has the larger x.
    first->navigationItem().setRightBarButtonItems({ save, finish });
    first->navigationItem().setLeftBarButtonItem(picture);
    driver.settle();
    NavigationBar& bar = nav->navigationBar();
    ASSERT_EQ(bar.rightItemViews().size(), 2u);
    EXPECT_GT(bar.rightItemViews()[0]->frame().x(), bar.rightItemViews()[1]->frame().x())
        << "the first item is rightmost";
    // No title was given for this item; its text follows from the system kind Done.
    EXPECT_EQ(bar.rightItemViews()[1]->visibleText(), "完成");

    ASSERT_TRUE(driver.tap(*driver.findByText("全部已读"))) << driver.lastError();
    ASSERT_TRUE(driver.tap(*driver.findByText("完成"))) << driver.lastError();
    // An image item has no text to search for, so it is tapped through its view.
    ASSERT_TRUE(driver.tap(*bar.leftItemViews()[0])) << driver.lastError();
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(images, 1);

    save->setEnabled(false);
    // The disabled item must still be on the bar, and the pointer is dereferenced next. Whether
    // the tap reports success is left open, because only the counter matters.
    ASSERT_NE(driver.findByText("全部已读"), nullptr);
    driver.tap(*driver.findByText("全部已读"));
    EXPECT_EQ(saved, 1) << "a disabled item does nothing";
}

// Screens reach into the bar's subviews, so their order is part of what has to hold: the
// background stays at index 0 and foreign views keep the places they were given.
TEST_F(NavigationTest, TheHairlineIsFoundAndViewsAddedToTheBarKeepTheirPlace) {
    auto nav = NavigationController::make(screen("首页"));
    window->setRootViewController(nav);
    NavigationBar& bar = nav->navigationBar();
    driver.settle();

    ImageView* hairline = findHairline(bar);
    ASSERT_EQ(hairline, &bar.shadowImageView());
    // In the bar's coordinates the line starts at 44, directly below the bar's own height and so
    // outside its bounds.
    EXPECT_DOUBLE_EQ(hairline->convertRect(hairline->bounds(), &bar).y(), 44);
    hairline->setHidden(true);

    bar.setBarTintColor(Color::whiteColor());
    TextAttributes attributes;
    attributes.font = Font::systemFont(19);
    attributes.foregroundColor = Color::rgb255(0x32, 0x32, 0x32);
    bar.setTitleTextAttributes(attributes);
    // Without a title view the title is drawn by a Label. The cast result is dereferenced
    // unchecked and depends on that.
    EXPECT_EQ(dynamic_cast<Label*>(bar.titleDisplayView())->font(), Font::systemFont(19));
    EXPECT_EQ(bar.subviews().front()->backgroundColor(), Color::whiteColor());

    // Each screen that loads puts one more line at index 1; pushes keep them there.
    std::vector<std::shared_ptr<View>> lines;
    // Each new line goes in right above the background and moves the earlier ones up by one. After
    // three rounds the order is background, lines[2], lines[1], lines[0], and the push in each
    // round must not disturb it.
    for (int i = 0; i < 3; ++i) {
        auto line = View::make({ 0, 43.5, 375, 0.5 });
        bar.insertSubview(line, 1);
        lines.push_back(line);
        nav->pushViewController(screen("第" + std::to_string(i) + "页"), false);
    }
    driver.settle();
    // Guards the indexes 1 to 3 that are read next.
    ASSERT_GE(bar.subviews().size(), 4u);
    EXPECT_EQ(bar.subviews()[1], lines[2]);
    EXPECT_EQ(bar.subviews()[2], lines[1]);
    EXPECT_EQ(bar.subviews()[3], lines[0]);
    EXPECT_EQ(bar.titleText(), "第2页");

    bar.setBackgroundImage(Image::withColor(Color::black(), { 1, 1 }));
    // A background image takes the place of the tint set earlier, so the background view must have
    // no colour left, rather than a white one behind the image.
    EXPECT_FALSE(bar.subviews().front()->backgroundColor().has_value());
}

// A screen that hides the hairline as it loads, before the bar was ever laid out, must
// find the hairline and not the bar's background (which would leave the bar see-through).
TEST_F(NavigationTest, TheHairlineIsFoundBeforeTheBarsFirstLayout) {
    class Hider : public ViewController {
    public:
        void viewDidLoad() override {
            ViewController::viewDidLoad();
            // The navigation controller is dereferenced as the view loads, so this screen must
            // already be on a stack by then. The test puts it on one before the window gets the
            // tabs.
            found = findHairline(navigationController()->navigationBar());
            if (found) {
                found->setHidden(true);
            }
        }
        ImageView* found = nullptr;
    };
    auto tabs = TabBarController::make();
    auto hider = std::make_shared<Hider>();
    // The stack sits inside tabs and nothing is laid out by hand beforehand, so the screen's
    // search meets the bar in its early state.
    tabs->setViewControllers({ NavigationController::make(hider) });
    window->setRootViewController(tabs);
    driver.settle();

    NavigationBar& bar = hider->navigationController()->navigationBar();
    EXPECT_EQ(hider->found, &bar.shadowImageView());
    // The first subview is the background. If the search had returned it, it would be hidden by
    // now.
    View& background = *bar.subviews().front();
    EXPECT_FALSE(background.isHidden());
    EXPECT_EQ(background.convertRect(background.bounds(), nullptr), (Rect { 0, 0, 375, 64 }))
        << "from the top of the screen to the bar's bottom edge";
}

// Follows one pair of layout guides while the bars around the screen change, then checks which
// pushes hide the tab bar and when it returns.
TEST_F(NavigationTest, LayoutGuidesFollowTheBarsAndPushedScreensCanHideTheTabBar) {
    auto home = screen("首页");
    auto nav = NavigationController::make(home);
    auto tabs = TabBarController::make();
    tabs->setViewControllers({ nav, screen("我的") });
    window->setRootViewController(tabs);
    driver.settle();

    // The guides are fetched once and read again after every change, so the same objects must
    // report the new lengths.
    auto top = home->topLayoutGuide();
    auto bottom = home->bottomLayoutGuide();
    // 20 for the status bar and 44 for the navigation bar make 64. At the bottom the tab bar takes
    // 49, so that guide starts at 667 - 49 = 618.
    EXPECT_DOUBLE_EQ(top->length(), 64);
    EXPECT_DOUBLE_EQ(bottom->length(), 49);
    EXPECT_EQ(top->owningView(), home->view().get());
    EXPECT_EQ(top->frame(), Rect(0, 0, 375, 64));
    EXPECT_EQ(bottom->frame(), Rect(0, 618, 375, 49));
    EXPECT_DOUBLE_EQ(top->valueOf(LayoutAttribute::Bottom), 64);
    EXPECT_DOUBLE_EQ(bottom->valueOf(LayoutAttribute::Top), 618);
    EXPECT_DOUBLE_EQ(tabs->topLayoutGuide()->length(), 20) << "the tab controller sits under no navigation bar";

    // Laying out first clears the flag. Without this the check for needsLayout could pass on work
    // that was pending anyway.
    home->view()->layoutIfNeeded();
    nav->setNavigationBarHidden(true);
    EXPECT_TRUE(home->view()->needsLayout()) << "views that use the guides lay out again";
    // Only the status bar is left above the screen; with the status bar hidden instead, the 44 of
    // the navigation bar remain.
    EXPECT_DOUBLE_EQ(top->length(), 20);
    nav->setNavigationBarHidden(false);
    Application::shared().setStatusBarHidden(true);
    EXPECT_DOUBLE_EQ(top->length(), 44);
    // The application object is shared by the whole test program, so the status bar is shown again
    // for whatever runs next.
    Application::shared().setStatusBarHidden(false);

    // Every screen pushed straight onto a tab's root hides the tab bar, as an extension
    // of the application arranges through the push hook.
    NavigationController::setWillPushHook([](NavigationController& n, ViewController& pushed) {
        // The hook runs before the new screen joins the stack, so a size of 1 means that the root
        // is alone. That holds for detail, while deeper already finds 2 and is left as it is.
        if (n.viewControllers().size() == 1) {
            pushed.setHidesBottomBarWhenPushed(true);
        }
    });
    auto detail = screen("详情");
    nav->pushViewController(detail, true);
    auto deeper = screen("更多");
    // Starts while the push of detail is still animating, so the stack has to take two pushes in a
    // row before any time passes.
    nav->pushViewController(deeper, true);
    // The hook is set for the class and not for one controller, so it is emptied at once to keep
    // it out of later pushes and tests.
    NavigationController::setWillPushHook({});
    driver.advance(kPushTransitionSeconds);
    EXPECT_TRUE(detail->hidesBottomBarWhenPushed());
    EXPECT_FALSE(deeper->hidesBottomBarWhenPushed());
    EXPECT_TRUE(tabs->tabBar().isHidden()) << "hidden while a screen that asks for it is on the stack";
    EXPECT_DOUBLE_EQ(deeper->bottomLayoutGuide()->length(), 0);
    nav->popViewController(false);
    // Popping deeper leaves detail on the stack, and detail is the one that asked for the bar to
    // be hidden. The bar returns only when detail goes as well.
    EXPECT_TRUE(tabs->tabBar().isHidden());
    nav->popToRootViewController(false);
    EXPECT_FALSE(tabs->tabBar().isHidden());
    EXPECT_DOUBLE_EQ(bottom->length(), 49);
}

// Refused changes must leave the stack as it was and say why in the log. The second half checks
// what the pops that do work hand back.
TEST_F(NavigationTest, StackChangesThatCannotWorkAreRefused) {
    auto home = screen("首页");
    auto nav = NavigationController::make(home);
    window->setRootViewController(nav);
    fnd::LogCapture capture;
    // Three pushes that must fail, each for another reason: home is already on this stack, a
    // navigation controller may not go onto another one, and the last screen belongs to a
    // different stack.
    nav->pushViewController(home, false);
    nav->pushViewController(NavigationController::make(), false);
    auto other = NavigationController::make(screen("其他"));
    nav->pushViewController(other->viewControllers().front(), false);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_TRUE(capture.contains("already on the stack"));
    EXPECT_TRUE(capture.contains("cannot be pushed"));
    EXPECT_TRUE(capture.contains("on screen elsewhere"));
    EXPECT_EQ(nav->popViewController(true), nullptr) << "the root stays";
    // A target that is not on the stack pops nothing, so the list of popped screens is empty.
    EXPECT_TRUE(nav->popToViewController(screen("x").get(), false).empty());

    auto a = screen("a"), b = screen("b");
    nav->pushViewController(a, false);
    nav->pushViewController(b, false);
    auto popped = nav->popToRootViewController(false);
    // The popped screens come back from the lowest to the highest, in the order they were pushed.
    EXPECT_EQ(popped, (std::vector<std::shared_ptr<ViewController>> { a, b }));
    EXPECT_EQ(a->parentViewController(), nullptr);
    EXPECT_EQ(nav->visibleViewController(), home.get());
}

// Builds four tabs, each with a stack of its own, and checks how the tab bar draws them, how a tap
// switches them, and how the selection survives bad indexes and a new set of tabs.
TEST_F(NavigationTest, TabsShowTheirItemsAndSwitchOnATap) {
    auto red = Image::withColor(Color::redColor(), { 25, 25 });
    auto blue = Image::withColor(Color::rgb(0, 0, 1), { 25, 25 });
    std::vector<std::shared_ptr<ViewController>> screens;
    const char* titles[] = { "首页", "赚流量", "兑流量", "我的" };
    for (int i = 0; i < 4; ++i) {
        auto nav = NavigationController::make(screen(titles[i]));
        // Red is the normal image and blue the selected one, so the two bitmaps tell which of them
        // a button uses. The item is set on the stack, because the stack is what the tab
        // controller holds.
        auto item = TabBarItem::make(titles[i], red, blue);
        item->setTag(i);
        nav->setTabBarItem(item);
        screens.push_back(nav);
    }
    auto tabs = TabBarController::make();
    tabs->setViewControllers(screens);
    window->setRootViewController(tabs);
    tabs->tabBar().setTintColor(Color::redColor());
    auto badge = View::make({ 300, 5, 8, 8 });
    tabs->tabBar().addSubview(badge);
    driver.settle();

    TabBar& bar = tabs->tabBar();
    ASSERT_EQ(bar.buttons().size(), 4u);
    EXPECT_EQ(bar.frame(), Rect(0, 618, 375, 49));
    // The bar draws its pictures as templates: the chosen one in the bar's tint, the rest grey.
    const ImageView& chosen = bar.buttons()[0]->imageView();
    const ImageView& other = bar.buttons()[1]->imageView();
    // The bitmaps are compared, not the colours on screen: rendering as a template leaves the
    // pixels alone and draws their shape in the tint.
    EXPECT_EQ(chosen.image()->bitmap(), blue->bitmap()) << "the selected tab shows its selected image";
    EXPECT_EQ(other.image()->bitmap(), red->bitmap());
    EXPECT_EQ(chosen.image()->renderingMode(), RenderingMode::AlwaysTemplate);
    EXPECT_EQ(chosen.tintColor(), Color::redColor());
    EXPECT_EQ(other.tintColor(), Color::white(0.57));
    EXPECT_EQ(bar.buttons()[0]->titleLabel().textColor(), Color::redColor());
    // Four tabs share the width evenly: 375 / 4 = 93.75, and the last one starts at 3 * 93.75 =
    // 281.25.
    EXPECT_EQ(bar.buttons()[3]->frame(), Rect(281.25, 0, 93.75, 49));

    ASSERT_TRUE(driver.tap(*driver.findByText("兑流量"))) << driver.lastError();
    EXPECT_EQ(tabs->selectedIndex(), 2u);
    EXPECT_EQ(tabs->selectedViewController(), screens[2].get());
    EXPECT_EQ(bar.selectedItem()->tag(), 2);
    EXPECT_EQ(driver.topControllerTitle(), "兑流量");
    // A tab that is no longer selected keeps its controller but its view leaves the tree.
    EXPECT_EQ(screens[0]->view()->superview(), nullptr);
    EXPECT_EQ(badge->superview(), &bar) << "views added to the bar stay";

    tabs->setSelectedIndex(9);
    EXPECT_EQ(tabs->selectedIndex(), 2u) << "an index beyond the tabs is ignored";
    // The selection follows the controller and not the number: screens[2] was at index 2 and is at
    // 1 in the new list. The dropped stacks must lose their parent.
    tabs->setViewControllers({ screens[3], screens[2] });
    EXPECT_EQ(tabs->selectedIndex(), 1u) << "the selected tab keeps its place";
    EXPECT_EQ(screens[0]->parentViewController(), nullptr);
}
