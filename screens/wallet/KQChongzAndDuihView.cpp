/*
 * Shows a list of packages as table rows, or a picture in their place when the list is empty.
 * Setting the list stores it, derives a sorted copy and reloads the table, which then asks this
 * view for its row count and cells; both answers come from the sorted copy. The table and the
 * picture are created on first use and stay as subviews, with one of them hidden after each new
 * list.
 */
#include "screens/wallet/KQChongzAndDuihView.h"

#include "screens/wallet/KQchongAndDuiCell.h"
#include "screens/wallet/WalletViews.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "ui/widgets/Palette.h"

namespace {
constexpr const char* kChongzCellIdentifier = "CellMin";
}

std::shared_ptr<KQChongzAndDuihView> KQChongzAndDuihView::make(ui::Rect frame) {
    return std::make_shared<KQChongzAndDuihView>(frame);
}

KQChongzAndDuihView::KQChongzAndDuihView(ui::Rect frame) : ui::View(frame) {}

const std::shared_ptr<ui::TableView>& KQChongzAndDuihView::tableView() {
    if (!m_tableView) {
        m_tableView = ui::TableView::make(bounds());
        m_tableView->setBackgroundColor(colorFromHexString("#f5f5f5"));
        m_tableView->setRowHeight(85);
        m_tableView->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
        // The table gets weak pointers back to this view, which owns it; strong ones would form a
        // cycle and neither would be freed.
        auto self = std::static_pointer_cast<KQChongzAndDuihView>(sharedView());
        m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
        m_tableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
        addSubview(m_tableView);
    }
    return m_tableView;
}

const std::shared_ptr<ui::ImageView>& KQChongzAndDuihView::imageViewBack() {
    if (!m_imageViewBack) {
        m_imageViewBack = wallet::makeEmptyPicture(bounds().width());
        addSubview(m_imageViewBack);
    }
    return m_imageViewBack;
}

void KQChongzAndDuihView::setFlowArray(KQflowStockList packages) {
    m_FlowArray = std::move(packages);
    if (m_FlowArray.empty()) {
        // The rows must be cleared before the reload, or the table would still count the previous
        // packages.
        m_sorted.clear();
        tableView()->reloadData();
        imageViewBack()->setHidden(false);
        tableView()->setHidden(true);
        return;
    }
    // Touching the table before the picture also fixes the order of creation, so the picture lies
    // above the table in both branches.
    tableView()->setHidden(false);
    imageViewBack()->setHidden(true);
    m_sorted = sortedByVolume(m_FlowArray);
    tableView()->reloadData();
}

int64_t KQChongzAndDuihView::numberOfRowsInSection(ui::TableView&, int64_t) {
    return static_cast<int64_t>(m_sorted.size());
}

std::shared_ptr<ui::TableViewCell> KQChongzAndDuihView::cellForRowAtIndexPath(ui::TableView& table,
                                                                              const ui::IndexPath& path) {
    // The cast gives null both when no cell is waiting for reuse and when the cell has another
    // type; either way a new one is made under the same identifier.
    auto cell = std::dynamic_pointer_cast<KQchongAndDuiCell>(table.dequeueReusableCell(kChongzCellIdentifier));
    if (!cell) {
        cell = KQchongAndDuiCell::make(kChongzCellIdentifier);
    }
    const auto& model = m_sorted.at(static_cast<size_t>(path.row));
    // The mode is read as each cell is filled and setting it reloads nothing, so it has to be set
    // before the list is.
    KQchongAndDuiCell::setDataModel(model, *cell, m_viewflowType);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    cell->contentView().setBackgroundColor(colorFromHexString("#f5f5f5"));
    // This handler only logs. The controllers learn of a tap through the notification they observe
    // with observeCardTaps.
    cell->SetClickCellTavik([](const std::shared_ptr<KQflowStockModel>& package) {
        if (package) {
            fnd::debugLogf("package tapped: %s", package->description().c_str());
        }
    });
    return cell;
}
