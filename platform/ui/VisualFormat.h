#pragma once

#include "platform/foundation/Error.h"
#include "platform/ui/LayoutAttribute.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// The visual format language: a line of views along one axis with the gaps between them,
// for example "|-(>=margin)-[bezel]-(>=margin)-|" or "V:|-20-[title(==40)]-8-[body]|".
//   "H:" or "V:"                       the axis (horizontal when omitted)
//   "|"                                the superview's edge, at either end
//   "[name]" or "[name(predicates)]"   a view, with predicates on its width or height
//   "-" / "-gap-" / "-(predicates)-"   a standard, fixed or predicated gap; views written
//                                      next to each other ("[a][b]") touch
// A predicate is an optional relation (==, <=, >=; == when omitted), a number, a metric
// name or (for sizes) a view name, and an optional priority "@750" or "@metric".
// Horizontal lines run from leading to trailing, vertical ones from top to bottom.

inline constexpr const char* kVisualFormatErrorDomain = "VisualFormatErrorDomain";

enum class VisualFormatError : int64_t {
    Syntax = 1,          // the user info's "Position" is the byte offset
    UnknownView = 2,     // a name that is not among the views
    UnknownMetric = 3,   // a name that is neither a metric nor (for sizes) a view
    InvalidPriority = 4, // a priority outside 1 to 1000
};

// The item name that stands for the superview.
inline constexpr const char* kVisualFormatSuperview = "|";

// Gaps written as a bare "-": between two views, and between a view and its superview.
inline constexpr double kVisualFormatStandardSpacing = 8;
inline constexpr double kVisualFormatStandardEdgeSpacing = 20;

// One constraint of a line, in the form
// firstItem.firstAttribute relation secondItem.secondAttribute * multiplier + constant.
// A size predicate with a number has no second item (an empty name) and the attribute
// NotAnAttribute.
struct VisualFormatConstraint {
    std::string firstItem;
    LayoutAttribute firstAttribute { LayoutAttribute::NotAnAttribute };
    LayoutRelation relation { LayoutRelation::Equal };
    std::string secondItem;
    LayoutAttribute secondAttribute { LayoutAttribute::NotAnAttribute };
    double multiplier { 1.0 };
    double constant { 0 };
    double priority { kLayoutPriorityRequired };

    bool operator==(const VisualFormatConstraint&) const = default;
};

struct VisualFormatResult {
    std::vector<VisualFormatConstraint> constraints; // in the order they appear in the line
    std::optional<fnd::Error> error;                 // and then no constraints
};

// Parses one line. `views` are the names the line may use; `metrics` give numbers to
// names.
VisualFormatResult parseVisualFormat(std::string_view format, const std::map<std::string, double>& metrics,
                                     const std::set<std::string>& views);

} // namespace ui
