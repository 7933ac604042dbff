#pragma once

#include "screens/unlinked/HongbaoListScreen.h"

// The red envelopes the user received ("共收获"), asked for when the list loads.
class KQReceiveViewController : public HongbaoListScreen {
public:
    KQReceiveViewController() : HongbaoListScreen({ "0", "共收获", "已收获", "zanwuhongbao", 2, "收到的红包" }) {}

    void viewDidLoad() override;

    void loadMoreDataAAA() { loadMoreData(); }
    void historyFromNotificationRed(const fnd::Json& answer) { historyFromNotification(answer); }
};

// The red envelopes the user gave away ("已赠送"), asked for when the list first appears
// (its view joins the red-envelope screen only when the user goes to it).
class KQPresentViewController : public HongbaoListScreen {
public:
    KQPresentViewController() : HongbaoListScreen({ "2", "已赠送", "已赠送", "wuzengsong", 1, "赠送的红包" }) {}

    void viewWillAppear(bool animated) override;

    void loadMoreDataDDD() { loadMoreData(); }
    void historyFromNotificationHongbao(const fnd::Json& answer) { historyFromNotification(answer); }

private:
    bool m_loaded { false }; // the first page was asked for: later appearances do not append it again
};
