/*
 * Builds a one-line text for a layout constraint and registers that builder with the platform's
 * constraint class. description() joins the object names with words looked up in three tables, and
 * leaves out the parts that hold their usual value, such as a multiplier of 1. A relation or
 * attribute missing from its table prints as "(null)", a priority as its number. Registration
 * happens once, either from the load-time initializer here or from an earlier caller.
 */
#include "ui/layout/LayDebugAdditions.h"

#include "platform/foundation/Log.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/layout/LayViewConstraint.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace {

// What the string formatting shows for a missing object.
constexpr const char* kNothing = "(null)";

// The answer points into one of the static tables below, so it stays valid; null means the value
// has no name.
const std::string* find(const std::map<int64_t, std::string>& table, int64_t value) {
    auto it = table.find(value);
    return it == table.end() ? nullptr : &it->second;
}

std::string orNothing(const std::string* text) {
    return text ? *text : kNothing;
}

// A number object's ordinary text: the shortest form that reads back as the same double.
std::string numberText(double value) {
    // Adds digits until the text reads back equal: 999 gives "1e+03" with one and two digits, then
    // "999" with three, which is returned.
    for (int digits = 1; digits <= 17; ++digits) {
        std::string text = fnd::stringFormat("%.*g", digits, value);
        if (std::strtod(text.c_str(), nullptr) == value) {
            return text;
        }
    }
    // Seventeen significant digits reproduce every finite double, so only a NaN, which equals
    // nothing, gets this far.
    return fnd::stringFormat("%.17g", value);
}

// Installed when the program loads, before anything describes a constraint.
[[maybe_unused]] const bool s_installedAtLoad = (layInstallDebugDescriptions(), true);

} // namespace

const std::map<int64_t, std::string>& layoutRelationDescriptionsByValue() {
    static const std::map<int64_t, std::string> s_table = { { 0, "==" }, { 1, ">=" }, { -1, "<=" } };
    return s_table;
}

// There is no entry for 0, because description() leaves that attribute out, and none for 12, which
// therefore prints as "(null)".
const std::map<int64_t, std::string>& layoutAttributeDescriptionsByValue() {
    static const std::map<int64_t, std::string> s_table = {
        { 1, "left" },
        { 2, "right" },
        { 3, "top" },
        { 4, "bottom" },
        { 5, "leading" },
        { 6, "trailing" },
        { 7, "width" },
        { 8, "height" },
        { 9, "centerX" },
        { 10, "centerY" },
        { 11, "baseline" },
        { 13, "leftMargin" },
        { 14, "rightMargin" },
        { 15, "topMargin" },
        { 16, "bottomMargin" },
        { 17, "leadingMargin" },
        { 18, "trailingMargin" },
        { 19, "centerXWithinMargins" },
        { 20, "centerYWithinMargins" },
    };
    return s_table;
}

// Keys are matched exactly, so 750 prints as "high" but 749 as "749". description() narrows the
// priority to float to fit them.
const std::map<float, std::string>& layoutPriorityDescriptionsByValue() {
    static const std::map<float, std::string> s_table = {
        { 1000.0f, "required" }, { 750.0f, "high" }, { 500.0f, "medium" }, { 250.0f, "low" }, { 50.0f, "fitting size" },
    };
    return s_table;
}

std::string descriptionForObject(const ui::View* view) {
    if (view == nullptr) {
        return std::string(kNothing) + ":0x0";
    }
    if (auto key = lay_key(*view)) {
        return view->typeName() + ":" + *key;
    }
    return fnd::stringFormat("%s:%p", view->typeName().c_str(), static_cast<const void*>(view));
}

std::string descriptionForObject(const ui::LayoutItem& item) {
    if (item.guide() != nullptr) {
        return fnd::stringFormat("LayoutGuide:%p", item.address()); // a guide has no key
    }
    // An item with neither guide nor view reaches the null branch of the view overload and prints
    // "(null):0x0".
    return descriptionForObject(item.view());
}

std::string descriptionForObject(const ui::LayoutConstraint* constraint) {
    if (constraint == nullptr) {
        return std::string(kNothing) + ":0x0";
    }
    // Only the DSL's own constraint type carries a key, hence the cast; other constraints are
    // named by address.
    if (auto* dsl = dynamic_cast<const LayLayoutConstraint*>(constraint); dsl && dsl->lay_key()) {
        return constraint->typeName() + ":" + *dsl->lay_key();
    }
    return fnd::stringFormat("%s:%p", constraint->typeName().c_str(), static_cast<const void*>(constraint));
}

// Example: a DSL constraint with key "edge", items that print as Label:title and View:box,
// attribute 2 on both sides, relation -1, multiplier 1, constant -15 and required priority gives
// <LayLayoutConstraint:edge Label:title.right <= View:box.right - 15>.
std::string description(const ui::LayoutConstraint& constraint) {
    const auto& attributes = layoutAttributeDescriptionsByValue();
    const auto firstAttribute = static_cast<int64_t>(constraint.firstAttribute());
    const auto secondAttribute = static_cast<int64_t>(constraint.secondAttribute());
    std::string text = "<" + descriptionForObject(&constraint);
    text += " " + descriptionForObject(constraint.firstItem());
    if (firstAttribute != 0) {
        text += "." + orNothing(find(attributes, firstAttribute));
    }
    text += " " + orNothing(find(layoutRelationDescriptionsByValue(), static_cast<int64_t>(constraint.relation())));
    if (!constraint.secondItem().isNull()) {
        text += " " + descriptionForObject(constraint.secondItem());
    }
    if (secondAttribute != 0) {
        text += "." + orNothing(find(attributes, secondAttribute));
    }
    if (constraint.multiplier() != 1) {
        text += fnd::stringFormat(" * %g", constraint.multiplier());
    }
    // Without a second attribute the constant is the whole right-hand side, so it is printed even
    // when it is 0. Otherwise it is a signed addition, and 0 is dropped.
    if (secondAttribute == 0) {
        text += fnd::stringFormat(" %g", constraint.constant());
    } else if (constraint.constant() != 0) {
        text += fnd::stringFormat(" %s %g", constraint.constant() < 0 ? "-" : "+", std::fabs(constraint.constant()));
    }
    if (constraint.priority() != ui::kLayoutPriorityRequired) {
        const auto& priorities = layoutPriorityDescriptionsByValue();
        auto it = priorities.find(static_cast<float>(constraint.priority()));
        text += " ^" + (it != priorities.end() ? it->second : numberText(constraint.priority()));
    }
    return text + ">";
}

void layInstallDebugDescriptions() {
    static std::once_flag s_once;
    // LayLayoutConstraint::make() calls this too, which covers constraints made by another file's
    // initializers before this file's own has run. The flag makes the second call do nothing.
    std::call_once(s_once, [] { ui::LayoutConstraint::setDescriber(&description); });
}
