#include "platform/ui/ConstraintSolver.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

// Design notes
//
// The solver keeps the constraints as a simplex tableau in solved form: each row says
// `basic = constant + sum(coefficient * parametric)`, one row per installed constraint,
// where a basic symbol appears in no other row. Reading a variable's value is reading
// its row's constant (0 when it is parametric). Four kinds of symbol:
//   External  a variable of the caller; unrestricted in sign.
//   Slack     s >= 0, turns an inequality into an equation: `expr >= 0` is `expr - s = 0`.
//   Error     e >= 0, how far a preference is from holding; the objective weighs them.
//   Dummy     d = 0, marks a required equality so that its row can be found again.
// Every constraint owns a marker symbol (its slack, its dummy, or its first error) and,
// for preferences, a second error symbol; a marker appears only in its own constraint's
// original equation, so the column of the marker tells how every row depends on that
// constraint. Removing a constraint pivots its marker into the basis and drops that row;
// changing its constant is a shift of the marker's column (see applyConstantShift).
//
// Invariants:
//  1. The tableau is feasible: every row whose basic symbol is a slack or an error has a
//     constant >= 0 (up to kSolverEpsilon), so the values read are a solution of the
//     required constraints.
//  2. Rows of restricted basic symbols (slack, error, dummy) and the objective contain no
//     external symbol. A new row that contains an external symbol makes it basic, and a
//     removal only pivots an external symbol out of the basis through a row that no
//     restricted row or the objective depends on. So optimising never moves an
//     unrestricted symbol, and the objective stays bounded below by 0.
//  3. A row whose basic symbol is a dummy holds only dummies and a constant of 0 (it
//     records a required equality implied by other ones). Pivoting never brings another
//     symbol into it: entering symbols are never dummies, and a removal that finds its
//     marker in such a row pivots through that row first.
//  4. The objective is optimal: no slack or error symbol has a negative coefficient in it.
//     Every change ends with the primal simplex (after add and remove) or the dual simplex
//     (after a constant changes, which keeps the objective's coefficients and so its dual
//     feasibility).
//
// Priorities. The objective is a sum of weights times error symbols whose weights are not
// numbers but vectors with one component per priority level in use, compared
// lexicographically from the highest priority down (SymbolicWeight). A preference at
// priority p contributes its errors with weight 1 at level p only. Claim: at an optimum, no
// change that lowers the violation at a level p can be outweighed by any increase of
// violations at lower levels, however many constraints they hold. Proof: two objective
// values compare by their first differing component, highest level first; lowering the
// level-p component while leaving every higher level unchanged yields a lexicographically
// smaller vector whatever the lower components are, so the simplex (which is sound over
// any ordered vector space: it only adds, scales by real row coefficients and compares
// signs) accepts the change and never trades it back. A scalar weight such as 10^p could
// not do this for priorities 1 to 999 in double precision, and any finite multiplier M
// fails once more than M lower constraints compete. Required constraints never enter the
// objective: they are rows with no error symbol, kept by invariant 1.
//
// Anti-cycling: both simplex loops use Bland's rule (the entering and leaving symbols
// with the smallest id among equals), so degenerate layouts (many zero constants) cannot
// cycle. A generous pivot budget still stops a loop that numerical trouble keeps going.

namespace ui {

namespace {

bool nearZero(double value) {
    return std::fabs(value) < kSolverEpsilon;
}

enum class SymbolKind : uint8_t { External, Slack, Error, Dummy };

struct Symbol {
    uint64_t id { 0 };
    SymbolKind kind { SymbolKind::External };

    bool isValid() const { return id != 0; }
    bool isExternal() const { return kind == SymbolKind::External; }
    bool isDummy() const { return kind == SymbolKind::Dummy; }
    bool isPivotable() const { return kind == SymbolKind::Slack || kind == SymbolKind::Error; }
    bool operator==(const Symbol& other) const { return id == other.id; }
};

struct SymbolHash {
    size_t operator()(const Symbol& symbol) const { return std::hash<uint64_t> {}(symbol.id); }
};

// A weight with one component per priority level, highest level first, compared
// lexicographically. Components that are negligible are not stored.
class SymbolicWeight {
public:
    static SymbolicWeight atLevel(double priority, double amount) {
        SymbolicWeight weight;
        if (!nearZero(amount)) {
            weight.m_parts.push_back(Part { priority, amount });
        }
        return weight;
    }

    bool isZero() const { return m_parts.empty(); }
    bool isNegative() const { return !m_parts.empty() && m_parts.front().amount < 0; }

    // this += other * factor
    void addScaled(const SymbolicWeight& other, double factor) {
        if (other.m_parts.empty() || factor == 0) {
            return;
        }
        std::vector<Part> result;
        result.reserve(m_parts.size() + other.m_parts.size());
        size_t i = 0;
        size_t j = 0;
        auto push = [&](double priority, double amount) {
            if (!nearZero(amount)) {
                result.push_back(Part { priority, amount });
            }
        };
        while (i < m_parts.size() || j < other.m_parts.size()) {
            if (j == other.m_parts.size() || (i < m_parts.size() && m_parts[i].priority > other.m_parts[j].priority)) {
                result.push_back(m_parts[i++]);
            } else if (i == m_parts.size() || other.m_parts[j].priority > m_parts[i].priority) {
                push(other.m_parts[j].priority, other.m_parts[j].amount * factor);
                ++j;
            } else {
                push(m_parts[i].priority, m_parts[i].amount + other.m_parts[j].amount * factor);
                ++i;
                ++j;
            }
        }
        m_parts.swap(result);
    }

    SymbolicWeight scaled(double factor) const {
        SymbolicWeight weight;
        weight.addScaled(*this, factor);
        return weight;
    }

    // The sign of a - b.
    static int compare(const SymbolicWeight& a, const SymbolicWeight& b) {
        size_t i = 0;
        size_t j = 0;
        while (i < a.m_parts.size() || j < b.m_parts.size()) {
            double difference;
            if (j == b.m_parts.size() || (i < a.m_parts.size() && a.m_parts[i].priority > b.m_parts[j].priority)) {
                difference = a.m_parts[i++].amount;
            } else if (i == a.m_parts.size() || b.m_parts[j].priority > a.m_parts[i].priority) {
                difference = -b.m_parts[j++].amount;
            } else {
                difference = a.m_parts[i++].amount - b.m_parts[j++].amount;
            }
            if (!nearZero(difference)) {
                return difference < 0 ? -1 : 1;
            }
        }
        return 0;
    }

private:
    struct Part {
        double priority;
        double amount;
    };
    std::vector<Part> m_parts;
};

void accumulate(double& target, double factor, double coefficient) {
    target += factor * coefficient;
}
void accumulate(SymbolicWeight& target, const SymbolicWeight& factor, double coefficient) {
    target.addScaled(factor, coefficient);
}
bool isZeroValue(double value) {
    return nearZero(value);
}
bool isZeroValue(const SymbolicWeight& value) {
    return value.isZero();
}
bool isNegativeValue(double value) {
    return value < -kSolverEpsilon;
}
bool isNegativeValue(const SymbolicWeight& value) {
    return value.isNegative();
}

// constant + sum(cells), with coefficients of type W: numbers for the rows of the
// tableau and the phase-one objective, symbolic weights for the main objective.
template <typename W>
class LinearRow {
public:
    W constant {};
    std::unordered_map<Symbol, W, SymbolHash> cells;

    // this += factor * symbol
    void insertSymbol(Symbol symbol, const W& factor) {
        W& cell = cells[symbol];
        accumulate(cell, factor, 1.0);
        if (isZeroValue(cell)) {
            cells.erase(symbol);
        }
    }

    // this += factor * row
    void insertRow(const LinearRow<double>& row, const W& factor) {
        accumulate(constant, factor, row.constant);
        for (const auto& [symbol, coefficient] : row.cells) {
            W& cell = cells[symbol];
            accumulate(cell, factor, coefficient);
            if (isZeroValue(cell)) {
                cells.erase(symbol);
            }
        }
    }

    W coefficientFor(Symbol symbol) const {
        auto it = cells.find(symbol);
        return it == cells.end() ? W {} : it->second;
    }

    // Replaces the symbol by the row that defines it; false when the symbol is absent.
    bool substitute(Symbol symbol, const LinearRow<double>& row) {
        auto it = cells.find(symbol);
        if (it == cells.end()) {
            return false;
        }
        W factor = std::move(it->second);
        cells.erase(it);
        insertRow(row, factor);
        return true;
    }
};

using Row = LinearRow<double>;
using Objective = LinearRow<SymbolicWeight>;

void reverseSign(Row& row) {
    row.constant = -row.constant;
    for (auto& cell : row.cells) {
        cell.second = -cell.second;
    }
}

// Turns the equation `0 = row` into `symbol = row'`.
void solveFor(Row& row, Symbol symbol) {
    double factor = -1.0 / row.cells.at(symbol);
    row.cells.erase(symbol);
    row.constant *= factor;
    for (auto& cell : row.cells) {
        cell.second *= factor;
    }
}

// Turns `lhs = row`, where row holds rhs, into `rhs = row'`.
void solveFor(Row& row, Symbol lhs, Symbol rhs) {
    row.insertSymbol(lhs, -1.0);
    solveFor(row, rhs);
}

SymbolicWeight weightOf(double priority, double amount) {
    return SymbolicWeight::atLevel(priority, amount);
}

bool isValidRelation(LayoutRelation relation) {
    return relation == LayoutRelation::Equal || relation == LayoutRelation::LessThanOrEqual ||
           relation == LayoutRelation::GreaterThanOrEqual;
}

fnd::Error solverError(ConstraintSolverError code, std::string text) {
    return fnd::Error::make(kConstraintSolverErrorDomain, static_cast<int64_t>(code), std::move(text));
}

} // namespace

struct ConstraintSolver::Impl {
    struct ConstraintRecord {
        LinearConstraint constraint;
        Symbol marker;
        Symbol other;                     // the second error symbol of a preference
        double markerCoefficient { 1.0 }; // the marker's coefficient in `expression + aux = 0`
    };
    struct VariableRecord {
        SolverVariable variable;
        Symbol symbol;
        size_t uses { 0 }; // installed constraints that name it
    };

    const ConstraintSolver* self { nullptr };
    std::unordered_map<uint64_t, ConstraintRecord> constraints; // by constraint id
    std::unordered_map<uint64_t, VariableRecord> variables;     // by variable id
    std::unordered_map<uint64_t, LinearConstraint> edits;       // edit constraint by variable id
    std::unordered_map<Symbol, Row, SymbolHash> rows;
    std::unordered_map<Symbol, uint64_t, SymbolHash> owners; // constraint id by marker and other
    Objective objective;
    Row* artificial { nullptr };    // the phase-one objective while one is minimised
    std::vector<Symbol> infeasible; // rows the dual simplex must repair
    bool trackInfeasible { false };
    uint64_t nextSymbolId { 1 };
    uint64_t pivots { 0 };
    UnsatisfiableHandler handler;

    Symbol makeSymbol(SymbolKind kind) { return Symbol { nextSymbolId++, kind }; }

    size_t pivotBudget() const { return 100000 + 100 * rows.size(); }

    // Validation ------------------------------------------------------------------------

    std::optional<fnd::Error> validate(const LinearConstraint& constraint) const {
        using E = ConstraintSolverError;
        if (constraint.isNull()) {
            return solverError(E::InvalidConstraint, "A null constraint cannot be added");
        }
        const LinearConstraint::Data& data = *constraint.m_data;
        if (data.solver == self) {
            return solverError(E::DuplicateConstraint,
                               "The constraint " + constraint.description() + " is already in the solver");
        }
        if (data.solver != nullptr) {
            return solverError(E::DuplicateConstraint,
                               "The constraint " + constraint.description() + " is in another solver");
        }
        if (!isValidRelation(data.relation)) {
            return solverError(E::InvalidConstraint, "The constraint has an unknown relation");
        }
        if (!std::isfinite(data.priority) || data.priority < kLayoutPriorityLowest ||
            data.priority > kLayoutPriorityRequired) {
            return solverError(E::InvalidConstraint, fnd::stringFormat("The priority %g is outside 1 to 1000",
                                                                       static_cast<double>(data.priority)));
        }
        if (!std::isfinite(data.expression.constant())) {
            return solverError(E::InvalidConstraint,
                               "The constraint " + constraint.description() + " has a constant that is not finite");
        }
        for (const LinearTerm& term : data.expression.terms()) {
            if (!std::isfinite(term.coefficient)) {
                return solverError(E::InvalidConstraint, "The constraint " + constraint.description() +
                                                             " has a coefficient that is not finite");
            }
        }
        if (data.expression.terms().empty()) {
            return solverError(E::InvalidConstraint,
                               "The constraint " + constraint.description() + " has no variables");
        }
        return std::nullopt;
    }

    // Variables -------------------------------------------------------------------------

    Symbol acquireVariable(const SolverVariable& variable) {
        auto [it, inserted] = variables.try_emplace(variable.id());
        if (inserted) {
            it->second.variable = variable;
            it->second.symbol = makeSymbol(SymbolKind::External);
        }
        ++it->second.uses;
        return it->second.symbol;
    }

    void releaseVariables(const LinearConstraint& constraint) {
        for (const LinearTerm& term : constraint.expression().terms()) {
            auto it = variables.find(term.variable.id());
            if (it != variables.end() && --it->second.uses == 0) {
                variables.erase(it);
            }
        }
    }

    // Rows ------------------------------------------------------------------------------

    // The constraint's equation with its slack, error or dummy symbols, in terms of the
    // current parametric symbols, with a constant >= 0.
    Row makeRow(const LinearConstraint& constraint, ConstraintRecord& record) {
        const LinearExpression& expression = constraint.expression();
        Row row;
        row.constant = expression.constant();
        for (const LinearTerm& term : expression.terms()) {
            Symbol symbol = acquireVariable(term.variable);
            auto it = rows.find(symbol);
            if (it != rows.end()) {
                row.insertRow(it->second, term.coefficient);
            } else {
                row.insertSymbol(symbol, term.coefficient);
            }
        }
        double priority = constraint.priority();
        bool required = constraint.isRequired();
        if (constraint.relation() == LayoutRelation::Equal) {
            if (required) {
                record.marker = makeSymbol(SymbolKind::Dummy);
                record.markerCoefficient = 1.0;
                row.insertSymbol(record.marker, 1.0);
            } else {
                // expression = plus - minus, both >= 0.
                record.marker = makeSymbol(SymbolKind::Error);
                record.other = makeSymbol(SymbolKind::Error);
                record.markerCoefficient = -1.0;
                row.insertSymbol(record.marker, -1.0);
                row.insertSymbol(record.other, 1.0);
                objective.insertSymbol(record.marker, weightOf(priority, 1.0));
                objective.insertSymbol(record.other, weightOf(priority, 1.0));
            }
        } else {
            // sign * expression = slack - error >= -error.
            double sign = constraint.relation() == LayoutRelation::GreaterThanOrEqual ? 1.0 : -1.0;
            record.marker = makeSymbol(SymbolKind::Slack);
            record.markerCoefficient = -sign;
            row.insertSymbol(record.marker, -sign);
            if (!required) {
                record.other = makeSymbol(SymbolKind::Error);
                row.insertSymbol(record.other, sign);
                objective.insertSymbol(record.other, weightOf(priority, 1.0));
            }
        }
        if (row.constant < 0) {
            reverseSign(row);
        }
        return row;
    }

    // The symbol the new row is solved for: an external symbol (the one with the largest
    // coefficient, for accuracy), else the constraint's own new slack or error when its
    // coefficient is negative, so that its value, the row's constant, is >= 0.
    Symbol chooseSubject(const Row& row, const ConstraintRecord& record) const {
        Symbol best;
        double bestMagnitude = 0;
        for (const auto& [symbol, coefficient] : row.cells) {
            if (!symbol.isExternal()) {
                continue;
            }
            double magnitude = std::fabs(coefficient);
            if (!best.isValid() || magnitude > bestMagnitude + kSolverEpsilon ||
                (magnitude >= bestMagnitude - kSolverEpsilon && symbol.id < best.id)) {
                best = symbol;
                bestMagnitude = magnitude;
            }
        }
        if (best.isValid()) {
            return best;
        }
        if (record.marker.isPivotable() && row.coefficientFor(record.marker) < 0) {
            return record.marker;
        }
        if (record.other.isPivotable() && row.coefficientFor(record.other) < 0) {
            return record.other;
        }
        return {};
    }

    static bool holdsOnlyDummies(const Row& row) {
        return std::all_of(row.cells.begin(), row.cells.end(), [](const auto& cell) { return cell.first.isDummy(); });
    }

    // Simplex ---------------------------------------------------------------------------

    void substitute(Symbol symbol, const Row& row) {
        for (auto& [basic, other] : rows) {
            if (other.substitute(symbol, row) && trackInfeasible && basic.isPivotable() &&
                other.constant < -kSolverEpsilon) {
                infeasible.push_back(basic);
            }
        }
        objective.substitute(symbol, row);
        if (artificial != nullptr) {
            artificial->substitute(symbol, row);
        }
    }

    void pivot(Symbol entering, Symbol leaving) {
        auto node = rows.extract(leaving);
        Row row = std::move(node.mapped());
        solveFor(row, leaving, entering);
        substitute(entering, row);
        rows.emplace(entering, std::move(row));
        ++pivots;
    }

    // Primal simplex: minimises the objective over the feasible tableau.
    template <typename W>
    void optimize(LinearRow<W>& target) {
        for (size_t step = 0;; ++step) {
            if (step > pivotBudget()) {
                fnd::log("ConstraintSolver: pivot budget exhausted while optimising; the layout may be off");
                return;
            }
            Symbol entering;
            for (const auto& [symbol, weight] : target.cells) {
                if (symbol.isPivotable() && isNegativeValue(weight) &&
                    (!entering.isValid() || symbol.id < entering.id)) {
                    entering = symbol;
                }
            }
            if (!entering.isValid()) {
                return;
            }
            Symbol leaving;
            double bestRatio = std::numeric_limits<double>::infinity();
            for (const auto& [basic, row] : rows) {
                if (basic.isExternal()) {
                    continue;
                }
                double coefficient = row.coefficientFor(entering);
                if (coefficient >= 0) {
                    continue;
                }
                double ratio = -row.constant / coefficient;
                if (ratio < bestRatio - kSolverEpsilon ||
                    (ratio <= bestRatio + kSolverEpsilon && basic.id < leaving.id)) {
                    bestRatio = std::min(ratio, bestRatio);
                    leaving = basic;
                }
            }
            if (!leaving.isValid()) {
                // No row bounds the symbol. The objective is bounded below, so this is a
                // rounding remnant of a symbol that no longer takes part: drop it.
                target.cells.erase(entering);
                continue;
            }
            pivot(entering, leaving);
        }
    }

    // Dual simplex: makes the rows in `infeasible` feasible again while the objective
    // stays optimal. Returns the basic symbol of a row that cannot be repaired (a required
    // constraint cannot hold), or an invalid symbol.
    Symbol dualOptimize() {
        trackInfeasible = true;
        for (size_t step = 0;; ++step) {
            std::erase_if(infeasible, [&](Symbol s) {
                auto it = rows.find(s);
                return it == rows.end() || it->second.constant >= -kSolverEpsilon;
            });
            if (infeasible.empty() || step > pivotBudget()) {
                if (!infeasible.empty()) {
                    fnd::log("ConstraintSolver: pivot budget exhausted while repairing; the layout may be off");
                }
                infeasible.clear();
                trackInfeasible = false;
                return {};
            }
            Symbol leaving =
                *std::min_element(infeasible.begin(), infeasible.end(), [](Symbol a, Symbol b) { return a.id < b.id; });
            const Row& row = rows.at(leaving);
            Symbol entering;
            SymbolicWeight bestRatio;
            for (const auto& [symbol, coefficient] : row.cells) {
                if (coefficient <= 0 || !symbol.isPivotable()) {
                    continue;
                }
                SymbolicWeight ratio = objective.coefficientFor(symbol).scaled(1.0 / coefficient);
                int order = entering.isValid() ? SymbolicWeight::compare(ratio, bestRatio) : -1;
                if (order < 0 || (order == 0 && symbol.id < entering.id)) {
                    entering = symbol;
                    bestRatio = std::move(ratio);
                }
            }
            if (!entering.isValid()) {
                infeasible.clear();
                trackInfeasible = false;
                return leaving;
            }
            pivot(entering, leaving);
        }
    }

    // Adds `row` through an artificial variable that phase one drives to zero: the way
    // in when no symbol of the row can be its subject. Returns false, with the symbols of
    // the final artificial row (which name the conflicting constraints), when it cannot.
    bool addWithArtificialVariable(const Row& row, std::vector<Symbol>& conflict) {
        Symbol art = makeSymbol(SymbolKind::Slack);
        rows.emplace(art, row);
        Row phaseOne = row;
        artificial = &phaseOne;
        optimize(phaseOne);
        artificial = nullptr;
        bool success = nearZero(phaseOne.constant);
        auto node = rows.extract(art);
        if (!node.empty()) {
            Row artRow = std::move(node.mapped());
            if (!success) {
                for (const auto& cell : artRow.cells) {
                    conflict.push_back(cell.first);
                }
                return false;
            }
            if (!artRow.cells.empty()) {
                Symbol entering;
                for (const auto& cell : artRow.cells) {
                    bool better = !entering.isValid() || (cell.first.isPivotable() && !entering.isPivotable()) ||
                                  (cell.first.isPivotable() == entering.isPivotable() && cell.first.id < entering.id);
                    if (better) {
                        entering = cell.first;
                    }
                }
                solveFor(artRow, art, entering);
                substitute(entering, artRow);
                rows.emplace(entering, std::move(artRow));
                ++pivots;
            }
        }
        for (auto& entry : rows) {
            entry.second.cells.erase(art);
        }
        objective.cells.erase(art);
        return success;
    }

    // The row through which a constraint's parametric marker enters the basis on removal:
    // a dummy row first (invariant 3), then the restricted row that limits the marker
    // first as it grows, then as it shrinks, then any external row.
    Symbol leavingRowForMarker(Symbol marker) const {
        Symbol dummyRow, growing, shrinking, external;
        double growRatio = std::numeric_limits<double>::infinity();
        double shrinkRatio = std::numeric_limits<double>::infinity();
        for (const auto& [basic, row] : rows) {
            double coefficient = row.coefficientFor(marker);
            if (coefficient == 0) {
                continue;
            }
            if (basic.isDummy()) {
                if (!dummyRow.isValid() || basic.id < dummyRow.id) {
                    dummyRow = basic;
                }
            } else if (basic.isExternal()) {
                if (!external.isValid() || basic.id < external.id) {
                    external = basic;
                }
            } else if (coefficient < 0) {
                double ratio = -row.constant / coefficient;
                if (ratio < growRatio || (ratio == growRatio && basic.id < growing.id)) {
                    growRatio = ratio;
                    growing = basic;
                }
            } else {
                double ratio = row.constant / coefficient;
                if (ratio < shrinkRatio || (ratio == shrinkRatio && basic.id < shrinking.id)) {
                    shrinkRatio = ratio;
                    shrinking = basic;
                }
            }
        }
        for (Symbol candidate : { dummyRow, growing, shrinking, external }) {
            if (candidate.isValid()) {
                return candidate;
            }
        }
        return {};
    }

    // Constraints ---------------------------------------------------------------------

    std::optional<fnd::Error> add(const LinearConstraint& constraint) {
        if (auto error = validate(constraint)) {
            return error;
        }
        ConstraintRecord record { constraint, {}, {}, 1.0 };
        Row row = makeRow(constraint, record);
        Symbol subject = chooseSubject(row, record);
        std::vector<Symbol> conflict;
        bool added = true;
        if (!subject.isValid() && holdsOnlyDummies(row)) {
            // A combination of required equalities: consistent only when it adds nothing.
            if (nearZero(row.constant)) {
                subject = record.marker;
            } else {
                added = false;
                for (const auto& cell : row.cells) {
                    conflict.push_back(cell.first);
                }
            }
        }
        if (added && !subject.isValid()) {
            added = addWithArtificialVariable(row, conflict);
        } else if (added) {
            solveFor(row, subject);
            substitute(subject, row);
            rows.emplace(subject, std::move(row));
        }
        if (!added) {
            // Required constraints put nothing into the objective; only their variables
            // were registered.
            releaseVariables(constraint);
            optimize(objective);
            return reportUnsatisfiable(constraint, constraintsOwning(conflict, constraint));
        }
        owners[record.marker] = constraint.id();
        if (record.other.isValid()) {
            owners[record.other] = constraint.id();
        }
        constraint.m_data->solver = self;
        constraints.emplace(constraint.id(), std::move(record));
        optimize(objective);
        return std::nullopt;
    }

    // Takes an installed constraint out of the tableau.
    void remove(uint64_t id) {
        auto node = constraints.extract(id);
        ConstraintRecord record = std::move(node.mapped());
        owners.erase(record.marker);
        if (record.other.isValid()) {
            owners.erase(record.other);
        }
        SymbolicWeight negative = weightOf(record.constraint.priority(), -1.0);
        for (Symbol error : { record.marker, record.other }) {
            if (error.kind != SymbolKind::Error) {
                continue;
            }
            auto it = rows.find(error);
            if (it != rows.end()) {
                objective.insertRow(it->second, negative);
            } else {
                objective.insertSymbol(error, negative);
            }
        }
        if (rows.erase(record.marker) == 0) {
            Symbol leaving = leavingRowForMarker(record.marker);
            if (leaving.isValid()) {
                pivot(record.marker, leaving);
                rows.erase(record.marker);
            }
        }
        optimize(objective);
        releaseVariables(record.constraint);
        record.constraint.m_data->solver = nullptr;
    }

    // Shifts the marker's column for a constant that grows by delta: with
    // `expression + k * marker + ... = 0`, the new equation is the old one with marker
    // replaced by marker' + delta / k. Returns the dummy rows that the shift breaks.
    std::vector<Symbol> applyConstantShift(const ConstraintRecord& record, double delta) {
        std::vector<Symbol> broken;
        double shift = delta / record.markerCoefficient;
        Symbol marker = record.marker;
        auto own = rows.find(marker);
        if (own != rows.end()) {
            own->second.constant -= shift;
            if (marker.isPivotable() && own->second.constant < -kSolverEpsilon) {
                infeasible.push_back(marker);
            }
            return broken;
        }
        for (auto& [basic, row] : rows) {
            auto cell = row.cells.find(marker);
            if (cell == row.cells.end()) {
                continue;
            }
            row.constant += cell->second * shift;
            if (basic.isDummy() && !nearZero(row.constant)) {
                broken.push_back(basic);
            } else if (basic.isPivotable() && row.constant < -kSolverEpsilon) {
                infeasible.push_back(basic);
            }
        }
        auto cell = objective.cells.find(marker);
        if (cell != objective.cells.end()) {
            objective.constant.addScaled(cell->second, shift);
        }
        return broken;
    }

    std::optional<fnd::Error> changeConstant(const LinearConstraint& constraint, double constant) {
        auto it = constraints.find(constraint.id());
        double delta = constant - constraint.expression().constant();
        constraint.m_data->expression.setConstant(constant);
        if (delta == 0) {
            return std::nullopt;
        }
        const ConstraintRecord& record = it->second;
        if (record.marker.isDummy() && rows.count(record.marker) != 0) {
            // A required equality implied by others: its row carries no column to shift.
            remove(constraint.id());
            return add(constraint);
        }
        infeasible.clear();
        std::vector<Symbol> broken = applyConstantShift(record, delta);
        Symbol failed;
        if (broken.empty()) {
            failed = dualOptimize();
            if (!failed.isValid()) {
                return std::nullopt;
            }
        } else {
            failed = broken.front();
        }
        std::vector<Symbol> conflict { failed };
        for (const auto& cell : rows.at(failed).cells) {
            conflict.push_back(cell.first);
        }
        std::vector<LinearConstraint> conflicting = constraintsOwning(conflict, constraint);
        // Back to the old constant, which held, then leave the constraint out.
        infeasible.clear();
        applyConstantShift(record, -delta);
        dualOptimize();
        remove(constraint.id());
        return reportUnsatisfiable(constraint, conflicting);
    }

    // The required constraints that own the symbols, in installation order, without
    // `except`.
    std::vector<LinearConstraint> constraintsOwning(const std::vector<Symbol>& symbols,
                                                    const LinearConstraint& except) const {
        std::vector<LinearConstraint> result;
        for (Symbol symbol : symbols) {
            auto owner = owners.find(symbol);
            if (owner == owners.end() || owner->second == except.id()) {
                continue;
            }
            const LinearConstraint& constraint = constraints.at(owner->second).constraint;
            bool listed = std::any_of(result.begin(), result.end(),
                                      [&](const LinearConstraint& c) { return c.isSame(constraint); });
            if (constraint.isRequired() && !listed) {
                result.push_back(constraint);
            }
        }
        std::sort(result.begin(), result.end(),
                  [](const LinearConstraint& a, const LinearConstraint& b) { return a.id() < b.id(); });
        return result;
    }

    fnd::Error reportUnsatisfiable(const LinearConstraint& rejected, const std::vector<LinearConstraint>& conflicting) {
        std::string text = "Unable to satisfy the required constraint " + rejected.description();
        std::string list;
        for (const LinearConstraint& constraint : conflicting) {
            text += (list.empty() ? "; it conflicts with " : ", ") + constraint.description();
            list += (list.empty() ? "" : "\n") + constraint.description();
        }
        fnd::Error error = solverError(ConstraintSolverError::UnsatisfiableConstraint, text)
                               .withInfo(kSolverConstraintKey, rejected.description())
                               .withInfo(kSolverConflictingConstraintsKey, list);
        if (handler) {
            handler(rejected, conflicting);
        }
        return error;
    }

    void clear() {
        for (auto& entry : constraints) {
            entry.second.constraint.m_data->solver = nullptr;
        }
        constraints.clear();
        variables.clear();
        edits.clear();
        rows.clear();
        owners.clear();
        objective = Objective {};
        infeasible.clear();
    }
};

ConstraintSolver::ConstraintSolver() : m_impl(std::make_unique<Impl>()) {
    m_impl->self = this;
}

ConstraintSolver::~ConstraintSolver() {
    m_impl->clear();
}

std::optional<fnd::Error> ConstraintSolver::addConstraint(const LinearConstraint& constraint) {
    return m_impl->add(constraint);
}

std::optional<fnd::Error> ConstraintSolver::removeConstraint(const LinearConstraint& constraint) {
    if (!hasConstraint(constraint)) {
        return solverError(ConstraintSolverError::UnknownConstraint,
                           "The constraint " + constraint.description() + " is not in the solver");
    }
    m_impl->remove(constraint.id());
    return std::nullopt;
}

bool ConstraintSolver::hasConstraint(const LinearConstraint& constraint) const {
    return !constraint.isNull() && constraint.m_data->solver == this;
}

std::optional<fnd::Error> ConstraintSolver::setConstant(const LinearConstraint& constraint, double constant) {
    if (!hasConstraint(constraint)) {
        return solverError(ConstraintSolverError::UnknownConstraint,
                           "The constraint " + constraint.description() + " is not in the solver");
    }
    if (!std::isfinite(constant)) {
        return solverError(ConstraintSolverError::InvalidValue, "A constant must be a finite number");
    }
    return m_impl->changeConstant(constraint, constant);
}

std::optional<fnd::Error> ConstraintSolver::addEditVariable(const SolverVariable& variable, double priority) {
    if (!std::isfinite(priority) || priority < kLayoutPriorityLowest || priority >= kLayoutPriorityRequired) {
        return solverError(ConstraintSolverError::InvalidValue,
                           fnd::stringFormat("An edit priority must be from 1 to 999, not %g", priority));
    }
    if (hasEditVariable(variable)) {
        return solverError(ConstraintSolverError::DuplicateEditVariable,
                           "The variable " + variable.name() + " is already being edited");
    }
    double start = std::isfinite(variable.value()) ? variable.value() : 0.0;
    LinearConstraint constraint(variable, LayoutRelation::Equal, start, priority);
    if (auto error = m_impl->add(constraint)) {
        return error;
    }
    m_impl->edits.emplace(variable.id(), constraint);
    return std::nullopt;
}

std::optional<fnd::Error> ConstraintSolver::removeEditVariable(const SolverVariable& variable) {
    auto it = m_impl->edits.find(variable.id());
    if (it == m_impl->edits.end()) {
        return solverError(ConstraintSolverError::UnknownEditVariable,
                           "The variable " + variable.name() + " is not being edited");
    }
    LinearConstraint constraint = it->second;
    m_impl->edits.erase(it);
    m_impl->remove(constraint.id());
    return std::nullopt;
}

bool ConstraintSolver::hasEditVariable(const SolverVariable& variable) const {
    return m_impl->edits.count(variable.id()) != 0;
}

std::optional<fnd::Error> ConstraintSolver::suggestValue(const SolverVariable& variable, double value) {
    auto it = m_impl->edits.find(variable.id());
    if (it == m_impl->edits.end()) {
        return solverError(ConstraintSolverError::UnknownEditVariable,
                           "The variable " + variable.name() + " is not being edited");
    }
    if (!std::isfinite(value)) {
        return solverError(ConstraintSolverError::InvalidValue, "A suggested value must be a finite number");
    }
    // The edit constraint is `variable - value == 0`; as a preference it cannot conflict.
    return m_impl->changeConstant(it->second, -value);
}

void ConstraintSolver::updateVariables() {
    for (const auto& entry : m_impl->variables) {
        const Impl::VariableRecord& record = entry.second;
        auto row = m_impl->rows.find(record.symbol);
        record.variable.setValue(row == m_impl->rows.end() ? 0.0 : row->second.constant);
    }
}

void ConstraintSolver::reset() {
    m_impl->clear();
}

void ConstraintSolver::setUnsatisfiableHandler(UnsatisfiableHandler handler) {
    m_impl->handler = std::move(handler);
}

ConstraintSolver::Statistics ConstraintSolver::statistics() const {
    Statistics statistics;
    statistics.constraints = m_impl->constraints.size();
    statistics.variables = m_impl->variables.size();
    statistics.editVariables = m_impl->edits.size();
    statistics.rows = m_impl->rows.size();
    statistics.pivots = m_impl->pivots;
    return statistics;
}

} // namespace ui
