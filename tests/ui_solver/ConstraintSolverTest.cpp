/*
 * Checks the constraint solver from outside, by adding, changing and removing linear constraints
 * and comparing the variable values, error codes and table sizes that come back. A shared table of
 * small systems, each paired with its expected solution, drives four tests: solving in order, in
 * reverse order, after extra constraints come and go, and after everything is removed and put
 * back. The other solver tests cover constant changes, edit variables, conflicts between required
 * constraints, malformed input and the release of constraints, and the last test covers expression
 * arithmetic and text. Values are read from the variables after updateVariables, which the tests
 * call once the constraints have changed. Constraints are handles with an identity, so the tests
 * keep the handle they added in order to change or remove it later.
 */
#include "platform/ui/ConstraintSolver.h"
#include "tests/support/TestSupport.h"
#include "tests/ui_solver/SolverTestSupport.h"

#include <functional>

using solvertest::Variables;
using ui::ConstraintSolver;
using ui::ConstraintSolverError;
using ui::kConstraintSolverErrorDomain;
using ui::LayoutRelation;
using ui::LinearConstraint;
using ui::LinearExpression;
using ui::SolverVariable;

namespace {

constexpr int64_t code(ConstraintSolverError e) {
    return static_cast<int64_t>(e);
}

// One table row. It stores a builder rather than finished constraints, so each test gets new
// handles bound to its own Variables, and nothing installed by one test leaks into the next.
struct SystemCase {
    const char* name;
    std::function<std::vector<LinearConstraint>(Variables&)> build;
    std::map<std::string, double> expected;
};

// Makes count separate constraints from one model. This relies on withPriority giving a new handle
// each time: adding the same handle twice is rejected as a duplicate, so fifty references to one
// constraint could not be installed.
std::vector<LinearConstraint> manyAt(int count, const LinearConstraint& model, double priority) {
    std::vector<LinearConstraint> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(model.withPriority(priority));
    }
    return result;
}

const std::vector<SystemCase>& systemCases() {
    // Built once, on the first call, and shared by the tests that loop over it. Each expected map
    // must describe the only best solution, because the same numbers are checked after different
    // insertion orders and after removals.
    static const std::vector<SystemCase> cases = {
        { "equality", [](Variables& v) { return std::vector { v("x") == 10 }; }, { { "x", 10 } } },
        { "chained equalities",
          [](Variables& v) {
              // y = 10 + 5 = 15, then z = 15 * 2 - 10 = 20, so z depends on x both directly and
              // through y.
              return std::vector { v("x") == 10, v("y") == v("x") + 5, v("z") == v("y") * 2 - v("x") };
          },
          { { "x", 10 }, { "y", 15 }, { "z", 20 } } },
        { "multiplier and negative coefficient",
          [](Variables& v) {
              // y = 3 gives x = 6, and z * 0.5 = 6 gives z = 12. The unknown with a coefficient of
              // 0.5 has to be divided out.
              return std::vector { v("x") - v("y") * 2 == 0, v("y") == 3, v("z") * 0.5 == v("x") };
          },
          { { "x", 6 }, { "y", 3 }, { "z", 12 } } },
        { "lower bound beats a preference",
          [](Variables& v) {
              // A constraint without withPriority is required, so x cannot drop to the preferred
              // 5. It stops at 10, the nearest allowed value.
              return std::vector { v("x") >= 10, (v("x") == 5).withPriority(250) };
          },
          { { "x", 10 } } },
        { "upper bound beats a preference",
          [](Variables& v) {
              return std::vector { v("x") <= 10, (v("x") == 20).withPriority(250) };
          },
          { { "x", 10 } } },
        { "bound that does not bind",
          [](Variables& v) {
              // The preferred 5 already lies under the limit of 10, so the inequality must not
              // pull x up to its bound.
              return std::vector { v("x") <= 10, (v("x") == 5).withPriority(250) };
          },
          { { "x", 5 } } },
        { "higher priority wins",
          [](Variables& v) {
              return std::vector { (v("x") == 10).withPriority(250), (v("x") == 20).withPriority(750) };
          },
          { { "x", 20 } } },
        { "one higher priority beats fifty lower ones",
          [](Variables& v) {
              // Priorities are strict levels, not weights. With plain weights the fifty at 499
              // would add up to 24950 against 500 and drag x to 20, but the single constraint at
              // 500 has to win.
              std::vector<LinearConstraint> result = manyAt(50, v("x") == 20, 499);
              result.push_back((v("x") == 10).withPriority(500));
              return result;
          },
          { { "x", 10 } } },
        { "adjacent priorities 998 and 999 keep their order",
          [](Variables& v) {
              // The same rule at the top of the preference range, where neighbouring levels are
              // easiest to blur: twenty constraints at 998 must not outvote one at 999.
              std::vector<LinearConstraint> result = manyAt(20, v("x") == 1, 998);
              result.push_back((v("x") == 2).withPriority(999));
              return result;
          },
          { { "x", 2 } } },
        { "equal priorities minimise the summed violation",
          [](Variables& v) {
              // Within one level the violations are added up. For x between 10 and 20 the sum is
              // (x - 10) + 2 * (20 - x) = 30 - x, which is smallest at x = 20, so the pair beats
              // the single constraint.
              return std::vector { (v("x") == 10).withPriority(500), (v("x") == 20).withPriority(500),
                                   (v("x") == 20).withPriority(500) };
          },
          { { "x", 20 } } },
        { "required sum shared by preferences",
          [](Variables& v) {
              // The stronger preference fixes x at 30, and the required sum then leaves y = 70.
              // The weaker wish for y = 80 is missed by 10.
              return std::vector { v("x") + v("y") == 100, (v("x") == 30).withPriority(500),
                                   (v("y") == 80).withPriority(250) };
          },
          { { "x", 30 }, { "y", 70 } } },
        { "chain of inequalities",
          [](Variables& v) {
              // a = 10 pushes b and c to at least 10. The wish c = 5 then holds c as low as it can
              // go, at 10, which squeezes b to 10 as well.
              return std::vector { v("a") <= v("b"), v("b") <= v("c"), (v("a") == 10).withPriority(750),
                                   (v("c") == 5).withPriority(500) };
          },
          { { "a", 10 }, { "b", 10 }, { "c", 10 } } },
        { "redundant required equalities",
          [](Variables& v) {
              // The second and third constraints repeat what the first one says. They must be
              // accepted as implied, not reported as conflicts.
              return std::vector { v("x") == 10, v("x") == 10, v("x") * 2 == 20, v("y") == v("x") };
          },
          { { "x", 10 }, { "y", 10 } } },
        // Intrinsic content size: hugging (width <= intrinsic) and compression resistance
        // (width >= intrinsic) are two preferences at their own priorities.
        { "hugging and compression keep the intrinsic size",
          [](Variables& v) {
              // Only w = 100 satisfies both preferences at once, and the required limit of 300
              // stays out of play.
              return std::vector { (v("w") <= 100).withPriority(250), (v("w") >= 100).withPriority(750),
                                   v("w") <= 300 };
          },
          { { "w", 100 } } },
        { "a required limit compresses the content",
          [](Variables& v) {
              // At 80 the hugging preference holds and compression resistance is broken by 20,
              // since even priority 750 yields to a required limit.
              return std::vector { (v("w") <= 100).withPriority(250), (v("w") >= 100).withPriority(750), v("w") <= 80 };
          },
          { { "w", 80 } } },
        { "a stretch above the hugging priority wins",
          [](Variables& v) {
              // The stretch at 500 outranks hugging at 250, so w reaches 200. Compression
              // resistance is only a lower bound and does not object.
              return std::vector { (v("w") <= 100).withPriority(250), (v("w") >= 100).withPriority(750),
                                   (v("w") == 200).withPriority(500) };
          },
          { { "w", 200 } } },
        { "compression resistance beats a weaker squeeze",
          [](Variables& v) {
              // Here the wish for 50 runs into the lower bound at 750, so w stays at 100 and the
              // wish at 500 is missed by 50.
              return std::vector { (v("w") <= 100).withPriority(250), (v("w") >= 100).withPriority(750),
                                   (v("w") == 50).withPriority(500) };
          },
          { { "w", 100 } } },
    };
    return cases;
}

// Checks just the variables named in the map, so a case can leave out those whose value is not
// determined, and an empty map checks nothing. Call updateVariables first, or the values read are
// old ones.
void expectValues(Variables& v, const std::map<std::string, double>& expected, const std::string& context) {
    for (const auto& [name, value] : expected) {
        EXPECT_NEAR(v(name).value(), value, 1e-6) << context << ": " << name;
    }
}

} // namespace

TEST(ConstraintSolverTest, SolvesSmallSystems) {
    for (const SystemCase& c : systemCases()) {
        Variables v;
        ConstraintSolver solver;
        for (const LinearConstraint& constraint : c.build(v)) {
            auto error = solver.addConstraint(constraint);
            // The message dereferences error, which works because the streamed part is evaluated
            // only when the assertion fails, that is, when there is an error.
            ASSERT_FALSE(error) << c.name << ": " << error->debugDescription();
        }
        solver.updateVariables();
        expectValues(v, c.expected, c.name);
    }
}

// The best solution must not depend on insertion order. Reversing puts many preferences in before
// the required constraints, so the solver has to give up a solution it had already reached.
TEST(ConstraintSolverTest, SolvesSmallSystemsInReverseOrder) {
    for (const SystemCase& c : systemCases()) {
        Variables v;
        ConstraintSolver solver;
        std::vector<LinearConstraint> constraints = c.build(v);
        for (auto it = constraints.rbegin(); it != constraints.rend(); ++it) {
            ASSERT_FALSE(solver.addConstraint(*it)) << c.name;
        }
        solver.updateVariables();
        expectValues(v, c.expected, c.name);
    }
}

TEST(ConstraintSolverTest, RemovalRestoresTheEarlierSolution) {
    for (const SystemCase& c : systemCases()) {
        Variables v;
        ConstraintSolver solver;
        for (const LinearConstraint& constraint : c.build(v)) {
            ASSERT_FALSE(solver.addConstraint(constraint));
        }
        // Pull every variable elsewhere, required and at the top preference, then let go.
        std::vector<LinearConstraint> extra;
        // Each variable gets a preference 1000 above its expected value, such as x == 1010 for an
        // expected 10, plus a required lower bound far below the values in the table, which
        // therefore cannot conflict.
        for (const auto& entry : c.expected) {
            extra.push_back((v(entry.first) == entry.second + 1000).withPriority(999));
            extra.push_back(v(entry.first) >= -5000);
        }
        for (const LinearConstraint& constraint : extra) {
            ASSERT_FALSE(solver.addConstraint(constraint)) << c.name;
        }
        // Writes out the disturbed solution before the removals. Without this, the final check
        // could pass on values that had never moved.
        solver.updateVariables();
        for (const LinearConstraint& constraint : extra) {
            ASSERT_FALSE(solver.removeConstraint(constraint)) << c.name;
        }
        solver.updateVariables();
        expectValues(v, c.expected, std::string(c.name) + " after removal");
    }
}

TEST(ConstraintSolverTest, RemovingEverythingEmptiesTheTableau) {
    for (const SystemCase& c : systemCases()) {
        Variables v;
        ConstraintSolver solver;
        std::vector<LinearConstraint> constraints = c.build(v);
        for (const LinearConstraint& constraint : constraints) {
            ASSERT_FALSE(solver.addConstraint(constraint));
        }
        for (const LinearConstraint& constraint : constraints) {
            ASSERT_FALSE(solver.removeConstraint(constraint)) << c.name;
        }
        // Zero counts show that removal also takes away the rows and variables the constraints
        // brought in, so a long-lived solver does not grow as constraints come and go.
        ConstraintSolver::Statistics stats = solver.statistics();
        EXPECT_EQ(stats.constraints, 0u) << c.name;
        EXPECT_EQ(stats.variables, 0u) << c.name;
        EXPECT_EQ(stats.rows, 0u) << c.name;
        // The constraints can go back in, in either solver, with the same result.
        for (const LinearConstraint& constraint : constraints) {
            // The same handles are used again, so removal must also have ended their membership.
            // Otherwise this add would fail as a duplicate.
            ASSERT_FALSE(solver.addConstraint(constraint)) << c.name;
        }
        solver.updateVariables();
        expectValues(v, c.expected, std::string(c.name) + " re-added");
    }
}

TEST(ConstraintSolverTest, ConstantsChangeAfterInstallation) {
    Variables v;
    ConstraintSolver solver;
    LinearConstraint left = v("x") == 10;                         // x - 10 == 0
    LinearConstraint gap = v("y") == v("x") + 5;                  // y - x - 5 == 0
    LinearConstraint floor = v("z") >= 10;                        // z - 10 >= 0
    LinearConstraint pull = (v("z") == v("y")).withPriority(500); // z follows y when it may
    LinearConstraint ceiling = (v("w") <= 50);                    // w - 50 <= 0
    LinearConstraint wish = (v("w") == 70).withPriority(250);
    // The list holds copies, yet the steps below change constraints through other copies of the
    // named handles. Copies must therefore refer to one underlying constraint.
    for (const LinearConstraint& c : { left, gap, floor, pull, ceiling, wish }) {
        ASSERT_FALSE(solver.addConstraint(c));
    }
    // constant is the constant term once everything stands on the left of the relation, so its
    // sign is opposite to the bound: x == 30 is written as -30. Variables missing from expected
    // are not checked in that step.
    struct Step {
        LinearConstraint constraint;
        double constant;
        std::map<std::string, double> expected;
    };
    // The steps build on each other and their order matters. After step 2, for example, z is held
    // at 40 by its floor while y is 10; step 3 then moves x to 100, so y = 100 - 20 = 80 and z
    // leaves the floor to follow y again.
    const std::vector<Step> steps = {
        { left, -30, { { "x", 30 }, { "y", 35 }, { "z", 35 }, { "w", 50 } } },
        { gap, 20, { { "x", 30 }, { "y", 10 }, { "z", 10 } } }, // y = x - 20
        { floor, -40, { { "y", 10 }, { "z", 40 } } },           // z >= 40 binds now
        { left, -100, { { "x", 100 }, { "y", 80 }, { "z", 80 } } },
        { floor, 0, { { "z", 80 } } },
        { ceiling, -100, { { "w", 70 } } }, // w <= 100 lets the wish hold
        { wish, -20, { { "w", 20 } } },
        { ceiling, 0, { { "w", 0 } } },
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        auto error = solver.setConstant(steps[i].constraint, steps[i].constant);
        ASSERT_FALSE(error) << "step " << i << ": " << error->debugDescription();
        // The new constant must be visible through this copy of the handle too. Exact comparison
        // is fine because the value is stored, not computed.
        EXPECT_EQ(steps[i].constraint.expression().constant(), steps[i].constant);
        solver.updateVariables();
        expectValues(v, steps[i].expected, "step " + std::to_string(i));
    }
}

TEST(ConstraintSolverTest, EditVariablesFollowSuggestedValues) {
    Variables v;
    ConstraintSolver solver;
    SolverVariable x = v("x");
    ASSERT_FALSE(solver.addConstraint(v("y") == x + 10));
    ASSERT_FALSE(solver.addConstraint(v("y") <= 100));
    ASSERT_FALSE(solver.addConstraint((x == 0).withPriority(100)));
    ASSERT_FALSE(solver.addEditVariable(x, 900));
    EXPECT_TRUE(solver.hasEditVariable(x));
    // Pairs of suggested and reached x. Since y = x + 10 may not exceed 100, x stops at 90 when
    // 200 is suggested. The suggestion at 900 outranks the wish x == 0 at 100, so -20 is reached
    // in full.
    const std::vector<std::pair<double, double>> suggestions = { { 50, 50 }, { 200, 90 }, { -20, -20 }, { 90, 90 } };
    for (auto [suggested, expected] : suggestions) {
        ASSERT_FALSE(solver.suggestValue(x, suggested));
        solver.updateVariables();
        EXPECT_NEAR(x.value(), expected, 1e-9) << suggested;
        EXPECT_NEAR(v("y").value(), expected + 10, 1e-9) << suggested;
    }
    ASSERT_FALSE(solver.removeEditVariable(x));
    solver.updateVariables();
    EXPECT_NEAR(x.value(), 0, 1e-9); // the weak preference takes over again
    EXPECT_EQ(solver.statistics().editVariables, 0u);

    EXPECT_ERROR(solver.suggestValue(x, 1), kConstraintSolverErrorDomain,
                 code(ConstraintSolverError::UnknownEditVariable));
    EXPECT_ERROR(solver.removeEditVariable(x), kConstraintSolverErrorDomain,
                 code(ConstraintSolverError::UnknownEditVariable));
    // An edit variable must be a preference: 1000 is the required level and is refused, and so is
    // 0.5, below the accepted range.
    EXPECT_ERROR(solver.addEditVariable(x, 1000), kConstraintSolverErrorDomain,
                 code(ConstraintSolverError::InvalidValue));
    EXPECT_ERROR(solver.addEditVariable(x, 0.5), kConstraintSolverErrorDomain,
                 code(ConstraintSolverError::InvalidValue));
    // Installed again so that the next two calls reach the duplicate and value checks. Without an
    // edit variable, the NaN suggestion could be refused as unknown instead.
    ASSERT_FALSE(solver.addEditVariable(x, 500));
    EXPECT_ERROR(solver.addEditVariable(x, 500), kConstraintSolverErrorDomain,
                 code(ConstraintSolverError::DuplicateEditVariable));
    EXPECT_ERROR(solver.suggestValue(x, std::nan("")), kConstraintSolverErrorDomain,
                 code(ConstraintSolverError::InvalidValue));
}

// A rejected constraint must leave the system as it was, name the constraints it clashes with and
// only those, and remain usable once they are gone.
TEST(ConstraintSolverTest, UnsatisfiableRequiredConstraintIsReportedAndLeftOut) {
    struct Case {
        const char* name;
        std::function<std::vector<LinearConstraint>(Variables&)> build; // the last one conflicts
        std::vector<size_t> conflicting;                                // indexes into build()
        std::map<std::string, double> expected;                         // without the last one
    };
    const std::vector<Case> cases = {
        { "two equalities",
          [](Variables& v) {
              // y == 1 is there as a bystander: it must not be listed, because the conflict is
              // between the two equalities on x.
              return std::vector { v("x") == 10, v("y") == 1, v("x") == 20 };
          },
          { 0 },
          { { "x", 10 }, { "y", 1 } } },
        { "bounds that cross",
          [](Variables& v) {
              return std::vector { v("x") >= 10, v("y") == 3, v("x") <= 5 };
          },
          { 0 },
          { { "x", 10 }, { "y", 3 } } },
        { "a sum too large for its parts",
          [](Variables& v) {
              // a + b can reach at most 6 + 6 = 12, short of 20, so both upper bounds share the
              // blame. The preference on a can yield and is not listed. b is missing from the
              // expected values because only an upper bound limits it.
              return std::vector { v("a") <= 6, v("b") <= 6, v("c") == 1, (v("a") == 2).withPriority(300),
                                   v("a") + v("b") == 20 };
          },
          { 0, 1 },
          { { "a", 2 }, { "c", 1 } } },
        { "implied equality with another constant",
          [](Variables& v) {
              // x == y and y == 4 together give x = 4, while x * 2 == 10 needs x = 5. Neither of
              // the first two conflicts alone, so both must be reported.
              return std::vector { v("x") == v("y"), v("y") == 4, v("z") == 0, v("x") * 2 == 10 };
          },
          { 0, 1 },
          { { "x", 4 }, { "y", 4 }, { "z", 0 } } },
        { "left edge past the right one",
          [](Variables& v) {
              // With left = 150 and width at least 0 the sum is at least 150, above 100. No
              // preference picks a position among the allowed ones, so no exact values are
              // expected and the violation check below covers this case.
              return std::vector { v("left") >= 0, v("width") >= 0, v("left") + v("width") <= 100, v("left") == 150 };
          },
          { 1, 2 },
          {} }, // left >= 0 plays no part
    };
    for (const Case& c : cases) {
        Variables v;
        ConstraintSolver solver;
        std::vector<LinearConstraint> constraints = c.build(v);
        LinearConstraint rejectedSeen;
        std::vector<LinearConstraint> conflictingSeen;
        int calls = 0;
        // Set before the first add, so the later count of exactly one call also shows that the
        // accepted constraints did not trigger it. The lambda writes to locals of this loop pass
        // by reference and must not run after they are gone.
        solver.setUnsatisfiableHandler(
            [&](const LinearConstraint& rejected, const std::vector<LinearConstraint>& others) {
                ++calls;
                rejectedSeen = rejected;
                conflictingSeen = others;
            });
        for (size_t i = 0; i + 1 < constraints.size(); ++i) {
            ASSERT_FALSE(solver.addConstraint(constraints[i])) << c.name;
        }
        // Snapshot of the system without the last constraint. Constraints, variables and rows are
        // compared with it after the failed add; pivots are not, since looking for a solution may
        // cost some.
        ConstraintSolver::Statistics before = solver.statistics();
        const LinearConstraint& last = constraints.back();
        auto error = solver.addConstraint(last);
        EXPECT_ERROR(error, kConstraintSolverErrorDomain, code(ConstraintSolverError::UnsatisfiableConstraint));
        EXPECT_EQ(error->userInfo.at(ui::kSolverConstraintKey), last.description()) << c.name;
        EXPECT_NE(error->localizedDescription.find(last.description()), std::string::npos) << c.name;
        EXPECT_FALSE(solver.hasConstraint(last)) << c.name;
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_TRUE(rejectedSeen.isSame(last)) << c.name;
        // Must stop the test on a mismatch, because the loop below indexes conflictingSeen by the
        // expected size. That loop compares by position, so the reported order has to follow the
        // order of installation.
        ASSERT_EQ(conflictingSeen.size(), c.conflicting.size()) << c.name;
        for (size_t i = 0; i < c.conflicting.size(); ++i) {
            EXPECT_TRUE(conflictingSeen[i].isSame(constraints[c.conflicting[i]])) << c.name << " " << i;
        }
        ConstraintSolver::Statistics after = solver.statistics();
        EXPECT_EQ(after.constraints, before.constraints) << c.name;
        EXPECT_EQ(after.variables, before.variables) << c.name;
        EXPECT_EQ(after.rows, before.rows) << c.name;
        solver.updateVariables();
        expectValues(v, c.expected, c.name);
        for (size_t i = 0; i + 1 < constraints.size(); ++i) {
            // Preferences may be broken in a correct solution, so only required constraints are
            // held to zero violation.
            if (constraints[i].isRequired()) {
                EXPECT_LT(solvertest::violation(constraints[i]), 1e-9) << c.name << " " << i;
            }
        }
        // Still usable: once the conflict is gone the constraint goes in.
        for (size_t index : c.conflicting) {
            ASSERT_FALSE(solver.removeConstraint(constraints[index])) << c.name;
        }
        ASSERT_FALSE(solver.addConstraint(last)) << c.name;
        solver.updateVariables();
        EXPECT_LT(solvertest::violation(last), 1e-9) << c.name;
    }
}

// Unlike a failed add, a failed constant change does not restore the earlier state: the changed
// constraint is dropped from the solver and its old bound is not kept.
TEST(ConstraintSolverTest, ConstantChangeThatConflictsLeavesTheConstraintOut) {
    Variables v;
    ConstraintSolver solver;
    LinearConstraint floor = v("x") >= 10;
    LinearConstraint ceiling = v("x") <= 20;
    LinearConstraint pin = (v("x") == 15).withPriority(500);
    for (const LinearConstraint& c : { floor, ceiling, pin }) {
        ASSERT_FALSE(solver.addConstraint(c));
    }
    std::vector<LinearConstraint> reported;
    solver.setUnsatisfiableHandler([&](const LinearConstraint& rejected, const std::vector<LinearConstraint>& others) {
        // The rejected constraint goes in first and the others after it, so index 0 below is the
        // changed floor and index 1 the ceiling. A second call would lengthen the list and fail
        // the size check.
        reported.push_back(rejected);
        reported.insert(reported.end(), others.begin(), others.end());
    });
    EXPECT_ERROR(solver.setConstant(floor, -30), kConstraintSolverErrorDomain,
                 code(ConstraintSolverError::UnsatisfiableConstraint)); // x >= 30 against x <= 20
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_TRUE(reported[0].isSame(floor));
    EXPECT_TRUE(reported[1].isSame(ceiling));
    EXPECT_FALSE(solver.hasConstraint(floor));
    EXPECT_TRUE(solver.hasConstraint(ceiling));
    solver.updateVariables();
    // With the floor gone, the preference for 15 fits under the ceiling of 20.
    EXPECT_NEAR(v("x").value(), 15, 1e-9);
    // The rest of the system still moves.
    ASSERT_FALSE(solver.setConstant(ceiling, -12));
    solver.updateVariables();
    EXPECT_NEAR(v("x").value(), 12, 1e-9);
}

TEST(ConstraintSolverTest, ConstantChangeOfRedundantEqualities) {
    // Two copies of one equality: whichever the tableau keeps as implied, changing either
    // one conflicts with the other, and the one left keeps the layout.
    for (int changed = 0; changed < 2; ++changed) {
        Variables v;
        ConstraintSolver solver;
        // Equal in content but built separately, so they are two handles, and the second is
        // accepted as redundant rather than refused as a duplicate.
        std::vector<LinearConstraint> pair = { v("x") == 10, v("x") == 10 };
        ASSERT_FALSE(solver.addConstraint(pair[0]));
        ASSERT_FALSE(solver.addConstraint(pair[1]));
        ASSERT_FALSE(solver.addConstraint(v("y") == v("x") + 1));
        EXPECT_ERROR(solver.setConstant(pair[changed], -20), kConstraintSolverErrorDomain,
                     code(ConstraintSolverError::UnsatisfiableConstraint));
        EXPECT_FALSE(solver.hasConstraint(pair[changed]));
        EXPECT_TRUE(solver.hasConstraint(pair[1 - changed]));
        solver.updateVariables();
        EXPECT_NEAR(v("y").value(), 11, 1e-9) << changed;
        // Alone now, the remaining copy moves freely.
        ASSERT_FALSE(solver.setConstant(pair[1 - changed], -30));
        solver.updateVariables();
        EXPECT_NEAR(v("y").value(), 31, 1e-9) << changed;
    }
    // Removing one copy leaves the other in charge.
    Variables v;
    ConstraintSolver solver;
    LinearConstraint a = v("x") == 10;
    LinearConstraint b = v("x") == 10;
    ASSERT_FALSE(solver.addConstraint(a));
    ASSERT_FALSE(solver.addConstraint(b));
    // A weak pull to 0 that shows whether b still acts. If removing a also dropped the equality it
    // shares with b, x would fall to 0 instead of staying at 10.
    ASSERT_FALSE(solver.addConstraint((v("x") == 0).withPriority(10)));
    ASSERT_FALSE(solver.removeConstraint(a));
    solver.updateVariables();
    EXPECT_NEAR(v("x").value(), 10, 1e-9);
    ASSERT_FALSE(solver.setConstant(b, -40));
    solver.updateVariables();
    EXPECT_NEAR(v("x").value(), 40, 1e-9);
}

TEST(ConstraintSolverTest, RejectsBadInputWithoutTouchingTheTableau) {
    Variables v;
    ConstraintSolver solver;
    LinearConstraint installed = v("x") == 10;
    ASSERT_FALSE(solver.addConstraint(installed));
    ASSERT_FALSE(solver.addConstraint((v("y") == v("x") * 2).withPriority(300)));
    // A second solver that owns a constraint on the same variable x. A handle can belong to one
    // solver at a time, so adding it to the first must fail as a duplicate even though the first
    // has never seen it.
    ConstraintSolver other;
    LinearConstraint elsewhere = v("x") == 3;
    ASSERT_FALSE(other.addConstraint(elsewhere));

    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        LinearConstraint constraint;
        ConstraintSolverError error;
    };
    // One bad input per row. The zero multiplier and the cancelling variables look like
    // constraints on x but are left with no variable after reduction, so they are refused like the
    // row with no variables at all.
    const std::vector<Case> cases = {
        { "null", LinearConstraint(), ConstraintSolverError::InvalidConstraint },
        { "same handle twice", installed, ConstraintSolverError::DuplicateConstraint },
        { "in another solver", elsewhere, ConstraintSolverError::DuplicateConstraint },
        { "NaN constant", v("x") == nan, ConstraintSolverError::InvalidConstraint },
        { "infinite constant", v("y") <= inf, ConstraintSolverError::InvalidConstraint },
        { "infinite coefficient", v("x") * inf == 1, ConstraintSolverError::InvalidConstraint },
        { "NaN coefficient", v("x") * nan + v("y") >= 1, ConstraintSolverError::InvalidConstraint },
        { "zero multiplier", v("x") * 0.0 == 5, ConstraintSolverError::InvalidConstraint },
        { "variables that cancel", v("x") - v("x") == 0, ConstraintSolverError::InvalidConstraint },
        { "no variables at all", LinearConstraint(1, LayoutRelation::Equal, 1),
          ConstraintSolverError::InvalidConstraint },
        { "priority 0", (v("x") == 1).withPriority(0), ConstraintSolverError::InvalidConstraint },
        { "priority above required", (v("x") == 1).withPriority(1001), ConstraintSolverError::InvalidConstraint },
        { "NaN priority", (v("x") == 1).withPriority(nan), ConstraintSolverError::InvalidConstraint },
        { "unknown relation", LinearConstraint(v("x"), static_cast<LayoutRelation>(7), 1),
          ConstraintSolverError::InvalidConstraint },
    };
    ConstraintSolver::Statistics before = solver.statistics();
    for (const Case& c : cases) {
        EXPECT_ERROR(solver.addConstraint(c.constraint), kConstraintSolverErrorDomain, code(c.error));
        ConstraintSolver::Statistics after = solver.statistics();
        EXPECT_EQ(after.constraints, before.constraints) << c.name;
        EXPECT_EQ(after.variables, before.variables) << c.name;
        EXPECT_EQ(after.rows, before.rows) << c.name;
        // An unchanged pivot count shows that these inputs are turned away before any solving
        // begins, not tried and rolled back.
        EXPECT_EQ(after.pivots, before.pivots) << c.name;
    }
    EXPECT_ERROR(solver.removeConstraint(elsewhere), kConstraintSolverErrorDomain,
                 code(ConstraintSolverError::UnknownConstraint));
    EXPECT_ERROR(solver.removeConstraint(LinearConstraint()), kConstraintSolverErrorDomain,
                 code(ConstraintSolverError::UnknownConstraint));
    EXPECT_ERROR(solver.setConstant(elsewhere, 1), kConstraintSolverErrorDomain,
                 code(ConstraintSolverError::UnknownConstraint));
    EXPECT_ERROR(solver.setConstant(installed, nan), kConstraintSolverErrorDomain,
                 code(ConstraintSolverError::InvalidValue));
    EXPECT_ERROR(solver.setConstant(installed, -inf), kConstraintSolverErrorDomain,
                 code(ConstraintSolverError::InvalidValue));
    // A refused value must not reach the handle either: the constant is still the -10 from x ==
    // 10.
    EXPECT_EQ(installed.expression().constant(), -10);
    solver.updateVariables();
    EXPECT_NEAR(v("x").value(), 10, 1e-9);
    EXPECT_NEAR(v("y").value(), 20, 1e-9);
    // A constraint taken out of one solver may go into another.
    ASSERT_FALSE(other.removeConstraint(elsewhere));
    // The error differs from the one in the table above: no longer owned by the other solver, the
    // constraint passes the ownership check and fails on its content.
    EXPECT_ERROR(solver.addConstraint(elsewhere), kConstraintSolverErrorDomain,
                 code(ConstraintSolverError::UnsatisfiableConstraint)); // x == 3 against x == 10
    ASSERT_FALSE(solver.removeConstraint(installed));
    // The failed add must not have left the handle marked as owned, or this would be refused as a
    // duplicate.
    ASSERT_FALSE(solver.addConstraint(elsewhere));
}

TEST(ConstraintSolverTest, ResetAndDestructionReleaseConstraints) {
    Variables v;
    LinearConstraint c = v("x") == 1;
    {
        ConstraintSolver solver;
        ASSERT_FALSE(solver.addConstraint(c));
        ASSERT_FALSE(solver.addEditVariable(v("y"), 500));
        solver.reset();
        EXPECT_FALSE(solver.hasConstraint(c));
        EXPECT_FALSE(solver.hasEditVariable(v("y")));
        EXPECT_EQ(solver.statistics().rows, 0u);
        // Shows that reset freed the handle, and also gives the destructor at the end of this
        // block an installed constraint to release.
        ASSERT_FALSE(solver.addConstraint(c));
    }
    ConstraintSolver second;
    // Succeeds only if the destroyed solver gave up the constraint; a handle still marked as owned
    // would be refused.
    EXPECT_FALSE(second.addConstraint(c));
}

TEST(LinearExpressionTest, ReducesAndDescribes) {
    Variables v;
    // x adds up to 2 - 1 = 1 and y to 1 - 4 = -3, while the two z terms cancel and must disappear,
    // leaving two terms and the constant 3.
    LinearExpression e = v("x") * 2 + v("y") - v("x") + 3 - v("y") * 4 + v("z") * 0.5 - v("z") * 0.5;
    LinearExpression reduced = e.reduced();
    ASSERT_EQ(reduced.terms().size(), 2u);
    EXPECT_EQ(reduced.terms()[0].variable.name(), "x");
    EXPECT_EQ(reduced.terms()[0].coefficient, 1);
    EXPECT_EQ(reduced.terms()[1].coefficient, -3);
    EXPECT_EQ(reduced.constant(), 3);
    EXPECT_EQ(reduced.description(), "x - 3*y + 3");
    // The right side is moved to the left with its signs flipped, so + 10 becomes - 10. A required
    // constraint prints no priority, while the preference below ends in @250.
    EXPECT_EQ((v("a") >= v("b") * 0.5 + 10).description(), "a - 0.5*b - 10 >= 0");
    EXPECT_EQ((-v("a") / 4 <= 2).withPriority(250).description(), "-0.25*a - 2 <= 0 @250");
    // A variable created without a name still has to print as something; only the first letter of
    // the text is fixed here.
    EXPECT_EQ((SolverVariable() == 0).description().substr(0, 1), "v");
}
