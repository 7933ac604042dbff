#pragma once

#include "platform/ui/ConstraintSolver.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace solvertest {

// Named variables made on first use, so cases can say `v("x")`.
class Variables {
public:
    ui::SolverVariable operator()(const std::string& name) {
        auto it = m_byName.find(name);
        if (it == m_byName.end()) {
            it = m_byName.emplace(name, ui::SolverVariable(name)).first;
        }
        return it->second;
    }

private:
    std::map<std::string, ui::SolverVariable> m_byName;
};

// expression() evaluated at the variables' current values.
inline double evaluate(const ui::LinearExpression& expression) {
    double value = expression.constant();
    for (const ui::LinearTerm& term : expression.terms()) {
        value += term.coefficient * term.variable.value();
    }
    return value;
}

// How far the constraint is from holding at the current values (0 when it holds).
inline double violation(const ui::LinearConstraint& constraint) {
    double value = evaluate(constraint.expression());
    switch (constraint.relation()) {
    case ui::LayoutRelation::Equal:
        return std::fabs(value);
    case ui::LayoutRelation::GreaterThanOrEqual:
        return std::max(0.0, -value);
    case ui::LayoutRelation::LessThanOrEqual:
        return std::max(0.0, value);
    }
    return 0;
}

// The sum of violations per priority, highest first: what the solver minimises,
// lexicographically. Required constraints count at level 1000.
inline std::map<double, double, std::greater<double>>
violationProfile(const std::vector<ui::LinearConstraint>& constraints) {
    std::map<double, double, std::greater<double>> profile;
    for (const ui::LinearConstraint& constraint : constraints) {
        profile[constraint.priority()] += violation(constraint);
    }
    return profile;
}

// A rectangle as four variables, the way a view is laid out.
struct Box {
    explicit Box(const std::string& name)
        : left(name + ".left"), top(name + ".top"), width(name + ".width"), height(name + ".height") {}

    ui::SolverVariable left;
    ui::SolverVariable top;
    ui::SolverVariable width;
    ui::SolverVariable height;

    ui::LinearExpression right() const { return left + width; }
    ui::LinearExpression bottom() const { return top + height; }
    ui::LinearExpression centerX() const { return left + width * 0.5; }
    ui::LinearExpression centerY() const { return top + height * 0.5; }
};

} // namespace solvertest
