#include "screens/unlinked/KQExchangeTwoViewController.h"

#include "screens/unlinked/KQExchangeNextViewController.h"
#include "screens/unlinked/KQFlowStockTwoView.h"

#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"

KQExchangeTwoViewController::KQExchangeTwoViewController()
    : CarrierTabsPage({ "量币兑换", { "兑移动流量", "兑联通流量", "兑电信流量" }, "立即兑换", 0.42, 15, 25 }) {}

void KQExchangeTwoViewController::viewDidLoad() {
    CarrierTabsPage::viewDidLoad();
    observers().observe(std::static_pointer_cast<KQExchangeTwoViewController>(sharedController()), "duihuanSuccess",
                        [](KQExchangeTwoViewController& screen, const fnd::Notification&) { screen.updateView(); });
}

void KQExchangeTwoViewController::viewWillAppear(bool animated) {
    CarrierTabsPage::viewWillAppear(animated);
    // Back from the confirmation: whatever it did is known by now.
    m_confirmingCode.clear();
    m_confirmingIsp.clear();
}

void KQExchangeTwoViewController::chose(KQFlowStockTwoCell& tile) {
    m_code = tile.code();
    m_isp = tile.isp();
    m_title = tile.title();
    m_price = tile.price();
}

void KQExchangeTwoViewController::tabChanged() {
    m_code.clear();
}

void KQExchangeTwoViewController::voucherButton() {
    if (m_code.empty()) {
        unlinked::alertOK("请选择一个流量包");
        return;
    }
    auto next = std::make_shared<KQExchangeNextViewController>();
    next->setFlowNum(m_code);
    next->setLiuliangNum(m_title);
    next->setFlowBalance(m_price);
    next->setFlowYue(shengyuNum()->text());
    m_confirmingCode = m_code;
    m_confirmingIsp = m_isp;
    if (ui::NavigationController* stack = navigationController()) {
        stack->pushViewController(next, true);
    }
}

void KQExchangeTwoViewController::updateView() {
    // Only the confirmation this screen opened speaks for its package.
    if (m_confirmingCode.empty()) {
        return;
    }
    lists().remove(m_confirmingIsp, m_confirmingCode);
    m_confirmingCode.clear();
    m_confirmingIsp.clear();
    m_code.clear();
    showShownList();
}
