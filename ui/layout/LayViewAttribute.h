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
    // The same view object and attribute; the items are not compared.
    bool isEqual(const LayViewAttribute& other) const;
    bool operator==(const LayViewAttribute& other) const { return isEqual(other); }
    // The view's address rotated by 32 bits, exclusive-or the attribute value.
    uint64_t hash() const;

private:
    std::weak_ptr<ui::View> m_view;
    ui::LayoutItem m_item;
    const ui::View* m_viewAddress; // identity for equality and hashing, also once the view is gone
    ui::LayoutAttribute m_layoutAttribute;
};
