/*
 * Connects the package-choosing step of the gift to the receiver step. The button copies the
 * chosen package's code, carrier and title into a new screen and pushes it; a later "presentOk"
 * comes back through the observer and runs updateView.
 */
#include "screens/unlinked/KQpresentTwoViewController.h"

#include "screens/unlinked/KQFlowPresentNewController.h"
#include "screens/unlinked/KQpresentNextViewController.h"

#include "platform/ui/NavigationController.h"

KQpresentTwoViewController::KQpresentTwoViewController()
    : CarrierTabsPage({ "流量赠送", { "赠移动流量", "赠联通流量", "赠电信流量" }, "立即赠送", 0.41875, 15, 25, 17 }) {}

void KQpresentTwoViewController::viewDidLoad() {
    CarrierTabsPage::viewDidLoad();
    observers().observe(std::static_pointer_cast<KQpresentTwoViewController>(sharedController()), "presentOk",
                        [](KQpresentTwoViewController& screen, const fnd::Notification&) { screen.updateView(); });
}

void KQpresentTwoViewController::voucherButton() {
    // An empty code means no package is chosen, so the receiver step is not opened without one.
    if (chosenCode().empty()) {
        unlinked::alertOK("请选择一个流量包");
        return;
    }
    auto next = std::make_shared<KQpresentNextViewController>();
    // The three values are set before the push, since the next screen expects them before it
    // loads.
    next->setCode(choice().code);
    next->setIsp(choice().isp);
    next->setFlowNum(choice().title);
    pushStepForChoice(next);
}

void KQpresentTwoViewController::voucherButtonone() {
    if (ui::NavigationController* stack = navigationController()) {
        stack->pushViewController(std::make_shared<KQFlowPresentNewController>(), true);
    }
}
