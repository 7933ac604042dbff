/*
 * Holds what a bar shows for one controller and reports changes to a single observer. The same
 * observer is handed to the left, right and back items, so a change inside one of them can reach
 * the bar too. Setters store first and notify last, so the observer reads the new state.
 */
#include "platform/ui/NavigationItem.h"

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/View.h"

#include <algorithm>

namespace ui {

void NavigationItem::changed() {
    if (m_changed) {
        // The copy keeps the function alive if the observer replaces itself through
        // setChangeObserver while running.
        auto observer = m_changed;
        observer();
    }
}

void NavigationItem::observeItems() {
    for (const auto* list : { &m_left, &m_right }) {
        for (const auto& item : *list) {
            if (item) {
                item->setChangeObserver(m_changed);
            }
        }
    }
    if (m_back) {
        m_back->setChangeObserver(m_changed);
    }
}

void NavigationItem::setChangeObserver(std::function<void()> observer) {
    m_changed = std::move(observer);
    // An empty observer is handed on as well, replacing the one the items had.
    observeItems();
}

void NavigationItem::setTitle(std::string title) {
    m_title = std::move(title);
    changed();
}

void NavigationItem::setTitleView(std::shared_ptr<View> view) {
    m_titleView = std::move(view);
    changed();
}

void NavigationItem::setLeftBarButtonItems(Items items) {
    // Nulls are squeezed out with the order kept, so front() is a real item whenever the list is
    // not empty.
    items.erase(std::remove(items.begin(), items.end(), nullptr), items.end());
    m_left = std::move(items);
    observeItems();
    changed();
}

void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    setLeftBarButtonItems(item ? Items { std::move(item) } : Items {});
}

void NavigationItem::setRightBarButtonItems(Items items) {
    items.erase(std::remove(items.begin(), items.end(), nullptr), items.end());
    m_right = std::move(items);
    observeItems();
    changed();
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    setRightBarButtonItems(item ? Items { std::move(item) } : Items {});
}

void NavigationItem::setBackBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    m_back = std::move(item);
    observeItems();
    changed();
}

void NavigationItem::setHidesBackButton(bool hides) {
    m_hidesBack = hides;
    changed();
}

} // namespace ui
