#include "platform/ui/ConstraintSolver.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <functional>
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
//
// Storage. Symbols live in a table indexed by slot (a slot is reused once its symbol has
// left the tableau; the id, which orders symbols, never is). Rows live in a pool, each a
// flat vector of cells, and every symbol keeps its column: where its cells are, as (row,
// position) pairs that the cells point back into. So substituting a symbol or choosing the
// row that leaves the basis touches only the rows that hold the symbol, and a cell goes in
// or out in constant time. The objective keeps one weight per symbol slot, and a heap of
// the symbols whose weight went negative gives the entering symbol without scanning it.
// Adding a row to another marks the added row's symbols once (stamps in the symbol table)
// and walks both rows, so nothing on these paths allocates once the vectors have grown.
//
// Unexpanded rows. In solved form, a variable at the end of a long chain of equalities
// (each view's top below the bottom of the one above) holds a term for every constraint
// above it, so a layout would cost time and memory that grow with the square of its
// size. Yet the rows of external symbols matter to the simplex only through their
// values: by invariant 2 no restricted row and not the objective holds an external
// symbol, so no pivot of the simplex reads them. So an external row may be kept as its
// constraint's own equation, a definition that names the constraint's other variables
// (as symbols, basic or not) and its marker and second error; the values are found by
// evaluating the definitions in the order they were made (see computeDefinedValues).
// Such a row is made only when the tableau in solved form would, adding the constraint,
// come to one new row and leave every other row as it was (see addUnexpanded): then both
// forms stand for the same basis. Where an operation needs rows in solved form, the
// definitions it touches are expanded first (expandRows): a constraint whose row must be
// summed from basic variables that have definitions, a removal whose marker leaves
// through an external row. Removing the constraint of a definition whose marker no
// other row holds is dropping that row, as the marker's pivot into it would leave things
// (see remove). A definition stays an equation of the constraints for as long as its
// constraint is installed, whatever pivots do; a new constant moves only its own
// constant. In floating point the two forms round differently: where a row's constant
// is zero in exact arithmetic, its sign may differ, and a degenerate tie may then be
// broken another way, to a solution of the same value.

namespace ui {

namespace {

constexpr uint32_t kNoIndex = std::numeric_limits<uint32_t>::max();

bool nearZero(double value) {
    return std::fabs(value) < kSolverEpsilon;
}

enum class SymbolKind : uint8_t { External, Slack, Error, Dummy };

// A symbol of the tableau: `id` orders symbols and is never reused, `slot` is its entry in
// the symbol table.
struct Symbol {
    uint64_t id { 0 };
    uint32_t slot { kNoIndex };
    SymbolKind kind { SymbolKind::External };

    bool isValid() const { return id != 0; }
    bool isExternal() const { return kind == SymbolKind::External; }
    bool isDummy() const { return kind == SymbolKind::Dummy; }
    bool isPivotable() const { return kind == SymbolKind::Slack || kind == SymbolKind::Error; }
    bool operator==(const Symbol& other) const { return id == other.id; }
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
    void clear() { m_parts.clear(); }

    // this += other * factor
    void addScaled(const SymbolicWeight& other, double factor) {
        if (other.m_parts.empty() || factor == 0) {
            return;
        }
        if (hasLevelsOf(other)) {
            // The usual case, done in place: every level of `other` is here already.
            size_t i = 0;
            for (const Part& part : other.m_parts) {
                while (m_parts[i].priority != part.priority) {
                    ++i;
                }
                m_parts[i++].amount += part.amount * factor;
            }
            std::erase_if(m_parts, [](const Part& part) { return nearZero(part.amount); });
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

    // The sign of a * aFactor - b * bFactor, where a scaled component that is negligible
    // counts as absent.
    static int compareScaled(const SymbolicWeight& a, double aFactor, const SymbolicWeight& b, double bFactor) {
        auto scaled = [](const Part& part, double factor) {
            double amount = part.amount * factor;
            return nearZero(amount) ? 0.0 : amount;
        };
        size_t i = 0;
        size_t j = 0;
        while (i < a.m_parts.size() || j < b.m_parts.size()) {
            double difference;
            if (j == b.m_parts.size() || (i < a.m_parts.size() && a.m_parts[i].priority > b.m_parts[j].priority)) {
                difference = scaled(a.m_parts[i++], aFactor);
            } else if (i == a.m_parts.size() || b.m_parts[j].priority > a.m_parts[i].priority) {
                difference = -scaled(b.m_parts[j++], bFactor);
            } else {
                difference = scaled(a.m_parts[i++], aFactor) - scaled(b.m_parts[j++], bFactor);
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

    bool hasLevelsOf(const SymbolicWeight& other) const {
        size_t i = 0;
        for (const Part& part : other.m_parts) {
            while (i < m_parts.size() && m_parts[i].priority > part.priority) {
                ++i;
            }
            if (i == m_parts.size() || m_parts[i].priority != part.priority) {
                return false;
            }
            ++i;
        }
        return true;
    }

    std::vector<Part> m_parts;
};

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
        Symbol other;                        // the second error symbol of a preference
        double markerCoefficient { 1.0 };    // the marker's coefficient in `expression + aux = 0`
        double otherCoefficient { 0.0 };     // the second error's coefficient there
        uint32_t unexpandedRow { kNoIndex }; // the row it defines unexpanded, if any (see definedRow)
    };
    struct VariableRecord {
        SolverVariable variable;
        Symbol symbol;
        size_t uses { 0 }; // installed constraints that name it
    };

    // The tableau. A row reads `basic = constant + sum(cells)`; a row without a basic
    // symbol is one being built, or the phase-one objective.
    struct Cell {
        uint32_t slot;      // the symbol
        uint32_t columnPos; // where the symbol's column lists this cell
        double coefficient;
    };
    struct ColumnEntry {
        uint32_t row;
        uint32_t cellPos;
    };
    struct TableRow {
        Symbol basic;
        double constant { 0 };
        std::vector<Cell> cells;
        uint32_t externals { 0 };         // cells of external symbols
        uint32_t definition { kNoIndex }; // its entry in `definitions` while unexpanded
    };
    // An external row kept unexpanded: `basic` is defined by its own constraint's equation,
    // `constant + sum(coefficient * symbol) + subjectCoefficient * basic = 0`, whose
    // symbols are the constraint's other variables (basic or not) and its marker and
    // second error. See "Unexpanded rows" in the design notes.
    struct Reference {
        uint32_t slot;
        uint32_t userPos; // where the symbol's `users` lists this reference (kNoIndex: not listed)
        double coefficient;
    };
    struct UserEntry {
        uint32_t row;
        uint32_t refPos;
    };
    struct Definition {
        uint64_t constraint { 0 }; // whose equation it is
        uint64_t serial { 0 };     // unique among the definitions made (0: released)
        double constant { 0 };     // the constraint's constant
        double subjectCoefficient { 1 };
        std::vector<Reference> refs;
        // Its expansion may hold a parametric external symbol. False only when it surely
        // holds none.
        bool mayHoldExternals { false };
        uint32_t row { kNoIndex };
    };
    struct SymbolEntry {
        Symbol symbol;             // invalid while the slot is free
        uint32_t row { kNoIndex }; // the row it is basic in
        std::vector<ColumnEntry> column;
        SymbolicWeight weight;  // in the objective (never for a basic symbol)
        uint64_t owner { 0 };   // the constraint whose marker or second error it is
        bool retired { false }; // no constraint or variable needs it: freed once out of the tableau
        bool queued { false };  // has an entry in the entering heap
        uint32_t markStamp { 0 };
        uint32_t markPos { 0 }; // its cell in the marked row
        uint32_t seenStamp { 0 };
        uint32_t pendingStamp { 0 };
        double pendingValue { 0 };    // its coefficient in the row makeRow() is summing
        std::vector<UserEntry> users; // unexpanded rows that name this external symbol
    };

    const ConstraintSolver* self { nullptr };
    std::unordered_map<uint64_t, ConstraintRecord> constraints; // by constraint id
    std::unordered_map<uint64_t, VariableRecord> variables;     // by variable id
    std::unordered_map<uint64_t, LinearConstraint> edits;       // edit constraint by variable id
    std::vector<SymbolEntry> symbols;                           // by slot
    std::vector<uint32_t> freeSlots;
    std::vector<TableRow> rows;
    std::vector<uint32_t> freeRows;
    std::vector<Definition> definitions;
    std::vector<uint32_t> freeDefinitions;
    // The definitions in the order they were made, with their serials; an entry whose
    // definition has been released since is skipped and dropped by computeDefinedValues().
    std::vector<std::pair<uint32_t, uint64_t>> definitionOrder;
    uint64_t nextDefinitionSerial { 1 };
    // Counts the changes to rows in solved form and to which symbols are basic. While it
    // stays as it was when computeDefinedValues() last ran, only the definitions whose
    // constants moved since (and those that name them) need their values again.
    uint64_t solvedChanges { 1 };
    uint64_t valuesComputedAt { 0 };
    std::vector<std::pair<uint32_t, uint64_t>> movedDefinitions; // (index, serial)
    size_t rowCount { 0 };                                       // rows with a basic symbol
    // Pivotable symbols whose objective weight went negative, smallest id on top; an entry
    // whose symbol no longer qualifies is dropped when it reaches the top.
    std::vector<std::pair<uint64_t, uint32_t>> enteringHeap;
    SymbolicWeight scratchWeight;
    uint32_t markStamp { 0 };
    uint32_t seenStamp { 0 };
    uint32_t pendingStamp { 0 };
    std::vector<uint32_t> pending; // the slots that the row makeRow() is summing touched
    std::vector<uint32_t> work;    // symbol slots, for the walks over unexpanded rows
    std::vector<Symbol> termSymbols;
    std::vector<Symbol> infeasible; // rows the dual simplex must repair
    bool trackInfeasible { false };
    uint64_t nextSymbolId { 1 };
    uint64_t pivots { 0 };
    UnsatisfiableHandler handler;

    size_t pivotBudget() const { return 100000 + 100 * rowCount; }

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

    // Symbols ---------------------------------------------------------------------------

    // A free entry of `items` (one that `freed` lists, or a new one at the end).
    template <typename T>
    static uint32_t takeEntry(std::vector<T>& items, std::vector<uint32_t>& freed) {
        if (freed.empty()) {
            items.emplace_back();
            return static_cast<uint32_t>(items.size() - 1);
        }
        uint32_t index = freed.back();
        freed.pop_back();
        return index;
    }

    Symbol makeSymbol(SymbolKind kind) {
        uint32_t slot = takeEntry(symbols, freeSlots);
        Symbol symbol { nextSymbolId++, slot, kind };
        symbols[slot].symbol = symbol;
        return symbol;
    }

    // The symbol is no longer needed by a constraint or variable; its slot is freed as
    // soon as no row holds it.
    void retire(Symbol symbol) {
        if (!symbol.isValid() || symbols[symbol.slot].symbol.id != symbol.id) {
            return;
        }
        symbols[symbol.slot].retired = true;
        symbols[symbol.slot].owner = 0;
        releaseIfUnused(symbol.slot);
    }

    void releaseIfUnused(uint32_t slot) {
        SymbolEntry& entry = symbols[slot];
        if (!entry.retired || entry.row != kNoIndex || !entry.column.empty() || !entry.users.empty()) {
            return;
        }
        // A weight left here would be the objective's term for a symbol that no row
        // holds any more, which stays at zero: nothing to keep.
        entry.weight.clear();
        entry.symbol = Symbol {};
        entry.retired = false;
        entry.queued = false;
        freeSlots.push_back(slot);
    }

    const Symbol& symbolAt(uint32_t slot) const { return symbols[slot].symbol; }

    bool isBasic(Symbol symbol) const { return symbols[symbol.slot].row != kNoIndex; }

    // Variables -------------------------------------------------------------------------

    Symbol acquireVariable(const SolverVariable& variable) {
        // Made from the variable, not default-made and assigned: a default SolverVariable
        // is a new variable, with an allocation of its own.
        auto [it, inserted] = variables.try_emplace(variable.id(), VariableRecord { variable, Symbol {}, 0 });
        if (inserted) {
            it->second.symbol = makeSymbol(SymbolKind::External);
        }
        ++it->second.uses;
        return it->second.symbol;
    }

    void releaseVariables(const LinearConstraint& constraint) {
        for (const LinearTerm& term : constraint.expression().terms()) {
            auto it = variables.find(term.variable.id());
            if (it != variables.end() && --it->second.uses == 0) {
                retire(it->second.symbol);
                variables.erase(it);
            }
        }
    }

    // Rows and cells --------------------------------------------------------------------

    uint32_t newRow() {
        ++solvedChanges;
        uint32_t index = takeEntry(rows, freeRows);
        rows[index].basic = Symbol {};
        rows[index].constant = 0;
        rows[index].externals = 0;
        rows[index].definition = kNoIndex;
        return index;
    }

    void setBasic(uint32_t row, Symbol basic) {
        ++solvedChanges;
        rows[row].basic = basic;
        symbols[basic.slot].row = row;
        ++rowCount;
    }

    // Takes the row out of the tableau with its cells.
    void dropRow(uint32_t row) {
        ++solvedChanges;
        if (rows[row].definition != kNoIndex) {
            releaseDefinition(row);
        }
        while (!rows[row].cells.empty()) {
            removeCell(row, static_cast<uint32_t>(rows[row].cells.size() - 1));
        }
        Symbol basic = rows[row].basic;
        rows[row].basic = Symbol {};
        freeRows.push_back(row);
        if (basic.isValid()) {
            --rowCount;
            symbols[basic.slot].row = kNoIndex;
            releaseIfUnused(basic.slot);
        }
    }

    void addCell(uint32_t row, uint32_t slot, double coefficient) {
        std::vector<ColumnEntry>& column = symbols[slot].column;
        std::vector<Cell>& cells = rows[row].cells;
        column.push_back(ColumnEntry { row, static_cast<uint32_t>(cells.size()) });
        cells.push_back(Cell { slot, static_cast<uint32_t>(column.size() - 1), coefficient });
        if (symbols[slot].symbol.isExternal() && rows[row].externals++ == 0 && rows[row].basic.isValid()) {
            markUsersMayHoldExternals(rows[row].basic);
        }
    }

    // The last cell of the row and the last entry of the column fill the gaps.
    void removeCell(uint32_t row, uint32_t position) {
        std::vector<Cell>& cells = rows[row].cells;
        const Cell cell = cells[position];
        std::vector<ColumnEntry>& column = symbols[cell.slot].column;
        if (cell.columnPos + 1 != column.size()) {
            const ColumnEntry moved = column.back();
            column[cell.columnPos] = moved;
            rows[moved.row].cells[moved.cellPos].columnPos = cell.columnPos;
        }
        column.pop_back();
        if (position + 1 != cells.size()) {
            const Cell moved = cells.back();
            cells[position] = moved;
            symbols[moved.slot].column[moved.columnPos].cellPos = position;
        }
        cells.pop_back();
        if (symbols[cell.slot].symbol.isExternal()) {
            --rows[row].externals;
        }
        if (column.empty()) {
            releaseIfUnused(cell.slot);
        }
    }

    uint32_t findCell(uint32_t row, uint32_t slot) const {
        const std::vector<Cell>& cells = rows[row].cells;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (cells[i].slot == slot) {
                return static_cast<uint32_t>(i);
            }
        }
        return kNoIndex;
    }

    double coefficientIn(uint32_t row, Symbol symbol) const {
        uint32_t position = findCell(row, symbol.slot);
        return position == kNoIndex ? 0.0 : rows[row].cells[position].coefficient;
    }

    // row += coefficient * symbol
    void insertSymbol(uint32_t row, Symbol symbol, double coefficient) {
        uint32_t position = findCell(row, symbol.slot);
        if (position == kNoIndex) {
            if (!nearZero(coefficient)) {
                addCell(row, symbol.slot, coefficient);
            }
            return;
        }
        double& cell = rows[row].cells[position].coefficient;
        cell += coefficient;
        if (nearZero(cell)) {
            removeCell(row, position);
        }
    }

    // Unexpanded rows ---------------------------------------------------------------------

    bool isUnexpanded(uint32_t row) const { return rows[row].definition != kNoIndex; }

    // The row that the constraint defines unexpanded, or kNoIndex.
    uint32_t definedRow(const ConstraintRecord& record) const {
        uint32_t row = record.unexpandedRow;
        if (row == kNoIndex || row >= rows.size() || !isUnexpanded(row)) {
            return kNoIndex;
        }
        return definitions[rows[row].definition].constraint == record.constraint.id() ? row : kNoIndex;
    }

    void addReference(uint32_t row, uint32_t slot, double coefficient, bool listed) {
        Definition& definition = definitions[rows[row].definition];
        uint32_t userPos = kNoIndex;
        if (listed) {
            std::vector<UserEntry>& users = symbols[slot].users;
            userPos = static_cast<uint32_t>(users.size());
            users.push_back(UserEntry { row, static_cast<uint32_t>(definition.refs.size()) });
        }
        definition.refs.push_back(Reference { slot, userPos, coefficient });
    }

    // Turns the row back into a plain one without cells, and takes its references out of
    // the users of the symbols it names.
    void releaseDefinition(uint32_t row) {
        const uint32_t index = rows[row].definition;
        for (const Reference& ref : definitions[index].refs) {
            if (ref.userPos == kNoIndex) {
                continue;
            }
            std::vector<UserEntry>& users = symbols[ref.slot].users;
            if (ref.userPos + 1 != users.size()) {
                const UserEntry moved = users.back();
                users[ref.userPos] = moved;
                definitions[rows[moved.row].definition].refs[moved.refPos].userPos = ref.userPos;
            }
            users.pop_back();
        }
        rows[row].definition = kNoIndex;
        for (const Reference& ref : definitions[index].refs) {
            if (ref.userPos != kNoIndex) {
                releaseIfUnused(ref.slot);
            }
        }
        definitions[index].refs.clear();
        definitions[index].constraint = 0;
        definitions[index].serial = 0;
        freeDefinitions.push_back(index);
    }

    // The unexpanded rows that name `symbol`, directly or through one another, may now
    // hold a parametric external symbol.
    void markUsersMayHoldExternals(Symbol symbol) {
        if (symbols[symbol.slot].users.empty()) {
            return;
        }
        std::vector<uint32_t> stack { symbol.slot };
        while (!stack.empty()) {
            const uint32_t slot = stack.back();
            stack.pop_back();
            for (const UserEntry& user : symbols[slot].users) {
                Definition& definition = definitions[rows[user.row].definition];
                if (!definition.mayHoldExternals) {
                    definition.mayHoldExternals = true;
                    stack.push_back(rows[user.row].basic.slot);
                }
            }
        }
    }

    // Expands the unexpanded rows of the symbols in `work` (slots), and first the
    // unexpanded rows that they name, into ordinary rows. Empties `work`.
    void expandRows() {
        while (!work.empty()) {
            const uint32_t slot = work.back();
            const uint32_t row = symbols[slot].row;
            if (row == kNoIndex || !isUnexpanded(row)) {
                work.pop_back();
                continue;
            }
            bool ready = true;
            for (const Reference& ref : definitions[rows[row].definition].refs) {
                const uint32_t named = symbols[ref.slot].row;
                if (named != kNoIndex && isUnexpanded(named)) {
                    work.push_back(ref.slot);
                    ready = false;
                }
            }
            if (ready) {
                work.pop_back();
                expandRow(row);
            }
        }
    }

    // The row in solved form, from its definition, whose named rows are all ordinary.
    void expandRow(uint32_t row) {
        const Definition& definition = definitions[rows[row].definition];
        nextStamp(pendingStamp, symbols, &SymbolEntry::pendingStamp);
        pending.clear();
        double constant = definition.constant;
        for (const Reference& ref : definition.refs) {
            constant += accumulateSolved(ref.slot, ref.coefficient);
        }
        const double factor = -1.0 / definition.subjectCoefficient;
        releaseDefinition(row);
        ++solvedChanges;
        rows[row].constant = constant * factor;
        rows[row].cells.reserve(pending.size());
        for (uint32_t slot : pending) {
            const double coefficient = symbols[slot].pendingValue;
            if (coefficient != 0) {
                addCell(row, slot, coefficient * factor);
            }
        }
    }

    // Expands every unexpanded row that names, directly or through one another, the basic
    // symbol of an external row in the column of `symbol`: the rows whose solved form
    // holds `symbol` are then all ordinary.
    void expandRowsHolding(Symbol symbol) {
        nextStamp(seenStamp, symbols, &SymbolEntry::seenStamp);
        std::vector<uint32_t> stack;
        for (const ColumnEntry& at : symbols[symbol.slot].column) {
            const Symbol& basic = rows[at.row].basic;
            if (basic.isValid() && basic.isExternal() && !symbols[basic.slot].users.empty()) {
                stack.push_back(basic.slot);
            }
        }
        work.clear();
        while (!stack.empty()) {
            const uint32_t slot = stack.back();
            stack.pop_back();
            for (const UserEntry& user : symbols[slot].users) {
                const uint32_t named = rows[user.row].basic.slot;
                if (symbols[named].seenStamp != seenStamp) {
                    symbols[named].seenStamp = seenStamp;
                    work.push_back(named);
                    stack.push_back(named);
                }
            }
        }
        expandRows();
    }

    // Brings the values of the unexpanded rows' basic symbols up to date.
    void refreshDefinedValues() {
        if (valuesComputedAt != solvedChanges) {
            computeDefinedValues();
            valuesComputedAt = solvedChanges;
            movedDefinitions.clear();
            return;
        }
        if (movedDefinitions.empty()) {
            return;
        }
        // The moved definitions and every one that names them, directly or through one
        // another, marked and then computed in the order they were made.
        nextStamp(seenStamp, symbols, &SymbolEntry::seenStamp);
        work.clear();
        auto mark = [&](uint32_t row) {
            const uint32_t slot = rows[row].basic.slot;
            if (symbols[slot].seenStamp != seenStamp) {
                symbols[slot].seenStamp = seenStamp;
                work.push_back(slot);
            }
        };
        for (const auto& [index, serial] : movedDefinitions) {
            if (definitions[index].serial == serial) {
                mark(definitions[index].row);
            }
        }
        movedDefinitions.clear();
        while (!work.empty()) {
            const uint32_t slot = work.back();
            work.pop_back();
            for (const UserEntry& user : symbols[slot].users) {
                mark(user.row);
            }
        }
        for (const auto& [index, serial] : definitionOrder) {
            const Definition& definition = definitions[index];
            if (definition.serial == serial && symbols[rows[definition.row].basic.slot].seenStamp == seenStamp) {
                computeDefinedValue(definition);
            }
        }
    }

    void computeDefinedValue(const Definition& definition) {
        double sum = definition.constant;
        for (const Reference& ref : definition.refs) {
            const uint32_t row = symbols[ref.slot].row;
            if (row != kNoIndex) {
                sum += ref.coefficient * rows[row].constant;
            }
        }
        rows[definition.row].constant = -sum / definition.subjectCoefficient;
    }

    // Computes the value of every unexpanded row's basic symbol, into the row's constant
    // (which an unexpanded row does not otherwise use). A definition names only
    // unexpanded rows made before it (a symbol that one names cannot become basic in a new
    // unexpanded row while it is named: it is no longer free), so one pass in the order
    // they were made finds each value ready.
    void computeDefinedValues() {
        size_t kept = 0;
        for (const auto& [index, serial] : definitionOrder) {
            Definition& definition = definitions[index];
            if (definition.serial != serial) {
                continue; // released, perhaps reused for a newer one that comes later
            }
            definitionOrder[kept++] = { index, serial };
            computeDefinedValue(definition);
        }
        definitionOrder.resize(kept);
    }

    static void nextStamp(uint32_t& stamp, std::vector<SymbolEntry>& entries, uint32_t SymbolEntry::*field) {
        if (++stamp == 0) {
            for (SymbolEntry& entry : entries) {
                entry.*field = 0;
            }
            stamp = 1;
        }
    }

    // Marks the symbols of `row` for addMarkedRow().
    void markRow(uint32_t row) {
        nextStamp(markStamp, symbols, &SymbolEntry::markStamp);
        const std::vector<Cell>& cells = rows[row].cells;
        for (size_t i = 0; i < cells.size(); ++i) {
            symbols[cells[i].slot].markStamp = markStamp;
            symbols[cells[i].slot].markPos = static_cast<uint32_t>(i);
        }
    }

    // target += factor * source, where source is the marked row.
    void addMarkedRow(uint32_t target, uint32_t source, double factor) {
        ++solvedChanges;
        rows[target].constant += factor * rows[source].constant;
        nextStamp(seenStamp, symbols, &SymbolEntry::seenStamp);
        // Backwards, so that a cell that drops out is replaced by one already seen.
        for (size_t i = rows[target].cells.size(); i-- > 0;) {
            Cell& cell = rows[target].cells[i];
            SymbolEntry& entry = symbols[cell.slot];
            if (entry.markStamp != markStamp) {
                continue;
            }
            entry.seenStamp = seenStamp;
            cell.coefficient += factor * rows[source].cells[entry.markPos].coefficient;
            if (nearZero(cell.coefficient)) {
                removeCell(target, static_cast<uint32_t>(i));
            }
        }
        const std::vector<Cell>& added = rows[source].cells;
        for (const Cell& cell : added) {
            if (symbols[cell.slot].seenStamp == seenStamp) {
                continue;
            }
            double coefficient = factor * cell.coefficient;
            if (!nearZero(coefficient)) {
                addCell(target, cell.slot, coefficient);
            }
        }
    }

    // Turns the equation `0 = row` into `symbol = row'`.
    void solveFor(uint32_t row, Symbol symbol) {
        uint32_t position = findCell(row, symbol.slot);
        double factor = -1.0 / rows[row].cells[position].coefficient;
        removeCell(row, position);
        ++solvedChanges;
        rows[row].constant *= factor;
        for (Cell& cell : rows[row].cells) {
            cell.coefficient *= factor;
        }
    }

    // Turns `lhs = row`, where row holds rhs, into `rhs = row'`.
    void solveFor(uint32_t row, Symbol lhs, Symbol rhs) {
        insertSymbol(row, lhs, -1.0);
        solveFor(row, rhs);
    }

    // Objective -------------------------------------------------------------------------

    // objective += factor * coefficient * symbol
    void addToObjective(uint32_t slot, const SymbolicWeight& factor, double coefficient) {
        SymbolEntry& entry = symbols[slot];
        entry.weight.addScaled(factor, coefficient);
        if (!entry.queued && entry.symbol.isPivotable() && entry.weight.isNegative()) {
            entry.queued = true;
            enteringHeap.emplace_back(entry.symbol.id, slot);
            std::push_heap(enteringHeap.begin(), enteringHeap.end(), std::greater<> {});
        }
    }

    // The pivotable symbol with the smallest id whose weight in the objective is negative.
    Symbol nextEntering() {
        if (enteringHeap.size() > 2 * symbols.size() + 64) {
            // Entries of symbols gone or positive again pile up below the top; sweep them.
            std::erase_if(enteringHeap, [&](const auto& item) {
                SymbolEntry& entry = symbols[item.second];
                if (entry.symbol.id != item.first) {
                    return true;
                }
                entry.queued = entry.row == kNoIndex && entry.weight.isNegative();
                return !entry.queued;
            });
            std::make_heap(enteringHeap.begin(), enteringHeap.end(), std::greater<> {});
        }
        while (!enteringHeap.empty()) {
            auto [id, slot] = enteringHeap.front();
            SymbolEntry& entry = symbols[slot];
            if (entry.symbol.id == id && entry.row == kNoIndex && entry.weight.isNegative()) {
                return entry.symbol;
            }
            std::pop_heap(enteringHeap.begin(), enteringHeap.end(), std::greater<> {});
            enteringHeap.pop_back();
            if (entry.symbol.id == id) {
                entry.queued = false;
            }
        }
        return {};
    }

    // Rows ------------------------------------------------------------------------------

    // The constraint's slack, error or dummy symbols with their coefficients in
    // `expression + aux = 0`; the errors enter the objective.
    void makeAuxiliaries(const LinearConstraint& constraint, ConstraintRecord& record) {
        double priority = constraint.priority();
        bool required = constraint.isRequired();
        if (constraint.relation() == LayoutRelation::Equal) {
            if (required) {
                record.marker = makeSymbol(SymbolKind::Dummy);
                record.markerCoefficient = 1.0;
            } else {
                // expression = plus - minus, both >= 0.
                record.marker = makeSymbol(SymbolKind::Error);
                record.other = makeSymbol(SymbolKind::Error);
                record.markerCoefficient = -1.0;
                record.otherCoefficient = 1.0;
                SymbolicWeight weight = weightOf(priority, 1.0);
                addToObjective(record.marker.slot, weight, 1.0);
                addToObjective(record.other.slot, weight, 1.0);
            }
        } else {
            // sign * expression = slack - error >= -error.
            double sign = constraint.relation() == LayoutRelation::GreaterThanOrEqual ? 1.0 : -1.0;
            record.marker = makeSymbol(SymbolKind::Slack);
            record.markerCoefficient = -sign;
            if (!required) {
                record.other = makeSymbol(SymbolKind::Error);
                record.otherCoefficient = sign;
                addToObjective(record.other.slot, weightOf(priority, 1.0), 1.0);
            }
        }
    }

    // Adds the constraint as an unexpanded row when, in solved form, that would add one
    // row and change no other: each variable is new or basic in a row that holds no
    // parametric external symbol, and at least one is new. The row in solved form then
    // holds the new variables with the constraint's own coefficients and no other
    // external symbol, so chooseSubject() would pick one of them (picked here the same
    // way), which no row holds, so substituting it changes nothing. Returns false, having
    // changed nothing, otherwise.
    bool addUnexpanded(const LinearConstraint& constraint) {
        const std::vector<LinearTerm>& terms = constraint.expression().terms();
        constexpr size_t kMaxTerms = 16;
        if (terms.size() > kMaxTerms) {
            return false;
        }
        size_t candidates = 0;
        for (size_t i = 0; i < terms.size(); ++i) {
            if (nearZero(terms[i].coefficient)) {
                return false;
            }
            for (size_t j = 0; j < i; ++j) {
                if (terms[j].variable.isSame(terms[i].variable)) {
                    return false;
                }
            }
            auto it = variables.find(terms[i].variable.id());
            if (it == variables.end()) {
                ++candidates;
                continue;
            }
            const SymbolEntry& entry = symbols[it->second.symbol.slot];
            if (entry.row == kNoIndex) {
                return false;
            }
            const TableRow& row = rows[entry.row];
            if (isUnexpanded(entry.row) ? definitions[row.definition].mayHoldExternals : row.externals != 0) {
                return false;
            }
        }
        if (candidates == 0) {
            return false;
        }
        // The symbols in the order makeRow() makes them, and the subject as
        // chooseSubject() picks it among the parametric ones.
        termSymbols.clear();
        Symbol subject;
        double subjectCoefficient = 0;
        for (const LinearTerm& term : terms) {
            Symbol symbol = acquireVariable(term.variable);
            termSymbols.push_back(symbol);
            if (isBasic(symbol)) {
                continue;
            }
            double magnitude = std::fabs(term.coefficient);
            double bestMagnitude = std::fabs(subjectCoefficient);
            if (!subject.isValid() || magnitude > bestMagnitude + kSolverEpsilon ||
                (magnitude >= bestMagnitude - kSolverEpsilon && symbol.id < subject.id)) {
                subject = symbol;
                subjectCoefficient = term.coefficient;
            }
        }
        ConstraintRecord record { constraint, {}, {}, 1.0 };
        makeAuxiliaries(constraint, record);
        const uint32_t row = newRow();
        const uint32_t index = takeEntry(definitions, freeDefinitions);
        Definition& definition = definitions[index];
        definition.constraint = constraint.id();
        definition.serial = nextDefinitionSerial++;
        definition.row = row;
        definition.constant = constraint.expression().constant();
        definition.subjectCoefficient = subjectCoefficient;
        definition.mayHoldExternals = candidates > 1;
        definition.refs.clear();
        rows[row].definition = index;
        definitionOrder.emplace_back(index, definition.serial);
        if (definitionOrder.size() > 2 * (definitions.size() - freeDefinitions.size()) + 64) {
            computeDefinedValues(); // drops the entries of released definitions
        }
        for (size_t i = 0; i < terms.size(); ++i) {
            if (!(termSymbols[i] == subject)) {
                addReference(row, termSymbols[i].slot, terms[i].coefficient, true);
            }
        }
        addReference(row, record.marker.slot, record.markerCoefficient, false);
        if (record.other.isValid()) {
            addReference(row, record.other.slot, record.otherCoefficient, false);
        }
        setBasic(row, subject);
        record.unexpandedRow = row;
        install(constraint, std::move(record));
        return true;
    }

    // The constraint's equation with its slack, error or dummy symbols, in terms of the
    // current parametric symbols, with a constant >= 0: a new row without a basic symbol.
    uint32_t makeRow(const LinearConstraint& constraint, ConstraintRecord& record) {
        const LinearExpression& expression = constraint.expression();
        nextStamp(pendingStamp, symbols, &SymbolEntry::pendingStamp);
        pending.clear();
        double constant = expression.constant();
        for (const LinearTerm& term : expression.terms()) {
            constant += accumulateSolved(acquireVariable(term.variable).slot, term.coefficient);
        }
        makeAuxiliaries(constraint, record);
        accumulate(record.marker.slot, record.markerCoefficient);
        if (record.other.isValid()) {
            accumulate(record.other.slot, record.otherCoefficient);
        }
        const bool reverse = constant < 0;
        uint32_t row = newRow();
        rows[row].constant = reverse ? -constant : constant;
        rows[row].cells.reserve(pending.size());
        for (uint32_t slot : pending) {
            double coefficient = symbols[slot].pendingValue;
            if (coefficient != 0) {
                addCell(row, slot, reverse ? -coefficient : coefficient);
            }
        }
        return row;
    }

    // pending += coefficient * symbol, with a basic symbol replaced by its row (in solved
    // form); returns what that adds to the constant.
    double accumulateSolved(uint32_t slot, double coefficient) {
        const uint32_t row = symbols[slot].row;
        if (row == kNoIndex) {
            accumulate(slot, coefficient);
            return 0;
        }
        for (const Cell& cell : rows[row].cells) {
            accumulate(cell.slot, coefficient * cell.coefficient);
        }
        return coefficient * rows[row].constant;
    }

    // pending += coefficient * symbol, for makeRow(). A cell that becomes negligible is
    // zero from then on, as if it had been dropped.
    void accumulate(uint32_t slot, double coefficient) {
        SymbolEntry& entry = symbols[slot];
        if (entry.pendingStamp != pendingStamp) {
            entry.pendingStamp = pendingStamp;
            entry.pendingValue = 0;
            pending.push_back(slot);
        }
        entry.pendingValue += coefficient;
        if (nearZero(entry.pendingValue)) {
            entry.pendingValue = 0;
        }
    }

    // The symbol the new row is solved for: an external symbol (the one with the largest
    // coefficient, for accuracy), else the constraint's own new slack or error when its
    // coefficient is negative, so that its value, the row's constant, is >= 0.
    Symbol chooseSubject(uint32_t row, const ConstraintRecord& record) const {
        Symbol best;
        double bestMagnitude = 0;
        for (const Cell& cell : rows[row].cells) {
            const Symbol& symbol = symbolAt(cell.slot);
            if (!symbol.isExternal()) {
                continue;
            }
            double magnitude = std::fabs(cell.coefficient);
            if (!best.isValid() || magnitude > bestMagnitude + kSolverEpsilon ||
                (magnitude >= bestMagnitude - kSolverEpsilon && symbol.id < best.id)) {
                best = symbol;
                bestMagnitude = magnitude;
            }
        }
        if (best.isValid()) {
            return best;
        }
        if (record.marker.isPivotable() && coefficientIn(row, record.marker) < 0) {
            return record.marker;
        }
        if (record.other.isPivotable() && coefficientIn(row, record.other) < 0) {
            return record.other;
        }
        return {};
    }

    bool holdsOnlyDummies(uint32_t row) const {
        return std::all_of(rows[row].cells.begin(), rows[row].cells.end(),
                           [&](const Cell& cell) { return symbolAt(cell.slot).isDummy(); });
    }

    void collectSymbols(uint32_t row, std::vector<Symbol>& into) const {
        for (const Cell& cell : rows[row].cells) {
            into.push_back(symbolAt(cell.slot));
        }
    }

    // Simplex ---------------------------------------------------------------------------

    // Replaces `symbol`, which has just become basic in `row`, by that row's right side
    // wherever it appears: in the rows of its column and in the objective.
    void substitute(Symbol symbol, uint32_t row) {
        markRow(row);
        while (!symbols[symbol.slot].column.empty()) {
            const ColumnEntry at = symbols[symbol.slot].column.back();
            const double factor = rows[at.row].cells[at.cellPos].coefficient;
            removeCell(at.row, at.cellPos);
            addMarkedRow(at.row, row, factor);
            const TableRow& changed = rows[at.row];
            if (trackInfeasible && changed.basic.isPivotable() && changed.constant < -kSolverEpsilon) {
                infeasible.push_back(changed.basic);
            }
        }
        SymbolEntry& entry = symbols[symbol.slot];
        if (!entry.weight.isZero()) {
            // Swapped with a cleared scratch weight, so that neither gives up its storage.
            std::swap(scratchWeight, entry.weight);
            for (const Cell& cell : rows[row].cells) {
                addToObjective(cell.slot, scratchWeight, cell.coefficient);
            }
            scratchWeight.clear();
        }
    }

    void pivot(Symbol entering, Symbol leaving) {
        ++solvedChanges;
        uint32_t row = symbols[leaving.slot].row;
        symbols[leaving.slot].row = kNoIndex;
        rows[row].basic = entering;
        symbols[entering.slot].row = row;
        solveFor(row, leaving, entering);
        substitute(entering, row);
        releaseIfUnused(leaving.slot);
        if (leaving.isExternal()) {
            markUsersMayHoldExternals(leaving);
        }
        ++pivots;
    }

    // The row that limits `entering` first as it grows (the ratio test), among the rows of
    // restricted basic symbols; ties go to the smallest id.
    Symbol leavingRowFor(Symbol entering) const {
        Symbol leaving;
        double bestRatio = std::numeric_limits<double>::infinity();
        for (const ColumnEntry& at : symbols[entering.slot].column) {
            const TableRow& row = rows[at.row];
            if (!row.basic.isValid() || row.basic.isExternal()) {
                continue;
            }
            double coefficient = row.cells[at.cellPos].coefficient;
            if (coefficient >= 0) {
                continue;
            }
            double ratio = -row.constant / coefficient;
            if (ratio < bestRatio - kSolverEpsilon ||
                (ratio <= bestRatio + kSolverEpsilon && row.basic.id < leaving.id)) {
                bestRatio = std::min(ratio, bestRatio);
                leaving = row.basic;
            }
        }
        return leaving;
    }

    // Primal simplex: minimises the objective over the feasible tableau.
    void optimize() {
        for (size_t step = 0;; ++step) {
            if (step > pivotBudget()) {
                fnd::log("ConstraintSolver: pivot budget exhausted while optimising; the layout may be off");
                return;
            }
            Symbol symbol = nextEntering();
            if (!symbol.isValid()) {
                return;
            }
            Symbol leaving = leavingRowFor(symbol);
            if (!leaving.isValid()) {
                // No row bounds the symbol. The objective is bounded below, so this is a
                // rounding remnant of a symbol that no longer takes part: drop it.
                symbols[symbol.slot].weight.clear();
                continue;
            }
            pivot(symbol, leaving);
        }
    }

    // The same for the phase-one objective, a row without a basic symbol.
    void optimizePhaseOne(uint32_t objective) {
        for (size_t step = 0;; ++step) {
            if (step > pivotBudget()) {
                fnd::log("ConstraintSolver: pivot budget exhausted while optimising; the layout may be off");
                return;
            }
            Symbol symbol;
            for (const Cell& cell : rows[objective].cells) {
                const Symbol& candidate = symbolAt(cell.slot);
                if (candidate.isPivotable() && cell.coefficient < -kSolverEpsilon &&
                    (!symbol.isValid() || candidate.id < symbol.id)) {
                    symbol = candidate;
                }
            }
            if (!symbol.isValid()) {
                return;
            }
            Symbol leaving = leavingRowFor(symbol);
            if (!leaving.isValid()) {
                removeCell(objective, findCell(objective, symbol.slot));
                continue;
            }
            pivot(symbol, leaving);
        }
    }

    // Dual simplex: makes the rows in `infeasible` feasible again while the objective
    // stays optimal. Returns the basic symbol of a row that cannot be repaired (a required
    // constraint cannot hold), or an invalid symbol.
    Symbol dualOptimize() {
        trackInfeasible = true;
        for (size_t step = 0;; ++step) {
            std::erase_if(infeasible, [&](Symbol s) {
                const SymbolEntry& entry = symbols[s.slot];
                return entry.symbol.id != s.id || entry.row == kNoIndex || rows[entry.row].constant >= -kSolverEpsilon;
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
            Symbol symbol;
            double factor = 0;
            for (const Cell& cell : rows[symbols[leaving.slot].row].cells) {
                const Symbol& candidate = symbolAt(cell.slot);
                if (cell.coefficient <= 0 || !candidate.isPivotable()) {
                    continue;
                }
                // The ratio is the candidate's objective weight over its coefficient.
                double candidateFactor = 1.0 / cell.coefficient;
                int order = symbol.isValid() ? SymbolicWeight::compareScaled(symbols[cell.slot].weight, candidateFactor,
                                                                             symbols[symbol.slot].weight, factor)
                                             : -1;
                if (order < 0 || (order == 0 && candidate.id < symbol.id)) {
                    symbol = candidate;
                    factor = candidateFactor;
                }
            }
            if (!symbol.isValid()) {
                infeasible.clear();
                trackInfeasible = false;
                return leaving;
            }
            pivot(symbol, leaving);
        }
    }

    // Adds `row` (built, without a basic symbol) through an artificial variable that phase
    // one drives to zero: the way in when no symbol of the row can be its subject. Returns
    // false, with the symbols of the final artificial row (which name the conflicting
    // constraints), when it cannot.
    bool addWithArtificialVariable(uint32_t row, std::vector<Symbol>& conflict) {
        Symbol art = makeSymbol(SymbolKind::Slack);
        uint32_t phaseOne = newRow();
        rows[phaseOne].constant = rows[row].constant;
        for (const Cell& cell : rows[row].cells) {
            addCell(phaseOne, cell.slot, cell.coefficient);
        }
        setBasic(row, art);
        optimizePhaseOne(phaseOne);
        bool success = nearZero(rows[phaseOne].constant);
        dropRow(phaseOne);
        symbols[art.slot].retired = true; // freed once it is out of every row
        uint32_t artRow = symbols[art.slot].row;
        if (artRow != kNoIndex) {
            if (!success) {
                collectSymbols(artRow, conflict);
                dropRow(artRow);
                return false;
            }
            if (rows[artRow].cells.empty()) {
                dropRow(artRow);
            } else {
                Symbol symbol;
                for (const Cell& cell : rows[artRow].cells) {
                    const Symbol& candidate = symbolAt(cell.slot);
                    bool better = !symbol.isValid() || (candidate.isPivotable() && !symbol.isPivotable()) ||
                                  (candidate.isPivotable() == symbol.isPivotable() && candidate.id < symbol.id);
                    if (better) {
                        symbol = candidate;
                    }
                }
                pivot(symbol, art);
            }
        }
        while (!symbols[art.slot].column.empty() && symbols[art.slot].symbol.id == art.id) {
            const ColumnEntry at = symbols[art.slot].column.back();
            removeCell(at.row, at.cellPos);
        }
        if (symbols[art.slot].symbol.id == art.id) {
            symbols[art.slot].weight.clear();
            releaseIfUnused(art.slot);
        }
        return success;
    }

    // The row through which a constraint's parametric marker enters the basis on removal:
    // a dummy row first (invariant 3), then the restricted row that limits the marker
    // first as it grows, then as it shrinks, then any external row.
    Symbol leavingRowForMarker(Symbol marker) const {
        Symbol dummyRow, growing, shrinking, external;
        double growRatio = std::numeric_limits<double>::infinity();
        double shrinkRatio = std::numeric_limits<double>::infinity();
        for (const ColumnEntry& at : symbols[marker.slot].column) {
            const TableRow& row = rows[at.row];
            const Symbol& basic = row.basic;
            double coefficient = row.cells[at.cellPos].coefficient;
            if (!basic.isValid() || coefficient == 0) {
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

    bool columnHasRestrictedRow(Symbol symbol) const {
        return std::any_of(symbols[symbol.slot].column.begin(), symbols[symbol.slot].column.end(),
                           [&](const ColumnEntry& at) {
                               const Symbol& basic = rows[at.row].basic;
                               return basic.isValid() && !basic.isExternal();
                           });
    }

    // Constraints ---------------------------------------------------------------------

    std::optional<fnd::Error> add(const LinearConstraint& constraint) {
        if (auto error = validate(constraint)) {
            return error;
        }
        if (addUnexpanded(constraint)) {
            return std::nullopt;
        }
        // makeRow() substitutes the rows of the basic variables: they must be in solved form.
        work.clear();
        for (const LinearTerm& term : constraint.expression().terms()) {
            auto it = variables.find(term.variable.id());
            if (it != variables.end()) {
                const uint32_t row = symbols[it->second.symbol.slot].row;
                if (row != kNoIndex && isUnexpanded(row)) {
                    work.push_back(it->second.symbol.slot);
                }
            }
        }
        expandRows();
        ConstraintRecord record { constraint, {}, {}, 1.0 };
        uint32_t row = makeRow(constraint, record);
        Symbol subject = chooseSubject(row, record);
        std::vector<Symbol> conflict;
        bool added = true;
        if (!subject.isValid() && holdsOnlyDummies(row)) {
            // A combination of required equalities: consistent only when it adds nothing.
            if (nearZero(rows[row].constant)) {
                subject = record.marker;
            } else {
                added = false;
                collectSymbols(row, conflict);
                dropRow(row);
            }
        }
        if (added && !subject.isValid()) {
            added = addWithArtificialVariable(row, conflict);
        } else if (added) {
            setBasic(row, subject);
            solveFor(row, subject);
            substitute(subject, row);
        }
        if (!added) {
            // Required constraints put nothing into the objective; only their variables
            // were registered.
            retire(record.marker);
            retire(record.other);
            releaseVariables(constraint);
            optimize();
            return reportUnsatisfiable(constraint, constraintsOwning(conflict, constraint));
        }
        install(constraint, std::move(record));
        return std::nullopt;
    }

    void install(const LinearConstraint& constraint, ConstraintRecord record) {
        symbols[record.marker.slot].owner = constraint.id();
        if (record.other.isValid()) {
            symbols[record.other.slot].owner = constraint.id();
        }
        constraint.m_data->solver = self;
        constraints.emplace(constraint.id(), std::move(record));
        optimize();
    }

    // Takes an installed constraint out of the tableau.
    void remove(uint64_t id) {
        auto node = constraints.extract(id);
        ConstraintRecord record = std::move(node.mapped());
        symbols[record.marker.slot].owner = 0;
        if (record.other.isValid()) {
            symbols[record.other.slot].owner = 0;
        }
        SymbolicWeight negative = weightOf(record.constraint.priority(), -1.0);
        for (Symbol error : { record.marker, record.other }) {
            if (error.kind != SymbolKind::Error) {
                continue;
            }
            uint32_t row = symbols[error.slot].row;
            if (row != kNoIndex) {
                for (const Cell& cell : rows[row].cells) {
                    addToObjective(cell.slot, negative, cell.coefficient);
                }
            } else {
                addToObjective(error.slot, negative, 1.0);
            }
        }
        const uint32_t defined = definedRow(record);
        const SymbolEntry& marker = symbols[record.marker.slot];
        if (defined != kNoIndex && marker.row == kNoIndex && marker.column.empty() && marker.weight.isZero()) {
            // In solved form, the rows that hold the marker are this one and those of the
            // unexpanded rows that name its basic symbol, directly or through one another,
            // all made later for newer symbols. The marker would leave through this row,
            // the one with the smallest id; substituting it would turn those rows into
            // their definitions with this basic symbol parametric; and the row would be
            // dropped. So drop it.
            const Symbol basic = rows[defined].basic;
            dropRow(defined);
            markUsersMayHoldExternals(basic);
            ++pivots;
        } else {
            if (defined != kNoIndex) {
                work.assign(1, rows[defined].basic.slot);
                expandRows();
            }
            if (!isBasic(record.marker) && !columnHasRestrictedRow(record.marker)) {
                // The marker leaves through the external row with the smallest id that holds it.
                expandRowsHolding(record.marker);
            }
            if (isBasic(record.marker)) {
                dropRow(symbols[record.marker.slot].row);
            } else {
                Symbol leaving = leavingRowForMarker(record.marker);
                if (leaving.isValid()) {
                    pivot(record.marker, leaving);
                    dropRow(symbols[record.marker.slot].row);
                }
            }
        }
        optimize();
        releaseVariables(record.constraint);
        retire(record.marker);
        retire(record.other);
        record.constraint.m_data->solver = nullptr;
    }

    // Shifts the marker's column for a constant that grows by delta: with
    // `expression + k * marker + ... = 0`, the new equation is the old one with marker
    // replaced by marker' + delta / k. Returns the dummy rows that the shift breaks.
    std::vector<Symbol> applyConstantShift(const ConstraintRecord& record, double delta) {
        std::vector<Symbol> broken;
        if (uint32_t defined = definedRow(record); defined != kNoIndex) {
            // The definition is the constraint's equation; whatever it names follows.
            const uint32_t index = rows[defined].definition;
            definitions[index].constant += delta;
            if (movedDefinitions.size() > definitions.size()) {
                movedDefinitions.clear(); // the next update recomputes every value
                ++solvedChanges;
            }
            movedDefinitions.emplace_back(index, definitions[index].serial);
        }
        double shift = delta / record.markerCoefficient;
        Symbol marker = record.marker;
        uint32_t own = symbols[marker.slot].row;
        if (own != kNoIndex || !symbols[marker.slot].column.empty()) {
            ++solvedChanges;
        }
        if (own != kNoIndex) {
            rows[own].constant -= shift;
            if (marker.isPivotable() && rows[own].constant < -kSolverEpsilon) {
                infeasible.push_back(marker);
            }
            return broken;
        }
        // The objective's constant would move too; nothing reads it, so it is not kept.
        for (const ColumnEntry& at : symbols[marker.slot].column) {
            TableRow& row = rows[at.row];
            row.constant += row.cells[at.cellPos].coefficient * shift;
            if (row.basic.isDummy() && !nearZero(row.constant)) {
                broken.push_back(row.basic);
            } else if (row.basic.isPivotable() && row.constant < -kSolverEpsilon) {
                infeasible.push_back(row.basic);
            }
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
        if (record.marker.isDummy() && isBasic(record.marker)) {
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
        collectSymbols(symbols[failed.slot].row, conflict);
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
    std::vector<LinearConstraint> constraintsOwning(const std::vector<Symbol>& owned,
                                                    const LinearConstraint& except) const {
        std::vector<LinearConstraint> result;
        for (Symbol symbol : owned) {
            const SymbolEntry& entry = symbols[symbol.slot];
            if (entry.symbol.id != symbol.id || entry.owner == 0 || entry.owner == except.id()) {
                continue;
            }
            const LinearConstraint& constraint = constraints.at(entry.owner).constraint;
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
        symbols.clear();
        freeSlots.clear();
        rows.clear();
        freeRows.clear();
        definitions.clear();
        freeDefinitions.clear();
        definitionOrder.clear();
        movedDefinitions.clear();
        ++solvedChanges;
        rowCount = 0;
        enteringHeap.clear();
        infeasible.clear();
    }

    double valueOf(Symbol symbol) const {
        uint32_t row = symbols[symbol.slot].row;
        if (row == kNoIndex) {
            return 0.0;
        }
        // For an unexpanded row, computeDefinedValues() has run.
        return rows[row].constant;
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
    m_impl->refreshDefinedValues();
    for (const auto& entry : m_impl->variables) {
        const Impl::VariableRecord& record = entry.second;
        record.variable.setValue(m_impl->valueOf(record.symbol));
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
    statistics.rows = m_impl->rowCount;
    statistics.pivots = m_impl->pivots;
    return statistics;
}

} // namespace ui
