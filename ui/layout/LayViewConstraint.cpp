/*
 * Turns one described relation between two view attributes into a platform constraint, and keeps
 * track of it on the view. The chained steps only fill in fields; install() reads them, picks the
 * second item and the view to install on, and either updates a matching constraint or adds a new
 * one. Each view's associated store holds strong references to the constraints installed for it,
 * which later allows them to be found and removed. Constraints must be owned by a shared_ptr,
 * because many methods call shared_from_this().
 */
#include "ui/layout/LayViewConstraint.h"

#include "platform/foundation/Log.h"
#include "ui/layout/LayCompositeConstraint.h"
#include "ui/layout/LayDebugAdditions.h"
#include "ui/layout/LayViewAdditions.h"

#include <algorithm>
#include <cmath>

using ui::LayoutAttribute;
using ui::LayoutRelation;

// --- LayLayoutConstraint -------------------------------------------------------------------

std::shared_ptr<LayLayoutConstraint> LayLayoutConstraint::make(ui::LayoutItem firstItem, LayoutAttribute firstAttribute,
                                                               LayoutRelation relation, ui::LayoutItem secondItem,
                                                               LayoutAttribute secondAttribute, double multiplier,
                                                               double constant) {
    // Makes sure the text form is in place even when a constraint is made before the load-time
    // initializer of the debug file has run.
    layInstallDebugDescriptions();
    return std::make_shared<LayLayoutConstraint>(std::move(firstItem), firstAttribute, relation, std::move(secondItem),
                                                 secondAttribute, multiplier, constant);
}

std::string LayLayoutConstraint::typeName() const {
    return "LayLayoutConstraint";
}

// --- LayViewConstraint ---------------------------------------------------------------------

std::shared_ptr<LayViewConstraint> LayViewConstraint::make(std::shared_ptr<LayViewAttribute> firstViewAttribute) {
    return std::make_shared<LayViewConstraint>(std::move(firstViewAttribute));
}

LayViewConstraint::LayViewConstraint(std::shared_ptr<LayViewAttribute> firstViewAttribute)
    : m_firstViewAttribute(std::move(firstViewAttribute)) {}

// Takes over the constant, relation, priority, multiplier and delegate. The second attribute, the
// key and the installed state stay behind, so the copy can be given its own target.
std::shared_ptr<LayViewConstraint> LayViewConstraint::copy() const {
    auto copy = make(m_firstViewAttribute);
    copy->m_layoutConstant = m_layoutConstant;
    copy->m_layoutRelation = m_layoutRelation;
    copy->m_layoutPriority = m_layoutPriority;
    copy->m_layoutMultiplier = m_layoutMultiplier;
    copy->setDelegate(delegate());
    return copy;
}

void LayViewConstraint::setSecondViewAttribute(const LayBoxedValue& object) {
    // A number or structure becomes the constant and leaves the second attribute alone. Nothing
    // and arrays match no branch and change nothing; equalToWithRelation() splits arrays up before
    // calling this.
    if (object.isValue()) {
        setLayoutConstantWithValue(object);
    } else if (object.kind() == LayBoxedValue::Kind::View) {
        // A bare view stands for its attribute of the same name: left().equalTo(container) means
        // the container's left.
        m_secondViewAttribute = LayViewAttribute::make(object.view(), m_firstViewAttribute->layoutAttribute());
    } else if (object.kind() == LayBoxedValue::Kind::ViewAttribute) {
        m_secondViewAttribute = object.viewAttribute();
    }
}

void LayViewConstraint::setLayoutConstant(double constant) {
    m_layoutConstant = constant;
    // Once installed, the platform constraint is changed in place, so an offset can be altered
    // without reinstalling. Multiplier and priority have no such path and are only read at
    // installation.
    if (auto constraint = layoutConstraint()) {
        constraint->setConstant(constant);
    }
}

bool LayViewConstraint::isActive() const {
    auto constraint = layoutConstraint();
    // Without a platform constraint this answers true, so it does not prove installation;
    // hasBeenInstalled() therefore tests for the constraint as well.
    return constraint == nullptr || constraint->isActive();
}

bool LayViewConstraint::hasBeenInstalled() const {
    return layoutConstraint() != nullptr && isActive();
}

bool LayViewConstraint::supportsActiveProperty() const {
    // The platform constraints of this toolkit always have the active flag.
    return layoutConstraint() != nullptr;
}

// --- steps ---------------------------------------------------------------------------------

LayConstraint& LayViewConstraint::multipliedBy(double multiplier) {
    // A refused value leaves the earlier multiplier in place, and the chain goes on.
    if (!std::isfinite(multiplier)) {
        fnd::logf("Layout constraint multiplier %g refused, it must be a finite number", multiplier);
        return *this;
    }
    m_layoutMultiplier = multiplier;
    return *this;
}

LayConstraint& LayViewConstraint::dividedBy(double divisor) {
    // Dividing by zero (or by something tiny enough) would make an infinite multiplier.
    if (!std::isfinite(1.0 / divisor)) {
        fnd::logf("Layout constraint divisor %g refused, the multiplier would be no finite number", divisor);
        return *this;
    }
    // Replaces the multiplier instead of combining with it: dividedBy(4) gives 0.25 even after
    // multipliedBy(3).
    m_layoutMultiplier = 1.0 / divisor;
    return *this;
}

LayConstraint& LayViewConstraint::priority(float priority) {
    m_layoutPriority = priority;
    return *this;
}

LayConstraint& LayViewConstraint::key(const std::string& key) {
    m_key = key;
    return *this;
}

// A single target is stored here and the same constraint is returned. An array becomes one child
// constraint per element, grouped in a composite that takes this constraint's place with the
// owner.
LayConstraint& LayViewConstraint::equalToWithRelation(const LayBoxedValue& object, LayoutRelation relation) {
    if (object.kind() != LayBoxedValue::Kind::Array) {
        setLayoutRelation(relation);
        setSecondViewAttribute(object);
        return *this;
    }
    auto keep = shared_from_this(); // the owner may drop this constraint when it is replaced
    std::vector<std::shared_ptr<LayConstraint>> children;
    for (const LayBoxedValue& element : object.array()) {
        // Each child starts from this constraint's settings, so a multiplier or priority given
        // before the array applies to all of them.
        auto child = copy();
        child->setLayoutRelation(relation);
        child->setSecondViewAttribute(element);
        children.push_back(std::move(child));
    }
    auto composite = LayCompositeConstraint::make(std::move(children));
    composite->setDelegate(delegate());
    m_replacement = composite;
    if (auto owner = delegate()) {
        owner->constraint(this, composite);
    }
    // The rest of the chain runs on the composite, not on this constraint.
    return *composite;
}

LayConstraint& LayViewConstraint::addConstraintWithLayoutAttribute(LayoutAttribute attribute) {
    // Chaining a second attribute, as in left().right(), is the owner's work, since it has to
    // regroup what it holds. Without an owner the step answers nothing().
    auto owner = delegate();
    if (owner == nullptr) {
        return nothing();
    }
    // The owner may let go of this constraint during the call, so a reference is held until it
    // returns.
    auto keep = shared_from_this();
    auto constraint = owner->constraint(this, attribute);
    return constraint ? *constraint : nothing();
}

void LayViewConstraint::setOffset(double offset) {
    setLayoutConstant(offset);
}

// Insets point inwards, but a positive constant moves right or down, so the right and bottom
// values are negated: insets of 15 on both sides give left +15 and right -15. Attributes other
// than these edges ignore the call.
void LayViewConstraint::setInsets(ui::EdgeInsets insets) {
    switch (m_firstViewAttribute->layoutAttribute()) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Leading:
        setLayoutConstant(insets.left);
        break;
    case LayoutAttribute::Right:
    case LayoutAttribute::Trailing:
        setLayoutConstant(-insets.right);
        break;
    case LayoutAttribute::Top:
        setLayoutConstant(insets.top);
        break;
    case LayoutAttribute::Bottom:
        setLayoutConstant(-insets.bottom);
        break;
    default:
        break;
    }
}

// Each constraint takes only its own part, so the same size can be given to a width and a height
// constraint; any other attribute ignores it.
void LayViewConstraint::setSizeOffset(ui::Size offset) {
    switch (m_firstViewAttribute->layoutAttribute()) {
    case LayoutAttribute::Width:
        setLayoutConstant(offset.width);
        break;
    case LayoutAttribute::Height:
        setLayoutConstant(offset.height);
        break;
    default:
        break;
    }
}

// Works like setSizeOffset(): x goes to a horizontal centre, y to a vertical one, and other
// attributes are left alone.
void LayViewConstraint::setCenterOffset(ui::Point offset) {
    switch (m_firstViewAttribute->layoutAttribute()) {
    case LayoutAttribute::CenterX:
        setLayoutConstant(offset.x);
        break;
    case LayoutAttribute::CenterY:
        setLayoutConstant(offset.y);
        break;
    default:
        break;
    }
}

// --- installation --------------------------------------------------------------------------

void LayViewConstraint::install() {
    // Installing twice does nothing. A constraint that exists but is inactive does not count as
    // installed and would be built anew.
    if (hasBeenInstalled()) {
        return;
    }
    auto keep = std::static_pointer_cast<LayViewConstraint>(shared_from_this());
    auto firstView = m_firstViewAttribute->view();
    if (firstView == nullptr) {
        fnd::log("Layout constraint not installed: its view is gone");
        return;
    }
    const LayoutAttribute firstAttribute = m_firstViewAttribute->layoutAttribute();
    ui::LayoutItem secondItem = m_secondViewAttribute ? m_secondViewAttribute->item() : ui::LayoutItem();
    LayoutAttribute secondAttribute =
        m_secondViewAttribute ? m_secondViewAttribute->layoutAttribute() : LayoutAttribute::NotAnAttribute;
    // A bare constant on an edge or centre is relative to the same attribute of the
    // superview; on a width or height it is an absolute size.
    if (!m_firstViewAttribute->isSizeAttribute() && m_secondViewAttribute == nullptr) {
        // Example: left with constant 10 becomes left == superview.left + 10, while width with
        // constant 100 stays width == 100 with no second item.
        secondItem = firstView->superview() ? ui::LayoutItem(firstView->superview()->sharedView()) : ui::LayoutItem();
        secondAttribute = firstAttribute;
    }
    auto constraint = LayLayoutConstraint::make(m_firstViewAttribute->item(), firstAttribute, m_layoutRelation,
                                                secondItem, secondAttribute, m_layoutMultiplier, m_layoutConstant);
    // Priority must be set before the search for a similar constraint below, which compares it.
    constraint->setPriority(m_layoutPriority);
    constraint->setLay_key(m_key);

    // The constraint has to sit on a view that contains both items: the closest common superview
    // for two views, the view itself for a plain size, and the superview for an edge or centre
    // with only a constant.
    std::shared_ptr<ui::View> installedView;
    if (m_secondViewAttribute && m_secondViewAttribute->view()) {
        installedView = lay_closestCommonSuperview(firstView, m_secondViewAttribute->view());
    } else if (m_firstViewAttribute->isSizeAttribute()) {
        installedView = firstView;
    } else if (firstView->superview() != nullptr) {
        installedView = firstView->superview()->sharedView();
    }
    // Recorded before the update check, because layoutConstraintSimilarTo() searches the
    // constraints of this view.
    m_installedView = installedView;

    if (updateExisting()) {
        // On a match only the constant changes, and this object shares the platform constraint
        // already there. It is not added to the view's set; the new platform constraint is
        // dropped.
        if (auto existing = layoutConstraintSimilarTo(*constraint)) {
            existing->setConstant(m_layoutConstant);
            m_layoutConstraint = existing;
            return;
        }
    }
    // NOTE: a constraint with nowhere to go is not recorded as installed: nothing would
    // keep its platform constraint, and the view would claim a constraint it does not have.
    if (installedView == nullptr) {
        fnd::log("Layout constraint not installed, its views have no common superview: " + constraint->description());
        m_installedView.reset();
        return;
    }
    // A true result means the platform did not take the constraint, so the recorded view is
    // cleared and nothing counts as installed.
    if (ui::addConstraint(*installedView, constraint)) {
        m_installedView.reset(); // refused and logged by the platform
        return;
    }
    m_layoutConstraint = constraint;
    // The set's strong reference keeps this constraint alive after the block and its maker are
    // gone.
    lay_installedConstraints(*firstView).add(keep);
}

void LayViewConstraint::uninstall() {
    // The view's set may hold the last reference, so removing this constraint from it could
    // otherwise destroy the object in the middle of the method.
    auto keep = std::static_pointer_cast<LayViewConstraint>(shared_from_this());
    auto constraint = layoutConstraint();
    auto installedView = m_installedView.lock();
    // If the installing view is already gone there is nothing to remove from, and only the records
    // are cleared.
    if (constraint && installedView) {
        ui::removeConstraint(*installedView, *constraint);
    }
    m_layoutConstraint.reset();
    m_installedView.reset();
    if (auto firstView = m_firstViewAttribute->view()) {
        lay_installedConstraints(*firstView).remove(*this);
    }
}

void LayViewConstraint::activate() {
    // No platform constraint exists yet, so activating means a full installation. Otherwise only
    // the flag is switched and the constraint rejoins the view's set.
    if (!supportsActiveProperty()) {
        install();
        return;
    }
    if (!hasBeenInstalled()) {
        auto keep = std::static_pointer_cast<LayViewConstraint>(shared_from_this());
        layoutConstraint()->setActive(true);
        if (auto firstView = m_firstViewAttribute->view()) {
            lay_installedConstraints(*firstView).add(keep);
        }
    }
}

void LayViewConstraint::deactivate() {
    if (!supportsActiveProperty()) {
        uninstall();
        return;
    }
    auto keep = shared_from_this();
    // Unlike uninstall(), this keeps the link to the platform constraint and the installing view,
    // so activate() can switch the same constraint back on while it exists.
    layoutConstraint()->setActive(false);
    if (auto firstView = m_firstViewAttribute->view()) {
        lay_installedConstraints(*firstView).remove(*this);
    }
}

// Finds a constraint that differs at most in its constant. m_installedView must already be set;
// without it there is no match. A changed priority or multiplier counts as a different constraint,
// so an update then adds a new one.
std::shared_ptr<LayLayoutConstraint>
LayViewConstraint::layoutConstraintSimilarTo(const ui::LayoutConstraint& constraint) const {
    auto installedView = m_installedView.lock();
    if (installedView == nullptr) {
        return nullptr;
    }
    auto installed = ui::constraints(*installedView);
    // Searches from the end of the list, so when several match, the last one is taken.
    for (auto it = installed.rbegin(); it != installed.rend(); ++it) {
        auto candidate = std::dynamic_pointer_cast<LayLayoutConstraint>(*it);
        if (candidate == nullptr) {
            continue; // only the DSL's own constraints are updated
        }
        if (candidate->firstItem() == constraint.firstItem() && candidate->secondItem() == constraint.secondItem() &&
            candidate->firstAttribute() == constraint.firstAttribute() &&
            candidate->secondAttribute() == constraint.secondAttribute() &&
            candidate->relation() == constraint.relation() && candidate->multiplier() == constraint.multiplier() &&
            candidate->priority() == constraint.priority()) {
            return candidate;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<LayViewConstraint>> LayViewConstraint::installedConstraintsForView(ui::View& view) {
    // Returns a copy of the list, so a caller can uninstall constraints while walking it.
    return lay_installedConstraints(view).members();
}

// --- the installed-constraints set of a view -----------------------------------------------

void LayInstalledConstraints::add(std::shared_ptr<LayViewConstraint> constraint) {
    // Membership is by object, not by content, so two separate constraints with the same settings
    // are both kept, but one object is kept once.
    if (constraint != nullptr && !contains(*constraint)) {
        m_members.push_back(std::move(constraint));
    }
}

void LayInstalledConstraints::remove(const LayViewConstraint& constraint) {
    auto it = std::find_if(m_members.begin(), m_members.end(), [&](const auto& c) { return c.get() == &constraint; });
    // Removing a constraint that is not a member does nothing, which lets uninstall() call this
    // without checking first.
    if (it != m_members.end()) {
        m_members.erase(it);
    }
}

bool LayInstalledConstraints::contains(const LayViewConstraint& constraint) const {
    return std::any_of(m_members.begin(), m_members.end(), [&](const auto& c) { return c.get() == &constraint; });
}

LayInstalledConstraints& lay_installedConstraints(ui::View& view) {
    // The address of this variable is the key in the store, so it must stay a single static
    // object.
    static const char kKey = 0;
    std::any& slot = view.associated(&kKey);
    // The set is created on first access, even if that access only reads or removes. Casting to a
    // reference reaches the stored pointer itself, so callers change the view's own set.
    if (!slot.has_value()) {
        slot = std::make_shared<LayInstalledConstraints>();
    }
    return *std::any_cast<std::shared_ptr<LayInstalledConstraints>&>(slot);
}
