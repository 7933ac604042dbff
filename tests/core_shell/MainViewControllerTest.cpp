/*
 * Tests the tab controller at the centre of the application: how its four stacks are built, how
 * tabs are chosen, when the tab bar hides and what a login notification resets. The tab screens
 * come from maker functions in a shared registry, which must be filled before the controller's
 * view loads because that is when they are called. The controller itself is a shared instance, so
 * a test that needs untouched stacks has to reset it first.
 */
#include "core/KQDataStorage.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "platform/ui/TabBar.h"
#include "tests/core_shell/ShellFixture.h"

namespace {

class MainViewControllerTest : public shelltest::ShellFixture {
protected:
    // Becoming the window's root is what makes the controller load its view and build the tabs.
    // Before that there are no stacks to look at.
    std::shared_ptr<MainViewController> showMain() {
        auto main = MainViewController::defaultMainViewController();
        window->setRootViewController(main);
        driver.settle();
        return main;
    }

    // The cast is unchecked and relies on every tab holding a navigation controller. The tab index
    // counts from 0 in the order home, earn data, coin shop, me.
    static ui::NavigationController& stack(MainViewController& main, size_t tab) {
        return static_cast<ui::NavigationController&>(*main.viewControllers()[tab]);
    }
};

TEST_F(MainViewControllerTest, FourTabsEachAStackOverTheScreenItsMakerGives) {
    std::vector<std::string> made;
    // Builds a maker that records its name when called. The name is captured by copy because it is
    // a parameter that is gone once the outer lambda returns, while the list is shared by
    // reference so that all makers append to it.
    auto maker = [&](const char* name) {
        return [&made, name] {
            made.push_back(name);
            return titled(name);
        };
    };
    ShellScreens::shared().home = maker("home");
    ShellScreens::shared().earnData = maker("earn");
    ShellScreens::shared().coinShop = maker("shop");
    // "me" has no maker: a plain screen titled after the tab stands in.

    auto main = MainViewController::defaultMainViewController();
    // Asking for the instance must not load the view, which the still empty list confirms.
    EXPECT_EQ(MainViewController::defaultMainViewController(), main) << "one shared instance";
    EXPECT_TRUE(made.empty()) << "the tab screens are made when the view loads";
    showMain();

    EXPECT_EQ(made, (std::vector<std::string> { "home", "earn", "shop" })) << "in tab order";
    EXPECT_EQ(main->title(), "首页");
    EXPECT_EQ(main->view()->backgroundColor()->rgba8(), ui::Color::whiteColor().rgba8());
    struct Tab {
        const char* title;
        const char* image;
        const char* selectedImage;
        const char* screen;
    } tabs[] = {
        { "首页", "home_press", "home_normal", "home" },
        { "赚流量", "z_press", "z_normal", "earn" },
        { "兑流量", "lBin_press", "lBin_normal", "shop" },
        { "我的", "wo_press", "wo_normal", "我的" },
    };
    ASSERT_EQ(main->viewControllers().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const auto& item = main->viewControllers()[i]->tabBarItem();
        EXPECT_EQ(item->title(), tabs[i].title);
        EXPECT_EQ(item->tag(), int64_t(i));
        ASSERT_TRUE(item->image() && item->selectedImage()) << tabs[i].title << ": the pictures are in the resources";
        EXPECT_EQ(item->image()->sourceName(), tabs[i].image) << "the _press picture shows while not selected";
        EXPECT_EQ(item->selectedImage()->sourceName(), tabs[i].selectedImage);
        // The last row expects the tab's own title here, since no maker was registered for it.
        EXPECT_EQ(stack(*main, i).viewControllers().front()->title(), tabs[i].screen);
    }
    EXPECT_EQ(main->tbarHomeViewController()->title(), "home");
    // The service stack is the coin shop's, at index 2.
    EXPECT_EQ(main->navigationControllerService().get(), main->viewControllers()[2].get());
    EXPECT_EQ(main->selectedIndex(), 0u);
    EXPECT_EQ(driver.topControllerTitle(), "home");
}

TEST_F(MainViewControllerTest, TappingATabShowsItsScreen) {
    auto main = showMain();
    // The first tap goes through the bar's button list and the second through the visible label,
    // so both ways of reaching a tab are covered.
    ASSERT_TRUE(driver.tap(*main->tabBar().buttons()[2])) << driver.lastError();
    EXPECT_EQ(main->selectedIndex(), 2u);
    EXPECT_EQ(driver.topControllerTitle(), "兑流量");
    ASSERT_TRUE(driver.tap(*driver.findByLabel("我的")));
    EXPECT_EQ(driver.topControllerTitle(), "我的");
}

TEST_F(MainViewControllerTest, ScreensPushedAboveATabsRootHideTheTabBarUntilBackAtTheRoot) {
    auto main = showMain();
    ui::NavigationController& home = stack(*main, 0);
    home.pushViewController(titled("充值"), false);
    // The flag is set by the push rule the fixture installs; the test never sets it on the screen.
    EXPECT_TRUE(home.viewControllers()[1]->hidesBottomBarWhenPushed());
    EXPECT_TRUE(main->tabBar().isHidden());

    home.pushViewController(titled("记录"), false);
    EXPECT_FALSE(home.viewControllers()[2]->hidesBottomBarWhenPushed()) << "only the one pushed onto the root asks";
    EXPECT_TRUE(main->tabBar().isHidden()) << "but the bar stays hidden above it";

    // Going from three screens to two leaves one above the root, so the bar stays hidden. It comes
    // back only with the second pop.
    home.popViewController(false);
    EXPECT_TRUE(main->tabBar().isHidden());
    home.popViewController(false);
    EXPECT_FALSE(main->tabBar().isHidden());
}

TEST_F(MainViewControllerTest, ALoginAnswerReturnsHomeAndResetsEveryStackButEarnData) {
    for (const char* name : { "notification_login_success_300010", "notification_login_success_300010_1" }) {
        SCOPED_TRACE(name);
        // The first round leaves its changes in the shared instance, so each name gets a new one
        // with every stack at its root.
        MainViewController::resetDefaultMainViewController();
        auto main = showMain();
        // After this every stack holds two screens, and the next push gives earn data three. A
        // reset stack then shows as 1 and the untouched one as 3.
        for (size_t tab = 0; tab < 4; ++tab) {
            stack(*main, tab).pushViewController(titled("a"), false);
        }
        stack(*main, 1).pushViewController(titled("b"), false);
        // Tab and stored status both start away from the expected result, so finding 0 and "0"
        // later proves that the notification changed them.
        main->setSelectedIndex(1);
        KQDataStorage::saveLoginOutStatue("1");

        fnd::NotificationCenter::defaultCenter().post(name);
        driver.settle();

        EXPECT_EQ(main->selectedIndex(), 0u);
        EXPECT_EQ(stack(*main, 0).viewControllers().size(), 1u);
        EXPECT_EQ(stack(*main, 1).viewControllers().size(), 3u) << "the earn-data stack keeps its screens";
        EXPECT_EQ(stack(*main, 2).viewControllers().size(), 1u);
        EXPECT_EQ(stack(*main, 3).viewControllers().size(), 1u);
        EXPECT_EQ(KQDataStorage::readLoginOutStatue(), "0");
        // Lets go of this round's controller before the shared instance is replaced.
        window->setRootViewController(nullptr);
    }
}

} // namespace
