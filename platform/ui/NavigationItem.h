#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class BarButtonItem;
class View;

// What a navigation bar shows while a controller is on top of its stack: a title or a
// title view in the middle, items at the left and right (the first of each list nearest
// the edge), and the back item that the next controller's back button takes its title
// from. Every controller has one (ViewController::navigationItem()).
class NavigationItem {
public:
    using Items = std::vector<std::shared_ptr<BarButtonItem>>;

    const std::string& title() const { return m_title; }
    void setTitle(std::string title);
    // A view shown in place of the title.
    const std::shared_ptr<View>& titleView() const { return m_titleView; }
    void setTitleView(std::shared_ptr<View> view);

    const Items& leftBarButtonItems() const { return m_left; }
    void setLeftBarButtonItems(Items items);
    std::shared_ptr<BarButtonItem> leftBarButtonItem() const { return m_left.empty() ? nullptr : m_left.front(); }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item);
    const Items& rightBarButtonItems() const { return m_right; }
    void setRightBarButtonItems(Items items);
    std::shared_ptr<BarButtonItem> rightBarButtonItem() const { return m_right.empty() ? nullptr : m_right.front(); }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item);

    // The item whose title the back button shows when the next controller is on top.
    const std::shared_ptr<BarButtonItem>& backBarButtonItem() const { return m_back; }
    void setBackBarButtonItem(std::shared_ptr<BarButtonItem> item);
    bool hidesBackButton() const { return m_hidesBack; }
    void setHidesBackButton(bool hides);

    // The bar showing the item hears of its changes (also of its items' changes).
    void setChangeObserver(std::function<void()> observer);

private:
    void changed();
    void observeItems();

    std::string m_title;
    std::shared_ptr<View> m_titleView;
    Items m_left;
    Items m_right;
    std::shared_ptr<BarButtonItem> m_back;
    bool m_hidesBack { false };
    std::function<void()> m_changed;
};

} // namespace ui
