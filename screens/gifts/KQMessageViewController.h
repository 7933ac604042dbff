#pragma once

#include "screens/gifts/KQNotificationView.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <memory>

namespace ui {
class Button;
class Control;
class SegmentedControl;
} // namespace ui

// The message centre: "好友消息" and "活动消息" switched in the bar, "全部已读" at its
// right. It sends the lists' page requests (status "2", ten a page) and hands each
// answer to the list that asked.
//
// Design notes:
//  1. Answers: a page answer goes to a list only when the road names a page request of
//     status "2" of that list's code as the one answered, and only for a page the list
//     waits for; the home's unread check (status "0") and the push's reload are no
//     pages. Delete and mark-all-read answers go to their list, which matches them to
//     its own requests.
//  2. The centre observes the four answers from its load for as long as it lives, so a
//     change of tab and back leaves it hearing them.
//  3. While it is on screen the home's message button pushes no second one
//     (isJunpHBXX); leaving by the back button asks the home to check for unread
//     messages again ("notification_login_fail_300190").
class KQMessageViewController : public ui::ViewController, public KQNotificationDelegate {
public:
    ~KQMessageViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void initUI();
    void segMCAction();
    void rightBBTAction();
    void backAction();

    // The four answers.
    void giftFlowFromNotification(const fnd::Notification& notification);
    void getWebHisRecording(const fnd::Notification& notification);
    void allreadSuccessAction(const fnd::Notification& notification);
    void deleteHongbaoNew(const fnd::Notification& notification);

    const std::shared_ptr<KQNotificationView>& notificationView();
    const std::shared_ptr<UISystemNotfcationView>& systemV();
    const std::shared_ptr<ui::SegmentedControl>& segMC();
    const std::shared_ptr<ui::Button>& rightButton() const { return m_rightButton; }
    // A page request of the list is waiting for its answer.
    bool isMyHBRuest() const { return m_notificationView && m_notificationView->isWaitingForPage(); }
    bool isMyHDRuest() const { return m_systemV && m_systemV->isWaitingForPage(); }

private:
    void observe(const std::string& name, void (KQMessageViewController::*handler)(const fnd::Notification&));
    // The page that the answer being handled asked for, when it is a list page request of
    // that code.
    static std::optional<int> answeredPage(const char* code);

    std::shared_ptr<KQNotificationView> m_notificationView;
    std::shared_ptr<UISystemNotfcationView> m_systemV;
    std::shared_ptr<ui::Button> m_rightButton;
    std::shared_ptr<ui::SegmentedControl> m_segMC;
};
