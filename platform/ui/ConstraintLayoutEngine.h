#pragma once

#include "platform/ui/ConstraintSolver.h"
#include "platform/ui/LayoutEngine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace ui {

class LayoutConstraint;
class View;

// The layout engine that places views by their installed layout constraints. One serves
// the process; installing a constraint makes it the process's layout engine when none is
// set. Views whose translatesAutoresizingMaskIntoConstraints() is false and that a
// constraint names are placed by the solver; every other view keeps its frame, which the
// solver sees as fixed.
class ConstraintLayoutEngine : public LayoutEngine {
public:
    static ConstraintLayoutEngine& shared();
    // Makes the shared engine the process's layout engine when there is none.
    static void installIfNeeded();

    ConstraintLayoutEngine();
    ~ConstraintLayoutEngine() override;

    // LayoutEngine.
    void layoutSubviews(View& view) override;
    void contentSizeDidChange(View& view) override;
    void viewDidMove(View& view) override;
    void viewWillDestroy(View& view) override;
    std::optional<Size> fittingSize(View& view, Size target, double horizontalPriority,
                                    double verticalPriority) override;

    // From LayoutConstraint: a constraint was installed on a view or removed from it, or
    // its constant or priority changed.
    void constraintInstalled(LayoutConstraint& constraint);
    void constraintRemoved(LayoutConstraint& constraint);
    void constantChanged(LayoutConstraint& constraint);
    void priorityChanged(LayoutConstraint& constraint);

    // Whether an installed constraint holds its place in the solver (false after it was
    // broken as unsatisfiable).
    bool isInEffect(const LayoutConstraint& constraint) const;

    struct Statistics {
        size_t views { 0 };       // views the installed constraints name
        size_t constraints { 0 }; // installed constraints
        uint64_t solves { 0 };    // layout passes that read new values from the solver
        uint64_t framesSet { 0 }; // frames the engine changed
        ConstraintSolver::Statistics solver;
    };
    Statistics statistics() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace ui
