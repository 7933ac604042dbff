/*
 * Checks the visual format parser against two tables and then against the solver. The first table
 * pairs accepted lines with the exact constraints they must give, in order; the second pairs
 * rejected lines with an error code and a character position. Both parse with the same shared
 * metrics and view names. The last test turns parsed constraints into solver constraints over two
 * boxes, so that it checks their meaning and not just their fields.
 */
#include "platform/foundation/Log.h"
#include "platform/ui/ConstraintSolver.h"
#include "platform/ui/VisualFormat.h"
#include "tests/support/TestSupport.h"
#include "tests/ui_solver/SolverTestSupport.h"

using ui::kVisualFormatErrorDomain;
using ui::kVisualFormatSuperview;
using ui::LayoutAttribute;
using ui::LayoutRelation;
using ui::parseVisualFormat;
using ui::VisualFormatConstraint;
using ui::VisualFormatError;

namespace {

constexpr auto Leading = LayoutAttribute::Leading;
constexpr auto Trailing = LayoutAttribute::Trailing;
constexpr auto Top = LayoutAttribute::Top;
constexpr auto Bottom = LayoutAttribute::Bottom;
constexpr auto Width = LayoutAttribute::Width;
constexpr auto Height = LayoutAttribute::Height;
constexpr auto None = LayoutAttribute::NotAnAttribute;
constexpr auto EQ = LayoutRelation::Equal;
constexpr auto GE = LayoutRelation::GreaterThanOrEqual;
constexpr auto LE = LayoutRelation::LessThanOrEqual;
// Stands for the | of a format line wherever an expected constraint names an item.
const std::string S = kVisualFormatSuperview;

// The names a line may use in place of numbers. "low" serves as a priority: "<=gap@low" reads as
// at most 6 at priority 250.
const std::map<std::string, double> kMetrics = { { "margin", 20 }, { "gap", 6 }, { "low", 250 } };
// "ghost" is left out here, and "padding" above, because the rejection table needs names that
// resolve to nothing. "title_2" covers a name with an underscore and a digit.
const std::set<std::string> kViews = { "bezel", "view", "a", "b", "c", "title_2" };

// Fixes the multiplier at 1.0, so a parsed constraint with another multiplier fails the
// comparison. Constraints count as required (1000) unless a row gives a priority.
VisualFormatConstraint make(std::string first, LayoutAttribute firstAttribute, LayoutRelation relation,
                            std::string second, LayoutAttribute secondAttribute, double constant,
                            double priority = 1000) {
    return VisualFormatConstraint { std::move(first), firstAttribute, relation, std::move(second), secondAttribute, 1.0,
                                    constant,         priority };
}

// Prints attributes and relations as their numeric values; the casts give the arguments the width
// that %lld reads.
std::string describe(const VisualFormatConstraint& c) {
    return fnd::stringFormat("%s.%lld %lld %s.%lld * %g + %g @%g", c.firstItem.c_str(),
                             static_cast<long long>(c.firstAttribute), static_cast<long long>(c.relation),
                             c.secondItem.c_str(), static_cast<long long>(c.secondAttribute), c.multiplier, c.constant,
                             c.priority);
}

} // namespace

TEST(VisualFormatTest, ParsesLinesIntoConstraints) {
    struct Case {
        const char* format;
        std::vector<VisualFormatConstraint> expected;
    };
    // Rows list constraints in the order the parser emits them, since they are compared by index.
    // A view's size constraints come before the gap that leads to it: in the "V:" row with sizes,
    // both heights of b precede its top. A bare hyphen is 20 beside the superview and 8 between
    // views. At the trailing edge the superview comes first, so the constant stays positive:
    // superview trailing == b trailing + 20.
    const std::vector<Case> cases = {
        { "|-(>=margin)-[bezel]-(>=margin)-|",
          { make("bezel", Leading, GE, S, Leading, 20), make(S, Trailing, GE, "bezel", Trailing, 20) } },
        { "V:|-(>=margin)-[bezel]-(>=margin)-|",
          { make("bezel", Top, GE, S, Top, 20), make(S, Bottom, GE, "bezel", Bottom, 20) } },
        { "H:|[a][b]|",
          { make("a", Leading, EQ, S, Leading, 0), make("b", Leading, EQ, "a", Trailing, 0),
            make(S, Trailing, EQ, "b", Trailing, 0) } },
        { "|-[a]-[b]-|",
          { make("a", Leading, EQ, S, Leading, 20), make("b", Leading, EQ, "a", Trailing, 8),
            make(S, Trailing, EQ, "b", Trailing, 20) } },
        { "[a]-12.5-[b]-gap-[c]",
          { make("b", Leading, EQ, "a", Trailing, 12.5), make("c", Leading, EQ, "b", Trailing, 6) } },
        { "V:[a(==44)]-(>=8,<=gap@low)-[b(>=a,<=300@750)]",
          { make("a", Height, EQ, "", None, 44), make("b", Height, GE, "a", Height, 0),
            make("b", Height, LE, "", None, 300, 750), make("b", Top, GE, "a", Bottom, 8),
            make("b", Top, LE, "a", Bottom, 6, 250) } },
        { "[view(margin)]", { make("view", Width, EQ, "", None, 20) } },
        { "|-(-5)-[title_2]", { make("title_2", Leading, EQ, S, Leading, -5) } },
        { "[a]", {} },
    };
    for (const Case& c : cases) {
        ui::VisualFormatResult result = parseVisualFormat(c.format, kMetrics, kViews);
        ASSERT_FALSE(result.error) << c.format << ": " << result.error->debugDescription();
        // Stops the test on a wrong count, because the loop below indexes the result by the
        // expected size.
        ASSERT_EQ(result.constraints.size(), c.expected.size()) << c.format;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(result.constraints[i], c.expected[i])
                << c.format << " #" << i << ": got " << describe(result.constraints[i]) << ", want "
                << describe(c.expected[i]);
        }
    }
}

TEST(VisualFormatTest, RejectsMalformedLines) {
    struct Case {
        const char* format;
        VisualFormatError error;
        size_t position;
    };
    // Positions count characters from 0 and point at the offending one. In "[a(==b@0)]" the
    // priority 0 stands at 7. A line that breaks off reports its length, so "[a" gives 2 and
    // "[a]-10" gives 6.
    const std::vector<Case> cases = {
        { "", VisualFormatError::Syntax, 0 },
        { "|", VisualFormatError::Syntax, 1 },
        { "[a", VisualFormatError::Syntax, 2 },
        { "[a]-", VisualFormatError::Syntax, 4 },
        { "[a]-10", VisualFormatError::Syntax, 6 },
        { "[a]-10-", VisualFormatError::Syntax, 7 },
        { "[a]|[b]", VisualFormatError::Syntax, 4 },
        { "[a] - [b]", VisualFormatError::Syntax, 3 },
        { "[a]-(>=8-[b]", VisualFormatError::Syntax, 8 },
        { "[a(==)]", VisualFormatError::Syntax, 5 },
        { "[9a]", VisualFormatError::Syntax, 1 },
        { "X:[a]", VisualFormatError::Syntax, 0 },
        { "[ghost]", VisualFormatError::UnknownView, 1 },
        { "|-(>=padding)-[a]", VisualFormatError::UnknownMetric, 5 },
        { "[a]-b-[c]", VisualFormatError::UnknownMetric, 4 }, // a view is no gap
        { "[a(==b@0)]", VisualFormatError::InvalidPriority, 7 },
        { "[a(==b@1001)]", VisualFormatError::InvalidPriority, 7 },
    };
    for (const Case& c : cases) {
        ui::VisualFormatResult result = parseVisualFormat(c.format, kMetrics, kViews);
        EXPECT_ERROR(result.error, kVisualFormatErrorDomain, static_cast<int64_t>(c.error));
        // A rejected line gives no partial result, even when it fails after a well-formed view, as
        // "[a]-b-[c]" does.
        EXPECT_TRUE(result.constraints.empty()) << c.format;
        EXPECT_EQ(result.error->userInfo.at("Position"), std::to_string(c.position)) << c.format;
    }
}

// What the parsed form means once a view layer maps items to boxes (leading = left in a
// left-to-right layout): the bezel keeps its margin from both edges.
TEST(VisualFormatTest, ParsedMarginsHoldWhenSolved) {
    solvertest::Box hud("hud"), bezel("bezel");
    ui::ConstraintSolver solver;
    // Maps an item and attribute to an expression, with hud in the superview's role and other
    // names going to bezel. Sizes fall to the default and become 0, so this serves only lines that
    // constrain edges, like the two below.
    auto edge = [&](const std::string& item, LayoutAttribute attribute) -> ui::LinearExpression {
        const solvertest::Box& box = item == S ? hud : bezel;
        switch (attribute) {
        case Leading:
            return box.left;
        case Trailing:
            return box.right();
        case Top:
            return box.top;
        case Bottom:
            return box.bottom();
        default:
            return 0;
        }
    };
    for (const char* format : { "|-(>=margin)-[bezel]-(>=margin)-|", "V:|-(>=margin)-[bezel]-(>=margin)-|" }) {
        // The loop binds to a member of the returned temporary, which keeps the whole result alive
        // until the loop ends.
        for (const VisualFormatConstraint& c : parseVisualFormat(format, kMetrics, { "bezel" }).constraints) {
            // Rebuilds first == second * multiplier + constant with the parsed relation, so
            // "|-(>=margin)-[bezel]" becomes bezel.left >= hud.left * 1 + 20.
            ui::LinearConstraint constraint(edge(c.firstItem, c.firstAttribute), c.relation,
                                            edge(c.secondItem, c.secondAttribute) * c.multiplier + c.constant,
                                            c.priority);
            ASSERT_FALSE(solver.addConstraint(constraint));
        }
    }
    // The bezel's wishes are optional and pull against the required margins. A width of 1000
    // cannot fit in 300, so the closest is 300 - 20 - 20 = 260, which also forces left to 20. The
    // top wants 0 but is held at 20, while the height of 10 fits and is met exactly.
    for (const ui::LinearConstraint& c :
         { hud.left == 0, hud.top == 0, hud.width == 300, hud.height == 200, (bezel.width == 1000).withPriority(500),
           (bezel.height == 10).withPriority(500), (bezel.top == 0).withPriority(400) }) {
        ASSERT_FALSE(solver.addConstraint(c));
    }
    solver.updateVariables();
    EXPECT_NEAR(bezel.left.value(), 20, 1e-9);
    EXPECT_NEAR(bezel.width.value(), 260, 1e-9);
    EXPECT_NEAR(bezel.top.value(), 20, 1e-9);
    EXPECT_NEAR(bezel.height.value(), 10, 1e-9);
}
