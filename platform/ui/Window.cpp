/*
 * Keeps track of the live windows, their stacking order and which of them is key, and swaps the
 * controller that fills a window. Constructors and destructors maintain a shared list of raw
 * pointers, and one rising counter stamps each window when it is made or brought to the front.
 * Lookups sort that list by level and stamp, so the last entry is frontmost. Replacing a root
 * first frees the new controller from its former place, then retires the old one, then installs
 * and shows the new view.
 */
#include "platform/ui/Window.h"

#include "platform/ui/AlertController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TouchDispatcher.h"
#include "platform/ui/ViewController.h"

#include <algorithm>

namespace ui {

namespace {

std::vector<Window*>& registry() {
    static std::vector<Window*> s_windows;
    return s_windows;
}

// Weak, so being key does not keep a window alive; once it is destroyed, keyWindow() returns null.
std::weak_ptr<Responder>& keySlot() {
    static std::weak_ptr<Responder> s_key;
    return s_key;
}

uint64_t s_nextOrder = 1;

} // namespace

std::shared_ptr<Window> Window::make() {
    return make(Screen::main().bounds());
}

std::shared_ptr<Window> Window::make(Rect frame) {
    return std::make_shared<Window>(frame);
}

Window::Window(Rect frame) : View(frame), m_order(s_nextOrder++), m_touches(std::make_unique<TouchDispatcher>(*this)) {
    layer().setHidden(true);
    registry().push_back(this);
}

Window::~Window() {
    // The controller is shared and may outlive the window, so its raw pointer back is cleared
    // here.
    if (m_rootViewController) {
        m_rootViewController->setWindowRoot(nullptr);
    }
    auto& r = registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

void Window::orderFront() {
    m_order = s_nextOrder++;
}

void Window::makeKeyAndVisible() {
    setHidden(false);
    orderFront();
    makeKeyWindow();
}

void Window::makeKeyWindow() {
    auto old = keyWindow();
    if (old.get() == this) {
        return;
    }
    // The slot changes before either hook runs, so isKeyWindow() is already false inside the old
    // window's resignKeyWindow().
    keySlot() = weak_from_this();
    if (old) {
        old->resignKeyWindow();
    }
    becomeKeyWindow();
}

bool Window::isKeyWindow() const {
    return keySlot().lock().get() == this;
}

std::shared_ptr<Window> Window::keyWindow() {
    return std::dynamic_pointer_cast<Window>(keySlot().lock());
}

std::shared_ptr<Window> Window::keyWindowForOverlays() {
    if (auto key = keyWindow(); key && key->windowLevel() == kWindowLevelNormal) {
        return key;
    }
    auto all = allWindows();
    // The list runs back to front, so walking it in reverse finds the frontmost match first.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (!(*it)->isHidden() && (*it)->windowLevel() == kWindowLevelNormal) {
            return *it;
        }
    }
    return nullptr;
}

Point Window::convertPointToScreen(Point point) const {
    Point o = frame().origin;
    return { point.x + o.x, point.y + o.y };
}

Point Window::convertPointFromScreen(Point point) const {
    Point o = frame().origin;
    return { point.x - o.x, point.y - o.y };
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (controller == m_rootViewController) {
        return;
    }
    auto self = sharedView();
    auto old = m_rootViewController;
    if (controller) {
        controller->detachFromPresenter();
        controller->removeFromParentViewController();
        // A controller that is still another window's root is given up there first; that nested
        // call with null ends before anything is installed here.
        if (controller->m_windowRoot && controller->m_windowRoot != this) {
            controller->m_windowRoot->setRootViewController(nullptr);
        }
    }
    // Set before the old root's callbacks run, so they already see the new root; the local copy
    // keeps the old controller alive until its teardown ends.
    m_rootViewController = controller;
    if (old) {
        old->setWindowRoot(nullptr);
        old->dropPresentations();
        if (old->isViewLoaded() && old->view()->superview() == this) {
            old->view()->removeFromSuperview();
        }
        // A root already disappearing skips the begin and only has its transition ended.
        if (old->appearanceState() == AppearanceState::Appeared ||
            old->appearanceState() == AppearanceState::Appearing) {
            old->beginAppearanceTransition(false, false);
        }
        old->endAppearanceTransition();
    }
    if (!controller) {
        return;
    }
    controller->setWindowRoot(this);
    const std::shared_ptr<View> view = controller->view();
    view->setFrame(bounds());
    view->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    if (view->superview() == this) {
        sendSubviewToBack(view.get());
    } else {
        insertSubview(view, 0);
    }
    // A root that arrives while it is appearing (it was being presented) keeps that
    // transition; otherwise it appears now when the window is shown.
    if (!isHidden() && controller->appearanceState() != AppearanceState::Appearing) {
        controller->beginAppearanceTransition(true, false);
        controller->endAppearanceTransition();
    }
}

void Window::visibilityChanged() {
    ViewController* top = m_rootViewController.get();
    // Stops beneath an alert: if the root presents A and A presents an alert, A gets the
    // transition.
    while (top && top->m_presented && !dynamic_cast<const AlertController*>(top->m_presented.get())) {
        top = top->m_presented.get();
    }
    if (!top) {
        return;
    }
    auto keep = top->sharedController();
    top->beginAppearanceTransition(!isHidden(), false);
    top->endAppearanceTransition();
}

TouchDispatcher& Window::touches() {
    return *m_touches;
}

std::vector<std::shared_ptr<Window>> Window::allWindows() {
    std::vector<std::shared_ptr<Window>> out;
    for (Window* w : registry()) {
        // The lock fails for a window still in its constructor or already being destroyed, so such
        // a window is left out.
        if (auto shared = std::dynamic_pointer_cast<Window>(w->weak_from_this().lock())) {
            out.push_back(std::move(shared));
        }
    }
    // Level outranks recency: level 0 with order 9 sorts behind level 2000 with order 1.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a->m_level != b->m_level) {
            return a->m_level < b->m_level;
        }
        return a->m_order < b->m_order;
    });
    return out;
}

} // namespace ui
