#pragma once

#include "platform/ui/LayoutConstraint.h"
#include "ui/layout/LayConstraint.h"
#include "ui/layout/LayViewAttribute.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The platform constraints that the DSL makes: they carry a debugging key, and updating
// only ever matches constraints of this class.
class LayLayoutConstraint : public ui::LayoutConstraint {
public:
    using ui::LayoutConstraint::LayoutConstraint;
    static std::shared_ptr<LayLayoutConstraint> make(ui::LayoutItem firstItem, ui::LayoutAttribute firstAttribute,
                                                     ui::LayoutRelation relation, ui::LayoutItem secondItem,
                                                     ui::LayoutAttribute secondAttribute, double multiplier,
                                                     double constant);

    const std::optional<std::string>& lay_key() const { return m_key; }
    void setLay_key(std::optional<std::string> key) { m_key = std::move(key); }
    std::string typeName() const override;

private:
    std::optional<std::string> m_key;
};

// One attribute of one view, related to a constant or to another view attribute; turned
// into one LayLayoutConstraint when installed.
class LayViewConstraint : public LayConstraint {
public:
    static std::shared_ptr<LayViewConstraint> make(std::shared_ptr<LayViewAttribute> firstViewAttribute);
    explicit LayViewConstraint(std::shared_ptr<LayViewAttribute> firstViewAttribute);

    // The same first view attribute, constant, relation, priority, multiplier and
    // delegate; not the second view attribute, the key or what installing attached.
    std::shared_ptr<LayViewConstraint> copy() const;

    const std::shared_ptr<LayViewAttribute>& firstViewAttribute() const { return m_firstViewAttribute; }
    const std::shared_ptr<LayViewAttribute>& secondViewAttribute() const { return m_secondViewAttribute; }
    // A value sets the constant; a view means its attribute of the first attribute's kind;
    // a view attribute is taken as it is; anything else changes nothing.
    void setSecondViewAttribute(const LayBoxedValue& object);
    ui::LayoutRelation layoutRelation() const { return m_layoutRelation; }
    void setLayoutRelation(ui::LayoutRelation relation) { m_layoutRelation = relation; }
    double layoutMultiplier() const { return m_layoutMultiplier; }
    double layoutConstant() const { return m_layoutConstant; }
    // Also reaches the installed platform constraint at once.
    void setLayoutConstant(double constant);
    float layoutPriority() const { return m_layoutPriority; }
    const std::optional<std::string>& lay_key() const { return m_key; }
    std::shared_ptr<ui::View> installedView() const { return m_installedView.lock(); }
    std::shared_ptr<LayLayoutConstraint> layoutConstraint() const { return m_layoutConstraint.lock(); }

    bool isActive() const;
    bool hasBeenInstalled() const;
    bool supportsActiveProperty() const;
    // The last DSL constraint installed on the installed view that has the same items,
    // attributes, relation, multiplier and priority as `constraint`.
    std::shared_ptr<LayLayoutConstraint> layoutConstraintSimilarTo(const ui::LayoutConstraint& constraint) const;
    static std::vector<std::shared_ptr<LayViewConstraint>> installedConstraintsForView(ui::View& view);

    LayConstraint& multipliedBy(double multiplier) override;
    LayConstraint& dividedBy(double divisor) override;
    LayConstraint& priority(float priority) override;
    LayConstraint& equalToWithRelation(const LayBoxedValue& object, ui::LayoutRelation relation) override;
    LayConstraint& key(const std::string& key) override;
    void setInsets(ui::EdgeInsets insets) override;
    void setSizeOffset(ui::Size offset) override;
    void setCenterOffset(ui::Point offset) override;
    void setOffset(double offset) override;
    void activate() override;
    void deactivate() override;
    void install() override;
    void uninstall() override;
    LayConstraint& addConstraintWithLayoutAttribute(ui::LayoutAttribute attribute) override;

private:
    std::shared_ptr<LayViewAttribute> m_firstViewAttribute;
    std::shared_ptr<LayViewAttribute> m_secondViewAttribute;
    ui::LayoutRelation m_layoutRelation { ui::LayoutRelation::Equal };
    double m_layoutMultiplier { 1.0 };
    double m_layoutConstant { 0 };
    float m_layoutPriority { LayLayoutPriorityRequired };
    std::optional<std::string> m_key;
    std::weak_ptr<ui::View> m_installedView;
    std::weak_ptr<LayLayoutConstraint> m_layoutConstraint; // the installed view's list keeps it
    // A group that took this constraint's place (a relation with an array), kept for the
    // caller's chain when no owner holds it.
    std::shared_ptr<LayConstraint> m_replacement;
};

// The view constraints installed or activated with a view as first view, owned by the
// view; a set that keeps the order of entry.
class LayInstalledConstraints {
public:
    void add(std::shared_ptr<LayViewConstraint> constraint);
    void remove(const LayViewConstraint& constraint);
    bool contains(const LayViewConstraint& constraint) const;
    size_t size() const { return m_members.size(); }
    const std::vector<std::shared_ptr<LayViewConstraint>>& members() const { return m_members; }

private:
    std::vector<std::shared_ptr<LayViewConstraint>> m_members;
};

// The view's set, made on first request.
LayInstalledConstraints& lay_installedConstraints(ui::View& view);
