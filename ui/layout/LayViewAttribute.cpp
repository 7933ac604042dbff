/*
 * Pairs a view and a layout item with one attribute, and defines equality and hashing for that
 * pair so that both still work after the view has been destroyed.
 */
#include "ui/layout/LayViewAttribute.h"

#include "platform/ui/LayoutConstraint.h"

#include <bit>

std::shared_ptr<LayViewAttribute> LayViewAttribute::make(const std::shared_ptr<ui::View>& view,
                                                         ui::LayoutAttribute layoutAttribute) {
    return std::make_shared<LayViewAttribute>(view, layoutAttribute);
}

std::shared_ptr<LayViewAttribute> LayViewAttribute::make(const std::shared_ptr<ui::View>& view, ui::LayoutItem item,
                                                         ui::LayoutAttribute layoutAttribute) {
    return std::make_shared<LayViewAttribute>(view, std::move(item), layoutAttribute);
}

LayViewAttribute::LayViewAttribute(const std::shared_ptr<ui::View>& view, ui::LayoutAttribute layoutAttribute)
    : LayViewAttribute(view, view, layoutAttribute) {}

LayViewAttribute::LayViewAttribute(const std::shared_ptr<ui::View>& view, ui::LayoutItem item,
                                   ui::LayoutAttribute layoutAttribute)
    : m_view(view), m_item(std::move(item)), m_viewAddress(view.get()), m_layoutAttribute(layoutAttribute) {}

bool LayViewAttribute::isSizeAttribute() const {
    return ui::isSizeAttribute(m_layoutAttribute);
}

bool LayViewAttribute::isEqual(const LayViewAttribute& other) const {
    // Neither reference ordering before the other means they share one control block, which still
    // holds after the view is gone. Comparing lock() results would make any two dead views equal.
    bool sameView = !m_view.owner_before(other.m_view) && !other.m_view.owner_before(m_view);
    return this == &other || (sameView && m_layoutAttribute == other.m_layoutAttribute);
}

uint64_t LayViewAttribute::hash() const {
    // The rotation moves the address's low bits out of the way of the small attribute number:
    // address 0x1000 with attribute 3 gives 0x100000000003.
    auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m_viewAddress));
    return std::rotl(address, 32) ^ static_cast<uint64_t>(m_layoutAttribute);
}
