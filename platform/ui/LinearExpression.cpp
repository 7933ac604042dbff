/*
 * Implements the arithmetic that turns layout relations into the `expression relation 0` form. The
 * operators only append or scale terms, so an expression under construction may name a variable
 * several times; reduced() folds the repeats when a constraint is made. Variables and constraints
 * are handles to shared data, and each newly created one draws an id from a process-wide counter.
 */
#include "platform/ui/LinearExpression.h"

#include "platform/foundation/Log.h"

#include <atomic>
#include <cmath>
#include <unordered_map>

namespace ui {

namespace {

// Ids start at 1, which leaves 0 free for LinearConstraint::id() to return for a null handle. The
// counters are atomic, so creating objects on several threads still gives distinct ids.
std::atomic<uint64_t> s_nextVariableId { 1 };
std::atomic<uint64_t> s_nextConstraintId { 1 };

std::string numberText(double value) {
    return fnd::stringFormat("%g", value);
}

std::string variableText(const SolverVariable& variable) {
    return variable.name().empty() ? "v" + std::to_string(variable.id()) : variable.name();
}

} // namespace

SolverVariable::SolverVariable() : SolverVariable(std::string()) {}

// The name serves descriptions only. Identity is the shared data, so two variables built with the
// same name are different unknowns.
SolverVariable::SolverVariable(std::string name) : m_data(std::make_shared<Data>()) {
    m_data->id = s_nextVariableId++;
    m_data->name = std::move(name);
}

LinearExpression::LinearExpression(std::vector<LinearTerm> terms, double constant)
    : m_terms(std::move(terms)), m_constant(constant) {}

LinearExpression LinearExpression::reduced() const& {
    // The temporary copy selects the && overload, which does the work. Calling reduced() on *this
    // directly would pick this overload again and recurse without end.
    return LinearExpression(*this).reduced();
}

LinearExpression LinearExpression::reduced() && {
    // Repeats are folded into their first appearance, in place. Expressions are short: a
    // scan finds repeats faster than a map until they are not.
    constexpr size_t kScanLimit = 16;
    std::unordered_map<uint64_t, size_t> indexById;
    size_t kept = 0;
    // The first `kept` terms are the distinct variables found so far. For x + 2*y + 3*x, x and y
    // take slots 0 and 1, the third term adds its 3 to slot 0, and the erase after the loop leaves
    // 4*x + 2*y.
    for (size_t i = 0; i < m_terms.size(); ++i) {
        const LinearTerm& term = m_terms[i];
        size_t index = kept;
        if (m_terms.size() <= kScanLimit) {
            for (size_t j = 0; j < kept; ++j) {
                if (m_terms[j].variable.isSame(term.variable)) {
                    index = j;
                    break;
                }
            }
        } else {
            // emplace() leaves an existing entry alone and returns its slot, which is below
            // `kept`. A new id gets `kept` itself, so both search methods signal a first
            // appearance by index == kept.
            index = indexById.emplace(term.variable.id(), kept).first->second;
        }
        if (index == kept) {
            if (kept != i) {
                m_terms[kept] = term;
            }
            ++kept;
        } else {
            m_terms[index].coefficient += term.coefficient;
        }
    }
    // The negligible terms go only after all the folding, because repeats can cancel: x - x
    // becomes a single term with coefficient 0, which the next step removes.
    m_terms.erase(m_terms.begin() + static_cast<std::ptrdiff_t>(kept), m_terms.end());
    // NaN and infinite coefficients are kept so that the solver can reject them.
    std::erase_if(m_terms, [](const LinearTerm& t) { return std::fabs(t.coefficient) < kSolverEpsilon; });
    // Inside this overload *this is still an lvalue, so without std::move the result would be a
    // copy and the storage would not be reused.
    return std::move(*this);
}

std::string LinearExpression::description() const {
    std::string text;
    for (const LinearTerm& term : m_terms) {
        double c = term.coefficient;
        // Empty text marks the first term, which gets a bare minus sign or nothing; later terms
        // carry their sign in the separator. That is why magnitudes are printed with fabs:
        // coefficients 1 and -2 with constant 10 give "x - 2*y + 10".
        if (text.empty()) {
            if (c < 0) {
                text += "-";
            }
        } else {
            text += c < 0 ? " - " : " + ";
        }
        if (std::fabs(c) != 1.0) {
            text += numberText(std::fabs(c)) + "*";
        }
        text += variableText(term.variable);
    }
    // Without terms the constant is the whole text, so it is printed even when it is 0 and keeps
    // its own sign.
    if (text.empty()) {
        return numberText(m_constant);
    }
    if (m_constant != 0) {
        text += (m_constant < 0 ? " - " : " + ") + numberText(std::fabs(m_constant));
    }
    return text;
}

LinearExpression& LinearExpression::operator+=(const LinearExpression& other) {
    m_terms.insert(m_terms.end(), other.m_terms.begin(), other.m_terms.end());
    m_constant += other.m_constant;
    return *this;
}

LinearExpression& LinearExpression::operator-=(const LinearExpression& other) {
    for (const LinearTerm& term : other.m_terms) {
        m_terms.push_back(LinearTerm { term.variable, -term.coefficient });
    }
    m_constant -= other.m_constant;
    return *this;
}

LinearExpression& LinearExpression::operator*=(double factor) {
    for (LinearTerm& term : m_terms) {
        term.coefficient *= factor;
    }
    m_constant *= factor;
    return *this;
}

LinearExpression operator+(LinearExpression lhs, const LinearExpression& rhs) {
    return lhs += rhs;
}
LinearExpression operator-(LinearExpression lhs, const LinearExpression& rhs) {
    return lhs -= rhs;
}
LinearExpression operator-(LinearExpression expression) {
    return expression *= -1.0;
}
LinearExpression operator*(LinearExpression expression, double factor) {
    return expression *= factor;
}
LinearExpression operator*(double factor, LinearExpression expression) {
    return expression *= factor;
}
// Scales by the reciprocal, so terms and constant change together: (2*x + 10) / 2 becomes x + 5.
LinearExpression operator/(LinearExpression expression, double divisor) {
    return expression *= 1.0 / divisor;
}

LinearConstraint::LinearConstraint(const LinearExpression& lhs, LayoutRelation relation, const LinearExpression& rhs,
                                   double priority)
    : m_data(std::make_shared<Data>()) {
    m_data->id = s_nextConstraintId++;
    // lhs - rhs, built in one allocation.
    std::vector<LinearTerm> terms;
    terms.reserve(lhs.terms().size() + rhs.terms().size());
    terms.insert(terms.end(), lhs.terms().begin(), lhs.terms().end());
    // Moving the right side over flips its signs: x + 10 == y is stored as x - y + 10 == 0.
    // Variables on both sides may cancel altogether, so x + 5 <= x + 2 ends up as the constant 3
    // <= 0 with no terms.
    for (const LinearTerm& term : rhs.terms()) {
        terms.push_back(LinearTerm { term.variable, -term.coefficient });
    }
    m_data->expression = LinearExpression(std::move(terms), lhs.constant() - rhs.constant()).reduced();
    m_data->relation = relation;
    m_data->priority = priority;
}

LinearConstraint LinearConstraint::fromExpression(LinearExpression expression, LayoutRelation relation,
                                                  double priority) {
    // The default constructor gives a null handle, so the data has to be allocated before anything
    // is filled in.
    LinearConstraint constraint;
    constraint.m_data = std::make_shared<Data>();
    constraint.m_data->id = s_nextConstraintId++;
    constraint.m_data->expression = std::move(expression).reduced();
    constraint.m_data->relation = relation;
    constraint.m_data->priority = priority;
    return constraint;
}

// The result has its own data and id and belongs to no solver, even when the original is in one.
// It takes the constant as it stands now and does not follow later changes to the original. A null
// handle gives another null handle.
LinearConstraint LinearConstraint::withPriority(double priority) const {
    LinearConstraint copy;
    if (m_data) {
        copy.m_data = std::make_shared<Data>();
        copy.m_data->id = s_nextConstraintId++;
        copy.m_data->expression = m_data->expression;
        copy.m_data->relation = m_data->relation;
        copy.m_data->priority = priority;
    }
    return copy;
}

std::string LinearConstraint::description() const {
    if (!m_data) {
        return "(null constraint)";
    }
    const char* relation = m_data->relation == LayoutRelation::Equal             ? "=="
                           : m_data->relation == LayoutRelation::LessThanOrEqual ? "<="
                                                                                 : ">=";
    std::string text = m_data->expression.description() + " " + relation + " 0";
    // isRequired() reads the data without a check, so it depends on the null return above.
    if (!isRequired()) {
        text += " @" + numberText(m_data->priority);
    }
    return text;
}

// This builds a constraint rather than comparing anything. To test whether two handles name the
// same variable or constraint, use isSame().
LinearConstraint operator==(const LinearExpression& lhs, const LinearExpression& rhs) {
    return LinearConstraint(lhs, LayoutRelation::Equal, rhs);
}

LinearConstraint operator<=(const LinearExpression& lhs, const LinearExpression& rhs) {
    return LinearConstraint(lhs, LayoutRelation::LessThanOrEqual, rhs);
}

LinearConstraint operator>=(const LinearExpression& lhs, const LinearExpression& rhs) {
    return LinearConstraint(lhs, LayoutRelation::GreaterThanOrEqual, rhs);
}

} // namespace ui
