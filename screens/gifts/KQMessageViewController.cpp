/*
 * Runs the message screen: two lists lie over each other, one hidden, and the segments choose
 * which is seen. Each list asks for pages through a callback set here, which turns the page number
 * into a server request. The answers come back as notifications, and the handlers pass them to the
 * list concerned once answeredPage has confirmed what was asked. The observers are registered in
 * initUI before the lists are made, because making the friend list already sends its first
 * request.
 */
#include "screens/gifts/KQMessageViewController.h"

#include "screens/gifts/GiftFormats.h"
#include "screens/home/KQProgressView.h"
#include "screens/home/KQRecordModels.h"

#include "core/AppDelegate.h"
#include "core/KQServerInterface.h"
#include "platform/foundation/Log.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/SegmentedControl.h"
#include "ui/widgets/Palette.h"

KQMessageViewController::~KQMessageViewController() {
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void KQMessageViewController::observe(const std::string& name,
                                      void (KQMessageViewController::*handler)(const fnd::Notification&)) {
    // The observer holds the controller weakly, so being registered does not keep the screen alive
    // after it is popped.
    std::weak_ptr<KQMessageViewController> weak = std::static_pointer_cast<KQMessageViewController>(sharedController());
    fnd::NotificationCenter::defaultCenter().addObserver(weak, name, nullptr,
                                                         [weak, handler](const fnd::Notification& notification) {
                                                             // The lock keeps the controller alive for the length
                                                             // of the handler, and a notification that comes
                                                             // after its end is dropped.
                                                             if (auto self = weak.lock()) {
                                                                 ((*self).*handler)(notification);
                                                             }
                                                         });
}

void KQMessageViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    auto back = ui::Button::make(ui::ButtonType::Custom, { 0, 0, 49.2, 16.8 });
    back->setBackgroundImage(ui::Image::named("fanhui"), ui::kControlStateNormal);
    back->setAccessibilityLabel("返回");
    std::weak_ptr<KQMessageViewController> weak = std::static_pointer_cast<KQMessageViewController>(sharedController());
    back->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control&) {
        if (auto self = weak.lock()) {
            self->backAction();
        }
    });
    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::makeWithCustomView(back));
    initUI();
}

void KQMessageViewController::initUI() {
    // The controller may be shown without a navigation stack; the bar is then left alone and the
    // rest of the screen is still built.
    ui::NavigationController* stack = navigationController();
    if (stack) {
        stack->setNavigationBarHidden(false, false);
    }
    navigationItem().setTitleView(segMC());
    // These names are matched to handlers by the request they answer: 100130 and 100140 concern
    // the friend list, 100100 and 100110 the activity list.
    observe("notification_login_success_100130", &KQMessageViewController::giftFlowFromNotification);
    observe("notification_login_success_100100", &KQMessageViewController::getWebHisRecording);
    observe("notification_login_success_100110", &KQMessageViewController::allreadSuccessAction);
    observe("notification_login_success_100140", &KQMessageViewController::deleteHongbaoNew);
    if (stack) {
        stack->navigationBar().setTintColor(colorFromHexString("#ffffff"));
    }

    m_rightButton = ui::Button::make(ui::ButtonType::System, { 0, 0, 60, 30 });
    m_rightButton->titleLabel().setFont(ui::Font::systemFont(13));
    m_rightButton->setTitle("全部已读", ui::kControlStateNormal);
    m_rightButton->setTitleColor(colorFromHexString("#ff5100"), ui::kControlStateNormal);
    std::weak_ptr<KQMessageViewController> weak = std::static_pointer_cast<KQMessageViewController>(sharedController());
    m_rightButton->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control&) {
        if (auto self = weak.lock()) {
            self->rightBBTAction();
        }
    });
    navigationItem().setRightBarButtonItem(ui::BarButtonItem::makeWithCustomView(m_rightButton));

    view()->setBackgroundColor(ui::Color::whiteColor());
    // Both lists must exist before a handler, a segment change or the right button runs, since
    // those use m_systemV and m_notificationView without a check. Calling the two accessors here
    // is what makes them.
    view()->addSubview(systemV());
    view()->addSubview(notificationView());
    m_notificationView->setHidden(false);
    m_systemV->setHidden(true);
}

const std::shared_ptr<ui::SegmentedControl>& KQMessageViewController::segMC() {
    // Made on the first call and returned unchanged afterwards, so the title view and the code
    // that reads the selected index share one control.
    if (!m_segMC) {
        m_segMC = ui::SegmentedControl::make({ "好友消息", "活动消息" });
        m_segMC->setFrame({ 0, 0, 180, 29 });
        m_segMC->setSelectedSegmentIndex(0);
        m_segMC->setTintColor(colorFromHexString("#ff5100"));
        std::weak_ptr<KQMessageViewController> weak =
            std::static_pointer_cast<KQMessageViewController>(sharedController());
        m_segMC->addTarget(weak, ui::kControlEventValueChanged, [weak](ui::Control&) {
            if (auto self = weak.lock()) {
                self->segMCAction();
            }
        });
    }
    return m_segMC;
}

const std::shared_ptr<KQNotificationView>& KQMessageViewController::notificationView() {
    if (!m_notificationView) {
        const ui::Size size = view()->bounds().size;
        // The list starts 64 down, below the bar, and gives up the same height: a view 667 high
        // leaves 603.
        m_notificationView = KQNotificationView::initWithFrame({ 0, 64, size.width, size.height - 64 });
        m_notificationView->setDelegate(std::static_pointer_cast<KQMessageViewController>(sharedController()));
        m_notificationView->setBlockCallBack([](MessageListView&, int page) {
            // The network state is read before the request is made, and the result tells the list
            // whether there was a network. The request operation is called in both cases, unlike
            // in the activity list's callback.
            const bool online = AppDelegate::shared()->operatorType() != -1;
            KQServerInterface::HongbaoMsgHistory(std::to_string(page), MessageListView::kPageSize, "2");
            return online;
        });
        // This sends the request for page 1, so it has to come after setBlockCallBack; before it
        // the list would have no callback to send the page through.
        m_notificationView->fakeData();
    }
    return m_notificationView;
}

const std::shared_ptr<UISystemNotfcationView>& KQMessageViewController::systemV() {
    if (!m_systemV) {
        const ui::Size size = view()->bounds().size;
        // Below the bar, as the friend list: over the whole view its first rows would lie
        // under the navigation bar, out of reach.
        m_systemV = UISystemNotfcationView::initWithFrame({ 0, 64, size.width, size.height - 64 });
        m_systemV->setBlockCallBack([](MessageListView&, int page) {
            // Without a network the callback returns false before any request is made, so the list
            // learns that no answer will come for this page.
            if (AppDelegate::shared()->operatorType() == -1) {
                return false;
            }
            KQServerInterface::webHistory(std::to_string(page), MessageListView::kPageSize, "2");
            return true;
        });
    }
    return m_systemV;
}

void KQMessageViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // The flag is false while this screen is shown and goes back to true in viewWillDisappear, so
    // the two calls must stay a pair.
    AppDelegate::shared()->setIsJunpHBXX(false);
}

void KQMessageViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    // The loading box is made by the friend list only when there is a network, so it may be
    // missing. It is hidden here so that it does not stay up over the next screen.
    if (m_notificationView && m_notificationView->proView()) {
        m_notificationView->proView()->hideView();
    }
    AppDelegate::shared()->setIsJunpHBXX(true);
}

void KQMessageViewController::segMCAction() {
    const bool activities = m_segMC->selectedSegmentIndex() == 1;
    // The two hidden flags are set from one value and are opposite, so exactly one list is visible
    // after a switch.
    m_systemV->setHidden(!activities);
    m_notificationView->setHidden(activities);
}

void KQMessageViewController::rightBBTAction() {
    // The button acts on the list being shown, so marking the friend messages read leaves the
    // activity messages as they are, and the other way round.
    if (m_segMC->selectedSegmentIndex() == 1) {
        m_systemV->allreadAction();
    } else {
        m_notificationView->allreadAction();
    }
}

void KQMessageViewController::backAction() {
    if (ui::NavigationController* stack = navigationController()) {
        stack->popViewController(true);
    }
    // Posted even when there is no stack to pop, so the listener hears of the back button in
    // either case.
    fnd::NotificationCenter::defaultCenter().post("notification_login_fail_300190");
}

std::optional<int> KQMessageViewController::answeredPage(const char* code) {
    // The status "2" is the one both page callbacks send. For the code "100131", an answer with
    // status "2" and curPage "3" gives 3, while the same code with status "0" gives nothing and
    // the lists stay untouched.
    if (!gifts::answeredFieldIs("code", code) || !gifts::answeredFieldIs("status", "2")) {
        return std::nullopt;
    }
    auto page = gifts::answeredField("curPage");
    if (!page) {
        return std::nullopt;
    }
    return kqrecord::intValue(*page);
}

void KQMessageViewController::giftFlowFromNotification(const fnd::Notification& notification) {
    auto page = answeredPage("100131");
    const fnd::Json* items = notification.objectAs<fnd::Json>();
    // Both conditions are needed: the answer must belong to a page request of this list, and the
    // notification must carry JSON. Otherwise the list goes on waiting.
    if (page && items) {
        m_notificationView->updatePageData(*items, *page);
    }
}

void KQMessageViewController::getWebHisRecording(const fnd::Notification& notification) {
    // The count is logged before the answer is matched, so answers that are then dropped are
    // counted too. A missing or non-array object logs 0.
    const fnd::Json* items = notification.objectAs<fnd::Json>();
    // The messages name people and numbers: only their count goes to the log.
    fnd::debugLogf("555 %zu", items && items->is_array() ? items->size() : size_t { 0 });
    auto page = answeredPage("100101");
    if (page && items) {
        m_systemV->updatePageData(*items, *page);
    }
}

void KQMessageViewController::allreadSuccessAction(const fnd::Notification& notification) {
    // No page check here: this answer is not a page, and the list itself compares it with the
    // requests it sent.
    m_systemV->allreadSuccess(notification);
}

void KQMessageViewController::deleteHongbaoNew(const fnd::Notification& notification) {
    m_notificationView->allreadSuccess(notification);
}
