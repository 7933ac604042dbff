/*
 * Recharges a chosen package to the user's own number, which ties the button to one carrier's tab.
 * m_PhoneTypeNum, worked out once from the login number, decides the first tab, whether the button
 * works and which list ButtonPresent() looks at. After the confirmation m_recharge remembers what
 * was sent; voucherSuccess() accepts the answer and posts a notification that this same screen
 * observes, and updateView() then drops the package from the grid.
 */
#include "screens/unlinked/KQFlowStockNewController.h"

#include "screens/unlinked/KQFlowStockTwoView.h"
#include "screens/unlinked/UnlinkedViews.h"

#include "core/KQDataStorage.h"
#include "core/KQServerInterface.h"
#include "core/MobileNumber.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "ui/widgets/Palette.h"

using namespace unlinked;

void KQFlowStockNewController::viewDidLoad() {
    CarrierBarScreen::viewDidLoad();
    setTitle("直充流量");
    // firstTab() returns this value, so it must be set before the calls below build the page;
    // until then it is -1.
    m_PhoneTypeNum = mobileNumberType(KQDataStorage::readInfo("uname").value_or(""));
    createButton();
    getDataFormServer();
    createBottomView("立即充值");

    auto self = std::static_pointer_cast<KQFlowStockNewController>(sharedController());
    auto records = makeRecordsButton();
    onTap<KQFlowStockNewController>(
        records, self, [](KQFlowStockNewController& screen, ui::Control&) { screen.profileSetDidClicked(); });
    navigationItem().setRightBarButtonItem(ui::BarButtonItem::makeWithCustomView(records));

    observers().observe(self, "notification_login_success_300040",
                        [](KQFlowStockNewController& screen, const fnd::Notification&) { screen.voucherSuccess(); });
    observers().observe(self, "chongzhiSuccess",
                        [](KQFlowStockNewController& screen, const fnd::Notification&) { screen.updateView(); });
}

double KQFlowStockNewController::gridHeight() const {
    // Takes off 157 in all, so a screen 568 high gets a grid of 411.
    return screenHeight() - 64 - 44 - 49;
}

void KQFlowStockNewController::profileSetDidClicked() {
    auto records = ui::ViewControllerRegistry::make("KQRechargehistoryViewController");
    ui::NavigationController* stack = navigationController();
    if (records && stack) {
        stack->pushViewController(records, true);
    }
}

void KQFlowStockNewController::chose(KQFlowStockTwoCell& tile) {
    m_code = tile.code();
    m_isp = tile.isp();
    sumLabel()->setText(tile.title() + "M");
}

void KQFlowStockNewController::tabChanged() {
    sumLabel()->setText("");
    m_code.clear();
    if (shownIndex() == m_PhoneTypeNum) {
        bottomButton()->setEnabled(true);
        bottomButton()->setBackgroundColor(colorFromHexString("#ff673f"));
    } else {
        // With an own type of 1, a switch to tab 0 greys the button and shows an alert that names
        // 联通 twice: as the bound carrier and as the one to choose.
        CallAlert();
    }
}

void KQFlowStockNewController::CallAlert() {
    const char* name = m_PhoneTypeNum == 1 ? "联通" : m_PhoneTypeNum == 0 ? "移动" : "电信";
    bottomButton()->setEnabled(false);
    bottomButton()->setBackgroundColor(ui::Color::gray());
    alertOK(format("当前账号绑定的是%s号码,\n请选择%s流量包!", name, name));
}

void KQFlowStockNewController::ButtonPresent() {
    // Looks at the own carrier's list rather than the shown tab's; the button is enabled only on
    // that tab, so the two agree when it is pressed.
    const KQflowStockList& own = m_PhoneTypeNum == 1   ? lists().UnicornArray
                                 : m_PhoneTypeNum == 0 ? lists().MobileArray
                                                       : lists().TelecomArray;
    if (own.empty()) {
        alertOK("目前没有可选流量包，去别处看看吧!");
        return;
    }
    if (m_code.empty()) {
        alertOK("请选择一个流量包");
        return;
    }
    alertConfirm("您确定要充值吗？", std::static_pointer_cast<KQFlowStockNewController>(sharedController()));
}

void KQFlowStockNewController::clickedButton(ui::AlertView&, int64_t buttonIndex) {
    // The code is tested again because the choice may have been cleared since the alert was
    // opened.
    if (buttonIndex == 1 || m_code.empty() || !m_recharge.canSend()) {
        return;
    }
    // Recorded before the request goes out, so that an answer finds it however soon it comes.
    m_recharge.sent(m_code, m_isp);
    KQServerInterface::reChangeFlow(m_code);
}

void KQFlowStockNewController::voucherSuccess() {
    // An answer that m_recharge does not accept as its own ends here, and neither notification is
    // posted.
    if (!m_recharge.takeAnswer()) {
        return;
    }
    postName("notification_flow_changed");
    postName("chongzhiSuccess");
}

void KQFlowStockNewController::updateView() {
    auto answered = m_recharge.takeAnswered();
    if (!answered) {
        return;
    }
    sumLabel()->setText("");
    // Uses the carrier and code stored at sending, since another tile may have been chosen in the
    // meantime.
    lists().remove(answered->isp, answered->code);
    m_code.clear();
    showShownList();
    showMessageAfter(kMessageDelaySeconds, "流量充值成功");
}
