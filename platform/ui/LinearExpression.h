#pragma once

#include "platform/ui/LayoutAttribute.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class ConstraintSolver;

// An unknown of a linear system. A shared handle: copies name the same unknown, and the
// solver writes the solved value back in ConstraintSolver::updateVariables().
class SolverVariable {
public:
    SolverVariable();
    explicit SolverVariable(std::string name);

    uint64_t id() const { return m_data->id; }
    const std::string& name() const { return m_data->name; }
    double value() const { return m_data->value; }
    bool isSame(const SolverVariable& other) const { return m_data == other.m_data; }

private:
    friend class ConstraintSolver;
    void setValue(double value) const { m_data->value = value; }

    struct Data {
        uint64_t id { 0 };
        std::string name;
        double value { 0 };
    };
    std::shared_ptr<Data> m_data;
};

struct LinearTerm {
    SolverVariable variable;
    double coefficient { 1.0 };
};

// constant + sum of coefficient * variable. Built with the operators below:
// `left + width * 0.5 - 10`.
class LinearExpression {
public:
    LinearExpression() = default;
    LinearExpression(double constant) : m_constant(constant) {}
    LinearExpression(const SolverVariable& variable) : m_terms { LinearTerm { variable, 1.0 } } {}
    LinearExpression(const LinearTerm& term) : m_terms { term } {}
    LinearExpression(std::vector<LinearTerm> terms, double constant);

    const std::vector<LinearTerm>& terms() const { return m_terms; }
    double constant() const { return m_constant; }
    void setConstant(double constant) { m_constant = constant; }
    // Adds coefficient * variable in place (no expression of its own for the term).
    void addTerm(const SolverVariable& variable, double coefficient) {
        m_terms.push_back(LinearTerm { variable, coefficient });
    }
    void reserve(size_t terms) { m_terms.reserve(terms); }

    // The same expression with each variable once (coefficients summed, in order of first
    // appearance) and without terms whose coefficient is negligible.
    LinearExpression reduced() const&;
    LinearExpression reduced() &&; // the same, reusing this expression's storage

    // "2*x + y - 10", with variable names (or "v<id>" for unnamed ones).
    std::string description() const;

    LinearExpression& operator+=(const LinearExpression& other);
    LinearExpression& operator-=(const LinearExpression& other);
    LinearExpression& operator*=(double factor);

private:
    std::vector<LinearTerm> m_terms;
    double m_constant { 0 };
};

LinearExpression operator+(LinearExpression lhs, const LinearExpression& rhs);
LinearExpression operator-(LinearExpression lhs, const LinearExpression& rhs);
LinearExpression operator-(LinearExpression expression);
LinearExpression operator*(LinearExpression expression, double factor);
LinearExpression operator*(double factor, LinearExpression expression);
LinearExpression operator/(LinearExpression expression, double divisor);

// Coefficients whose magnitude is below this are taken as zero everywhere in the solver.
inline constexpr double kSolverEpsilon = 1e-8;

// lhs relation rhs at a priority, kept as `expression() relation 0` with expression() =
// lhs - rhs reduced. A shared handle with identity: the solver adds, removes and changes a
// constraint through any copy of it. A constraint lives in at most one solver at a time.
class LinearConstraint {
public:
    LinearConstraint() = default; // a null handle, rejected by the solver
    LinearConstraint(const LinearExpression& lhs, LayoutRelation relation, const LinearExpression& rhs,
                     double priority = kLayoutPriorityRequired);
    // `expression relation 0`, taking the expression over.
    static LinearConstraint fromExpression(LinearExpression expression, LayoutRelation relation, double priority);

    // A new constraint with the same terms and relation at another priority.
    LinearConstraint withPriority(double priority) const;

    bool isNull() const { return m_data == nullptr; }
    uint64_t id() const { return m_data ? m_data->id : 0; }
    bool isSame(const LinearConstraint& other) const { return m_data == other.m_data; }

    const LinearExpression& expression() const { return m_data->expression; }
    LayoutRelation relation() const { return m_data->relation; }
    double priority() const { return m_data->priority; }
    bool isRequired() const { return m_data->priority >= kLayoutPriorityRequired; }

    // "x - y + 10 >= 0", followed by " @250" when the constraint is not required.
    std::string description() const;

private:
    friend class ConstraintSolver;

    struct Data {
        uint64_t id { 0 };
        LinearExpression expression; // lhs - rhs, reduced; its constant follows ConstraintSolver::setConstant
        LayoutRelation relation { LayoutRelation::Equal };
        double priority { kLayoutPriorityRequired };
        const ConstraintSolver* solver { nullptr }; // the solver holding it, if any
    };
    std::shared_ptr<Data> m_data;
};

// Builders for required constraints: `x + 10 == y`, `width >= 0`. Use withPriority() for a
// preference.
LinearConstraint operator==(const LinearExpression& lhs, const LinearExpression& rhs);
LinearConstraint operator<=(const LinearExpression& lhs, const LinearExpression& rhs);
LinearConstraint operator>=(const LinearExpression& lhs, const LinearExpression& rhs);

} // namespace ui
