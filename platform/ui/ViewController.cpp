/*
 * Drives a screen controller: it makes the view on demand, steps the controller and its children
 * through appearing and disappearing, and links controllers as parents, children and presenters.
 * Presenting and dismissing climb to the root of the containment tree, start the will calls, then
 * hand the view moves and a closing function to runTransition(). finishRunningTransition() runs
 * that function once, at the animation's end or earlier when another change arrives, and it
 * delivers the did calls and tidies the links. Hooks and closing functions can call back in here,
 * so several methods hold a strong reference to themselves and check the state again afterwards.
 * Child and presented links own their target, presenter links are weak and parent links are raw.
 */
#include "platform/ui/ViewController.h"

#include "platform/device/Device.h"
#include "platform/foundation/Log.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace ui {

namespace {

// Shared by all controllers and raised before use, so the first id is 1 and 0 can stand for "no
// transition running".
uint64_t s_transitionSerial = 0;

// Gives null for a null controller or one that no shared_ptr owns, where sharedController() would
// throw.
std::shared_ptr<ViewController> shared(ViewController* controller) {
    if (!controller) {
        return nullptr;
    }
    return std::static_pointer_cast<ViewController>(controller->weak_from_this().lock());
}

// The first view of `chain` that stands directly in `window`.
View* firstViewIn(const std::vector<std::shared_ptr<ViewController>>& chain, const Window* window) {
    // The chain runs from the presenter upwards, so the first match is also the lowest presented
    // view in the window. Asking isViewLoaded() first keeps the search from loading views.
    for (const auto& c : chain) {
        if (c->isViewLoaded() && c->view()->superview() == window) {
            return c->view().get();
        }
    }
    return nullptr;
}

} // namespace

// Controllers must be owned by a shared_ptr, because view loading, appearance changes and
// transitions call shared_from_this().
std::shared_ptr<ViewController> ViewController::make() {
    return std::make_shared<ViewController>();
}

ViewController::ViewController() : m_navigationItem(std::make_shared<NavigationItem>()) {}

// Children may outlive this container through other owners, and their parent pointer is raw, so it
// has to be cleared here.
ViewController::~ViewController() {
    for (auto& child : m_children) {
        child->m_parent = nullptr;
    }
}

// --- the view -------------------------------------------------------------------------

const std::shared_ptr<View>& ViewController::view() {
    loadViewIfNeeded();
    return m_view;
}

void ViewController::loadViewIfNeeded() {
    // m_loadingView stops recursion when loadView() itself calls view(). Such a call returns
    // whatever is set so far, which is null until setView() has run.
    if (m_view || m_loadingView) {
        return;
    }
    // Keeps the controller alive while overridable hooks run, in case one of them drops the last
    // outside reference.
    auto self = sharedController();
    m_loadingView = true;
    loadView();
    if (!m_view) {
        // An override that set no view falls back to the plain one, so viewDidLoad() can count on
        // a view being there.
        ViewController::loadView();
    }
    m_loadingView = false;
    viewDidLoad();
}

void ViewController::loadView() {
    auto view = View::make(Screen::main().bounds());
    view->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    setView(std::move(view));
}

void ViewController::setView(std::shared_ptr<View> view) {
    if (m_view == view) {
        return;
    }
    // The old view is unhooked before the new one is linked, otherwise events in a discarded view
    // would still travel to this controller.
    if (m_view) {
        m_view->setNextResponderOverride({});
    }
    m_view = std::move(view);
    if (m_view) {
        m_view->setNextResponderOverride(weak_from_this());
    }
}

// Reads m_view directly, so walking the responder chain does not load a view; without one the
// chain ends here.
Responder* ViewController::nextResponder() const {
    return m_view ? m_view->superview() : nullptr;
}

std::string ViewController::typeName() const {
    return shortTypeName(typeid(*this));
}

// --- appearance -----------------------------------------------------------------------

std::vector<ViewController*> ViewController::appearanceChildren() const {
    std::vector<ViewController*> out;
    for (const auto& child : m_children) {
        out.push_back(child.get());
    }
    return out;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    // Tested twice, because finishing the running transition below runs its closing function,
    // which can change m_appearance.
    auto ignored = [&] {
        return appearing
                   ? (m_appearance == AppearanceState::Appearing || m_appearance == AppearanceState::Appeared)
                   : (m_appearance == AppearanceState::Disappearing || m_appearance == AppearanceState::Disappeared);
    };
    if (ignored()) {
        return;
    }
    auto self = sharedController();
    // Ends the old transition first so that its did call is not lost. A presenter still
    // Disappearing that is told to appear becomes Disappeared here and only then Appearing.
    finishRunningTransition();
    if (ignored()) {
        return;
    }
    loadViewIfNeeded();
    const AppearanceState state = appearing ? AppearanceState::Appearing : AppearanceState::Disappearing;
    // Set before the hook runs, so a repeated call for the same direction from inside the hook is
    // dropped.
    m_appearance = state;
    m_appearanceAnimated = animated;
    if (appearing) {
        viewWillAppear(animated);
    } else {
        viewWillDisappear(animated);
    }
    // When the hook reversed the direction, the nested call has already informed the children;
    // going on would send them the outdated one.
    if (m_appearance != state) {
        return; // the hook moved on already
    }
    // Strong copies, since the hooks of one child may add, remove or release others during the
    // loop.
    std::vector<std::shared_ptr<ViewController>> children;
    for (auto* child : appearanceChildren()) {
        children.push_back(shared(child));
    }
    for (auto& child : children) {
        // Skips children that a sibling's hook has taken out of this container meanwhile.
        if (child && child->m_parent == this) {
            child->beginAppearanceTransition(appearing, animated);
        }
    }
}

void ViewController::endAppearanceTransition() {
    // Does nothing unless a begin call is pending, so closing functions may call this without
    // checking whether the appearance was ever started.
    if (m_appearance != AppearanceState::Appearing && m_appearance != AppearanceState::Disappearing) {
        return;
    }
    auto self = sharedController();
    const bool appearing = m_appearance == AppearanceState::Appearing;
    const AppearanceState state = appearing ? AppearanceState::Appeared : AppearanceState::Disappeared;
    m_appearance = state;
    if (appearing) {
        viewDidAppear(m_appearanceAnimated);
    } else {
        viewDidDisappear(m_appearanceAnimated);
    }
    if (m_appearance != state) {
        return;
    }
    std::vector<std::shared_ptr<ViewController>> children;
    for (auto* child : appearanceChildren()) {
        children.push_back(shared(child));
    }
    // Ends just the children that are midway in the same direction; one that is already settled,
    // or heading the other way, is left alone.
    const AppearanceState childState = appearing ? AppearanceState::Appearing : AppearanceState::Disappearing;
    for (auto& child : children) {
        if (child && child->m_parent == this && child->m_appearance == childState) {
            child->endAppearanceTransition();
        }
    }
}

// Works from any state: an Appeared or Appearing child gets will-disappear and did-disappear, a
// Disappearing one just the did call, a Disappeared one nothing.
void ViewController::childLeftVisibleSet(ViewController& child, bool animated) {
    if (child.m_appearance == AppearanceState::Appeared || child.m_appearance == AppearanceState::Appearing) {
        child.beginAppearanceTransition(false, animated);
    }
    child.endAppearanceTransition();
}

// While the container is still Appearing this does nothing, because its own
// endAppearanceTransition() will reach the child. Ending it here too early would put the child's
// did call before the container's.
void ViewController::endChildAppearing(ViewController& child) {
    if (m_appearance == AppearanceState::Appeared && child.m_appearance == AppearanceState::Appearing) {
        child.endAppearanceTransition();
    }
}

// --- transitions ----------------------------------------------------------------------

void ViewController::runTransition(bool animated, double seconds, std::function<void()> animations,
                                   std::function<void()> done) {
    // Must come before the fields below are filled, as the previous closing function would
    // otherwise be overwritten without having run.
    finishRunningTransition();
    const uint64_t id = ++s_transitionSerial;
    m_transitionId = id;
    m_transitionDone = std::move(done);
    // Without animation the closing function runs before this call returns, so callers must have
    // their state and will calls in place beforehand.
    if (!animated || !ViewAnimation::areAnimationsEnabled()) {
        if (animations) {
            ViewAnimation::performWithoutAnimation(animations);
        }
        finishRunningTransition();
        return;
    }
    // A weak reference, so a pending animation does not keep a released controller alive.
    std::weak_ptr<Responder> weak = weak_from_this();
    ViewAnimation::animate(
        seconds, 0, kAnimationCurveEaseInOut, animations ? std::move(animations) : [] {},
        [weak, id](bool) {
            auto self = std::static_pointer_cast<ViewController>(weak.lock());
            // The id tells a late callback from the current transition. If transition 7 was
            // completed early and 8 is running, the callback of 7 finds 8 and does nothing. The
            // finished flag is ignored, so an interrupted animation also closes its transition.
            if (self && self->m_transitionId == id) {
                self->finishRunningTransition();
            }
        });
}

void ViewController::finishRunningTransition() {
    if (!m_transitionDone) {
        return;
    }
    // The closing function may release the last other reference to this controller. lock() is used
    // because it yields null instead of throwing when there is no owner.
    auto self = weak_from_this().lock();
    // Moved out and cleared before the call, so that a nested finish finds nothing to run and a
    // transition started by the closing function is not wiped afterwards.
    auto done = std::move(m_transitionDone);
    m_transitionDone = nullptr;
    m_transitionId = 0;
    done();
}

// --- title and items ------------------------------------------------------------------

void ViewController::setTitle(std::string title) {
    // A tab item that does not exist yet is not made here; tabBarItem() picks up m_title when it
    // is first asked for.
    m_title = std::move(title);
    m_navigationItem->setTitle(m_title);
    if (m_tabBarItem) {
        m_tabBarItem->setTitle(m_title);
    }
}

const std::shared_ptr<TabBarItem>& ViewController::tabBarItem() {
    if (!m_tabBarItem) {
        m_tabBarItem = TabBarItem::make(m_title, nullptr, nullptr);
    }
    return m_tabBarItem;
}

// Setting null is allowed: the next tabBarItem() call makes a fresh item from the title.
void ViewController::setTabBarItem(std::shared_ptr<TabBarItem> item) {
    m_tabBarItem = std::move(item);
    if (auto* tabs = tabBarController()) {
        tabs->tabItemsChanged();
    }
}

// --- containment ----------------------------------------------------------------------

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
    if (!child || child.get() == this || child->m_parent == this) {
        return;
    }
    // Walks from here to the root. Adding an ancestor as a child would close a loop, and the
    // upward searches in this class would then not end.
    for (ViewController* up = this; up; up = up->m_parent) {
        if (up == child.get()) {
            fnd::log("ViewController: a controller cannot be its own descendant");
            return;
        }
    }
    // Done after the checks, so a refused child stays with its former parent. Views and appearance
    // states are not touched here.
    child->removeFromParentViewController();
    m_children.push_back(child);
    child->m_parent = this;
}

void ViewController::removeFromParentViewController() {
    if (!m_parent) {
        return;
    }
    // The parent's list may hold the last reference; without this one, erasing the entry would
    // destroy the controller before m_parent is cleared.
    auto self = sharedController();
    auto& siblings = m_parent->m_children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    m_parent = nullptr;
}

// Starts at the parent, so a navigation controller asking for itself gets an outer one or null.
NavigationController* ViewController::navigationController() const {
    for (ViewController* up = m_parent; up; up = up->m_parent) {
        if (auto* nav = dynamic_cast<NavigationController*>(up)) {
            return nav;
        }
    }
    return nullptr;
}

TabBarController* ViewController::tabBarController() const {
    for (ViewController* up = m_parent; up; up = up->m_parent) {
        if (auto* tabs = dynamic_cast<TabBarController*>(up)) {
            return tabs;
        }
    }
    return nullptr;
}

ViewController* ViewController::containmentRoot() {
    ViewController* c = this;
    while (c->m_parent) {
        c = c->m_parent;
    }
    return c;
}

// --- layout guides --------------------------------------------------------------------

const std::shared_ptr<LayoutGuide>& ViewController::topLayoutGuide() {
    if (!m_topGuide) {
        m_topGuide = std::make_shared<LayoutGuide>(LayoutGuide::Edge::Top, sharedController());
    }
    return m_topGuide;
}

const std::shared_ptr<LayoutGuide>& ViewController::bottomLayoutGuide() {
    if (!m_bottomGuide) {
        m_bottomGuide = std::make_shared<LayoutGuide>(LayoutGuide::Edge::Bottom, sharedController());
    }
    return m_bottomGuide;
}

double ViewController::topBarsLength() const {
    Rect status = Application::shared().statusBarFrame();
    // The shorter side is the bar's thickness whichever way the frame lies: 320 x 20 and 20 x 480
    // both give 20, and an empty frame gives 0.
    double length = std::min(status.width(), status.height());
    if (auto* nav = navigationController(); nav && !nav->isNavigationBarHidden()) {
        length += kNavigationBarHeight;
    }
    return length;
}

double ViewController::bottomBarsLength() const {
    if (auto* tabs = tabBarController(); tabs && tabs->isViewLoaded() && !tabs->tabBar().isHidden()) {
        return tabs->tabBar().frame().height();
    }
    return 0;
}

// Views not loaded yet are skipped rather than loaded, but the walk still goes on to the children.
void ViewController::layoutGuidesChanged() {
    if (m_view) {
        m_view->setNeedsLayout();
    }
    for (auto& child : m_children) {
        child->layoutGuidesChanged();
    }
}

// --- presentation ---------------------------------------------------------------------

ViewController* ViewController::presentedViewController() const {
    // Presentations are stored on the containment root, so a child has to look upwards to find
    // them.
    for (const ViewController* c = this; c; c = c->m_parent) {
        if (c->m_presented) {
            return c->m_presented.get();
        }
    }
    return nullptr;
}

ViewController* ViewController::presentingViewController() const {
    for (const ViewController* c = this; c; c = c->m_parent) {
        if (auto presenter = c->m_presenting.lock()) {
            return presenter.get();
        }
    }
    return nullptr;
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
    if (!controller) {
        return;
    }
    // Whichever controller in the tree is asked, the root becomes the presenter.
    auto root = shared(containmentRoot());
    // Completes a dismissal still in progress, which clears m_presented; otherwise presenting
    // right after an animated dismissal would be refused below.
    root->finishRunningTransition();
    if (root->m_presented) {
        fnd::logf("ViewController: %s already presents %s; %s is not presented", root->typeName().c_str(),
                  root->m_presented->typeName().c_str(), controller->typeName().c_str());
        return;
    }
    // Refuses a child of a container, a window's root, a controller already presented and the root
    // itself, since each would give one view two places.
    if (controller->m_parent || controller->m_windowRoot || !controller->m_presenting.expired() ||
        controller.get() == root.get()) {
        fnd::logf("ViewController: %s is already on screen elsewhere and cannot be presented",
                  controller->typeName().c_str());
        return;
    }
    // Handled before the window check, so an alert does not need the presenter to be in a window,
    // and no appearance calls are sent to the presenter here.
    if (auto* alert = dynamic_cast<AlertController*>(controller.get())) {
        root->m_presented = controller;
        controller->m_presenting = root;
        alert->showInAlertWindow(animated, std::move(completion));
        return;
    }
    Window* window = root->isViewLoaded() ? root->m_view->window() : nullptr;
    if (!window) {
        fnd::logf("ViewController: %s is not in a window and cannot present", root->typeName().c_str());
        return;
    }
    // Linked before the view is loaded, so that a dismissal called from viewDidLoad() finds the
    // presentation and can undo it.
    root->m_presented = controller;
    controller->m_presenting = root;
    const std::shared_ptr<View> presentedView = controller->view();
    if (root->m_presented != controller) {
        return; // its viewDidLoad dismissed it again
    }
    const Rect bounds = window->bounds();
    const bool sheet = controller->m_modalPresentationStyle == ModalPresentationStyle::FormSheet &&
                       dev::userInterfaceIdiom() == dev::UserInterfaceIdiom::Pad;
    Rect target = bounds;
    if (sheet) {
        // In a window of 768 x 1024 the sheet is 540 x 620 at x = 384 - 270 = 114 and y = 512 -
        // 310 = 202. A window smaller than that in either direction limits the size.
        Size size { std::min(540.0, bounds.width()), std::min(620.0, bounds.height()) };
        target = { bounds.midX() - size.width / 2, bounds.midY() - size.height / 2, size.width, size.height };
        // Flexible margins keep the sheet's size and its central place when the window's size
        // changes, while a full-screen view stretches with it.
        presentedView->setAutoresizingMask(kAutoresizingFlexibleLeftMargin | kAutoresizingFlexibleRightMargin |
                                           kAutoresizingFlexibleTopMargin | kAutoresizingFlexibleBottomMargin);
    } else {
        presentedView->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    }
    // An animated presentation starts one window height below its target and slides up in the
    // transition.
    presentedView->setFrame(animated ? target.offsetBy(0, bounds.height()) : target);
    if (root->m_view->superview() == window) {
        window->insertSubviewAbove(presentedView, root->m_view.get());
    } else {
        window->addSubview(presentedView);
    }
    // These calls must precede runTransition(), because beginAppearanceTransition() completes the
    // root's running transition and would end the new one at once. A root that is not on screen
    // itself sends neither call.
    if (root->m_appearance == AppearanceState::Appeared || root->m_appearance == AppearanceState::Appearing) {
        root->beginAppearanceTransition(false, animated);
        controller->beginAppearanceTransition(true, animated);
    }
    // A raw pointer, because the closing function is stored in the presenter itself; a strong
    // reference there would be a cycle.
    ViewController* presenter = root.get();
    root->runTransition(
        animated, kPresentTransitionSeconds, [presentedView, target] { presentedView->setFrame(target); },
        [presenter, controller, sheet, completion = std::move(completion)] {
            controller->endAppearanceTransition();
            presenter->endAppearanceTransition();
            // The covered screen leaves the window, unless the presented one took its
            // place as the window's root meanwhile; a form sheet leaves it in sight.
            if (!sheet && presenter->m_presented == controller && presenter->m_view &&
                presenter->m_view->superview() == controller->view()->superview()) {
                // The presenter still owns the view, so dismissPresented() can put it back.
                presenter->m_view->removeFromSuperview();
            }
            if (completion) {
                completion();
            }
        });
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    // What the tree presents goes first; a second call then dismisses the tree itself. A child
    // inside a presented container reaches the presenter through the root.
    auto root = shared(containmentRoot());
    root->finishRunningTransition();
    if (root->m_presented) {
        root->dismissPresented(animated, std::move(completion));
    } else if (auto presenter = root->m_presenting.lock()) {
        presenter->dismissPresented(animated, std::move(completion));
    } else if (completion) {
        completion();
    }
}

void ViewController::dismissPresented(bool animated, std::function<void()> completion) {
    auto self = sharedController();
    finishRunningTransition();
    // If this controller presents B and B presents C, the chain is B, C. Each transition is
    // finished before the next link is read, so a dismissal under way higher up drops out of the
    // chain.
    std::vector<std::shared_ptr<ViewController>> chain;
    for (auto c = m_presented; c; c = c->m_presented) {
        c->finishRunningTransition();
        chain.push_back(c);
    }
    if (chain.empty()) {
        if (completion) {
            completion();
        }
        return;
    }
    // An alert on top of the chain goes first, without a show of its own.
    if (auto* alert = dynamic_cast<AlertController*>(chain.back().get())) {
        if (chain.size() == 1) {
            alert->hideFromAlertWindow(animated, std::move(completion));
            return;
        }
        // The alert is not the screen the user sees leaving, so it goes without animation and the
        // controller beneath it becomes the top of the chain.
        alert->hideFromAlertWindow(false, {});
        chain.pop_back();
    }
    // Set before the disappear hooks run, so that they can already ask isBeingDismissed().
    for (auto& c : chain) {
        c->m_beingDismissed = true;
    }
    auto top = chain.back();
    Window* window = top->isViewLoaded() ? top->view()->window() : nullptr;
    // A covered view left the window and missed its size changes, so it takes the current bounds
    // before it returns.
    if (window && m_view && m_view->superview() != window) {
        m_view->setFrame(window->bounds());
        // Goes below the lowest presented view. With B full screen and C a sheet over it, both are
        // in the window and this view belongs under B; put just under C it would hide B.
        View* lowest = firstViewIn(chain, window);
        if (lowest) {
            window->insertSubviewBelow(m_view, lowest);
        } else {
            window->addSubview(m_view);
        }
    }
    // Like in presenting, the will calls come before runTransition(), which would otherwise be
    // finished by them.
    if (top->m_appearance == AppearanceState::Appeared || top->m_appearance == AppearanceState::Appearing) {
        top->beginAppearanceTransition(false, animated);
        beginAppearanceTransition(true, animated);
    }
    std::shared_ptr<View> topView = top->isViewLoaded() ? top->view() : nullptr;
    const Rect bounds = window ? window->bounds() : Screen::main().bounds();
    // Without a window there is nothing to slide, so the closing function runs within this call.
    runTransition(
        animated && window, kPresentTransitionSeconds,
        [topView, bounds] {
            if (topView) {
                topView->setFrame(bounds.offsetBy(0, bounds.height()));
            }
        },
        [this, chain, completion = std::move(completion)] {
            endAppearanceTransition();
            // Unwinds from the top down. The top controller gets its pending did-disappear, and
            // those between, already Disappeared, get no further calls.
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                childLeftVisibleSet(**it, false);
                if ((*it)->m_view && (*it)->m_view->superview() && dynamic_cast<Window*>((*it)->m_view->superview())) {
                    (*it)->m_view->removeFromSuperview();
                }
                (*it)->m_presented.reset();
                (*it)->m_presenting.reset();
                (*it)->m_beingDismissed = false;
            }
            // Cleared just when it still names this chain, as the hooks above may have changed it.
            // The completion comes after this, so it can present something new.
            if (m_presented == chain.front()) {
                m_presented.reset();
            }
            if (completion) {
                completion();
            }
        });
}

void ViewController::detachFromPresenter() {
    // Clears the presenter's side just when it still points here, so a later presentation by the
    // same presenter is kept.
    if (auto presenter = m_presenting.lock(); presenter && presenter->m_presented.get() == this) {
        presenter->m_presented.reset();
    }
    m_presenting.reset();
}

void ViewController::dropPresentations() {
    // Holds every presented controller until the loop below is done, since resetting the links can
    // drop their last owner.
    std::vector<std::shared_ptr<ViewController>> chain;
    for (auto c = m_presented; c; c = c->m_presented) {
        c->finishRunningTransition();
        chain.push_back(c);
    }
    // Goes from the top down so that no controller loses its view while another still stands on
    // it. This controller's own appearance is not changed here, and no completion is called.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        auto& c = *it;
        if (auto* alert = dynamic_cast<AlertController*>(c.get())) {
            alert->hideFromAlertWindow(false, {});
            continue;
        }
        childLeftVisibleSet(*c, false);
        if (c->m_view && dynamic_cast<Window*>(c->m_view->superview())) {
            c->m_view->removeFromSuperview();
        }
        c->m_presented.reset();
        c->m_presenting.reset();
    }
    m_presented.reset();
}

} // namespace ui
