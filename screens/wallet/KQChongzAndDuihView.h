#pragma once

#include "screens/wallet/KQflowStockModel.h"

#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

#include <memory>

namespace ui {
class ImageView;
}

// The package list of the recharge and exchange screens: one card per package in
// ascending volume, or the empty picture when there is none. The mode goes to every
// card: 1 exchange, anything else recharge.
class KQChongzAndDuihView : public ui::View, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static std::shared_ptr<KQChongzAndDuihView> make(ui::Rect frame);
    explicit KQChongzAndDuihView(ui::Rect frame);

    void setViewflowType(int64_t mode) { m_viewflowType = mode; }
    int64_t viewflowType() const { return m_viewflowType; }
    // Shows these packages (sorted by volume), or the empty picture when there are none.
    void setFlowArray(KQflowStockList packages);
    const KQflowStockList& FlowArray() const { return m_FlowArray; }
    // What the rows show, in order.
    const KQflowStockList& sortedFlows() const { return m_sorted; }

    const std::shared_ptr<ui::TableView>& tableView();
    const std::shared_ptr<ui::ImageView>& imageViewBack();

    int64_t numberOfRowsInSection(ui::TableView&, int64_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    std::optional<double> heightForHeaderInSection(ui::TableView&, int64_t) override { return 16; }

    std::string typeName() const override { return "KQChongzAndDuihView"; }

private:
    KQflowStockList m_FlowArray;
    KQflowStockList m_sorted;
    int64_t m_viewflowType { 0 };
    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::ImageView> m_imageViewBack;
};
