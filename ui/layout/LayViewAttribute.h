#pragma once

#include "platform/ui/LayoutAttribute.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>

// One attribute of one layout item: `view` decides where a constraint on it is installed,
// `item` is what the platform constraint names (the view itself, or a layout guide of the
// controller whose view `view` is). Fixed once made; holds both weakly.
class LayViewAttribute {
public:
    static std::shared_ptr<LayViewAttribute> make(const std::shared_ptr<ui::View>& view,
                                                  ui::LayoutAttribute layoutAttribute);
    static std::shared_ptr<LayViewAttribute> make(const std::shared_ptr<ui::View>& view, ui::LayoutItem item,
                                                  ui::LayoutAttribute layoutAttribute);
    // initWithView:layoutAttribute: - the view is also the item.
    LayViewAttribute(const std::shared_ptr<ui::View>& view, ui::LayoutAttribute layoutAttribute);
    LayViewAttribute(const std::shared_ptr<ui::View>& view, ui::LayoutItem item, ui::LayoutAttribute layoutAttribute);
    virtual ~LayViewAttribute() = default;

    std::shared_ptr<ui::View> view() const { return m_view.lock(); }
    const ui::LayoutItem& item() const { return m_item; }
    ui::LayoutAttribute layoutAttribute() const { return m_layoutAttribute; }

    // Width and height.
    bool isSizeAttribute() const;
    // The same view object and attribute; the items are not compared. A view is known by
    // its weak reference, never by its address, so once it is gone no new view that
    // happens to take its place in memory equals it.
    bool isEqual(const LayViewAttribute& other) const;
    bool operator==(const LayViewAttribute& other) const { return isEqual(other); }
    // The view's address when the attribute was made, rotated by 32 bits, exclusive-or the
    // attribute value (equal attributes hash alike; a reused address only collides).
    uint64_t hash() const;

private:
    std::weak_ptr<ui::View> m_view; // also the view's identity once it is gone
    ui::LayoutItem m_item;
    const ui::View* m_viewAddress; // for hashing only
    ui::LayoutAttribute m_layoutAttribute;
};
