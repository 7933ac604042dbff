/*
 * Shows a row of equally wide buttons, one for each item, and reports taps to the bar's select
 * action. An item calls its observer when its title or picture changes; the bar installs that
 * observer in setItems() and answers by updating its buttons. setItems() also rebuilds the
 * buttons, while setSelectedIndex() only changes which one is selected. Items are shared objects,
 * so the bar takes its observers off them when they are replaced or when it is destroyed.
 */
#include "platform/ui/TabBar.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <algorithm>

namespace ui {

// --- TabBarItem -----------------------------------------------------------------------

std::shared_ptr<TabBarItem> TabBarItem::make(std::string title, std::shared_ptr<const Image> image,
                                             std::shared_ptr<const Image> selectedImage) {
    auto item = std::make_shared<TabBarItem>();
    item->m_title = std::move(title);
    item->m_image = std::move(image);
    item->m_selectedImage = std::move(selectedImage);
    return item;
}

void TabBarItem::changed() {
    if (m_changed) {
        // The copy stays alive even if the observer leads to m_changed being replaced during the
        // call.
        auto observer = m_changed;
        observer();
    }
}

void TabBarItem::setTitle(std::string title) {
    m_title = std::move(title);
    changed();
}

void TabBarItem::setImage(std::shared_ptr<const Image> image) {
    m_image = std::move(image);
    changed();
}

void TabBarItem::setSelectedImage(std::shared_ptr<const Image> image) {
    m_selectedImage = std::move(image);
    changed();
}

// --- TabBarButton ---------------------------------------------------------------------

TabBarButton::TabBarButton(std::shared_ptr<TabBarItem> item) : m_item(std::move(item)) {
    m_imageView = ImageView::make(Rect {});
    m_imageView->setContentMode(ContentMode::Center);
    m_label = Label::make();
    m_label->setFont(Font::systemFont(10));
    m_label->setTextAlignment(TextAlignment::Center);
    addSubview(m_imageView);
    addSubview(m_label);
    update();
}

void TabBarButton::update() {
    const bool selected = isSelected();
    auto image = selected && m_item->selectedImage() ? m_item->selectedImage() : m_item->image();
    // A tab bar draws its items' pictures as templates unless a picture asks to keep its own
    // colours: the chosen tab in the bar's tint, the others grey, like their titles.
    if (image && image->renderingMode() == RenderingMode::Automatic)
        image = image->withRenderingMode(RenderingMode::AlwaysTemplate);
    m_imageView->setImage(image);
    m_imageView->setTintColor(selected ? tintColor() : Color::white(0.57));
    m_label->setText(m_item->title());
    m_label->setTextColor(selected ? tintColor() : Color::white(0.57));
    setAccessibilityLabel(m_item->title());
    setNeedsLayout();
}

void TabBarButton::tintColorDidChange() {
    Control::tintColorDidChange();
    update();
}

std::string TabBarButton::visibleText() const {
    return m_item->title();
}

void TabBarButton::layoutSubviews() {
    Control::layoutSubviews();
    Rect b = bounds();
    // In a bar 49 high, a titled button has its label at y = 34 and a picture area 30 high from y
    // = 3; with no title the picture area grows to 42.
    const double labelHeight = m_item->title().empty() ? 0 : 12;
    m_label->setFrame({ 0, b.height() - labelHeight - 3, b.width(), labelHeight });
    m_imageView->setFrame({ 0, 3, b.width(), std::max(0.0, b.height() - labelHeight - 7) });
}

// --- TabBar ---------------------------------------------------------------------------

std::shared_ptr<TabBar> TabBar::make(Rect frame) {
    return std::make_shared<TabBar>(frame);
}

TabBar::TabBar(Rect frame) : View(frame) {
    setBackgroundColor(Color::white(0.97));
    m_topLine = View::make({ 0, 0, frame.width(), 0.5 });
    m_topLine->setBackgroundColor(Color::rgb(0, 0, 0, 0.3));
    m_topLine->setAutoresizingMask(kAutoresizingFlexibleWidth);
    addSubview(m_topLine);
}

TabBar::~TabBar() {
    for (auto& item : m_items) {
        item->setChangeObserver({});
    }
}

void TabBar::setItems(std::vector<std::shared_ptr<TabBarItem>> items) {
    // Null entries are dropped first because the loops and the buttons dereference every item.
    items.erase(std::remove(items.begin(), items.end(), nullptr), items.end());
    // Old items are released before new ones are hooked up, so an item present in both lists ends
    // with the new observer.
    for (auto& item : m_items) {
        item->setChangeObserver({});
    }
    m_items = std::move(items);
    // Weak, so an item does not keep the bar alive. It is empty unless a shared_ptr owns the bar,
    // so that must be the case before items are set.
    std::weak_ptr<Responder> weak = weak_from_this();
    for (auto& item : m_items) {
        item->setChangeObserver([weak] {
            if (auto bar = std::static_pointer_cast<TabBar>(weak.lock())) {
                for (auto& button : bar->m_buttons) {
                    button->update();
                }
            }
        });
    }
    // An index equal to the count means no selection: going from five items with 4 selected to
    // three gives 3, which matches no button.
    if (m_selected > m_items.size()) {
        m_selected = m_items.size();
    }
    rebuild();
}

void TabBar::rebuild() {
    for (auto& button : m_buttons) {
        button->removeFromSuperview();
    }
    m_buttons.clear();
    // The bar owns the buttons and they own these closures; a strong pointer here would form a
    // cycle.
    std::weak_ptr<Responder> weak = weak_from_this();
    for (size_t i = 0; i < m_items.size(); ++i) {
        auto button = std::make_shared<TabBarButton>(m_items[i]);
        button->setSelected(i == m_selected);
        button->addTarget(kControlEventTouchUpInside, [weak, i](Control&) {
            auto bar = std::static_pointer_cast<TabBar>(weak.lock());
            if (bar && bar->m_selectAction) {
                // Copied so that the action may set another one while it runs. The tap itself
                // leaves m_selected alone; the selection moves through setSelectedIndex().
                auto action = bar->m_selectAction;
                action(i);
            }
        });
        addSubview(button);
        m_buttons.push_back(std::move(button));
    }
    setNeedsLayout();
}

void TabBar::setSelectedIndex(size_t index) {
    // Any index past the end selects nothing, and the select action is not called.
    m_selected = std::min(index, m_items.size());
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->setSelected(i == m_selected);
    }
}

void TabBar::layoutSubviews() {
    View::layoutSubviews();
    if (m_buttons.empty()) {
        return;
    }
    Rect b = bounds();
    // Four buttons in a bar 320 wide get 80 each, so the third starts at 160.
    double width = b.width() / static_cast<double>(m_buttons.size());
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->setFrame({ width * static_cast<double>(i), 0, width, b.height() });
    }
}

} // namespace ui
