/*
 * Collects the constraints described for one view and installs them together. Attribute steps
 * append to an ordered list, and constraints call back through the delegate methods to have their
 * entry replaced or to get a constraint for a further attribute. Groups made from a mask take one
 * entry for all their children, while groups made from a block stay outside the list because their
 * members are already in it. Objects that drop out of the list are kept alive by the maker, since
 * chains may still hold references to them. install() ends a round by emptying the list.
 */
#include "ui/layout/LayConstraintMaker.h"

#include "ui/layout/LayCompositeConstraint.h"
#include "ui/layout/LayViewConstraint.h"

#include <algorithm>

using ui::LayoutAttribute;

namespace {

// The attributes of the masks, in the order a group gets its children.
constexpr LayoutAttribute kMaskOrder[] = {
    LayoutAttribute::Left,
    LayoutAttribute::Right,
    LayoutAttribute::Top,
    LayoutAttribute::Bottom,
    LayoutAttribute::Leading,
    LayoutAttribute::Trailing,
    LayoutAttribute::Width,
    LayoutAttribute::Height,
    LayoutAttribute::CenterX,
    LayoutAttribute::CenterY,
    LayoutAttribute::Baseline,
    LayoutAttribute::LeftMargin,
    LayoutAttribute::RightMargin,
    LayoutAttribute::TopMargin,
    LayoutAttribute::BottomMargin,
    LayoutAttribute::LeadingMargin,
    LayoutAttribute::TrailingMargin,
    LayoutAttribute::CenterXWithinMargins,
    LayoutAttribute::CenterYWithinMargins,
};

} // namespace

// The constructor is private, so std::make_shared can't reach it. The maker must be owned by a
// shared_ptr because the steps call shared_from_this() to become a delegate.
std::shared_ptr<LayConstraintMaker> LayConstraintMaker::make(const std::shared_ptr<ui::View>& view) {
    return std::shared_ptr<LayConstraintMaker>(new LayConstraintMaker(view));
}

// The asking constraint decides the outcome: null starts a new list entry, a single constraint is
// merged with the new one into a group, and anything else just gets the new constraint back, with
// no list entry and no delegate set here.
std::shared_ptr<LayConstraint> LayConstraintMaker::constraint(LayConstraint* constraint, LayoutAttribute attribute) {
    auto viewAttribute = LayViewAttribute::make(m_view.lock(), attribute);
    auto newConstraint = LayViewConstraint::make(std::move(viewAttribute));
    // A null constraint also fails this cast and falls through to the check below.
    if (auto* single = dynamic_cast<LayViewConstraint*>(constraint)) {
        // An attribute chained on a single constraint: both become a group in its place.
        auto composite = LayCompositeConstraint::make({ single->shared_from_this(), newConstraint });
        composite->setDelegate(shared_from_this());
        // The parameter named constraint hides the method, hence this->. The list keeps its
        // length: with left and top listed, chaining width on left gives the group of left and
        // width, then top.
        this->constraint(single, composite);
        return composite;
    }
    if (constraint == nullptr) {
        newConstraint->setDelegate(shared_from_this());
        m_constraints.push_back(newConstraint);
    }
    // A group asked: it adopts the new constraint itself.
    return newConstraint;
}

// Swaps the entry in place, so install order is unchanged. A constraint that isn't in the list is
// ignored.
void LayConstraintMaker::constraint(LayConstraint* constraint, std::shared_ptr<LayConstraint> replacement) {
    auto it =
        std::find_if(m_constraints.begin(), m_constraints.end(), [&](const auto& c) { return c.get() == constraint; });
    if (it != m_constraints.end()) {
        // Must come before the overwrite, which drops the list's share of the old constraint while
        // a chain may still refer to it.
        m_kept.push_back(*it);
        *it = std::move(replacement);
    }
}

LayConstraint& LayConstraintMaker::addConstraintWithLayoutAttribute(LayoutAttribute attribute) {
    // The returned shared_ptr is a temporary; the reference outlives it because the null case has
    // put a second share in the list.
    return *constraint(nullptr, attribute);
}

// Children follow kMaskOrder, not the order of the bits. Bits for attributes outside that table
// are ignored, and a mask of 0 still lists a group, with no children.
LayConstraint& LayConstraintMaker::addConstraintWithAttributes(uint64_t mask) {
    auto view = m_view.lock();
    std::vector<std::shared_ptr<LayConstraint>> children;
    for (LayoutAttribute attribute : kMaskOrder) {
        if (mask & layAttributeMask(attribute)) {
            children.push_back(LayViewConstraint::make(LayViewAttribute::make(view, attribute)));
        }
    }
    auto composite = LayCompositeConstraint::make(std::move(children));
    composite->setDelegate(shared_from_this());
    // Only the group is listed, so its children are installed through it and not a second time.
    m_constraints.push_back(composite);
    return *composite;
}

LayConstraint& LayConstraintMaker::group(const std::function<void()>& block) {
    // An index, not an iterator, because push_back may reallocate. With 2 constraints listed and 3
    // made by the block, entries 2 to 4 form the group. This relies on the block only adding
    // entries or replacing them in place.
    const size_t start = m_constraints.size();
    if (block) {
        block();
    }
    std::vector<std::shared_ptr<LayConstraint>> made(m_constraints.begin() + static_cast<std::ptrdiff_t>(start),
                                                     m_constraints.end());
    auto composite = LayCompositeConstraint::make(std::move(made));
    composite->setDelegate(shared_from_this());
    m_kept.push_back(composite); // not in the list: its members are installed from there
    return *composite;
}

std::vector<std::shared_ptr<LayConstraint>> LayConstraintMaker::install() {
    auto view = m_view.lock();
    // Earlier constraints have to go first; run after the loop below, this step would also take
    // out the ones just installed.
    if (m_removeExisting && view != nullptr) {
        for (const auto& installed : LayViewConstraint::installedConstraintsForView(*view)) {
            installed->uninstall();
        }
    }
    // The copy is the return value, and it also keeps the loop valid if the list changes while a
    // constraint installs.
    std::vector<std::shared_ptr<LayConstraint>> constraints = m_constraints;
    for (const auto& constraint : constraints) {
        // Set before install(), which acts on the flag; a value set earlier on the constraint
        // itself is overwritten.
        constraint->setUpdateExisting(m_updateExisting);
        constraint->install();
    }
    m_constraints.clear();
    return constraints;
}

// Unlike the steps of the same name on a constraint, these pass no constraint to chain to, so each
// call adds its own list entry.
LayConstraint& LayConstraintMaker::left() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Left);
}
LayConstraint& LayConstraintMaker::top() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Top);
}
LayConstraint& LayConstraintMaker::right() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Right);
}
LayConstraint& LayConstraintMaker::bottom() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Bottom);
}
LayConstraint& LayConstraintMaker::leading() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Leading);
}
LayConstraint& LayConstraintMaker::trailing() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Trailing);
}
LayConstraint& LayConstraintMaker::width() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Width);
}
LayConstraint& LayConstraintMaker::height() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Height);
}
LayConstraint& LayConstraintMaker::centerX() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::CenterX);
}
LayConstraint& LayConstraintMaker::centerY() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::CenterY);
}
LayConstraint& LayConstraintMaker::baseline() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Baseline);
}
LayConstraint& LayConstraintMaker::leftMargin() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::LeftMargin);
}
LayConstraint& LayConstraintMaker::rightMargin() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::RightMargin);
}
LayConstraint& LayConstraintMaker::topMargin() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::TopMargin);
}
LayConstraint& LayConstraintMaker::bottomMargin() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::BottomMargin);
}
LayConstraint& LayConstraintMaker::leadingMargin() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::LeadingMargin);
}
LayConstraint& LayConstraintMaker::trailingMargin() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::TrailingMargin);
}
LayConstraint& LayConstraintMaker::centerXWithinMargins() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::CenterXWithinMargins);
}
LayConstraint& LayConstraintMaker::centerYWithinMargins() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::CenterYWithinMargins);
}
LayConstraint& LayConstraintMaker::edges() {
    // 30 is 2 + 4 + 8 + 16, so bits 1 to 4 select four children.
    return addConstraintWithAttributes(kLayAttributesEdges);
}
LayConstraint& LayConstraintMaker::size() {
    return addConstraintWithAttributes(kLayAttributesSize);
}
LayConstraint& LayConstraintMaker::center() {
    return addConstraintWithAttributes(kLayAttributesCenter);
}
LayConstraint& LayConstraintMaker::attributes(uint64_t mask) {
    // Masks can be combined: kLayAttributesSize | kLayAttributesCenter is 1920 and gives one group
    // of width, height, centerX and centerY.
    return addConstraintWithAttributes(mask);
}
