/*
 * Keeps a set of child controllers and shows the view of the selected one beneath a tab bar.
 * Replacing the children, tapping a button and selecting in code all lead to select(), which swaps
 * the views and passes the appearance calls to the two children concerned. These paths share
 * m_tabs and m_selected, and the bar's items and highlight are set from them. The bar is built in
 * the constructor, so tabs can be set before loadView() puts the bar and the current child's view
 * into the container.
 */
#include "platform/ui/TabBarController.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

#include <algorithm>

namespace ui {

std::shared_ptr<TabBarController> TabBarController::make() {
    return std::make_shared<TabBarController>();
}

TabBarController::TabBarController() {
    Rect screen = Screen::main().bounds();
    m_tabBar = TabBar::make({ 0, screen.height() - kTabBarHeight, screen.width(), kTabBarHeight });
    m_tabBar->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleTopMargin);
}

TabBarController::~TabBarController() = default;

// Without a loaded view or a selected child there is nobody to pass appearance calls to, so the
// list is empty; otherwise it holds the selected child alone.
std::vector<ViewController*> TabBarController::appearanceChildren() const {
    if (!isViewLoaded() || !selectedViewController()) {
        return {};
    }
    return { selectedViewController() };
}

void TabBarController::loadView() {
    auto container = View::make(Screen::main().bounds());
    container->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    setView(container);
    Rect b = container->bounds();
    m_tabBar->setFrame({ 0, b.height() - kTabBarHeight, b.width(), kTabBarHeight });
    container->addSubview(m_tabBar);
    // The controller owns the bar and the bar holds this action, so a strong capture would form a
    // cycle that keeps both alive.
    std::weak_ptr<Responder> weak = weak_from_this();
    m_tabBar->setSelectAction([weak](size_t index) {
        if (auto tabs = std::static_pointer_cast<TabBarController>(weak.lock())) {
            tabs->setSelectedIndex(index);
        }
    });
    if (auto* selected = selectedViewController()) {
        auto& v = selected->view();
        v->setFrame(b);
        v->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        container->insertSubviewBelow(v, m_tabBar.get());
    }
}

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
    (void)animated;
    std::vector<std::shared_ptr<ViewController>> tabs;
    for (auto& c : controllers) {
        // Null entries, the controller itself, repeats and controllers for which
        // isPresentedOrRoot() holds are dropped: {a, null, a, b} becomes {a, b}.
        if (c && c.get() != this && std::find(tabs.begin(), tabs.end(), c) == tabs.end() && !c->isPresentedOrRoot()) {
            tabs.push_back(std::move(c));
        }
    }
    // Taken as an owning copy before m_tabs is replaced, because select() still has to send the
    // old child off after it has left the list.
    auto leaving = m_selected < m_tabs.size() ? m_tabs[m_selected] : nullptr;
    for (auto& c : m_tabs) {
        if (std::find(tabs.begin(), tabs.end(), c) == tabs.end()) {
            c->removeFromParentViewController();
        }
    }
    for (auto& c : tabs) {
        addChildViewController(c);
    }
    m_tabs = std::move(tabs);
    size_t index = 0;
    if (auto it = std::find(m_tabs.begin(), m_tabs.end(), leaving); it != m_tabs.end()) {
        index = static_cast<size_t>(it - m_tabs.begin());
    }
    tabItemsChanged();
    select(index, leaving);
}

void TabBarController::tabItemsChanged() {
    std::vector<std::shared_ptr<TabBarItem>> items;
    for (auto& c : m_tabs) {
        items.push_back(c->tabBarItem());
    }
    m_tabBar->setItems(std::move(items));
    m_tabBar->setSelectedIndex(m_selected);
}

void TabBarController::setSelectedIndex(size_t index) {
    if (index >= m_tabs.size() || index == m_selected) {
        return;
    }
    select(index, m_tabs[m_selected]);
}

void TabBarController::setSelectedViewController(const ViewController* controller) {
    auto it = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const auto& c) { return c.get() == controller; });
    if (it != m_tabs.end()) {
        setSelectedIndex(static_cast<size_t>(it - m_tabs.begin()));
    }
}

void TabBarController::select(size_t index, const std::shared_ptr<ViewController>& leaving) {
    // Held so that a callback made below cannot destroy the controller midway.
    auto self = weak_from_this().lock();
    finishRunningTransition();
    m_selected = m_tabs.empty() ? 0 : std::min(index, m_tabs.size() - 1);
    m_tabBar->setSelectedIndex(m_selected);
    auto arriving = m_tabs.empty() ? nullptr : m_tabs[m_selected];
    updateTabBarVisibility();
    if (!isViewLoaded() || arriving == leaving) {
        return;
    }
    const bool visible =
        appearanceState() == AppearanceState::Appeared || appearanceState() == AppearanceState::Appearing;
    if (arriving) {
        auto& v = arriving->view();
        v->setFrame(view()->bounds());
        v->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        view()->insertSubviewBelow(v, m_tabBar.get());
    }
    if (visible) {
        if (leaving) {
            leaving->beginAppearanceTransition(false, false);
        }
        if (arriving) {
            arriving->beginAppearanceTransition(true, false);
        }
    }
    // The leaving view goes after the arriving one is in place. A view that now sits under another
    // parent is left there.
    if (leaving && leaving->isViewLoaded() && leaving->view()->superview() == view().get()) {
        leaving->view()->removeFromSuperview();
    }
    if (leaving) {
        childLeftVisibleSet(*leaving, false);
    }
    if (arriving) {
        endChildAppearing(*arriving);
    }
}

void TabBarController::updateTabBarVisibility() {
    bool hidden = false;
    if (auto* nav = dynamic_cast<NavigationController*>(selectedViewController())) {
        for (const auto& c : nav->viewControllers()) {
            hidden = hidden || c->hidesBottomBarWhenPushed();
        }
    }
    // Compared first so that the layout guides are announced as changed just when the visibility
    // flips.
    if (m_tabBar->isHidden() != hidden) {
        m_tabBar->setHidden(hidden);
        layoutGuidesChanged();
    }
}

} // namespace ui
