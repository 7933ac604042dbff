#pragma once

#include "screens/gifts/EnvelopePageView.h"

#include "platform/ui/AlertView.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

class KQpenSendView;

// The received red envelopes (list type "0"): the count "已收到%@个流量红包", the pages in
// the server's order, the total "累计获得流量". Tapping an unused envelope opens its row
// (113 high) with three actions on it: recharge to the own number (200011), gift on
// through the gift-on overlay (200021) and convert to 岚币 (200071). A success of one of
// this page's own actions reloads page 1 and shows its message 0.5 s later.
//
// Design notes:
//  1. One row at most is open (alreadySelect); every answer closes it. A button acts on
//     the open row's envelope only.
//  2. Actions: the envelope of each action sent is kept until its answer. The core's
//     success notifications carry nothing; the page runs its chain only when the request
//     being answered is one of its own, and posts its private events to itself, so a
//     recharge sent from the wallet's screens changes nothing here and the wallet's
//     screens hear nothing of this page's actions.
class KQredgiftreceView : public EnvelopePageView, public ui::AlertViewDelegate {
public:
    static constexpr double kPullUpWaitSeconds = 3;
    static constexpr double kToastDelaySeconds = 0.5;
    static constexpr int64_t kRechargeAlertTag = 10;
    static constexpr int64_t kConvertAlertTag = 11;

    // Builds the page and sends its first request.
    static std::shared_ptr<KQredgiftreceView> initWithFrame(ui::Rect frame);
    explicit KQredgiftreceView(ui::Rect frame);

    void getDataReve() { requestFirstPage(); }
    void loadMoreDataHongbao();
    void reGetData();

    // A row's button: 200 recharge, 201 gift on, any other convert.
    void handleIndexButton(int64_t tag);
    void chongzhiFlow();
    void ZengsongFlow();
    void duihuanFlow();
    // Sends the gift-on of the open envelope to the number.
    void pensendFlowNum(const std::string& number);
    void clickedButton(ui::AlertView& alert, int64_t buttonIndex) override;

    const KQMyGiftBoxItemList& arrayTavik() const { return m_arrayTavik; }
    const std::optional<ui::IndexPath>& alreadySelect() const { return m_alreadySelect; }
    int64_t currentSection() const { return m_currentSection; }
    const std::optional<std::string>& codeID() const { return m_codeID; }
    const std::shared_ptr<KQpenSendView>& pensentView() const { return m_pensentView; }
    // Envelopes of actions sent and not answered yet.
    const std::set<std::string>& sentCodes() const { return m_sentCodes; }

    int64_t numberOfSectionsInTableView(ui::TableView&) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    void didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    std::optional<double> heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& path) override;

    std::string typeName() const override { return "KQredgiftreceView"; }

protected:
    void registerRows(ui::TableView& table) override;
    void takeRecords(KQMyGiftBoxItemList records, bool pullUp) override;

private:
    void observeActions();
    // The core's success notification: this page's chain when the answer is to one of
    // its own actions.
    void actionSucceeded(const std::string& ownEvent);
    void reloadAfterAction(const std::string& message);
    // Remembers the envelope of an action as this page's when its request went out (offline
    // the operation shows its no-network alert and sends nothing).
    void rememberIfSent(bool sent, const std::string& code);

    KQMyGiftBoxItemList m_arrayTavik;       // every page since the last first page
    KQMyGiftBoxItemList m_dataArrayReceive; // the last answer's page
    std::optional<ui::IndexPath> m_alreadySelect;
    int64_t m_currentSection { 10000 };
    std::optional<std::string> m_codeID;
    std::shared_ptr<KQpenSendView> m_pensentView;
    std::set<std::string> m_sentCodes;
};
