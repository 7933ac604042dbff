/*
 * Keeps the content, look and action of one bar item and tells a single observer when they are
 * altered. The factories write the fields directly, so building an item notifies nobody, while the
 * setters defined here store their value and then call changed(). A tap arrives through
 * sendAction(), and displayTitle() works out the text from either the title or the system item.
 * The back button title offset stands apart: it is one value for the process, and changing it
 * notifies no item.
 */
#include "platform/ui/BarButtonItem.h"

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace ui {

namespace {

// Built on first use, so it is ready even for code that runs during static initialisation. The
// reference lets the setter write through it.
Point& backTitleAdjustment() {
    static Point s_adjustment;
    return s_adjustment;
}

} // namespace

std::shared_ptr<BarButtonItem> BarButtonItem::makeWithTitle(std::string title, BarButtonItemStyle style,
                                                            Action action) {
    // The constructor is private, which std::make_shared could not reach, hence the plain new.
    std::shared_ptr<BarButtonItem> item(new BarButtonItem());
    item->m_title = std::move(title);
    item->m_style = style;
    item->m_action = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::makeWithImage(std::shared_ptr<const Image> image,
                                                            BarButtonItemStyle style, Action action) {
    std::shared_ptr<BarButtonItem> item(new BarButtonItem());
    item->m_image = std::move(image);
    item->m_style = style;
    item->m_action = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::makeWithCustomView(std::shared_ptr<View> view) {
    std::shared_ptr<BarButtonItem> item(new BarButtonItem());
    item->m_customView = std::move(view);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::makeWithSystemItem(BarButtonSystemItem systemItem, Action action) {
    std::shared_ptr<BarButtonItem> item(new BarButtonItem());
    item->m_systemItem = systemItem;
    item->m_action = std::move(action);
    // The other system items keep the Plain default.
    if (systemItem == BarButtonSystemItem::Done) {
        item->m_style = BarButtonItemStyle::Done;
    }
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::makeFixedSpace(double width) {
    auto item = makeWithSystemItem(BarButtonSystemItem::FixedSpace);
    item->m_width = width;
    return item;
}

void BarButtonItem::changed() {
    if (m_changed) {
        // Assigning to a std::function while it runs would destroy the callable and its captures
        // in the middle of the call; the copy keeps them alive.
        auto observer = m_changed; // the observer may replace itself
        observer();
    }
}

// Like the other setters, this notifies even when the value is the same, so an observer that calls
// a setter unconditionally would recurse without end.
void BarButtonItem::setTitle(std::string title) {
    m_title = std::move(title);
    changed();
}

void BarButtonItem::setImage(std::shared_ptr<const Image> image) {
    m_image = std::move(image);
    changed();
}

void BarButtonItem::setCustomView(std::shared_ptr<View> view) {
    m_customView = std::move(view);
    changed();
}

void BarButtonItem::setStyle(BarButtonItemStyle style) {
    m_style = style;
    changed();
}

void BarButtonItem::setWidth(double width) {
    m_width = width;
    changed();
}

void BarButtonItem::setEnabled(bool enabled) {
    m_enabled = enabled;
    changed();
}

void BarButtonItem::setTintColor(std::optional<Color> color) {
    m_tintColor = std::move(color);
    changed();
}

void BarButtonItem::sendAction() {
    // An empty std::function throws when called, so a missing action is tested as well as the
    // enabled flag.
    if (m_enabled && m_action) {
        auto action = m_action; // the action may replace itself
        action(*this);
    }
}

bool BarButtonItem::isSpace() const {
    // An empty optional compares unequal to any value, so items that are not system items give
    // false without a separate check.
    return m_systemItem == BarButtonSystemItem::FixedSpace || m_systemItem == BarButtonSystemItem::FlexibleSpace;
}

// Once an item is a system item its stored title is ignored, even if setTitle() was called later.
// Spaces give an empty string.
std::string BarButtonItem::displayTitle() const {
    if (!m_systemItem) {
        return m_title;
    }
    switch (*m_systemItem) {
    case BarButtonSystemItem::Done:
        return "完成";
    case BarButtonSystemItem::Cancel:
        return "取消";
    case BarButtonSystemItem::Edit:
        return "编辑";
    case BarButtonSystemItem::Save:
        return "存储";
    case BarButtonSystemItem::Add:
        return "+";
    case BarButtonSystemItem::FlexibleSpace:
    case BarButtonSystemItem::FixedSpace:
        break;
    }
    return {};
}

Point BarButtonItem::backButtonTitlePositionAdjustment() {
    return backTitleAdjustment();
}

void BarButtonItem::setBackButtonTitlePositionAdjustment(Point offset) {
    backTitleAdjustment() = offset;
}

} // namespace ui
