#pragma once

#include "screens/gifts/EnvelopePageView.h"

#include <memory>

// The sent red envelopes (list type "2"): the count "已赠送%@个流量红包", every envelope
// received so far in one list sorted by volume (a later page merges in), the total
// "累计赠送流量". Its pull-up waits 5 s for an answer.
class KQredgiftPensendView : public EnvelopePageView {
public:
    static constexpr double kPullUpWaitSeconds = 5;

    // Builds the page and sends its first request.
    static std::shared_ptr<KQredgiftPensendView> initWithFrame(ui::Rect frame);
    explicit KQredgiftPensendView(ui::Rect frame);

    void getDataPensend() { requestFirstPage(); }
    void loadMoreZengHongbao() { requestNextPage(); }

    const KQMyGiftBoxItemList& sortArr() const { return m_sortArr; }
    const KQMyGiftBoxItemList& dataZeng() const { return m_dataZeng; }

    int64_t numberOfSectionsInTableView(ui::TableView&) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    std::optional<double> heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override { return 85; }

    std::string typeName() const override { return "KQredgiftPensendView"; }

protected:
    void registerRows(ui::TableView& table) override;
    void takeRecords(KQMyGiftBoxItemList records, bool pullUp) override;

private:
    KQMyGiftBoxItemList m_dataArray; // the last answer's page
    KQMyGiftBoxItemList m_dataZeng;  // every page, in arrival order
    KQMyGiftBoxItemList m_sortArr;   // m_dataZeng by volume, smallest first
};
