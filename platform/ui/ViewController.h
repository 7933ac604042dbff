#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/LayoutGuide.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Responder.h"

namespace ui {

class NavigationController;
class TabBarController;
class TabBarItem;
class View;
class Window;

// Where a controller is in showing its view: the appear and disappear calls move it
// around this cycle, and containers keep their visible children in step with themselves.
enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };

// How long the animated transitions take.
inline constexpr double kPushTransitionSeconds = 0.35;
inline constexpr double kPresentTransitionSeconds = 0.4;

// Manages one screen: a view made on first use, the calls around its appearing and
// disappearing, its place among other controllers (children of containers, the
// presenting chain), its navigation item and tab item, and the layout guides of the bars.
//
// Design notes:
//  1. The view is made on first use of view(): loadView() (which makes a plain view of
//     the screen's size unless overridden), then viewDidLoad(). The view's next responder
//     is the controller; the controller's is the view's superview.
//  2. Appearance: beginAppearanceTransition(appearing) calls viewWillAppear or
//     viewWillDisappear, endAppearanceTransition() the matching did call. Calls that
//     would repeat the current direction are dropped, so each controller sees
//     will/did pairs in order. A controller forwards both calls to appearanceChildren()
//     after its own hook; a child that leaves or joins a visible container is brought to
//     the container's state by the container.
//  3. Orders (A the controller leaving, B the one arriving). Push, pop, pop to root, a
//     new stack and a tab change: A will-disappear, B will-appear, A did-disappear, B
//     did-appear. Present: A will-disappear, B will-appear, B did-appear, A
//     did-disappear. Dismiss: B will-disappear, A will-appear, A did-appear, B
//     did-disappear. Without animation all four calls happen inside the call that
//     changes the screen; with animation the did calls follow when the animation ends,
//     on the main run loop's clock.
//  4. One transition at a time per controller: starting a transition, or a change of the
//     controller's own appearance, first completes the running one at once.
//  5. Presentation happens from the root of a containment tree (a window's root or a
//     presented controller): the presented view covers the window, the covered tree
//     leaves it once the presentation ends, and dismissing puts it back. A root that
//     already presents refuses a second presentation (logged); alert controllers are
//     shown in the alert window and leave the presenting screen as it is.
class ViewController : public Responder {
public:
    static std::shared_ptr<ViewController> make();
    ViewController();
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    std::shared_ptr<ViewController> sharedController() {
        return std::static_pointer_cast<ViewController>(shared_from_this());
    }

    // The view (design note 1).
    const std::shared_ptr<View>& view();
    bool isViewLoaded() const { return m_view != nullptr; }
    void loadViewIfNeeded();
    void setView(std::shared_ptr<View> view);
    virtual void loadView();
    virtual void viewDidLoad() {}

    // Appearance hooks (design notes 2 and 3).
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    virtual void didReceiveMemoryWarning() {}
    AppearanceState appearanceState() const { return m_appearance; }
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

    // Title, shown by a navigation bar (through the navigation item) and a tab item.
    const std::string& title() const { return m_title; }
    void setTitle(std::string title);
    NavigationItem& navigationItem() { return *m_navigationItem; }
    const std::shared_ptr<NavigationItem>& navigationItemPtr() const { return m_navigationItem; }
    // The tab bar item, made on first use with the title.
    const std::shared_ptr<TabBarItem>& tabBarItem();
    void setTabBarItem(std::shared_ptr<TabBarItem> item);
    bool hidesBottomBarWhenPushed() const { return m_hidesBottomBar; }
    void setHidesBottomBarWhenPushed(bool hides) { m_hidesBottomBar = hides; }

    // Containment.
    ViewController* parentViewController() const { return m_parent; }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return m_children; }
    // Adds a child (taking it from a former parent); the caller places its view.
    void addChildViewController(std::shared_ptr<ViewController> child);
    void removeFromParentViewController();
    // The nearest container of that kind above this controller.
    NavigationController* navigationController() const;
    TabBarController* tabBarController() const;

    // How this controller is shown when presented: over the whole window, or, on a tablet,
    // as a form sheet (540 x 620 points in the middle, the presenting screen around it).
    enum class ModalPresentationStyle { FullScreen = 0, FormSheet = 2 };
    ModalPresentationStyle modalPresentationStyle() const { return m_modalPresentationStyle; }
    void setModalPresentationStyle(ModalPresentationStyle style) { m_modalPresentationStyle = style; }

    // Modal presentation (design note 5). The completion runs when the presentation or
    // dismissal has ended; a refused presentation runs none.
    void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this controller's tree presents, or, when it presents nothing, the
    // presentation it is part of; with nothing to dismiss the completion runs at once.
    void dismissViewController(bool animated, std::function<void()> completion = {});
    // What this controller's tree presents, and who presents the tree it is in.
    ViewController* presentedViewController() const;
    ViewController* presentingViewController() const;
    // True from the start of the dismissal of this presented controller to its end.
    bool isBeingDismissed() const { return m_beingDismissed; }
    // Whether this controller is presented itself or is a window's root.
    bool isPresentedOrRoot() const { return m_windowRoot || !m_presenting.expired(); }

    // Layout guides: the bands the bars cover at the top and bottom of the view.
    const std::shared_ptr<LayoutGuide>& topLayoutGuide();
    const std::shared_ptr<LayoutGuide>& bottomLayoutGuide();
    // Their lengths: the status bar (when shown) and a shown navigation bar of the
    // enclosing navigation controller; a shown tab bar of the enclosing tab controller.
    double topBarsLength() const;
    double bottomBarsLength() const;

    Responder* nextResponder() const override;
    // The class name without namespace, for dumps and the driver.
    std::string typeName() const;

    // Who is shown on screen from this controller down: the top of the presented chain,
    // then the visible child of each container.
    virtual ViewController* visibleChild() const { return nullptr; }

protected:
    // The children whose appearance follows this controller's (default: every child).
    virtual std::vector<ViewController*> appearanceChildren() const;
    // The bars that the guides measure changed: lay out the views that depend on them.
    void layoutGuidesChanged();

    // Runs a transition: `animations` moves the views (animated over `seconds`, or at
    // once), `done` runs once when it is over or completed early (design note 4).
    void runTransition(bool animated, double seconds, std::function<void()> animations, std::function<void()> done);
    void finishRunningTransition();
    // Moves a child leaving this container's visible set to Disappeared (design note 2).
    void childLeftVisibleSet(ViewController& child, bool animated);
    // Ends a child's appearing when this container has fully appeared (else the
    // container's own end does it).
    void endChildAppearing(ViewController& child);

private:
    friend class Window;
    friend class AlertController;
    ViewController* containmentRoot();
    void finishPresentation(std::shared_ptr<ViewController> presented);
    void dismissPresented(bool animated, std::function<void()> completion);
    // Called by the window: this controller became or stopped being its root.
    void setWindowRoot(Window* window) { m_windowRoot = window; }
    void detachFromPresenter();
    // Takes down everything this controller presents at once, without transitions.
    void dropPresentations();

    std::shared_ptr<View> m_view;
    std::string m_title;
    std::shared_ptr<NavigationItem> m_navigationItem;
    std::shared_ptr<TabBarItem> m_tabBarItem;
    std::shared_ptr<LayoutGuide> m_topGuide;
    std::shared_ptr<LayoutGuide> m_bottomGuide;
    ViewController* m_parent { nullptr }; // cleared by the parent when the child leaves or the parent dies
    std::vector<std::shared_ptr<ViewController>> m_children;
    std::shared_ptr<ViewController> m_presented;
    std::weak_ptr<ViewController> m_presenting;
    Window* m_windowRoot { nullptr }; // the window this controller is the root of
    AppearanceState m_appearance { AppearanceState::Disappeared };
    bool m_appearanceAnimated { false };
    bool m_hidesBottomBar { false };
    bool m_loadingView { false };
    bool m_beingDismissed { false };
    ModalPresentationStyle m_modalPresentationStyle { ModalPresentationStyle::FullScreen };
    std::function<void()> m_transitionDone;
    uint64_t m_transitionId { 0 };
};

} // namespace ui
