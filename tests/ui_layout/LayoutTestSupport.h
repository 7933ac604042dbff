#pragma once

#include "platform/ui/ConstraintLayoutEngine.h"
#include "platform/ui/LayoutConstraint.h"
#include "tests/ui_views/UiFixture.h"
#include "ui/layout/LayCompositeConstraint.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/layout/LayViewConstraint.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace ui {
inline void PrintTo(const Rect& r, std::ostream* out) {
    *out << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
} // namespace ui

namespace laytest {

using ui::LayoutAttribute;
using ui::LayoutRelation;
using ui::Rect;
using ui::View;

// The short names the tests write constraints with.
using LA = LayoutAttribute;
inline constexpr auto EQ = LayoutRelation::Equal;
inline constexpr auto GE = LayoutRelation::GreaterThanOrEqual;
inline constexpr auto LE = LayoutRelation::LessThanOrEqual;

// What a platform constraint says, as one row of a table of cases.
struct Row {
    const void* item; // a view or a layout guide
    LayoutAttribute attribute;
    LayoutRelation relation;
    const void* other;
    LayoutAttribute otherAttribute;
    double multiplier;
    double constant;
    double priority;
    bool operator==(const Row&) const = default;
};

inline Row rowOf(const ui::LayoutConstraint& c) {
    return { c.firstItem().address(), c.firstAttribute(), c.relation(), c.secondItem().address(),
             c.secondAttribute(),     c.multiplier(),     c.constant(), c.priority() };
}

inline std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << "{" << static_cast<const void*>(r.item) << "." << static_cast<int>(r.attribute) << " "
               << static_cast<int>(r.relation) << " " << static_cast<const void*>(r.other) << "."
               << static_cast<int>(r.otherAttribute) << " * " << r.multiplier << " + " << r.constant << " @"
               << r.priority << "}";
}

// The view constraints of DSL constraints, groups taken apart, in order.
inline std::vector<std::shared_ptr<LayViewConstraint>>
viewConstraints(const std::vector<std::shared_ptr<LayConstraint>>& constraints) {
    std::vector<std::shared_ptr<LayViewConstraint>> out;
    for (const auto& c : constraints) {
        if (auto single = std::dynamic_pointer_cast<LayViewConstraint>(c)) {
            out.push_back(single);
        } else if (auto group = std::dynamic_pointer_cast<LayCompositeConstraint>(c)) {
            auto inner = viewConstraints(group->childConstraints());
            out.insert(out.end(), inner.begin(), inner.end());
        }
    }
    return out;
}

// The rows of the platform constraints that DSL constraints installed.
inline std::vector<Row> rowsOf(const std::vector<std::shared_ptr<LayConstraint>>& constraints) {
    std::vector<Row> rows;
    for (const auto& c : viewConstraints(constraints)) {
        auto platform = c->layoutConstraint();
        EXPECT_TRUE(platform) << "not installed";
        if (platform) {
            rows.push_back(rowOf(*platform));
        }
    }
    return rows;
}

// A window with a 375 x 667 root view; afterwards, the engine must have forgotten every
// view and constraint of the test.
class LayoutFixture : public uitest::UiFixture {
protected:
    void TearDown() override {
        uitest::UiFixture::TearDown();
        auto stats = ui::ConstraintLayoutEngine::shared().statistics();
        EXPECT_EQ(stats.views, 0u) << "the engine still holds views";
        EXPECT_EQ(stats.constraints, 0u) << "the engine still holds constraints";
    }

    // A plain view added to `parent` (the root by default).
    std::shared_ptr<View> addView(const std::shared_ptr<View>& parent = nullptr, Rect frame = {}) {
        auto view = View::make(frame);
        (parent ? parent : root)->addSubview(view);
        return view;
    }

    void layout() { driver.settle(); }
};

} // namespace laytest
