#pragma once

#include "screens/unlinked/StockLists.h"
#include "screens/unlinked/UnlinkedCommon.h"

#include "platform/ui/AlertView.h"
#include "platform/ui/TableView.h"

#include <memory>
#include <string>

namespace ui {
class ImageView;
class View;
} // namespace ui
class KQProgressView;

// The list of one carrier's stocked packages as exchange offers, one NewExchageCell per
// table section, that the exchange list screen and each page of the carrier-paged
// exchange show. "立即兑换" asks for a confirmation and sends the exchange.
//
// Design notes:
//  1. The list asks for the stocked packages (fetch) behind a loading overlay that goes
//     with the answer or after 3 s, when the empty picture shows. Each answer replaces
//     the lists (StockLists); the table shows the list's carrier only.
//  2. Success runs only for the exchange this list sent: on its answer the list posts
//     "notification_flow_changed" and its success name; on that name it removes exactly
//     the exchanged package and shows "流量兑换岚币成功" 0.5 s later. Other lists' answers
//     and names leave it as it is.
class ExchangeList : public ui::TableViewDataSource,
                     public ui::TableViewDelegate,
                     public ui::AlertViewDelegate,
                     public std::enable_shared_from_this<ExchangeList> {
public:
    struct Config {
        std::string isp;             // the carrier listed
        std::string successName;     // posted after this list's exchange answer
        std::string confirmMessage;  // the confirmation's text
        std::string reuseIdentifier; // of the table's cells
        ui::Rect tableFrame;
    };

    static constexpr double kLoadingSeconds = 3;
    static constexpr double kMessageDelaySeconds = 0.5;

    // A list shown in the host view.
    static std::shared_ptr<ExchangeList> make(Config config, const std::shared_ptr<ui::View>& host);
    ExchangeList(Config config, const std::shared_ptr<ui::View>& host);
    ~ExchangeList() override;

    // Asks for the packages (design note 1); a second call while one is under way does nothing.
    void fetch();
    void getFlowStockNum(const fnd::Json& packages);
    void rowButton(const std::shared_ptr<KQflowStockModel>& package);
    void clickedButton(ui::AlertView& alert, int64_t buttonIndex) override;
    void HandleExchangeSuccess();
    void updateView();

    const Config& config() const { return m_config; }
    const KQflowStockList& dataArray() const { return m_dataArray; }
    StockLists& lists() { return m_lists; }
    bool isNetworkOK() const { return m_isNetworkOK; }
    bool hasFetched() const { return m_fetched; }
    const std::string& CodeOfCell() const { return m_CodeOfCell; }
    const std::shared_ptr<ui::TableView>& tableView();
    const std::shared_ptr<ui::ImageView>& imageViewBack();
    const std::shared_ptr<KQProgressView>& proView() const { return m_proView; }

    int64_t numberOfSectionsInTableView(ui::TableView&) override;
    int64_t numberOfRowsInSection(ui::TableView&, int64_t) override { return 1; }
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    std::optional<double> heightForFooterInSection(ui::TableView&, int64_t) override { return 10.0; }
    std::shared_ptr<ui::View> viewForFooterInSection(ui::TableView&, int64_t) override;

private:
    void showEmptyPicture();
    void showList();

    Config m_config;
    std::weak_ptr<ui::View> m_host;
    StockLists m_lists;
    KQflowStockList m_dataArray;
    std::string m_CodeOfCell;
    std::string m_isp;
    bool m_isNetworkOK { false };
    bool m_fetched { false };
    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::ImageView> m_imageViewBack;
    std::shared_ptr<KQProgressView> m_proView;
    unlinked::RequestInFlight m_exchange;
    unlinked::Observers m_observers;
};
