#pragma once

#include <cstdint>

namespace ui {

// Which edge, size or centre of a layout item a constraint names. The values are fixed:
// they are stored and passed through unchanged, and 12 has no attribute.
enum class LayoutAttribute : int64_t {
    NotAnAttribute = 0, // the second attribute of a constraint with no second item
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
    Baseline = 11,
    LeftMargin = 13,
    RightMargin = 14,
    TopMargin = 15,
    BottomMargin = 16,
    LeadingMargin = 17,
    TrailingMargin = 18,
    CenterXWithinMargins = 19,
    CenterYWithinMargins = 20,
};

enum class LayoutRelation : int64_t {
    LessThanOrEqual = -1,
    Equal = 0,
    GreaterThanOrEqual = 1,
};

// Priorities run from 1 to 1000; 1000 must hold, anything lower is a preference, and a
// higher preference always wins over any number of lower ones.
inline constexpr double kLayoutPriorityRequired = 1000;
inline constexpr double kLayoutPriorityLowest = 1;

} // namespace ui
