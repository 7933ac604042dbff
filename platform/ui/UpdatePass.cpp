#include "platform/ui/UpdatePass.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {

bool s_scheduled = false;

bool anyNeedsLayout(const View& view) {
    if (view.needsLayout()) {
        return true;
    }
    for (const auto& child : view.subviews()) {
        if (anyNeedsLayout(*child)) {
            return true;
        }
    }
    return false;
}

void displayTree(View& view) {
    if (view.isHidden()) {
        return;
    }
    view.displayIfNeeded();
    auto children = view.subviews();
    for (auto& child : children) {
        displayTree(*child);
    }
}

} // namespace

void UpdatePass::schedule() {
    if (s_scheduled) {
        return;
    }
    s_scheduled = true;
    // Marks made while the pass runs are settled by its own rounds; clearing the flag
    // only afterwards keeps a view that re-marks itself in layout from scheduling pass
    // after pass for ever.
    fnd::RunLoop::main().post([] {
        run();
        s_scheduled = false;
    });
}

void UpdatePass::run() {
    auto windows = Window::allWindows();
    // Layout may mark views again (a subview resized by its parent's layout); a few
    // rounds settle every tree, and a layout that keeps marking itself cannot hang us.
    for (int round = 0; round < 8; ++round) {
        bool again = false;
        for (auto& window : windows) {
            window->updateConstraintsIfNeeded();
            window->layoutIfNeeded();
            again = again || anyNeedsLayout(*window);
        }
        if (!again) {
            break;
        }
    }
    for (auto& window : windows) {
        displayTree(*window);
    }
}

} // namespace ui
