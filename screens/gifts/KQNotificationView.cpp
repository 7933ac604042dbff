/*
 * Gives the two message lists their differences over the shared MessageListView: how the first
 * page is asked for, what a row says and which operation changes a message. The factories
 * construct the list and then call initUI. The friend list leaves fakeData to its owner, while the
 * activity list calls it itself and delays the request until it is drawn.
 */
#include "screens/gifts/KQNotificationView.h"

#include "screens/home/KQProgressView.h"

#include "core/AppDelegate.h"
#include "core/KQServerInterface.h"
#include "platform/foundation/Log.h"
#include "ui/refresh/RfRefreshBackNormalFooter.h"

namespace {

// An operator type of -1 stands for no network throughout these screens.
bool online() {
    return AppDelegate::shared()->operatorType() != -1;
}

} // namespace

void KQNotificationBaseView::setEditing(bool) {
    fnd::debugLog("KQNotificationBaseView setEditing");
}

void KQNotificationBaseView::removeToolBar() {
    fnd::debugLog("KQNotificationBaseView removeToolBar");
}

void KQNotificationBaseView::addToolBarWithFrame(ui::Rect) {
    fnd::debugLog("KQNotificationBaseView addToolBarWithFrame");
}

// ---- friend messages ------------------------------------------------------------------

std::shared_ptr<KQNotificationView> KQNotificationView::initWithFrame(ui::Rect frame) {
    auto list = std::make_shared<KQNotificationView>(frame);
    // The list is built after make_shared has returned, so buildList and the loading box work on a
    // complete object that a shared_ptr already owns.
    list->initUI();
    return list;
}

KQNotificationView::KQNotificationView(ui::Rect frame)
    : KQNotificationBaseView(frame, { "cellID", "100141", 32, "----pppp-----" }) {}

void KQNotificationView::initUI() {
    // The index starts at 1 because fakeData asks for page 1 directly. The activity list starts at
    // 0, since its first page comes through loadMoreData as index() + 1.
    setIndex(1);
    if (online()) {
        auto overlay = KQProgressView::make();
        overlay->setCenter(center());
        overlay->userImage("load_cont_icon", "加载中...");
        overlay->show();
        setProView(std::move(overlay));
    }
    buildList();
}

void KQNotificationView::fakeData() {
    // The cast relies on requestPage handing the closure the list that made the request.
    requestPage(1, [](MessageListView& list) { static_cast<KQNotificationView&>(list).endWhileEmpty(true); });
}

bool KQNotificationView::sendUpdate(const std::string& messageId, const std::string& type) {
    // Offline the operation shows its no-network alert and sends nothing.
    const bool sent = online();
    KQServerInterface::HongbaoMsgHistoryOnlyOne(messageId, type);
    return sent;
}

// ---- activity messages ----------------------------------------------------------------

std::shared_ptr<UISystemNotfcationView> UISystemNotfcationView::initWithFrame(ui::Rect frame) {
    auto list = std::make_shared<UISystemNotfcationView>(frame);
    list->initUI();
    // The owner sets the page callback only after this factory returns. That works because
    // fakeData merely starts the footer and the page is asked for later.
    list->fakeData();
    return list;
}

UISystemNotfcationView::UISystemNotfcationView(ui::Rect frame)
    : MessageListView(frame, { "CELLID", "100111", 0, "4444" }) {}

void UISystemNotfcationView::initUI() {
    buildList();
    setIndex(0);
}

void UISystemNotfcationView::fakeData() {
    // Not in a window yet: the footer starts refreshing, and asks for page 1, when it is
    // first drawn, that is when the list is first shown.
    if (auto footer = this->footer()) {
        footer->beginRefreshing();
    }
}

void UISystemNotfcationView::loadMoreData() {
    // With the index at 0 the first call asks for page 1; once the index stands at 1 the next call
    // asks for page 2.
    requestPage(index() + 1,
                [](MessageListView& list) { static_cast<UISystemNotfcationView&>(list).endWhileEmpty(false); });
}

std::string UISystemNotfcationView::rowText(const KQFlowInfoItem& item) const {
    return "参与" + item.fromeName + "“" + item.remark + "”获得流量";
}

bool UISystemNotfcationView::sendUpdate(const std::string& messageId, const std::string& type) {
    // This operation goes out without a network check; with no network it simply gets no
    // answer.
    KQServerInterface::webHistoryOnlyOne(messageId, type);
    return true;
}
