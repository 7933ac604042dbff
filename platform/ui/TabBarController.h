#pragma once

#include <memory>
#include <vector>

#include "platform/ui/TabBar.h"
#include "platform/ui/ViewController.h"

namespace ui {

// Tabs: one child controller per tab, the selected one's view filling the controller's
// view under the tab bar, whose buttons show the children's tab bar items.
//
// A change of tab gives the leaving and the arriving child their appearance calls
// (ViewController design note 3) while the controller is on screen. The tab bar hides
// while the selected child is a navigation controller whose stack holds a controller
// that hides the bottom bar.
class TabBarController : public ViewController {
public:
    static std::shared_ptr<TabBarController> make();
    TabBarController();
    ~TabBarController() override;

    // A selected child that stays keeps its tab; otherwise the first tab is selected.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated = false);
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return m_tabs; }
    size_t selectedIndex() const { return m_selected; }
    // An index beyond the tabs is ignored.
    void setSelectedIndex(size_t index);
    ViewController* selectedViewController() const {
        return m_selected < m_tabs.size() ? m_tabs[m_selected].get() : nullptr;
    }
    void setSelectedViewController(const ViewController* controller);

    TabBar& tabBar() const { return *m_tabBar; }

    // A child's tab bar item was replaced.
    void tabItemsChanged();
    // Shows or hides the tab bar by the selected child's stack.
    void updateTabBarVisibility();

    void loadView() override;
    ViewController* visibleChild() const override { return selectedViewController(); }

protected:
    std::vector<ViewController*> appearanceChildren() const override;

private:
    void select(size_t index, const std::shared_ptr<ViewController>& leaving);

    std::vector<std::shared_ptr<ViewController>> m_tabs;
    std::shared_ptr<TabBar> m_tabBar;
    size_t m_selected { 0 };
};

} // namespace ui
