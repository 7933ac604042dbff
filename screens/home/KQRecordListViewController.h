#pragma once

#include "core/KQBaseViewController.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TableView.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KQFlowBalanceModel;
class KQLBBalanceModel;
class KQProgressView;
class RfRefreshBackNormalFooter;

namespace ui {
class ImageView;
}

// One record of a statement or record list: a data record or a 岚币 record, by the
// screen's kind.
struct KQRecord {
    std::shared_ptr<KQFlowBalanceModel> flow;
    std::shared_ptr<KQLBBalanceModel> coin;

    // createTime of a data record, time of a 岚币 record.
    const std::string& time() const;
};

// The five statement and record screens share this one: the user's records of the last
// 12 months, 15 a page, in month sections in the order the server sends them.
//
// Design notes:
//  1. States of the list: loading (the overlay shows until the first answer or 3 s),
//     then records or the empty picture. dataCount is the last page asked for; a page
//     that gets no answer within 3 s is given back (dataCount goes down again), so the
//     next pull-up asks for it once more; a first page that could not go out (no
//     network) is given back at once.
//  2. A screen takes only the answers to requests it sent itself: the statement of 岚币
//     and the exchange records share one notification name, the transfer records another
//     with the sent red-envelope list. Each request sent is kept in m_pending until its
//     answer (the road names the request it answers) arrives or its 3 s pass (pull-ups).
//  3. Every screen registers for its answer when it loads, so a pull-up after the
//     network came back fills a screen that opened without one.
//  4. dataArr only grows; every answer regroups the whole list (reflashData).
class KQRecordListViewController : public KQBaseViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate {
public:
    enum class Kind { FlowStatement, CoinStatement, Recharge, Exchange, Transfer };

    explicit KQRecordListViewController(Kind kind);
    ~KQRecordListViewController() override;

    Kind kind() const { return m_kind; }
    bool isStatement() const { return m_kind == Kind::FlowStatement || m_kind == Kind::CoinStatement; }
    // The server type code ("8", "0", "1", "2", "2") and the answer's notification name.
    const std::string& typeCode() const;
    std::string notificationName() const;
    // The empty-state picture's resource name.
    std::string emptyPictureName() const;

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    void initUI();
    // The first load.
    void reloadData();
    // The next page (the pull-up footer's action).
    void loadMoreData();
    // An answer of the screen's notification name.
    void flowBalanceAction(const fnd::Notification& notification);
    // Month sections from dataArr, then the table again.
    void reflashData();

    // "yyyy-MM-dd HH:mm:ss" in the device's zone.
    static std::string fixStringForDate(double date);
    // The window of the requests: the date 12 months before `now`, and `now`, as
    // "yyyy-MM-dd" in the device's zone.
    static std::pair<std::string, std::string> timeWindow(double now);
    // Runs of records of the same year and month, in order. A record whose time has no
    // month gets a section of its own.
    static std::vector<std::vector<KQRecord>> monthSections(const std::vector<KQRecord>& records);

    int32_t dataCount() const { return m_dataCount; }
    void setDataCount(int32_t count) { m_dataCount = count; }
    std::vector<KQRecord>& dataArr() { return m_dataArr; }
    std::vector<std::vector<KQRecord>>& reflashDataArr() { return m_reflashDataArr; }
    const std::shared_ptr<ui::TableView>& tableView();
    const std::shared_ptr<ui::ImageView>& imageBack();
    bool hasImageBack() const { return m_imageBack != nullptr; }
    const std::shared_ptr<KQProgressView>& proView() const { return m_proView; }
    bool isNetworkOK() const { return m_isNetworkOK; }
    const std::string& dateStr() const { return m_dateStr; }
    const std::string& newDataStr() const { return m_newDataStr; }

    // Table.
    int64_t numberOfSectionsInTableView(ui::TableView&) override;
    int64_t numberOfRowsInSection(ui::TableView&, int64_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, const ui::IndexPath& path) override;
    std::shared_ptr<ui::View> viewForHeaderInSection(ui::TableView&, int64_t section) override;
    std::optional<double> heightForHeaderInSection(ui::TableView&, int64_t) override { return 30; }
    std::optional<double> heightForFooterInSection(ui::TableView&, int64_t) override { return 1; }
    std::optional<double> heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;

private:
    struct PendingPage {
        std::string page;
        bool pullUp { false };
    };

    void registerForAnswers();
    // Sends the request for the page; false when the operation refused (no network).
    bool requestPage(const std::string& page);
    // Whether the notification answers a request of this screen; takes it off the list.
    bool takeAnswer(const fnd::Notification& notification);
    void firstLoadTimedOut();
    void pullUpTimedOut(const std::string& page);
    void footerEndRefreshing();
    void footerNoMoreData();
    std::shared_ptr<RfRefreshBackNormalFooter> footer() const;

    Kind m_kind;
    std::shared_ptr<KQProgressView> m_proView;
    bool m_isNetworkOK { false };                        // an answer has arrived (not: the network is up)
    std::string m_dateStr;                               // end of the window, today
    std::string m_newDataStr;                            // start of the window, 12 months back
    int32_t m_dataCount { 1 };                           // the page last asked for
    std::vector<KQRecord> m_dataArr;                     // every record received, in order
    std::vector<std::vector<KQRecord>> m_reflashDataArr; // month sections of m_dataArr
    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::ImageView> m_imageBack;
    std::vector<PendingPage> m_pending; // pages asked for and not answered yet
    bool m_registered { false };
};

class KQFlowBalanceViewController : public KQRecordListViewController {
public:
    KQFlowBalanceViewController() : KQRecordListViewController(Kind::FlowStatement) {}
};

class KQLBBlalanceViewController : public KQRecordListViewController {
public:
    KQLBBlalanceViewController() : KQRecordListViewController(Kind::CoinStatement) {}
    void userLBHistoryAction(const fnd::Notification& notification) { flowBalanceAction(notification); }
};

class KQRechargehistoryViewController : public KQRecordListViewController {
public:
    KQRechargehistoryViewController() : KQRecordListViewController(Kind::Recharge) {}
};

class KQHistoryViewController : public KQRecordListViewController {
public:
    KQHistoryViewController() : KQRecordListViewController(Kind::Exchange) {}
};

class KQBysendingHistoryViewController : public KQRecordListViewController {
public:
    KQBysendingHistoryViewController() : KQRecordListViewController(Kind::Transfer) {}
    void reloadDataFlow() { reloadData(); }
};
