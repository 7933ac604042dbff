#pragma once

#include "screens/wallet/KQflowStockModel.h"

#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>

namespace ui {
class ImageView;
}

// The gift screen's package list: one card per section in ascending volume, exactly one
// of them selected. Every fill selects the smallest package and announces it
// ("callflowNum", the package as object); a tap selects that card, posts "clickCell" and
// tells the select block. No packages: the empty picture and no selection.
class KQdisplayDataView : public ui::View, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    using SelectBlock = std::function<void(const ui::IndexPath&, const std::shared_ptr<KQflowStockModel>&)>;

    static std::shared_ptr<KQdisplayDataView> make(ui::Rect frame);
    explicit KQdisplayDataView(ui::Rect frame);

    // Fills the list and answers the package selected now: the smallest, or none for an
    // empty list.
    std::shared_ptr<KQflowStockModel> setFlowArray(KQflowStockList packages);
    void setSelectCellBlock(SelectBlock block) { m_SelectBlock = std::move(block); }
    void upViewCell();

    const KQflowStockList& FlowArray() const { return m_FlowArray; }
    const KQflowStockList& sortedFlows() const { return m_sorted; }
    const std::optional<ui::IndexPath>& alreadySelect() const { return m_alreadySelect; }
    // The package of the selected card, if any.
    std::shared_ptr<KQflowStockModel> selectedPackage() const;
    const std::shared_ptr<ui::TableView>& tableView();
    const std::shared_ptr<ui::ImageView>& imageViewBack();

    int64_t numberOfSectionsInTableView(ui::TableView&) override;
    int64_t numberOfRowsInSection(ui::TableView&, int64_t) override { return 1; }
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    std::optional<double> heightForHeaderInSection(ui::TableView&, int64_t) override { return 10; }
    std::shared_ptr<ui::View> viewForHeaderInSection(ui::TableView&, int64_t section) override;
    void didSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;

    std::string typeName() const override { return "KQdisplayDataView"; }

private:
    KQflowStockList m_FlowArray;
    KQflowStockList m_sorted;
    std::optional<ui::IndexPath> m_alreadySelect;
    SelectBlock m_SelectBlock;
    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::ImageView> m_imageViewBack;
};
