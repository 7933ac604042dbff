/*
 * Lets a group of constraints be used as one: a call on the group is passed to its children in
 * order, and chained calls return the group. The group is also its children's delegate, so a child
 * can ask it to put another constraint in its place or to add one for a further attribute. Such
 * additions are requested from the group's own delegate and then adopted as children.
 */
#include "ui/layout/LayCompositeConstraint.h"

#include "platform/foundation/Log.h"

#include <algorithm>

using ui::LayoutAttribute;
using ui::LayoutRelation;

// The children must not be null. They get their delegate here and not in the constructor, because
// a shared pointer to the group exists only from this point on.
std::shared_ptr<LayCompositeConstraint>
LayCompositeConstraint::make(std::vector<std::shared_ptr<LayConstraint>> children) {
    std::shared_ptr<LayCompositeConstraint> composite(new LayCompositeConstraint());
    composite->m_childConstraints = std::move(children);
    for (const auto& child : composite->m_childConstraints) {
        child->setDelegate(composite);
    }
    return composite;
}

std::shared_ptr<LayCompositeConstraint> LayCompositeConstraint::self() {
    return std::static_pointer_cast<LayCompositeConstraint>(shared_from_this());
}

// The replacement takes the same position, so the order of the children holds. The old child moves
// to m_replaced and stays alive, even if it is the one making this call. A constraint that is not
// a child changes nothing.
void LayCompositeConstraint::constraint(LayConstraint* constraint, std::shared_ptr<LayConstraint> replacement) {
    auto it = std::find_if(m_childConstraints.begin(), m_childConstraints.end(),
                           [&](const auto& child) { return child.get() == constraint; });
    if (it != m_childConstraints.end()) {
        m_replaced.push_back(*it);
        *it = std::move(replacement);
    }
}

// Without an owner nothing is added and the result is null. Otherwise the new child's delegate
// becomes this group, so its later requests come here first.
std::shared_ptr<LayConstraint> LayCompositeConstraint::constraint(LayConstraint*, LayoutAttribute attribute) {
    auto owner = delegate();
    if (owner == nullptr) {
        return nullptr;
    }
    auto child = owner->constraint(this, attribute);
    if (child != nullptr) {
        child->setDelegate(self());
        m_childConstraints.push_back(child);
    }
    return child;
}

LayConstraint& LayCompositeConstraint::addConstraintWithLayoutAttribute(LayoutAttribute attribute) {
    constraint(this, attribute);
    return *this;
}

LayConstraint& LayCompositeConstraint::multipliedBy(double multiplier) {
    for (const auto& child : m_childConstraints) {
        child->multipliedBy(multiplier);
    }
    return *this;
}

LayConstraint& LayCompositeConstraint::dividedBy(double divisor) {
    for (const auto& child : m_childConstraints) {
        child->dividedBy(divisor);
    }
    return *this;
}

LayConstraint& LayCompositeConstraint::priority(float priority) {
    for (const auto& child : m_childConstraints) {
        child->priority(priority);
    }
    return *this;
}

LayConstraint& LayCompositeConstraint::equalToWithRelation(const LayBoxedValue& object, LayoutRelation relation) {
    // Holds the group until the return, in case a replacement during the loop drops the last other
    // reference to it.
    auto keep = shared_from_this();
    // A child may put a group in its own place while the loop runs.
    const auto children = m_childConstraints;
    for (const auto& child : children) {
        child->equalToWithRelation(object, relation);
    }
    return *this;
}

// Children are numbered by position: the key "edges" on two children gives "edges[0]" and
// "edges[1]". A child added later has no such key until this is called again.
LayConstraint& LayCompositeConstraint::key(const std::string& key) {
    m_key = key;
    for (size_t i = 0; i < m_childConstraints.size(); ++i) {
        m_childConstraints[i]->key(fnd::stringFormat("%s[%d]", key.c_str(), static_cast<int>(i)));
    }
    return *this;
}

void LayCompositeConstraint::setInsets(ui::EdgeInsets insets) {
    for (const auto& child : m_childConstraints) {
        child->setInsets(insets);
    }
}

void LayCompositeConstraint::setSizeOffset(ui::Size offset) {
    for (const auto& child : m_childConstraints) {
        child->setSizeOffset(offset);
    }
}

void LayCompositeConstraint::setCenterOffset(ui::Point offset) {
    for (const auto& child : m_childConstraints) {
        child->setCenterOffset(offset);
    }
}

void LayCompositeConstraint::setOffset(double offset) {
    for (const auto& child : m_childConstraints) {
        child->setOffset(offset);
    }
}

void LayCompositeConstraint::activate() {
    for (const auto& child : m_childConstraints) {
        child->activate();
    }
}

void LayCompositeConstraint::deactivate() {
    for (const auto& child : m_childConstraints) {
        child->deactivate();
    }
}

void LayCompositeConstraint::install() {
    for (const auto& child : m_childConstraints) {
        // Has to come before install, so that the child is installed with the group's setting and
        // not its own earlier one.
        child->setUpdateExisting(updateExisting());
        child->install();
    }
}

// Reaches the present children only; those moved to m_replaced no longer take part.
void LayCompositeConstraint::uninstall() {
    for (const auto& child : m_childConstraints) {
        child->uninstall();
    }
}
