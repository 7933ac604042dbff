/*
 * Tests the constraint solver on random systems, with a solver built from scratch as the
 * yardstick. Each system is feasible by construction, so adding its constraints must succeed. The
 * tests then remove constraints, move constants or suggest values, and after a change compare the
 * worked solver with a fresh one. Both solvers write into the same variables, so values or
 * violations must be read before the other one updates. Random choices come from generators seeded
 * with the loop's number, which is part of most failure messages.
 */
#include "platform/ui/ConstraintSolver.h"
#include "tests/support/TestSupport.h"
#include "tests/ui_solver/SolverTestSupport.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>

using ui::ConstraintSolver;
using ui::LayoutRelation;
using ui::LinearConstraint;
using ui::LinearExpression;
using ui::SolverVariable;

namespace {

// Absolute for required constraints; the comparisons between two solvers scale it with the size of
// the number compared.
constexpr double kTolerance = 1e-6;
// Seeds run from 1. The tests with more solves per seed use a third of these.
constexpr int kSeeds = 150;

// A random system that is feasible by construction: every required constraint holds at
// a hidden witness point. Preferences are arbitrary and may fight each other.
class RandomSystem {
public:
    // Draws the variables and the witness first, since the required constraints are built around
    // the witness. The number of constraints of either kind goes up to twice the number of
    // variables, so systems range from loose to crowded.
    explicit RandomSystem(uint32_t seed) : m_random(seed) {
        int count = pick(3, 14);
        for (int i = 0; i < count; ++i) {
            m_variables.emplace_back("x" + std::to_string(i));
            // Rounds to halves: 12.34 becomes 24.68, then 25, then 12.5. Halves multiplied by the
            // coefficients below are exact in binary, so the constants of the equalities carry no
            // rounding error.
            m_witness.push_back(std::round(uniform(-100, 100) * 2) / 2);
        }
        int required = pick(1, 2 * count);
        for (int i = 0; i < required; ++i) {
            m_constraints.push_back(makeRequired());
        }
        int preferences = pick(0, 2 * count);
        for (int i = 0; i < preferences; ++i) {
            m_constraints.push_back(makePreference());
        }
        // Mixes required constraints with preferences, so the solver meets them in no fixed order.
        std::shuffle(m_constraints.begin(), m_constraints.end(), m_random);
    }

    const std::vector<LinearConstraint>& constraints() const { return m_constraints; }
    const std::vector<SolverVariable>& variables() const { return m_variables; }
    // Tests draw from the system's own generator, so one seed fixes both the system and what is
    // done to it.
    std::mt19937& random() { return m_random; }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(m_random); }

    // expression at the witness, without its constant
    double atWitness(const LinearExpression& expression) const {
        // Matches variables by identity, not by name. Every term built by this class uses one of
        // its own variables, so each term finds its value.
        double value = 0;
        for (const ui::LinearTerm& term : expression.terms()) {
            for (size_t i = 0; i < m_variables.size(); ++i) {
                if (m_variables[i].isSame(term.variable)) {
                    value += term.coefficient * m_witness[i];
                }
            }
        }
        return value;
    }

    // A constant for the inequality that keeps it true at the witness.
    double feasibleConstant(const LinearConstraint& constraint) {
        // With the constraint read as expression + constant against 0, the constant -value puts
        // the witness right on the edge, and the margin moves it inside. For a value of 12.5 and a
        // margin of 7, "at least" gets -5.5 and leaves 7 at the witness, while "at most" gets
        // -19.5 and leaves -7. An equality isn't handled here; callers must sort it out first.
        double value = atWitness(constraint.expression());
        // One time in three the margin is zero, so the constraint is tight at the witness. Several
        // tight constraints meeting in one point are a hard case for a solver.
        double margin = pick(0, 2) == 0 ? 0.0 : std::round(uniform(0, 30));
        return constraint.relation() == LayoutRelation::GreaterThanOrEqual ? -value + margin : -value - margin;
    }

    double randomPriority() {
        // Nine levels shared by up to 28 preferences, so several often fall on the same one and
        // their violations add up. Close pairs such as 250 and 251 must still be kept in strict
        // order.
        static const double priorities[] = { 1, 10, 250, 251, 500, 749, 750, 998, 999 };
        return priorities[pick(0, 8)];
    }

private:
    LinearExpression randomTerms() {
        static const double coefficients[] = { -3, -2, -1, -0.5, 0.5, 1, 2, 3 };
        LinearExpression expression;
        // One to three variables a constraint, as in a layout, where an edge depends on few
        // others.
        int terms = pick(1, std::min<int>(3, static_cast<int>(m_variables.size())));
        std::vector<size_t> order(m_variables.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        // Taking the front of a shuffled index list gives distinct variables, so two terms can't
        // cancel out. With no zero among the coefficients, the expression keeps at least one
        // variable.
        std::shuffle(order.begin(), order.end(), m_random);
        for (int i = 0; i < terms; ++i) {
            expression += m_variables[order[static_cast<size_t>(i)]] * coefficients[pick(0, 7)];
        }
        return expression;
    }

    LayoutRelation randomRelation() {
        int r = pick(0, 2);
        return r == 0   ? LayoutRelation::Equal
               : r == 1 ? LayoutRelation::LessThanOrEqual
                        : LayoutRelation::GreaterThanOrEqual;
    }

    LinearConstraint makeRequired() {
        LinearExpression expression = randomTerms();
        LayoutRelation relation = randomRelation();
        // A first version without a constant, needed to work out the value at the witness. The
        // constraint returned adds the right constant; for 2 * x with x = 12.5 at the witness, an
        // equality gets -25.
        LinearConstraint constraint(expression, relation, 0);
        double constant =
            relation == LayoutRelation::Equal ? -atWitness(constraint.expression()) : feasibleConstant(constraint);
        // No priority is given, which makes the constraint required.
        return LinearConstraint(constraint.expression() + constant, relation, 0);
    }

    LinearConstraint makePreference() {
        // The constant ignores the witness, so preferences may be impossible to meet together or
        // against the required constraints. The solver must accept them all the same and keep
        // their violation as small as it can.
        LinearExpression expression = randomTerms() + std::round(uniform(-200, 200));
        return LinearConstraint(expression, randomRelation(), 0, randomPriority());
    }

    std::mt19937 m_random;
    std::vector<SolverVariable> m_variables;
    // Runs parallel to m_variables: the same index gives a variable and its value at the witness.
    std::vector<double> m_witness;
    std::vector<LinearConstraint> m_constraints;
};

// A fresh copy of the constraint (same terms, constant, relation and priority), for a
// second solver.
LinearConstraint copyOf(const LinearConstraint& constraint) {
    // The constant travels inside the expression, so the right-hand side is zero.
    return LinearConstraint(constraint.expression(), constraint.relation(), 0, constraint.priority());
}

void expectRequiredHold(const std::vector<LinearConstraint>& constraints, const std::string& context) {
    for (const LinearConstraint& constraint : constraints) {
        // Preferences are skipped, since they may lawfully be violated. The violation is worked
        // out from the current values of the variables, so the caller must have updated them from
        // the solver under test.
        if (constraint.isRequired()) {
            EXPECT_LE(solvertest::violation(constraint), kTolerance) << context << ": " << constraint.description();
        }
    }
}

// The optimum's value, level by level, is the same however the solver got there: compare
// the incremental solver against one built from scratch.
void expectSameOptimum(ConstraintSolver& solver, const std::vector<LinearConstraint>& installed,
                       const std::string& context) {
    // The profile must be taken here, before the fresh solver overwrites the same variables with
    // its own solution.
    solver.updateVariables();
    auto incremental = solvertest::violationProfile(installed);
    ConstraintSolver fresh;
    std::vector<LinearConstraint> copies;
    for (const LinearConstraint& constraint : installed) {
        copies.push_back(copyOf(constraint));
        // The constraints come out of a working solver, so they fit together; a refusal here means
        // that one of the two solvers is wrong.
        ASSERT_FALSE(fresh.addConstraint(copies.back())) << context << ": " << constraint.description();
    }
    fresh.updateVariables();
    auto scratch = solvertest::violationProfile(copies);
    for (const auto& [priority, amount] : scratch) {
        // Violations are compared and not positions, as several points can be equally good when
        // preferences tie. The allowance grows with the amount: about 2e-4 for a violation of 200.
        EXPECT_NEAR(incremental[priority], amount, kTolerance * (1 + amount)) << context << " at priority " << priority;
    }
    // Puts the tested solver's values back, so the caller can go on reading them.
    solver.updateVariables();
}

// Asks the solver which constraints it still holds, keeping the order of the list. A refused
// change of a constant drops its constraint, so the list has to be fetched anew after each change.
std::vector<LinearConstraint> installedOf(const ConstraintSolver& solver, const std::vector<LinearConstraint>& all) {
    std::vector<LinearConstraint> result;
    std::copy_if(all.begin(), all.end(), std::back_inserter(result),
                 [&](const LinearConstraint& c) { return solver.hasConstraint(c); });
    return result;
}

} // namespace

// Plain adding, with no change afterwards: the base that the other tests build on.
TEST(ConstraintSolverPropertyTest, FeasibleSystemsHoldTheirRequiredConstraints) {
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        RandomSystem system(seed);
        ConstraintSolver solver;
        for (const LinearConstraint& constraint : system.constraints()) {
            auto error = solver.addConstraint(constraint);
            ASSERT_FALSE(error) << "seed " << seed << ": " << error->debugDescription();
        }
        solver.updateVariables();
        expectRequiredHold(system.constraints(), "seed " + std::to_string(seed));
        expectSameOptimum(solver, system.constraints(), "seed " + std::to_string(seed));
    }
}

// Takes the constraints out in an order unrelated to the one they went in, which makes the solver
// undo rows that later constraints were built on.
TEST(ConstraintSolverPropertyTest, RemovalInAnyOrderKeepsTheOptimumAndEndsEmpty) {
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        RandomSystem system(seed);
        ConstraintSolver solver;
        for (const LinearConstraint& constraint : system.constraints()) {
            ASSERT_FALSE(solver.addConstraint(constraint));
        }
        std::vector<LinearConstraint> order = system.constraints();
        std::shuffle(order.begin(), order.end(), system.random());
        for (size_t i = 0; i < order.size(); ++i) {
            ASSERT_FALSE(solver.removeConstraint(order[i])) << "seed " << seed;
            // A solve from scratch is costly, so one follows the first removal and then each third
            // one. The rest starts at i + 1, because constraint i has just gone; it is empty after
            // the last.
            if (i % 3 == 0) {
                std::vector<LinearConstraint> rest(order.begin() + static_cast<std::ptrdiff_t>(i) + 1, order.end());
                solver.updateVariables();
                expectRequiredHold(rest, "seed " + std::to_string(seed));
                expectSameOptimum(solver, rest, "seed " + std::to_string(seed) + " removed " + std::to_string(i + 1));
            }
        }
        // With nothing installed, no row or variable may be left behind. A leftover wouldn't show
        // in the values, just in these counts.
        ConstraintSolver::Statistics stats = solver.statistics();
        EXPECT_EQ(stats.constraints, 0u) << "seed " << seed;
        EXPECT_EQ(stats.variables, 0u) << "seed " << seed;
        EXPECT_EQ(stats.rows, 0u) << "seed " << seed;
    }
}

// Moves one random constraint at a time, up to twelve times a seed, and solves from scratch after
// each move. Some moves can't conflict and must succeed; the others may be refused, and then the
// solver must go on correctly without the constraint.
TEST(ConstraintSolverPropertyTest, ConstantChangesMatchASolveFromScratch) {
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        RandomSystem system(seed);
        ConstraintSolver solver;
        int conflicts = 0;
        // Counts the solver's own reports, to be matched at the end with the errors that
        // setConstant returned.
        solver.setUnsatisfiableHandler(
            [&](const LinearConstraint&, const std::vector<LinearConstraint>&) { ++conflicts; });
        for (const LinearConstraint& constraint : system.constraints()) {
            ASSERT_FALSE(solver.addConstraint(constraint));
        }
        const std::vector<LinearConstraint>& all = system.constraints();
        int reported = 0;
        // True as long as the witness is known to satisfy every required constraint installed.
        // While it holds, a required inequality can be given a new constant that is certain to
        // fit.
        bool witnessHolds = true;
        for (int step = 0; step < 12; ++step) {
            std::vector<LinearConstraint> installed = installedOf(solver, all);
            // An empty list would give pick() the range 0 to -1, which the distribution doesn't
            // allow.
            if (installed.empty()) {
                break;
            }
            const LinearConstraint& target =
                installed[static_cast<size_t>(system.pick(0, static_cast<int>(installed.size()) - 1))];
            std::string context = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            if (!target.isRequired() || (witnessHolds && target.relation() != LayoutRelation::Equal)) {
                // Preferences take any constant; required inequalities one that the witness
                // keeps, as long as every required constraint still holds there.
                double constant =
                    target.isRequired() ? system.feasibleConstant(target) : std::round(system.uniform(-200, 200));
                auto error = solver.setConstant(target, constant);
                ASSERT_FALSE(error) << context << ": " << error->debugDescription();
            } else {
                // Moved anywhere, a required constraint may conflict; then it must be left out.
                auto error = solver.setConstant(target, target.expression().constant() + system.pick(-20, 20));
                if (error) {
                    EXPECT_EQ(error->code, static_cast<int64_t>(ui::ConstraintSolverError::UnsatisfiableConstraint));
                    EXPECT_FALSE(solver.hasConstraint(target)) << context;
                    ++reported;
                } else {
                    // The change was accepted, so the solution may have moved away from the
                    // witness: 2 * x - 25 = 0 moved by 4 asks for x = 10.5 and not 12.5. A refused
                    // change leaves the flag alone, since dropping a constraint can't spoil the
                    // witness.
                    witnessHolds = false;
                }
            }
            // The target may have been dropped. It is a reference into the old list and mustn't be
            // used past this line.
            installed = installedOf(solver, all);
            solver.updateVariables();
            expectRequiredHold(installed, context);
            expectSameOptimum(solver, installed, context);
        }
        // One report for each refused change, and none for the adding or the changes that worked.
        EXPECT_EQ(conflicts, reported) << "seed " << seed;
    }
}

// An edit variable with a suggested value must act like an equality preference of the same
// priority. The equalities go just to the fresh solver, while the tested one gets the suggestions.
TEST(ConstraintSolverPropertyTest, SuggestedValuesMatchPreferencesSolvedFromScratch) {
    for (uint32_t seed = 1; seed <= kSeeds / 3; ++seed) {
        RandomSystem system(seed);
        ConstraintSolver solver;
        for (const LinearConstraint& constraint : system.constraints()) {
            ASSERT_FALSE(solver.addConstraint(constraint));
        }
        const std::vector<SolverVariable>& variables = system.variables();
        std::vector<double> priorities;
        for (const SolverVariable& variable : variables) {
            priorities.push_back(system.randomPriority());
            // Each variable becomes editable at a priority of its own drawing, kept under the same
            // index for the equalities below.
            ASSERT_FALSE(solver.addEditVariable(variable, priorities.back()));
        }
        for (int round = 0; round < 5; ++round) {
            // Starts from the bare system in each round, because a new suggestion replaces the
            // last one and doesn't add to it.
            std::vector<LinearConstraint> equivalent = system.constraints();
            for (size_t i = 0; i < variables.size(); ++i) {
                double value = std::round(system.uniform(-150, 150));
                ASSERT_FALSE(solver.suggestValue(variables[i], value));
                // A suggestion of 40 at priority 250 becomes "variable == 40" at 250.
                equivalent.push_back(LinearConstraint(variables[i], LayoutRelation::Equal, value, priorities[i]));
            }
            solver.updateVariables();
            std::string context = "seed " + std::to_string(seed) + " round " + std::to_string(round);
            expectRequiredHold(system.constraints(), context);
            expectSameOptimum(solver, equivalent, context);
        }
        // With the edits gone, the optimum must be that of the system alone; a trace of the last
        // suggestions would show as extra violation.
        for (const SolverVariable& variable : variables) {
            ASSERT_FALSE(solver.removeEditVariable(variable));
        }
        expectSameOptimum(solver, system.constraints(), "seed " + std::to_string(seed) + " without edits");
    }
}

// One solver through many unrelated systems, each coming in while the one before it goes
// out and preference constants move, so rows and symbols are freed and reused all along.
TEST(ConstraintSolverPropertyTest, OneSolverReusedAcrossSystemsMatchesFreshOnes) {
    // Lives through the whole loop, unlike in the tests above, so that it carries whatever earlier
    // systems left in it.
    ConstraintSolver solver;
    std::unique_ptr<RandomSystem> previous;
    for (uint32_t seed = 1; seed <= kSeeds / 3 + 1; ++seed) {
        std::string context = "seed " + std::to_string(seed);
        auto system = std::make_unique<RandomSystem>(seed);
        const std::vector<LinearConstraint>& current = system->constraints();
        // The new system goes in while the old one is still installed. The two share no variable,
        // as each system makes its own, so neither can make the other infeasible.
        for (const LinearConstraint& constraint : current) {
            ASSERT_FALSE(solver.addConstraint(constraint)) << context;
        }
        std::vector<LinearConstraint> leaving;
        if (previous) {
            // A copy, because the system hands out its list as const and the order is to be
            // shuffled.
            leaving = previous->constraints();
            std::shuffle(leaving.begin(), leaving.end(), system->random());
        }
        for (size_t i = 0; i < leaving.size(); ++i) {
            ASSERT_FALSE(solver.removeConstraint(leaving[i])) << context;
            // Goes round the new system's constraints while the old ones leave. Required
            // constraints are passed over, since a random constant could make them conflict.
            const LinearConstraint& moved = current[i % current.size()];
            if (!moved.isRequired()) {
                ASSERT_FALSE(solver.setConstant(moved, std::round(system->uniform(-200, 200)))) << context;
            }
        }
        solver.updateVariables();
        expectRequiredHold(current, context);
        expectSameOptimum(solver, current, context);
        // Moving the pointer keeps the system itself in place. The one before it is freed here,
        // after its last constraint has left the solver.
        previous = std::move(system);
    }
    // The last system has no successor to push it out, so it is removed by hand before the counts
    // are checked.
    for (const LinearConstraint& constraint : previous->constraints()) {
        ASSERT_FALSE(solver.removeConstraint(constraint));
    }
    EXPECT_EQ(solver.statistics().rows, 0u);
    EXPECT_EQ(solver.statistics().variables, 0u);
}

// Layout-shaped systems with one optimal point: boxes placed in chains (box 0 pinned, each
// other box's left and top tied to earlier boxes' right and bottom edges), every size
// preferred at a priority of its own, and upper bounds on right edges. Variables that
// appear in no other row get their rows as they come; removal, new constants and bounds
// over variables already placed work on those rows. Through constant changes (read
// between or not), bounds coming and going and size preferences replaced, the values
// must be the point a fresh solver finds; then everything leaves in random order. One
// solver runs through all the seeds, so rows and symbols are reused.
TEST(ConstraintSolverPropertyTest, ChainedLayoutsMatchFreshSolvesThroughChanges) {
    ConstraintSolver solver;
    for (uint32_t seed = 1; seed <= kSeeds / 3; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        // Each preference takes the next level and none is used twice within a seed. With equal
        // levels two sizes could trade violation for the same total, and comparing values would
        // make no sense. At most 24 levels go to the boxes and one to each of the 30 steps, far
        // fewer than the 999 here.
        std::vector<double> levels; // distinct preference priorities
        for (int p = 1; p < 1000; ++p) {
            levels.push_back(p);
        }
        std::shuffle(levels.begin(), levels.end(), random);
        size_t nextLevel = 0;

        std::vector<solvertest::Box> boxes;
        // Must mirror the solver's contents, because the fresh solver is built from it. Changes
        // therefore go through add and remove, which also keep the three lists by kind in step.
        std::vector<LinearConstraint> installed; // in the order they went in
        std::vector<LinearConstraint> sizes, links, bounds;
        auto add = [&](const LinearConstraint& constraint, std::vector<LinearConstraint>& kind) {
            ASSERT_FALSE(solver.addConstraint(constraint)) << "seed " << seed << ": " << constraint.description();
            installed.push_back(constraint);
            kind.push_back(constraint);
        };
        auto remove = [&](const LinearConstraint& constraint) {
            ASSERT_FALSE(solver.removeConstraint(constraint)) << "seed " << seed;
            std::erase_if(installed, [&](const LinearConstraint& c) { return c.isSame(constraint); });
            for (auto* kind : { &sizes, &links, &bounds }) {
                std::erase_if(*kind, [&](const LinearConstraint& c) { return c.isSame(constraint); });
            }
        };
        const int count = pick(3, 12);
        for (int i = 0; i < count; ++i) {
            boxes.emplace_back("b" + std::to_string(i));
            const solvertest::Box& box = boxes.back();
            add((box.width == pick(10, 90)).withPriority(levels[nextLevel++]), sizes);
            add((box.height == pick(10, 90)).withPriority(levels[nextLevel++]), sizes);
            if (i == 0) {
                add(box.left == 8, links);
                add(box.top == 20, links);
            } else {
                // Links point to boxes with a lower index, so they form no loop and each position
                // follows from the sizes and gaps before it.
                add(box.left == boxes[static_cast<size_t>(pick(0, i - 1))].right() + pick(0, 12), links);
                add(box.top == boxes[static_cast<size_t>(pick(0, i - 1))].bottom() + pick(0, 12), links);
            }
        }
        // Returns a copy, because remove erases from the very lists the constraint came from. The
        // list must not be empty.
        auto randomOf = [&](const std::vector<LinearConstraint>& list) {
            return list[static_cast<size_t>(pick(0, static_cast<int>(list.size()) - 1))];
        };

        for (int step = 0; step < 30; ++step) {
            const std::string context = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            switch (pick(0, 4)) {
            case 0: // a size's constant
                // "width == 50" is stored as width - 50 = 0, so the constant is the negated size:
                // -70 asks for 70.
                ASSERT_FALSE(solver.setConstant(randomOf(sizes), -pick(0, 120))) << context;
                break;
            // Links are required, yet no new gap can conflict: sizes are merely preferred and no
            // constraint keeps them above zero, so they give way to the bounds.
            case 1: // a gap's constant
                ASSERT_FALSE(solver.setConstant(randomOf(links), -pick(0, 30))) << context;
                break;
            case 2: { // a bound on a right edge, near where it is now
                // Earlier steps may not have been read yet, and the edge below must be the current
                // one.
                solver.updateVariables();
                const solvertest::Box& box = boxes[static_cast<size_t>(pick(0, count - 1))];
                // A negative offset cuts into the box and forces a size to change; a positive one
                // leaves up to 20 points of slack, which later changes may use up.
                double edge = box.left.value() + box.width.value() + pick(-40, 20);
                LinearConstraint bound = box.right() <= edge;
                // Half of the bounds are required and half are preferences with a level of their
                // own.
                add(pick(0, 1) == 0 ? bound : bound.withPriority(levels[nextLevel++]), bounds);
                break;
            }
            case 3:
                if (!bounds.empty()) {
                    remove(randomOf(bounds));
                }
                break;
            case 4: { // a size preference replaced by another one
                // The new preference keeps the old one's variable and gets a new size and a new
                // level. Removing the old one first avoids two preferences for one size.
                LinearConstraint size = randomOf(sizes);
                LinearExpression expression = size.expression();
                expression.setConstant(-pick(0, 120));
                remove(size);
                add(LinearConstraint(expression, LayoutRelation::Equal, 0, levels[nextLevel++]), sizes);
                break;
            }
            }
            // About a third of the steps go unread, so the next check covers several changes at
            // once, in whatever state the solver keeps between reads.
            if (pick(0, 2) == 0) {
                continue; // changes pile up before the next read
            }
            solver.updateVariables();
            ConstraintSolver fresh;
            for (const LinearConstraint& constraint : installed) {
                ASSERT_FALSE(fresh.addConstraint(copyOf(constraint))) << context;
            }
            std::vector<double> values;
            for (const solvertest::Box& box : boxes) {
                for (const SolverVariable& variable : { box.left, box.top, box.width, box.height }) {
                    // Saves the tested solver's values, since the update below writes the fresh
                    // solver's results into the same variables.
                    values.push_back(variable.value());
                }
            }
            fresh.updateVariables();
            size_t i = 0;
            for (const solvertest::Box& box : boxes) {
                for (const SolverVariable& variable : { box.left, box.top, box.width, box.height }) {
                    // Walks boxes and edges in the order they were saved. Here the values
                    // themselves are compared, which works because the distinct levels leave a
                    // single best point.
                    EXPECT_NEAR(values[i], variable.value(), kTolerance * (1 + std::fabs(variable.value())))
                        << context << ": " << variable.name();
                    ++i;
                }
            }
        }

        std::vector<LinearConstraint> order = installed;
        std::shuffle(order.begin(), order.end(), random);
        for (size_t i = 0; i < order.size(); ++i) {
            ASSERT_FALSE(solver.removeConstraint(order[i])) << "seed " << seed;
            // Checks after the first removal and then after each fourth one. By violation again:
            // once size preferences are gone, nothing fixes those sizes and many points are
            // equally good.
            if (i % 4 == 0) {
                std::vector<LinearConstraint> rest(order.begin() + static_cast<std::ptrdiff_t>(i) + 1, order.end());
                const std::string context = "seed " + std::to_string(seed) + " removed " + std::to_string(i + 1);
                solver.updateVariables();
                expectRequiredHold(rest, context);
                expectSameOptimum(solver, rest, context);
            }
        }
        // The solver has to be empty before the next seed, or leftovers would mix with the new
        // boxes.
        EXPECT_EQ(solver.statistics().rows, 0u) << "seed " << seed;
        EXPECT_EQ(solver.statistics().variables, 0u) << "seed " << seed;
    }
}
