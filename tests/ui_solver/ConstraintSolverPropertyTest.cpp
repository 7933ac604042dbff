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

constexpr double kTolerance = 1e-6;
constexpr int kSeeds = 150;

// A random system that is feasible by construction: every required constraint holds at
// a hidden witness point. Preferences are arbitrary and may fight each other.
class RandomSystem {
public:
    explicit RandomSystem(uint32_t seed) : m_random(seed) {
        int count = pick(3, 14);
        for (int i = 0; i < count; ++i) {
            m_variables.emplace_back("x" + std::to_string(i));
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
        std::shuffle(m_constraints.begin(), m_constraints.end(), m_random);
    }

    const std::vector<LinearConstraint>& constraints() const { return m_constraints; }
    const std::vector<SolverVariable>& variables() const { return m_variables; }
    std::mt19937& random() { return m_random; }

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(m_random); }

    // expression at the witness, without its constant
    double atWitness(const LinearExpression& expression) const {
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
        double value = atWitness(constraint.expression());
        double margin = pick(0, 2) == 0 ? 0.0 : std::round(uniform(0, 30));
        return constraint.relation() == LayoutRelation::GreaterThanOrEqual ? -value + margin : -value - margin;
    }

    double randomPriority() {
        static const double priorities[] = { 1, 10, 250, 251, 500, 749, 750, 998, 999 };
        return priorities[pick(0, 8)];
    }

private:
    LinearExpression randomTerms() {
        static const double coefficients[] = { -3, -2, -1, -0.5, 0.5, 1, 2, 3 };
        LinearExpression expression;
        int terms = pick(1, std::min<int>(3, static_cast<int>(m_variables.size())));
        std::vector<size_t> order(m_variables.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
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
        LinearConstraint constraint(expression, relation, 0);
        double constant =
            relation == LayoutRelation::Equal ? -atWitness(constraint.expression()) : feasibleConstant(constraint);
        return LinearConstraint(constraint.expression() + constant, relation, 0);
    }

    LinearConstraint makePreference() {
        LinearExpression expression = randomTerms() + std::round(uniform(-200, 200));
        return LinearConstraint(expression, randomRelation(), 0, randomPriority());
    }

    std::mt19937 m_random;
    std::vector<SolverVariable> m_variables;
    std::vector<double> m_witness;
    std::vector<LinearConstraint> m_constraints;
};

// A fresh copy of the constraint (same terms, constant, relation and priority), for a
// second solver.
LinearConstraint copyOf(const LinearConstraint& constraint) {
    return LinearConstraint(constraint.expression(), constraint.relation(), 0, constraint.priority());
}

void expectRequiredHold(const std::vector<LinearConstraint>& constraints, const std::string& context) {
    for (const LinearConstraint& constraint : constraints) {
        if (constraint.isRequired()) {
            EXPECT_LE(solvertest::violation(constraint), kTolerance) << context << ": " << constraint.description();
        }
    }
}

// The optimum's value, level by level, is the same however the solver got there: compare
// the incremental solver against one built from scratch.
void expectSameOptimum(ConstraintSolver& solver, const std::vector<LinearConstraint>& installed,
                       const std::string& context) {
    solver.updateVariables();
    auto incremental = solvertest::violationProfile(installed);
    ConstraintSolver fresh;
    std::vector<LinearConstraint> copies;
    for (const LinearConstraint& constraint : installed) {
        copies.push_back(copyOf(constraint));
        ASSERT_FALSE(fresh.addConstraint(copies.back())) << context << ": " << constraint.description();
    }
    fresh.updateVariables();
    auto scratch = solvertest::violationProfile(copies);
    for (const auto& [priority, amount] : scratch) {
        EXPECT_NEAR(incremental[priority], amount, kTolerance * (1 + amount)) << context << " at priority " << priority;
    }
    solver.updateVariables();
}

std::vector<LinearConstraint> installedOf(const ConstraintSolver& solver, const std::vector<LinearConstraint>& all) {
    std::vector<LinearConstraint> result;
    std::copy_if(all.begin(), all.end(), std::back_inserter(result),
                 [&](const LinearConstraint& c) { return solver.hasConstraint(c); });
    return result;
}

} // namespace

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
            if (i % 3 == 0) {
                std::vector<LinearConstraint> rest(order.begin() + static_cast<std::ptrdiff_t>(i) + 1, order.end());
                solver.updateVariables();
                expectRequiredHold(rest, "seed " + std::to_string(seed));
                expectSameOptimum(solver, rest, "seed " + std::to_string(seed) + " removed " + std::to_string(i + 1));
            }
        }
        ConstraintSolver::Statistics stats = solver.statistics();
        EXPECT_EQ(stats.constraints, 0u) << "seed " << seed;
        EXPECT_EQ(stats.variables, 0u) << "seed " << seed;
        EXPECT_EQ(stats.rows, 0u) << "seed " << seed;
    }
}

TEST(ConstraintSolverPropertyTest, ConstantChangesMatchASolveFromScratch) {
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        RandomSystem system(seed);
        ConstraintSolver solver;
        int conflicts = 0;
        solver.setUnsatisfiableHandler(
            [&](const LinearConstraint&, const std::vector<LinearConstraint>&) { ++conflicts; });
        for (const LinearConstraint& constraint : system.constraints()) {
            ASSERT_FALSE(solver.addConstraint(constraint));
        }
        const std::vector<LinearConstraint>& all = system.constraints();
        int reported = 0;
        bool witnessHolds = true;
        for (int step = 0; step < 12; ++step) {
            std::vector<LinearConstraint> installed = installedOf(solver, all);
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
                    witnessHolds = false;
                }
            }
            installed = installedOf(solver, all);
            solver.updateVariables();
            expectRequiredHold(installed, context);
            expectSameOptimum(solver, installed, context);
        }
        EXPECT_EQ(conflicts, reported) << "seed " << seed;
    }
}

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
            ASSERT_FALSE(solver.addEditVariable(variable, priorities.back()));
        }
        for (int round = 0; round < 5; ++round) {
            std::vector<LinearConstraint> equivalent = system.constraints();
            for (size_t i = 0; i < variables.size(); ++i) {
                double value = std::round(system.uniform(-150, 150));
                ASSERT_FALSE(solver.suggestValue(variables[i], value));
                equivalent.push_back(LinearConstraint(variables[i], LayoutRelation::Equal, value, priorities[i]));
            }
            solver.updateVariables();
            std::string context = "seed " + std::to_string(seed) + " round " + std::to_string(round);
            expectRequiredHold(system.constraints(), context);
            expectSameOptimum(solver, equivalent, context);
        }
        for (const SolverVariable& variable : variables) {
            ASSERT_FALSE(solver.removeEditVariable(variable));
        }
        expectSameOptimum(solver, system.constraints(), "seed " + std::to_string(seed) + " without edits");
    }
}

// One solver through many unrelated systems, each coming in while the one before it goes
// out and preference constants move, so rows and symbols are freed and reused all along.
TEST(ConstraintSolverPropertyTest, OneSolverReusedAcrossSystemsMatchesFreshOnes) {
    ConstraintSolver solver;
    std::unique_ptr<RandomSystem> previous;
    for (uint32_t seed = 1; seed <= kSeeds / 3 + 1; ++seed) {
        std::string context = "seed " + std::to_string(seed);
        auto system = std::make_unique<RandomSystem>(seed);
        const std::vector<LinearConstraint>& current = system->constraints();
        for (const LinearConstraint& constraint : current) {
            ASSERT_FALSE(solver.addConstraint(constraint)) << context;
        }
        std::vector<LinearConstraint> leaving;
        if (previous) {
            leaving = previous->constraints();
            std::shuffle(leaving.begin(), leaving.end(), system->random());
        }
        for (size_t i = 0; i < leaving.size(); ++i) {
            ASSERT_FALSE(solver.removeConstraint(leaving[i])) << context;
            const LinearConstraint& moved = current[i % current.size()];
            if (!moved.isRequired()) {
                ASSERT_FALSE(solver.setConstant(moved, std::round(system->uniform(-200, 200)))) << context;
            }
        }
        solver.updateVariables();
        expectRequiredHold(current, context);
        expectSameOptimum(solver, current, context);
        previous = std::move(system);
    }
    for (const LinearConstraint& constraint : previous->constraints()) {
        ASSERT_FALSE(solver.removeConstraint(constraint));
    }
    EXPECT_EQ(solver.statistics().rows, 0u);
    EXPECT_EQ(solver.statistics().variables, 0u);
}
