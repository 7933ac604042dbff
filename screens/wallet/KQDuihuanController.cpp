/*
 * Shows the loaded packages of all carriers in one list and exchanges the one the user confirms.
 * It follows the same path as the recharge screen, from card tap through confirmation and
 * sendAction to the success notification, but without sorting by carrier. The controller's own
 * list is the source for the view, which is handed a fresh copy after each change.
 */
#include "screens/wallet/KQDuihuanController.h"

#include "screens/wallet/KQChongzAndDuihView.h"
#include "screens/wallet/KQchongAndDuiCell.h"
#include "screens/wallet/WalletViews.h"

#include "core/KQServerInterface.h"
#include "platform/ui/Screen.h"
#include "ui/widgets/Palette.h"

void KQDuihuanController::viewDidLoad() {
    KQStockListController::viewDidLoad();
    view()->setBackgroundColor(colorFromHexString("#f5f5f5"));
    setTitle("兑成岚币");
    wallet::setButtonHistory(*this, "兑换记录", "KQHistoryViewController");
    // Offline this fills the view before it returns, so the background and title are set up first.
    loadPackages();

    observeCardTaps("DuiButtonClick");
    std::weak_ptr<KQDuihuanController> weak = std::static_pointer_cast<KQDuihuanController>(sharedController());
    observeSuccess("notification_login_success_300140", [weak] {
        if (auto self = weak.lock()) {
            self->DuihuanSuccess();
        }
    });
}

void KQDuihuanController::viewWillDisappear(bool animated) {
    KQStockListController::viewWillDisappear(animated);
    hideProgress();
}

const std::shared_ptr<KQChongzAndDuihView>& KQDuihuanController::MidView() {
    if (!m_MidView) {
        ui::Rect screen = ui::Screen::main().bounds();
        m_MidView = KQChongzAndDuihView::make({ 0, 64, screen.width(), screen.height() - 64 });
        // The mode has to be in place before the first setFlowArray, since cells read it when they
        // are filled.
        m_MidView->setViewflowType(KQchongAndDuiCell::kExchangeMode);
        view()->addSubview(m_MidView);
    }
    return m_MidView;
}

void KQDuihuanController::showPackages(KQflowStockList packages) {
    m_DataArray = std::move(packages);
    // Passes a copy and keeps the original, because updateView later removes the exchanged package
    // from it.
    MidView()->setFlowArray(m_DataArray);
}

void KQDuihuanController::ReveiveModel(const std::shared_ptr<KQflowStockModel>& package) {
    m_code = package->code;
    confirmAction(package->code, "您确定要兑换为岚币吗？");
}

bool KQDuihuanController::sendAction(const std::string& code) {
    return KQServerInterface::flowToLBin(code);
}

void KQDuihuanController::DuihuanSuccess() {
    // Taking the answer also forgets the code, so a repeated notification for the same request
    // stops here.
    auto code = takeOwnAnswer();
    if (!code) {
        return;
    }
    postFlowChanged();
    updateView(*code);
    postOwnEvent("DuihuanSuccess");
}

void KQDuihuanController::updateView(const std::string& code) {
    // The list is moved out, filtered and assigned back; removing the last package makes the view
    // switch to its empty picture.
    m_DataArray = removeCode(std::move(m_DataArray), code);
    MidView()->setFlowArray(m_DataArray);
    toastLater("流量兑换岚币成功。");
}
