#pragma once

#include "platform/foundation/Error.h"
#include "platform/ui/LayoutAttribute.h"
#include "platform/ui/View.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ui {

class LayoutGuide;

// What a constraint relates: a view or a layout guide, held weakly. Compared by identity.
class LayoutItem {
public:
    LayoutItem() = default;
    LayoutItem(std::nullptr_t) {}
    template <class V, std::enable_if_t<std::is_base_of_v<View, V>, int> = 0>
    LayoutItem(const std::shared_ptr<V>& view) : m_view(view), m_address(view.get()) {}
    LayoutItem(const std::shared_ptr<LayoutGuide>& guide);

    // No item at all (not: an item that is gone).
    bool isNull() const { return m_address == nullptr; }
    // The item while it lives: a view or a guide.
    View* view() const { return m_view.expired() ? nullptr : static_cast<View*>(const_cast<void*>(m_address)); }
    LayoutGuide* guide() const;
    std::shared_ptr<LayoutGuide> guidePtr() const { return m_guide.lock(); }
    bool isAlive() const { return view() != nullptr || guide() != nullptr; }
    // The view in whose tree the item lies: the view itself, or the guide's owning view.
    View* hierarchyView() const;
    const void* address() const { return m_address; }
    // The type name in texts: the view's, or "LayoutGuide".
    std::string typeName() const;
    bool operator==(const LayoutItem& other) const { return m_address == other.m_address; }

private:
    std::weak_ptr<View> m_view;
    std::weak_ptr<LayoutGuide> m_guide;
    const void* m_address { nullptr }; // identity, also once the item is gone
};

inline constexpr const char* kLayoutConstraintErrorDomain = "LayoutConstraintErrorDomain";

enum class LayoutConstraintError : int64_t {
    InvalidConstraint = 1,  // see LayoutConstraint::validate()
    ItemNotInSubtree = 2,   // an item is neither the view it is added to nor inside it
    NoCommonAncestor = 3,   // activation found no view that holds both items
    AlreadyInstalled = 4,   // the constraint is installed on another view
    InvalidVisualFormat = 5 // the underlying error is the parser's
};

// One linear relation between two layout attributes:
//   firstItem.firstAttribute  relation  secondItem.secondAttribute * multiplier + constant
// or, with no second item, `firstItem.firstAttribute relation constant` (sizes only).
// Items are views or layout guides (weakly held: a constraint keeps neither alive).
//
// A constraint takes effect while it is installed on a view: the closest common
// ancestor of its items or any view above it (addConstraint, or setActive(true), which
// picks the closest common ancestor). The view owns its installed constraints. The
// constant stays editable after installation and moves the views at the next layout
// pass; so do the priority and removal.
class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
public:
    static std::shared_ptr<LayoutConstraint> make(LayoutItem firstItem, LayoutAttribute firstAttribute,
                                                  LayoutRelation relation, LayoutItem secondItem,
                                                  LayoutAttribute secondAttribute, double multiplier, double constant);
    LayoutConstraint(LayoutItem firstItem, LayoutAttribute firstAttribute, LayoutRelation relation,
                     LayoutItem secondItem, LayoutAttribute secondAttribute, double multiplier, double constant);
    virtual ~LayoutConstraint();
    LayoutConstraint(const LayoutConstraint&) = delete;
    LayoutConstraint& operator=(const LayoutConstraint&) = delete;

    // Constraints of a visual format line ("H:|-8-[label]-(>=8)-|"), not yet installed.
    // "|" is the superview of the views that the line names next to it.
    struct VisualFormatConstraints {
        std::vector<std::shared_ptr<LayoutConstraint>> constraints;
        std::optional<fnd::Error> error; // and then no constraints
    };
    static VisualFormatConstraints
    constraintsWithVisualFormat(std::string_view format, const std::map<std::string, double>& metrics,
                                const std::map<std::string, std::shared_ptr<View>>& views);

    // Why the constraint cannot take effect, if it cannot: no first item, an attribute
    // that does not exist, an edge or centre equal to a plain constant, an edge related to
    // a size or a horizontal attribute to a vertical one, a second attribute without a
    // second item (or the reverse), or a multiplier, constant or priority that is not a
    // finite number in range (priority 1...1000, multiplier not 0 between edges).
    std::optional<fnd::Error> validate() const;

    // Installs on (or removes from) the closest common ancestor of the items. Activation
    // failures are logged with the reason.
    bool isActive() const { return m_installedView != nullptr; }
    void setActive(bool active);
    static void activateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    static void deactivateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

    const LayoutItem& firstItem() const { return m_firstItem; }
    LayoutAttribute firstAttribute() const { return m_firstAttribute; }
    LayoutRelation relation() const { return m_relation; }
    const LayoutItem& secondItem() const { return m_secondItem; }
    LayoutAttribute secondAttribute() const { return m_secondAttribute; }
    double multiplier() const { return m_multiplier; }
    double constant() const { return m_constant; }
    void setConstant(double constant);
    LayoutPriority priority() const { return m_priority; }
    void setPriority(LayoutPriority priority);
    // The view that holds the constraint while it is installed.
    View* installedView() const { return m_installedView; }

    // The constraint's type name in texts ("LayoutConstraint"); subclasses name themselves.
    virtual std::string typeName() const;
    // "<LayoutConstraint:0x... Label:0x....left == View:0x....left + 8>", or the form of the
    // process-wide describer when one is set.
    std::string description() const;
    using Describer = std::function<std::string(const LayoutConstraint&)>;
    static void setDescriber(Describer describer);
    // The built-in form, also when a describer is set.
    std::string defaultDescription() const;

private:
    friend std::optional<fnd::Error> addConstraint(View& view, const std::shared_ptr<LayoutConstraint>& constraint);
    friend void removeConstraint(View& view, const LayoutConstraint& constraint);
    friend void removeConstraints(View& view, const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    friend class ConstraintLayoutEngine;

    LayoutItem m_firstItem;
    LayoutItem m_secondItem;
    LayoutAttribute m_firstAttribute;
    LayoutRelation m_relation;
    LayoutAttribute m_secondAttribute;
    double m_multiplier;
    double m_constant;
    LayoutPriority m_priority { kLayoutPriorityRequired };
    View* m_installedView { nullptr }; // it owns the constraint, so the pointer is valid while set
};

// The constraints installed on a view, in the order they were added. Adding one that is
// already installed on the view does nothing; one installed elsewhere, or with an item
// outside the view's subtree, or invalid, is refused (the error is also logged).
// Adding the first constraint makes the constraint engine the process's layout engine
// when none is set.
std::optional<fnd::Error> addConstraint(View& view, const std::shared_ptr<LayoutConstraint>& constraint);
void addConstraints(View& view, const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
void removeConstraint(View& view, const LayoutConstraint& constraint);
void removeConstraints(View& view, const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
std::vector<std::shared_ptr<LayoutConstraint>> constraints(const View& view);

// The margin attributes lie this far inside a view's edges.
inline constexpr EdgeInsets kDefaultLayoutMargins { 8, 8, 8, 8 };

// Whether the attribute is a size (width, height), and whether it is vertical (top,
// bottom, height, centre y, baseline and their margin forms).
bool isSizeAttribute(LayoutAttribute attribute);
bool isVerticalAttribute(LayoutAttribute attribute);
// "left", "centerYWithinMargins", ...; empty for a value that names no attribute.
std::string_view attributeName(LayoutAttribute attribute);

} // namespace ui
