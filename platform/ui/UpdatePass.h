#pragma once

namespace ui {

// The pass that brings every window up to date after changes: constraints, then layout
// from the top, then drawing of the views that need display in visible windows. Marking
// a view (setNeedsLayout, setNeedsDisplay, setNeedsUpdateConstraints) schedules one pass
// as a task on the main run loop; run() does it at once (the driver and the renderer).
class UpdatePass {
public:
    static void schedule();
    static void run();
};

} // namespace ui
