#pragma once

#include "platform/foundation/Error.h"
#include "platform/ui/LinearExpression.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ui {

inline constexpr const char* kConstraintSolverErrorDomain = "ConstraintSolverErrorDomain";

enum class ConstraintSolverError : int64_t {
    DuplicateConstraint = 1,     // already in this solver, or in another one
    UnknownConstraint = 2,       // not in this solver
    UnsatisfiableConstraint = 3, // a required constraint conflicts with other required ones
    InvalidConstraint = 4,       // null, no variables, a NaN or infinite number, a priority outside 1..1000
    DuplicateEditVariable = 5,
    UnknownEditVariable = 6,
    InvalidValue = 7, // a NaN or infinite value, or an edit priority outside 1..999
};

// Keys of the user info of an UnsatisfiableConstraint error.
inline constexpr const char* kSolverConstraintKey = "Constraint";                         // the rejected one
inline constexpr const char* kSolverConflictingConstraintsKey = "ConflictingConstraints"; // one per line

// An incremental solver for linear equalities and inequalities with priorities. Each
// change (add, remove, a new constant, a suggested value) leaves the system solved, and
// costs work in proportion to what it disturbs, not to the size of the system.
// Required constraints (priority 1000) hold exactly, up to rounding; among preferences, a
// higher priority wins over any number of lower ones, and within one priority the sum of
// the violations is smallest.
// Not thread-safe: one thread uses a solver at a time.
class ConstraintSolver {
public:
    // Called when a required constraint cannot hold together with the required ones
    // already in the solver: the one left out, and the required constraints it conflicts
    // with (a set whose combination contradicts it). Called after the solver is consistent
    // again, so the handler may use it.
    using UnsatisfiableHandler =
        std::function<void(const LinearConstraint& rejected, const std::vector<LinearConstraint>& conflicting)>;

    ConstraintSolver();
    ~ConstraintSolver();
    ConstraintSolver(const ConstraintSolver&) = delete;
    ConstraintSolver& operator=(const ConstraintSolver&) = delete;

    // Adds a constraint. A required constraint that conflicts with the required ones in the
    // solver is left out: the result is UnsatisfiableConstraint, the handler is called, and
    // the solver goes on with what it had.
    std::optional<fnd::Error> addConstraint(const LinearConstraint& constraint);
    std::optional<fnd::Error> removeConstraint(const LinearConstraint& constraint);
    bool hasConstraint(const LinearConstraint& constraint) const;

    // Gives an installed constraint a new constant: `constant` becomes the constant of its
    // expression() (lhs - rhs), so for `a == b + 10` a gap of 20 is setConstant(c, -20).
    // Incremental: only the rows that depend on the constraint move. When the new constant
    // makes a required constraint conflict, the constraint is taken out of the solver and
    // the result and the handler report it as for addConstraint().
    std::optional<fnd::Error> setConstant(const LinearConstraint& constraint, double constant);

    // Edit variables: a variable pulled towards suggested values at a priority below
    // required. The pull starts at the variable's current value.
    std::optional<fnd::Error> addEditVariable(const SolverVariable& variable, double priority);
    std::optional<fnd::Error> removeEditVariable(const SolverVariable& variable);
    bool hasEditVariable(const SolverVariable& variable) const;
    std::optional<fnd::Error> suggestValue(const SolverVariable& variable, double value);

    // Writes the solved value into every variable of the installed constraints.
    void updateVariables();

    // Removes every constraint and edit variable.
    void reset();

    void setUnsatisfiableHandler(UnsatisfiableHandler handler);

    struct Statistics {
        size_t constraints { 0 }; // installed, edit constraints included
        size_t variables { 0 };   // variables that installed constraints name
        size_t editVariables { 0 };
        size_t rows { 0 };     // rows of the tableau
        uint64_t pivots { 0 }; // since the solver was made
    };
    Statistics statistics() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace ui
