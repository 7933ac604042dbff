#include "platform/ui/ConstraintSolver.h"
#include "tests/support/TestSupport.h"
#include "tests/ui_solver/SolverTestSupport.h"

// Screen layouts written directly as variables: each view is a box of four variables and
// the constraints are what a view layer makes of edges, centres and sizes.

using solvertest::Box;
using ui::ConstraintSolver;
using ui::LinearConstraint;
using ui::LinearExpression;

namespace {

struct Frame {
    double x, y, width, height;
};

class ScreenLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { pinScreen(375, 667); }

    void pinScreen(double width, double height) {
        add(screen.left == 0);
        add(screen.top == 0);
        m_screenWidth = add(screen.width == width);
        add(screen.height == height);
    }

    LinearConstraint add(const LinearConstraint& constraint) {
        auto error = solver.addConstraint(constraint);
        EXPECT_FALSE(error) << constraint.description() << ": " << (error ? error->debugDescription() : "");
        return constraint;
    }

    void expectFrame(const Box& box, Frame expected, const std::string& context = {}) {
        solver.updateVariables();
        EXPECT_NEAR(box.left.value(), expected.x, 1e-6) << context;
        EXPECT_NEAR(box.top.value(), expected.y, 1e-6) << context;
        EXPECT_NEAR(box.width.value(), expected.width, 1e-6) << context;
        EXPECT_NEAR(box.height.value(), expected.height, 1e-6) << context;
    }

    ConstraintSolver solver;
    Box screen { "screen" };
    LinearConstraint m_screenWidth;
};

TEST_F(ScreenLayoutTest, EdgesWithInsets) {
    Box child("child");
    add(child.left == screen.left + 20); // insets: top 10, left 20, bottom 30, right 40
    add(child.right() == screen.right() - 40);
    add(child.top == screen.top + 10);
    add(child.bottom() == screen.bottom() - 30);
    expectFrame(child, { 20, 10, 315, 627 });
    // The screen turns: the child follows.
    ASSERT_FALSE(solver.setConstant(m_screenWidth, -667));
    expectFrame(child, { 20, 10, 607, 627 });
}

TEST_F(ScreenLayoutTest, CentringWithAnOffset) {
    Box child("child");
    add(child.width == 100);
    add(child.height == 50);
    LinearConstraint centerX = add(child.centerX() == screen.centerX());
    add(child.centerY() == screen.centerY() - 5);
    expectFrame(child, { 137.5, 303.5, 100, 50 });
    ASSERT_FALSE(solver.setConstant(centerX, -5)); // centre x + 5
    expectFrame(child, { 142.5, 303.5, 100, 50 });
}

TEST_F(ScreenLayoutTest, EqualWidthsShareTheRow) {
    Box a("a"), b("b"), c("c");
    for (const Box* box : { &a, &b, &c }) {
        add(box->top == 100);
        add(box->height == 44);
    }
    add(a.left == screen.left + 16);
    add(b.left == a.right() + 8);
    add(c.left == b.right() + 8);
    add(c.right() == screen.right() - 16);
    add(b.width == a.width);
    add(c.width == a.width);
    double width = (375.0 - 32 - 16) / 3;
    expectFrame(a, { 16, 100, width, 44 });
    expectFrame(b, { 16 + width + 8, 100, width, 44 });
    expectFrame(c, { 16 + 2 * (width + 8), 100, width, 44 });
}

// Distribution with a fixed spacing: the first view at the lead spacing, each next one
// as wide as the previous one and a spacing to its right, the last one at the tail.
TEST_F(ScreenLayoutTest, EvenDistributionWithFixedSpacing) {
    ASSERT_FALSE(solver.setConstant(m_screenWidth, -320));
    const double spacing = 10, lead = 0, tail = 0;
    std::vector<Box> views { Box("v0"), Box("v1"), Box("v2") };
    for (size_t i = 0; i < views.size(); ++i) {
        add(views[i].top == 0);
        add(views[i].height == 30);
        if (i == 0) {
            add(views[i].left == screen.left + lead);
        } else {
            add(views[i].width == views[i - 1].width);
            add(views[i].left == views[i - 1].right() + spacing);
        }
    }
    add(views.back().right() == screen.right() - tail);
    expectFrame(views[0], { 0, 0, 100, 30 });
    expectFrame(views[1], { 110, 0, 100, 30 });
    expectFrame(views[2], { 220, 0, 100, 30 });
}

// Distribution with a fixed item length: the right edges step evenly from lead + length
// to the superview's width minus the tail, through multiplied superview edges.
TEST_F(ScreenLayoutTest, EvenDistributionWithFixedItemLength) {
    ASSERT_FALSE(solver.setConstant(m_screenWidth, -300));
    const double length = 50, lead = 10, tail = 10;
    const size_t n = 3;
    std::vector<Box> views { Box("v0"), Box("v1"), Box("v2") };
    for (size_t i = 0; i < n; ++i) {
        add(views[i].top == 0);
        add(views[i].height == 30);
        add(views[i].width == length);
        double step = static_cast<double>(i) / static_cast<double>(n - 1);
        if (i == 0) {
            add(views[i].left == screen.left + lead);
        } else if (i == n - 1) {
            add(views[i].right() == screen.right() - tail);
        } else {
            double offset = (1 - step) * (length + lead) - static_cast<double>(i) * tail / static_cast<double>(n - 1);
            add(views[i].right() == screen.right() * step + offset);
        }
    }
    solver.updateVariables();
    const double rights[] = { 60, 175, 290 };
    for (size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(views[i].left.value() + views[i].width.value(), rights[i], 1e-6) << i;
    }
}

// N items of one width with equal gaps, the edges included: the gaps are spacer boxes
// of equal width.
TEST_F(ScreenLayoutTest, EvenDistributionThroughEqualSpacers) {
    const int n = 5;
    std::vector<Box> items, spacers;
    for (int i = 0; i < n; ++i) {
        items.emplace_back("item" + std::to_string(i));
    }
    for (int i = 0; i <= n; ++i) {
        spacers.emplace_back("gap" + std::to_string(i));
    }
    LinearExpression cursor = screen.left;
    for (int i = 0; i <= n; ++i) {
        add(spacers[i].left == cursor);
        if (i > 0) {
            add(spacers[i].width == spacers[0].width);
        }
        cursor = spacers[i].right();
        if (i < n) {
            add(items[i].left == cursor);
            add(items[i].width == 40);
            add(items[i].top == 200);
            add(items[i].height == 40);
            cursor = items[i].right();
        }
    }
    add(cursor == screen.right());
    double gap = (375.0 - n * 40) / (n + 1);
    for (int i = 0; i < n; ++i) {
        expectFrame(items[i], { gap + i * (40 + gap), 200, 40, 40 }, "item " + std::to_string(i));
    }
}

// A box centred in its container, moved by an offset, and kept at least a margin from
// every edge: the edge distance (999) wins over the centring (998), and both over a
// minimum size (997).
TEST_F(ScreenLayoutTest, MarginsOutrankOffsetCentring) {
    Box bezel("bezel");
    const double margin = 20;
    add(bezel.width == 200);
    add(bezel.height == 100);
    LinearConstraint offsetX = add((bezel.centerX() == screen.centerX() + 10).withPriority(998));
    add((bezel.centerY() == screen.centerY()).withPriority(998));
    add((bezel.left >= screen.left + margin).withPriority(999));
    add((screen.right() >= bezel.right() + margin).withPriority(999));
    add((bezel.top >= screen.top + margin).withPriority(999));
    add((screen.bottom() >= bezel.bottom() + margin).withPriority(999));
    expectFrame(bezel, { 97.5, 283.5, 200, 100 }, "centred plus 10");
    ASSERT_FALSE(solver.setConstant(offsetX, -100)); // offset 100 pushes it past the margin
    expectFrame(bezel, { 155, 283.5, 200, 100 }, "held at the margin");

    Box wide("wide");
    add(wide.top == 0);
    add(wide.height == 10);
    add((wide.centerX() == screen.centerX()).withPriority(998));
    add((wide.left >= screen.left + margin).withPriority(999));
    add((screen.right() >= wide.right() + margin).withPriority(999));
    add((wide.width >= 400).withPriority(997)); // a minimum size that cannot fit
    expectFrame(wide, { 20, 0, 335, 10 }, "minimum size gives way");
}

// Intrinsic content size: a label that hugs its text at 251 next to a field that hugs at
// 250 fills the row by stretching the field; when the row is too narrow the label's
// compression resistance (750) gives way to a required minimum width of the field.
TEST_F(ScreenLayoutTest, HuggingAndCompressionResistanceShareARow) {
    Box label("label"), field("field");
    for (const Box* box : { &label, &field }) {
        add(box->top == 64);
        add(box->height == 44);
    }
    add(label.left == screen.left + 16);
    add(field.left == label.right() + 8);
    add(field.right() == screen.right() - 16);
    const double labelText = 120, fieldText = 60;
    add((label.width <= labelText).withPriority(251));
    add((label.width >= labelText).withPriority(750));
    add((field.width <= fieldText).withPriority(250));
    add((field.width >= fieldText).withPriority(750));
    add(field.width >= 100);
    expectFrame(label, { 16, 64, 120, 44 });
    expectFrame(field, { 144, 64, 215, 44 });
    ASSERT_FALSE(solver.setConstant(m_screenWidth, -200)); // a narrow screen
    expectFrame(label, { 16, 64, 60, 44 }, "narrow");
    expectFrame(field, { 84, 64, 100, 44 }, "narrow");
}

// A popup slides in by updating one constant per frame of its animation.
TEST_F(ScreenLayoutTest, SlidingPopupMovesByItsConstant) {
    Box popup("popup");
    add(popup.width == screen.width);
    add(popup.left == screen.left);
    add(popup.height == 260);
    LinearConstraint top = add(popup.top == screen.bottom()); // hidden below the screen
    expectFrame(popup, { 0, 667, 375, 260 });
    for (double shown = 0; shown <= 260; shown += 26) {
        ASSERT_FALSE(solver.setConstant(top, shown)); // top == bottom - shown
        expectFrame(popup, { 0, 667 - shown, 375, 260 });
    }
}

} // namespace
