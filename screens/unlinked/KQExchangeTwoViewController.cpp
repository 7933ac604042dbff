/*
 * Passes the package chosen on the carrier tabs to a confirmation screen, and updates its own list
 * when "duihuanSuccess" comes back.
 */
#include "screens/unlinked/KQExchangeTwoViewController.h"

#include "screens/unlinked/KQExchangeNextViewController.h"

#include "platform/ui/Label.h"

KQExchangeTwoViewController::KQExchangeTwoViewController()
    : CarrierTabsPage({ "量币兑换", { "兑移动流量", "兑联通流量", "兑电信流量" }, "立即兑换", 0.42, 15, 25 }) {}

void KQExchangeTwoViewController::viewDidLoad() {
    CarrierTabsPage::viewDidLoad();
    observers().observe(std::static_pointer_cast<KQExchangeTwoViewController>(sharedController()), "duihuanSuccess",
                        [](KQExchangeTwoViewController& screen, const fnd::Notification&) { screen.updateView(); });
}

void KQExchangeTwoViewController::voucherButton() {
    if (chosenCode().empty()) {
        unlinked::alertOK("请选择一个流量包");
        return;
    }
    auto next = std::make_shared<KQExchangeNextViewController>();
    // All four texts must be set before the push, since the next screen builds its labels from
    // them once, when its view loads.
    next->setFlowNum(choice().code);
    next->setLiuliangNum(choice().title);
    next->setFlowBalance(choice().price);
    next->setFlowYue(shengyuNum()->text());
    pushStepForChoice(next);
}
