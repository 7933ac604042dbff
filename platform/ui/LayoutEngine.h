#pragma once

#include <optional>

#include "platform/ui/Geometry.h"

namespace ui {

class View;

// What a constraint engine plugs into the view tree. One engine serves the process
// (View::setLayoutEngine); without one, views are placed by frames and autoresizing
// masks only.
//
// The calls arrive on the main thread, in the order of a layout pass: the constraint
// pass (updateConstraints, deepest views first), then layout from the top, where each
// view's layoutSubviews() first lets the engine place that view's subviews.
class LayoutEngine {
public:
    virtual ~LayoutEngine() = default;

    // The constraint pass reached the view (after its own updateConstraints()).
    virtual void updateConstraints(View& view) { (void)view; }
    // Sets the frames of the subviews of `view` that constraints place.
    virtual void layoutSubviews(View& view) = 0;
    // The view's intrinsic content size, hugging or compression resistance changed.
    virtual void contentSizeDidChange(View& view) { (void)view; }
    // The view was added to a superview or removed from one.
    virtual void viewDidMove(View& view) { (void)view; }
    // The view is being destroyed; forget everything about it.
    virtual void viewWillDestroy(View& view) { (void)view; }
    // The size that the constraints inside `view` give it when each dimension keeps as
    // close to the target as its fitting priority allows (1000: exactly the target; 50:
    // as small as the constraints let it be). None when the constraints do not fix a
    // size. Table views size self-sizing rows by it: the row's width at the required
    // priority, its height at the fitting-size level.
    virtual std::optional<Size> fittingSize(View& view, Size target, double horizontalPriority,
                                            double verticalPriority) {
        (void)view;
        (void)target;
        (void)horizontalPriority;
        (void)verticalPriority;
        return std::nullopt;
    }
};

} // namespace ui
