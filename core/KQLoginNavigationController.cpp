/*
 * Hands out one shared login stack and fills in its root screen through an installable maker
 * function, so this code needs no knowledge of the concrete login screen.
 */
#include "core/KQLoginNavigationController.h"

#include "platform/foundation/Dispatch.h"

namespace {

KQLoginNavigationController::RootMaker& rootMaker() {
    static KQLoginNavigationController::RootMaker maker;
    return maker;
}

} // namespace

KQLoginNavigationController::KQLoginNavigationController(std::shared_ptr<ui::ViewController> root)
    : ui::NavigationController(std::move(root)) {}

void KQLoginNavigationController::setLoginScreenMaker(RootMaker maker) {
    rootMaker() = std::move(maker);
}

std::shared_ptr<KQLoginNavigationController> KQLoginNavigationController::defaultLoginNavigationController() {
    static std::shared_ptr<KQLoginNavigationController> shared;
    static fnd::OnceFlag once;
    fnd::callOnce(once, [] { shared = std::make_shared<KQLoginNavigationController>(); });
    // Tried again on each call while the stack is empty, so a maker that returns null leaves it
    // empty for now. Once a root is in place, the maker is not asked.
    if (shared->viewControllers().empty() && rootMaker()) {
        if (auto root = rootMaker()()) {
            shared->setViewControllers({ root });
        }
    }
    return shared;
}
