#pragma once

#include "platform/ui/Geometry.h"
#include "platform/ui/LayoutAttribute.h"
#include "ui/layout/LayUtilities.h"

#include <memory>
#include <stdexcept>
#include <string>

class LayConstraint;

// Priorities of the layout DSL (32-bit, as the platform's layout priority).
inline constexpr float LayLayoutPriorityRequired = 1000;
inline constexpr float LayLayoutPriorityDefaultHigh = 750;
inline constexpr float LayLayoutPriorityDefaultMedium = 500;
inline constexpr float LayLayoutPriorityDefaultLow = 250;
inline constexpr float LayLayoutPriorityFittingSizeLevel = 50;

// Raised when an operation that every constraint must provide reaches the base class: a
// programming error, never a condition to handle.
class LayInternalInconsistencyException : public std::logic_error {
public:
    static constexpr const char* kName = "NSInternalInconsistencyException";
    explicit LayInternalInconsistencyException(const std::string& reason) : std::logic_error(reason) {}
    const char* name() const { return kName; }
};

// The owner of constraints (the maker, or a composite of several constraints), asked by a
// constraint to change its place in the owner's list.
class LayConstraintDelegate {
public:
    virtual ~LayConstraintDelegate() = default;
    // constraint:shouldBeReplacedWithConstraint: - `replacement` takes the place of
    // `constraint` in the owner's list.
    virtual void constraint(LayConstraint* constraint, std::shared_ptr<LayConstraint> replacement) = 0;
    // constraint:addConstraintWithLayoutAttribute: - a new constraint for another attribute
    // of the owner's view, chained to `constraint` (or to none).
    virtual std::shared_ptr<LayConstraint> constraint(LayConstraint* constraint, ui::LayoutAttribute attribute) = 0;
};

// A constraint under construction, built by chained steps:
//   make.top().equalTo(lay_bottom(header)).offset(10);
// Each step returns the constraint to go on with - as a rule the same one, but a step that
// turns a constraint into a group returns the group. The returned references stay valid
// while the maker that made the constraint lives (during the block of
// lay_makeConstraints()); to keep a constraint longer, keep its shared_from_this().
//
// LayViewConstraint (one attribute of one view) and LayCompositeConstraint (a group) are
// the constraints; the operations marked "provided by every constraint" raise
// LayInternalInconsistencyException on this base.
class LayConstraint : public std::enable_shared_from_this<LayConstraint> {
public:
    virtual ~LayConstraint() = default;
    LayConstraint(const LayConstraint&) = delete;
    LayConstraint& operator=(const LayConstraint&) = delete;

    // Relations. The object is a view (its attribute of the same kind), a view attribute,
    // a boxed value (a constant) or an array of these (one constraint each).
    LayConstraint& equalTo(const LayBoxedValue& object);
    LayConstraint& greaterThanOrEqualTo(const LayBoxedValue& object);
    LayConstraint& lessThanOrEqualTo(const LayBoxedValue& object);
    LayConstraint& lay_equalTo(const LayBoxedValue& object) { return equalTo(object); }
    LayConstraint& lay_greaterThanOrEqualTo(const LayBoxedValue& object) { return greaterThanOrEqualTo(object); }
    LayConstraint& lay_lessThanOrEqualTo(const LayBoxedValue& object) { return lessThanOrEqualTo(object); }
    // The shorthand with a raw value, boxed by its declared type: an offset for a number,
    // the matching part of a point, size or edge insets.
    template <class T>
    LayConstraint& lay_offset(const T& value) {
        return valueOffset(LAYBoxValue(value));
    }

    LayConstraint& priorityLow();
    LayConstraint& priorityMedium();
    LayConstraint& priorityHigh();

    LayConstraint& insets(ui::EdgeInsets insets);
    LayConstraint& sizeOffset(ui::Size offset);
    LayConstraint& centerOffset(ui::Point offset);
    LayConstraint& offset(double offset);
    LayConstraint& valueOffset(const LayBoxedValue& value);

    // Words that only make a chain read well.
    LayConstraint& with() { return *this; }
    LayConstraint& and_() { return *this; }

    // Another attribute of the same view, grouped with this constraint.
    LayConstraint& left();
    LayConstraint& top();
    LayConstraint& right();
    LayConstraint& bottom();
    LayConstraint& leading();
    LayConstraint& trailing();
    LayConstraint& width();
    LayConstraint& height();
    LayConstraint& centerX();
    LayConstraint& centerY();
    LayConstraint& baseline();
    LayConstraint& leftMargin();
    LayConstraint& rightMargin();
    LayConstraint& topMargin();
    LayConstraint& bottomMargin();
    LayConstraint& leadingMargin();
    LayConstraint& trailingMargin();
    LayConstraint& centerXWithinMargins();
    LayConstraint& centerYWithinMargins();

    // Provided by every constraint.
    virtual LayConstraint& multipliedBy(double multiplier);
    virtual LayConstraint& dividedBy(double divisor);
    virtual LayConstraint& priority(float priority);
    virtual LayConstraint& equalToWithRelation(const LayBoxedValue& object, ui::LayoutRelation relation);
    virtual LayConstraint& key(const std::string& key);
    virtual void setInsets(ui::EdgeInsets insets);
    virtual void setSizeOffset(ui::Size offset);
    virtual void setCenterOffset(ui::Point offset);
    virtual void setOffset(double offset);
    virtual void activate();
    virtual void deactivate();
    virtual void install();
    virtual void uninstall();
    virtual LayConstraint& addConstraintWithLayoutAttribute(ui::LayoutAttribute attribute);

    // The constant from a boxed value: a number (of any kind) is an offset, a point a
    // centre offset, a size a size offset, edge insets insets; anything else changes
    // nothing.
    void setLayoutConstantWithValue(const LayBoxedValue& value);

    // When set, installing refreshes the constant of a matching installed constraint
    // instead of adding one.
    bool updateExisting() const { return m_updateExisting; }
    virtual void setUpdateExisting(bool updateExisting) { m_updateExisting = updateExisting; }
    // The maker or group that made the constraint (weak).
    std::shared_ptr<LayConstraintDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<LayConstraintDelegate> delegate) { m_delegate = std::move(delegate); }

protected:
    LayConstraint() = default;

    // What a step answers when it has nothing to go on with (its owner is gone): a
    // constraint on which every step does nothing.
    static LayConstraint& nothing();

private:
    [[noreturn]] static void mustOverride(const char* selector);

    bool m_updateExisting { false };
    std::weak_ptr<LayConstraintDelegate> m_delegate;
};
