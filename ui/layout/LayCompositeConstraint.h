#pragma once

#include "ui/layout/LayConstraint.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A group of constraints that passes every step on to each of its children: what edges,
// size and centre make, what chaining a second attribute makes (left, then right), what a
// relation with an array makes, and what a maker's group() returns.
class LayCompositeConstraint : public LayConstraint, public LayConstraintDelegate {
public:
    // Becomes the delegate of each child.
    static std::shared_ptr<LayCompositeConstraint> make(std::vector<std::shared_ptr<LayConstraint>> children);

    const std::vector<std::shared_ptr<LayConstraint>>& childConstraints() const { return m_childConstraints; }
    const std::optional<std::string>& lay_key() const { return m_key; }

    // LayConstraintDelegate.
    void constraint(LayConstraint* constraint, std::shared_ptr<LayConstraint> replacement) override;
    std::shared_ptr<LayConstraint> constraint(LayConstraint* constraint, ui::LayoutAttribute attribute) override;

    LayConstraint& multipliedBy(double multiplier) override;
    LayConstraint& dividedBy(double divisor) override;
    LayConstraint& priority(float priority) override;
    LayConstraint& equalToWithRelation(const LayBoxedValue& object, ui::LayoutRelation relation) override;
    // The group's own key; child i gets "key[i]".
    LayConstraint& key(const std::string& key) override;
    void setInsets(ui::EdgeInsets insets) override;
    void setSizeOffset(ui::Size offset) override;
    void setCenterOffset(ui::Point offset) override;
    void setOffset(double offset) override;
    void activate() override;
    void deactivate() override;
    void install() override;
    void uninstall() override;
    // Adds a constraint for the attribute to the group and returns the group, so later
    // steps reach every child.
    LayConstraint& addConstraintWithLayoutAttribute(ui::LayoutAttribute attribute) override;

private:
    LayCompositeConstraint() = default;
    std::shared_ptr<LayCompositeConstraint> self();

    std::vector<std::shared_ptr<LayConstraint>> m_childConstraints;
    std::optional<std::string> m_key;
    // Children that others replaced, kept for the rest of the chain that reached them.
    std::vector<std::shared_ptr<LayConstraint>> m_replaced;
};
