/*
 * Turns a tapped package into a confirmed recharge. A tile tap fills in the price, the button
 * tests carrier and choice before asking, and the alert's answer sends the request and records it
 * in m_recharge. The reply comes back as a notification: voucherSuccess() claims it and posts
 * "chongzhiSuccess", which this screen observes too, so updateView() then takes the package off
 * its list and clears the choice.
 */
#include "screens/unlinked/KQFlowStockTwoViewController.h"

#include "screens/unlinked/KQFlowStockTwoView.h"
#include "screens/unlinked/UnlinkedViews.h"

#include "core/KQServerInterface.h"
#include "platform/ui/Label.h"
#include "ui/widgets/Palette.h"

using namespace unlinked;

KQFlowStockTwoViewController::KQFlowStockTwoViewController()
    : CarrierTabsPage({ "流量充值", { "充移动流量", "充联通流量", "充电信流量" }, "立即充值", 0.41875, 10, 30 }) {}

void KQFlowStockTwoViewController::viewDidLoad() {
    CarrierTabsPage::viewDidLoad();
    bottomPanel()->addSubview(makeLabel({ 92, 8, 45, 25 }, "价格:", 17, ui::Color::black()));
    m_priceNum = makeLabel({ 137, 8, 150, 25 }, "", 18, colorFromHexString("#F76565"));
    bottomPanel()->addSubview(m_priceNum);

    auto self = std::static_pointer_cast<KQFlowStockTwoViewController>(sharedController());
    observers().observe(
        self, "notification_login_success_300040",
        [](KQFlowStockTwoViewController& screen, const fnd::Notification&) { screen.voucherSuccess(); });
    observers().observe(
        self, "notification_login_success_300210",
        [](KQFlowStockTwoViewController& screen, const fnd::Notification&) { screen.m_priceNum->setText(""); });
    observers().observe(self, "chongzhiSuccess",
                        [](KQFlowStockTwoViewController& screen, const fnd::Notification&) { screen.updateView(); });
}

int64_t KQFlowStockTwoViewController::servicrType() const {
    return integerValue(shownIsp());
}

void KQFlowStockTwoViewController::chose(KQFlowStockTwoCell& tile) {
    CarrierTabsPage::chose(tile);
    const std::string& price = choice().price;
    m_priceNum->setText(price.empty() ? std::string("0.0岚币") : price + "岚币");
}

void KQFlowStockTwoViewController::tabChanged() {
    CarrierTabsPage::tabChanged();
    m_priceNum->setText("");
}

void KQFlowStockTwoViewController::voucherButton() {
    std::string own = loginCarrierCode();
    // The chosen package's carrier decides; with nothing chosen, the shown tab's.
    std::string carrier = chosenCode().empty() ? shownIsp() : choice().isp;
    // An empty login code skips this test, while "-1" matches no carrier. It runs before the
    // empty-choice test, so with own "1" and the tab on "3" the carrier message shows even when
    // nothing is chosen.
    if (!own.empty() && (own == "-1" || own != carrier)) {
        alertOK("不同的服务运营商不能充值");
        return;
    }
    if (chosenCode().empty()) {
        alertOK("请选择一个流量包");
        return;
    }
    alertConfirm("你确定要充值吗？", std::static_pointer_cast<KQFlowStockTwoViewController>(sharedController()));
}

void KQFlowStockTwoViewController::clickedButton(ui::AlertView&, int64_t buttonIndex) {
    // The choice is tested again because this runs later than the button tap that opened the
    // alert.
    if (buttonIndex == 1 || chosenCode().empty() || !m_recharge.canSend()) {
        return;
    }
    // Code and carrier are recorded at sending, so updateView() removes the package that was sent,
    // whatever tab or choice is current when the reply arrives.
    m_recharge.sent(chosenCode(), choice().isp);
    KQServerInterface::reChangeFlow(chosenCode());
}

void KQFlowStockTwoViewController::voucherSuccess() {
    if (!m_recharge.takeAnswer()) {
        return;
    }
    postName("notification_flow_changed");
    postName("chongzhiSuccess");
}

void KQFlowStockTwoViewController::updateView() {
    // Another screen's recharge is not this screen's to remove.
    auto answered = m_recharge.takeAnswered();
    if (!answered) {
        return;
    }
    // The package leaves its own carrier's list, whichever tab shows now.
    lists().remove(answered->isp, answered->code);
    clearChoice();
    showShownList();
}
