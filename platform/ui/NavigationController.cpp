/*
 * Keeps a stack of view controllers and brings the bar, the child list, the views and the
 * appearance calls into line with it. Push, pop and replace each work out the stack as it should
 * become and hand it to changeStack, the one place after construction that assigns m_stack. Before
 * the view is loaded, a change ends after the bookkeeping, and loadView later places whichever
 * view is then on top. Once loaded, a change of top inserts the new view and runs a transition,
 * whose completion takes the old view out.
 */
#include "platform/ui/NavigationController.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace ui {

namespace {

// A function-local static is built on first use, so a hook set during another file's static
// initialisation finds it ready.
NavigationController::PushHook& pushHook() {
    static NavigationController::PushHook s_hook;
    return s_hook;
}

bool contains(const std::vector<std::shared_ptr<ViewController>>& list, const ViewController* controller) {
    return std::any_of(list.begin(), list.end(), [&](const auto& c) { return c.get() == controller; });
}

} // namespace

std::shared_ptr<NavigationController> NavigationController::make(std::shared_ptr<ViewController> root) {
    return std::make_shared<NavigationController>(std::move(root));
}

// The back action has to wait for loadView, because weak_from_this() yields nothing while the
// object is still being constructed.
NavigationController::NavigationController(std::shared_ptr<ViewController> root)
    : m_bar(NavigationBar::make({ 0, 0, Screen::main().bounds().width(), kNavigationBarHeight })) {
    m_bar->setAutoresizingMask(kAutoresizingFlexibleWidth);
    if (root) {
        // No view and no appearance yet: the stack only records its root.
        addChildViewController(root);
        m_stack.push_back(std::move(root));
        // root was moved from on the line above, so the item is read through the stack.
        m_bar->setItems({ m_stack.back()->navigationItemPtr() });
    }
}

NavigationController::~NavigationController() {
    // The bar is shared with the view tree and may outlive the controller, so its items are
    // emptied here.
    m_bar->setItems({});
}

void NavigationController::setWillPushHook(PushHook hook) {
    pushHook() = std::move(hook);
}

std::vector<ViewController*> NavigationController::appearanceChildren() const {
    if (m_stack.empty() || !isViewLoaded()) {
        return {};
    }
    return { m_stack.back().get() };
}

ViewController* NavigationController::visibleViewController() const {
    ViewController* top = topViewController();
    if (!top) {
        return nullptr;
    }
    ViewController* presented = top->presentedViewController();
    return presented ? presented : top;
}

void NavigationController::placeBar() {
    Rect status = Application::shared().statusBarFrame();
    // The smaller side is the bar's thickness whichever way the frame is turned: 320 by 20 and 20
    // by 320 both give 20.
    double y = std::min(status.width(), status.height());
    m_bar->setFrame({ 0, y, view()->bounds().width(), kNavigationBarHeight });
}

void NavigationController::loadView() {
    auto container = View::make(Screen::main().bounds());
    container->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    setView(container);
    // placeBar reads view()->bounds(), so the container must already be set as the view.
    placeBar();
    m_bar->setHidden(m_barHidden);
    container->addSubview(m_bar);
    // The controller owns the bar and the bar owns this action, so capturing a shared pointer
    // would form a cycle and neither would be freed.
    std::weak_ptr<Responder> weak = weak_from_this();
    m_bar->setBackAction([weak] {
        if (auto nav = std::static_pointer_cast<NavigationController>(weak.lock())) {
            nav->popViewController(true);
        }
    });
    // changeStack leaves views alone until this view is loaded, so a top recorded earlier gets its
    // place here, beneath the bar.
    if (!m_stack.empty()) {
        auto& top = m_stack.back()->view();
        top->setFrame(container->bounds());
        top->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        container->insertSubviewBelow(top, m_bar.get());
    }
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    (void)animated;
    if (hidden == m_barHidden) {
        return;
    }
    m_barHidden = hidden;
    m_bar->setHidden(hidden);
    layoutGuidesChanged();
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
    if (!controller) {
        return;
    }
    if (contains(m_stack, controller.get())) {
        fnd::logf("NavigationController: %s is already on the stack", controller->typeName().c_str());
        return;
    }
    if (dynamic_cast<NavigationController*>(controller.get())) {
        fnd::log("NavigationController: a navigation controller cannot be pushed");
        return;
    }
    if (controller->parentViewController() || controller->isPresentedOrRoot()) {
        fnd::logf("NavigationController: %s is on screen elsewhere", controller->typeName().c_str());
        return;
    }
    if (auto& hook = pushHook()) {
        // Runs a copy, so a hook that calls setWillPushHook does not destroy the function being
        // executed. The stack is copied only afterwards and so includes changes the hook made to
        // it.
        auto run = hook;
        run(*this, *controller);
    }
    auto stack = m_stack;
    stack.push_back(std::move(controller));
    changeStack(std::move(stack), animated, Direction::Forward);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    // The root is never popped, so a stack of one or none is left as it is.
    if (m_stack.size() < 2) {
        return nullptr;
    }
    auto popped = m_stack.back();
    auto stack = m_stack;
    stack.pop_back();
    changeStack(std::move(stack), animated, Direction::Back);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
    if (m_stack.empty()) {
        return {};
    }
    return popToViewController(m_stack.front().get(), animated);
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(const ViewController* controller,
                                                                                       bool animated) {
    auto it = std::find_if(m_stack.begin(), m_stack.end(), [&](const auto& c) { return c.get() == controller; });
    if (it == m_stack.end()) {
        return {};
    }
    // Copied before changeStack replaces m_stack. With A, B, C, D and B as the target, C and D are
    // returned and A, B stay. A target that is already on top, or is not found, changes nothing.
    std::vector<std::shared_ptr<ViewController>> popped(it + 1, m_stack.end());
    if (popped.empty()) {
        return {};
    }
    std::vector<std::shared_ptr<ViewController>> stack(m_stack.begin(), it + 1);
    changeStack(std::move(stack), animated, Direction::Back);
    return popped;
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
    std::vector<std::shared_ptr<ViewController>> stack;
    for (auto& c : controllers) {
        // Nulls, repeats and navigation controllers are dropped without a log, the first of each
        // repeat being kept: A, null, B, A becomes A, B.
        if (c && !contains(stack, c.get()) && !dynamic_cast<NavigationController*>(c.get())) {
            stack.push_back(std::move(c));
        }
    }
    // A new top that was already on the stack counts as going back: A, B, C to A, B slides back,
    // while A, B to A, C slides forward.
    Direction direction =
        !stack.empty() && contains(m_stack, stack.back().get()) ? Direction::Back : Direction::Forward;
    changeStack(std::move(stack), animated, direction);
}

void NavigationController::changeStack(std::vector<std::shared_ptr<ViewController>> stack, bool animated,
                                       Direction direction) {
    // Holds the controller until the method returns, as the calls below may release the last other
    // reference to it.
    auto self = weak_from_this().lock();
    // Comes before the old top and the views are examined, since the completion of an earlier
    // transition removes a view and resets its frame.
    finishRunningTransition();
    auto oldTop = m_stack.empty() ? nullptr : m_stack.back();
    // These references keep the dropped controllers alive after m_stack is replaced, and the
    // completion's copy keeps them until it is released.
    std::vector<std::shared_ptr<ViewController>> removed;
    for (auto& c : m_stack) {
        if (!contains(stack, c.get())) {
            removed.push_back(c);
        }
    }
    for (auto& c : stack) {
        addChildViewController(c);
    }
    // Assigned before the removed controllers lose their parent, so a call to topViewController()
    // from then on gives the new top.
    m_stack = std::move(stack);
    for (auto& c : removed) {
        c->removeFromParentViewController();
    }
    auto newTop = m_stack.empty() ? nullptr : m_stack.back();

    std::vector<std::shared_ptr<NavigationItem>> items;
    for (auto& c : m_stack) {
        items.push_back(c->navigationItemPtr());
    }
    m_bar->setItems(std::move(items));
    if (auto* tabs = tabBarController()) {
        tabs->updateTabBarVisibility();
    }
    layoutGuidesChanged();
    // With the same top, as when B is taken out of A, B, C, no visible view changes and no
    // appearance calls are due.
    if (!isViewLoaded() || oldTop == newTop) {
        return;
    }

    const bool visible =
        appearanceState() == AppearanceState::Appeared || appearanceState() == AppearanceState::Appearing;
    // A slide needs both tops and a fully appeared controller. While the controller is still
    // appearing, the tops get their appearance calls without animation.
    const bool animate = animated && appearanceState() == AppearanceState::Appeared && oldTop && newTop;
    const Rect bounds = view()->bounds();
    const double width = bounds.width();
    // Checked first so that a view is not loaded merely to be taken away.
    std::shared_ptr<View> oldView = oldTop && oldTop->isViewLoaded() ? oldTop->view() : nullptr;
    std::shared_ptr<View> newView;
    if (newTop) {
        newView = newTop->view();
        newView->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        // For a width of 320, a pushed view starts at x 320 while the old one moves to -96; on a
        // pop the arriving view starts at -96 and the old one leaves to 320.
        newView->setFrame(animate ? bounds.offsetBy(direction == Direction::Forward ? width : -0.3 * width, 0)
                                  : bounds);
        // Going forward, the new view lies above the old and covers it. Going back, it lies
        // beneath and is uncovered, which needs the old view to be a sibling here; otherwise the
        // bar is the reference.
        if (direction == Direction::Forward || !oldView || oldView->superview() != view().get()) {
            view()->insertSubviewBelow(newView, m_bar.get());
        } else {
            view()->insertSubviewBelow(newView, oldView.get());
        }
    }
    if (visible) {
        if (oldTop) {
            oldTop->beginAppearanceTransition(false, animate);
        }
        if (newTop) {
            newTop->beginAppearanceTransition(true, animate);
        }
    }
    runTransition(
        animate, kPushTransitionSeconds,
        [oldView, newView, bounds, width, direction] {
            newView->setFrame(bounds);
            if (oldView) {
                oldView->setFrame(bounds.offsetBy(direction == Direction::Forward ? -0.3 * width : width, 0));
            }
        },
        [this, oldTop, newTop, oldView, bounds, removed] {
            // The old view is removed only if it still sits in this view and is not the one now
            // shown. Resetting its frame undoes the slide's offset.
            if (oldView && oldView->superview() == view().get() && (!newTop || oldView != newTop->view())) {
                oldView->removeFromSuperview();
                oldView->setFrame(bounds);
            }
            if (oldTop) {
                childLeftVisibleSet(*oldTop, false);
            }
            if (newTop) {
                endChildAppearing(*newTop);
            }
        });
}

} // namespace ui
