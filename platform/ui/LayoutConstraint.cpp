/*
 * Creates, checks, describes and installs layout constraints. A constraint comes from make() or a
 * visual format line and has no effect until setActive() or addConstraint() puts it on a view.
 * Installation validates it, checks that its items lie in the view's subtree, stores it in a list
 * kept in the view's associated store and then tells the layout engine; removal undoes this. The
 * list and the constraint's m_installedView pointer must agree, so both change together here.
 * Edits to an installed constraint go on to the engine, or take the constraint off its view when
 * the new value is unusable.
 */
#include "platform/ui/LayoutConstraint.h"

#include "platform/foundation/Log.h"
#include "platform/ui/ConstraintLayoutEngine.h"
#include "platform/ui/LayoutGuide.h"
#include "platform/ui/VisualFormat.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

namespace ui {

namespace {

// The key of a view's installed constraints in its associated store.
const char kConstraintsKey = 0;

using ConstraintList = std::vector<std::shared_ptr<LayoutConstraint>>;

// Looks the list up without creating it, so null means that no constraint was ever added to the
// view. The key is the address of kConstraintsKey; its value plays no part. Because the store
// holds a shared pointer, even a const view yields a list that can be changed.
ConstraintList* findList(const View& view) {
    const std::any* found = view.findAssociated(&kConstraintsKey);
    return found ? std::any_cast<const std::shared_ptr<ConstraintList>&>(*found).get() : nullptr;
}

// Creates the list on first use. The slot must hold exactly a shared_ptr<ConstraintList>, since
// any_cast to a reference throws for another type.
ConstraintList& listOf(View& view) {
    std::any& slot = view.associated(&kConstraintsKey);
    if (!slot.has_value()) {
        slot = std::make_shared<ConstraintList>();
    }
    return *std::any_cast<std::shared_ptr<ConstraintList>&>(slot);
}

// A function-local static is built on first use, so a describer can be set even while other
// globals are still being initialised. It stays empty until setDescriber() is called.
LayoutConstraint::Describer& describerSlot() {
    static LayoutConstraint::Describer s_describer;
    return s_describer;
}

// The enum can carry any int64_t, hence the check on the number. NotAnAttribute (0) fails too, so
// validate() asks about the second attribute only when there is a second item.
bool isValidAttribute(LayoutAttribute attribute) {
    auto value = static_cast<int64_t>(attribute);
    return value >= 1 && value <= 20 && value != 12;
}

bool isValidRelation(LayoutRelation relation) {
    auto value = static_cast<int64_t>(relation);
    return value >= -1 && value <= 1;
}

fnd::Error constraintError(LayoutConstraintError code, const std::string& text) {
    return fnd::Error::make(kLayoutConstraintErrorDomain, static_cast<int64_t>(code), text);
}

// The view nearest to `a` and `b` that holds both (either may be it); null when they are
// in different trees.
View* closestCommonAncestor(View* a, View* b) {
    // A constraint without a second item arrives here with one null and gets the other view
    // itself: a fixed width on a label is installed on that label. A second item that has died
    // also gives null, and validate() refuses that constraint later, in addConstraint().
    if (a == nullptr || b == nullptr) {
        return a != nullptr ? a : b;
    }
    // Climbing from `b` makes the first match the nearest one. With `a` a label inside a box and
    // `b` the box, the first candidate already holds both and the box is returned.
    for (View* candidate = b; candidate != nullptr; candidate = candidate->superview()) {
        if (a->isDescendantOf(candidate)) {
            return candidate;
        }
    }
    return nullptr;
}

} // namespace

bool isSizeAttribute(LayoutAttribute attribute) {
    return attribute == LayoutAttribute::Width || attribute == LayoutAttribute::Height;
}

// Everything not listed counts as not vertical, including NotAnAttribute and numbers outside the
// enum, so validate() checks that the attributes exist before it compares their axes.
bool isVerticalAttribute(LayoutAttribute attribute) {
    switch (attribute) {
    case LayoutAttribute::Top:
    case LayoutAttribute::Bottom:
    case LayoutAttribute::Height:
    case LayoutAttribute::CenterY:
    case LayoutAttribute::Baseline:
    case LayoutAttribute::TopMargin:
    case LayoutAttribute::BottomMargin:
    case LayoutAttribute::CenterYWithinMargins:
        return true;
    default:
        return false;
    }
}

std::string_view attributeName(LayoutAttribute attribute) {
    // Indexed by the enum's number, so the order must follow LayoutAttribute. The empty entries at
    // 0 and 12 keep the later names in place: LeftMargin is 13 and must find "leftMargin" at index
    // 13.
    static const char* const kNames[] = { "",
                                          "left",
                                          "right",
                                          "top",
                                          "bottom",
                                          "leading",
                                          "trailing",
                                          "width",
                                          "height",
                                          "centerX",
                                          "centerY",
                                          "baseline",
                                          "",
                                          "leftMargin",
                                          "rightMargin",
                                          "topMargin",
                                          "bottomMargin",
                                          "leadingMargin",
                                          "trailingMargin",
                                          "centerXWithinMargins",
                                          "centerYWithinMargins" };
    auto value = static_cast<int64_t>(attribute);
    return value >= 0 && value <= 20 ? kNames[value] : "";
}

// --- LayoutConstraint --------------------------------------------------------------------

// --- LayoutItem ----------------------------------------------------------------------------

LayoutItem::LayoutItem(const std::shared_ptr<LayoutGuide>& guide) : m_guide(guide), m_address(guide.get()) {}

// The weak pointer only tells whether the guide still lives; the pointer itself comes from
// m_address. The result holds no reference, so it is good only while something else owns the
// guide.
LayoutGuide* LayoutItem::guide() const {
    return m_guide.expired() ? nullptr : static_cast<LayoutGuide*>(const_cast<void*>(m_address));
}

// Null has three causes: no item, an item that is gone, or a guide without an owning view. Callers
// that must tell them apart ask isNull() or guide() as well.
View* LayoutItem::hierarchyView() const {
    if (View* v = view()) {
        return v;
    }
    LayoutGuide* g = guide();
    return g ? g->owningView() : nullptr;
}

std::string LayoutItem::typeName() const {
    if (View* v = view()) {
        return v->typeName();
    }
    return guide() ? "LayoutGuide" : "(null)";
}

// --- LayoutConstraint --------------------------------------------------------------------

std::shared_ptr<LayoutConstraint> LayoutConstraint::make(LayoutItem firstItem, LayoutAttribute firstAttribute,
                                                         LayoutRelation relation, LayoutItem secondItem,
                                                         LayoutAttribute secondAttribute, double multiplier,
                                                         double constant) {
    return std::make_shared<LayoutConstraint>(std::move(firstItem), firstAttribute, relation, std::move(secondItem),
                                              secondAttribute, multiplier, constant);
}

LayoutConstraint::LayoutConstraint(LayoutItem firstItem, LayoutAttribute firstAttribute, LayoutRelation relation,
                                   LayoutItem secondItem, LayoutAttribute secondAttribute, double multiplier,
                                   double constant)
    : m_firstItem(std::move(firstItem)), m_secondItem(std::move(secondItem)), m_firstAttribute(firstAttribute),
      m_relation(relation), m_secondAttribute(secondAttribute), m_multiplier(multiplier), m_constant(constant) {}

LayoutConstraint::~LayoutConstraint() = default;

// Returns the first reason found, and the order matters: later checks rely on live items and
// existing attributes. Where the items lie in the view tree is not looked at here; addConstraint()
// does that.
std::optional<fnd::Error> LayoutConstraint::validate() const {
    auto invalid = [&](const std::string& why) {
        return constraintError(LayoutConstraintError::InvalidConstraint, why + ": " + description());
    };
    if (!m_firstItem.isAlive()) {
        return invalid("the constraint has no first item");
    }
    if (!isValidAttribute(m_firstAttribute)) {
        return invalid("the first attribute is no layout attribute");
    }
    if (!isValidRelation(m_relation)) {
        return invalid("the relation is none of <=, == and >=");
    }
    // isNull() goes by the remembered address, so a second item that has died still counts as
    // present. That keeps "the item is gone" apart from a plain size constraint such as width ==
    // 100.
    const bool hasSecond = !m_secondItem.isNull();
    if (hasSecond && !m_secondItem.isAlive()) {
        return invalid("the second item is gone");
    }
    // addConstraint() skips items without a hierarchy view in its subtree check, so a guide with
    // no view has to be stopped here.
    for (const LayoutItem* item : { &m_firstItem, &m_secondItem }) {
        if (item->guide() != nullptr && item->hierarchyView() == nullptr) {
            return invalid("a layout guide whose controller has no view");
        }
    }
    // Both must be present or both absent. A null second item with attribute Left gives false !=
    // true and is refused.
    if (hasSecond != (m_secondAttribute != LayoutAttribute::NotAnAttribute)) {
        return invalid("a second item needs a second attribute and the reverse");
    }
    if (hasSecond && !isValidAttribute(m_secondAttribute)) {
        return invalid("the second attribute is no layout attribute");
    }
    // Width == 100 has a meaning by itself, but left == 100 does not say what the 100 is measured
    // from.
    if (!hasSecond && !isSizeAttribute(m_firstAttribute)) {
        return invalid("a position cannot equal a constant");
    }
    if (hasSecond) {
        if (isSizeAttribute(m_firstAttribute) != isSizeAttribute(m_secondAttribute)) {
            return invalid("a size cannot be related to a position");
        }
        // Sizes are exempt from the axis check, so width == height * 2 is allowed while left ==
        // top is not.
        if (!isSizeAttribute(m_firstAttribute) &&
            isVerticalAttribute(m_firstAttribute) != isVerticalAttribute(m_secondAttribute)) {
            return invalid("a horizontal position cannot be related to a vertical one");
        }
        // With a multiplier of 0, left == other.left * 0 + 8 would shrink to left == 8, the case
        // refused above. Sizes may use 0, because a constant size is allowed.
        if (!isSizeAttribute(m_firstAttribute) && m_multiplier == 0) {
            return invalid("a multiplier of 0 makes a position equal a constant");
        }
    }
    if (!std::isfinite(m_multiplier) || !std::isfinite(m_constant)) {
        return invalid("the multiplier and the constant must be finite numbers");
    }
    // Written as a negated range so that NaN is refused: its comparisons are all false, and the
    // negation turns that into an error.
    if (!(m_priority >= kLayoutPriorityLowest && m_priority <= kLayoutPriorityRequired)) {
        return invalid("the priority must lie between 1 and 1000");
    }
    return std::nullopt;
}

// The value is stored before it is checked, so the log text shows the new constant. While the
// constraint is not installed any value is accepted, and validate() judges it at installation.
void LayoutConstraint::setConstant(double constant) {
    if (m_constant == constant) {
        return;
    }
    m_constant = constant;
    if (m_installedView != nullptr) {
        if (!std::isfinite(constant)) {
            fnd::log("Layout constraint removed, its constant is no finite number: " + description());
            // The view's list may hold the last reference, so this object can be destroyed by the
            // time the call returns. Nothing may touch a member after it.
            removeConstraint(*m_installedView, *this);
            return;
        }
        ConstraintLayoutEngine::shared().constantChanged(*this);
    }
}

// Works like setConstant(): an uninstalled constraint just stores the value, and an installed one
// given 0, 1001 or NaN is taken off its view. It keeps that priority, so activating it again fails
// until a valid one is set.
void LayoutConstraint::setPriority(LayoutPriority priority) {
    if (m_priority == priority) {
        return;
    }
    m_priority = priority;
    if (m_installedView != nullptr) {
        if (!(priority >= kLayoutPriorityLowest && priority <= kLayoutPriorityRequired)) {
            fnd::log("Layout constraint removed, its priority is outside 1...1000: " + description());
            removeConstraint(*m_installedView, *this);
            return;
        }
        ConstraintLayoutEngine::shared().priorityChanged(*this);
    }
}

void LayoutConstraint::setActive(bool active) {
    if (active == isActive()) {
        return;
    }
    if (!active) {
        // m_installedView is set here, because the early return has ruled out an inactive
        // constraint. As in setConstant(), the object may be gone after this call.
        removeConstraint(*m_installedView, *this);
        return;
    }
    View* ancestor = closestCommonAncestor(m_firstItem.hierarchyView(), m_secondItem.hierarchyView());
    if (ancestor == nullptr) {
        fnd::log("Layout constraint not activated, its items have no common ancestor: " + description());
        return;
    }
    // shared_from_this() needs the constraint to be owned by a shared_ptr, as make() provides. A
    // refusal is logged by addConstraint() and leaves the constraint inactive, so callers who need
    // to know check isActive().
    addConstraint(*ancestor, shared_from_this());
}

// Goes one by one in the given order; a constraint that cannot be activated does not stop the
// rest. The pointers must not be null.
void LayoutConstraint::activateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& constraint : constraints) {
        constraint->setActive(true);
    }
}

void LayoutConstraint::deactivateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& constraint : constraints) {
        constraint->setActive(false);
    }
}

std::string LayoutConstraint::typeName() const {
    return "LayoutConstraint";
}

// Passing an empty function brings the built-in form back.
void LayoutConstraint::setDescriber(Describer describer) {
    describerSlot() = std::move(describer);
}

// A describer must not call description() on the constraint, which would recurse without end;
// defaultDescription() is there for it to build on.
std::string LayoutConstraint::description() const {
    const Describer& describer = describerSlot();
    return describer ? describer(*this) : defaultDescription();
}

std::string LayoutConstraint::defaultDescription() const {
    auto item = [](const LayoutItem& i) {
        return i.isNull() ? std::string("(null)") : fnd::stringFormat("%s:%p", i.typeName().c_str(), i.address());
    };
    const char* relation = m_relation == LayoutRelation::Equal                ? "=="
                           : m_relation == LayoutRelation::GreaterThanOrEqual ? ">="
                                                                              : "<=";
    // attributeName() returns a string_view, so it is copied into a string for %s. The temporaries
    // live until the end of this statement, which covers the formatting call.
    std::string text =
        fnd::stringFormat("<%s:%p %s.%s %s", typeName().c_str(), static_cast<const void*>(this),
                          item(m_firstItem).c_str(), std::string(attributeName(m_firstAttribute)).c_str(), relation);
    if (!m_secondItem.isNull()) {
        text += fnd::stringFormat(" %s.%s", item(m_secondItem).c_str(),
                                  std::string(attributeName(m_secondAttribute)).c_str());
        // Default parts are left out, and the sign is printed apart from the absolute value:
        // multiplier 2 and constant -8 give " * 2 - 8".
        if (m_multiplier != 1) {
            text += fnd::stringFormat(" * %g", m_multiplier);
        }
        if (m_constant != 0) {
            text += fnd::stringFormat(" %s %g", m_constant < 0 ? "-" : "+", std::fabs(m_constant));
        }
    } else {
        text += fnd::stringFormat(" %g", m_constant);
    }
    if (m_priority != kLayoutPriorityRequired) {
        text += fnd::stringFormat(" @%g", m_priority);
    }
    return text + ">";
}

// Works in three steps: check the views, parse the line, then turn each parsed relation into a
// constraint. The result is all or nothing, and installing the constraints is left to the caller.
LayoutConstraint::VisualFormatConstraints
LayoutConstraint::constraintsWithVisualFormat(std::string_view format, const std::map<std::string, double>& metrics,
                                              const std::map<std::string, std::shared_ptr<View>>& views) {
    VisualFormatConstraints result;
    auto fail = [&](std::string text, std::optional<fnd::Error> cause = std::nullopt) {
        fnd::Error error = constraintError(LayoutConstraintError::InvalidVisualFormat, std::move(text))
                               .withInfo("Format", std::string(format));
        result.error = cause ? error.withUnderlying(*cause) : error;
        // Drops the constraints already built when a later one fails, so an error never comes with
        // a partial list.
        result.constraints.clear();
        return result;
    };
    std::set<std::string> names;
    for (const auto& [name, view] : views) {
        // Refusing null views up front lets the code below use the map's entries without checking
        // them again. The collected names are handed to the parser, and views.at() relies on
        // getting back only names from this set, as it throws for others.
        if (view == nullptr) {
            return fail("the view named \"" + name + "\" is missing");
        }
        names.insert(name);
    }
    ui::VisualFormatResult line = parseVisualFormat(format, metrics, names);
    if (line.error) {
        return fail("the visual format cannot be read", line.error);
    }
    // "|" stands for the superview of the view next to it in the line.
    auto resolve = [&](const std::string& name, const std::string& neighbour) -> std::shared_ptr<View> {
        if (name.empty()) {
            return nullptr;
        }
        if (name != kVisualFormatSuperview) {
            return views.at(name);
        }
        // The neighbour is the other item of the same relation, so it has to be a named view. For
        // "|" next to "label" this gives the label's current superview.
        View* superview = views.at(neighbour)->superview();
        return superview ? superview->sharedView() : nullptr;
    };
    for (const VisualFormatConstraint& c : line.constraints) {
        auto first = resolve(c.firstItem, c.secondItem);
        auto second = resolve(c.secondItem, c.firstItem);
        // An empty second name is legitimate and means a size against a constant; a null view for
        // a non-empty name means that "|" had no superview to stand for.
        if (first == nullptr || (second == nullptr && !c.secondItem.empty())) {
            return fail("the line names the superview of a view that has none");
        }
        auto constraint =
            make(first, c.firstAttribute, c.relation, second, c.secondAttribute, c.multiplier, c.constant);
        // The constraint is not installed yet, so this only stores the value; its range is checked
        // at installation.
        constraint->setPriority(c.priority);
        result.constraints.push_back(std::move(constraint));
    }
    return result;
}

// --- installation on views ---------------------------------------------------------------

std::optional<fnd::Error> addConstraint(View& view, const std::shared_ptr<LayoutConstraint>& constraint) {
    auto refuse = [&](LayoutConstraintError code, const std::string& why) {
        fnd::Error error = constraintError(code, why);
        fnd::log("Layout constraint not installed on " + view.typeName() + ": " + why);
        return error;
    };
    if (constraint == nullptr) {
        return refuse(LayoutConstraintError::InvalidConstraint, "no constraint");
    }
    // Tested before the "another view" case, so adding twice to the same view succeeds without a
    // second list entry.
    if (constraint->m_installedView == &view) {
        return std::nullopt;
    }
    if (constraint->m_installedView != nullptr) {
        return refuse(LayoutConstraintError::AlreadyInstalled,
                      "it is installed on another view: " + constraint->description());
    }
    if (auto error = constraint->validate()) {
        fnd::log("Layout constraint not installed on " + view.typeName() + ": " + error->localizedDescription);
        return error;
    }
    // The view itself counts as part of its subtree. A missing second item has no hierarchy view
    // and is skipped.
    for (const LayoutItem* item : { &constraint->firstItem(), &constraint->secondItem() }) {
        View* inTree = item->hierarchyView();
        if (inTree != nullptr && !inTree->isDescendantOf(&view)) {
            return refuse(LayoutConstraintError::ItemNotInSubtree,
                          "an item is outside the view's subtree: " + constraint->description());
        }
    }
    // All checks are done by now, so a refusal has changed nothing. The list and m_installedView
    // are set before the engine is told, so that it meets a constraint that already counts as
    // installed.
    ConstraintLayoutEngine::installIfNeeded();
    listOf(view).push_back(constraint);
    constraint->m_installedView = &view;
    ConstraintLayoutEngine::shared().constraintInstalled(*constraint);
    return std::nullopt;
}

// Errors are not returned, only logged by addConstraint(), and the remaining constraints are still
// tried.
void addConstraints(View& view, const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& constraint : constraints) {
        addConstraint(view, constraint);
    }
}

// Does nothing unless the constraint is installed on exactly this view, so a repeated removal is
// harmless.
void removeConstraint(View& view, const LayoutConstraint& constraint) {
    if (constraint.m_installedView != &view) {
        return;
    }
    ConstraintList* list = findList(view);
    if (list == nullptr) {
        return;
    }
    auto it = std::find_if(list->begin(), list->end(), [&](const auto& c) { return c.get() == &constraint; });
    if (it == list->end()) {
        return;
    }
    std::shared_ptr<LayoutConstraint> keep = *it; // the list may hold the last reference
    list->erase(it);
    // The engine is told while m_installedView still names the view, though the list has already
    // let go. From here on only `keep` is used, and the caller's reference may dangle once this
    // function returns.
    ConstraintLayoutEngine::shared().constraintRemoved(*keep);
    keep->m_installedView = nullptr;
}

void removeConstraints(View& view, const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    ConstraintList* list = findList(view);
    if (list == nullptr) {
        return;
    }
    // One pass over the view's list instead of one erase each: a dying view with thousands
    // of constraints took time quadratic in their number. The engine still hears of them
    // one by one, in the caller's order.
    std::unordered_set<const LayoutConstraint*> doomed;
    std::vector<std::shared_ptr<LayoutConstraint>> removed; // the list may hold the last references
    for (const auto& constraint : constraints) {
        // Skips null entries, constraints installed elsewhere and repeats: {a, b, a} yields {a,
        // b}, so the engine hears of each removal once.
        if (constraint != nullptr && constraint->m_installedView == &view && doomed.insert(constraint.get()).second) {
            removed.push_back(constraint);
        }
    }
    if (removed.empty()) {
        return;
    }
    // All doomed constraints leave the list before the engine hears of the first, while those it
    // has not yet been told about still have m_installedView set. `removed` keeps them alive, so
    // the raw pointers in `doomed` stay valid.
    std::erase_if(*list, [&](const auto& c) { return doomed.count(c.get()) != 0; });
    for (const auto& constraint : removed) {
        ConstraintLayoutEngine::shared().constraintRemoved(*constraint);
        constraint->m_installedView = nullptr;
    }
}

// Returns a copy, so a caller may add or remove constraints while walking through it.
std::vector<std::shared_ptr<LayoutConstraint>> constraints(const View& view) {
    const ConstraintList* list = findList(view);
    return list ? *list : ConstraintList {};
}

} // namespace ui
