#pragma once

#include "screens/gifts/MessageListView.h"

#include <any>
#include <memory>
#include <string>

// What a message list would tell its owner; nothing sends it yet.
class KQNotificationDelegate {
public:
    virtual ~KQNotificationDelegate() = default;
    virtual void zorVelNotification(const std::any& object) { (void)object; }
    virtual void zorVelNotification_withDelete(const std::any& object, const std::any& deleted) {
        (void)object, (void)deleted;
    }
};

// The base of the friend list: an editing mode whose operations only log.
class KQNotificationBaseView : public MessageListView {
public:
    bool editing() const { return false; }
    void setEditing(bool editing);
    void removeToolBar();
    void addToolBarWithFrame(ui::Rect frame);

protected:
    using MessageListView::MessageListView;
};

// "好友消息": the data friends gifted, "收到好友%@赠送的流量" per row. It asks for its first
// page as soon as the owner calls fakeData, behind the loading box when there is a
// network; 3 s later, while nothing has come, paging ends and the empty picture shows.
class KQNotificationView : public KQNotificationBaseView {
public:
    static std::shared_ptr<KQNotificationView> initWithFrame(ui::Rect frame);
    explicit KQNotificationView(ui::Rect frame);

    void fakeData();
    void setDelegate(std::weak_ptr<KQNotificationDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<KQNotificationDelegate> delegate() const { return m_delegate.lock(); }

    std::string typeName() const override { return "KQNotificationView"; }

protected:
    std::string rowText(const KQFlowInfoItem& item) const override { return item.itemText(); }
    bool sendUpdate(const std::string& messageId, const std::string& type) override;

private:
    void initUI();

    std::weak_ptr<KQNotificationDelegate> m_delegate;
};

// "活动消息": the data earned in activities, "参与%@“%@”获得流量" per row. It asks for its
// first page when it is first shown (its footer starts refreshing then), and after each
// request, while nothing has come, ends paging and shows the empty picture.
class UISystemNotfcationView : public MessageListView {
public:
    static std::shared_ptr<UISystemNotfcationView> initWithFrame(ui::Rect frame);
    explicit UISystemNotfcationView(ui::Rect frame);

    void fakeData();
    void loadMoreData() override;

    std::string typeName() const override { return "UISystemNotfcationView"; }

protected:
    std::string rowText(const KQFlowInfoItem& item) const override;
    bool sendUpdate(const std::string& messageId, const std::string& type) override;

private:
    void initUI();
};
