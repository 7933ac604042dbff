/*
 * Sorts the loaded packages into one list per carrier and shows the list that matches the carrier
 * of the stored number. A card tap leads to a confirmation, and the confirmed code goes out
 * through sendAction. When the success notification answers one of this screen's own requests, the
 * package leaves the lists and the view is filled again. The base class does the loading, the
 * confirmation and the matching of answers.
 */
#include "screens/wallet/KQChongzhiController.h"

#include "screens/wallet/KQChongzAndDuihView.h"
#include "screens/wallet/KQchongAndDuiCell.h"
#include "screens/wallet/WalletViews.h"

#include "core/KQDataStorage.h"
#include "core/KQServerInterface.h"
#include "core/MobileNumber.h"
#include "platform/ui/Screen.h"

void KQChongzhiController::viewDidLoad() {
    KQStockListController::viewDidLoad();
    setTitle("直充流量");
    view()->setBackgroundColor(ui::Color::whiteColor());
    // Must be set before loadPackages: offline, that call reaches showPackages at once, and the
    // carrier decides which list is shown.
    m_PhoneType = mobileNumberType(KQDataStorage::readInfo("uname").value_or(""));
    wallet::setButtonHistory(*this, "充值记录", "KQRechargehistoryViewController");
    MidView();
    loadPackages();

    observeCardTaps("ChongButtonClick");
    // The handler holds the screen weakly, so a registered observer does not keep it alive.
    std::weak_ptr<KQChongzhiController> weak = std::static_pointer_cast<KQChongzhiController>(sharedController());
    observeSuccess("notification_login_success_300040", [weak] {
        if (auto self = weak.lock()) {
            self->ChongzhiSuccess();
        }
    });
}

void KQChongzhiController::viewWillDisappear(bool animated) {
    KQStockListController::viewWillDisappear(animated);
    // Only the loading box goes away; the observers stay, so a late answer still updates the
    // lists.
    hideProgress();
}

const std::shared_ptr<KQChongzAndDuihView>& KQChongzhiController::MidView() {
    if (!m_MidView) {
        ui::Rect screen = ui::Screen::main().bounds();
        m_MidView = KQChongzAndDuihView::make({ 0, 64, screen.width(), screen.height() - 64 });
        m_MidView->setViewflowType(KQchongAndDuiCell::kRechargeMode);
        view()->addSubview(m_MidView);
    }
    return m_MidView;
}

// Package codes and phone types number the carriers differently: here "2" is Telecom and "3"
// Unicorn, while in ownArray 1 is Unicorn and 2 Telecom. The two values must not be compared
// directly.
KQflowStockList* KQChongzhiController::arrayForIsp(const std::string& isp) {
    if (isp == "1") {
        return &m_MobileArray;
    }
    if (isp == "2") {
        return &m_TelecomArray;
    }
    if (isp == "3") {
        return &m_UnicornArray;
    }
    return nullptr;
}

KQflowStockList* KQChongzhiController::ownArray() {
    switch (m_PhoneType) {
    case 0:
        return &m_MobileArray;
    case 1:
        return &m_UnicornArray;
    case 2:
        return &m_TelecomArray;
    default:
        return nullptr;
    }
}

void KQChongzhiController::showOwnArray() {
    // With no matching carrier the view keeps what it had.
    if (KQflowStockList* own = ownArray()) {
        MidView()->setFlowArray(*own);
    }
}

void KQChongzhiController::showPackages(KQflowStockList packages) {
    m_MobileArray.clear();
    m_TelecomArray.clear();
    m_UnicornArray.clear();
    for (auto& package : packages) {
        // A package with any other carrier code is dropped. The code is read before the move,
        // which leaves the entry in the local list null.
        if (KQflowStockList* array = arrayForIsp(package->isp)) {
            array->push_back(std::move(package));
        }
    }
    showOwnArray();
}

void KQChongzhiController::ReveiveModel(const std::shared_ptr<KQflowStockModel>& package) {
    m_code = package->code;
    m_isp = package->isp;
    confirmAction(package->code, "您确定要充值到" + KQDataStorage::readInfo("uname").value_or("") + "吗？");
}

bool KQChongzhiController::sendAction(const std::string& code) {
    return KQServerInterface::reChangeFlow(code);
}

void KQChongzhiController::ChongzhiSuccess() {
    // Comes first because the notification also fires for recharges sent elsewhere; an empty
    // result means nothing here may change.
    auto code = takeOwnAnswer();
    if (!code) {
        return;
    }
    postFlowChanged();
    updateChongView(*code);
    postOwnEvent("chongzhiSuccess");
}

void KQChongzhiController::updateChongView(const std::string& code) {
    // All three lists are filtered because m_isp names the last card tapped, which may differ from
    // the package being answered.
    for (KQflowStockList* array : { &m_MobileArray, &m_TelecomArray, &m_UnicornArray }) {
        *array = removeCode(std::move(*array), code);
    }
    showOwnArray();
    toastLater("充值已提交，具体以运营商到账短信为主。");
}

void KQChongzhiController::profileSetDidClicked() {
    wallet::pushByName(*this, "KQRechargehistoryViewController");
}
