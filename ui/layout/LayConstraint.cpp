/*
 * Reduces the chainable steps of a constraint to a few virtual operations that subclasses supply.
 * The relation, priority, constant and attribute shorthands hold no state of their own; each picks
 * an argument and calls the matching virtual, so a subclass gets them all by overriding that small
 * set. The base versions of those virtuals throw, except setUpdateExisting(), which stores a flag.
 * A separate do-nothing constraint stands in where a chain has nothing left to act on, so callers
 * can go on chaining without a null check.
 */
#include "ui/layout/LayConstraint.h"

#include "platform/foundation/Log.h"

using ui::LayoutAttribute;
using ui::LayoutRelation;

namespace {

// The answer to a step on nothing: every step does nothing and goes on with nothing.
class LayNothingConstraint final : public LayConstraint {
public:
    LayConstraint& multipliedBy(double) override { return *this; }
    LayConstraint& dividedBy(double) override { return *this; }
    LayConstraint& priority(float) override { return *this; }
    LayConstraint& equalToWithRelation(const LayBoxedValue&, LayoutRelation) override { return *this; }
    LayConstraint& key(const std::string&) override { return *this; }
    void setInsets(ui::EdgeInsets) override {}
    void setSizeOffset(ui::Size) override {}
    void setCenterOffset(ui::Point) override {}
    void setOffset(double) override {}
    void activate() override {}
    void deactivate() override {}
    void install() override {}
    void uninstall() override {}
    LayConstraint& addConstraintWithLayoutAttribute(LayoutAttribute) override { return *this; }
    // The base version would store the flag in this object, which all callers of nothing() share,
    // so it is dropped here.
    void setUpdateExisting(bool) override {}
};

} // namespace

// Hands out one function-local static, built on the first call and never owned by a shared_ptr.
// The reference stays valid until program exit, but shared_from_this() on it throws
// std::bad_weak_ptr, so it can't be kept the way a maker's constraint can.
LayConstraint& LayConstraint::nothing() {
    static LayNothingConstraint s_nothing;
    return s_nothing;
}

// Being [[noreturn]], this lets the base operations below that return a reference end without a
// return statement. The selector only fills in the message, as in "You must override setInsets: in
// a subclass."
void LayConstraint::mustOverride(const char* selector) {
    throw LayInternalInconsistencyException(fnd::stringFormat("You must override %s in a subclass.", selector));
}

// --- steps built on the operations of every constraint -----------------------------------

LayConstraint& LayConstraint::equalTo(const LayBoxedValue& object) {
    // Passes on the reference the override returns instead of *this, because a relation with an
    // array can answer with a group, and the next step must reach that group.
    return equalToWithRelation(object, LayoutRelation::Equal);
}

LayConstraint& LayConstraint::greaterThanOrEqualTo(const LayBoxedValue& object) {
    return equalToWithRelation(object, LayoutRelation::GreaterThanOrEqual);
}

LayConstraint& LayConstraint::lessThanOrEqualTo(const LayBoxedValue& object) {
    return equalToWithRelation(object, LayoutRelation::LessThanOrEqual);
}

LayConstraint& LayConstraint::priorityLow() {
    // The three shorthands pass 250, 500 and 750, all below the required level of 1000.
    return priority(LayLayoutPriorityDefaultLow);
}

LayConstraint& LayConstraint::priorityMedium() {
    return priority(LayLayoutPriorityDefaultMedium);
}

LayConstraint& LayConstraint::priorityHigh() {
    return priority(LayLayoutPriorityDefaultHigh);
}

// The setters return void so that they can be used outside a chain; this step and the three after
// it add the *this that keeps the chain on the same constraint.
LayConstraint& LayConstraint::insets(ui::EdgeInsets insets) {
    setInsets(insets);
    return *this;
}

LayConstraint& LayConstraint::sizeOffset(ui::Size offset) {
    setSizeOffset(offset);
    return *this;
}

LayConstraint& LayConstraint::centerOffset(ui::Point offset) {
    setCenterOffset(offset);
    return *this;
}

LayConstraint& LayConstraint::offset(double offset) {
    setOffset(offset);
    return *this;
}

// Returns this constraint even when the value's kind sets nothing, so the chain goes on with its
// constant unchanged.
LayConstraint& LayConstraint::valueOffset(const LayBoxedValue& value) {
    setLayoutConstantWithValue(value);
    return *this;
}

// Picks the setter from the kind the value was boxed with: a boxed 10 ends in setOffset(10), while
// a boxed size of 10 by 20 goes whole to setSizeOffset().
void LayConstraint::setLayoutConstantWithValue(const LayBoxedValue& value) {
    // A number first: numbers are values too.
    switch (value.kind()) {
    case LayBoxedValue::Kind::Number:
        setOffset(value.numberValue());
        break;
    case LayBoxedValue::Kind::Point:
        setCenterOffset(value.pointValue());
        break;
    case LayBoxedValue::Kind::Size:
        setSizeOffset(value.sizeValue());
        break;
    case LayBoxedValue::Kind::EdgeInsets:
        setInsets(value.edgeInsetsValue());
        break;
    default:
        break;
    }
}

// This and the other attribute steps differ only in the attribute they pass. The override decides
// what comes back, possibly a group in place of this constraint, so a caller must continue with
// the returned reference.
LayConstraint& LayConstraint::left() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Left);
}
LayConstraint& LayConstraint::top() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Top);
}
LayConstraint& LayConstraint::right() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Right);
}
LayConstraint& LayConstraint::bottom() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Bottom);
}
LayConstraint& LayConstraint::leading() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Leading);
}
LayConstraint& LayConstraint::trailing() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Trailing);
}
LayConstraint& LayConstraint::width() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Width);
}
LayConstraint& LayConstraint::height() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Height);
}
LayConstraint& LayConstraint::centerX() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::CenterX);
}
LayConstraint& LayConstraint::centerY() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::CenterY);
}
LayConstraint& LayConstraint::baseline() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::Baseline);
}
LayConstraint& LayConstraint::leftMargin() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::LeftMargin);
}
LayConstraint& LayConstraint::rightMargin() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::RightMargin);
}
LayConstraint& LayConstraint::topMargin() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::TopMargin);
}
LayConstraint& LayConstraint::bottomMargin() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::BottomMargin);
}
LayConstraint& LayConstraint::leadingMargin() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::LeadingMargin);
}
LayConstraint& LayConstraint::trailingMargin() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::TrailingMargin);
}
LayConstraint& LayConstraint::centerXWithinMargins() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::CenterXWithinMargins);
}
LayConstraint& LayConstraint::centerYWithinMargins() {
    return addConstraintWithLayoutAttribute(LayoutAttribute::CenterYWithinMargins);
}

// --- what every constraint provides ------------------------------------------------------

LayConstraint& LayConstraint::multipliedBy(double) {
    // These bodies run only when a subclass leaves an operation out or calls the base version.
    // Since they aren't pure virtual, a missing override compiles and shows up as an exception at
    // the call.
    mustOverride("multipliedBy");
}
LayConstraint& LayConstraint::dividedBy(double) {
    mustOverride("dividedBy");
}
LayConstraint& LayConstraint::priority(float) {
    mustOverride("priority");
}
LayConstraint& LayConstraint::equalToWithRelation(const LayBoxedValue&, LayoutRelation) {
    mustOverride("equalToWithRelation");
}
LayConstraint& LayConstraint::key(const std::string&) {
    mustOverride("key");
}
void LayConstraint::setInsets(ui::EdgeInsets) {
    mustOverride("setInsets:");
}
void LayConstraint::setSizeOffset(ui::Size) {
    mustOverride("setSizeOffset:");
}
void LayConstraint::setCenterOffset(ui::Point) {
    mustOverride("setCenterOffset:");
}
void LayConstraint::setOffset(double) {
    mustOverride("setOffset:");
}
void LayConstraint::activate() {
    mustOverride("activate");
}
void LayConstraint::deactivate() {
    mustOverride("deactivate");
}
void LayConstraint::install() {
    mustOverride("install");
}
void LayConstraint::uninstall() {
    mustOverride("uninstall");
}
LayConstraint& LayConstraint::addConstraintWithLayoutAttribute(LayoutAttribute) {
    // Without an override, left() through centerYWithinMargins() all end here and throw.
    mustOverride("addConstraintWithLayoutAttribute:");
}
