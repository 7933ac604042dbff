/*
 * Puts a screen inside a navigation controller inside a tab bar controller, pins views to the
 * screen's layout guides and checks both the constraints made and the frames that follow. The
 * guides move as bars come and go, so the frames are read only after driver.settle() has run.
 * Constraints go into an engine shared by the whole process, which is why the teardown also checks
 * that nothing stays behind in it.
 */
#include "platform/foundation/Log.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "tests/ui_ctl/ControllerFixture.h"
#include "tests/ui_layout/LayoutTestSupport.h"
#include "ui/layout/LayControllerAdditions.h"
#include "ui/layout/LayDebugAdditions.h"

// Screens pinned below the top bars and above the tab bar through their controller's
// layout guides.

using namespace laytest;
using ui::NavigationController;
using ui::TabBarController;
using ui::ViewController;

namespace {

class LayControllerAdditionsTest : public uitest::ControllerFixture {
protected:
    // The controllers are nested from the inside out before the window gets its root, then settled
    // so that the guides have their lengths when a test starts.
    void SetUp() override {
        uitest::ControllerFixture::SetUp();
        home = ViewController::make();
        nav = NavigationController::make(home);
        tabs = TabBarController::make();
        tabs->setViewControllers({ nav, ViewController::make() });
        window->setRootViewController(tabs);
        driver.settle();
    }

    void TearDown() override {
        home.reset();
        nav.reset();
        tabs.reset();
        uitest::ControllerFixture::TearDown();
        // Read last, after the controllers and the base fixture have let go of their views.
        // Anything still counted here would carry over into later tests through the shared engine.
        auto stats = ui::ConstraintLayoutEngine::shared().statistics();
        EXPECT_EQ(stats.views, 0u) << "the engine still holds views";
        EXPECT_EQ(stats.constraints, 0u) << "the engine still holds constraints";
    }

    std::shared_ptr<View> addToHome() {
        auto view = View::make();
        home->view()->addSubview(view);
        return view;
    }

    std::shared_ptr<ViewController> home;
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<TabBarController> tabs;
};

} // namespace

TEST_F(LayControllerAdditionsTest, GettersNameTheGuidesOfTheControllersView) {
    using Getter = std::shared_ptr<LayViewAttribute> (*)(const std::shared_ptr<ViewController>&);
    struct Case {
        Getter getter;
        bool top;
        LA attribute;
    };
    // The getters without an edge in their name pick the edge that faces the content: the bottom
    // of the top guide and the top of the bottom guide.
    const Case cases[] = {
        { lay_topLayoutGuide, true, LA::Bottom },       { lay_topLayoutGuideTop, true, LA::Top },
        { lay_topLayoutGuideBottom, true, LA::Bottom }, { lay_bottomLayoutGuide, false, LA::Top },
        { lay_bottomLayoutGuideTop, false, LA::Top },   { lay_bottomLayoutGuideBottom, false, LA::Bottom },
    };
    for (const Case& c : cases) {
        auto attribute = c.getter(home);
        // The attribute carries two things: the controller's view, and the guide as the item that
        // the constraint will refer to.
        EXPECT_EQ(attribute->view(), home->view());
        EXPECT_EQ(attribute->item().guide(), (c.top ? home->topLayoutGuide() : home->bottomLayoutGuide()).get());
        EXPECT_EQ(attribute->layoutAttribute(), c.attribute);
        // A guide's bottom thus compares equal to the view's own bottom although their items
        // differ, so isEqual cannot tell the two apart.
        EXPECT_TRUE(attribute->isEqual(*lay_attribute(home->view(), c.attribute))) << "the view decides equality";
    }
    EXPECT_FALSE(lay_topLayoutGuide(nullptr));
}

TEST_F(LayControllerAdditionsTest, ViewsFollowTheBarsThroughTheGuides) {
    auto bar = addToHome();
    auto footer = addToHome();
    auto made = viewConstraints(lay_makeConstraints(bar, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_topLayoutGuideBottom(home));
        make.left().right().equalTo(home->view());
        make.height().equalTo(50);
    }));
    lay_makeConstraints(footer, [&](LayConstraintMaker& make) {
        // The y axis points down, so the negative offset lifts the footer 5 above the guide.
        make.bottom().equalTo(lay_bottomLayoutGuideTop(home)).offset(-5);
        make.left().equalTo(lay_left(home->view()));
        make.size().equalTo(ui::Size { 100, 30 });
    });
    // The top constraint was asked for first in the block, so it is the first one returned.
    const auto& top = made[0]->layoutConstraint();
    EXPECT_EQ(rowOf(*top),
              (Row { bar.get(), LA::Top, LayoutRelation::Equal, home->topLayoutGuide().get(), LA::Bottom, 1, 0, 1000 }))
        << "the guide is the second item";
    EXPECT_EQ(top->installedView(), home->view().get()) << "installed on the common superview";
    // No keys are set, so the objects show their addresses, and the guide appears under its own
    // type name. A constant of 0 and the priority 1000 leave no trace in the text.
    EXPECT_EQ(top->description(),
              "<LayLayoutConstraint:" + fnd::stringFormat("%p", static_cast<const void*>(top.get())) + " " +
                  descriptionForObject(bar.get()) + ".top == " +
                  fnd::stringFormat("LayoutGuide:%p", static_cast<const void*>(home->topLayoutGuide().get())) +
                  ".bottom>");
    driver.settle();
    // The top guide ends at 64, of which 20 remain once the navigation bar is hidden further down.
    // The width of 375 comes from left and right.
    EXPECT_EQ(bar->frame(), Rect(0, 64, 375, 50)) << "below the status and navigation bars";
    // Counted up from the window's height: 667 - 49 for the tab bar - 5 offset - 30 own height =
    // 583.
    EXPECT_EQ(footer->frame(), Rect(0, 667 - 49 - 5 - 30, 100, 30)) << "above the tab bar";

    nav->setNavigationBarHidden(true);
    driver.settle();
    EXPECT_EQ(bar->frame().y(), 20) << "the bar follows the guide";

    // A screen pushed without the tab bar: its own guide has no length at the bottom.
    auto detail = ViewController::make();
    // Set before the push that it applies to.
    detail->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(detail, false);
    auto note = View::make();
    detail->view()->addSubview(note);
    lay_makeConstraints(note, [&](LayConstraintMaker& make) {
        make.bottom().equalTo(lay_bottomLayoutGuideBottom(detail));
        make.top().equalTo(lay_bottomLayoutGuideTop(detail)).offset(-10);
        make.left().right().equalTo(detail->view());
    });
    driver.settle();
    // With a guide of no length both of its edges lie at 667, so the note runs from 667 - 10 = 657
    // down to 667.
    EXPECT_EQ(note->frame(), Rect(0, 657, 375, 10));
    // Takes the screen off the stack, so that the navigation controller no longer holds it when
    // the test's own pointers go.
    nav->popViewController(false);
}
