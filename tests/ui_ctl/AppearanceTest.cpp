/*
 * Pins down the order in which view controllers get their load and appearance calls as stacks,
 * presentations, tabs and the window's root change. Controllers wrapped in Logged append
 * "<name>.<call>" to a shared vector, so an expected order is a list of strings. An animated
 * transition is checked twice: right after the call, before the driver's clock moves, and again
 * once the clock has passed the transition's length. The tests after the table also follow the
 * view tree, the links between presenting and presented controllers, and the completion callbacks.
 */
#include <functional>

#include "platform/foundation/Log.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "tests/ui_ctl/ControllerFixture.h"

using namespace ui;
using uitest::Logged;

namespace {

using Strings = std::vector<std::string>;

// The controllers of one table row. A is N's root from the start, while B, C and D belong to
// nothing until the row's setup or its lambdas place them, so a row can use the letters it needs
// and leave the others out.
struct Scene {
    uitest::CallLog log;
    std::shared_ptr<Logged<ViewController>> a, b, c, d;
    std::shared_ptr<Logged<NavigationController>> nav;
    std::shared_ptr<Logged<TabBarController>> tabs;

    // The parameter is moved into the member first; the body then copies the member into every
    // controller, so all of them and the test write to and read from one vector.
    explicit Scene(uitest::CallLog l) : log(std::move(l)) {
        a = std::make_shared<Logged<ViewController>>("A", log);
        b = std::make_shared<Logged<ViewController>>("B", log);
        c = std::make_shared<Logged<ViewController>>("C", log);
        d = std::make_shared<Logged<ViewController>>("D", log);
        nav = std::make_shared<Logged<NavigationController>>("N", log, a);
        tabs = std::make_shared<Logged<TabBarController>>("T", log);
    }
};

class AppearanceTest : public uitest::ControllerFixture {};

} // namespace

// Each case starts from a window whose root is the navigation controller N holding A
// (or, with tabs, the tab controller T whose tabs are N and D), all on screen.
TEST_F(AppearanceTest, CallOrderOfEveryTransition) {
    // One row of the table. atOnce is the whole log right after act, and afterAnimation holds just
    // what is added later, so an empty afterAnimation also asserts that nothing arrives late.
    struct Case {
        const char* name;
        bool withTabs;
        // Calls logged during arrange are cleared before act runs, so they do not belong in the
        // expected lists.
        std::function<void(Scene&)> arrange;
        std::function<void(Scene&)> act;
        Strings atOnce;
        Strings afterAnimation;
    };
    auto none = [](Scene&) {};
    // In stack and tab changes the leaving side gets each half first: willDisappear, willAppear,
    // then didDisappear, didAppear. Presenting and dismissing differ in the second half, where the
    // arriving side's didAppear comes before the leaving side's didDisappear. A container is told
    // before its child, so N stands before A wherever both are affected. A load comes first, since
    // the view must exist before it can appear.
    const std::vector<Case> cases = {
        { "push",
          false,
          none,
          [](Scene& s) { s.nav->pushViewController(s.b, false); },
          { "B.load", "A.willDisappear", "B.willAppear", "A.didDisappear", "B.didAppear" },
          {} },
        { "push animated",
          false,
          none,
          [](Scene& s) { s.nav->pushViewController(s.b, true); },
          { "B.load", "A.willDisappear", "B.willAppear" },
          { "A.didDisappear", "B.didAppear" } },
        { "pop",
          false,
          [](Scene& s) { s.nav->pushViewController(s.b, false); },
          [](Scene& s) { s.nav->popViewController(false); },
          { "B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear" },
          {} },
        { "pop animated",
          false,
          [](Scene& s) { s.nav->pushViewController(s.b, false); },
          [](Scene& s) { s.nav->popViewController(true); },
          { "B.willDisappear", "A.willAppear" },
          { "B.didDisappear", "A.didAppear" } },
        { "pop to root animated",
          false,
          [](Scene& s) {
              // B is covered by C before the pop, so it has had its disappearance calls already.
              // Popping to the root removes B without any further call, and the row expects
              // entries for C and A alone.
              s.nav->pushViewController(s.b, false);
              s.nav->pushViewController(s.c, false);
          },
          [](Scene& s) { s.nav->popToRootViewController(true); },
          { "C.willDisappear", "A.willAppear" },
          { "C.didDisappear", "A.didAppear" } },
        { "new stack",
          false,
          [](Scene& s) { s.nav->pushViewController(s.b, false); },
          [](Scene& s) {
              // A stays on the stack but is covered both before and after, so it gets no call. B,
              // the old top, leaves and C, the new top, loads and arrives, just as in a push.
              s.nav->setViewControllers({ s.a, s.c }, false);
          },
          { "C.load", "B.willDisappear", "C.willAppear", "B.didDisappear", "C.didAppear" },
          {} },
        { "present",
          false,
          none,
          [](Scene& s) { s.nav->presentViewController(s.c, false); },
          { "C.load", "N.willDisappear", "A.willDisappear", "C.willAppear", "C.didAppear", "N.didDisappear",
            "A.didDisappear" },
          {} },
        { "present animated",
          false,
          none,
          [](Scene& s) { s.a->presentViewController(s.c, true); },
          { "C.load", "N.willDisappear", "A.willDisappear", "C.willAppear" },
          { "C.didAppear", "N.didDisappear", "A.didDisappear" } },
        { "dismiss",
          false,
          [](Scene& s) { s.nav->presentViewController(s.c, false); },
          [](Scene& s) { s.c->dismissViewController(false); },
          { "C.willDisappear", "N.willAppear", "A.willAppear", "N.didAppear", "A.didAppear", "C.didDisappear" },
          {} },
        { "dismiss animated",
          false,
          [](Scene& s) { s.nav->presentViewController(s.c, false); },
          [](Scene& s) { s.a->dismissViewController(true); },
          { "C.willDisappear", "N.willAppear", "A.willAppear" },
          { "N.didAppear", "A.didAppear", "C.didDisappear" } },
        { "tab change",
          true,
          none,
          [](Scene& s) { s.tabs->setSelectedIndex(1); },
          { "D.load", "N.willDisappear", "A.willDisappear", "D.willAppear", "N.didDisappear", "A.didDisappear",
            "D.didAppear" },
          {} },
        { "push on a tab not shown",
          true,
          [](Scene& s) { s.tabs->setSelectedIndex(1); },
          [](Scene& s) { s.nav->pushViewController(s.b, true); },
          { "B.load" },
          {} },
        { "a transition completes the running one first",
          false,
          none,
          [](Scene& s) {
              // The push is still running when the pop starts. It is brought to its end first, so
              // A.didDisappear and B.didAppear stand before the pop's own B.willDisappear. Seven
              // entries are there at once, and just the pop's two last calls wait for the clock.
              s.nav->pushViewController(s.b, true);
              s.nav->popViewController(true);
          },
          { "B.load", "A.willDisappear", "B.willAppear", "A.didDisappear", "B.didAppear", "B.willDisappear",
            "A.willAppear" },
          { "B.didDisappear", "A.didAppear" } },
    };

    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A vector of its own for each row, separate from the fixture's log, so no row can see the
        // calls of another.
        auto callLog = std::make_shared<Strings>();
        Scene scene(callLog);
        if (tc.withTabs) {
            // N comes first and is the tab shown at the start. D at index 1 is not loaded yet,
            // which is why the tab change row begins with D.load.
            scene.tabs->setViewControllers({ scene.nav, scene.d });
            window->setRootViewController(scene.tabs);
        } else {
            window->setRootViewController(scene.nav);
        }
        tc.arrange(scene);
        // Time passes before the log is cleared, so calls that arrange left pending land in the
        // part that is thrown away. Clearing first would let them leak into the expectations of
        // act.
        driver.advance(1);
        callLog->clear();

        tc.act(scene);
        // This has to be compared before the clock moves; afterwards the two halves of an animated
        // transition could no longer be told apart.
        EXPECT_EQ(*callLog, tc.atOnce);
        // The second check compares the whole log, not the new entries alone. For "push animated"
        // that is 3 entries plus 2, so 5 in order, and a repeated early call would fail too.
        Strings all = tc.atOnce;
        all.insert(all.end(), tc.afterAnimation.begin(), tc.afterAnimation.end());
        // Rows with animated pushes and pops are advanced by the presentation's duration as well,
        // so they count on it being no shorter than a push.
        driver.advance(kPresentTransitionSeconds);
        EXPECT_EQ(*callLog, all);
        // The window belongs to the fixture and outlives the row, so the row's controllers are
        // taken off it before the scene is destroyed. The calls this causes come after the last
        // comparison and are not checked.
        window->setRootViewController(nullptr);
        driver.settle();
    }
}

// Follows one presentation from start to end: what the window holds before it, halfway through,
// once it has arrived, and after the dismissal. Visibility of the window itself is checked at both
// ends.
TEST_F(AppearanceTest, TheWindowShowsItsRootAndTheViewsOfThePresentation) {
    auto nav = NavigationController::make(ViewController::make());
    auto presented = std::make_shared<Logged<ViewController>>("P", log);
    // Hidden before the root is set, so the first check covers a root that is given to a window
    // nobody sees.
    window->setHidden(true);
    window->setRootViewController(nav);
    EXPECT_EQ(nav->appearanceState(), AppearanceState::Disappeared) << "a hidden window shows nothing";
    window->makeKeyAndVisible();
    // The state is read from the screen inside the stack, which shows that the window's visibility
    // is passed down through the container.
    EXPECT_EQ(nav->topViewController()->appearanceState(), AppearanceState::Appeared);
    ASSERT_EQ(window->subviews().front(), nav->view());

    bool presentedDone = false;
    nav->topViewController()->presentViewController(presented, true, [&] { presentedDone = true; });
    EXPECT_EQ(nav->presentedViewController(), presented.get());
    EXPECT_EQ(presented->presentingViewController(), nav.get()) << "the root of the tree presents";
    // The presentation layer holds the values in flight, unlike the view's own frame. 667 is the
    // screen's height, so the view starts just below the bottom edge.
    EXPECT_EQ(presented->view()->layer().presentation().frame().y(), 667) << "it rises from below the screen";
    // Two halves add up to the full duration. After the first the view must be strictly between
    // 667 and 0 and the completion still open; after the second both must be finished.
    driver.advance(kPresentTransitionSeconds / 2);
    EXPECT_GT(presented->view()->layer().presentation().frame().y(), 0);
    EXPECT_LT(presented->view()->layer().presentation().frame().y(), 667);
    EXPECT_FALSE(presentedDone);
    driver.advance(kPresentTransitionSeconds / 2);
    EXPECT_TRUE(presentedDone);
    EXPECT_EQ(presented->view()->frame(), window->bounds());
    EXPECT_EQ(nav->view()->superview(), nullptr) << "the covered tree leaves the window";

    bool dismissed = false;
    // The covered tree has to return before the clock moves, or there would be nothing behind the
    // view that slides away. The leaving view is checked after the animation.
    presented->dismissViewController(true, [&] { dismissed = true; });
    EXPECT_EQ(nav->view()->superview(), window.get()) << "the covered tree is back under the leaving one";
    driver.advance(kPresentTransitionSeconds);
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(presented->view()->superview(), nullptr);
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_EQ(presented->presentingViewController(), nullptr);

    // No controller changes place here. Hiding and showing the window alone must move the screen's
    // state back and forth.
    window->setHidden(true);
    EXPECT_EQ(nav->topViewController()->appearanceState(), AppearanceState::Disappeared);
    window->setHidden(false);
    EXPECT_EQ(nav->topViewController()->appearanceState(), AppearanceState::Appeared);
}

// Covers three answers to a present or dismiss call: refusal while something is already presented,
// dismissal asked from deep inside the presented stack, and a dismissal that has nothing to close.
TEST_F(AppearanceTest, ASecondPresentationIsRefusedAndDismissingFromInsideThePresentedStackWorks) {
    auto home = NavigationController::make(ViewController::make());
    window->setRootViewController(home);
    auto loginScreen = ViewController::make();
    auto login = NavigationController::make(loginScreen);
    home->presentViewController(login, false);

    // Capturing starts before the refused call, so that its message is caught.
    fnd::LogCapture capture;
    bool ran = false;
    // Asked of the screen inside home, the request still meets the login stack that home presents.
    // The existing presentation must survive untouched, which the check of presentedViewController
    // shows.
    home->topViewController()->presentViewController(ViewController::make(), false, [&] { ran = true; });
    EXPECT_FALSE(ran) << "a refused presentation runs no completion";
    EXPECT_TRUE(capture.contains("already presents"));
    EXPECT_EQ(home->presentedViewController(), login.get());

    // The login stack's own screen dismisses the whole stack.
    auto signUp = ViewController::make();
    login->pushViewController(signUp, false);
    // signUp was pushed, not presented, so the answer comes from the stack that contains it. That
    // is also how its dismiss call finds home and takes away login with everything on it.
    EXPECT_EQ(signUp->presentingViewController(), home.get());
    signUp->dismissViewController(false);
    EXPECT_EQ(home->presentedViewController(), nullptr);
    EXPECT_EQ(login->view()->superview(), nullptr);

    // With nothing to dismiss the completion still runs.
    bool completed = false;
    // The clock is not advanced before the check, so the completion must have run by the time the
    // call returns.
    home->dismissViewController(false, [&] { completed = true; });
    EXPECT_TRUE(completed);
}

// A presents B and B presents C. Dismissing on A removes both at once, and the log may name only
// the two screens that change visibility: C, which was on top, and A, which comes back.
TEST_F(AppearanceTest, DismissingFromTheBottomTakesTheWholePresentedChain) {
    auto base = std::make_shared<Logged<ViewController>>("A", log);
    auto first = std::make_shared<Logged<ViewController>>("B", log);
    auto second = std::make_shared<Logged<ViewController>>("C", log);
    window->setRootViewController(base);
    base->presentViewController(first, false);
    first->presentViewController(second, false);
    // Drops the calls of the two presentations, so the comparison holds the dismissal alone.
    log->clear();
    base->dismissViewController(true);
    driver.advance(kPresentTransitionSeconds);
    EXPECT_EQ(*log, (Strings { "C.willDisappear", "A.willAppear", "A.didAppear", "C.didDisappear" }))
        << "the covered middle one never shows";
    EXPECT_EQ(base->presentedViewController(), nullptr);
    // The middle link has to be cut too. Checking base alone would miss a B that still holds on to
    // C.
    EXPECT_EQ(first->presentedViewController(), nullptr);
    EXPECT_EQ(first->view()->superview(), nullptr);
    EXPECT_EQ(second->view()->superview(), nullptr);
    EXPECT_EQ(base->view()->superview(), window.get());
}

namespace {

// A screen that makes itself the window's root when it first appears, as a main screen
// presented over a start-up screen does.
class TakesTheWindow : public Logged<ViewController> {
public:
    TakesTheWindow(uitest::CallLog log, std::shared_ptr<Window> window)
        : Logged<ViewController>("M", std::move(log)), m_window(std::move(window)) {}
    void viewWillAppear(bool animated) override {
        // The base call comes first so that M.willAppear is in the log before the root changes;
        // the test expects G.didDisappear after it.
        Logged<ViewController>::viewWillAppear(animated);
        // Once this screen is the root, a later appearance must not set it again.
        if (m_window->rootViewController().get() != this) {
            m_window->setRootViewController(sharedController());
        }
    }

private:
    // A shared hold: while this screen is the root, window and screen refer to each other. The
    // fixture's TearDown sets a null root, which lets the screen go.
    std::shared_ptr<Window> m_window;
};

} // namespace

// The root changes from within the presentation's own willAppear call. Each screen must still get
// its calls once and in order, the links between guide and main must be gone, and the completion
// must run.
TEST_F(AppearanceTest, APresentedScreenCanBecomeTheWindowsRootWhileItArrives) {
    auto guide = std::make_shared<Logged<ViewController>>("G", log);
    auto main = std::make_shared<TakesTheWindow>(log, window);
    window->setRootViewController(guide);
    // Added after the root's view, so it lies above it. The new root's view has to be put at the
    // back and not appended, or it would cover this one.
    auto overlay = View::make({ 0, 0, 110, 110 });
    window->addSubview(overlay);
    log->clear();

    bool completed = false;
    guide->presentViewController(main, true, [&] { completed = true; });
    // Everything up to the clock's advance is already true when the present call returns, because
    // the root is replaced inside it.
    EXPECT_EQ(window->rootViewController(), main);
    EXPECT_EQ(guide->view()->superview(), nullptr) << "the presenting screen is gone";
    EXPECT_EQ(guide->presentedViewController(), nullptr);
    EXPECT_EQ(main->presentingViewController(), nullptr);
    EXPECT_EQ(window->subviews().front(), main->view()) << "the new root is at the back";
    EXPECT_EQ(window->subviews().back(), overlay) << "what was shown over the window stays on top";
    driver.advance(kPresentTransitionSeconds);
    EXPECT_TRUE(completed);
    EXPECT_EQ(*log, (Strings { "M.load", "G.willDisappear", "M.willAppear", "G.didDisappear", "M.didAppear" }));
    EXPECT_EQ(main->appearanceState(), AppearanceState::Appeared);
    // The view was on its way up when it became the root, so its final frame is checked as well as
    // its state.
    EXPECT_EQ(main->view()->frame(), window->bounds());
}
